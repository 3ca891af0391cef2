// Selection and output: the CONSUME selection file with its listing, and the
// CSV row writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base.h"
#include "pdd.h"

struct Pdd;       // src/pdd/pdd.h
struct IrigTime;  // src/recording/recording.h

constexpr int32_t MAX_CONFIG_RECORDS = 16384;
constexpr uint32_t CONFIG_RECORD_SIZE = 96;
constexpr uint32_t VALUE_BUFFER_WORDS = 262144;  // 1 MiB
extern const char CONFIG_LOG_NAME[];             // "config_log.txt"

// CONSUME file: count (u32), then `count` records of 96 bytes:
//   0 Func, 4 Inst, 8 Chan, 12 Param (signed 32-bit key parts)
//   16 Ptype, 20 PRate (signed), 24 DPADR (unsigned), 28 DPSIZE (words)
//   32 name[64], NUL-ended or full
struct ConfigRecord {
  int32_t func, inst, chan, param;
  int32_t ptype;
  int32_t prate;
  uint32_t dpadr;
  int32_t dpsize;
  char name[65];  // whole name, terminated
};

ConfigRecord decode_config_record(const uint8_t* bytes);

// True when a file of `file_size` bytes whose first `count` bytes are
// `bytes` looks like a selection file: a count of at most
// MAX_CONFIG_RECORDS and exactly that many records after it. Nothing is
// opened or printed.
bool looks_like_selection(const uint8_t* bytes, size_t count, uint64_t file_size);

struct DMapEntry {
  int32_t registry_index;  // -1: not usable (not in the registry, or unsafe)
  int32_t param_type;
  int32_t rate;
  uint32_t dp_address;
  int32_t dp_size;
  int32_t group_status_param;
  int32_t buffer;
  int32_t buffer_size;
  int32_t checksum_kind;
  int32_t rate_group;
  int32_t buffer_status_param;
  char name[64];
};

struct SelectionTable {
  DMapEntry entries[MAX_CONFIG_RECORDS];
  uint32_t count;
};

// Results of the selection step other than a count.
constexpr int32_t SELECTION_LISTING_FAILED = -1;  // the listing cannot be created (nebcsv's step)
constexpr int32_t SELECTION_OPEN_FAILED = -2;     // selection file cannot be opened
constexpr int32_t SELECTION_TOO_MANY = -3;        // count above MAX_CONFIG_RECORDS
constexpr int32_t SELECTION_TRUNCATED = -4;       // file ends before its records do
// The open or a read was ended by a signal (EINTR: a FIFO with no writer or
// no data, and a stop signal); nothing is logged as a failure.
constexpr int32_t SELECTION_INTERRUPTED = -5;

// Why a selection record cannot be converted (its entry's registry_index
// is -1): its key is not in the registry, its value or its Status
// parameter lies outside its buffer, or its bytes do not fit the value
// buffer.
enum SelectionProblem : int32_t {
  ENTRY_USABLE = 0,
  ENTRY_NOT_FOUND = 1,
  ENTRY_OUTSIDE_BUFFER = 2,
  ENTRY_TOO_LARGE = 3
};

// Why an entry cannot be read as selected, in words; for ENTRY_USABLE, the
// reason an entry of another type than the registry's is not read as given.
const char* selection_problem_text(SelectionProblem problem);

// Fills `entry` from record number `index` of a selection, resolved against
// the registry, and appends its listing lines to `listing` (nullptr: none);
// a type that differs from the registry's is replaced by the registry's.
// load_consume_config does this for every record of its file.
SelectionProblem load_config_record(const Pdd& pdd, const ConfigRecord& record, uint32_t index,
                                    DMapEntry& entry, std::string* listing);

// A selection record that is not converted as the file gives it: its
// problem, or ENTRY_USABLE for a type that differs from the registry's.
struct SelectionIssue {
  uint32_t index;
  SelectionProblem problem;
  char name[65];  // the record's name, NUL-ended
};

// What loading a selection file found, for the program's messages.
struct SelectionLoad {
  int32_t status = 0;       // the result of load_consume_config
  bool count_read = false;  // the bytes hold the count word
  uint32_t count = 0;       // the file's count of records
  uint32_t read = 0;        // records read and resolved
  // The listing text after its first line (the file's name): the count and
  // every record read; a SELECTION_TRUNCATED end is left to the caller.
  std::string listing;
  std::vector<SelectionIssue> issues;  // in record order
};

// Loads the selection file's bytes into `table`, resolving each record
// against the registry, and fills `load`: the listing of the file and of
// every resolution, and the records that are not converted as given.
// Returns the entry count (0..16384) or SELECTION_TOO_MANY,
// SELECTION_TRUNCATED (the bytes end before the count word or before the
// last record; no entry is filled from a partial record). Opening and
// reading the file (SELECTION_OPEN_FAILED, SELECTION_INTERRUPTED) is the
// program's part.
int32_t load_consume_config(const uint8_t* bytes, size_t size, const Pdd& pdd, SelectionTable& table,
                            SelectionLoad& load);

