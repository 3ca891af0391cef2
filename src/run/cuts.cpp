// The time columns of a row, and the cuts: --from and --to as a frame
// number or a time, placed on the time track of the recording.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "inputs.h"
#include "number_format.h"
#include "recording.h"
#include "run.h"

char* put_time_fields(char* p, unsigned columns, uint32_t frame_number, const IrigTime& time, int32_t year,
                      int64_t elapsed_us) {
  p = numfmt::put_u32(p, frame_number);
  if (columns & TIME_IRIG) {
    *p++ = ',';
    p = numfmt::put_int_left(p, time.day, 0);
    *p++ = ',';
    p = put_irig_time_of_day(p, time);
  }
  if (columns & TIME_ISO) {
    *p++ = ',';
    char* end = put_iso_time(p, year, time);
    p = end != nullptr ? end : p;
  }
  if (columns & TIME_SECONDS) {
    *p++ = ',';
    p = put_elapsed_seconds(p, elapsed_us);
  }
  return p;
}

namespace {

// Unsigned decimal of at most `max_digits` digits; advances `text`.
bool read_number(const char*& text, int max_digits, int64_t& out) {
  out = 0;
  int digits = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (++digits > max_digits) return false;
    out = out * 10 + (*text - '0');
  }
  return digits > 0;
}

// The digits after a decimal point (one to six) as microseconds, added to
// `us`.
bool read_fraction(const char*& text, int64_t& us) {
  int64_t scale = 100000;
  int digits = 0;
  for (; *text >= '0' && *text <= '9'; ++text, scale /= 10) {
    if (++digits > 6) return false;
    us += (*text - '0') * scale;
  }
  return digits > 0;
}

// "ss" or "ss.ffffff" (up to six decimals) into microseconds.
bool read_seconds(const char*& text, int64_t& us) {
  int64_t whole;
  if (!read_number(text, 2, whole) || whole > 59) return false;
  us = whole * 1000000;
  return *text != '.' || read_fraction(++text, us);
}

bool parse_time_cut(const char* text, Cut& cut) {
  // Whole numbers followed by ':', then the seconds.
  int64_t fields[3];
  int count = 0;
  while (strchr(text, ':') != nullptr) {
    if (count == 3 || !read_number(text, 3, fields[count++]) || *text != ':') return false;
    ++text;
  }
  int64_t seconds_us;
  if (count < 2 || !read_seconds(text, seconds_us) || *text != '\0') return false;
  int64_t hours = fields[count - 2], minutes = fields[count - 1];
  if (hours > 23 || minutes > 59) return false;
  if (count == 3) {
    if (!valid_irig_day(int32_t(fields[0]))) return false;
    cut.day = int32_t(fields[0]);
  }
  cut.tod_us = (hours * 60 + minutes) * 60000000LL + seconds_us;
  cut.kind = Cut::TIME;
  return true;
}

// Exactly `digits` decimal digits; advances `text`.
bool read_digits(const char*& text, int digits, int64_t& out) {
  const char* start = text;
  return read_number(text, digits, out) && text - start == digits;
}

// "YYYY-MM-DDThh:mm:ss[.ffffff]", or a blank for the T.
bool parse_iso_cut(const char* text, Cut& cut) {
  int64_t year, month, day;
  if (!read_digits(text, 4, year) || *text++ != '-' || !read_digits(text, 2, month) || *text++ != '-' ||
      !read_digits(text, 2, day) || (*text != 'T' && *text != ' '))
    return false;
  if (year < CALENDAR_FIRST_YEAR || year > CALENDAR_LAST_YEAR || month < 1 || month > 12 || day < 1) return false;
  int32_t day_of_year = int32_t(day);
  for (int m = 0; m < month; ++m) {
    int32_t length = days_in_month(year, m);
    if (m == month - 1 && day > length) return false;
    if (m < month - 1) day_of_year += length;
  }
  const char* clock = ++text;
  if (clock[0] < '0' || clock[0] > '9' || clock[1] < '0' || clock[1] > '9' || clock[2] != ':') return false;
  if (!parse_time_cut(clock, cut) || cut.day != -1) return false;
  cut.form = Cut::ISO;
  cut.year = int32_t(year);
  cut.day = day_of_year;
  return true;
}

