// Run control: command line, usage text, banner, stop signals and the
// progress figures and line of the conversion loop.
#include "app.h"

#include <charconv>
#include <csignal>
#include <cstdlib>

#include "base.h"
#include "output.h"

// ------------------------------------------------------------ command line

static bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A file name as a "%s" scan reads it: leading white space skipped, then
// the characters up to the next white space. false when it does not fit.
static bool take_name(const char* arg, char (&field)[NAME_FIELD]) {
  while (is_blank(*arg)) ++arg;
  size_t length = 0;
  while (arg[length] != '\0' && !is_blank(arg[length])) ++length;
  if (length >= sizeof field) return false;
  memcpy(field, arg, length);
  field[length] = '\0';
  return true;
}

// Flags word: '-' then any run of the letters c and x.
static bool take_flags(const char* word, RunOptions& options) {
  if (word[0] != '-') return false;
  for (const char* p = word + 1; *p != '\0'; ++p) {
    if (*p == 'c') {
      options.circular = 1;
    } else if (*p == 'x') {
      options.group_status = 0;
    } else {
      return false;
    }
  }
  return true;
}

int parse_arguments(int argc, const char* const* argv, RunOptions& options) {
  memset(&options, 0, sizeof options);
  options.group_status = 1;
  int n = argc - 1;
  if (n < 4) return ARGS_MISSING;
  const char* const* names = argv + 1;
  if (n > 4) {
    if (!take_flags(argv[1], options)) return ARGS_INVALID;
    names = argv + 2;
  }
  if (!take_name(names[0], options.config_name) || !take_name(names[1], options.registry_name) ||
      !take_name(names[2], options.recording_name) || !take_name(names[3], options.csv_name)) {
    return ARGS_INVALID;
  }
  return ARGS_OK;
}

void print_usage() {
  static const char* const lines[14] = {
      "\n\nInvalid Parameter(s)\n\n",
      "Usage: nebcsv <-cx> <Config Filename> <Registry Filename> <Recording Filename> <CSV "
      "Filename>\n\n",
      "   where: -x                 = Optional flag indicating to eXclude the group status from "
      "the\n",
      "                               CSV output.\n",
      "          -c                 = Optional flag indicating that the specified recording file "
      "was\n",
      "                               recorded using Wendrake's Circular Recording Mode.\n",
      "          Config Filename    = Filename of the NEB Configuration File.\n",
      "          Registry Filename  = Filename of the OXBRIM registry to use for ASCB data "
      "decoding,\n",
      "                               or the word DATASET to use the registry embedded in the\n",
      "                               recording.\r\n",
      "          Recording Filename = Filename of the ASCB recording. Note that non-.01 filenames "
      "can\n",
      "                               be specified, but the DATASET keyword cannot be used for "
      "the\n",
      "                               registry in this case.\n",
      "          CSV Filename       = Filename of the CSV output file.\n\n",
  };
  for (const char* line : lines) fputs(line, stdout);
}

void print_banner() {
  printf("\nNEB/KEM Dataset Parameter Extraction to CSV file utility V%d.%.2d  Build: %s  %s", VERSION_MAJOR,
         VERSION_MINOR, __DATE__, __TIME__);
}

// ------------------------------------------------------------ stop signals

// The one process-wide flag: set by the handler, read by the run.
static volatile sig_atomic_t stop_signal_seen = 0;

// The writer whose partly written row an immediate exit cuts off.
static const CsvWriter* volatile cut_back_writer = nullptr;

// Local time less UTC when the handlers were installed: the handler makes
// its time stamp from it, as it cannot call the local-time conversion.
static int64_t stop_stamp_offset = 0;

// The first signal is only recorded; the run acts on it at its next check,
// with every row whole and the usual stop message. A second one, while the
// first has not yet been acted on (the run is blocked, or still stopping),
// ends the process at once with status 128 + signal number. Everything here
// is async-signal-safe: the message is made by arithmetic and written with
// one raw write, and the CSV file needs at most one truncation: rows reach
// it whole, but for a row larger than the writer's buffer, which goes out
// in pieces and is cut off. Output still in the standard output buffer is
// lost.
extern "C" void on_stop_signal(int signal_number) {
  if (!stop_signal_seen) {
    stop_signal_seen = 1;
    // Where a handler is reset to the default action when it is called
    // (Windows), the second signal must still come here.
    platform_rearm_stop_handler(signal_number, on_stop_signal);
    return;
  }
  // A row written in pieces and not yet whole is cut off (truncation is
  // async-signal-safe); otherwise the file already ends at a row boundary.
  const CsvWriter* writer = cut_back_writer;
  if (writer != nullptr && writer->row_split) platform_truncate(writer->file, writer->row_end);
  // "\n\n%-25s Program CTRL-C SigTerm Exit\n", in its own 140-character buffer.
  static const char text[] = " Program CTRL-C SigTerm Exit\n";
  char message[140];
  memcpy(message, "\n\n", 2);
  format_time_stamp_at_offset(platform_time_now(), stop_stamp_offset, message + 2);
  memset(message + 2 + 24, ' ', 1);
  memcpy(message + 2 + 25, text, sizeof text - 1);
  platform_write(PLATFORM_STDOUT, message, 2 + 25 + sizeof text - 1);
  std::_Exit(128 + signal_number);
}

