// HDF5 output files: what every piece shares (the library's settings, the
// attributes, the output's state), and the steps of a build without
// libhdf5. internal/hdf5_internal.h lists the pieces.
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

#include "base.h"

uint32_t h5_type_bytes(H5Type type, uint32_t length) {
  switch (type) {
    case H5Type::U8:
      return 1;
    case H5Type::I32:
    case H5Type::U32:
    case H5Type::F32:
      return 4;
    case H5Type::I64:
    case H5Type::U64:
    case H5Type::F64:
      return 8;
    case H5Type::CHAR:
    case H5Type::BYTES:
      return length;
  }
  return 0;
}

H5Attribute h5_text(const std::string& name, const std::string& text) {
  H5Attribute a;
  a.name = name;
  a.text = text;
  return a;
}

H5Attribute h5_numbers(const std::string& name, H5Type type, const void* values, uint32_t count) {
  H5Attribute a;
  a.name = name;
  a.type = type;
  a.count = count;
  const uint8_t* bytes = static_cast<const uint8_t*>(values);
  a.data.assign(bytes, bytes + size_t(count) * h5_type_bytes(type, 1));
  return a;
}

// A chunk group of about 32 MiB (its filtered copies take as much again).
constexpr uint64_t GROUP_BYTES = 32u << 20;
constexpr uint32_t CHUNK_ROWS_MAX = 65536;

uint32_t h5_chunk_rows(uint64_t row_bytes) {
  if (row_bytes == 0) return CHUNK_ROWS_MAX;
  return uint32_t(std::clamp<uint64_t>(GROUP_BYTES / row_bytes, 1, CHUNK_ROWS_MAX));
}

// The datatype message of a compound type in the encoding libhdf5 1.10
// uses with the 1.10 format (version 3): 8 bytes, then per field its name
// with a NUL, its offset in as few bytes as the record's size takes, and
// its type (8 bytes, and 4 more for an integer, 12 for a float).
uint64_t h5_table_type_bytes(const H5Layout& layout) {
  uint64_t record = 0;
  for (const H5Column& c : layout.columns) record += h5_type_bytes(c.type, c.length);
  uint64_t offset = record < (1u << 8) ? 1 : record < (1u << 16) ? 2 : record < (1u << 24) ? 3 : 4;
  uint64_t bytes = 8;
  for (const H5Column& c : layout.columns) {
    uint64_t properties = c.type == H5Type::CHAR ? 0 : c.type == H5Type::F32 || c.type == H5Type::F64 ? 12 : 4;
    bytes += c.name.size() + 1 + offset + 8 + properties;
  }
  return bytes;
}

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
bool h5_read_cell(H5Output&, size_t, uint64_t, void*, H5Status& status) {
  status.code = H5_NOT_BUILT;
  return false;
}
bool h5_read_attribute(H5Output&, size_t, const char*, H5Attribute&, H5Status& status) {
  status.code = H5_NOT_BUILT;
  return false;
}
bool h5_describe(const char*, const std::vector<std::string>&, const std::vector<std::string>&, H5Info&,
                 H5Status& status) {
  status.code = H5_NOT_BUILT;
  return false;
}

#else

#include "hdf5_internal.h"

#if defined(__SANITIZE_ADDRESS__)
// The library's clean-up at exit is left out (see quiet_library), so what
// it holds then is no leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libhdf5\n"; }
#endif

bool h5_built_in() { return true; }

namespace h5out {

hid_t native_of(H5Type type) {
  switch (type) {
    case H5Type::U8:
    case H5Type::BYTES:
      return H5T_NATIVE_UINT8;
    case H5Type::I32:
      return H5T_NATIVE_INT32;
    case H5Type::U32:
      return H5T_NATIVE_UINT32;
    case H5Type::I64:
      return H5T_NATIVE_INT64;
    case H5Type::U64:
      return H5T_NATIVE_UINT64;
    case H5Type::F32:
      return H5T_NATIVE_FLOAT;
    case H5Type::F64:
      return H5T_NATIVE_DOUBLE;
    case H5Type::CHAR:
      break;
  }
  return H5T_C_S1;
}

hid_t element_type(const H5Column& c, bool table) {
  if (c.type != H5Type::CHAR) return H5Tcopy(native_of(c.type));
  hid_t t = H5Tcopy(H5T_C_S1);
  if (table) {
    H5Tset_size(t, std::max<uint32_t>(c.length, 1));
    H5Tset_strpad(t, H5T_STR_NULLPAD);
  }
  return t;
}

bool two_dimensional(const H5Column& c) { return c.type == H5Type::CHAR || c.type == H5Type::BYTES; }

namespace {

const char* type_text(H5Type type) {
  switch (type) {
    case H5Type::U8:
      return "uint8";
    case H5Type::I32:
      return "int32";
    case H5Type::U32:
      return "uint32";
    case H5Type::I64:
      return "int64";
    case H5Type::U64:
      return "uint64";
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

}  // namespace

std::string signature_of(const H5Layout& layout) {
  std::string s = layout.table ? "table" : "columns";
  for (const H5Column& c : layout.columns) {
    s += '\n';
    s += c.name + " " + type_text(c.type);
    if (two_dimensional(c)) {
      s += '[';
      s += std::to_string(c.length);
      s += ']';
    }
  }
  return s;
}

bool put_attribute(hid_t object, const H5Attribute& a, bool terminated, bool fresh) {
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

bool put_attributes(hid_t object, const std::vector<H5Attribute>& list, bool fresh) {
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

#if H5_VERSION_GE(1, 12, 0)
bool place_of(hid_t object, ObjectPlace& place) {
  H5O_info2_t info;
  if (H5Oget_info3(object, &info, H5O_INFO_BASIC) < 0) return false;
  place = info.token;
  return true;
}
hid_t open_place(hid_t file, const ObjectPlace& place) { return H5Oopen_by_token(file, place); }
#else
bool place_of(hid_t object, ObjectPlace& place) {
  H5O_info_t info;
  if (H5Oget_info2(object, &info, H5O_INFO_BASIC) < 0) return false;
  place = info.addr;
  return true;
}
hid_t open_place(hid_t file, const ObjectPlace& place) { return H5Oopen_by_addr(file, place); }
#endif

}  // namespace h5out

H5Output::~H5Output() {
  stop_writer();
  for (hid_t s : sets)
    if (s >= 0) H5Dclose(s);
  if (row_scale >= 0) H5Dclose(row_scale);
  if (access >= 0) H5Pclose(access);
  if (file >= 0) H5Fclose(file);
  if (spill >= 0) platform_close(spill);
}

void H5Output::stop_writer() {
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

void H5OutputDeleter::operator()(H5Output* output) const { delete output; }

#endif