// "[-]N[.ffffff]s": seconds since the first frame.
bool parse_seconds_cut(const char* text, Cut& cut) {
  bool negative = *text == '-';
  if (negative) ++text;
  int64_t whole;
  if (!read_number(text, 12, whole)) return false;
  int64_t us = whole * 1000000;
  if (*text == '.' && !read_fraction(++text, us)) return false;
  if (text[0] != 's' || text[1] != '\0') return false;
  cut.kind = Cut::TIME;
  cut.form = Cut::SECONDS;
  cut.tod_us = negative ? -us : us;
  return true;
}

bool parse_cut_text(const char* text, Cut& cut) {
  size_t length = strlen(text);
  if (length > 4 && text[4] == '-') return parse_iso_cut(text, cut);
  if (length > 0 && text[length - 1] == 's') return parse_seconds_cut(text, cut);
  if (strchr(text, ':') != nullptr) return parse_time_cut(text, cut);
  // Decimal, or 0x and hexadecimal digits (a leading zero is no octal).
  int64_t value = 0;
  if (*text < '0' || *text > '9' || !parse_number(text, 0, 0xFFFFFFFFLL, value)) return false;
  cut.kind = Cut::FRAME;
  cut.frame = uint32_t(value);
  return true;
}

int64_t floor_day(int64_t us) {
  return us >= 0 ? us / MICROS_PER_DAY : -((-us + MICROS_PER_DAY - 1) / MICROS_PER_DAY);
}

bool has_day(const Cut& cut) { return cut.kind == Cut::TIME && cut.form != Cut::SECONDS && cut.day >= 0; }
bool day_less(const Cut& cut) { return cut.kind == Cut::TIME && cut.form == Cut::IRIG && cut.day < 0; }

int64_t anchor_us(const TimeTrack& track) {
  return (track.anchor_day_base + track.anchor_day) * MICROS_PER_DAY + track.anchor_tod_us;
}

}  // namespace

std::string cut_syntax_error(const char* text) {
  return std::string("bad frame number or IRIG time '") + text +
         "' (DDD:hh:mm:ss[.ffffff], hh:mm:ss, YYYY-MM-DDThh:mm:ss or 12.5s)";
}

bool parse_cut(const char* text, Cut& cut) {
  cut = Cut{};
  if (!parse_cut_text(text, cut)) return false;
  cut.text = text;
  return true;
}

bool cuts_in_order(const Cut& from, const Cut& to) {
  if (from.kind == Cut::FRAME && to.kind == Cut::FRAME) return from.frame <= to.frame;
  if (from.kind != Cut::TIME || to.kind != Cut::TIME || from.form != to.form) return true;
  if (from.form == Cut::SECONDS) return from.tod_us <= to.tod_us;
  if (from.day < 0 || to.day < 0) return true;
  if (from.form == Cut::IRIG && is_new_year(from.day, to.day)) return true;
  int64_t a = (int64_t(from.year) * 400 + from.day) * MICROS_PER_DAY + from.tod_us;
  int64_t b = (int64_t(to.year) * 400 + to.day) * MICROS_PER_DAY + to.tod_us;
  return a <= b;
}

void resolve_cut(Cut& cut, const TimeTrack& track) {
  if (cut.kind != Cut::TIME) return;
  cut.placed = true;
  if (cut.form == Cut::SECONDS) {
    cut.at_us = track.first_us + cut.tod_us;
    return;
  }
  int64_t day = cut.day;
  if (cut.form == Cut::ISO) {
    // The anchor's year is the year of the track's days from the anchor's
    // day base on.
    int32_t year = track.year;
    cut.unplaceable = year == 0;
    if (year != 0) day += days_to_year(cut.year) - days_to_year(year);
  } else if (day < 0) {
    day = track.anchor_day + (cut.tod_us < track.anchor_tod_us ? 1 : 0);
  } else if (is_new_year(track.anchor_day, int32_t(day))) {
    day += track.year != 0 ? days_in_year(track.year) : 365;
  }
  cut.at_us = (track.anchor_day_base + day) * MICROS_PER_DAY + cut.tod_us;
}

