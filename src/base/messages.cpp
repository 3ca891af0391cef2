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
  // "Www Mmm dd hh:mm:ss yyyy": every field has a fixed width.
  auto two = [](char* at, int v) {
    at[0] = char('0' + v / 10 % 10);
    at[1] = char('0' + v % 10);
  };
  int year = t.tm_year + 1900;
  memcpy(out, days[t.tm_wday], 3);
  out[3] = ' ';
  memcpy(out + 4, months[t.tm_mon], 3);
  out[7] = ' ';
  two(out + 8, t.tm_mday);
  out[10] = ' ';
  two(out + 11, t.tm_hour);
  out[13] = ':';
  two(out + 14, t.tm_min);
  out[16] = ':';
  two(out + 17, t.tm_sec);
  out[19] = ' ';
  two(out + 20, year / 100);
  two(out + 22, year % 100);
  out[24] = '\0';
}

void fresh_time_stamp(char* out) { format_time_stamp(platform_time_now(), out); }

// Set by the program before its first step; read by every message.
static MessageTarget current_target = {stdout, RUN_LOG_NAME};

void set_message_target(const MessageTarget& target) { current_target = target; }

MessageTarget message_target() { return current_target; }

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

void start_run_log() {
  if (current_target.run_log == nullptr) return;
  FILE* f = fopen(current_target.run_log, "wb");
  if (f) fclose(f);
}

void append_run_log(const char* format, ...) {
  if (current_target.run_log == nullptr) return;
  FILE* f = fopen(current_target.run_log, "ab");
  if (!f) return;
  char stamp[TIME_STAMP_BUFFER];
  fresh_time_stamp(stamp);
  va_list args;
  va_start(args, format);
  vsay(f, stamp, format, args);
  va_end(args);
  fclose(f);
}