// ------------------------------------------------------------ parameter lists

// A selection record given by key (a line of a parameter list, a name of a
// dictionary, a key a program was given), to be completed from the registry.
struct ParamListEntry {
  int line;  // line of the list, from 1
  ConfigRecord record;
  bool has_ptype, has_dpsize;  // given in the list (the others default to 0)
};

struct ParamListError {
  int line;             // 0: the list as a whole
  std::string message;  // without the line number
};

// Completes and checks the entries against a registry whose tables are
// open (pdd_open_tables), or against none (`pdd` nullptr: Ptype must then
// be given, and DPSIZE too for the byte types). Ptype and DPSIZE left out
// come from the registry: the type of the table holding the key, and for
// Binary, Bitfield and Text the row's length in 32-bit words rounded up (1
// for every other type). A key the registry lacks, or a given type other
// than the registry's, is an error unless `allow_missing`; a key the
// registry lacks then needs its Ptype given. Prints nothing.
bool resolve_param_list(std::vector<ParamListEntry>& entries, const Pdd* pdd, bool allow_missing,
                        ParamListError& error);

// ------------------------------------------------------------ CSV writer

// State of the CSV output: the open file, the output buffer and the value
// buffer. Created once; csv_open allocates, csv_close releases (the buffers
// also go when the writer is destroyed).
//
// Rows reach the file only whole: they collect in the output buffer, which
// is written with one raw write when the next row would not fit and at the
// close. A row that does not fit the buffer alone is written in pieces as
// it is made (memory stays bounded at any selection width), its last piece
// at once. A write that fails part-way (a full disk) is undone back to the
// end of the last whole row, so the file always ends at a row boundary;
// what it held before the open is never touched.
struct CsvWriter {
  int file = -1;        // raw handle
  bool failed = false;  // a write or the close failed
  bool group_status = true;
  std::unique_ptr<char[]> row;  // output buffer: whole rows waiting, then the row being built
  uint32_t row_capacity = 0;
  uint32_t pending = 0;  // bytes of whole rows at the start of `row`
  // The row being built has been partly written (larger than the buffer):
  // set before its first piece is written and cleared once row_end is past
  // it, so that a stop handler that ends the process at once may cut the
  // file back to row_end while it is set.
  bool row_split = false;
  int64_t file_end = 0;  // size of the file: at the open, then after every write
  int64_t row_end = 0;   // end of the last whole row in the file
  // The value buffer, VALUE_BUFFER_WORDS words, zeroed at the open (pages
  // that no read reaches cost no memory).
  ZeroedBytes values;
};

inline uint32_t* csv_values(const CsvWriter& writer) {
  return reinterpret_cast<uint32_t*>(writer.values.get());
}

// Size of the output buffer. It grows only for one entry's columns larger
// than itself (write_csv_row), or for a finished row handed whole that is
// larger (csv_write_row_text, rows of at most READ_PLAN_ROW_LIMIT).
constexpr uint32_t CSV_BUFFER_BYTES = 256 * 1024;

// Opens `csv_name` for appending. false when it cannot be opened.
bool csv_open(CsvWriter& writer, const char* csv_name, bool group_status);

// Adds one row for the current frame. false once a write has failed.
bool write_csv_row(CsvWriter& writer, const SelectionTable& table, uint32_t count, const Pdd& pdd,
                   uint32_t frame_number, const IrigTime& time);

// Adds one finished row (its text starts with its line feed). `reach` is
// the most room write_csv_row would have asked for at once while building
// it, from the row's start (read_plan_row gives it), so the waiting rows go
// out at the same rows as they would from write_csv_row. false once a write
// has failed.
bool csv_write_row_text(CsvWriter& writer, const char* text, uint32_t length, uint64_t reach);

// Writes the waiting rows and closes; false when anything written was lost.
bool csv_close(CsvWriter& writer);

// ------------------------------------------------------------- read plan
//
// What the rows of a run read, resolved once from the selection table: the
// buffers the rows read, the bytes of each buffer's read half they need
// (copied out once per frame into a frame capture), and one step per entry
// that makes its columns from the capture alone. Rows made from captures are
// the bytes write_csv_row makes from the buffers, so captures can be turned
// into rows on any thread, in any order.

