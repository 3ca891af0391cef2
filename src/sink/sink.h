// The outputs of a run, one file each behind the run's sink interface
// (run.h): nebcsv's rows, the CSV table, HDF5 (columns or one table), MATLAB,
// the plot page, the health report and page, and the arrays of the Python
// module; and the table of formats that -o, nebtool info and the help read.
#pragma once

#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "number_format.h"
#include "output.h"
#include "page.h"
#include "run.h"

// ------------------------------------------------------------ CSV fields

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

// Bytes of the valid UTF-8 sequence of two or more bytes that starts at
// bytes[0] (of `left`), or 0.
size_t utf8_sequence_length(const uint8_t* bytes, size_t left);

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

// ------------------------------------------------------------ options

// What the outputs' own options set.
struct SinkOptions {
  uint32_t mask = 0;       // status bits that empty a value (--mask-invalid*)
  bool labels = false;     // enumerated values and Bitfield bits by their dictionary names
  bool byte_dump = false;  // Binary and Bitfield values as their bytes in memory order
  // CSV: the sidecar OUT.csv.json beside the output (empty: none).
  std::string sidecar;
  // HDF5.
  bool hdf5_table = false;  // one compound table 'frames'
  int compress = 1;         // deflate level 0..9
  std::string tool_version;
  std::string options_text;  // the options as the file's attribute records them
  // MAT: --mat-version 7.3 (HDF5-based) instead of 7.
  bool mat73 = false;
  // Pages.
  bool iso_axis = false;
};

// ------------------------------------------------------------ formats

enum class OutputKind : uint8_t { CSV, HDF5, MAT };

// One output format of `nebtool convert -o`: its name for --format, the
// file extensions that choose it, and which of the options that apply to
// some formats only apply to it.
struct SinkHolder;

struct OutputFormat {
  OutputKind kind;
  const char* name;
  const char* title;          // as the messages name it: "CSV", "HDF5"
  const char* extensions[4];  // lower case, with the dot; nullptr ends the list
  const char* options;        // their first spellings, between spaces
  bool built_in;              // false: this build cannot write it
  void (*make)(Run& run, const SinkOptions& options, RunSink& sink, SinkHolder& holder);
};

extern const OutputFormat OUTPUT_FORMATS[];
extern const size_t OUTPUT_FORMAT_COUNT;

// The format --format names (nullptr: none of them).
const OutputFormat* output_format_named(const char* name);
// The format of an output by its extension (case ignored); the first
// (CSV) for any other name.
const OutputFormat& output_format_of(const char* path);

// The extension of the last part of `path` ("x.parquet": ".parquet"), when
// it has one that no format claims; empty otherwise (no extension, "-").
std::string unclaimed_extension(const char* path);

// `option` (its first spelling) applies to some formats only; `format`
// takes it.
bool format_bound_option(const char* option);
bool format_takes_option(const OutputFormat& format, const char* option);

// "--hdf5-layout applies to HDF5 output (.h5, .hdf5, .nc); x.csv is CSV":
// an option given for a format that does not take it.
std::string format_option_refusal(const char* option, const char* output, const OutputFormat& format);

// "plot.png: .png names no page: give -o NAME.html": a page's output named
// with another extension than .html or .htm; empty when the name is fine
// (those, no extension, "-").
std::string page_name_refusal(const char* output, const char* option);

// "x.parquet: .parquet names no output format: give -o NAME.csv (CSV), ...
// or --format": an output whose extension no format claims.
std::string unclaimed_extension_refusal(const char* output, const std::string& extension);

// The names of the formats this build writes, with `separator` between
// them ("csv|hdf5"); and a line of help on them and what chooses each.
std::string output_format_names(const char* separator);
std::string output_formats_help();

// ------------------------------------------------------------ the sinks
//
// Each maker sets `sink` up for the opened run; the state it makes is owned
// by `holder`, which outlives the run's execution.

struct SinkHolder {
  std::shared_ptr<void> state;
};

// nebtool convert's CSV: a header line, then one row per kept frame with
// the frame number, the time columns and per parameter its value and
// status, as standard readers load them.
void make_csv_sink(Run& run, const SinkOptions& options, RunSink& sink, SinkHolder& holder);

// HDF5 through libhdf5: typed datasets along a row dimension, or one
// compound table.
void make_hdf5_sink(Run& run, const SinkOptions& options, RunSink& sink, SinkHolder& holder);
// The attributes nebtool info shows of such a file, and of each column.
const std::vector<std::string>& hdf5_root_attribute_names();
const std::vector<std::string>& hdf5_column_attribute_names();

// MATLAB through libmatio: a variable per column, then the structs of
// names, units, descriptions, labels and the file's facts.
void make_mat_sink(Run& run, const SinkOptions& options, RunSink& sink, SinkHolder& holder);

// nebtool plot's page: the parameters over time.
struct PlotFacts {
  std::string registry, parameters;  // where they came from, for the page's facts
};
void make_plot_sink(Run& run, const SinkOptions& options, const PlotFacts& facts, RunSink& sink,
                    SinkHolder& holder);

// nebtool recording's report: the segments, the numbering, and with a
// registry each buffer's checks; with `page` also the timeline of the
// health page.
struct HealthReport {
  bool page = false;
  Timeline timeline;
  std::vector<uint64_t> segment_frames;  // frames read from each counted segment
  std::vector<BufferCounts> buffers;     // with a registry: each buffer's checks over the run
  // The page: the counters after the frame before, and where it lay.
  std::vector<BufferCounts> seen;
  uint32_t last_number = 0;
  uint32_t last_segment = 0;
  int64_t last_offset = -1;
};
void make_health_sink(Run& run, HealthReport& report, RunSink& sink);

