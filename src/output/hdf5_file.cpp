// HDF5 output files through libhdf5: every call into the library is here.
//
// Layout of the columns form: a `row` dimension scale (netCDF-4's form of a
// dimension without a variable) and one chunked dataset per column, each
// attached to it along its first dimension; of the table form, one chunked
// compound dataset `frames`. The file format is that of libhdf5 1.10 (its
// chunk indexes keep thousands of open datasets small), object time stamps
// are off, and the chunks are written whole, already filtered, so the same
// rows give the same bytes.
#include "hdf5_file.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base.h"

#if !defined(NEBCSV_HAVE_HDF5)

bool h5_built_in() { return false; }
struct H5Output {};
void H5OutputDeleter::operator()(H5Output* output) const { delete output; }
H5OutputPtr h5_create(const char*, const H5Layout&, H5Status& status) {
  status.code = H5_NOT_BUILT;
  return nullptr;
}
H5OutputPtr h5_open_append(const char*, H5Layout&, uint64_t&, H5Status& status) {
  status.code = H5_NOT_BUILT;
  return nullptr;
}
uint8_t* h5_slot(H5Output&, size_t, uint32_t&) { return nullptr; }
uint32_t h5_room(const H5Output&) { return 0; }
bool h5_advance(H5Output&, uint32_t, H5Status& status) {
  status.code = H5_NOT_BUILT;
  return false;
}
bool h5_finish(H5OutputPtr, const std::vector<H5Attribute>&,
               const std::vector<std::pair<size_t, H5Attribute>>&, H5Status& status) {
  status.code = H5_NOT_BUILT;
  return false;
}
bool h5_describe(const char*, H5Info&, H5Status& status) {
  status.code = H5_NOT_BUILT;
  return false;
}

#else

#include <hdf5.h>

#if defined(__SANITIZE_ADDRESS__)
// The library's clean-up at exit is left out (see quiet_library), so what
// it holds then is no leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libhdf5\n"; }
#endif

bool h5_built_in() { return true; }

