// The columns form of an HDF5 output: every group of rows goes to a
// scratch file beside the output (the spill), into one of two regions by
// its range's parity; once a range's rows are all there, each column's
// chunk of it is read back, filtered on the filter threads and written
// whole.
#include "hdf5_file.h"

#if defined(NEBCSV_HAVE_HDF5)

#include <algorithm>
#include <cstring>

#include "base.h"
#include "hdf5_internal.h"

namespace h5out {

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

namespace {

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

}  // namespace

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

}  // namespace h5out

#endif