// Frame capture layout (native byte order for the header, the buffers'
// own bytes after it):
//   0  frame number      4 day      8 hours      12 minutes
//   16 seconds (double)  24 zero word (the validity bits of a Status entry)
//   28 unused
//   32 one status word per captured buffer half, then the validity bits of
//      each Status parameter the entries name, then the copied byte runs
constexpr uint32_t CAPTURE_HEADER_BYTES = 32;
constexpr uint32_t CAPTURE_ZERO_WORD = 24;

struct RowStep {
  RowOp op;
  uint8_t encoding;      // Status: 1..3 convert raw values 0..3, others none
  uint32_t at;           // capture offset of the value word or bytes
  uint32_t mask, shift;  // masked types; shift already taken mod 32
  uint32_t int_bias;     // Int, Unsigned Int
  float scale, bias;     // Float
  uint32_t shown;        // Binary, Bitfield, Text: bytes shown
  uint32_t copied;       // of them, bytes from the buffer; the rest read 0
  uint32_t half_status;  // capture offset of the half's status word
  uint32_t status_bits;  // capture offset of the Status parameter's bits
  uint32_t room;         // bytes write_csv_row makes room for before the columns
};

struct CaptureRun {
  uint32_t half;  // index in ReadPlan::halves
  uint32_t from;  // byte offset in the half
  uint32_t length;
  uint32_t to;  // capture offset
};

// A Status parameter named by entries: its word in the capture and the
// validity bits (converted value AND 3) stored once per frame.
struct StatusSource {
  uint32_t at, mask, shift, encoding;
  uint32_t out;
};

struct ReadPlan {
  bool group_status = true;
  // Every row can be made from its frame's capture: no entry shows bytes of
  // the value buffer that its own read does not write, and no row is longer
  // than READ_PLAN_ROW_LIMIT. Otherwise the rows come from write_csv_row.
  bool from_captures = false;
  std::vector<uint8_t> read;     // per buffer row: some entry reads it
  std::vector<uint32_t> halves;  // buffer of each captured read half
  std::vector<CaptureRun> runs;
  std::vector<StatusSource> sources;
  std::vector<RowStep> steps;
  uint32_t capture_bytes = CAPTURE_HEADER_BYTES;  // one frame's capture, a multiple of 8
  uint64_t row_bytes_max = 0;                     // longest row the steps can make
};

constexpr uint64_t READ_PLAN_ROW_LIMIT = 4u << 20;

// Resolves the first `count` entries of `table` against the registry. The
// tables must be open; buffers need not be set up yet.
void read_plan_build(const Pdd& pdd, const SelectionTable& table, uint32_t count, bool group_status,
                     ReadPlan& plan);

// The same, with the bytes each Binary, Bitfield or Text entry shows given
// per entry (`shown`, `count` of them) instead of taken from its word count.
void read_plan_build_shown(const Pdd& pdd, const SelectionTable& table, uint32_t count, bool group_status,
                           const uint32_t* shown, ReadPlan& plan);

// Copies what the plan's rows read from the buffers' read halves, with the
// frame number and time, into `out` (plan.capture_bytes, 8-byte aligned).
void read_plan_capture(const ReadPlan& plan, const Pdd& pdd, uint32_t frame_number, const IrigTime& time,
                       uint8_t* out);

// The frame number and time of a capture.
uint32_t capture_frame_number(const uint8_t* capture);
IrigTime capture_time(const uint8_t* capture);

// What the typed read of a step's entry delivers, from a capture: the
// masked word (Int and Unsigned Int add int_bias; Enumerated keeps its low
// byte), the scaled Float, the converted Status value, and the status the
// row shows beside the value. Binary, Bitfield and Text bytes lie at the
// step's `at`.
inline uint32_t read_plan_masked(const uint8_t* capture, const RowStep& s) {
  return (load_u32le(capture + s.at) & s.mask) >> s.shift;
}

inline float read_plan_float(const uint8_t* capture, const RowStep& s) {
  // Each step rounds to double on its own, then the sum to float.
  double product = double(read_plan_masked(capture, s)) * double(s.scale);
  double sum = product + double(s.bias);
  return float(sum);
}

inline uint8_t read_plan_status_value(const uint8_t* capture, const RowStep& s) {
  return convert_status(uint8_t(read_plan_masked(capture, s)), s.encoding);
}

inline uint32_t read_plan_step_status(const uint8_t* capture, const RowStep& s) {
  uint32_t half_status, bits;
  memcpy(&half_status, capture + s.half_status, 4);
  memcpy(&bits, capture + s.status_bits, 4);
  return half_status | bits;
}

// Makes the row of a capture into `out` (room for plan.row_bytes_max
// bytes); returns its length and sets `reach` for csv_write_row_text.
uint32_t read_plan_row(const ReadPlan& plan, const uint8_t* capture, char* out, uint64_t* reach);

