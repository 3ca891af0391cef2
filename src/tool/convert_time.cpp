// nebtool convert: the time columns and the time cuts. An IRIG time has a
// day of the year but no year; the year comes from the dataset creation
// time (or --year), and a new year shows as day 365 or 366 followed by day 1.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "convert.h"
#include "number_format.h"
#include "recording.h"
#include "tool_text.h"

namespace {

bool is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
int32_t days_in_year(int64_t year) { return is_leap(year) ? 366 : 365; }

// Days from 1970-01-01 to year-01-01 (proleptic Gregorian calendar).
int64_t days_to_year(int64_t year) {
  int64_t y = year - 1;
  return 365 * (year - 1970) + (y / 4 - y / 100 + y / 400) - (1969 / 4 - 1969 / 100 + 1969 / 400);
}

// A day of year 1..366 is a valid IRIG day; the new year is a step from
// one of the last days to one of the first (a few frames may be missing).
constexpr int32_t LATE_DAY = 360;
constexpr int32_t EARLY_DAY = 6;
bool valid_day(int32_t day) { return day >= 1 && day <= 366; }
bool is_new_year(int32_t last_day, int32_t day) { return last_day >= LATE_DAY && day <= EARLY_DAY; }

// Years the calendar arithmetic is made for.
constexpr int64_t FIRST_YEAR = 1970, LAST_YEAR = 9999;

}  // namespace

int64_t irig_time_of_day_us(const IrigTime& time) {
  return (int64_t(time.hours) * 60 + time.minutes) * 60000000LL + std::llround(time.seconds * 1e6);
}

int32_t year_near_creation(int64_t creation_seconds, const IrigTime& first) {
  if (creation_seconds <= 0 || creation_seconds >= (days_to_year(LAST_YEAR) + 365) * 86400) return 0;
  int64_t days = creation_seconds / 86400;
  int64_t year = FIRST_YEAR + days / 366;
  while (days_to_year(year + 1) <= days) ++year;
  int64_t creation_us = creation_seconds * 1000000;
  int32_t best = 0;
  int64_t best_distance = 0;
  for (int64_t y = year - 1; y <= year + 1; ++y) {
    if (y < FIRST_YEAR || y > LAST_YEAR || !valid_day(first.day) || first.day > days_in_year(y)) continue;
    int64_t at = (days_to_year(y) + first.day - 1) * MICROS_PER_DAY + irig_time_of_day_us(first);
    int64_t distance = std::llabs(at - creation_us);
    if (best == 0 || distance < best_distance) {
      best = int32_t(y);
      best_distance = distance;
    }
  }
  return best;
}

void track_time(TimeTrack& track, const IrigTime& time) {
  int64_t tod = irig_time_of_day_us(time);
  if (!track.started) {
    track.started = true;
    if (valid_day(time.day)) track.last_day = track.max_day = time.day;
    track.first_us = int64_t(time.day) * MICROS_PER_DAY + tod;
  } else if (valid_day(time.day)) {
    if (is_new_year(track.last_day, time.day)) {
      // Without a year the length of the year passed is what its days show.
      int32_t length = track.year != 0 ? days_in_year(track.year) : (track.max_day >= 366 ? 366 : 365);
      track.day_base += length;
      if (track.year != 0) track.year += 1;
      track.max_day = 0;
    }
    track.last_day = time.day;
    if (time.day > track.max_day) track.max_day = time.day;
  }
  track.now_us = (track.day_base + time.day) * MICROS_PER_DAY + tod;
  track.now_valid =
      valid_day(time.day) && time.hours <= 23 && time.minutes <= 59 && tod >= 0 && tod < MICROS_PER_DAY;
  if (track.now_valid && !track.anchored) {
    track.anchored = true;
    track.anchor_day = time.day;
    track.anchor_tod_us = tod;
    track.anchor_day_base = track.day_base;
  }
}

bool iso_date_valid(int32_t year, const IrigTime& time) {
  int64_t tod = irig_time_of_day_us(time);
  return year != 0 && valid_day(time.day) && time.day <= days_in_year(year) && time.hours <= 23 &&
         time.minutes <= 59 && tod >= 0 && tod < MICROS_PER_DAY && time.seconds < 60.0;
}

