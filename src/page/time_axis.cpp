// The time axis every panel and lane shares: ticks at round times, placed
// between the axis bins' first frames as the places run, their labels
// kept apart by an estimate of their width.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "page.h"
#include "page_draw.h"

namespace {

constexpr int64_t MS = 1000, SECOND = 1000000, MINUTE = 60 * SECOND, HOUR = 60 * MINUTE, DAY = MICROS_PER_DAY;
constexpr double LABEL_GAP = 12;  // pixels between two labels at least

// The steps, smallest first: each below a day divides the day, so the
// ticks fall on the same times of every day.
// clang-format off
const int64_t STEPS[] = {
    1, 2, 5, 10, 20, 50, 100, 200, 500,
    MS, 2 * MS, 5 * MS, 10 * MS, 20 * MS, 50 * MS, 100 * MS, 200 * MS, 500 * MS,
    SECOND, 2 * SECOND, 5 * SECOND, 10 * SECOND, 20 * SECOND, 30 * SECOND,
    MINUTE, 2 * MINUTE, 5 * MINUTE, 10 * MINUTE, 20 * MINUTE, 30 * MINUTE,
    HOUR, 2 * HOUR, 3 * HOUR, 6 * HOUR, 12 * HOUR,
    DAY, 2 * DAY, 5 * DAY, 10 * DAY, 20 * DAY, 50 * DAY, 100 * DAY, 200 * DAY, 500 * DAY, 1000 * DAY,
    10000 * DAY, 100000 * DAY};
// clang-format on

int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }
int64_t ceil_to(int64_t v, int64_t step) { return -floor_div(-v, step) * step; }

// The points the axis is drawn between: each bin's first frame with a time,
// and the last frame.
std::vector<AxisBin> time_points(const Timeline& t) {
  std::vector<AxisBin> points;
  for (size_t b = 0; b < bins_used(t); ++b)
    if (t.axis[b].any && t.axis[b].us != PAGE_NO_TIME) points.push_back(t.axis[b]);
  if (t.last.any && t.last.us != PAGE_NO_TIME && (points.empty() || points.back().place < t.last.place))
    points.push_back(t.last);
  return points;
}

// Microseconds per place where the frames run at their usual rate: the
// median over the places of the rate between neighbouring points.
double usual_rate(const std::vector<AxisBin>& points) {
  std::vector<std::pair<double, uint64_t>> rates;
  uint64_t total = 0;
  for (size_t i = 1; i < points.size(); ++i) {
    const AxisBin &p = points[i - 1], &q = points[i];
    if (q.us <= p.us) continue;
    rates.push_back({double(q.us - p.us) / double(q.place - p.place), q.place - p.place});
    total += q.place - p.place;
  }
  std::sort(rates.begin(), rates.end());
  uint64_t seen = 0;
  for (const auto& r : rates)
    if ((seen += r.second) * 2 >= total) return r.first;
  return 0;
}

// The day of year and year at `us`, from a point at or before it.
void day_at(const AxisBin& a, int64_t us, int32_t& day, int32_t& year) {
  day = a.time.day + int32_t(floor_div(us, MICROS_PER_DAY) - floor_div(a.us, MICROS_PER_DAY));
  year = a.year;
  for (;;) {
    int32_t length = year != 0 ? days_in_year(year) : a.time.day == 366 ? 366 : 365;
    if (day <= length) return;
    day -= length;
    if (year != 0) year += 1;
  }
}

// "YYYY-MM-DD" with `iso` where the year makes it a date, else the IRIG
// day ("day DDD" `alone`, else "DDD"); `dated` tells which.
std::string date_text(int32_t day, int32_t year, bool iso, bool alone, bool& dated) {
  char text[64];
  IrigTime midnight{day, 0, 0, 0.0};
  dated = iso && put_iso_time(text, year, midnight) != nullptr;
  if (dated) return std::string(text, 10);
  snprintf(text, sizeof text, alone ? "day %d" : "%d", int(day));
  return text;
}