namespace {

// netCDF-4 names a dimension that has no variable of its own so.
const char DIMENSION_ONLY[] = "This is a netCDF dimension but not a netCDF variable.";
const char TABLE_NAME[] = "frames";
const char ROW_NAME[] = "row";
const char SIGNATURE_ATTRIBUTE[] = "nebtool_columns";
constexpr uint32_t TABLE_CHUNK_BYTES = 1u << 20;
// The columns form: a group of rows in memory (two of them: one gathers
// while the other goes to the spill), and a column's chunk at most.
constexpr uint64_t SPILL_GROUP_BYTES = 8u << 20;
constexpr uint64_t COLUMN_CHUNK_BYTES = 4u << 20;
constexpr uint32_t COLUMN_CHUNK_ROWS = 65536;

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

hid_t native_of(H5Type type) {
  switch (type) {
    case H5Type::U8:
    case H5Type::BYTES:
      return H5T_NATIVE_UINT8;
    case H5Type::I32:
      return H5T_NATIVE_INT32;
    case H5Type::U32:
      return H5T_NATIVE_UINT32;
    case H5Type::F32:
      return H5T_NATIVE_FLOAT;
    case H5Type::F64:
      return H5T_NATIVE_DOUBLE;
    case H5Type::CHAR:
      break;
  }
  return H5T_C_S1;
}

// The element type of a column's dataset: one character for CHAR (the
// netCDF char form), a fixed string of `length` in the table.
hid_t element_type(const H5Column& c, bool table) {
  if (c.type != H5Type::CHAR) return H5Tcopy(native_of(c.type));
  hid_t t = H5Tcopy(H5T_C_S1);
  if (table) {
    H5Tset_size(t, std::max<uint32_t>(c.length, 1));
    H5Tset_strpad(t, H5T_STR_NULLPAD);
  }
  return t;
}

const char* type_text(H5Type type) {
  switch (type) {
    case H5Type::U8:
      return "uint8";
    case H5Type::I32:
      return "int32";
    case H5Type::U32:
      return "uint32";
    case H5Type::F32:
      return "float32";
    case H5Type::F64:
      return "float64";
    case H5Type::CHAR:
      return "char";
    case H5Type::BYTES:
      return "uint8";
  }
  return "";
}

// What an appended run must find: every column's name, type and length.
std::string signature_of(const H5Layout& layout) {
  std::string s = layout.table ? "table" : "columns";
  for (const H5Column& c : layout.columns) {
    s += '\n';
    s += c.name + " " + type_text(c.type);
    if (c.type == H5Type::CHAR || c.type == H5Type::BYTES) {
      s += '[';
      s += std::to_string(c.length);
      s += ']';
    }
  }
  return s;
}

// Text as netCDF writes it (its length, no NUL), or with `terminated` as
// the dimension scale functions write and read theirs (with the NUL).
bool put_attribute(hid_t object, const H5Attribute& a, bool terminated = false, bool fresh = false) {
  if (!fresh && H5Aexists(object, a.name.c_str()) > 0) H5Adelete(object, a.name.c_str());
  if (a.count == 0) {
    Handle type(H5Tcopy(H5T_C_S1), H5Tclose);
    H5Tset_size(type, std::max<size_t>(a.text.size() + (terminated ? 1 : 0), 1));
    H5Tset_strpad(type, H5T_STR_NULLTERM);
    Handle space(H5Screate(H5S_SCALAR), H5Sclose);
    Handle attr(H5Acreate2(object, a.name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    std::string text = a.text.empty() ? std::string(1, '\0') : a.text;
    return attr.ok() && H5Awrite(attr, type, text.data()) >= 0;
  }
  hsize_t dims[1] = {a.count};
  Handle space(H5Screate_simple(1, dims, nullptr), H5Sclose);
  Handle attr(H5Acreate2(object, a.name.c_str(), native_of(a.type), space, H5P_DEFAULT, H5P_DEFAULT),
              H5Aclose);
  return attr.ok() && H5Awrite(attr, native_of(a.type), a.data.data()) >= 0;
}

// `fresh`: the object is new, so none of them is there yet.
bool put_attributes(hid_t object, const std::vector<H5Attribute>& list, bool fresh = false) {
  for (const H5Attribute& a : list)
    if (!put_attribute(object, a, false, fresh)) return false;
  return true;
}

// The columns form opens a dataset for each chunk it writes and closes it
// again (thousands of open datasets would take some 20 KB each): its
// metadata leaves the cache when it is closed.
hid_t file_access(bool columns) {
  hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
  H5Pset_libver_bounds(fapl, H5F_LIBVER_V110, H5F_LIBVER_V110);
  if (columns) H5Pset_evict_on_close(fapl, 1);
  return fapl;
}

// The library prints its error stack unless told not to, and takes a lock
// of its own on the file, which the temporary file's lock would refuse.
// Its clean-up at exit is left out: after a failed write (a full disk) the
// file cannot be closed, and closing it again at exit crashes the library.
void quiet_library() {
  platform_set_environment("HDF5_USE_FILE_LOCKING", "FALSE");
  H5dont_atexit();
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  // What the library keeps of freed objects for reuse, bounded: after
  // thousands of datasets made and closed it would hold their copies.
  H5set_free_list_limits(1 << 20, 1 << 18, 1 << 20, 1 << 18, 4 << 20, 1 << 20);
}

// Where a dataset's object header lies: opening it there skips the name's
// lookup among thousands of links.
#if H5_VERSION_GE(1, 12, 0)
using ObjectPlace = H5O_token_t;
bool place_of(hid_t object, ObjectPlace& place) {
  H5O_info2_t info;
  if (H5Oget_info3(object, &info, H5O_INFO_BASIC) < 0) return false;
  place = info.token;
  return true;
}
hid_t open_place(hid_t file, const ObjectPlace& place) { return H5Oopen_by_token(file, place); }
#else
using ObjectPlace = haddr_t;
bool place_of(hid_t object, ObjectPlace& place) {
  H5O_info_t info;
  if (H5Oget_info2(object, &info, H5O_INFO_BASIC) < 0) return false;
  place = info.addr;
  return true;
}
hid_t open_place(hid_t file, const ObjectPlace& place) { return H5Oopen_by_addr(file, place); }
#endif

}  // namespace

struct H5Output {
  hid_t file = -1;
  hid_t row_scale = -1;
  hid_t access = -1;        // of the datasets: no chunk cache
  std::vector<hid_t> sets;  // the table (the columns form opens its datasets one at a time)
  H5Layout layout;
  uint32_t chunk_rows = 0;        // rows of a group (0: from the layout)
  // The columns form: every group goes to a scratch file beside the file
  // (the spill), a range of range_rows rows (a chunk of every column) in
  // one of two regions; once a range's rows are all there, each column's
  // chunk is read back and filtered on the filter threads and written on
  // the library's thread.
  uint32_t range_rows = 0;
  uint64_t group_bytes = 0;   // of a group in the spill
  uint64_t region_bytes = 0;  // of a range's groups
  int spill = -1;
  std::string folder;                // the file's, for the spill
  std::vector<ObjectPlace> places;  // per column: its dataset's object header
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

  ~H5Output() {
    stop_writer();
    for (hid_t s : sets)
      if (s >= 0) H5Dclose(s);
    if (row_scale >= 0) H5Dclose(row_scale);
    if (access >= 0) H5Pclose(access);
    if (file >= 0) H5Fclose(file);
    if (spill >= 0) platform_close(spill);
  }

  void stop_writer() {
    if (writer.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        quit = true;
      }
      changed.notify_all();
      writer.join();
    }
    if (ranger.joinable()) ranger.join();
  }
};

void H5OutputDeleter::operator()(H5Output* output) const { delete output; }

namespace {

uint8_t* group_bytes(H5Output& o) { return reinterpret_cast<uint8_t*>(o.group.data()); }

// Lays out the group: per column its chunk of chunk_rows rows (8-byte
// aligned), or chunk_rows records.
bool lay_out_group(H5Output& o) {
  const H5Layout& l = o.layout;
  o.bytes.clear();
  o.at.clear();
  uint64_t row_bytes = 0;
  for (const H5Column& c : l.columns) {
    o.bytes.push_back(h5_type_bytes(c.type, c.length));
    row_bytes += o.bytes.back();
  }
  if (l.table) {
    size_t offset = 0;
    for (uint32_t b : o.bytes) o.at.push_back(offset), offset += b;
    o.record = uint32_t(std::max<size_t>(offset, 1));
  }
  if (!l.table) {
    uint32_t widest = 1;
    for (uint32_t b : o.bytes) widest = std::max(widest, b);
    if (o.range_rows == 0 && l.chunk_rows != 0) o.range_rows = l.chunk_rows;
    if (o.range_rows == 0) {
      // The rows expected split into ranges of equal size: the last range,
      // written after the rows end, is then no larger than the others.
      uint64_t most = std::clamp<uint64_t>(COLUMN_CHUNK_BYTES / widest, 1, COLUMN_CHUNK_ROWS);
      uint64_t ranges = std::max<uint64_t>(1, (l.expected_rows + most - 1) / most);
      uint64_t even = (l.expected_rows + ranges - 1) / ranges;
      o.range_rows = l.expected_rows == 0 ? uint32_t(most)
                                          : uint32_t(std::clamp<uint64_t>((even + 1023) & ~uint64_t(1023), 1, most));
    }
    uint32_t group = l.group_rows != 0
                         ? l.group_rows
                         : uint32_t(std::clamp<uint64_t>(SPILL_GROUP_BYTES / std::max<uint64_t>(row_bytes, 1), 1,
                                                         COLUMN_CHUNK_ROWS));
    o.chunk_rows = std::min(o.range_rows, group);
  } else if (o.chunk_rows == 0) {
    o.chunk_rows = l.chunk_rows != 0 ? l.chunk_rows : h5_chunk_rows(row_bytes);
    o.table_chunk_rows = std::min(o.chunk_rows, std::max<uint32_t>(1, TABLE_CHUNK_BYTES / o.record));
    o.chunk_rows -= o.chunk_rows % o.table_chunk_rows;
  }
  uint64_t total = 0;
  if (l.table) {
    total = uint64_t(o.chunk_rows) * o.record;
  } else {
    for (uint32_t b : o.bytes)
      o.at.push_back(size_t(total)), total += (uint64_t(o.chunk_rows) * b + 7) & ~7ull;
  }
  try {
    o.group.assign(size_t(total / 8 + 1), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  o.group_bytes = o.group.size() * 8;
  o.region_bytes = uint64_t((o.range_rows + o.chunk_rows - 1) / std::max<uint32_t>(o.chunk_rows, 1)) * o.group_bytes;
  return true;
}

hid_t create_dataset(H5Output& o, const char* name, hid_t type, int rank, const hsize_t* chunk,
                     const H5Column* column) {
  hsize_t dims[2] = {column != nullptr ? o.extent : 0, rank > 1 ? chunk[1] : 0};
  hsize_t most[2] = {H5S_UNLIMITED, dims[1]};
  Handle space(H5Screate_simple(rank, dims, most), H5Sclose);
  Handle dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
  H5Pset_obj_track_times(dcpl, 0);
  H5Pset_chunk(dcpl, rank, chunk);
  if (o.layout.compress > 0) {
    H5Pset_shuffle(dcpl);
    H5Pset_deflate(dcpl, unsigned(o.layout.compress));
  }
  if (column != nullptr && column->fill) H5Pset_fill_value(dcpl, type, column->fill_value);
  // The extent runs ahead of the rows and is cut back at the end: with no
  // fill written, the cut leaves the last chunk as it was written.
  H5Pset_fill_time(dcpl, H5D_FILL_TIME_NEVER);
  return H5Dcreate2(o.file, name, type, space, H5P_DEFAULT, dcpl, o.access);
}

// The attributes that attach each column to its dimensions (`row`, and
// `length_N` for the second of a [row, N] column: netCDF readers need a
// scale on every dimension), and on each scale the list of what is
// attached, as the dimension scale functions make them (made here in one
// pass: attaching one at a time rewrites the whole list each time).
struct Back {
  hobj_ref_t set;
  int dimension;
};

bool put_reference_list(hid_t scale, const std::vector<Back>& back) {
  Handle type(H5Tcreate(H5T_COMPOUND, sizeof(Back)), H5Tclose);
  H5Tinsert(type, "dataset", HOFFSET(Back, set), H5T_STD_REF_OBJ);
  H5Tinsert(type, "dimension", HOFFSET(Back, dimension), H5T_NATIVE_INT);
  hsize_t dims[1] = {back.size()};
  Handle space(H5Screate_simple(1, dims, nullptr), H5Sclose);
  Handle attr(H5Acreate2(scale, "REFERENCE_LIST", type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
  return attr.ok() && (back.empty() || H5Awrite(attr, type, back.data()) >= 0);
}

bool make_scale(hid_t set) {
  return put_attribute(set, h5_text("CLASS", "DIMENSION_SCALE"), true) &&
         put_attribute(set, h5_text("NAME", DIMENSION_ONLY), true);
}

bool two_dimensional(const H5Column& c) { return c.type == H5Type::CHAR || c.type == H5Type::BYTES; }

// The datasets of the columns form, each closed once it is made, with its
// attributes and its dimension list.
bool create_columns(H5Output& o, H5Status& status) {
  hsize_t chunk[2] = {o.range_rows, 0};
  Handle scale_type(H5Tcopy(H5T_NATIVE_FLOAT), H5Tclose);
  o.row_scale = create_dataset(o, ROW_NAME, scale_type, 1, chunk, nullptr);
  hobj_ref_t row;
  if (o.row_scale < 0 || !make_scale(o.row_scale) || H5Rcreate(&row, o.file, ROW_NAME, H5R_OBJECT, -1) < 0) {
    status = {H5_CANNOT_CREATE, ROW_NAME};
    return false;
  }
  // The scales of the second dimensions first: the columns refer to them.
  struct Length {
    uint32_t n;
    hid_t set;
    hobj_ref_t ref;
    std::vector<Back> back;
  };
  std::vector<Length> lengths;
  bool ok = true;
  for (const H5Column& c : o.layout.columns) {
    uint32_t n = std::max<uint32_t>(c.length, 1);
    if (!two_dimensional(c) ||
        std::any_of(lengths.begin(), lengths.end(), [n](const Length& x) { return x.n == n; }))
      continue;
    std::string name = "length_" + std::to_string(n);
    hsize_t dims[1] = {n};
    Handle space(H5Screate_simple(1, dims, nullptr), H5Sclose);
    Handle dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    H5Pset_obj_track_times(dcpl, 0);
    hid_t set = H5Dcreate2(o.file, name.c_str(), H5T_NATIVE_FLOAT, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    if (set < 0) {
      status = {H5_CANNOT_CREATE, name};
      ok = false;
      break;
    }
    lengths.push_back({n, set, {}, {}});
    if (!make_scale(set) || H5Rcreate(&lengths.back().ref, o.file, name.c_str(), H5R_OBJECT, -1) < 0) {
      status = {H5_CANNOT_CREATE, name};
      ok = false;
      break;
    }
  }
  std::vector<Back> back;
  o.places.resize(o.layout.columns.size());
  Handle vlen(H5Tvlen_create(H5T_STD_REF_OBJ), H5Tclose);
  for (size_t k = 0; k < o.layout.columns.size() && ok; ++k) {
    const H5Column& c = o.layout.columns[k];
    bool two = two_dimensional(c);
    chunk[1] = std::max<uint32_t>(c.length, 1);
    Handle type(element_type(c, false), H5Tclose);
    Handle set(create_dataset(o, c.name.c_str(), type, two ? 2 : 1, chunk, &c), H5Dclose);
    std::vector<H5Attribute> attributes = c.attributes;
    if (c.fill) {
      H5Attribute f =
          h5_numbers("_FillValue", c.type == H5Type::BYTES ? H5Type::U8 : c.type, c.fill_value, 1);
      if (c.type == H5Type::CHAR) f = h5_text("_FillValue", std::string(1, char(c.fill_value[0])));
      attributes.insert(attributes.begin(), f);
    }
    Back b{};
    ok = set.ok() && put_attributes(set, attributes, true) &&
         H5Rcreate(&b.set, o.file, c.name.c_str(), H5R_OBJECT, -1) >= 0 && place_of(set, o.places[k]);
    if (ok) {
      back.push_back(b);
      hvl_t lists[2] = {{1, &row}, {0, nullptr}};
      if (two) {
        uint32_t n = std::max<uint32_t>(c.length, 1);
        Length& l = *std::find_if(lengths.begin(), lengths.end(), [n](const Length& x) { return x.n == n; });
        lists[1] = {1, &l.ref};
        l.back.push_back({b.set, 1});
      }
      hsize_t dims[1] = {hsize_t(two ? 2 : 1)};
      Handle space(H5Screate_simple(1, dims, nullptr), H5Sclose);
      Handle attr(H5Acreate2(set, "DIMENSION_LIST", vlen, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
      ok = attr.ok() && H5Awrite(attr, vlen, lists) >= 0;
    }
    if (!ok) status = {H5_CANNOT_CREATE, c.name};
  }
  for (Length& l : lengths) {
    if (ok && !put_reference_list(l.set, l.back)) {
      status = {H5_CANNOT_CREATE, "length_" + std::to_string(l.n)};
      ok = false;
    }
    H5Dclose(l.set);
  }
  if (ok && !put_reference_list(o.row_scale, back)) {
    status = {H5_CANNOT_CREATE, ROW_NAME};
    ok = false;
  }
  // The attributes are in the file: thousands of columns' texts need not
  // stay in memory.
  for (H5Column& c : o.layout.columns) std::vector<H5Attribute>().swap(c.attributes);
  // What the making left in the metadata cache is written out now: every
  // dataset's close below looks through what is unwritten there.
  if (ok && H5Fflush(o.file, H5F_SCOPE_LOCAL) < 0) {
    status = {H5_WRITE_FAILED, "flush"};
    ok = false;
  }
  return ok;
}

hid_t table_type(const H5Output& o) {
  hid_t type = H5Tcreate(H5T_COMPOUND, o.record);
  for (size_t c = 0; c < o.layout.columns.size(); ++c) {
    const H5Column& col = o.layout.columns[c];
    Handle t(element_type(col, true), H5Tclose);
    H5Tinsert(type, col.name.c_str(), o.at[c], t);
  }
  return type;
}

bool create_table(H5Output& o, H5Status& status) {
  hsize_t chunk[1] = {o.table_chunk_rows};
  Handle type(table_type(o), H5Tclose);
  hid_t set = create_dataset(o, TABLE_NAME, type, 1, chunk, nullptr);
  o.sets.push_back(set);
  if (set < 0) {
    status = {H5_CANNOT_CREATE, TABLE_NAME};
    return false;
  }
  return true;
}

bool set_extent(H5Output& o, uint64_t rows) {
  hsize_t dims[1] = {rows};
  for (hid_t set : o.sets)
    if (H5Dset_extent(set, dims) < 0) return false;
  return o.row_scale < 0 || H5Dset_extent(o.row_scale, dims) >= 0;
}

// ------------------------------------------------------------ the table

struct Writing {
  H5Output& o;
  std::vector<hid_t> set;  // per job
  std::vector<uint64_t> row;
};

bool write_job(void* context, size_t i) {
  Writing& w = *static_cast<Writing*>(context);
  const H5ChunkJob& j = w.o.jobs[i];
  hsize_t offset[2] = {w.row[i], 0};
  bool raw = w.o.layout.compress == 0 || !j.filtered;
  uint32_t skipped = raw && w.o.layout.compress > 0 ? 0x3u : 0u;
  const uint8_t* bytes = raw ? j.raw : j.out.data();
  size_t size = raw ? j.bytes : j.out.size();
  return H5Dwrite_chunk(w.set[i], H5P_DEFAULT, skipped, offset, size, bytes) >= 0;
}

// Writes `fill` rows of the table's group `g` from row `first` on (the
// unfilled part of its last chunk zeroed).
bool write_rows(H5Output& o, uint8_t* g, uint32_t fill, uint64_t first, H5Status& status) {
  if (fill == 0) return true;
  Writing w{o, {}, {}};
  o.jobs.clear();
  memset(g + size_t(fill) * o.record, 0, size_t(o.chunk_rows - fill) * o.record);
  for (uint32_t r = 0; r < fill; r += o.table_chunk_rows) {
    H5ChunkJob j;
    j.raw = g + size_t(r) * o.record;
    j.bytes = size_t(o.table_chunk_rows) * o.record;
    j.element = o.record;
    o.jobs.push_back(std::move(j));
    w.set.push_back(o.sets[0]);
    w.row.push_back(first + r);
  }
  // The extent grows ahead of the rows, a group's worth at a time.
  if (first + fill > o.extent) {
    uint64_t ahead = std::max<uint64_t>(o.extent, uint64_t(o.chunk_rows) * 16);
    if (!set_extent(o, first + fill + ahead)) {
      status = {H5_WRITE_FAILED, "extent"};
      return false;
    }
    o.extent = first + fill + ahead;
  }
  bool ok = o.layout.compress > 0 ? h5_filter_jobs(o.jobs, o.layout.compress, o.layout.threads, write_job, &w)
                                  : [&] {
                                      for (size_t i = 0; i < o.jobs.size(); ++i)
                                        if (!write_job(&w, i)) return false;
                                      return true;
                                    }();
  if (!ok) {
    status = {H5_WRITE_FAILED, "chunk"};
    return false;
  }
  return true;
}

// ------------------------------------------------------------ the columns

// Where group j of range k lies in the spill (two regions, by the range's parity).
uint64_t spill_offset(const H5Output& o, uint64_t range, uint64_t j) {
  return (range % 2) * o.region_bytes + j * o.group_bytes;
}

bool open_spill(H5Output& o, H5Status& status) {
  if (o.spill >= 0) return true;
  o.spill = platform_open_scratch(o.folder.c_str());
  if (o.spill < 0) {
    status = {H5_WRITE_FAILED, "spill file in " + (o.folder.empty() ? std::string(".") : o.folder)};
    return false;
  }
  return true;
}

// The group of `fill` rows from row `first` on into the spill.
bool spill_group(H5Output& o, const uint8_t* g, uint32_t fill, uint64_t first, H5Status& status) {
  if (fill == 0) return true;
  uint64_t range = first / o.range_rows;
  uint64_t j = (first - range * o.range_rows) / o.chunk_rows;
  if (!open_spill(o, status)) return false;
  if (!platform_write_at(o.spill, g, size_t(o.group_bytes), int64_t(spill_offset(o, range, j)))) {
    status = {H5_WRITE_FAILED, "spill file"};
    return false;
  }
  return true;
}

// A failure on the writer thread, for the converting thread (under the lock).
void note_failure(H5Output& o, const H5Status& status) {
  int error = errno;
  o.writer_failed = true;
  o.writer_status = status;
  if (o.writer_status.error == 0) o.writer_status.error = error;
}

// Writes the chunks of range `range`, `rows` rows of it in the spill: a
// column's chunk is read back and filtered on the filter threads, and its
// dataset opened, extended, given the chunk and closed here, in order.
struct RangeWriting {
  H5Output& o;
  uint64_t range;
  uint64_t first;  // its first row
  uint32_t rows;
  bool extend;  // the datasets' extent is not first + rows
  H5Status status;
};

bool make_column_chunk(void* context, size_t c, std::vector<uint8_t>& raw, uint32_t& element) {
  RangeWriting& w = *static_cast<RangeWriting*>(context);
  const H5Output& o = w.o;
  const H5Column& col = o.layout.columns[c];
  size_t bytes = o.bytes[c];
  element = two_dimensional(col) ? 1 : o.bytes[c];
  // The rows read over what the buffer held; past them the chunk is zeros.
  raw.resize(size_t(o.range_rows) * bytes);
  for (uint32_t at = 0, j = 0; at < w.rows; at += o.chunk_rows, ++j) {
    uint32_t n = std::min(o.chunk_rows, w.rows - at);
    if (!platform_read_at(o.spill, raw.data() + size_t(at) * bytes, size_t(n) * bytes,
                          int64_t(spill_offset(o, w.range, j) + o.at[c])))
      return false;
  }
  memset(raw.data() + size_t(w.rows) * bytes, 0, size_t(o.range_rows - w.rows) * bytes);
  return true;
}

bool write_column_chunk(void* context, size_t c, const uint8_t* bytes, size_t size, bool filtered) {
  RangeWriting& w = *static_cast<RangeWriting*>(context);
  H5Output& o = w.o;
  const H5Column& col = o.layout.columns[c];
  Handle set(open_place(o.file, o.places[c]), H5Dclose);
  hsize_t dims[2] = {w.first + w.rows, std::max<uint32_t>(col.length, 1)};
  hsize_t offset[2] = {w.first, 0};
  uint32_t skipped = !filtered && o.layout.compress > 0 ? 0x3u : 0u;
  bool ok = set.ok() && (!w.extend || H5Dset_extent(set, dims) >= 0) &&
            H5Dwrite_chunk(set, H5P_DEFAULT, skipped, offset, size, bytes) >= 0;
  if (!ok) w.status = {H5_WRITE_FAILED, col.name};
  return ok;
}

// The datasets are made as long as the rows expected; a range that ends
// further, or the last one when they are fewer, sets their extent.
bool write_range(H5Output& o, uint64_t range, uint32_t rows, bool last, H5Status& status) {
  RangeWriting w{o, range, range * o.range_rows, rows, false, {}};
  w.extend = w.first + rows > o.extent || (last && w.first + rows != o.extent);
  if (H5Fflush(o.file, H5F_SCOPE_LOCAL) < 0) {
    status = {H5_WRITE_FAILED, "flush"};
    return false;
  }
  H5ChunkStream stream;
  stream.count = o.layout.columns.size();
  stream.level = o.layout.compress;
  stream.threads = o.layout.threads;
  stream.context = &w;
  stream.make = make_column_chunk;
  stream.write = write_column_chunk;
  if (!h5_filter_stream(stream)) {
    status = w.status.code != H5_OK ? w.status : H5Status{H5_WRITE_FAILED, "spill file"};
    return false;
  }
  if (w.extend) o.extent = w.first + rows;
  return true;
}

bool set_column_extents(H5Output& o, uint64_t rows, H5Status& status) {
  for (size_t k = 0; k < o.layout.columns.size(); ++k) {
    const H5Column& c = o.layout.columns[k];
    Handle set(open_place(o.file, o.places[k]), H5Dclose);
    hsize_t dims[2] = {rows, std::max<uint32_t>(c.length, 1)};
    if (!set.ok() || H5Dset_extent(set, dims) < 0) {
      status = {H5_WRITE_FAILED, c.name};
      return false;
    }
  }
  o.extent = rows;
  return true;
}

// A group of the columns form: into the spill, and the range written once
// its rows are all there.
bool take_group(H5Output& o, const uint8_t* g, uint32_t fill, uint64_t first, H5Status& status) {
  if (!spill_group(o, g, fill, first, status)) return false;
  return (first + fill) % o.range_rows != 0 ||
         write_range(o, (first + fill) / o.range_rows - 1, o.range_rows, false, status);
}

// Waits for the writer to be done with its group; false when it failed.
bool wait_writer(H5Output& o, H5Status& status) {
  std::unique_lock<std::mutex> lock(o.mutex);
  o.changed.wait(lock, [&] { return !o.pending; });
  if (!o.writer_failed) return true;
  status = o.writer_status;
  return false;
}

// On the writer thread: a full range is written on the library's thread,
// once the one before it is written (their regions of the spill alternate).
bool start_range(H5Output* o, uint64_t range, H5Status& status) {
  if (o->ranger.joinable()) o->ranger.join();
  {
    std::lock_guard<std::mutex> lock(o->mutex);
    if (o->writer_failed) return true;
  }
  try {
    o->ranger = std::thread([o, range] {
      H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
      H5Status failure;
      if (!write_range(*o, range, o->range_rows, false, failure)) {
        std::lock_guard<std::mutex> lock(o->mutex);
        note_failure(*o, failure);
      }
    });
  } catch (...) {
    return write_range(*o, range, o->range_rows, false, status);
  }
  return true;
}

void run_writer(H5Output* o) {
  // The library's error stack is this thread's own: it is kept quiet too.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  std::unique_lock<std::mutex> lock(o->mutex);
  for (;;) {
    o->changed.wait(lock, [&] { return o->pending || o->quit; });
    if (!o->pending) return;
    uint32_t fill = o->pending_fill;
    uint64_t first = o->pending_rows;
    lock.unlock();
    H5Status status;
    uint8_t* g = reinterpret_cast<uint8_t*>(o->spare.data());
    bool ok;
    if (o->layout.table)
      ok = write_rows(*o, g, fill, first, status);
    else
      ok = spill_group(*o, g, fill, first, status) &&
           ((first + fill) % o->range_rows != 0 || start_range(o, (first + fill) / o->range_rows - 1, status));
    lock.lock();
    if (!ok) note_failure(*o, status);
    o->pending = false;
    o->changed.notify_all();
  }
}

// Waits until the writer is idle: its group taken and no range being
// written; false when it failed.
bool settle_writer(H5Output& o, H5Status& status) {
  if (!wait_writer(o, status)) return false;
  o.stop_writer();
  if (o.writer_failed) {
    status = o.writer_status;
    return false;
  }
  return true;
}

// The group is full: handed to the writer thread (with more than one
// thread), or written here.
bool write_group(H5Output& o, H5Status& status) {
  if (o.layout.threads <= 1) {
    bool ok = o.layout.table ? write_rows(o, group_bytes(o), o.fill, o.rows, status)
                             : take_group(o, group_bytes(o), o.fill, o.rows, status);
    if (!ok) return false;
  } else {
    if (!wait_writer(o, status)) return false;
    try {
      if (o.spare.size() != o.group.size()) o.spare.assign(o.group.size(), 0);
      if (!o.writer.joinable()) o.writer = std::thread(run_writer, &o);
    } catch (...) {
      status = {H5_NO_MEMORY, ""};
      return false;
    }
    std::swap(o.group, o.spare);
    {
      std::lock_guard<std::mutex> lock(o.mutex);
      o.pending_fill = o.fill;
      o.pending_rows = o.rows;
      o.pending = true;
    }
    o.changed.notify_all();
  }
  o.rows += o.fill;
  o.fill = 0;
  return true;
}

}  // namespace

namespace {

// The datasets' access (no chunk cache: whole chunks are written) and the
// spill's folder, that of the file.
void prepare_output(H5Output& o, const char* path) {
  o.access = H5Pcreate(H5P_DATASET_ACCESS);
  H5Pset_chunk_cache(o.access, 0, 0, 1.0);
  o.folder.assign(path, platform_name_start(path));
}

}  // namespace

H5OutputPtr h5_create(const char* path, const H5Layout& layout, H5Status& status) {
  quiet_library();
  status = H5Status{};
  H5OutputPtr o(new H5Output());
  o->layout = layout;
  if (!layout.table) o->extent = layout.expected_rows;
  if (!lay_out_group(*o)) {
    status = {H5_NO_MEMORY, ""};
    return nullptr;
  }
  prepare_output(*o, path);
  Handle fapl(file_access(!layout.table), H5Pclose);
  Handle fcpl(H5Pcreate(H5P_FILE_CREATE), H5Pclose);
  H5Pset_obj_track_times(fcpl, 0);
  o->file = H5Fcreate(path, H5F_ACC_TRUNC, fcpl, fapl);
  if (o->file < 0) {
    status = {H5_CANNOT_CREATE, path};
    return nullptr;
  }
  std::vector<H5Attribute> root = layout.root;
  root.push_back(h5_text(SIGNATURE_ATTRIBUTE, signature_of(layout)));
  if (!put_attributes(o->file, root)) {
    status = {H5_CANNOT_CREATE, "/"};
    return nullptr;
  }
  if (!layout.table && layout.threads > 1) {
    // The library's thread makes the datasets; the rows go to the spill
    // meanwhile, and the first range waits for it.
    H5Output* out = o.get();
    try {
      o->ranger = std::thread([out] {
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        H5Status failure;
        if (!create_columns(*out, failure)) {
          std::lock_guard<std::mutex> lock(out->mutex);
          note_failure(*out, failure);
        }
      });
      return o;
    } catch (...) {
      // No thread: they are made here.
    }
  }
  if (!(layout.table ? create_table(*o, status) : create_columns(*o, status))) return nullptr;
  return o;
}

namespace {

std::string read_text_attribute(hid_t object, const char* name) {
  if (H5Aexists(object, name) <= 0) return std::string();
  Handle attr(H5Aopen(object, name, H5P_DEFAULT), H5Aclose);
  Handle type(H5Aget_type(attr), H5Tclose);
  if (H5Tget_class(type) != H5T_STRING || H5Tis_variable_str(type) > 0) return std::string();
  std::string text(H5Tget_size(type), '\0');
  Handle memory(H5Tcopy(type), H5Tclose);
  if (H5Aread(attr, memory, text.data()) < 0) return std::string();
  return std::string(text.c_str());
}

// The first line where two signatures differ, as a column name.
std::string first_difference(const std::string& a, const std::string& b) {
  size_t i = 0, line = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i])
    if (a[i++] == '\n') line = i;
  std::string rest = b.substr(line, b.find('\n', line) - line);
  if (rest.empty()) rest = a.substr(line, a.find('\n', line) - line);
  return rest.substr(0, rest.find(' '));
}

}  // namespace

H5OutputPtr h5_open_append(const char* path, H5Layout& layout, uint64_t& rows, H5Status& status) {
  quiet_library();
  status = H5Status{};
  rows = 0;
  if (H5Fis_hdf5(path) <= 0) {
    status = {H5_NOT_HDF5, path};
    return nullptr;
  }
  H5OutputPtr o(new H5Output());
  o->layout = layout;
  prepare_output(*o, path);
  Handle fapl(file_access(!layout.table), H5Pclose);
  o->file = H5Fopen(path, H5F_ACC_RDWR, fapl);
  if (o->file < 0) {
    status = {H5_NOT_HDF5, path};
    return nullptr;
  }
  std::string theirs = read_text_attribute(o->file, SIGNATURE_ATTRIBUTE);
  if (theirs.empty()) {
    status = {H5_NOT_HDF5, path};
    return nullptr;
  }
  std::string ours = signature_of(layout);
  if (theirs != ours) {
    status = {H5_OTHER_COLUMNS, first_difference(theirs, ours)};
    return nullptr;
  }
  if (layout.columns.empty()) {
    status = {H5_NOT_HDF5, path};
    return nullptr;
  }
  // The chunk rows and the rows it holds, from the table or the first column.
  const char* first_name = layout.table ? TABLE_NAME : layout.columns[0].name.c_str();
  Handle first(H5Dopen2(o->file, first_name, o->access), H5Dclose);
  if (!first.ok()) {
    status = {H5_OTHER_COLUMNS, first_name};
    return nullptr;
  }
  Handle dcpl(H5Dget_create_plist(first), H5Pclose);
  hsize_t chunk[2] = {1, 1};
  if (H5Pget_chunk(dcpl, 2, chunk) < 1 || chunk[0] == 0 || chunk[0] > 0xffffffffu) {
    status = {H5_NOT_HDF5, path};
    return nullptr;
  }
  hsize_t dims[2] = {0, 0};
  H5Sget_simple_extent_dims(Handle(H5Dget_space(first), H5Sclose), dims, nullptr);
  rows = dims[0];
  o->layout.compress = H5Pget_nfilters(dcpl) > 0 ? std::max(o->layout.compress, 1) : 0;
  if (layout.table) {
    o->sets.push_back(first.id);
    first.id = -1;
    o->record = 0;
    o->table_chunk_rows = uint32_t(chunk[0]);
    uint64_t row_bytes = 0;
    for (const H5Column& c : layout.columns) row_bytes += h5_type_bytes(c.type, c.length);
    uint32_t group = h5_chunk_rows(row_bytes);
    o->chunk_rows = std::max(o->table_chunk_rows, group - group % o->table_chunk_rows);
  } else {
    o->row_scale = H5Dopen2(o->file, ROW_NAME, o->access);
    o->range_rows = uint32_t(chunk[0]);
  }
  if (!lay_out_group(*o)) {
    status = {H5_NO_MEMORY, ""};
    return nullptr;
  }
  // The last, partial chunk is read back and written again with the new rows.
  uint32_t unit = layout.table ? o->table_chunk_rows : o->range_rows;
  uint32_t partial = uint32_t(rows % unit);
  o->rows = rows - partial;
  o->extent = rows;
  o->fill = partial;
  if (layout.table) {
    if (partial > 0) {
      hsize_t start[1] = {o->rows}, count[1] = {partial};
      Handle file_space(H5Dget_space(o->sets[0]), H5Sclose);
      H5Sselect_hyperslab(file_space, H5S_SELECT_SET, start, nullptr, count, nullptr);
      Handle memory(H5Screate_simple(1, count, nullptr), H5Sclose);
      Handle type(table_type(*o), H5Tclose);
      if (H5Dread(o->sets[0], type, memory, file_space, H5P_DEFAULT, group_bytes(*o)) < 0) {
        status = {H5_NOT_HDF5, TABLE_NAME};
        return nullptr;
      }
    }
    layout.chunk_rows = o->chunk_rows;
    return o;
  }
  // The columns form: every column's partial chunk read whole (once: a read
  // of part of a chunk inflates all of it), its full groups into the spill
  // and the rest into the group.
  uint64_t range = o->rows / o->range_rows;
  uint32_t spilled = partial - partial % o->chunk_rows;
  if (spilled > 0 && !open_spill(*o, status)) return nullptr;
  std::vector<uint8_t> column;
  for (size_t c = 0; c < layout.columns.size(); ++c) {
    const H5Column& col = layout.columns[c];
    Handle set(H5Dopen2(o->file, col.name.c_str(), o->access), H5Dclose);
    o->places.emplace_back();
    if (!set.ok() || !place_of(set, o->places.back())) {
      status = {H5_OTHER_COLUMNS, col.name};
      return nullptr;
    }
    if (partial == 0) continue;
    size_t bytes = o->bytes[c];
    column.resize(size_t(partial) * bytes);
    hsize_t start[2] = {o->rows, 0};
    hsize_t count[2] = {partial, hsize_t(std::max<uint32_t>(col.length, 1))};
    Handle file_space(H5Dget_space(set), H5Sclose);
    H5Sselect_hyperslab(file_space, H5S_SELECT_SET, start, nullptr, count, nullptr);
    Handle memory(H5Screate_simple(two_dimensional(col) ? 2 : 1, count, nullptr), H5Sclose);
    Handle type(element_type(col, false), H5Tclose);
    if (H5Dread(set, type, memory, file_space, H5P_DEFAULT, column.data()) < 0) {
      status = {H5_NOT_HDF5, col.name};
      return nullptr;
    }
    for (uint32_t at = 0, j = 0; at < spilled; at += o->chunk_rows, ++j)
      if (!platform_write_at(o->spill, column.data() + size_t(at) * bytes, size_t(o->chunk_rows) * bytes,
                             int64_t(spill_offset(*o, range, j) + o->at[c]))) {
        status = {H5_WRITE_FAILED, "spill file"};
        return nullptr;
      }
    memcpy(group_bytes(*o) + o->at[c], column.data() + size_t(spilled) * bytes, size_t(partial - spilled) * bytes);
  }
  o->rows += spilled;
  o->fill = partial - spilled;
  layout.chunk_rows = o->range_rows;
  return o;
}

uint8_t* h5_slot(H5Output& o, size_t c, uint32_t& stride) {
  uint8_t* g = group_bytes(o);
  if (o.layout.table) {
    stride = o.record;
    return g + size_t(o.fill) * o.record + o.at[c];
  }
  stride = o.bytes[c];
  return g + o.at[c] + size_t(o.fill) * o.bytes[c];
}

uint32_t h5_room(const H5Output& o) {
  uint32_t room = o.chunk_rows - o.fill;
  if (o.layout.table) return room;
  // A group ends with its range (a group starts in the range it ends in).
  uint64_t end = (o.rows / o.range_rows + 1) * o.range_rows;
  return std::min<uint32_t>(room, uint32_t(end - o.rows - o.fill));
}

bool h5_advance(H5Output& o, uint32_t rows, H5Status& status) {
  o.fill += rows;
  return h5_room(o) > 0 || write_group(o, status);
}

bool h5_finish(H5OutputPtr o, const std::vector<H5Attribute>& root,
               const std::vector<std::pair<size_t, H5Attribute>>& columns, H5Status& status) {
  status = H5Status{};
  if (!settle_writer(*o, status)) return false;
  uint64_t total = o->rows + o->fill;
  if (o->layout.table) {
    if (!write_rows(*o, group_bytes(*o), o->fill, o->rows, status)) return false;
  } else if (total % o->range_rows != 0) {
    // The last group, and the range it ends.
    if (!spill_group(*o, group_bytes(*o), o->fill, o->rows, status) ||
        !write_range(*o, total / o->range_rows, uint32_t(total % o->range_rows), true, status))
      return false;
  } else if (o->extent != total && !set_column_extents(*o, total, status)) {
    // No range was written last (none, or the last one was full), and the
    // datasets have the extent of the rows expected.
    return false;
  }
  o->rows = total;
  o->fill = 0;
  if (!set_extent(*o, o->rows) || !put_attributes(o->file, root)) {
    status = {H5_WRITE_FAILED, "/"};
    return false;
  }
  for (const auto& [k, a] : columns) {
    H5Attribute named = a;
    bool ok;
    if (o->layout.table) {
      named.name = o->layout.columns[k].name + "_" + a.name;
      ok = put_attribute(o->sets[0], named);
    } else {
      Handle set(H5Dopen2(o->file, o->layout.columns[k].name.c_str(), o->access), H5Dclose);
      ok = set.ok() && put_attribute(set, named);
    }
    if (!ok) {
      status = {H5_WRITE_FAILED, o->layout.columns[k].name};
      return false;
    }
  }
  for (hid_t& s : o->sets) {
    herr_t closed = H5Dclose(s);
    s = -1;
    if (closed < 0) status = {H5_WRITE_FAILED, "close"};
  }
  if (o->row_scale >= 0 && H5Dclose(o->row_scale) < 0) status = {H5_WRITE_FAILED, "close"};
  o->row_scale = -1;
  if (H5Fclose(o->file) < 0) status = {H5_WRITE_FAILED, "close"};
  o->file = -1;
  return status.code == H5_OK;
}

// ------------------------------------------------------------ describing a file

namespace {

std::string attribute_text(hid_t attr) {
  Handle type(H5Aget_type(attr), H5Tclose);
  Handle space(H5Aget_space(attr), H5Sclose);
  hssize_t n = H5Sget_simple_extent_npoints(space);
  H5T_class_t kind = H5Tget_class(type);
  if (kind == H5T_STRING && H5Tis_variable_str(type) <= 0) {
    std::string text(H5Tget_size(type) * size_t(std::max<hssize_t>(n, 1)), '\0');
    Handle memory(H5Tcopy(type), H5Tclose);
    if (H5Aread(attr, memory, text.data()) < 0) return std::string();
    return std::string(text.c_str());
  }
  if (kind == H5T_INTEGER && n > 0 && n <= 64) {
    // Whole numbers exactly, in their own sign.
    bool is_signed = H5Tget_sign(type) == H5T_SGN_2;
    std::vector<unsigned long long> values(static_cast<size_t>(n));
    if (H5Aread(attr, is_signed ? H5T_NATIVE_LLONG : H5T_NATIVE_ULLONG, values.data()) < 0)
      return std::string();
    std::string text;
    for (unsigned long long v : values) {
      char one[32];
      if (is_signed) {
        long long x;
        memcpy(&x, &v, sizeof x);
        snprintf(one, sizeof one, "%lld", x);
      } else {
        snprintf(one, sizeof one, "%llu", v);
      }
      text += (text.empty() ? "" : " ") + std::string(one);
    }
    return text;
  }
  if (kind == H5T_FLOAT && n > 0 && n <= 64) {
    std::vector<double> values(static_cast<size_t>(n));
    if (H5Aread(attr, H5T_NATIVE_DOUBLE, values.data()) < 0) return std::string();
    std::string text;
    for (double v : values) {
      char one[32];
      snprintf(one, sizeof one, "%.9g", v);
      text += (text.empty() ? "" : " ") + std::string(one);
    }
    return text;
  }
  return std::string();
}

herr_t note_attribute(hid_t object, const char* name, const H5A_info_t*, void* context) {
  auto& list = *static_cast<std::vector<std::pair<std::string, std::string>>*>(context);
  if (strcmp(name, "DIMENSION_LIST") == 0 || strcmp(name, "REFERENCE_LIST") == 0) return 0;
  Handle attr(H5Aopen(object, name, H5P_DEFAULT), H5Aclose);
  list.emplace_back(name, attribute_text(attr));
  return 0;
}

std::string type_name(hid_t type, hsize_t second) {
  std::string name;
  size_t size = H5Tget_size(type);
  switch (H5Tget_class(type)) {
    case H5T_INTEGER:
      name = (H5Tget_sign(type) == H5T_SGN_NONE ? "uint" : "int") + std::to_string(8 * size);
      break;
    case H5T_FLOAT:
      name = "float" + std::to_string(8 * size);
      break;
    case H5T_STRING:
      name = size == 1 ? "char" : "string[" + std::to_string(size) + "]";
      break;
    case H5T_COMPOUND:
      name = "compound";
      break;
    default:
      name = "other";
  }
  if (second > 0) name += "[" + std::to_string(second) + "]";
  return name;
}

herr_t note_dataset(hid_t group, const char* name, const H5L_info_t*, void* context) {
  H5Info& info = *static_cast<H5Info*>(context);
  H5O_info_t object;
  if (H5Oget_info_by_name(group, name, &object, H5P_DEFAULT) < 0 || object.type != H5O_TYPE_DATASET) return 0;
  Handle set(H5Dopen2(group, name, H5P_DEFAULT), H5Dclose);
  Handle type(H5Dget_type(set), H5Tclose);
  hsize_t dims[2] = {0, 0};
  int rank = H5Sget_simple_extent_dims(Handle(H5Dget_space(set), H5Sclose), dims, nullptr);
  if (H5Tget_class(type) == H5T_COMPOUND) {
    for (int m = 0; m < H5Tget_nmembers(type); ++m) {
      H5Info::Item item;
      char* member = H5Tget_member_name(type, unsigned(m));
      item.name = std::string(name) + "." + member;
      H5free_memory(member);
      Handle t(H5Tget_member_type(type, unsigned(m)), H5Tclose);
      item.type = type_name(t, 0);
      item.rows = dims[0];
      info.items.push_back(item);
    }
    return 0;
  }
  H5Info::Item item;
  item.name = name;
  item.type = type_name(type, rank > 1 ? dims[1] : 0);
  item.rows = dims[0];
  hsize_t at = 0;
  H5Aiterate2(set, H5_INDEX_NAME, H5_ITER_INC, &at, note_attribute, &item.attributes);
  info.items.push_back(item);
  return 0;
}

}  // namespace

bool h5_describe(const char* path, H5Info& info, H5Status& status) {
  quiet_library();
  status = H5Status{};
  if (H5Fis_hdf5(path) <= 0) {
    status = {H5_NOT_HDF5, path};
    return false;
  }
  Handle file(H5Fopen(path, H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  if (!file.ok()) {
    status = {H5_NOT_HDF5, path};
    return false;
  }
  hsize_t at = 0;
  H5Aiterate2(file, H5_INDEX_NAME, H5_ITER_INC, &at, note_attribute, &info.root);
  at = 0;
  H5Literate(file, H5_INDEX_NAME, H5_ITER_INC, &at, note_dataset, &info);
  return true;
}

#endif
