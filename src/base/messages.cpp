// Time stamps, the message layout and the run log.
#include <ctime>

#include "base.h"

// Turns second counts into fixed-width time stamps and prints messages headed by them. A stamp
// comes either from the system's local time or from calendar arithmetic on a given UTC offset, and
// both ways end in put_stamp. Stamped console messages and run log lines share the layout in vsay,
// and their destinations come from current_target, where a null console or log name switches that
// output off. start_run_log empties the log that append_run_log adds to, so it has to come first.
const char INVALID_TIME_STAMP[] = "??? ??? ?? ??:??:?? ????";
const char RUN_LOG_NAME[] = "NEB_log.txt";

// Broken-down time of a stamp; month 0-11, weekday 0 (Sunday) to 6.
struct StampFields {
  int year, month, day, hour, minute, second, weekday;
};

// "Www Mmm dd hh:mm:ss yyyy": every field has a fixed width. The year must
// fit four digits for the text to stay 24 characters long.
static void put_stamp(const StampFields& f, char* out) {
  static const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The weekday and month index the tables above, so they are checked before use. The 25 bytes
  // copied are the 24 characters and the terminating null, which `out` must have room for.
  if (f.year < 0 || f.year > 9999 || f.weekday < 0 || f.weekday > 6 || f.month < 0 || f.month > 11) {
    memcpy(out, INVALID_TIME_STAMP, 25);
    return;
  }
  auto two = [](char* at, int v) {
    at[0] = char('0' + v / 10 % 10);
    at[1] = char('0' + v % 10);
  };
  memcpy(out, days[f.weekday], 3);
  out[3] = ' ';
  memcpy(out + 4, months[f.month], 3);
  out[7] = ' ';
  two(out + 8, f.day);
  out[10] = ' ';
  two(out + 11, f.hour);
  out[13] = ':';
  two(out + 14, f.minute);
  out[16] = ':';
  two(out + 17, f.second);
  out[19] = ' ';
  two(out + 20, f.year / 100);
  two(out + 22, f.year % 100);
  out[24] = '\0';
}

void format_time_stamp(int64_t seconds, char* out) {
  struct tm t;
  if (!platform_local_time(seconds, &t)) {
    memcpy(out, INVALID_TIME_STAMP, 25);
    return;
  }
  put_stamp({t.tm_year + 1900, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday}, out);
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar
// (month 1-12), and back; eras of 400 years of 146097 days each.
static int64_t days_from_civil(int64_t year, int month, int day) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  year -= month <= 2;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t year_of_era = year - era * 400;
  // March 1 is day 0. The 153 / 5 term gives the days before a month: April is (153 + 2) / 5 = 31,
  // May (306 + 2) / 5 = 61.
  int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

static void civil_from_days(int64_t days, int64_t& year, int& month, int& day) {
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t day_of_era = days - era * 146097;
  // Takes out the leap days before dividing, so an era's last day, 146096, gives 145999 / 365 =
  // 399 and not 400.
  int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  int64_t mp = (5 * day_of_year + 2) / 153;
  day = int(day_of_year - (153 * mp + 2) / 5 + 1);
  month = int(mp < 10 ? mp + 3 : mp - 9);
  year = year_of_era + era * 400 + (month <= 2);
}

// Reads the local clock fields as if they were UTC; the difference is the offset, 3600 for one
// hour ahead. A failed conversion also gives 0.
int64_t local_utc_offset(int64_t seconds) {
  struct tm t;
  if (!platform_local_time(seconds, &t)) return 0;
  int64_t local = days_from_civil(int64_t(t.tm_year) + 1900, t.tm_mon + 1, t.tm_mday) * 86400 +
                  t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
  return local - seconds;
}

void format_time_stamp_at_offset(int64_t seconds, int64_t utc_offset, char* out) {
  // Far beyond four-digit years either way; keeps the sums below in range.
  const int64_t limit = int64_t(1) << 40;
  if (seconds > limit || seconds < -limit || utc_offset > limit || utc_offset < -limit) {
    memcpy(out, INVALID_TIME_STAMP, 25);
    return;
  }
  int64_t local = seconds + utc_offset;
  // Rounds down, also before 1970: -1 gives day -1 and second 86399, that is 23:59:59.
  int64_t days = (local >= 0 ? local : local - 86399) / 86400;
  int64_t in_day = local - days * 86400;
  int64_t year = 0;
  int month = 1, day = 1;
  civil_from_days(days, year, month, day);
  // The remainder is -6 to 6, so adding 11 keeps it positive: day 0 gives 4, day -1 gives 3.
  int weekday = int(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  if (year < 0 || year > 9999) {
    memcpy(out, INVALID_TIME_STAMP, 25);
    return;
  }
  put_stamp({int(year), month - 1, day, int(in_day / 3600), int(in_day / 60 % 60), int(in_day % 60), weekday},
            out);
}

void fresh_time_stamp(char* out) { format_time_stamp(platform_time_now(), out); }

// Set by the program before its first step; read by every message.
static MessageTarget current_target = {stdout, RUN_LOG_NAME};

void set_message_target(const MessageTarget& target) { current_target = target; }

MessageTarget message_target() { return current_target; }

// The line break comes first, so the line stays open for say_text to continue.
static void vsay(FILE* out, const char* stamp, const char* format, va_list args) {
  fprintf(out, "\n%-25s ", stamp);
  vfprintf(out, format, args);
}

void say(const char* format, ...) {
  FILE* out = current_target.console;
  if (out == nullptr) return;
  char stamp[TIME_STAMP_BUFFER];
  fresh_time_stamp(stamp);
  va_list args;
  va_start(args, format);
  vsay(out, stamp, format, args);
  va_end(args);
}

void say_with_stamp(const char* stamp, const char* format, ...) {
  FILE* out = current_target.console;
  if (out == nullptr) return;
  va_list args;
  va_start(args, format);
  vsay(out, stamp, format, args);
  va_end(args);
}

void say_text(const char* format, ...) {
  FILE* out = current_target.console;
  if (out == nullptr) return;
  va_list args;
  va_start(args, format);
  vfprintf(out, format, args);
  va_end(args);
}

// Opening with "wb" creates the file or cuts it to nothing; a failure is ignored.
void start_run_log() {
  if (current_target.run_log == nullptr) return;
  FileHandle(fopen(current_target.run_log, "wb")).close();
}

// Opens and closes the log on each call, so no handle is held between messages. If it cannot be
// opened, the message is dropped.
void append_run_log(const char* format, ...) {
  if (current_target.run_log == nullptr) return;
  FileHandle file(fopen(current_target.run_log, "ab"));
  if (!file) return;
  char stamp[TIME_STAMP_BUFFER];
  fresh_time_stamp(stamp);
  va_list args;
  va_start(args, format);
  vsay(file.get(), stamp, format, args);
  va_end(args);
}
