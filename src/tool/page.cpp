// nebtool's pages: the reduction of the frames to bins and stretches, and
// the HTML with inline SVG made from it. The markup is also well-formed XML
// (every element closed, the SVG in its namespace, only the five entities).
#include "page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "convert.h"
#include "pdd.h"

// ------------------------------------------------------------ classes

int class_of_status(uint32_t status) {
  // Only the bits of STATUS_NO_DATA choose among the three data classes, so other set bits do not
  // disturb the match. A word that matches none is flagged when it is not 0; 0 gives -1, which is
  // no index into the per-class arrays.
  switch (status & STATUS_NO_DATA) {
    case STATUS_NO_DATA:
      return CLASS_NO_DATA;
    case STATUS_STALE:
      return CLASS_STALE;
    case STATUS_CHECKSUM:
      return CLASS_CHECKSUM;
    default:
      return status != 0 ? CLASS_FLAGGED : -1;
  }
}

// The position in `keys` is the class number. The strings are also the CSS classes in STYLE and
// the data-class values of the rectangles, so a rename has to be made in both places.
const char* class_key(int page_class) {
  static const char* const keys[PAGE_CLASSES] = {"flagged", "checksum", "stale", "nodata"};
  return page_class >= 0 && page_class < PAGE_CLASSES ? keys[page_class] : "";
}

const char* class_words(int page_class) {
  static const char* const words[PAGE_CLASSES] = {"Status parameter not 0", "checksum mismatch",
                                                  "stale sequence word",
                                                  "no checked data yet, or a frame gap"};
  return page_class >= 0 && page_class < PAGE_CLASSES ? words[page_class] : "";
}

// ------------------------------------------------------------ stretches

namespace {

// Places are compared, not frame numbers. With gap 0 a stretch ending at place 9 takes place 10
// but not 11; with gap 1 it takes 11 too. Places have to arrive in ascending order, or last_place
// would move back.
bool joins(const Stretch& last, uint64_t place, uint64_t gap) { return place <= last.last_place + 1 + gap; }

// Joins the stretches again with the list's (larger) merge gap.
void rejoin(StretchList& s) {
  // The old list is replayed in its order, so the stretches stay sorted by where they began. The
  // indexes in last_of point into the old list and are reset before the replay fills them again.
  std::vector<Stretch> old;
  old.swap(s.list);
  for (int64_t& k : s.last_of) k = -1;
  for (const Stretch& x : old) {
    int64_t& last = s.last_of[x.kind];
    if (last >= 0 && joins(s.list[size_t(last)], x.first_place, s.merge_gap)) {
      Stretch& l = s.list[size_t(last)];
      // Only the end moves and the frames add up, so a joined stretch can span more places than it
      // has frames.
      l.last_place = x.last_place;
      l.last_frame = x.last_frame;
      l.frames += x.frames;
    } else {
      last = int64_t(s.list.size());
      s.list.push_back(x);
    }
  }
}

}  // namespace

// The list mixes all kinds, and last_of remembers the latest stretch of each, so a checksum
// stretch can go on although a stale one was added in between. A `count` of 0 lengthens the
// stretch without counting frames, which timeline_frame uses for gaps.
void stretch_add(StretchList& s, uint8_t kind, uint64_t place, uint32_t frame, uint64_t count) {
  int64_t& last = s.last_of[kind];
  if (last >= 0 && joins(s.list[size_t(last)], place, s.merge_gap)) {
    Stretch& l = s.list[size_t(last)];
    l.last_place = place;
    l.last_frame = frame;
    l.frames += count;
    return;
  }
  last = int64_t(s.list.size());
  Stretch x;
  x.kind = kind;
  x.first_place = x.last_place = place;
  x.first_frame = x.last_frame = frame;
  x.frames = count;
  s.list.push_back(x);
  // Over the cap the merge gap grows 0, 1, 2, 4 and so on until the list fits, and it stays at
  // that value for later frames. One stretch per kind is the least that can remain, so the cap
  // must not be below the number of kinds in use.
  while (s.list.size() > s.cap) {
    s.merge_gap = s.merge_gap == 0 ? 1 : s.merge_gap * 2;
    rejoin(s);
  }
}

// ------------------------------------------------------------ timeline

