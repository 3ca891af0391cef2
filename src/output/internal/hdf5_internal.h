// What the pieces of the HDF5 output share: the state of an open output,
// the library's handles and the steps that one piece takes for another.
// Internal to src/output, and only in a build with libhdf5.
//
//   hdf5_file.cpp     the library's settings, attributes, the output's state;
//                     every step of a build without libhdf5
//   hdf5_create.cpp   the group's layout, a new file and its datasets
//   hdf5_write.cpp    the table's chunks, the writer thread, finishing
//   hdf5_spill.cpp    the columns form: the spill file and its ranges
//   hdf5_append.cpp   opening a file for more rows
//   hdf5_info.cpp     a file's contents for nebtool info
//   hdf5_chunks.cpp   the chunks' filters, without the library
#pragma once

#if defined(NEBCSV_HAVE_HDF5)

#include <hdf5.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hdf5_file.h"

namespace h5out {

inline constexpr char TABLE_NAME[] = "frames";
inline constexpr char ROW_NAME[] = "row";
inline constexpr char SIGNATURE_ATTRIBUTE[] = "nebtool_columns";

// An hid_t closed by the function that matches its kind.
struct Handle {
  hid_t id = -1;
  herr_t (*close)(hid_t) = nullptr;
  Handle() = default;
  Handle(hid_t i, herr_t (*c)(hid_t)) : id(i), close(c) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (id >= 0 && close != nullptr) close(id);
  }
  operator hid_t() const { return id; }
  bool ok() const { return id >= 0; }
};

// Where a dataset's object header lies: opening it there skips the name's
// lookup among thousands of links.
#if H5_VERSION_GE(1, 12, 0)
using ObjectPlace = H5O_token_t;
#else
using ObjectPlace = haddr_t;
#endif
bool place_of(hid_t object, ObjectPlace& place);
hid_t open_place(hid_t file, const ObjectPlace& place);

hid_t native_of(H5Type type);
// The element type of a column's dataset: one character for CHAR (the
// netCDF char form), a fixed string of `length` in the table.
hid_t element_type(const H5Column& c, bool table);
bool two_dimensional(const H5Column& c);
// What an appended run must find: every column's name, type and length.
std::string signature_of(const H5Layout& layout);

// Text as netCDF writes it (its length, no NUL), or with `terminated` as
// the dimension scale functions write and read theirs (with the NUL).
// `fresh`: the object is new, so none of them is there yet.
bool put_attribute(hid_t object, const H5Attribute& a, bool terminated = false, bool fresh = false);
bool put_attributes(hid_t object, const std::vector<H5Attribute>& list, bool fresh = false);

hid_t file_access(bool columns);
void quiet_library();

}  // namespace h5out

struct H5Output {
  hid_t file = -1;
  hid_t row_scale = -1;
  hid_t access = -1;        // of the datasets: no chunk cache
  std::vector<hid_t> sets;  // the table (the columns form opens its datasets one at a time)
  H5Layout layout;
  uint32_t chunk_rows = 0;  // rows of a group (0: from the layout)
  // The columns form: every group goes to a scratch file beside the file
  // (the spill), a range of range_rows rows (a chunk of every column) in
  // one of two regions; once a range's rows are all there, each column's
  // chunk is read back and filtered on the filter threads and written on
  // the library's thread.
  uint32_t range_rows = 0;
  uint64_t group_bytes = 0;   // of a group in the spill
  uint64_t region_bytes = 0;  // of a range's groups
  int spill = -1;
  std::string folder;                      // the file's, for the spill
  std::vector<h5out::ObjectPlace> places;  // per column: its dataset's object header
  // The library's thread: the datasets are made there while the first
  // rows gather (thousands of them take a noticeable time to make), then
  // each range is written there while the writer thread takes the next
  // range's groups. Every library call of the run is made on it, one at a time.
  std::thread ranger;
  uint32_t table_chunk_rows = 1;  // table: rows of one chunk of the group
  std::vector<uint32_t> bytes;    // per column: one row's bytes
  std::vector<size_t> at;         // per column: its part of the group, or its field's offset in the record
  uint32_t record = 0;            // table: bytes of a record
  std::vector<uint64_t> group;    // the rows of the group
  uint32_t fill = 0;              // rows in the group
  uint64_t rows = 0;              // rows before the group
  std::vector<H5ChunkJob> jobs;
  uint64_t extent = 0;  // of the datasets: the rows, or more while they are written
  // Write-behind: a full group goes to the writer thread (every library
  // call of the run is then made there, one at a time) while the rows of
  // the next one gather in `spare`'s place.
  std::vector<uint64_t> spare;
  std::thread writer;
  std::mutex mutex;
  std::condition_variable changed;
  bool pending = false;  // a group is handed to the writer
  bool quit = false;
  uint32_t pending_fill = 0;
  uint64_t pending_rows = 0;
  bool writer_failed = false;
  H5Status writer_status;

  ~H5Output();
  void stop_writer();
};

namespace h5out {

inline uint8_t* group_bytes(H5Output& o) { return reinterpret_cast<uint8_t*>(o.group.data()); }

// hdf5_create.cpp
bool lay_out_group(H5Output& o);
void prepare_output(H5Output& o, const char* path);
hid_t table_type(const H5Output& o);

// hdf5_write.cpp
bool write_rows(H5Output& o, uint8_t* g, uint32_t fill, uint64_t first, H5Status& status);
bool set_extent(H5Output& o, uint64_t rows);
void note_failure(H5Output& o, const H5Status& status);

// hdf5_spill.cpp
uint64_t spill_offset(const H5Output& o, uint64_t range, uint64_t j);
bool open_spill(H5Output& o, H5Status& status);
bool spill_group(H5Output& o, const uint8_t* g, uint32_t fill, uint64_t first, H5Status& status);
bool write_range(H5Output& o, uint64_t range, uint32_t rows, bool last, H5Status& status);
bool set_column_extents(H5Output& o, uint64_t rows, H5Status& status);
bool take_group(H5Output& o, const uint8_t* g, uint32_t fill, uint64_t first, H5Status& status);

}  // namespace h5out

#endif