// The time of day at `us` to the step's precision: hh:mm, hh:mm:ss or
// hh:mm:ss with the decimals the step has.
std::string time_of_day(int64_t us, int64_t step) {
  int64_t tod = us - floor_div(us, MICROS_PER_DAY) * MICROS_PER_DAY;
  int h = int(tod / HOUR), m = int(tod / MINUTE % 60), s = int(tod / SECOND % 60);
  char text[64];
  if (step >= MINUTE) {
    snprintf(text, sizeof text, "%02d:%02d", h, m);
  } else if (step >= SECOND) {
    snprintf(text, sizeof text, "%02d:%02d:%02d", h, m, s);
  } else {
    int decimals = 6;
    for (int64_t k = step; k % 10 == 0; k /= 10) --decimals;
    int64_t fraction = tod % SECOND;
    for (int k = decimals; k < 6; ++k) fraction /= 10;
    snprintf(text, sizeof text, "%02d:%02d:%02d.%0*lld", h, m, s, decimals, (long long)fraction);
  }
  return text;
}

struct Placing {
  const Timeline& t;
  bool iso;
  int64_t step;
  double spacing;  // the room a label takes, with the gap after it
  TimeTicks out;
  int32_t last_day = 0, last_year = 0;
};

// The tick at `us` between points a and q (q.us > us >= a.us, or q == a at
// the last frame), kept when its label stands clear of the one before.
void offer(Placing& p, const AxisBin& a, const AxisBin& q, int64_t us, double x) {
  AxisTick k;
  k.x = x;
  k.us = us;
  double share = q.us > a.us ? double(us - a.us) / double(q.us - a.us) : 0;
  k.frame = q.frame > a.frame ? a.frame + uint32_t(std::llround(share * double(q.frame - a.frame))) : a.frame;
  int32_t day = 0, year = 0;
  day_at(a, us, day, year);
  bool date = p.out.ticks.empty() || day != p.last_day || year != p.last_year, dated = false;
  if (p.step >= MICROS_PER_DAY) {
    k.time = date_text(day, year, p.iso, true, dated);
  } else if (date) {
    k.time = date_text(day, year, p.iso, false, dated);
    k.time += dated ? 'T' : ' ';
    k.time += time_of_day(us, p.step);
  } else {
    k.time = time_of_day(us, p.step);
  }
  k.frame_text = "frame " + std::to_string(k.frame);
  double w = std::max(text_width(k.time), text_width(k.frame_text));
  k.left = x - w / 2, k.right = x + w / 2;
  if (k.left < 0) k.anchor = "start", k.left = x, k.right = x + w;
  if (k.right > SVG_WIDTH) k.anchor = "end", k.left = x - w, k.right = x;
  // A new day's tick (with its date, wider) takes the place of the ticks
  // before it that it would touch.
  std::vector<AxisTick>& ticks = p.out.ticks;
  while (date && ticks.size() > 1 && !ticks.back().dated && k.left < ticks.back().right + LABEL_GAP)
    ticks.pop_back();
  if (!ticks.empty() && k.left < ticks.back().right + LABEL_GAP) return;
  k.dated = date;
  p.last_day = day, p.last_year = year;
  ticks.push_back(k);
}

// The ticks of one step between neighbouring points; where the time runs
// fast (a gap) only those a label apart are offered.
void place_ticks(Placing& p, const std::vector<AxisBin>& points) {
  for (size_t i = 1; i < points.size(); ++i) {
    const AxisBin &a = points[i - 1], &q = points[i];
    if (q.us <= a.us) continue;
    double xa = place_x(p.t, double(a.place)), xq = place_x(p.t, double(q.place));
    double us_per_px = xq > xa ? double(q.us - a.us) / (xq - xa) : 1e30;
    for (int64_t us = ceil_to(a.us, p.step); us < q.us;) {
      double x = xa + double(us - a.us) / us_per_px;
      offer(p, a, q, us, x);
      int64_t next = us + p.step;
      double ahead = double(us - a.us) + p.spacing * us_per_px;
      if (double(next - a.us) < ahead) next = ceil_to(a.us + int64_t(std::min(ahead, 9e18)), p.step);
      us = next;
    }
  }
  const AxisBin& end = points.back();
  if (end.us % p.step == 0) offer(p, end, end, end.us, place_x(p.t, double(end.place)));
}

}  // namespace

