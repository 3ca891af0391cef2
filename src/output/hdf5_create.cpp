// A new HDF5 output file: the group's layout in memory, the file with its
// attributes, and its datasets (the columns with their dimension scales,
// or the table).
#include "hdf5_file.h"

#if defined(NEBCSV_HAVE_HDF5)

#include <algorithm>

#include "base.h"
#include "hdf5_internal.h"

namespace h5out {

namespace {

// netCDF-4 names a dimension that has no variable of its own so.
const char DIMENSION_ONLY[] = "This is a netCDF dimension but not a netCDF variable.";
constexpr uint32_t TABLE_CHUNK_BYTES = 1u << 20;
// The columns form: a group of rows in memory (two of them: one gathers
// while the other goes to the spill), and a column's chunk at most.
constexpr uint64_t SPILL_GROUP_BYTES = 8u << 20;
constexpr uint64_t COLUMN_CHUNK_BYTES = 4u << 20;
constexpr uint32_t COLUMN_CHUNK_ROWS = 65536;

// The columns form: the rows of a range (a chunk of every column), and of
// a group within it.
void lay_out_ranges(H5Output& o, uint64_t row_bytes) {
  const H5Layout& l = o.layout;
  uint32_t widest = 1;
  for (uint32_t b : o.bytes) widest = std::max(widest, b);
  if (o.range_rows == 0 && l.chunk_rows != 0) o.range_rows = l.chunk_rows;
  if (o.range_rows == 0) {
    // The rows expected split into ranges of equal size: the last range,
    // written after the rows end, is then no larger than the others.
    uint64_t most = std::clamp<uint64_t>(COLUMN_CHUNK_BYTES / widest, 1, COLUMN_CHUNK_ROWS);
    uint64_t ranges = std::max<uint64_t>(1, (l.expected_rows + most - 1) / most);
    uint64_t even = (l.expected_rows + ranges - 1) / ranges;
    o.range_rows = l.expected_rows == 0
                       ? uint32_t(most)
                       : uint32_t(std::clamp<uint64_t>((even + 1023) & ~uint64_t(1023), 1, most));
  }
  uint32_t group = l.group_rows != 0
                       ? l.group_rows
                       : uint32_t(std::clamp<uint64_t>(SPILL_GROUP_BYTES / std::max<uint64_t>(row_bytes, 1),
                                                       1, COLUMN_CHUNK_ROWS));
  o.chunk_rows = std::min(o.range_rows, group);
}

}  // namespace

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
    lay_out_ranges(o, row_bytes);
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
  o.region_bytes =
      uint64_t((o.range_rows + o.chunk_rows - 1) / std::max<uint32_t>(o.chunk_rows, 1)) * o.group_bytes;
  return true;
}

