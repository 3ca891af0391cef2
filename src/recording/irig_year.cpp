// The calendar year of an IRIG time, which has a day of the year but no year.
#include <cmath>
#include <cstdlib>

#include "recording.h"

namespace {

bool is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
int32_t days_in_year(int64_t year) { return is_leap(year) ? 366 : 365; }
bool valid_day(int32_t day) { return day >= 1 && day <= 366; }

constexpr int64_t MICROS_PER_DAY = 86400000000LL;
// Years the calendar arithmetic is made for.
constexpr int64_t FIRST_YEAR = 1970, LAST_YEAR = 9999;

}  // namespace

int64_t days_to_year(int64_t year) {
  int64_t y = year - 1;
  // The last bracket is 477, the leap days through 1969, so 1970 gives 0; 1973 gives 1095 + 478 -
  // 477 = 1096.
  return 365 * (year - 1970) + (y / 4 - y / 100 + y / 400) - (1969 / 4 - 1969 / 100 + 1969 / 400);
}

int64_t irig_time_of_day_us(const IrigTime& time) {
  // Rounding keeps a sum of decimal fractions that lands just under a whole microsecond from
  // losing one.
  return (int64_t(time.hours) * 60 + time.minutes) * 60000000LL + std::llround(time.seconds * 1e6);
}

int32_t year_near_creation(int64_t creation_seconds, const IrigTime& first) {
  if (creation_seconds <= 0 || creation_seconds >= (days_to_year(LAST_YEAR) + 365) * 86400) return 0;
  int64_t days = creation_seconds / 86400;
  // Dividing by 366 never overshoots the year, so the loop only has to step forward.
  int64_t year = FIRST_YEAR + days / 366;
  while (days_to_year(year + 1) <= days) ++year;
  int64_t creation_us = creation_seconds * 1000000;
  int32_t best = 0;
  int64_t best_distance = 0;
  // Neighbouring years matter near New Year: for a creation early on January 1, day 365 lies
  // closer in the year before.
  for (int64_t y = year - 1; y <= year + 1; ++y) {
    // Day 366 fits leap years only; with none among the three candidates, the result stays 0.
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
