// The plot page (nebtool plot): a panel per parameter with its step line,
// its shaded stretches and the numbering's gaps, then a table of the
// parameters' statistics.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "page.h"
#include "page_draw.h"

namespace {

struct YScale {
  double low = 0, high = 1, top = 0, bottom = 1;
  double y(double v) const { return bottom - (v - low) * (bottom - top) / (high - low); }
};

// The step line from each bin's first, lowest, highest and last value: one
// path, broken where a bin has no value or the numbering jumps.
std::string series_path(const Timeline& t, const SeriesBin* bins, const YScale& scale) {
  std::string d;
  bool drawing = false;
  double now = 0;  // the y the path is at
  size_t used = bins_used(t);
  auto to = [&](double y) {
    if (drawing && std::fabs(y - now) < 0.05) return;
    d += 'V';
    d += coordinate(y);
    now = y;
  };
  for (size_t b = 0; b < used; ++b) {
    const SeriesBin& bin = bins[b];
    if (bin.valued == 0) {
      drawing = false;
      continue;
    }
    double x0 = bin_x(t, b), x1 = bin_x(t, b + 1);
    double first = scale.y(bin.first);
    if (!drawing || t.axis[b].breaks) {
      d += 'M';
      d += coordinate(x0) + " " + coordinate(first);
      now = first;
      drawing = true;
    } else {
      to(first);
    }
    if (bin.min != bin.max) {
      // Down to the lowest and up to the highest in the bin's column.
      to(scale.y(bin.min));
      to(scale.y(bin.max));
    }
    to(scale.y(bin.last));
    d += 'H';
    d += coordinate(x1);
  }
  if (d.empty()) return "";
  return "<path class=\"line\" d=\"" + d + "\"/>\n";
}

std::string y_labels(const PagePanel& p, const YScale& scale, bool any) {
  std::string out;
  std::vector<std::pair<double, std::string>> ticks;
  if (any && !p.labels.empty()) {
    for (const auto& l : p.labels)
      if (double(l.first) >= scale.low && double(l.first) <= scale.high && ticks.size() < 8)
        ticks.push_back({double(l.first), l.second + " (" + std::to_string(l.first) + ")"});
  }
  if (any && ticks.empty()) {
    for (int k = 0; k <= 2; ++k) {
      double v = scale.low + (scale.high - scale.low) * k / 2;
      ticks.push_back({v, label_number(v)});
    }
  }
  for (const auto& tick : ticks) {
    double y = scale.y(tick.first);
    out += "<line class=\"grid\" x1=\"" + coordinate(LEFT - 4) + "\" y1=\"" + coordinate(y) + "\" x2=\"" +
           coordinate(LEFT + PLOT_WIDTH) + "\" y2=\"" + coordinate(y) + "\"/>\n";
    out += "<text x=\"" + coordinate(LEFT - 6) + "\" y=\"" + coordinate(y + 4) + "\" text-anchor=\"end\">" +
           xml_escape(tick.second) + "</text>\n";
  }
  return out;
}

std::string legend() {
  std::string out = "<p class=\"legend\">";
  for (int c = 0; c < PAGE_CLASSES; ++c) out += legend_swatch(class_key(c)) + xml_escape(class_words(c));
  out += legend_swatch("gap") + "frame numbers missing (gap)";
  return out +
         "</p>\n<p class=\"facts\">Each column is shaded as deep as the share of its frames of a kind: "
         "faint for a tenth of them or fewer, solid for all.</p>\n";
}

// How deep column `b` is shaded for class `c`: its share of the column's
// frames in tenths, rounded up (0: none of them).
int shade_level(const Timeline& t, const SeriesBin* bins, size_t b, int c) {
  uint64_t n = bins[b].counts[c], frames = t.axis[b].frames;
  if (n == 0) return 0;
  if (n >= frames) return 10;
  return int((10 * n + frames - 1) / frames);
}

// Each class's columns shaded by their share of its frames: a path per
// class and depth, neighbouring columns of one depth in one rectangle.
std::string column_shading(const Timeline& t, const SeriesBin* bins, double y0, double y1) {
  std::string out;
  size_t used = bins_used(t);
  for (int c = 0; c < PAGE_CLASSES; ++c) {
    std::string d[10];
    for (size_t b = 0; b < used;) {
      int level = shade_level(t, bins, b, c);
      size_t e = b + 1;
      while (level != 0 && e < used && shade_level(t, bins, e, c) == level) ++e;
      if (level != 0) {
        double x0 = bin_x(t, b), x1 = std::max(bin_x(t, e), x0 + 1);
        d[level - 1] += 'M' + coordinate(x0) + " " + coordinate(y0) + "h" + coordinate(x1 - x0) + "v" +
                        coordinate(y1 - y0) + "h" + coordinate(x0 - x1) + "z";
      }
      b = e;
    }
    for (int l = 0; l < 10; ++l) {
      if (d[l].empty()) continue;
      std::string opacity = l == 9 ? "1" : "0." + std::to_string(l + 1);
      out += std::string("<path class=\"col-") + class_key(c) + "\" fill-opacity=\"" + opacity + "\" d=\"" +
             d[l] + "\"/>\n";
    }
  }
  return out;
}

// The gaps of the numbering across a plot area, as breaks.
std::string gap_bands(const Timeline& t, double y0, double y1) {
  StretchList gaps;
  gaps.list.reserve(t.jumps.list.size());
  for (const Stretch& x : t.jumps.list)
    if (x.kind == JUMP_GAP) gaps.list.push_back(x);
  return stretch_rects(t, gaps, y0, y1, true);
}

constexpr double TOP = 6, BOTTOM = 116;

// A panel: the shaded columns, the stretches over them (for their titles
// and data), the gaps, the y axis, the line and the time axis.
std::string panel_svg(const PagePanel& p, const Timeline& t, const SeriesStats& st, const SeriesBin* bins,
                      const std::string& axis) {
  const double top = TOP, bottom = BOTTOM, height = bottom + 34;
  std::string out = svg_open(height, p.name);
  out += rect("frame", LEFT, top, LEFT + PLOT_WIDTH, bottom, "/>\n");
  YScale scale;
  scale.top = top + 4, scale.bottom = bottom - 4;
  bool any = p.line && st.valued != 0;
  if (any) {
    scale.low = st.min, scale.high = st.max;
    if (scale.high - scale.low < 1e-12 * std::max(1.0, std::fabs(scale.low))) scale.low -= 1, scale.high += 1;
  }
  out += column_shading(t, bins, top, bottom);
  StretchList stretches;
  series_stretches(t, bins, stretches);
  out += stretch_rects(t, stretches, top, bottom, false, "hit");
  out += gap_bands(t, top, bottom);
  out += y_labels(p, scale, any);
  if (any) out += series_path(t, bins, scale);
  if (!any) {
    std::string why = p.line ? "no valid value" : p.why_no_line;
    out += "<text x=\"" + coordinate(LEFT + 8) + "\" y=\"" + coordinate(top + 16) + "\">" + xml_escape(why) +
           "</text>\n";
  }
  return out + axis + "</svg>\n";
}

std::string percent(uint64_t part, uint64_t whole) {
  if (whole == 0) return "";
  char text[32];
  snprintf(text, sizeof text, "%.2f %%", 100.0 * double(part) / double(whole));
  return text;
}

// The parameter's name, unit, type, key and description over its panel.
std::string panel_heading(const PagePanel& p, size_t i) {
  std::string out = "<h2 id=\"p" + std::to_string(i) + "\">" + xml_escape(p.name);
  if (!p.unit.empty()) out += " <span class=\"unit\">[" + xml_escape(p.unit) + "]</span>";
  out += " <span class=\"about\">" + xml_escape(p.type) + ", " + xml_escape(p.key);
  if (!p.description.empty()) out += ": " + xml_escape(p.description);
  return out + "</span></h2>\n";
}

// The table of each parameter's minimum, maximum, mean, valid frames and
// frames of each class, a row at a time.
bool statistics(const PlotPage& page, const Timeline& t, size_t n, PageOut& out) {
  std::vector<std::string> headers = {"parameter", "unit", "minimum", "maximum", "mean", "valid frames"};
  for (int c = 0; c < PAGE_CLASSES; ++c) headers.push_back(xml_escape(class_words(c)));
  std::string head = html_table("stats", headers, {});
  head.resize(head.size() - std::string("</table>\n").size());
  if (!page_put(out,
                "<h2>Statistics</h2>\n<p class=\"facts\">Minimum, maximum and mean of the values whose "
                "buffer was valid; valid frames: status 0. The other columns count frames of each "
                "kind.</p>\n" +
                    head))
    return false;
  for (size_t i = 0; i < n; ++i) {
    const PagePanel& p = page.panels[i];
    const SeriesStats& st = t.stats[i];
    bool values = p.line && st.valued != 0;
    std::string row = "<tr><td><a href=\"#p" + std::to_string(i) + "\">" + xml_escape(p.name) +
                      "</a></td><td>" + xml_escape(p.unit) + "</td><td>" +
                      (values ? label_number(st.min) : "") + "</td><td>" +
                      (values ? label_number(st.max) : "") + "</td><td>" +
                      (values ? label_number(st.sum / double(st.valued)) : "") + "</td><td>" +
                      percent(st.valid, st.frames) + "</td>";
    for (int c = 0; c < PAGE_CLASSES; ++c) row += "<td>" + std::to_string(st.class_frames[c]) + "</td>";
    if (!page_put(out, row + "</tr>\n")) return false;
  }
  return page_put(out, "</table>\n");
}

}  // namespace