double text_width(const std::string& text) {
  double em = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;  // a UTF-8 continuation byte
    if (c >= '0' && c <= '9')
      em += 0.64;
    else if (c == ' ' || c == '.' || c == ',' || c == ':' || c == ';' || c == '!' || c == '|')
      em += 0.34;
    else if (c == 'i' || c == 'j' || c == 'l' || c == 'I')
      em += 0.3;
    else if (c == 'f' || c == 't' || c == 'r' || c == '-' || c == '(' || c == ')' || c == '/')
      em += 0.42;
    else if (c == 'm' || c == 'w' || c == 'M' || c == 'W')
      em += 1.0;
    else if (c >= 'A' && c <= 'Z')
      em += 0.78;
    else
      em += 0.66;
  }
  return em * 11;
}

std::string axis_time_label(const Timeline& t, size_t b, bool iso) {
  while (b < t.axis.size() && !t.axis[b].any) ++b;
  if (b >= t.axis.size()) return "";
  const AxisBin& a = t.axis[b];
  char text[160];  // a day and a time of day, far less
  char* end = nullptr;
  if (iso) end = put_iso_time(text, a.year, a.time);
  if (end == nullptr) {
    char* p = text + snprintf(text, sizeof text, "%d ", int(a.time.day));
    end = put_irig_time_of_day(p, a.time);
  }
  // To the millisecond.
  std::string s(text, end);
  size_t dot = s.rfind('.');
  if (dot != std::string::npos && s.size() > dot + 4) s.resize(dot + 4);
  return s;
}

TimeTicks time_ticks(const Timeline& t, bool iso) {
  std::vector<AxisBin> points = time_points(t);
  double px_per_place = PLOT_WIDTH / double(std::max<uint64_t>(t.used, 1));
  double us_per_px = points.size() > 1 ? usual_rate(points) / px_per_place : 0;
  if (us_per_px > 0) {
    std::string widest_frame = "frame " + std::to_string(std::max(t.last_frame, t.axis[0].frame));
    for (int64_t step : STEPS) {
      bool dated = false;
      std::string typical = step >= MICROS_PER_DAY
                                ? date_text(points[0].time.day, points[0].year, iso, true, dated)
                                : time_of_day(points[0].us, step);
      double spacing = std::max(text_width(typical), text_width(widest_frame)) + LABEL_GAP;
      if (double(step) / us_per_px < spacing && step != STEPS[sizeof STEPS / sizeof STEPS[0] - 1]) continue;
      Placing p{t, iso, step, spacing, {}};
      p.out.step_us = step;
      place_ticks(p, points);
      if (!p.out.ticks.empty()) return p.out;
      break;
    }
  }
  // No round time on the axis (one frame, or no time): its first frame.
  TimeTicks out;
  size_t b = 0;
  while (b < bins_used(t) && !t.axis[b].any) ++b;
  if (b >= bins_used(t)) return out;
  AxisTick k;
  k.x = place_x(t, double(t.axis[b].place));
  k.frame = t.axis[b].frame;
  k.time = axis_time_label(t, b, iso);
  k.frame_text = "frame " + std::to_string(k.frame);
  k.anchor = "start";
  k.left = k.x;
  k.right = k.x + std::max(text_width(k.time), text_width(k.frame_text));
  out.ticks.push_back(k);
  return out;
}

std::string time_axis(const TimeTicks& ticks, double y_top, double y) {
  std::string out;
  for (const AxisTick& k : ticks.ticks) {
    out += "<line class=\"grid\" x1=\"" + coordinate(k.x) + "\" y1=\"" + coordinate(y_top) + "\" x2=\"" +
           coordinate(k.x) + "\" y2=\"" + coordinate(y + 4) + "\"/>\n";
    std::string at = "<text x=\"" + coordinate(k.x) + "\" y=\"";
    std::string anchor = "\" text-anchor=\"" + std::string(k.anchor) + "\">";
    out += at + coordinate(y + 15) + anchor + xml_escape(k.time) + "</text>\n";
    out += at + coordinate(y + 27) + anchor + xml_escape(k.frame_text) + "</text>\n";
  }
  return out;
}