namespace {

// `b` must be the later bin: `a` keeps its first value and takes b's last one. When `a` has no
// value, its min, max and first are meaningless and b's replace them. The class counts add up even
// where neither bin has a value.
void join_bins(SeriesBin& a, const SeriesBin& b) {
  if (b.valued != 0) {
    if (a.valued == 0) {
      a.min = b.min, a.max = b.max, a.first = b.first;
    } else {
      a.min = std::min(a.min, b.min), a.max = std::max(a.max, b.max);
    }
    a.last = b.last;
    a.valued += b.valued;
  }
  for (int c = 0; c < PAGE_CLASSES; ++c) a.counts[c] += b.counts[c];
}

// The joined bin is labelled by its earliest frame, so b's frame and time count only when `a`
// holds none. A break in either half is kept, or series_path would draw a line across it.
void join_axis(AxisBin& a, const AxisBin& b) {
  if (!a.any) {
    bool breaks = a.breaks;
    a = b;
    a.breaks = a.breaks || breaks;
  } else {
    a.breaks = a.breaks || b.breaks;
  }
}

// Halves the bins until `place` lies in one.
void make_room(Timeline& t, uint64_t place) {
  // With capacity 4 and width 1, place 4 does not fit: bins 0 and 1 become bin 0, 2 and 3 become
  // bin 1, the width becomes 2 and place 4 falls in bin 2. A far place may need several rounds.
  while (place / t.width >= t.capacity) {
    uint32_t half = t.capacity / 2;
    for (uint32_t i = 0; i < half; ++i) {
      // Joining in place works because bin i is written after bins 2i and 2i+1 are read, and no
      // later step reads a bin at or below i.
      AxisBin a = t.axis[2 * i];
      join_axis(a, t.axis[2 * i + 1]);
      t.axis[i] = a;
      for (Series& s : t.series) {
        SeriesBin b = s.bins[2 * i];
        join_bins(b, s.bins[2 * i + 1]);
        s.bins[i] = b;
      }
    }
    // The upper half still holds bins that were already joined into the lower one; left as they
    // are, they would be counted twice.
    for (uint32_t i = half; i < t.capacity; ++i) {
      t.axis[i] = AxisBin{};
      for (Series& s : t.series) s.bins[i] = SeriesBin{};
    }
    t.width *= 2;
  }
}

}  // namespace

// Drops all earlier content and gives every series as many bins as the axis, since both are
// indexed by the same place / width.
void timeline_start(Timeline& t, size_t series, uint32_t capacity) {
  t = Timeline{};
  // Rounded down to an even number, at least 2 (7 gives 6, 1 gives 2): make_room joins bins in
  // pairs, and an odd last bin would have no partner.
  t.capacity = std::max<uint32_t>(2, capacity & ~1u);
  t.axis.assign(t.capacity, AxisBin{});
  t.series.resize(series);
  for (Series& s : t.series) s.bins.assign(t.capacity, SeriesBin{});
}

// Call this for a frame before timeline_value and timeline_class: it sets t.place and t.frame,
// which they use. Without a gap a frame takes the next free place, whatever its number, so the
// axis runs in reading order and never turns back.
FrameStep timeline_frame(Timeline& t, uint32_t number, const IrigTime& time, int32_t year) {
  FrameStep step = FrameStep::FIRST;
  uint64_t place = t.used;
  if (t.started) {
    // After 0xFFFFFFFF the sum wraps to 0, so the second test keeps a following frame 0 from
    // passing as the next one; it counts as a backward jump.
    if (number == t.last_frame + 1 && t.last_frame != 0xFFFFFFFFu) {
      step = FrameStep::NEXT;
    } else if (number > t.last_frame) {
      step = FrameStep::GAP;
      // From frame 10 to frame 15 there are 4 missing numbers, 11 to 14. With 40 places used they
      // take places 40 to 43, and frame 15 goes to place 44.
      uint64_t missing = uint64_t(number) - t.last_frame - 1;
      t.gaps += 1;
      t.missing += missing;
      // A gap is drawn to scale only up to this room, so one huge jump cannot squeeze the recorded
      // frames into a few bins. With 800 places used, a million missing numbers take 200 places.
      uint64_t room = std::min<uint64_t>(missing, 100 + t.used / 8);
      // Each place is added with the first missing number and a count of 0, which sets the
      // stretch's start and extent; its last number and true count are filled in below.
      for (uint64_t k = 0; k < room; ++k) stretch_add(t.jumps, JUMP_GAP, place + k, t.last_frame + 1, 0);
      // The index is read again here because stretch_add may have rebuilt the list. It is valid:
      // at least one number is missing in this branch, so the loop ran at least once.
      t.jumps.list[size_t(t.jumps.last_of[JUMP_GAP])].last_frame = number - 1;
      t.jumps.list[size_t(t.jumps.last_of[JUMP_GAP])].frames += missing;
      place += room;
    } else {
      // A repeated frame number ends here too, as it is neither the next one nor above the last.
      step = FrameStep::BACKWARD;
      t.backward += 1;
    }
  }
  // Has to come before t.used and t.last_frame move on: the mark then stands at the place this
  // frame is about to take and names the frame before it.
  if (step == FrameStep::BACKWARD) timeline_mark(t, JUMP_BACKWARD, t.last_frame, number);
  // Has to run before the axis is indexed, and may change t.width, so the bin is worked out only
  // afterwards.
  make_room(t, place);
  t.place = place;
  t.used = place + 1;
  t.started = true;
  t.last_frame = number;
  t.frame = number;
  AxisBin& a = t.axis[place / t.width];
  // The first frame to fall in a bin gives it its number and time; the axis labels come from
  // there.
  if (!a.any) {
    a.any = true;
    a.frame = number;
    a.time = time;
    a.year = year;
  }
  // Makes series_path lift the pen at this bin instead of joining values across the jump.
  if (step == FrameStep::GAP || step == FrameStep::BACKWARD) a.breaks = true;
  return step;
}

