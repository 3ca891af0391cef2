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
std::string series_path(const Timeline& t, const Series& s, const YScale& scale) {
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
    const SeriesBin& bin = s.bins[b];
    if (bin.valued == 0) {
      drawing = false;
      continue;
    }
    double x0 = place_x(t, double(uint64_t(b) * t.width));
    double x1 = place_x(t, double(uint64_t(b + 1) * t.width));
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
  return out + "</p>\n";
}

// The gaps of the numbering across a plot area, as breaks.
std::string gap_bands(const Timeline& t, double y0, double y1) {
  StretchList gaps;
  gaps.list.reserve(t.jumps.list.size());
  for (const Stretch& x : t.jumps.list)
    if (x.kind == JUMP_GAP) gaps.list.push_back(x);
  return stretch_rects(t, gaps, y0, y1, true);
}

std::string panel_svg(const PlotPage& page, const PagePanel& p, const Timeline& t, const Series& s) {
  const double top = 6, bottom = 116, height = bottom + 34;
  std::string out = svg_open(height, p.name);
  out += rect("frame", LEFT, top, LEFT + PLOT_WIDTH, bottom, "/>\n");
  YScale scale;
  scale.top = top + 4, scale.bottom = bottom - 4;
  bool any = p.line && s.stats.valued != 0;
  if (any) {
    scale.low = s.stats.min, scale.high = s.stats.max;
    if (scale.high - scale.low < 1e-12 * std::max(1.0, std::fabs(scale.low))) scale.low -= 1, scale.high += 1;
  }
  out += stretch_rects(t, s.stretches, top, bottom, false);
  out += gap_bands(t, top, bottom);
  out += y_labels(p, scale, any);
  if (any) out += series_path(t, s, scale);
  if (!any) {
    std::string why = p.line ? "no valid value" : p.why_no_line;
    out += "<text x=\"" + coordinate(LEFT + 8) + "\" y=\"" + coordinate(top + 16) + "\">" + xml_escape(why) +
           "</text>\n";
  }
  out += time_axis(t, top, bottom, page.iso);
  return out + "</svg>\n";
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
// frames of each class.
std::string statistics(const PlotPage& page, const Timeline& t) {
  std::vector<std::vector<std::string>> rows;
  for (size_t i = 0; i < page.panels.size() && i < t.series.size(); ++i) {
    const PagePanel& p = page.panels[i];
    const SeriesStats& st = t.series[i].stats;
    bool values = p.line && st.valued != 0;
    std::vector<std::string> row = {
        "<a href=\"#p" + std::to_string(i) + "\">" + xml_escape(p.name) + "</a>",
        xml_escape(p.unit),
        values ? label_number(st.min) : "",
        values ? label_number(st.max) : "",
        values ? label_number(st.sum / double(st.valued)) : "",
        percent(st.valid, st.frames),
    };
    for (int c = 0; c < PAGE_CLASSES; ++c) row.push_back(std::to_string(st.class_frames[c]));
    rows.push_back(row);
  }
  std::vector<std::string> headers = {"parameter", "unit", "minimum", "maximum", "mean", "valid frames"};
  for (int c = 0; c < PAGE_CLASSES; ++c) headers.push_back(xml_escape(class_words(c)));
  return "<h2>Statistics</h2>\n<p class=\"facts\">Minimum, maximum and mean of the values whose buffer was "
         "valid; valid frames: status 0. The other columns count frames of each kind.</p>\n" +
         html_table("stats", headers, rows);
}

}  // namespace

std::string plot_page_html(const PlotPage& page, const Timeline& t) {
  std::string out = page_head(page.title) + facts_html(page.facts) + legend();
  for (size_t i = 0; i < page.panels.size() && i < t.series.size(); ++i)
    out += panel_heading(page.panels[i], i) + panel_svg(page, page.panels[i], t, t.series[i]);
  return out + statistics(page, t) + PAGE_END;
}
