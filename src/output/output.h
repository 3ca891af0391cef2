// Selection and output: the CONSUME selection file with its listing, and the
// CSV row writer.
#pragma once

#include <cstdint>
#include <cstdio>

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

// Loads the selection file into `table`, resolving each record against the
// registry. Writes the listing of the file and of every resolution to
// `listing` (nullptr: no listing) and the failure and count lines to the run
// log of the message target. Returns the entry count (0..16384) or
// SELECTION_OPEN_FAILED, SELECTION_TOO_MANY, SELECTION_TRUNCATED.
int32_t load_consume_config(const char* file_name, const Pdd& pdd, SelectionTable& table, FILE* listing);

// ------------------------------------------------------------ CSV writer

// State of the CSV output: the open file, the output buffer and the value
// buffer. Created once; csv_open allocates, csv_close releases.
//
// Rows reach the file only whole: they collect in the output buffer, which
// is written with one raw write when the next row would not fit and at the
// close. A write that fails part-way (a full disk) is undone back to the end
// of the last whole row, so the file always ends at a row boundary; what it
// held before the open is never touched.
struct CsvWriter {
  int file = -1;        // raw handle
  bool failed = false;  // a write or the close failed
  bool group_status = true;
  char* row = nullptr;  // output buffer: whole rows waiting, then the row being built
  uint32_t row_capacity = 0;
  uint32_t pending = 0;        // bytes of whole rows at the start of `row`
  bool row_split = false;      // the row being built has been partly written (no memory to hold it)
  int64_t file_end = 0;        // size of the file: at the open, then after every write
  int64_t row_end = 0;         // end of the last whole row in the file
  uint32_t* values = nullptr;  // value buffer, VALUE_BUFFER_WORDS words
};

// Size of the output buffer; it grows only for a row larger than itself.
constexpr uint32_t CSV_BUFFER_BYTES = 256 * 1024;

// Opens `csv_name` for appending. false when it cannot be opened.
bool csv_open(CsvWriter& writer, const char* csv_name, bool group_status);

// Adds one row for the current frame. false once a write has failed.
bool write_csv_row(CsvWriter& writer, const SelectionTable& table, uint32_t count, const Pdd& pdd,
                   uint32_t frame_number, const IrigTime& time);

// Writes the waiting rows and closes; false when anything written was lost.
bool csv_close(CsvWriter& writer);
