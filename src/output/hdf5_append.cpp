// An HDF5 output file opened for more rows (--append): it must be one this
// tool wrote with the same columns; its chunking is taken from it, and its
// last, partial chunk is read back to be written again with the new rows.
#include "hdf5_file.h"

#if defined(NEBCSV_HAVE_HDF5)

#include <algorithm>
#include <cstring>

#include "base.h"
#include "hdf5_internal.h"

namespace h5out {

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

// A text attribute, or up to 64 numbers as int64, uint64 or float64.
bool read_attribute_of(hid_t object, const std::string& name, H5Attribute& a) {
  if (H5Aexists(object, name.c_str()) <= 0) return false;
  Handle attr(H5Aopen(object, name.c_str(), H5P_DEFAULT), H5Aclose);
  Handle type(H5Aget_type(attr), H5Tclose);
  Handle space(H5Aget_space(attr), H5Sclose);
  if (!attr.ok() || !type.ok() || !space.ok()) return false;
  a = H5Attribute{};
  a.name = name;
  H5T_class_t kind = H5Tget_class(type);
  if (kind == H5T_STRING) {
    a.text = read_text_attribute(object, name.c_str());
    return true;
  }
  hssize_t n = H5Sget_simple_extent_npoints(space);
  if ((kind != H5T_INTEGER && kind != H5T_FLOAT) || n < 1 || n > 64) return false;
  a.type = kind == H5T_FLOAT ? H5Type::F64 : H5Tget_sign(type) == H5T_SGN_NONE ? H5Type::U64 : H5Type::I64;
  a.count = uint32_t(n);
  a.data.resize(size_t(n) * 8);
  return H5Aread(attr, native_of(a.type), a.data.data()) >= 0;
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

// Opens the file for writing, when it is one this tool wrote with the
// layout's columns.
bool open_checked(H5Output& o, const char* path, const H5Layout& layout, H5Status& status) {
  Handle fapl(file_access(!layout.table), H5Pclose);
  o.file = H5Fopen(path, H5F_ACC_RDWR, fapl);
  if (o.file < 0) {
    status = {H5_NOT_HDF5, path};
    return false;
  }
  std::string theirs = read_text_attribute(o.file, SIGNATURE_ATTRIBUTE);
  if (theirs.empty()) {
    status = {H5_NOT_HDF5, path};
    return false;
  }
  std::string ours = signature_of(layout);
  if (theirs != ours) {
    status = {H5_OTHER_COLUMNS, first_difference(theirs, ours)};
    return false;
  }
  if (layout.columns.empty()) {
    status = {H5_NOT_HDF5, path};
    return false;
  }
  return true;
}

// The chunk rows, the filters and the rows the file holds, from `first`
// (the table, which the output keeps open, or the first column).
bool take_chunking(H5Output& o, Handle& first, const char* path, uint64_t& rows, H5Status& status) {
  const H5Layout& layout = o.layout;
  Handle dcpl(H5Dget_create_plist(first), H5Pclose);
  hsize_t chunk[2] = {1, 1};
  if (H5Pget_chunk(dcpl, 2, chunk) < 1 || chunk[0] == 0 || chunk[0] > 0xffffffffu) {
    status = {H5_NOT_HDF5, path};
    return false;
  }
  hsize_t dims[2] = {0, 0};
  H5Sget_simple_extent_dims(Handle(H5Dget_space(first), H5Sclose), dims, nullptr);
  rows = dims[0];
  o.layout.compress = H5Pget_nfilters(dcpl) > 0 ? std::max(o.layout.compress, 1) : 0;
  if (layout.table) {
    o.sets.push_back(first.id);
    first.id = -1;
    o.record = 0;
    o.table_chunk_rows = uint32_t(chunk[0]);
    uint64_t row_bytes = 0;
    for (const H5Column& c : layout.columns) row_bytes += h5_type_bytes(c.type, c.length);
    uint32_t group = h5_chunk_rows(row_bytes);
    o.chunk_rows = std::max(o.table_chunk_rows, group - group % o.table_chunk_rows);
  } else {
    o.row_scale = H5Dopen2(o.file, ROW_NAME, o.access);
    o.range_rows = uint32_t(chunk[0]);
  }
  return true;
}

// The table's partial chunk into the group.
bool reload_table_rows(H5Output& o, uint32_t partial, H5Status& status) {
  if (partial == 0) return true;
  hsize_t start[1] = {o.rows}, count[1] = {partial};
  Handle file_space(H5Dget_space(o.sets[0]), H5Sclose);
  H5Sselect_hyperslab(file_space, H5S_SELECT_SET, start, nullptr, count, nullptr);
  Handle memory(H5Screate_simple(1, count, nullptr), H5Sclose);
  Handle type(table_type(o), H5Tclose);
  if (H5Dread(o.sets[0], type, memory, file_space, H5P_DEFAULT, group_bytes(o)) < 0) {
    status = {H5_NOT_HDF5, TABLE_NAME};
    return false;
  }
  return true;
}

// Column c's partial chunk, `partial` rows from o.rows on, into `column`.
bool read_partial_chunk(H5Output& o, hid_t set, size_t c, uint32_t partial, std::vector<uint8_t>& column) {
  const H5Column& col = o.layout.columns[c];
  column.resize(size_t(partial) * o.bytes[c]);
  hsize_t start[2] = {o.rows, 0};
  hsize_t count[2] = {partial, hsize_t(std::max<uint32_t>(col.length, 1))};
  Handle file_space(H5Dget_space(set), H5Sclose);
  H5Sselect_hyperslab(file_space, H5S_SELECT_SET, start, nullptr, count, nullptr);
  Handle memory(H5Screate_simple(two_dimensional(col) ? 2 : 1, count, nullptr), H5Sclose);
  Handle type(element_type(col, false), H5Tclose);
  return H5Dread(set, type, memory, file_space, H5P_DEFAULT, column.data()) >= 0;
}

// Column c's place, and its partial chunk: its first `spilled` rows into
// the spill (whole groups), the rest into the group.
bool reload_column(H5Output& o, size_t c, uint32_t partial, uint32_t spilled, std::vector<uint8_t>& column,
                   H5Status& status) {
  const H5Column& col = o.layout.columns[c];
  Handle set(H5Dopen2(o.file, col.name.c_str(), o.access), H5Dclose);
  o.places.emplace_back();
  if (!set.ok() || !place_of(set, o.places.back())) {
    status = {H5_OTHER_COLUMNS, col.name};
    return false;
  }
  if (partial == 0) return true;
  if (!read_partial_chunk(o, set, c, partial, column)) {
    status = {H5_NOT_HDF5, col.name};
    return false;
  }
  size_t bytes = o.bytes[c];
  uint64_t range = o.rows / o.range_rows;
  for (uint32_t at = 0, j = 0; at < spilled; at += o.chunk_rows, ++j)
    if (!platform_write_at(o.spill, column.data() + size_t(at) * bytes, size_t(o.chunk_rows) * bytes,
                           int64_t(spill_offset(o, range, j) + o.at[c]))) {
      status = {H5_WRITE_FAILED, "spill file"};
      return false;
    }
  memcpy(group_bytes(o) + o.at[c], column.data() + size_t(spilled) * bytes,
         size_t(partial - spilled) * bytes);
  return true;
}

// The columns form: every column's partial chunk read whole (once: a read
// of part of a chunk inflates all of it), its full groups into the spill
// and the rest into the group.
bool reload_columns(H5Output& o, uint32_t partial, H5Status& status) {
  uint32_t spilled = partial - partial % o.chunk_rows;
  if (spilled > 0 && !open_spill(o, status)) return false;
  std::vector<uint8_t> column;
  for (size_t c = 0; c < o.layout.columns.size(); ++c)
    if (!reload_column(o, c, partial, spilled, column, status)) return false;
  o.rows += spilled;
  o.fill = partial - spilled;
  return true;
}

}  // namespace

}  // namespace h5out

