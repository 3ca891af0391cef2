// HDF5 output files: typed columns along a `row` dimension, written a chunk
// group at a time, with the filtering (shuffle, deflate) on worker threads
// and the filtered chunks handed to the library whole. Every libhdf5 call
// is in the hdf5_*.cpp files of this folder; hdf5_chunks.cpp filters the chunks.
// Nothing here prints: every step returns an H5Status.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Built with libhdf5 (NEBCSV_HAVE_HDF5); without it every step fails with
// H5_NOT_BUILT.
bool h5_built_in();

enum class H5Type : uint8_t {
  U8,
  I32,
  U32,
  I64,  // the time column (microseconds), whole-number attributes
  U64,
  F32,
  F64,
  CHAR,  // `length` characters a row, NUL-padded: [row, length] (a fixed string in the table)
  BYTES  // `length` bytes a row: uint8 [row, length]
};

// Bytes one row of a column takes.
uint32_t h5_type_bytes(H5Type type, uint32_t length);

// An attribute: text (count 0), or `count` numbers of `type` (U8, I32, U32,
// I64, U64, F32, F64) in native order in `data`.
struct H5Attribute {
  std::string name;
  std::string text;
  H5Type type = H5Type::U8;
  uint32_t count = 0;
  std::vector<uint8_t> data;
};

H5Attribute h5_text(const std::string& name, const std::string& text);
H5Attribute h5_numbers(const std::string& name, H5Type type, const void* values, uint32_t count);

struct H5Column {
  std::string name;  // the dataset's name (already escaped), or the table field's
  H5Type type = H5Type::U32;
  uint32_t length = 1;  // CHAR, BYTES
  std::vector<H5Attribute> attributes;
  // The fill value (the bytes of one element), given as _FillValue too.
  bool fill = false;
  uint8_t fill_value[4] = {0, 0, 0, 0};
};

struct H5Layout {
  bool table = false;  // one compound dataset "frames" with the columns as fields
  std::vector<H5Column> columns;
  std::vector<H5Attribute> root;  // attributes of the file (its root group)
  int compress = 1;               // deflate level 0..9; 0: no filters
  // Rows of a chunk; 0: from the width (the table: h5_chunk_rows; the
  // columns: up to 65536, fewer for a wide Binary or Text column).
  uint32_t chunk_rows = 0;
  // The columns form: rows gathered before they go to the spill; 0: a group
  // of a few MiB.
  uint32_t group_rows = 0;
  // The columns form: the rows the run expects at most (its datasets are
  // made that long, and cut or extended at the end); 0: none known.
  uint64_t expected_rows = 0;
  uint32_t threads = 1;  // filter threads
};

enum H5Code : int {
  H5_OK = 0,
  H5_NOT_BUILT,      // no libhdf5 in this build
  H5_CANNOT_CREATE,  // the file or one of its objects
  H5_WRITE_FAILED,   // a chunk, the extent, an attribute, the close
  H5_NOT_HDF5,       // append: not an HDF5 file this tool wrote
  H5_OTHER_COLUMNS,  // append: the file holds other columns (detail names the first)
  H5_NO_MEMORY,
  H5_NOT_OURS,  // info: an HDF5 file, but not one nebtool convert wrote
  H5_DAMAGED,   // info: the library cannot read what the file says it holds (detail: where, why)
  H5_NOT_FOUND, // a column's attribute or cell asked for is not there
};

struct H5Status {
  H5Code code = H5_OK;
  std::string detail;  // the object or column concerned
  int error = 0;       // errno of a failure on the writer thread (0: see errno)
};

// The largest object header message of the file format (a datatype, an
// attribute's name): the table's record type must fit in one.
constexpr uint64_t H5_MESSAGE_MAX = 65535;
// Bytes the table's compound type takes in the file (the datatype message
// as libhdf5 1.10 encodes it: every field's name and type).
uint64_t h5_table_type_bytes(const H5Layout& layout);

// Rows of a chunk group for rows of `row_bytes` bytes: the group (every
// column's chunk of the same rows) stays within a few tens of MiB at any
// width, and chunks are at most 65536 rows.
uint32_t h5_chunk_rows(uint64_t row_bytes);

struct H5Output;
struct H5OutputDeleter {
  void operator()(H5Output* output) const;
};
using H5OutputPtr = std::unique_ptr<H5Output, H5OutputDeleter>;

// Creates the file at `path` (truncating what is there) with its datasets
// and attributes, no rows yet.
H5OutputPtr h5_create(const char* path, const H5Layout& layout, H5Status& status);

