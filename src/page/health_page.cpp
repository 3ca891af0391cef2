// The health page (nebtool recording --html): a lane for the frame
// numbering, a lane per message buffer with its checksum mismatches and
// stale sequence words, then the report's tables.
#include <algorithm>

#include "page.h"
#include "page_draw.h"

namespace {

constexpr double LANE = 26;  // a buffer's lane
constexpr double AXIS = 34;  // the time axis under the lanes

const char* bars_class(int page_class) {
  return page_class == CLASS_CHECKSUM ? "bars-checksum" : "bars-stale";
}

std::string legend() {
  std::string out = "<p class=\"legend\">";
  for (int c : {int(CLASS_CHECKSUM), int(CLASS_STALE)})
    out += legend_swatch(bars_class(c)) + xml_escape(class_words(c));
  out += legend_swatch("gap") + "frame numbers missing (gap)";
  out += legend_swatch("backward") + "backward jump";
  out += legend_swatch("ring") + "ring: back to the file's start";
  return out + "</p>\n";
}

// The numbering lane: gaps, backward jumps, the ring's wrap.
std::string numbering_lane(const Timeline& t, const TimeTicks& ticks) {
  const double top = 6, bottom = 46;
  std::string out = "<h2>Frame numbering <span class=\"about\">" + std::to_string(t.gaps) + " gaps (" +
                    std::to_string(t.missing) + " frame numbers missing), " + std::to_string(t.backward) +
                    " backward jumps</span></h2>\n";
  out += svg_open(bottom + 34, "frame numbering");
  out += rect("frame", LEFT, top, LEFT + PLOT_WIDTH, bottom, "/>\n");
  out += "<text x=\"" + coordinate(LEFT - 6) + "\" y=\"" + coordinate((top + bottom) / 2 + 4) +
         "\" text-anchor=\"end\">numbering</text>\n";
  out += stretch_rects(t, t.jumps, top, bottom, true);
  out += time_axis(ticks, top, bottom);
  return out + "</svg>\n";
}

// The bars of class `c` (checksum up from `mid`, stale down), each bin's as
// high as its share of the lane's largest count; "" when there are none.
std::string buffer_bars(const Timeline& t, const SeriesBin* bins, int c, double mid) {
  size_t used = bins_used(t);
  uint32_t most = 0;
  for (size_t b = 0; b < used; ++b) most = std::max(most, bins[b].counts[c]);
  if (most == 0) return "";
  // One path for all the bars of a kind.
  std::string d;
  for (size_t b = 0; b < used; ++b) {
    uint32_t n = bins[b].counts[c];
    if (n == 0) continue;
    double x0 = bin_x(t, b), x1 = std::max(bin_x(t, b + 1), x0 + 1);
    double h = std::max(2.0, (LANE / 2 - 2) * double(n) / double(most));
    double y0 = c == CLASS_CHECKSUM ? mid - h : mid;
    d += 'M';
    d += coordinate(x0) + " " + coordinate(y0) + "h" + coordinate(x1 - x0) + "v" + coordinate(h) + "h" +
         coordinate(x0 - x1) + "z";
  }
  return std::string("<path class=\"") + bars_class(c) + "\" d=\"" + d + "\"/>\n";
}

// A lane's name as it fits left of the lane, shortened with an ellipsis,
// with the whole name and what it stands for as its title.
std::string lane_name(const HealthLane& lane, double y) {
  std::string name = lane.name;
  bool cut = false;
  while (text_width(name) > LEFT - 10 && name.size() > 1) {
    name.pop_back();
    while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80) name.pop_back();
    cut = true;
  }
  if (cut) name += "\xE2\x80\xA6";
  std::string about = lane.about.empty() && cut ? lane.name : lane.about;
  std::string title = about.empty() ? "" : "<title>" + xml_escape(about) + "</title>";
  return "<text x=\"" + coordinate(LEFT - 6) + "\" y=\"" + coordinate(y) + "\" text-anchor=\"end\">" +
         xml_escape(name) + title + "</text>\n";
}

// Buffer `i`'s lane: its frame, its name, and for each of the two classes
// the bars and, over them, the stretches.
std::string buffer_lane(const HealthPage& page, const Timeline& t, size_t i, const SeriesBin* bins) {
  double top = 6 + LANE * double(i), mid = top + LANE / 2, bottom = top + LANE;
  std::string out = rect("frame", LEFT, top, LEFT + PLOT_WIDTH, bottom, "/>\n");
  out += lane_name(page.lanes[i], mid + 4);
  StretchList stretches;
  series_stretches(t, bins, stretches);
  for (int c : {int(CLASS_CHECKSUM), int(CLASS_STALE)}) {
    std::string bars = buffer_bars(t, bins, c, mid);
    if (bars.empty()) continue;
    out += bars;
    // Where exactly, for a reader that hovers (and for scripts).
    StretchList only;
    for (const Stretch& x : stretches.list)
      if (x.kind == c) only.list.push_back(x);
    // The rectangles are there for their titles and data; the bars show.
    std::string marks = stretch_rects(t, only, c == CLASS_CHECKSUM ? top : mid,
                                      c == CLASS_CHECKSUM ? mid : bottom, false, "hit");
    out += "<g data-buffer=\"" + std::to_string(i) + "\">\n" + marks + "</g>\n";
  }
  return out;
}

// A lane per message buffer: mismatches above the middle, stale words below.
std::string buffer_lanes(const HealthPage& page, Timeline& t, const TimeTicks& ticks) {
  std::string out =
      "<h2>Message buffers <span class=\"about\">checksum mismatches (up) and stale sequence words (down) "
      "per column</span></h2>\n";
  double height = 6 + LANE * double(page.lanes.size()) + AXIS;
  out += svg_open(height, "message buffers");
  size_t n = std::min(page.lanes.size(), t.series);
  std::vector<SeriesBin> bins;
  const size_t group = 64;
  for (size_t first = 0; first < n; first += group) {
    size_t count = std::min(group, n - first);
    if (!timeline_columns(t, first, count, bins)) return "";
    for (size_t i = first; i < first + count; ++i)
      out += buffer_lane(page, t, i, bins.data() + (i - first) * t.capacity);
  }
  out += time_axis(ticks, 6, 6 + LANE * double(page.lanes.size()));
  return out + "</svg>\n";
}

}  // namespace

std::string health_page_html(const HealthPage& page, Timeline& t) {
  if (!timeline_end(t)) return "";
  TimeTicks ticks = time_ticks(t, false);
  std::string out = page_head(page.title) + facts_html(page.facts) + legend() + numbering_lane(t, ticks);
  if (page.lanes.empty()) {
    out += "<h2>Message buffers</h2>\n<p class=\"facts\">Not decoded: no registry was given.</p>\n";
  } else {
    std::string lanes = buffer_lanes(page, t, ticks);
    if (lanes.empty()) return "";
    out += lanes;
  }
  return out + page.tables + PAGE_END;
}
