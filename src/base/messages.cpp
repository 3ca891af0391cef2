// Time stamps, the message layout and the run log.
#include <ctime>

#include "base.h"

const char INVALID_TIME_STAMP[] = "??? ??? ?? ??:??:?? ????";
const char RUN_LOG_NAME[] = "NEB_log.txt";

void format_time_stamp(int64_t seconds, char* out) {
  static const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm t;
  // The year must fit four digits for the text to stay 24 characters long.
  if (!platform_local_time(seconds, &t) || t.tm_year + 1900 < 0 || t.tm_year + 1900 > 9999 || t.tm_wday < 0 ||
      t.tm_wday > 6 || t.tm_mon < 0 || t.tm_mon > 11) {
    memcpy(out, INVALID_TIME_STAMP, 25);
    return;
  }
  snprintf(out, TIME_STAMP_BUFFER, "%s %s %02d %02d:%02d:%02d %04d", days[t.tm_wday], months[t.tm_mon],
           t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
}

void fresh_time_stamp(char* out) { format_time_stamp(platform_time_now(), out); }

static void vsay(FILE* out, const char* stamp, const char* format, va_list args) {
  fprintf(out, "\n%-25s ", stamp);
  vfprintf(out, format, args);
}

void say(const char* format, ...) {
  char stamp[TIME_STAMP_BUFFER];
  fresh_time_stamp(stamp);
  va_list args;
  va_start(args, format);
  vsay(stdout, stamp, format, args);
  va_end(args);
}

void say_with_stamp(const char* stamp, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsay(stdout, stamp, format, args);
  va_end(args);
}

void start_run_log() {
  FILE* f = fopen(RUN_LOG_NAME, "wb");
  if (f) fclose(f);
}

void append_run_log(const char* format, ...) {
  FILE* f = fopen(RUN_LOG_NAME, "ab");
  if (!f) return;
  char stamp[TIME_STAMP_BUFFER];
  fresh_time_stamp(stamp);
  va_list args;
  va_start(args, format);
  vsay(f, stamp, format, args);
  va_end(args);
  fclose(f);
}
