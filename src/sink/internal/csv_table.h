// The CSV table's parts: its file and its columns. Internal to src/sink.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "run.h"
#include "sink.h"

// ------------------------------------------------------------ the file

// Rows not yet handed to the file: stdio's own buffer is a few KiB, so the
// rows are gathered here and handed on a MiB at a time.
struct CsvFile {
  std::string target;      // for the messages
  FILE* file = nullptr;    // the temporary file, a device or pipe, or standard output
  bool replacing = false;  // through a temporary file
  bool failed = false;
  int error = 0;            // errno of the first failure
  bool has_header = false;  // --append to a file that has one
  std::vector<char> pending;
  size_t pending_used = 0;
  // Bytes handed to a temporary file, and how many of them the disk has been
  // asked to take so far: its final flush then waits for the last few.
  uint64_t written = 0;
  uint64_t writeback_asked = 0;
};

// Takes the run's output; with `append` an existing target's rows are
// copied first (its header must be `header`, its last row whole). False
// with the issue.
bool csv_file_begin(CsvFile& file, const RunOutput& out, bool append, const std::string& header,
                    RunIssue& issue);
bool csv_file_write(CsvFile& file, const char* bytes, size_t count);
// Hands every byte to the file; false with the issue.
bool csv_file_finish(CsvFile& file, RunIssue& issue);
// A target written directly keeps the whole rows it was given.
void csv_file_abandon(CsvFile& file);

// The frame number of the last row of a CSV file (the first field of its
// last line). 1: found; 0: its last line is the header, or starts with no
// frame number; -1: the file cannot be read.
int csv_last_row_frame(const char* path, uint32_t& frame);

// The file at `path` begins with `text`.
bool csv_file_starts_with(const char* path, const std::string& text);

// ------------------------------------------------------------ the columns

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

// One parameter as the rows show it.
struct CsvColumn {
  const ParamTypeInfo* info = nullptr;  // nullptr: cannot be read, empty columns
  int32_t row = -1;
  uint32_t bytes = 0;  // Binary, Bitfield, Text: the bytes the read delivers
  TextCache cache;
  FloatCache float_cache;
  // --labels: the dictionary entry whose value labels or bit names the value
  // field shows (nullptr: the plain field), and the room its longest field
  // takes.
  const DictEntry* labels = nullptr;
  size_t label_room = 0;
};

// The columns of a run's parameters, with --labels' entries.
std::vector<CsvColumn> csv_columns_of(const Run& run, bool labels);

// The value field as --mask-invalid and --labels make it: empty for a
// masked status, a label or the set bits' names; nullptr where the plain
// field is written. `integer`: the column shows `value` as a number;
// otherwise `bytes` are the Binary or Bitfield value's `count` bytes.
char* put_shaped_value(char* p, const CsvColumn& c, uint32_t mask, uint32_t status, bool integer,
                       uint32_t value, const uint8_t* bytes, size_t count);

// A text field through the column's cache.
char* put_cached_text(TextCache& cache, char* p, const uint8_t* value, size_t count);
// A float field through the column's cache; `p` has room for
// FLOAT_FIELD_MAX bytes.
char* put_cached_float(FloatCache& cache, char* p, uint32_t word);

// How the header names the time columns and a value's status. Every output
// spells them alike: frame, irig_day, irig_time, datetime, time (seconds
// since the first frame) and NAME_status, names that pandas, MATLAB and R
// take as identifiers. A file nebtool wrote before (day, time, datetime,
// seconds, NAME.status) is appended to in its own spelling.
struct CsvNames {
  const char* irig_day;
  const char* irig_time;
  const char* datetime;
  const char* seconds;
  const char* status;  // the suffix of a value's name
};
extern const CsvNames CSV_NAMES;
extern const CsvNames CSV_NAMES_BEFORE;

// The header line: frame, the time columns, per parameter NAME and its
// status.
std::string csv_header_line(const Run& run, const CsvNames& names);

// Column names that occur twice (CSV readers rename or drop the later
// ones): one warning each.
void warn_repeated_column_names(Run& run, const CsvNames& names);

// The sidecar's JSON, OUT.csv.json: every column with its key, type, unit,
// description and labels.
std::string csv_sidecar_json(const Run& run, const SinkOptions& options, const std::vector<CsvColumn>& columns,
                             const CsvNames& names);