int install_stop_handlers(bool interrupt_calls) {
  stop_stamp_offset = local_utc_offset(platform_time_now());
  if (platform_install_stop_handler(SIGTERM, on_stop_signal, interrupt_calls) != 0) {
    perror("\n\nCould not install handler for SIGTERM\n\n");
    return -1;
  }
  if (platform_install_stop_handler(SIGINT, on_stop_signal, interrupt_calls) != 0) {
    perror("\n\nCould not install handler for SIGINT\n\n");
    return -1;
  }
#if defined(SIGBREAK)
  // Ctrl+Break in a Windows console.
  if (platform_install_stop_handler(SIGBREAK, on_stop_signal, interrupt_calls) != 0) {
    perror("\n\nCould not install handler for SIGBREAK\n\n");
    return -1;
  }
#endif
  return 0;
}

void let_stop_signals_resume_calls() {
  platform_install_stop_handler(SIGTERM, on_stop_signal, false);
  platform_install_stop_handler(SIGINT, on_stop_signal, false);
#if defined(SIGBREAK)
  platform_install_stop_handler(SIGBREAK, on_stop_signal, false);
#endif
}

const volatile sig_atomic_t* stop_flag() { return &stop_signal_seen; }

void cut_back_at_immediate_exit(const CsvWriter* writer) { cut_back_writer = writer; }

bool stop_requested() { return stop_signal_seen != 0; }

void clear_stop_request() { stop_signal_seen = 0; }

// ---------------------------------------------------------------- progress

int32_t wall_clock_now() {
  // 116444736000000000 intervals of 100 ns lie between 1601 and 1970.
  int64_t seconds = (platform_filetime_now() - 116444736000000000LL) / 10000000;
  return int32_t(uint32_t(uint64_t(seconds)));
}

Progress measure_progress(uint64_t frames_done, uint64_t total_frames, int32_t elapsed) {
  Progress p;
  p.rate = elapsed <= 0 ? 1.0 : double(frames_done) / double(elapsed);
  // A recording can deliver more frames than were counted (a segment that
  // grew, a name form the count did not follow): nothing is left then.
  p.remaining = frames_done > total_frames ? 0 : total_frames - frames_done;
  p.estimate = double(p.remaining) / p.rate;
  return p;
}

// Small appenders for the progress line: it is printed for every frame, and
// printf's floating-point path costs more than the rest of the line.
struct LineBuilder {
  char* at;
  char* end;  // one past the last usable character
};

static void put_text(LineBuilder& b, const char* text, size_t length) {
  size_t room = size_t(b.end - b.at);
  if (length > room) length = room;
  memcpy(b.at, text, length);
  b.at += length;
}

template <size_t N>
static void put_literal(LineBuilder& b, const char (&text)[N]) {
  put_text(b, text, N - 1);
}

// "%0*d": at least `width` characters, zero-padded after the sign.
static void put_int(LineBuilder& b, int64_t value, int width) {
  char digits[24];
  uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
  int count = 0;
  do {
    digits[count++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  char text[32];
  int length = 0;
  if (value < 0) text[length++] = '-';
  for (int pad = width - count - length; pad > 0; --pad) text[length++] = '0';
  while (count > 0) text[length++] = digits[--count];
  put_text(b, text, size_t(length));
}

// "%08x"
static void put_hex8(LineBuilder& b, uint32_t value) {
  static const char hex[] = "0123456789abcdef";
  char text[8];
  for (int i = 7; i >= 0; --i) {
    text[i] = hex[value & 15];
    value >>= 4;
  }
  put_text(b, text, 8);
}

// "%8.1f": to_chars gives the same exactly rounded digits as printf.
static void put_fixed1(LineBuilder& b, double value) {
  char text[352];
  std::to_chars_result r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
  size_t length = r.ec == std::errc() ? size_t(r.ptr - text) : 0;
  static const char blanks[] = "        ";
  if (length < 8) put_text(b, blanks, 8 - length);
  put_text(b, text, length);
}

int format_progress_line(char* out, int capacity, uint32_t frame_number, int32_t day, int32_t hours,
                         int32_t minutes, const char* seconds_text, const Progress& progress) {
  if (capacity <= 0) return 0;
  LineBuilder b{out, out + capacity - 1};
  put_literal(b, "\rFrame#: ");
  put_hex8(b, frame_number);
  put_literal(b, ", IRIG Day ");
  put_int(b, day, 0);
  put_literal(b, " ");
  put_int(b, hours, 2);
  put_literal(b, ":");
  put_int(b, minutes, 2);
  put_literal(b, ":");
  put_text(b, seconds_text, strnlen(seconds_text, 63));
  put_literal(b, ", Frames Remaining: ");
  put_int(b, int64_t(progress.remaining), 0);
  put_literal(b, ", Frames/Sec: ");
  put_fixed1(b, progress.rate);
  put_literal(b, ", EST Time: ");
  put_fixed1(b, progress.estimate);
  put_literal(b, " Sec         ");
  *b.at = '\0';
  return int(b.at - out);
}
