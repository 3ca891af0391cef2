// nebtool convert: the pieces its files share. The command itself is in
// convert_command.cpp; the CSV fields, the time columns, the output file and
// the progress display each have a file of their own.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "number_format.h"
#include "recording.h"
#include "run.h"
#include "tool.h"

struct IrigTime;

// ------------------------------------------------------------ row text

// One row (or the header) being built: callers ask for room, write through
// the pointer and hand back the end.
struct TextBuffer {
  std::vector<char> bytes;
  size_t used = 0;

  char* room(size_t count) {
    if (used + count > bytes.size())
      bytes.resize(used + count > 2 * bytes.size() ? used + count : 2 * bytes.size());
    return bytes.data() + used;
  }
  void advance(char* end) { used = size_t(end - bytes.data()); }
  void put(const char* text, size_t count);
  void put(char c) { *room(1) = c, used += 1; }
};

// Decimal digits of `v`, written straight into place.
inline char* put_uint_field(char* p, uint32_t v) { return numfmt::put_u32(p, v); }

inline char* put_int_field(char* p, int32_t v) {
  if (v >= 0) return put_uint_field(p, uint32_t(v));
  *p = '-';
  return put_uint_field(p + 1, 0u - uint32_t(v));
}

// Room a field of `count` value bytes can take: every byte escaped as
// \xNN, the quotes, a separator.
inline size_t text_field_room(size_t count) { return 4 * count + 3; }
constexpr size_t NUMBER_FIELD_ROOM = 32;
// The shortest form of a float is at most 15 characters (-1.17549435e-38).
constexpr size_t FLOAT_FIELD_MAX = 16;

// A Text value or a name as one CSV field. Trailing NUL bytes (the padding
// of a fixed-width text) are left out; a backslash becomes \\, a control
// byte (0-31, 127) and any byte that is not part of a valid UTF-8 sequence
// becomes \xNN (two lower-case hex digits), every other byte is kept. The
// field is quoted, with its quotes doubled, when it holds a comma or a
// quote.
char* put_text_field(char* p, const uint8_t* bytes, size_t count);

// Shortest text that reads back as the same float ("nan", "inf", "-inf").
char* put_float_field(char* p, float value);

// A Binary or Bitfield value as one hexadecimal number: "0x" and two digits
// per byte, the last byte first (the value's little-endian order), or with
// `memory_order` the bytes as they lie in memory.
inline char* put_hex_field(char* p, const uint8_t* bytes, size_t count, bool memory_order) {
  *p++ = '0';
  *p++ = 'x';
  if (memory_order) {
    for (size_t i = 0; i < count; ++i) p = numfmt::put_hex_byte(p, bytes[i]);
  } else {
    for (size_t i = count; i > 0; --i) p = numfmt::put_hex_byte(p, bytes[i - 1]);
  }
  return p;
}

// ------------------------------------------------------------ output file

// The CSV output. A regular (or new) target is written as a temporary file
// beside it and renamed over it only when everything is written; any other
// target (a device, a pipe) is written directly, and "-" is standard
// output.
struct OutputFile {
  std::string target;
  bool to_stdout = false;
  bool replacing = false;  // through `replacement`; false: writing the target directly
  OutputReplacement replacement;
  FILE* file = nullptr;
  bool failed = false;
  int error = 0;            // errno of the first failure
  bool has_header = false;  // --append to a file that has one
  // Rows not yet handed to `file`: stdio's own buffer is a few KiB, so the
  // rows are gathered here and handed on a MiB at a time.
  std::vector<char> pending;
  size_t pending_used = 0;
  // Bytes handed to a temporary file, and how many of them the disk has
  // been asked to take so far: its final flush then waits for the last few.
  uint64_t written = 0;
  uint64_t writeback_asked = 0;
};

// Opens the output; with `append` an existing target's rows are kept (its
// header must be `header`, and its last row must be whole). A regular
// target is locked for the run and written through a temporary file; the
// wait for another run's lock ends early when *stop is set (stop may be
// nullptr). Reports its failures. Returns TOOL_OK or TOOL_OUTPUT (with
// nothing printed when stopped during the wait).
int open_output(OutputFile& out, const char* target, bool append, const std::string& header,
                const volatile sig_atomic_t* stop = nullptr);
bool write_output(OutputFile& out, const char* bytes, size_t count);
// Flushes and closes; a replaced target gets the temporary file in its
// place. Reports its failures; TOOL_OK or TOOL_OUTPUT (the target then is
// as it was, the temporary file removed).
int finish_output(OutputFile& out);
// Closes and removes the temporary file; the target is as it was.
void abandon_output(OutputFile& out);

// The frame number of the last row of a CSV file (the first field of its
// last line). 1: found; 0: its last line is the header, or starts with no
// frame number; -1: the file cannot be read.
int last_row_frame(const char* path, uint32_t& frame);

// ------------------------------------------------------------ progress

struct ProgressDisplay {
  bool on = false;
  FILE* stream = nullptr;
  int width = 80;
  uint64_t total = 0;
  std::chrono::steady_clock::time_point start, last;
  size_t shown = 0;  // length of the line on screen
};

void progress_start(ProgressDisplay& display, bool on, FILE* stream, uint64_t total_frames);
// Redraws at most ten times a second.
void progress_update(ProgressDisplay& display, uint64_t frames_read);
// The last figures and a line feed, when anything was shown.
void progress_end(ProgressDisplay& display, uint64_t frames_read);

// The line for the figures, fitted to `width` columns (exposed for tests).
std::string progress_line(uint64_t frames_read, uint64_t total, double elapsed_seconds, int width);