// The datasets' access (no chunk cache: whole chunks are written) and the
// spill's folder, that of the file.
void prepare_output(H5Output& o, const char* path) {
  o.access = H5Pcreate(H5P_DATASET_ACCESS);
  H5Pset_chunk_cache(o.access, 0, 0, 1.0);
  o.folder.assign(path, platform_name_start(path));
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

namespace {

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

// ------------------------------------------------------------ the columns

// The attributes that attach each column to its dimensions (`row`, and
// `length_N` for the second of a [row, N] column: netCDF readers need a
// scale on every dimension), and on each scale the list of what is
// attached, as the dimension scale functions make them (made here in one
// pass: attaching one at a time rewrites the whole list each time).
struct Back {
  hobj_ref_t set;
  int dimension;
};

// A scale of second dimensions of N, and what is attached to it.
struct Length {
  uint32_t n;
  hid_t set;
  hobj_ref_t ref;
  std::vector<Back> back;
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

Length* length_of(std::vector<Length>& lengths, uint32_t n) {
  auto it = std::find_if(lengths.begin(), lengths.end(), [n](const Length& x) { return x.n == n; });
  return it == lengths.end() ? nullptr : &*it;
}

bool create_row_scale(H5Output& o, hobj_ref_t& row, H5Status& status) {
  hsize_t chunk[2] = {o.range_rows, 0};
  Handle scale_type(H5Tcopy(H5T_NATIVE_FLOAT), H5Tclose);
  o.row_scale = create_dataset(o, ROW_NAME, scale_type, 1, chunk, nullptr);
  if (o.row_scale < 0 || !make_scale(o.row_scale) || H5Rcreate(&row, o.file, ROW_NAME, H5R_OBJECT, -1) < 0) {
    status = {H5_CANNOT_CREATE, ROW_NAME};
    return false;
  }
  return true;
}

// The scales of the second dimensions, one for each length: made before
// the columns, which refer to them.
bool create_length_scales(H5Output& o, std::vector<Length>& lengths, H5Status& status) {
  for (const H5Column& c : o.layout.columns) {
    uint32_t n = std::max<uint32_t>(c.length, 1);
    if (!two_dimensional(c) || length_of(lengths, n) != nullptr) continue;
    std::string name = "length_" + std::to_string(n);
    hsize_t dims[1] = {n};
    Handle space(H5Screate_simple(1, dims, nullptr), H5Sclose);
    Handle dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    H5Pset_obj_track_times(dcpl, 0);
    hid_t set = H5Dcreate2(o.file, name.c_str(), H5T_NATIVE_FLOAT, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    if (set < 0) {
      status = {H5_CANNOT_CREATE, name};
      return false;
    }
    lengths.push_back({n, set, {}, {}});
    if (!make_scale(set) || H5Rcreate(&lengths.back().ref, o.file, name.c_str(), H5R_OBJECT, -1) < 0) {
      status = {H5_CANNOT_CREATE, name};
      return false;
    }
  }
  return true;
}

// A column's attributes, its fill value first.
std::vector<H5Attribute> column_attributes(const H5Column& c) {
  std::vector<H5Attribute> attributes = c.attributes;
  if (c.fill) {
    H5Attribute f = h5_numbers("_FillValue", c.type == H5Type::BYTES ? H5Type::U8 : c.type, c.fill_value, 1);
    if (c.type == H5Type::CHAR) f = h5_text("_FillValue", std::string(1, char(c.fill_value[0])));
    attributes.insert(attributes.begin(), f);
  }
  return attributes;
}

// Column k's dataset, its attributes and its dimension list; the column
// goes on the lists of the scales it is attached to.
bool create_column(H5Output& o, size_t k, hobj_ref_t& row, std::vector<Length>& lengths,
                   std::vector<Back>& back, hid_t vlen) {
  const H5Column& c = o.layout.columns[k];
  bool two = two_dimensional(c);
  hsize_t chunk[2] = {o.range_rows, std::max<uint32_t>(c.length, 1)};
  Handle type(element_type(c, false), H5Tclose);
  Handle set(create_dataset(o, c.name.c_str(), type, two ? 2 : 1, chunk, &c), H5Dclose);
  Back b{};
  if (!set.ok() || !put_attributes(set, column_attributes(c), true) ||
      H5Rcreate(&b.set, o.file, c.name.c_str(), H5R_OBJECT, -1) < 0 || !place_of(set, o.places[k]))
    return false;
  back.push_back(b);
  hvl_t lists[2] = {{1, &row}, {0, nullptr}};
  if (two) {
    Length& l = *length_of(lengths, std::max<uint32_t>(c.length, 1));
    lists[1] = {1, &l.ref};
    l.back.push_back({b.set, 1});
  }
  hsize_t dims[1] = {hsize_t(two ? 2 : 1)};
  Handle space(H5Screate_simple(1, dims, nullptr), H5Sclose);
  Handle attr(H5Acreate2(set, "DIMENSION_LIST", vlen, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
  return attr.ok() && H5Awrite(attr, vlen, lists) >= 0;
}

// The scales' lists of what is attached to them (when all went well), and
// the length scales closed.
bool finish_scales(H5Output& o, std::vector<Length>& lengths, const std::vector<Back>& back, bool ok,
                   H5Status& status) {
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
  return ok;
}

// The datasets of the columns form, each closed once it is made, with its
// attributes and its dimension list.
bool create_columns(H5Output& o, H5Status& status) {
  hobj_ref_t row;
  if (!create_row_scale(o, row, status)) return false;
  std::vector<Length> lengths;
  bool ok = create_length_scales(o, lengths, status);
  std::vector<Back> back;
  o.places.resize(o.layout.columns.size());
  Handle vlen(H5Tvlen_create(H5T_STD_REF_OBJ), H5Tclose);
  for (size_t k = 0; k < o.layout.columns.size() && ok; ++k) {
    ok = create_column(o, k, row, lengths, back, vlen);
    if (!ok) status = {H5_CANNOT_CREATE, o.layout.columns[k].name};
  }
  ok = finish_scales(o, lengths, back, ok, status);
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

// ------------------------------------------------------------ the table

bool create_table(H5Output& o, H5Status& status) {
  hsize_t chunk[1] = {o.table_chunk_rows};
  Handle type(table_type(o), H5Tclose);
  hid_t set = create_dataset(o, TABLE_NAME, type, 1, chunk, nullptr);
  o.sets.push_back(set);
  if (set < 0) {
    status = {H5_CANNOT_CREATE, TABLE_NAME};
    return false;
  }
  // A field's attributes go on the table as FIELD_NAME (the layout keeps
  // them apart from every other field's).
  for (H5Column& c : o.layout.columns) {
    for (H5Attribute a : column_attributes(c)) {
      a.name = c.name + "_" + a.name;
      if (!put_attribute(set, a, false, true)) {
        status = {H5_CANNOT_CREATE, a.name};
        return false;
      }
    }
    std::vector<H5Attribute>().swap(c.attributes);
  }
  return true;
}

// The file, empty but for its attributes.
bool create_file(H5Output& o, const char* path, H5Status& status) {
  const H5Layout& layout = o.layout;
  Handle fapl(file_access(!layout.table), H5Pclose);
  Handle fcpl(H5Pcreate(H5P_FILE_CREATE), H5Pclose);
  H5Pset_obj_track_times(fcpl, 0);
  o.file = H5Fcreate(path, H5F_ACC_TRUNC, fcpl, fapl);
  if (o.file < 0) {
    status = {H5_CANNOT_CREATE, path};
    return false;
  }
  std::vector<H5Attribute> root = layout.root;
  root.push_back(h5_text(SIGNATURE_ATTRIBUTE, signature_of(layout)));
  if (!put_attributes(o.file, root)) {
    status = {H5_CANNOT_CREATE, "/"};
    return false;
  }
  return true;
}

// The library's thread makes the columns' datasets; the rows go to the
// spill meanwhile, and the first range waits for it. False when no thread
// could be started.
bool create_columns_behind(H5Output& o) {
  H5Output* out = &o;
  try {
    o.ranger = std::thread([out] {
      H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
      H5Status failure;
      if (!create_columns(*out, failure)) {
        std::lock_guard<std::mutex> lock(out->mutex);
        note_failure(*out, failure);
      }
    });
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

}  // namespace h5out

using namespace h5out;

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
  if (!create_file(*o, path, status)) return nullptr;
  // With no thread the datasets are made here.
  if (!layout.table && layout.threads > 1 && create_columns_behind(*o)) return o;
  if (!(layout.table ? create_table(*o, status) : create_columns(*o, status))) return nullptr;
  return o;
}

#endif
