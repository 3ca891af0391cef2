// The frames' time on one scale. An IRIG time has a day of the year but no
// year; the year comes from the dataset creation time (or is given), and a
// new year shows as day 365 or 366 followed by day 1.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "number_format.h"
#include "recording.h"

// Puts IRIG days and times on one running microsecond scale and writes them as text. track_time
// must see the frames in recording order, because it finds a new year by comparing a day with the
// last valid one; the TimeTrack holds the only state kept between calls. A year of 0 means
// unknown: the scale still runs, but no ISO date is written.
bool is_leap_year(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
int32_t days_in_year(int64_t year) { return is_leap_year(year) ? 366 : 365; }
int32_t days_in_month(int64_t year, int month) {
  static const int32_t MONTH_DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return MONTH_DAYS[month] + (month == 1 && is_leap_year(year) ? 1 : 0);
}
bool valid_irig_day(int32_t day) { return day >= 1 && day <= 366; }
bool is_new_year(int32_t last_day, int32_t day) { return last_day >= IRIG_LATE_DAY && day <= IRIG_EARLY_DAY; }

// Days from 1 January 1970 to 1 January of the year, with leap days counted through the year
// before: 1973 gives 3 * 365 + 478 - 477 = 1096.
int64_t days_to_year(int64_t year) {
  int64_t y = year - 1;
  return 365 * (year - 1970) + (y / 4 - y / 100 + y / 400) - (1969 / 4 - 1969 / 100 + 1969 / 400);
}

int64_t irig_time_of_day_us(const IrigTime& time) {
  return (int64_t(time.hours) * 60 + time.minutes) * 60000000LL + std::llround(time.seconds * 1e6);
}

int32_t year_near_creation(int64_t creation_seconds, const IrigTime& first) {
  if (creation_seconds <= 0 || creation_seconds >= (days_to_year(CALENDAR_LAST_YEAR) + 365) * 86400) return 0;
  int64_t days = creation_seconds / 86400;
  int64_t year = CALENDAR_FIRST_YEAR + days / 366;
  while (days_to_year(year + 1) <= days) ++year;
  int64_t creation_us = creation_seconds * 1000000;
  int32_t best = 0;
  int64_t best_distance = 0;
  // The neighbouring years matter around New Year: with a creation time of 2 January 2024, a first
  // frame on day 365 lands in 2023, days away, not in 2024, almost a year away. Day 366 skips
  // common years; with no candidate left the result stays 0.
  for (int64_t y = year - 1; y <= year + 1; ++y) {
    if (y < CALENDAR_FIRST_YEAR || y > CALENDAR_LAST_YEAR || !valid_irig_day(first.day) || first.day > days_in_year(y)) continue;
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
    if (valid_irig_day(time.day)) track.last_day = track.max_day = time.day;
    track.first_us = int64_t(time.day) * MICROS_PER_DAY + tod;
  } else if (valid_irig_day(time.day)) {
    if (is_new_year(track.last_day, time.day)) {
      // Without a year the length of the year passed is what its days show.
      int32_t length = track.year != 0 ? days_in_year(track.year) : (track.max_day >= 366 ? 366 : 365);
      // Day 1 after day 365 becomes 365 + 1 = 366, so the scale runs on without a jump.
      track.day_base += length;
      if (track.year != 0) track.year += 1;
      track.max_day = 0;
    }
    track.last_day = time.day;
    if (time.day > track.max_day) track.max_day = time.day;
  }
  track.now_us = (track.day_base + time.day) * MICROS_PER_DAY + tod;
  track.now_valid =
      valid_irig_day(time.day) && time.hours <= 23 && time.minutes <= 59 && tod >= 0 && tod < MICROS_PER_DAY;
  // The anchor is the first frame with both day and clock valid, which need not be the first
  // frame. It keeps its own day base because later new years raise day_base.
  if (track.now_valid && !track.anchored) {
    track.anchored = true;
    track.anchor_day = time.day;
    track.anchor_tod_us = tod;
    track.anchor_day_base = track.day_base;
  }
}

bool iso_date_valid(int32_t year, const IrigTime& time) {
  int64_t tod = irig_time_of_day_us(time);
  return year != 0 && valid_irig_day(time.day) && time.day <= days_in_year(year) && time.hours <= 23 &&
         time.minutes <= 59 && tod >= 0 && tod < MICROS_PER_DAY && time.seconds < 60.0;
}

char* put_iso_time(char* p, int32_t year, const IrigTime& time) {
  if (!iso_date_valid(year, time)) return nullptr;
  // The clock fields come from the rounded time, so 12:34:59.9999999 carries to 12:35:00.000000.
  int64_t tod = irig_time_of_day_us(time);
  int32_t day = time.day, month = 0;
  // Day 60 leaves 29 after January: 29 February in 2024, but 1 March in 2023. The check above
  // bounds the day by the year's length, so a month is found.
  for (; month < 12; ++month) {
    int32_t length = days_in_month(year, month);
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
  // The sign goes out first because the whole part of -0.5 s is 0 and would lose it.
  if (us < 0) {
    *p++ = '-';
    us = -us;
  }
  p = numfmt::put_u64(p, uint64_t(us / 1000000));
  *p++ = '.';
  return numfmt::put_int_zero(p, int32_t(us % 1000000), 6);
}

// first_year belongs to the first frame. track.year would count passed years twice, since day_base
// already holds their days.
int64_t track_epoch_us(const TimeTrack& track, int32_t first_year) {
  // now_us counts from day 0 of the first frame's year; day 1 is its first.
  int64_t us = track.now_us - MICROS_PER_DAY;
  if (first_year != 0) us += days_to_year(first_year) * MICROS_PER_DAY;
  return us;
}