// ------------------------------------------------------------ nebcsv's rows

// What happens after one frame's row of nebcsv.
enum class AfterRow { NEXT, STOP, WRITE_FAILED };

// nebcsv's rows into its CSV writer (opened by nebcsv, appending): the row
// text made from frame captures on the engine's workers or from the
// buffers, written in frame order; after each row `frame_done` (the
// progress line and the stop check) on the calling thread.
struct NebcsvRows {
  CsvWriter* csv = nullptr;
  AfterRow (*frame_done)(void* context, uint32_t frame_number, const IrigTime& time) = nullptr;
  void* context = nullptr;
  AfterRow after = AfterRow::NEXT;  // how the rows ended
  const ReadPlan* reads = nullptr;
  NebcsvRowPlan plan;
};
void make_nebcsv_sink(Run& run, NebcsvRows& rows, RunSink& sink);

// ------------------------------------------------------------ arrays
//
// The Python module's arrays: the frame numbers (uint32), the times (int64
// microseconds, the frame stamps' epoch_us), and per column its values and
// its statuses (uint8), gathered into whole blocks a chunk at a time. The
// blocks are plain heap blocks the module hands to numpy without a copy.

// How a column's values lie in its array.
enum class ArrayForm : uint8_t {
  NONE,        // cannot be read: no values (uint8 [n, 0])
  FLOAT32,     // Float
  INT32,       // Int, Status
  UINT32,      // Unsigned Int, Enumerated
  BITS32,      // a Bitfield of up to 4 bytes: the uint32 its bytes make, the first byte the lowest
  BYTES,       // Binary, a longer Bitfield: uint8 [n, width]
  TEXT_BYTES,  // Text: its bytes, fixed width (numpy S<width>)
  TEXT_UCS4,   // Text: each byte one code point, Latin-1 (numpy U<width>, 4 bytes a character)
};

struct ArrayColumn {
  std::string name;  // the array's key
  EngineColumn engine;
  ArrayForm form = ArrayForm::NONE;
  uint32_t width = 0;      // BYTES: bytes a row; Text: characters a row (at least 1)
  uint32_t out_width = 0;  // bytes per value in the array
  std::string unit, description;
};

// One chunk's arrays, filled in place; the module takes the blocks over.
struct ArrayChunk {
  uint64_t rows = 0, capacity = 0;
  std::vector<uint8_t*> blocks;  // frame, time, then per column its values and (with statuses) its statuses
  ArrayChunk() = default;
  ArrayChunk(const ArrayChunk&) = delete;
  ArrayChunk& operator=(const ArrayChunk&) = delete;
  ~ArrayChunk();
};

// A reading into arrays: its run (opened), the columns, and the hand-over
// of chunks between the thread that runs it and the caller.
struct ArrayReading {
  Run* run = nullptr;
  std::vector<ArrayColumn> columns;
  bool status = true;
  uint64_t chunk_rows = 0;  // rows a chunk holds at most; 0: one chunk of every row
  std::mutex lock;
  std::condition_variable changed;
  std::unique_ptr<ArrayChunk> filling, ready;
  bool wanted = false;  // the caller waits for the next chunk
  bool finished = false;
  bool out_of_memory = false;  // the run's thread could not make a chunk
  uint64_t rows_handed = 0;    // rows of the chunks handed over
  volatile std::sig_atomic_t stop = 0;
  bool ok = true;  // the run succeeded (run->issue says why not)
  std::thread thread;
  ~ArrayReading();
};

// Names the run's columns (each once: a name given twice gets ~2, ~3; one
// that is empty the key's name) and gives each its form; Text as code
// points with `text_ucs4`, else as its bytes.
void start_arrays(ArrayReading& reading, Run& run, bool status, bool text_ucs4);

// Bytes one row of a chunk's arrays takes.
uint64_t array_row_bytes(const ArrayReading& reading);

// What a chunked reading takes at its peak (the chunk the caller holds and
// the next one together): `fixed` bytes, and `row` bytes a row.
struct ChunkCost {
  uint64_t fixed = 0, row = 0;
};

// Sizes the chunks: at most `rows` rows each (0: no limit), and no more
// than keep the peak within `max_bytes` (0: no limit; at least one row).
void size_chunks(ArrayReading& reading, uint64_t rows, uint64_t max_bytes, const ChunkCost& peak);

// The whole reading as one chunk, on the calling thread. nullptr when the
// run failed (run->issue).
std::unique_ptr<ArrayChunk> read_all_arrays(ArrayReading& reading);

// The next chunk, the run going on on a thread of its own with the
// decoder's state kept from the chunk before; nullptr after the last one
// (reading.ok false: the run failed; throws std::bad_alloc when it ended for
// want of memory).
std::unique_ptr<ArrayChunk> next_arrays(ArrayReading& reading);

// Ends a chunked reading early and waits for its thread.
void end_arrays(ArrayReading& reading);

// The numpy type of a column's array: "f4", "i4", "u4", "u1" (bytes
// [n, width]), "S<width>" or "U<width>".
std::string array_dtype(const ArrayColumn& column);
