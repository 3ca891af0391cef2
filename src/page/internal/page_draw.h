// The pieces both pages draw with: the page's head and end, the SVG
// elements, the x axis every panel and lane shares, and the shaded
// stretches along it. The markup is also well-formed XML (every element
// closed, the SVG in its namespace, only the five entities).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "page.h"

// The x axis of every panel and lane.
constexpr double LEFT = 130;         // room for the y labels
constexpr double PLOT_WIDTH = 1000;  // the bins' axis
constexpr double RIGHT = 20;
constexpr double SVG_WIDTH = LEFT + PLOT_WIDTH + RIGHT;

inline constexpr char PAGE_END[] = "</body>\n</html>\n";

// From the doctype to the page's heading, with the style sheet.
std::string page_head(const std::string& title);
// The lines under the title.
std::string facts_html(const std::vector<std::string>& facts);
// A legend's small square of CSS class `css`.
std::string legend_swatch(const char* css);

// An SVG element across the page, `height` high, named `label`.
std::string svg_open(double height, const std::string& label);
// A rectangle at least 1 wide; `extra` ends its start tag ("/>\n" or more
// attributes and ">").
std::string rect(const char* css, double x0, double y0, double x1, double y1, const std::string& extra);

// The x of a place on the axis.
double place_x(const Timeline& t, double place);

// The shaded stretches of a series (or the marks of the numbering lane, for
// `jumps`) between y0 and y1, each with its frames in data-frames and a
// title; drawn with CSS class `drawn_as` where it is given.
std::string stretch_rects(const Timeline& t, const StretchList& s, double y0, double y1, bool jumps,
                          const char* drawn_as = nullptr);

// The time axis under a plot area from `y_top` to `y`: ticks, times and
// frame numbers.
std::string time_axis(const TimeTicks& ticks, double y_top, double y);

// The x of the start of bin `b` of the final bins.
double bin_x(const Timeline& t, size_t b);
