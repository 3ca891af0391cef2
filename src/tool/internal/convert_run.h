// nebtool convert's run: its options, the records of one run and the parts
// of the run, one file each (convert_options.cpp, convert_command.cpp for
// the start-up and the run sequence, convert_sink.cpp for the rows on the
// engine, convert_report.cpp for the report at the end). Internal to
// src/tool.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "base.h"
#include "convert.h"
#include "engine.h"
#include "number_format.h"
#include "output.h"
#include "inputs.h"
#include "pdd.h"
#include "recording.h"
#include "tool.h"
#include "tool_options.h"
#include "tool_ring.h"

namespace convert_run {

// ------------------------------------------------------------ options

struct ConvertOptions {
  const char* recording = nullptr;
  const char* registry = nullptr;
  const char* select = nullptr;
  const char* list = nullptr;
  const char* output = nullptr;
  const char* dict = nullptr;      // --dict: the parameter dictionary
  std::vector<std::string> picks;  // --pick: globs on the dictionary's names
  bool dict_names = false;         // column names from the dictionary even where the selection names them
  bool labels = false;             // enumerated values and Bitfield bits by their dictionary names
  bool meta = false;               // the OUT.csv.json sidecar without a dictionary
  uint32_t mask = 0;               // status bits that empty a value field (--mask-invalid*)
  RingMode ring = RING_LINEAR;
  bool status = true;
  bool allow_missing = false;
  bool byte_dump = false;
  bool append = false;
  bool strict = false;
  bool changes = false;
  bool progress = false;
  bool quiet = false;
  unsigned time = TIME_IRIG;
  int32_t year = 0;
  Cut from, to;
  uint32_t every = 1;
  bool no_summary = false;             // --no-summary: no OUT.summary.json
  bool skip_if_done = false;           // --skip-if-done
  std::vector<std::string> arguments;  // the command line after "convert", but --skip-if-done
  const char* format = nullptr;        // --format csv|hdf5
  bool hdf5 = false;                   // -o OUT.h5/.hdf5/.nc or --format hdf5
  bool hdf5_table = false;             // --hdf5-layout table
  int compress = 1;                    // --compress 0..9
};

// Reads the options into `o`; TOOL_OK (also after --help, with `help` set) or TOOL_USAGE.
int parse_options(int argc, char** argv, ConvertOptions& o, bool& help);

// nebtool's handler (tool_support.cpp) only records the signal; the run
// looks at it after each row.
inline volatile std::sig_atomic_t& stop_signal = tool_stop_signal;
inline int stop_status() { return tool_stop_status(); }

// ------------------------------------------------------------ run records

// The value field of the last row, kept with the value it shows: a value
// that has not changed since (many do not, from one frame to the next) is
// copied instead of formatted again. Kept for the formats that cost most,
// text and floats.
struct TextCache {
  bool valid = false;
  std::vector<uint8_t> value;
  std::vector<char> text;
  size_t length = 0;
};

struct FloatCache {
  bool valid = false;
  uint32_t word = 0;
  uint8_t length = 0;
  char text[FLOAT_FIELD_MAX];
};

// One selected parameter as the rows show it.
struct ParameterColumn {
  const ParamTypeInfo* info = nullptr;  // nullptr: cannot be read, empty columns
  int32_t row = -1;
  uint32_t bytes = 0;  // Binary, Bitfield, Text: the bytes the read delivers
  TextCache cache;
  FloatCache float_cache;
  // --labels: the dictionary entry whose value labels or bit names the
  // value field shows (nullptr: the plain field), and the room its
  // longest field takes.
  const DictEntry* labels = nullptr;
  size_t label_room = 0;
};

struct FrameStats {
  uint64_t expected = 0;  // frames the segments held at the start
  uint64_t read = 0;
  uint64_t rows = 0;
  uint64_t gaps = 0, missing = 0, backsteps = 0;
  uint32_t gap_after = 0, gap_at = 0;  // the first gap
  uint64_t bad_times = 0;
  uint64_t untimed = 0;  // left out of a time range: no time of day
  bool ended_by_cut = false;
  // The times of the first and the last frame read.
  IrigTime first_time{}, last_time{};
  NumberScan ordered;               // every frame, in reading order
  uint32_t segment_after_gap = 0;   // a segment beyond the first missing one; 0: none
  bool segments_end_early = false;  // at a segment that is not a regular file (reported)
  RingWatch ring;                   // the frame numbers for the ring warnings
};

struct ConvertRun {
  ConvertOptions o;
  // The command whose messages the shared start-up and report make.
  const char* command = "convert";
  bool circular = false;
  RecordingSet set{};
  DatasetHeader header{};
  RegistryImage image{};
  FrameSource source{};
  Pdd pdd;
  SelectionTable selection{};
  DecodeArea area{};
  Engine engine;                // the frame loop, with the read plan the row threads capture with
  std::vector<uint32_t> shown;  // per column: the bytes a Binary, Bitfield or Text column shows
  IrigTime time{};
  std::vector<ConfigRecord> records;
  std::vector<ParameterColumn> columns;
  Dictionary dict;                        // --dict
  std::vector<std::string> names;         // per record: its column name
  std::vector<const DictEntry*> entries;  // per record: its dictionary entry (nullptr: none)
  OutputReplacement sidecar;              // OUT.csv.json, replaced with the CSV
  bool sidecar_open = false;
  std::vector<uint32_t> values;  // the typed reads' destination
  TimeTrack track;
  OutputFile out;
  ProgressDisplay progress;
  FrameStats stats;
  TextBuffer row;
  std::vector<char> last_values;  // --changes: the parameter columns of the last row
  int warnings = 0;               // what --strict turns into a failure
  CutSpan span;                   // the recording's first and last frame, for the cuts
  CutCheck cut_check = CUTS_FIT;  // cuts placed during the run that keep no frame
  const Cut* cut_outside = nullptr;
  uint32_t first_row = 0;     // frame number of the first row written
  bool append_after = false;  // --append to a file with rows: append_last is its last row's frame
  uint32_t append_last = 0;
  EngineResult engine_result;              // the buffers' check counters, for the summary
  std::vector<std::string> warning_texts;  // every warning, for the summary
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// The start-up of a run (convert_command.cpp): the recording found and
// opened, the output checked against the inputs, the cuts placed, the
// registry and the selection loaded (with the dictionary). TOOL_OK, or
// the status with its message said; nebtool plot starts the same way.
int start_up(ConvertRun& r);
bool cuts_given(const ConvertOptions& o);
void install_stop_handlers();

// A warning on standard error, counted for --strict.
void warn(ConvertRun& r, const char* format, ...) NEB_PRINTF(2, 3);

// ------------------------------------------------------------ rows (convert_sink.cpp)

// The header line of the columns.
std::string header_line(const ConvertRun& r);

// Opens the engine on the selection: the full decode (`full`) or the
// buffers the rows read, `threads` row threads (0: NEBCSV_THREADS).
void open_engine(ConvertRun& r, bool full, uint32_t threads);

// Converts every frame the cuts keep into rows; TOOL_OK, TOOL_OUTPUT after
// a failed write, or the stop status.
int convert_on_engine(ConvertRun& r);

// ------------------------------------------------------------ HDF5 (convert_hdf5.cpp)

// The run into an HDF5 file (the engine opened there); like the CSV's: the
// temporary file renamed over the target only when the run succeeds.
int convert_hdf5_and_finish(ConvertRun& r);

// ------------------------------------------------------------ dictionary (convert_dict.cpp)

// --dict: reads and parses the dictionary into r.dict. TOOL_OK, or
// TOOL_BAD_INPUT with "DICT:LINE: reason" on standard error.
int load_dictionary(ConvertRun& r);

// --pick: the dictionary entries whose names match, as selection records
// completed from the registry (type and size), like a parameter list's.
// TOOL_OK or TOOL_BAD_INPUT (said).
int pick_records(ConvertRun& r);

// The column names and, with --labels, each column's label entry, once
// the records are resolved.
void name_columns(ConvertRun& r);

// The value field as --mask-invalid and --labels make it: empty for a
// masked status, a label or the set bits' names; nullptr where the plain
// field is written. `integer`: the column shows `value` as a number;
// otherwise `bytes` are the Binary or Bitfield value's `count` bytes.
char* put_shaped_value(char* p, const ParameterColumn& c, uint32_t mask, uint32_t status, bool integer,
                       uint32_t value, const uint8_t* bytes, size_t count);

// The sidecar is written for this run: --dict or --meta, and an output
// file (not standard output, a device or a pipe).
bool sidecar_wanted(const ConvertRun& r);
std::string sidecar_path(const ConvertRun& r);

// The sidecar's JSON: every column of the CSV with its key, type, unit,
// description and labels, keys in a fixed order.
std::string sidecar_json(const ConvertRun& r);

// Writes the sidecar into its temporary file (begin) and puts it in place
// after the CSV (commit), or drops it. TOOL_OK or TOOL_OUTPUT (said).
int begin_sidecar(ConvertRun& r);
int commit_sidecar(ConvertRun& r);
void abandon_sidecar(ConvertRun& r);

// ------------------------------------------------------------ summary (convert_summary.cpp)

// OUT.summary.json is written for this run: not --no-summary, and an
// output file (not standard output, a device or a pipe).
bool summary_wanted(const ConvertOptions& o);
std::string summary_path(const ConvertOptions& o);

// CRC-32s as eight hex digits: of the registry the run read (over the
// bytes a registry file of it holds, embedded or not), and of a regular
// file's bytes (false when it cannot be read).
std::string registry_crc32_text(const ConvertRun& r);
bool file_crc32_text(const char* path, std::string& crc);

// The summary's JSON: tool version, recording, output path and size, the
// inputs (names, sizes, modification times, CRC-32 of the small files), the
// options, the frames, the buffers' check counts, the warnings and the
// elapsed time, keys in a fixed order.
std::string summary_json(const ConvertRun& r);

// Puts the summary in place (through its own temporary file), once the
// output is. TOOL_OK, TOOL_OUTPUT (said) or the stop status.
int write_summary(ConvertRun& r);

// --skip-if-done: the summary beside the output names the same tool
// version, recording, inputs and options as this run, and the output has
// the size it records. Reads no frame.
bool output_is_done(const ConvertOptions& o);

// ------------------------------------------------------------ report (convert_report.cpp)

// The warnings about the reading at the end of a run.
void report_reading(ConvertRun& r);
// A cut that lies outside the recording or keeps no frame; TOOL_BAD_INPUT.
int report_cuts(ConvertRun& r, CutCheck check, const Cut* which);
void report_stop(const ConvertRun& r);
// --append: a warning when the new rows do not come after the file's last row.
void report_overlap(ConvertRun& r);

}  // namespace convert_run