char* put_iso_time(char* p, int32_t year, const IrigTime& time) {
  if (!iso_date_valid(year, time)) return nullptr;
  int64_t tod = irig_time_of_day_us(time);
  static const int32_t MONTH_DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int32_t day = time.day, month = 0;
  for (; month < 12; ++month) {
    int32_t length = MONTH_DAYS[month] + (month == 1 && is_leap(year) ? 1 : 0);
    if (day <= length) break;
    day -= length;
  }
  int64_t micros = tod % 1000000, seconds = tod / 1000000;
  p = numfmt::put_int_zero(p, year, 4);
  *p++ = '-';
  p = numfmt::put_int_zero(p, month + 1, 2);
  *p++ = '-';
  p = numfmt::put_int_zero(p, day, 2);
  *p++ = 'T';
  p = numfmt::put_int_zero(p, int32_t(seconds / 3600), 2);
  *p++ = ':';
  p = numfmt::put_int_zero(p, int32_t(seconds / 60 % 60), 2);
  *p++ = ':';
  p = numfmt::put_int_zero(p, int32_t(seconds % 60), 2);
  *p++ = '.';
  return numfmt::put_int_zero(p, int32_t(micros), 6);
}

char* put_irig_time_of_day(char* p, const IrigTime& time) {
  p = numfmt::put_int_zero(p, time.hours, 2);
  *p++ = ':';
  p = numfmt::put_int_zero(p, time.minutes, 2);
  *p++ = ':';
  // The seconds are a sum of decimal digits down to 10^-6 s: rounded to
  // microseconds they are those digits.
  int64_t us = std::llround(time.seconds * 1e6);
  if (us < 0 || us >= 1000000000000LL) {
    char text[64];
    int length = format_irig_seconds(time.seconds, text);
    memcpy(p, text, size_t(length > 0 ? length : 0));
    return p + (length > 0 ? length : 0);
  }
  if (us < 10000000) *p++ = '0';
  p = numfmt::put_u64(p, uint64_t(us / 1000000));
  *p++ = '.';
  return numfmt::put_int_zero(p, int32_t(us % 1000000), 6);
}

char* put_elapsed_seconds(char* p, int64_t us) {
  if (us < 0) {
    *p++ = '-';
    us = -us;
  }
  p = numfmt::put_u64(p, uint64_t(us / 1000000));
  *p++ = '.';
  return numfmt::put_int_zero(p, int32_t(us % 1000000), 6);
}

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

// ------------------------------------------------------------ cuts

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

// "ss" or "ss.ffffff" (up to six decimals) into microseconds.
bool read_seconds(const char*& text, int64_t& us) {
  int64_t whole;
  if (!read_number(text, 2, whole) || whole > 59) return false;
  us = whole * 1000000;
  if (*text != '.') return true;
  ++text;
  int64_t scale = 100000;
  int digits = 0;
  for (; *text >= '0' && *text <= '9'; ++text, scale /= 10) {
    if (++digits > 6) return false;
    us += (*text - '0') * scale;
  }
  return digits > 0;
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
    if (!valid_day(int32_t(fields[0]))) return false;
    cut.day = int32_t(fields[0]);
  }
  cut.tod_us = (hours * 60 + minutes) * 60000000LL + seconds_us;
  cut.kind = Cut::TIME;
  return true;
}

}  // namespace

bool parse_cut(const char* text, Cut& cut) {
  cut = Cut{};
  if (strchr(text, ':') != nullptr) return parse_time_cut(text, cut);
  // Decimal, or 0x and hexadecimal digits (a leading zero is no octal).
  int64_t value = 0;
  if (*text < '0' || *text > '9' || !parse_number(text, 0, 0xFFFFFFFFLL, value)) return false;
  cut.kind = Cut::FRAME;
  cut.frame = uint32_t(value);
  return true;
}

void resolve_cut(Cut& cut, const TimeTrack& track) {
  if (cut.kind != Cut::TIME) return;
  int64_t day = cut.day;
  if (day < 0) {
    day = track.anchor_day + (cut.tod_us < track.anchor_tod_us ? 1 : 0);
  } else if (is_new_year(track.anchor_day, int32_t(day))) {
    day += track.year != 0 ? days_in_year(track.year) : 365;
  }
  cut.at_us = (track.anchor_day_base + day) * MICROS_PER_DAY + cut.tod_us;
}