using namespace h5out;

bool h5_read_cell(H5Output& o, size_t c, uint64_t row, void* value, H5Status& status) {
  const H5Column& col = o.layout.columns[c];
  uint32_t bytes = h5_type_bytes(col.type, col.length);
  if (two_dimensional(col) || (bytes != 4 && bytes != 8)) {
    status = {H5_NOT_FOUND, col.name};
    return false;
  }
  Handle own(o.layout.table ? -1 : H5Dopen2(o.file, col.name.c_str(), o.access), H5Dclose);
  hid_t set = o.layout.table ? o.sets[0] : own.id;
  // A record of the one field, which the library picks out of the table's.
  Handle type(o.layout.table ? H5Tcreate(H5T_COMPOUND, bytes) : H5Tcopy(native_of(col.type)), H5Tclose);
  if (o.layout.table) H5Tinsert(type, col.name.c_str(), 0, native_of(col.type));
  hsize_t start[1] = {row}, count[1] = {1};
  Handle file_space(set >= 0 ? H5Dget_space(set) : -1, H5Sclose);
  Handle memory(H5Screate_simple(1, count, nullptr), H5Sclose);
  if (!file_space.ok() || H5Sselect_hyperslab(file_space, H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
      H5Dread(set, type, memory, file_space, H5P_DEFAULT, value) < 0) {
    status = {H5_NOT_HDF5, col.name};
    return false;
  }
  return true;
}

bool h5_read_attribute(H5Output& o, size_t c, const char* name, H5Attribute& a, H5Status& status) {
  const H5Column& col = o.layout.columns[c];
  bool found;
  if (o.layout.table) {
    found = read_attribute_of(o.sets[0], col.name + "_" + name, a);
    a.name = name;
  } else {
    Handle set(H5Dopen2(o.file, col.name.c_str(), o.access), H5Dclose);
    found = set.ok() && read_attribute_of(set, name, a);
  }
  if (!found) status = {H5_NOT_FOUND, col.name + " " + name};
  return found;
}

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
  if (!open_checked(*o, path, layout, status)) return nullptr;
  const char* first_name = layout.table ? TABLE_NAME : layout.columns[0].name.c_str();
  Handle first(H5Dopen2(o->file, first_name, o->access), H5Dclose);
  if (!first.ok()) {
    status = {H5_OTHER_COLUMNS, first_name};
    return nullptr;
  }
  if (!take_chunking(*o, first, path, rows, status)) return nullptr;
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
  if (!(layout.table ? reload_table_rows(*o, partial, status) : reload_columns(*o, partial, status)))
    return nullptr;
  layout.chunk_rows = layout.table ? o->chunk_rows : o->range_rows;
  return o;
}

#endif