// Here first_frame and last_frame hold the two ends of a jump, not a range, so `to` may be below
// `from`. The mark stands at the next free place and takes up none itself.
void timeline_mark(Timeline& t, uint8_t kind, uint32_t from, uint32_t to) {
  // A mark of its own every time: a backward jump or a ring's wrap is one
  // frame, never joined with the next unless there are too many.
  Stretch x;
  x.kind = kind;
  x.first_place = x.last_place = t.used;
  x.first_frame = from;
  x.last_frame = to;
  x.frames = 1;
  StretchList& s = t.jumps;
  s.last_of[kind] = int64_t(s.list.size());
  s.list.push_back(x);
  // Marks share the list and its merge gap with the numbering gaps, so a flood of marks also makes
  // the gaps coarser. Two marks joined here read as one from the first's `from` to the second's
  // `to`.
  while (s.list.size() > s.cap) {
    s.merge_gap = s.merge_gap == 0 ? 1 : s.merge_gap * 2;
    rejoin(s);
  }
}

void timeline_value(Timeline& t, size_t s, double value) {
  // One NaN or infinity would spoil the sum, and with it the mean, or stretch the y scale without
  // bound.
  if (std::isnan(value) || std::isinf(value)) return;
  Series& series = t.series[s];
  SeriesBin& b = series.bins[t.place / t.width];
  if (b.valued == 0) {
    b.min = b.max = b.first = value;
  } else {
    b.min = std::min(b.min, value), b.max = std::max(b.max, value);
  }
  b.last = value;
  b.valued += 1;
  SeriesStats& st = series.stats;
  if (st.valued == 0) st.min = st.max = value;
  st.min = std::min(st.min, value), st.max = std::max(st.max, value);
  st.sum += value;
  st.valued += 1;
}

// `page_class` must be 0 to PAGE_CLASSES - 1; the -1 of class_of_status is not caught here.
// `count` is for several events within one frame: 3 raises the bin's bar by 3, but the statistics
// and the stretch by one frame.
void timeline_class(Timeline& t, size_t s, int page_class, uint32_t count) {
  Series& series = t.series[s];
  series.bins[t.place / t.width].counts[page_class] += count;
  series.stats.class_frames[page_class] += 1;
  stretch_add(series.stretches, uint8_t(page_class), t.place, t.frame, 1);
}

// Gives both sides of the "valid frames" percentage, so it belongs once to each frame of a series,
// valid or not.
void timeline_count(Timeline& t, size_t s, bool valid) {
  SeriesStats& st = t.series[s].stats;
  st.frames += 1;
  st.valid += valid ? 1 : 0;
}

// Does for a block of frames what timeline_count, timeline_class and timeline_value do for one,
// with the places handed in instead of t.place. Nothing here makes room, so every place must
// already lie within the bins at the current width.
void timeline_series_frames(Timeline& t, size_t s, uint32_t count, const uint64_t* places,
                            const uint32_t* frames, const uint32_t* status, const double* values) {
  Series& series = t.series[s];
  SeriesStats& st = series.stats;
  // The width is a power of two.
  unsigned shift = 0;
  while ((uint64_t(1) << shift) < t.width) ++shift;
  for (uint32_t f = 0; f < count; ++f) {
    uint32_t word = status[f];
    // The shift replaces a division by the width: with width 8 it is 3, and place 21 falls in bin
    // 2.
    SeriesBin& b = series.bins[places[f] >> shift];
    st.frames += 1;
    if (word != 0) {
      int c = class_of_status(word);
      b.counts[c] += 1;
      st.class_frames[c] += 1;
      stretch_add(series.stretches, uint8_t(c), places[f], frames[f], 1);
      // A word with any of these bits has no value worth drawing. A word that is merely flagged
      // goes on, so its value enters the line, minimum, maximum and mean although the frame is not
      // counted as valid.
      if ((word & STATUS_NO_DATA) != 0) continue;
    } else {
      st.valid += 1;
    }
    double v = values[f];
    // The frame has been counted by now; only its value is left out.
    if (!std::isfinite(v)) continue;
    if (b.valued == 0) {
      b.min = b.max = b.first = v;
    } else {
      b.min = std::min(b.min, v), b.max = std::max(b.max, v);
    }
    b.last = v;
    b.valued += 1;
    if (st.valued == 0) st.min = st.max = v;
    st.min = std::min(st.min, v), st.max = std::max(st.max, v);
    st.sum += v;
    st.valued += 1;
  }
}

// ------------------------------------------------------------ text

