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

// ------------------------------------------------------------ time

enum TimeColumns : unsigned { TIME_IRIG = 1, TIME_ISO = 2, TIME_SECONDS = 4 };

// The frames' time on one scale: IRIG day and time of day, with the days of
// the years already passed added at each new year (day 365 or 366 followed
// by day 1).
struct TimeTrack {
  bool started = false;
  int32_t year = 0;        // calendar year of the current frame; 0: not known
  int64_t day_base = 0;    // days added by new years
  int32_t last_day = 0;    // last valid day of year seen
  int32_t max_day = 0;     // highest valid day of year in the current year
  int64_t first_us = 0;    // time of the first frame
  int64_t now_us = 0;      // time of the current frame
  bool now_valid = false;  // the current frame's IRIG time is a day of the year and a time of day
  // The first frame whose time is valid: the calendar year and the time
  // cuts are placed from it (frames before it may carry no time yet).
  bool anchored = false;
  int32_t anchor_day = 0;  // its day of year
  int64_t anchor_tod_us = 0;
  int64_t anchor_day_base = 0;
};

constexpr int64_t MICROS_PER_DAY = 86400000000LL;

// Moves the track on to this frame's time.
void track_time(TimeTrack& track, const IrigTime& time);

// Seconds since the first frame (`us`: the track's now_us - first_us), six
// decimals.
char* put_elapsed_seconds(char* p, int64_t us);

// The frame number and the time columns of `columns` (TimeColumns), with
// commas between them: at most TIME_TEXT_MAX bytes. A datetime that is no
// date is left empty.
constexpr size_t TIME_TEXT_MAX = 160;
char* put_time_fields(char* p, unsigned columns, uint32_t frame_number, const IrigTime& time, int32_t year,
                      int64_t elapsed_us);

// A --from/--to argument: a frame number (decimal or 0x...), or a time as
// the time columns write it: an IRIG time DDD:hh:mm:ss[.ffffff] or
// hh:mm:ss[.ffffff], a date and time YYYY-MM-DDThh:mm:ss[.ffffff] (a blank
// for the T too), or seconds since the first frame with an s (12.5s).
struct Cut {
  enum Kind { NONE, FRAME, TIME } kind = NONE;
  enum Form { IRIG, ISO, SECONDS } form = IRIG;  // of a TIME cut
  uint32_t frame = 0;
  int32_t day = -1;    // IRIG: day of year, -1 not given; ISO: day of year
  int32_t year = 0;    // ISO
  int64_t tod_us = 0;  // IRIG, ISO: time of day; SECONDS: microseconds since the first frame
  int64_t at_us = 0;   // on the track's scale, once placed
  bool placed = false;
  bool unplaceable = false;    // placed, but on no day the track can name (an ISO cut without a year)
  const char* text = nullptr;  // as given
};

bool parse_cut(const char* text, Cut& cut);

// False when --from lies after --to as they are given: two frame numbers,
// two IRIG times that both carry a day (a day late in the year before one
// early in the year is a new year, in order), two date-times, two seconds.
// Other pairs are compared once placed.
bool cuts_in_order(const Cut& from, const Cut& to);

// Puts a time cut on the track's scale once the track is anchored: a cut
// without a day takes the anchor's day (the next day when that time of day
// had passed at the anchor); a day early in the year below an anchor day
// late in the year is taken in the next year.
void resolve_cut(Cut& cut, const TimeTrack& track);

// Places the time cuts not yet placed from an anchored track (its year is
// that of the anchor): --from first, at its first occurrence at or after
// the anchor when it has no day, then --to, without a day at its first
// occurrence at or after --from (or the anchor). A --to without a day after
// a --from frame number waits for place_cut_after.
void place_cuts(Cut& from, Cut& to, const TimeTrack& track);

// A time of day without a day at its first occurrence at or after `ref_us`
// (the track's scale).
void place_cut_after(Cut& cut, int64_t ref_us);

// The recording's first and last frame in reading order, and the instants
// the cuts are checked against.
struct CutSpan {
  bool known = false;  // the ends were read (before the run, or as read by it)
  uint32_t first_frame = 0, last_frame = 0;
  IrigTime first_time{}, last_time{};
  bool start_timed = false;  // start_us: the anchor (the first frame with a valid time)
  bool end_timed = false;    // end_us: the last frame, whose time is valid and not before the start
  int64_t start_us = 0, end_us = 0;
};

// The span of the ends: start and end on the scale of a track that starts
// at the first frame with `year` (0: not known).
CutSpan span_of_ends(const RecordingEnds& ends, int32_t year);

enum CutCheck {
  CUTS_FIT,           // as far as the span tells
  CUTS_KEEP_NOTHING,  // --from after the last frame or after --to, --to before the first frame
  CUT_OUTSIDE,        // a time without a day that does not occur in the span, or a day not of the span
};

// The placed cuts against the span; for CUT_OUTSIDE `*which` is the cut.
CutCheck check_cuts(const Cut& from, const Cut& to, const CutSpan& span, const Cut** which);

// "--from X --to Y" as given (the ones given).
std::string cuts_text(const Cut& from, const Cut& to);
// "the recording runs from frame F at DDD:hh:mm:ss.ffffff to frame L at ..."
std::string span_text(const CutSpan& span);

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