// ------------------------------------------------------------ row pipeline
//
// Rows on every core: one thread takes the frames in order and fills one
// capture per row (what the row needs of the frame, with its own layout);
// worker threads turn batches of captures into row text; the calling thread
// takes the rows in frame order. Batches are sized by bytes, so the memory
// of all of them stays within a fixed budget at any row width.

struct RowPipeline {
  uint32_t capture_bytes = 8;     // one capture, a multiple of 8
  uint64_t row_bytes_max = 0;     // the longest row text make_row can write
  uint32_t batch_frames_max = 0;  // most frames in one batch; 0: sized by bytes alone
  void* context = nullptr;
  // On the capture thread, in frame order: fills `capture` (8-byte
  // aligned) for the next row; false when there are no more rows.
  bool (*capture)(void* context, uint8_t* capture) = nullptr;
  // On worker `worker` (0 .. workers-1): the row text of a capture into
  // `out`; returns its length and sets `reach` (handed on to take_row).
  uint32_t (*make_row)(const void* context, uint32_t worker, const uint8_t* capture, char* out,
                       uint64_t* reach) = nullptr;
  // On the calling thread, in frame order; false ends the run (the capture
  // thread stops at its next row).
  bool (*take_row)(void* context, const uint8_t* capture, const char* text, uint32_t length,
                   uint64_t reach) = nullptr;
  // Instead of make_row and take_row, whole batches: on a worker, the
  // output of `frames` consecutive captures (capture_bytes apart) into `out`
  // (room for frames * row_bytes_max bytes), in a layout of its own; then on
  // the calling thread, in frame order. false ends the run.
  void (*make_batch)(const void* context, uint32_t worker, const uint8_t* captures, uint32_t frames,
                     char* out) = nullptr;
  bool (*take_batch)(void* context, const uint8_t* captures, uint32_t frames, const char* out) = nullptr;
};

// The worker threads a setting asks for: a whole number from 1 (all on one
// thread), at most 256; nullptr, empty or anything else: one per processor
// the process may use.
uint32_t row_thread_count(const char* setting);

// Runs the pipeline with `workers` worker threads until capture has no more
// rows or take_row returns false. false when it could not be set up (no
// memory, no threads); then capture was never called. The stop signals are
// held on the threads it starts, so they reach the calling thread.
bool run_row_pipeline(const RowPipeline& pipeline, uint32_t workers);

// A parameter dictionary: the names, units, descriptions and value labels
// engineers export from their interface documents, one CSV line a parameter.
struct DictLabel {
  uint32_t value;  // enumerations: the value; bit names: the bit number (0..31, or more for long Bitfields)
  std::string text;
};
struct DictEntry {
  int32_t func = 0, inst = 0, chan = 0, param = 0;
  std::string name, unit, description;
  std::vector<DictLabel> values;  // "0=OFF;1=ON;2=FAULT", by value
  std::vector<DictLabel> bits;    // "bit0=WOW;bit3=FAULT", by bit number
  int line = 0;                   // line in the file
};
struct Dictionary {
  std::vector<DictEntry> entries;  // in file order
  // Indexes into entries sorted by key and by name; parse_dictionary fills
  // them. A Dictionary built by hand without them is searched entry by entry.
  std::vector<uint32_t> by_key, by_name;
};
struct DictError {
  int line = 0;  // 0: the file as a whole
  std::string message;
};
// UTF-8 CSV with a header line naming the columns (case-insensitive): Func,
// Inst, Chan, Param, name, and optionally unit, description, labels (any
// order, other columns ignored; quoted fields with doubled quotes; decimal or
// 0x numbers; blank lines and '#' comment lines skipped; a UTF-8 byte-order
// mark skipped). Names unique, keys unique; a duplicate key or name, a bad
// number, a missing column or a label that does not parse is an error with
// its line. Prints nothing.
bool parse_dictionary(const uint8_t* bytes, size_t size, Dictionary& out, DictError& error);
const DictEntry* dict_find_key(const Dictionary& d, int32_t func, int32_t inst, int32_t chan, int32_t param);
const DictEntry* dict_find_name(const Dictionary& d, const std::string& name);  // exact name
// A glob (*, ?, [abc], [a-z], [!abc]) matched case-insensitively (ASCII).
bool glob_match(const char* pattern, const char* text);
// Entries whose name matches any of the patterns, in dictionary order, each once.
std::vector<const DictEntry*> dict_pick(const Dictionary& d, const std::vector<std::string>& patterns);
// The label of an enumerated value (nullptr: none); the names of a
// Bitfield's set bits joined by '|' (bytes in the value's little-endian
// order; bit n is bit n%8 of byte n/8), empty when no named bit is set.
const char* dict_value_label(const DictEntry& e, uint32_t value);
std::string dict_bit_names(const DictEntry& e, const uint8_t* bytes, size_t count);