namespace {

// The length of the valid UTF-8 sequence at s[i] (of n bytes), 0 for none.
size_t utf8_length(const unsigned char* s, size_t i, size_t n) {
  // The lead byte's high bits give the length, and the mask below strips them. For C3 A9 the
  // length is 2, C3 leaves 3, and 3 << 6 | 29 hex makes U+00E9.
  unsigned char b = s[i];
  size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (length <= 1) return length;
  uint32_t cp = b & (0x7Fu >> length);
  for (size_t k = 1; k < length; ++k) {
    // A sequence cut off by the end of the text, or with a byte that is not of the form 10xxxxxx,
    // is no character.
    if (i + k >= n || (s[i + k] >> 6) != 2) return 0;
    cp = cp << 6 | (s[i + k] & 0x3Fu);
  }
  // The smallest code point that needs each length, indexed by the length. C0 80 decodes to 0,
  // below 0x80, and is refused as an overlong form; surrogates and values above 0x10FFFF are
  // refused too.
  static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

// Fits element text as well as attributes in either kind of quotes. Takes raw text: a second pass
// would turn "&amp;" into "&amp;amp;".
std::string xml_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0, n = text.size(); i < n;) {
    char c = text[i];
    size_t length = utf8_length(s, i, n);
    if (length > 1) {
      out.append(text, i, length);
      i += length;
      continue;
    }
    // A byte that starts no valid sequence is passed alone, so decoding picks up again at the very
    // next byte and each bad byte gets its own replacement character.
    i += 1;
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        if (length == 0)
          out += "\xEF\xBF\xBD";  // a byte of no UTF-8 character: U+FFFD
        else if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n')
          out += ' ';  // control bytes are not characters XML allows
        else
          out += c;
    }
  }
  return out;
}

std::string label_number(double value) {
  char text[64];
  // Zero lies below the 1e-4 limit and would otherwise come out as "0.0000e+00".
  if (value == 0) return "0";
  // 0.5 gives "0.5" and 0.00001 gives "1.0000e-05". 1234567 first becomes "1.23457e+06" and is
  // then written again as "1234567".
  if (std::fabs(value) < 1e9 && std::fabs(value) >= 1e-4)
    snprintf(text, sizeof text, "%.6g", value);
  else
    snprintf(text, sizeof text, "%.4e", value);
  // "%.6g" still chooses an exponent from a million on.
  if (strchr(text, 'e') != nullptr && std::fabs(value) >= 1 && std::fabs(value) < 1e9)
    snprintf(text, sizeof text, "%.0f", value);
  return text;
}