void place_cut_after(Cut& cut, int64_t ref_us) {
  int64_t day = floor_day(ref_us);
  int64_t at = day * MICROS_PER_DAY + cut.tod_us;
  cut.at_us = at < ref_us ? at + MICROS_PER_DAY : at;
  cut.placed = true;
}

void place_cuts(Cut& from, Cut& to, const TimeTrack& track) {
  if (!track.anchored) return;
  if (from.kind == Cut::TIME && !from.placed) resolve_cut(from, track);
  if (to.kind != Cut::TIME || to.placed) return;
  if (!day_less(to)) {
    resolve_cut(to, track);
  } else if (from.kind != Cut::FRAME) {
    // --from's frame is the first one at or after --from, so not before
    // the anchor.
    int64_t ref = anchor_us(track);
    if (from.kind == Cut::TIME && from.at_us > ref) ref = from.at_us;
    place_cut_after(to, ref);
  }
}

CutSpan span_of_ends(const RecordingEnds& ends, int32_t year) {
  CutSpan span;
  span.known = true;
  span.first_frame = ends.first_number;
  span.last_frame = ends.last_number;
  span.first_time = ends.first_time;
  span.last_time = ends.last_time;
  // A first frame without a valid time leaves the start to the anchor
  // (follow the run); the end is on the same scale.
  TimeTrack track;
  track.year = year;
  track_time(track, ends.first_time);
  span.start_timed = track.now_valid;
  span.start_us = track.now_us;
  track_time(track, ends.last_time);
  span.end_timed = track.now_valid && (!span.start_timed || track.now_us >= span.start_us);
  span.end_us = track.now_us;
  return span;
}

CutCheck check_cuts(const Cut& from, const Cut& to, const CutSpan& span, const Cut** which) {
  *which = nullptr;
  // Nothing is kept when the reading ends at the first frame (past --to),
  // or when --from lies past the last frame or past --to.
  if (span.known && to.kind == Cut::FRAME && span.first_frame > to.frame) return CUTS_KEEP_NOTHING;
  if (span.start_timed && to.placed && to.at_us < span.start_us) return CUTS_KEEP_NOTHING;
  if (span.end_timed && from.placed && from.at_us > span.end_us) return CUTS_KEEP_NOTHING;
  if (from.placed && to.placed && from.at_us > to.at_us) return CUTS_KEEP_NOTHING;
  // A time without a day names a time of the recording; a day names one of
  // its days.
  // --to without a day goes on to the day after --from when its time of
  // day comes earlier; where that day is past the end but --to's time
  // occurs in the recording on --from's day, --to was given before --from.
  if (span.start_timed && span.end_timed && day_less(to) && to.placed && from.placed && to.at_us > span.end_us) {
    int64_t same_day = to.at_us - MICROS_PER_DAY;
    if (same_day >= span.start_us && same_day < from.at_us) return CUTS_OUT_OF_ORDER;
  }
  for (const Cut* c : {&from, &to}) {
    if (!c->placed) continue;
    bool outside = c->unplaceable;
    if (span.end_timed && day_less(*c)) outside = outside || c->at_us > span.end_us;
    if (span.start_timed && span.end_timed && has_day(*c)) {
      int64_t day = floor_day(c->at_us);
      outside = outside || day < floor_day(span.start_us) || day > floor_day(span.end_us);
    }
    if (outside) {
      *which = c;
      return CUT_OUTSIDE;
    }
  }
  return CUTS_FIT;
}

std::string cuts_text(const Cut& from, const Cut& to) {
  std::string text;
  if (from.kind != Cut::NONE) text = std::string("--from ") + from.text;
  if (to.kind != Cut::NONE) text += std::string(text.empty() ? "" : " ") + "--to " + to.text;
  return text;
}

namespace {

std::string frame_at(uint32_t number, const IrigTime& time) {
  char text[TIME_TEXT_MAX];
  char* p = text + snprintf(text, sizeof text, "frame %" PRIu32 " at %03d:", number, int(time.day));
  return std::string(text, put_irig_time_of_day(p, time));
}

}  // namespace

std::string span_text(const CutSpan& span) {
  return "the recording runs from " + frame_at(span.first_frame, span.first_time) + " to " +
         frame_at(span.last_frame, span.last_time);
}