// Opens a file this tool wrote, for more rows: its columns must be the
// layout's (names, types, lengths, the layout kind), the chunk rows are
// taken from it, and its last, partial chunk group is read back to be
// written again whole. `rows` is what it holds.
H5OutputPtr h5_open_append(const char* path, H5Layout& layout, uint64_t& rows, H5Status& status);

// What a file opened for more rows holds already: row `row` of a column of
// 4 or 8 bytes into `value` (a table's field too); an attribute of column
// `c` (in the table form FIELD_NAME on the table) into `a`. False with
// H5_NOT_FOUND or H5_NOT_HDF5 in `status`.
bool h5_read_cell(H5Output& output, size_t c, uint64_t row, void* value, H5Status& status);
bool h5_read_attribute(H5Output& output, size_t c, const char* name, H5Attribute& a, H5Status& status);

// Where the next row of column `c` goes, and the bytes from one row to the
// next (the column's own bytes, or the table's record).
uint8_t* h5_slot(H5Output& output, size_t c, uint32_t& stride);
// Rows that fit before the group is full.
uint32_t h5_room(const H5Output& output);
// The rows written at the slots count; a full group is filtered and written.
bool h5_advance(H5Output& output, uint32_t rows, H5Status& status);

// Writes the last group, sets the extent and the attributes given now
// (those known at the end: of the file, and of column k; in the table form
// a column's go on the table as FIELD_NAME), and closes the file.
bool h5_finish(H5OutputPtr output, const std::vector<H5Attribute>& root,
               const std::vector<std::pair<size_t, H5Attribute>>& columns, H5Status& status);

// A file's contents for nebtool info: the root attributes named in
// `root_names` that it has, and each column its signature lists (a dataset,
// or a field of the table) with the attributes named in `item_names`. No
// walk of the file's indexes: every object is opened by its name (libhdf5
// 1.10 can crash walking a damaged index), every count and size read is
// bounded, and a file that cannot be read whole is H5_DAMAGED (detail:
// what and why), so nothing is shown of it.
struct H5Info {
  struct Item {
    std::string name, type;  // "int32", "char[8]", ...
    uint64_t rows = 0;
    std::vector<std::pair<std::string, std::string>> attributes;  // as text
  };
  bool table = false;
  std::vector<std::pair<std::string, std::string>> root;
  std::vector<Item> items;
};
bool h5_describe(const char* path, const std::vector<std::string>& root_names,
                 const std::vector<std::string>& item_names, H5Info& info, H5Status& status);

// The filtered form of a chunk: shuffled by `element` bytes and deflated
// (zlib) at `level`, as the library's shuffle and deflate filters make it.
// Thread-safe; false when zlib fails (then the raw chunk is written,
// unfiltered for this chunk).
bool h5_filter_chunk(const uint8_t* raw, size_t bytes, uint32_t element, int level,
                     std::vector<uint8_t>& scratch, std::vector<uint8_t>& out);

// One chunk to filter: `bytes` raw bytes of `element`-byte elements; `out`
// receives the filtered form (`filtered` false: write it raw).
struct H5ChunkJob {
  const uint8_t* raw = nullptr;
  size_t bytes = 0;
  uint32_t element = 1;
  bool filtered = false;
  std::vector<uint8_t> out;
};

// Filters the jobs on up to `threads` threads and calls write(context, i)
// on this thread in job order as each one is ready; false once a write has
// returned false (the rest are not written).
bool h5_filter_jobs(std::vector<H5ChunkJob>& jobs, int level, uint32_t threads, bool (*write)(void*, size_t),
                    void* context);

// Chunks made and filtered on worker threads and written in order, with
// at most a few of them made ahead of the writing, so the memory stays
// that of a few chunks a thread however many there are. On a worker,
// make(context, i, raw, element) fills chunk i's raw bytes and gives its
// element size (false ends the run); the chunk is filtered at `level` (0:
// not filtered); on the calling thread, write(context, i, bytes, size,
// filtered) takes the chunks in order (false ends the run).
struct H5ChunkStream {
  size_t count = 0;
  int level = 1;
  uint32_t threads = 1;
  void* context = nullptr;
  bool (*make)(void* context, size_t i, std::vector<uint8_t>& raw, uint32_t& element) = nullptr;
  bool (*write)(void* context, size_t i, const uint8_t* bytes, size_t size, bool filtered) = nullptr;
};
bool h5_filter_stream(const H5ChunkStream& stream);