std::string coordinate(double value) {
  // Tenths, rounded half to even; written without printf, as a page has
  // tens of thousands of them.
  double tenths = std::nearbyint(value * 10);
  // The negated test also catches NaN, for which every comparison is false. Such values become 0,
  // because converting them to int64_t would be undefined.
  if (!(std::fabs(tenths) < 1e15)) tenths = 0;
  int64_t t = int64_t(tenths);
  char text[32];
  char* end = text + sizeof text;
  char* p = end;
  uint64_t u = t < 0 ? uint64_t(-t) : uint64_t(t);
  // The digits are written backwards from the end of the buffer. 12.34 has 123 tenths: first "3"
  // and the point, then 2 and 1, giving "12.3". A whole number such as 5 gets no point at all.
  if (u % 10 != 0) {
    *--p = char('0' + u % 10);
    *--p = '.';
  }
  u /= 10;
  // Runs at least once, so that 0.5 keeps the 0 before its point and 0 is not an empty text.
  do {
    *--p = char('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (t < 0) *--p = '-';
  return std::string(p, end);
}

// Headers and cells go in as markup, so callers escape their text first; plot_page_html relies on
// this to put a link in a cell.
std::string html_table(const char* css_class, const std::vector<std::string>& headers,
                       const std::vector<std::vector<std::string>>& rows) {
  std::string out = std::string("<table class=\"") + css_class + "\">\n<tr>";
  for (const std::string& h : headers) out += "<th>" + h + "</th>";
  out += "</tr>\n";
  for (const std::vector<std::string>& row : rows) {
    out += "<tr>";
    for (const std::string& cell : row) out += "<td>" + cell + "</td>";
    out += "</tr>\n";
  }
  out += "</table>\n";
  return out;
}

// ------------------------------------------------------------ drawing

namespace {

// The x axis of every panel and lane.
constexpr double LEFT = 130;         // room for the y labels
constexpr double PLOT_WIDTH = 1000;  // the bins' axis
constexpr double RIGHT = 20;
// 130 + 1000 + 20 = 1150, used for both the width and the viewBox, so one drawing unit is one CSS
// pixel.
constexpr double SVG_WIDTH = LEFT + PLOT_WIDTH + RIGHT;
constexpr int AXIS_TICKS = 6;

// Placed in the page unescaped, so it must stay free of '<' and '&' for the page to remain
// well-formed XML. The .hit rectangles are transparent rather than unfilled, so the pointer still
// finds them and shows their titles.
const char STYLE[] =
    "body{font-family:sans-serif;font-size:13px;margin:16px;color:#222;background:#fff}\n"
    "h1{font-size:20px;margin:0 0 4px 0}h2{font-size:14px;margin:14px 0 2px 0}\n"
    "h2 .unit{color:#555;font-weight:normal}h2 .about{color:#777;font-weight:normal;font-size:12px}\n"
    "p.facts{margin:2px 0;color:#444}\n"
    "svg{display:block}svg text{font-family:sans-serif;font-size:11px;fill:#333}\n"
    ".frame{fill:#fafafa;stroke:#999;stroke-width:1}\n"
    ".grid{stroke:#ddd;stroke-width:1}\n"
    ".line{fill:none;stroke:#1f5fa8;stroke-width:1.2}\n"
    ".flagged{fill:#e8d44d;fill-opacity:0.45}\n"
    ".checksum{fill:#d62728;fill-opacity:0.45}\n"
    ".stale{fill:#ff7f0e;fill-opacity:0.45}\n"
    ".nodata{fill:#7f7f7f;fill-opacity:0.35}\n"
    ".gap{fill:#222;fill-opacity:0.6}\n"
    ".backward{fill:#9467bd}\n"
    ".ring{fill:#2ca02c}\n"
    ".hit{fill:#000;fill-opacity:0}\n"
    ".bars-checksum{fill:#d62728}.bars-stale{fill:#ff7f0e}\n"
    "table{border-collapse:collapse;margin:12px 0}\n"
    "th,td{border:1px solid #bbb;padding:2px 8px;text-align:right}\n"
    "th{background:#eee}td:first-child,th:first-child{text-align:left}\n"
    ".legend span{display:inline-block;width:14px;height:10px;margin:0 4px 0 12px;vertical-align:middle}\n";

std::string page_head(const std::string& title) {
  return "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
         "<meta charset=\"utf-8\"/>\n<title>" +
         xml_escape(title) + "</title>\n<style>\n" + STYLE + "</style>\n</head>\n<body>\n<h1>" +
         xml_escape(title) + "</h1>\n";
}

const char PAGE_END[] = "</body>\n</html>\n";

std::string facts_html(const std::vector<std::string>& facts) {
  std::string out;
  for (const std::string& f : facts) out += "<p class=\"facts\">" + xml_escape(f) + "</p>\n";
  return out;
}

// Opens the element only; the caller writes the closing tag. `label` is raw text and is escaped
// here.
std::string svg_open(double height, const std::string& label) {
  std::string w = coordinate(SVG_WIDTH), h = coordinate(height);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h + "\" viewBox=\"0 0 " +
         w + " " + h + "\" role=\"img\" aria-label=\"" + xml_escape(label) + "\">\n";
}

// The x of a place on the axis.
double place_x(const Timeline& t, double place) {
  // An empty timeline counts as one place, which avoids a division by zero. Places beyond the used
  // ones are held at the right edge: with 10 places used and width 4, the last bin would end at 12
  // and is drawn to 10, x 1130.
  double total = double(std::max<uint64_t>(t.used, 1));
  return LEFT + PLOT_WIDTH * std::min(place, total) / total;
}

// Leaves the tag open after the height: `extra` has to end it, either with "/>" or with more
// attributes and ">". Anything narrower than one unit is widened to one, so that a single frame in
// a long recording stays visible.
std::string rect(const char* css, double x0, double y0, double x1, double y1, const std::string& extra) {
  if (x1 - x0 < 1) x1 = x0 + 1;
  return "<rect class=\"" + std::string(css) + "\" x=\"" + coordinate(x0) + "\" y=\"" + coordinate(y0) +
         "\" width=\"" + coordinate(x1 - x0) + "\" height=\"" + coordinate(y1 - y0) + "\"" + extra;
}

std::string frames_text(uint32_t first, uint32_t last) {
  return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
}

// The shaded stretches of a series (or the marks of the numbering lane)
// between y0 and y1, each with its frames in data-frames and a title.
std::string stretch_rects(const Timeline& t, const StretchList& s, double y0, double y1, bool jumps,
                          const char* drawn_as = nullptr) {
  std::string out;
  for (const Stretch& x : s.list) {
    const char* css = jumps ? (x.kind == JUMP_GAP        ? "gap"
                               : x.kind == JUMP_BACKWARD ? "backward"
                                                         : "ring")
                            : class_key(x.kind);
    std::string frames = frames_text(x.first_frame, x.last_frame);
    std::string title;
    if (!jumps) {
      // After joining, the range can cover more frames than were hit, so the title gives the count
      // beside it.
      title = std::string(class_words(x.kind)) + ": frame" + (x.first_frame == x.last_frame ? " " : "s ") +
              frames + " (" + std::to_string(x.frames) + " frame" + (x.frames == 1 ? "" : "s") + ")";
    } else if (x.kind == JUMP_GAP) {
      title = "gap: frame number" + std::string(x.first_frame == x.last_frame ? " " : "s ") + frames +
              " missing (" + std::to_string(x.frames) + ")";
    } else if (x.kind == JUMP_BACKWARD) {
      title = "backward jump: frame " + std::to_string(x.first_frame) + " to " + std::to_string(x.last_frame);
    } else {
      title = "ring: reading goes on at the file's start, frame " + std::to_string(x.first_frame) + " to " +
              std::to_string(x.last_frame);
    }
    // The end is the place after the last one, so a stretch of a single place still has its full
    // width.
    double x0 = place_x(t, double(x.first_place)), x1 = place_x(t, double(x.last_place + 1));
    // Backward jumps and ring wraps are points on the axis: a bar two units wide, centred on the
    // place. Gaps keep their extent but are at least as wide.
    if (jumps && x.kind != JUMP_GAP) x0 -= 1, x1 = x0 + 2;
    if (jumps && x.kind == JUMP_GAP) x1 = std::max(x1, x0 + 2);
    // `drawn_as` changes only the look; data-class keeps the real kind for scripts that read the
    // page.
    out += rect(drawn_as != nullptr ? drawn_as : css, x0, y0, x1, y1,
                " data-class=\"" + std::string(css) + "\" data-frames=\"" + frames + "\">") +
           "<title>" + xml_escape(title) + "</title></rect>\n";
  }
  return out;
}

// The first bin at or after `b` that holds a frame; t.capacity when none.
size_t bin_with_frame(const Timeline& t, size_t b) {
  while (b < t.axis.size() && !t.axis[b].any) ++b;
  return b;
}

// With width 4, 8 used places fill 2 bins and 9 need 3. Zero is tested first because used - 1
// would wrap.
size_t bins_used(const Timeline& t) { return t.used == 0 ? 0 : size_t((t.used - 1) / t.width + 1); }

}  // namespace

std::string axis_time_label(const Timeline& t, size_t b, bool iso) {
  b = bin_with_frame(t, b);
  if (b >= t.axis.size()) return "";
  const AxisBin& a = t.axis[b];
  char text[TIME_TEXT_MAX];
  char* end = nullptr;
  if (iso) end = put_iso_time(text, a.year, a.time);
  // Reached without `iso`, or when put_iso_time returns nullptr: the label then falls back to the
  // day number and the time of day.
  if (end == nullptr) {
    char* p = text + snprintf(text, sizeof text, "%d ", int(a.time.day));
    end = put_irig_time_of_day(p, a.time);
  }
  // To the millisecond.
  std::string s(text, end);
  // The fraction is cut, not rounded, and whatever follows its third digit goes as well.
  size_t dot = s.rfind('.');
  if (dot != std::string::npos && s.size() > dot + 4) s.resize(dot + 4);
  return s;
}

namespace {

// The time axis under a plot area that ends at `y`: ticks, times and frame
// numbers.
std::string time_axis(const Timeline& t, double y_top, double y, bool iso) {
  std::string out;
  size_t used = bins_used(t);
  if (used == 0) return out;
  for (int k = 0; k < AXIS_TICKS; ++k) {
    // Ticks stand at sixths of the used bins: with 600 bins at 0, 100 and so on to 500, none at
    // the right end.
    size_t b = size_t(uint64_t(used) * uint64_t(k) / AXIS_TICKS);
    // Bins that lie wholly inside a gap hold no frame, hence no time to show, so the tick moves
    // right to the next one that does.
    b = bin_with_frame(t, b);
    if (b >= used) continue;
    double x = place_x(t, double(uint64_t(b) * t.width));
    out += "<line class=\"grid\" x1=\"" + coordinate(x) + "\" y1=\"" + coordinate(y_top) + "\" x2=\"" +
           coordinate(x) + "\" y2=\"" + coordinate(y + 4) + "\"/>\n";
    const char* anchor = k == 0 ? "start" : "middle";
    out += "<text x=\"" + coordinate(x) + "\" y=\"" + coordinate(y + 15) + "\" text-anchor=\"" + anchor +
           "\">" + xml_escape(axis_time_label(t, b, iso)) + "</text>\n";
    out += "<text x=\"" + coordinate(x) + "\" y=\"" + coordinate(y + 27) + "\" text-anchor=\"" + anchor +
           "\">frame " + std::to_string(t.axis[b].frame) + "</text>\n";
  }
  return out;
}

// SVG's y grows downwards, so `high` maps to `top`. With low 0, high 10, top 10 and bottom 112,
// the value 5 lands at 61. `high` must differ from `low`.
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
  // Moves too small to show in coordinate's tenths are left out to keep the path short. `now`
  // stays at the last y written, so a slow drift adds up and is drawn in the end.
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
    // Without a break the previous bin's H has already brought the path to this bin's left edge,
    // and only the step to its first value is missing.
    if (!drawing || t.axis[b].breaks) {
      d += 'M';
      d += coordinate(x0) + " " + coordinate(first);
      now = first;
      drawing = true;
    } else {
      to(first);
    }
    // A bin with first 2, lowest 1, highest 5 and last 3 is drawn as one upright stroke 2, 1, 5, 3
    // and then level to its right edge. However many frames a bin holds, its extremes stay
    // visible.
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
  // Named values are used as ticks while they lie within the scale, at most eight of them, each
  // with its number in brackets.
  if (any && !p.labels.empty()) {
    for (const auto& l : p.labels)
      if (double(l.first) >= scale.low && double(l.first) <= scale.high && ticks.size() < 8)
        ticks.push_back({double(l.first), l.second + " (" + std::to_string(l.first) + ")"});
  }
  // Without a name in range, three numbers serve instead: a scale of 0 to 10 gets 0, 5 and 10.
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

std::string legend(bool plot) {
  std::string out = "<p class=\"legend\">";
  // The health page has no bars for flagged or missing data, so its legend skips the first class
  // here and CLASS_NO_DATA below.
  for (int c = plot ? 0 : 1; c < PAGE_CLASSES; ++c) {
    if (!plot && c == CLASS_NO_DATA) continue;
    out +=
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"14\" height=\"10\" style=\"display:inline;"
        "vertical-align:middle;margin:0 4px 0 12px\"><rect class=\"" +
        std::string(plot ? class_key(c) : (c == CLASS_CHECKSUM ? "bars-checksum" : "bars-stale")) +
        "\" width=\"14\" height=\"10\"/></svg>" + xml_escape(class_words(c));
  }
  out +=
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"14\" height=\"10\" style=\"display:inline;"
      "vertical-align:middle;margin:0 4px 0 12px\"><rect class=\"gap\" width=\"14\" height=\"10\"/></svg>"
      "frame numbers missing (gap)";
  if (!plot)
    out +=
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"14\" height=\"10\" style=\"display:inline;"
        "vertical-align:middle;margin:0 4px 0 12px\"><rect class=\"backward\" width=\"14\" height=\"10\"/>"
        "</svg>backward jump<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"14\" height=\"10\" "
        "style=\"display:inline;vertical-align:middle;margin:0 4px 0 12px\"><rect class=\"ring\" "
        "width=\"14\" height=\"10\"/></svg>ring: back to the file's start";
  return out + "</p>\n";
}

// The gaps of the numbering across a plot area, as breaks.
std::string gap_bands(const Timeline& t, double y0, double y1) {
  // Only gaps are copied, so backward jumps and ring wraps do not shade the panels of a plot;
  // there they show as breaks of the line.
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
  // False for a panel that draws no line and for a series without a single value. The shading and
  // the time axis are drawn all the same, with the reason written in the plot area.
  bool any = p.line && s.stats.valued != 0;
  if (any) {
    scale.low = s.stats.min, scale.high = s.stats.max;
    // A constant 5 gets the scale 4 to 6 and a line through the middle; a span of zero would make
    // YScale::y divide by zero.
    if (scale.high - scale.low < 1e-12 * std::max(1.0, std::fabs(scale.low))) scale.low -= 1, scale.high += 1;
  }
  // SVG paints in document order, so shading and gaps come before the labels and the line, which
  // stay readable on top.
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
  // Nothing counted gives an empty cell instead of a division by zero; 3 of 4 gives "75.00 %".
  if (whole == 0) return "";
  char text[32];
  snprintf(text, sizeof text, "%.2f %%", 100.0 * double(part) / double(whole));
  return text;
}

}  // namespace

std::string plot_page_html(const PlotPage& page, const Timeline& t) {
  std::string out = page_head(page.title) + facts_html(page.facts) + legend(true);
  // Panel i belongs to series i; the loop stops at the shorter of the two lists.
  for (size_t i = 0; i < page.panels.size() && i < t.series.size(); ++i) {
    const PagePanel& p = page.panels[i];
    // The id is the target of the link in the statistics table below, which builds the same "p"
    // and index.
    out += "<h2 id=\"p" + std::to_string(i) + "\">" + xml_escape(p.name);
    if (!p.unit.empty()) out += " <span class=\"unit\">[" + xml_escape(p.unit) + "]</span>";
    out += " <span class=\"about\">" + xml_escape(p.type) + ", " + xml_escape(p.key);
    if (!p.description.empty()) out += ": " + xml_escape(p.description);
    out += "</span></h2>\n";
    out += panel_svg(page, p, t, t.series[i]);
  }
  std::vector<std::vector<std::string>> rows;
  for (size_t i = 0; i < page.panels.size() && i < t.series.size(); ++i) {
    const PagePanel& p = page.panels[i];
    const SeriesStats& st = t.series[i].stats;
    // Guards the mean's division as well: without values the three cells stay empty.
    bool values = p.line && st.valued != 0;
    std::vector<std::string> row = {
        "<a href=\"#p" + std::to_string(i) + "\">" + xml_escape(p.name) + "</a>",
        xml_escape(p.unit),
        values ? label_number(st.min) : "",
        values ? label_number(st.max) : "",
        values ? label_number(st.sum / double(st.valued)) : "",
        percent(st.valid, st.frames),
    };
    // These cells follow the order of the class headers added below, so both loops have to run
    // alike.
    for (int c = 0; c < PAGE_CLASSES; ++c) row.push_back(std::to_string(st.class_frames[c]));
    rows.push_back(row);
  }
  std::vector<std::string> headers = {"parameter", "unit", "minimum", "maximum", "mean", "valid frames"};
  for (int c = 0; c < PAGE_CLASSES; ++c) headers.push_back(xml_escape(class_words(c)));
  out +=
      "<h2>Statistics</h2>\n<p class=\"facts\">Minimum, maximum and mean of the values whose buffer was "
      "valid; valid frames: status 0. The other columns count frames of each kind.</p>\n";
  out += html_table("stats", headers, rows);
  return out + PAGE_END;
}

std::string health_page_html(const HealthPage& page, const Timeline& t) {
  std::string out = page_head(page.title) + facts_html(page.facts) + legend(false);
  // The numbering lane: gaps, backward jumps, the ring's wrap.
  {
    const double top = 6, bottom = 46;
    out += "<h2>Frame numbering <span class=\"about\">" + std::to_string(t.gaps) + " gaps (" +
           std::to_string(t.missing) + " frame numbers missing), " + std::to_string(t.backward) +
           " backward jumps</span></h2>\n";
    out += svg_open(bottom + 34, "frame numbering");
    out += rect("frame", LEFT, top, LEFT + PLOT_WIDTH, bottom, "/>\n");
    out += "<text x=\"" + coordinate(LEFT - 6) + "\" y=\"" + coordinate((top + bottom) / 2 + 4) +
           "\" text-anchor=\"end\">numbering</text>\n";
    // Unlike the panels of a plot, this lane shows the whole jump list: gaps, backward jumps and
    // ring wraps.
    out += stretch_rects(t, t.jumps, top, bottom, true);
    out += time_axis(t, top, bottom, false);
    out += "</svg>\n";
  }
  // A lane per message buffer: mismatches above the middle, stale words
  // below, each bin's bar as high as its share of the lane's largest count.
  if (page.lanes.empty()) {
    out += "<h2>Message buffers</h2>\n<p class=\"facts\">Not decoded: no registry was given.</p>\n";
    // `page.tables` is inserted as finished markup, here and at the normal end, so its text must
    // be escaped by whoever builds it.
    return out + page.tables + PAGE_END;
  }
  const double lane = 26, axis = 34;
  out +=
      "<h2>Message buffers <span class=\"about\">checksum mismatches (up) and stale sequence words (down) "
      "per column</span></h2>\n";
  double height = 6 + lane * double(page.lanes.size()) + axis;
  out += svg_open(height, "message buffers");
  size_t used = bins_used(t);
  for (size_t i = 0; i < page.lanes.size() && i < t.series.size(); ++i) {
    const Series& s = t.series[i];
    double top = 6 + lane * double(i), mid = top + lane / 2, bottom = top + lane;
    out += rect("frame", LEFT, top, LEFT + PLOT_WIDTH, bottom, "/>\n");
    out += "<text x=\"" + coordinate(LEFT - 6) + "\" y=\"" + coordinate(mid + 4) + "\" text-anchor=\"end\">" +
           xml_escape(page.lanes[i].name) + "</text>\n";
    for (int c : {int(CLASS_CHECKSUM), int(CLASS_STALE)}) {
      // Each kind in each lane is scaled to its own largest bin, so bar heights cannot be compared
      // between lanes or between up and down.
      uint32_t most = 0;
      for (size_t b = 0; b < used; ++b) most = std::max(most, s.bins[b].counts[c]);
      if (most == 0) continue;
      // One path for all the bars of a kind.
      std::string d;
      for (size_t b = 0; b < used; ++b) {
        uint32_t n = s.bins[b].counts[c];
        if (n == 0) continue;
        double x0 = place_x(t, double(uint64_t(b) * t.width));
        double x1 = std::max(place_x(t, double(uint64_t(b + 1) * t.width)), x0 + 1);
        // Half a lane is 13 units, less 2 of margin leaves 11: a bin with 5 where the most is 10
        // gets 5.5. The floor of 2 keeps a single event visible beside thousands.
        double h = std::max(2.0, (lane / 2 - 2) * double(n) / double(most));
        // y is the bar's upper edge: mismatches end at the middle line, stale words begin there.
        double y0 = c == CLASS_CHECKSUM ? mid - h : mid;
        d += 'M';
        d += coordinate(x0) + " " + coordinate(y0) + "h" + coordinate(x1 - x0) + "v" + coordinate(h) + "h" +
             coordinate(x0 - x1) + "z";
      }
      out += std::string("<path class=\"") + (c == CLASS_CHECKSUM ? "bars-checksum" : "bars-stale") +
             "\" d=\"" + d + "\"/>\n";
      // Where exactly, for a reader that hovers (and for scripts).
      StretchList only;
      for (const Stretch& x : s.stretches.list)
        if (x.kind == c) only.list.push_back(x);
      // The rectangles are there for their titles and data; the bars show.
      std::string marks = stretch_rects(t, only, c == CLASS_CHECKSUM ? top : mid,
                                        c == CLASS_CHECKSUM ? mid : bottom, false, "hit");
      // Drawn after the bars, so the transparent rectangles lie on top and receive the pointer.
      // The index in data-buffer is the lane's, counted from 0.
      out += "<g data-buffer=\"" + std::to_string(i) + "\">\n" + marks + "</g>\n";
    }
  }
  // One axis serves all lanes; its grid lines run from the top of the first to the bottom of the
  // last.
  out += time_axis(t, 6, 6 + lane * double(page.lanes.size()), false);
  out += "</svg>\n";
  out += page.tables;
  return out + PAGE_END;
}