bool plot_page_write(const PlotPage& page, Timeline& t, PageOut& out) {
  if (!timeline_end(t)) return false;
  std::string axis = time_axis(time_ticks(t, page.iso), TOP, BOTTOM);
  if (!page_put(out, page_head(page.title) + facts_html(page.facts) + legend())) return false;
  size_t n = std::min(page.panels.size(), t.series);
  // The final bins of a few series at a time: about 4 MB of them.
  size_t group = std::max<size_t>(1, (size_t(4) << 20) / (size_t(t.capacity) * sizeof(SeriesBin)));
  std::vector<SeriesBin> bins;
  for (size_t first = 0; first < n; first += group) {
    size_t count = std::min(group, n - first);
    if (!timeline_columns(t, first, count, bins)) return false;
    for (size_t i = first; i < first + count; ++i) {
      const SeriesBin* b = bins.data() + (i - first) * t.capacity;
      if (!page_put(out,
                    panel_heading(page.panels[i], i) + panel_svg(page.panels[i], t, t.stats[i], b, axis)))
        return false;
    }
  }
  return statistics(page, t, n, out) && page_put(out, PAGE_END);
}

std::string plot_page_html(const PlotPage& page, Timeline& t) {
  std::string text;
  PageOut out;
  out.text = &text;
  return plot_page_write(page, t, out) ? text : "";
}
