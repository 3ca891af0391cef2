// Times as text: the pages' axis labels and nebtool's time columns write
// an IRIG time, or the date and time it is in a known year, alike.
#include <cmath>
#include <cstring>

#include "number_format.h"
#include "page.h"
#include "recording.h"

namespace {

bool is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
int32_t days_in_year(int64_t year) { return is_leap(year) ? 366 : 365; }
bool valid_day(int32_t day) { return day >= 1 && day <= 366; }

constexpr int64_t MICROS_PER_DAY = 86400000000LL;

}  // namespace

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
