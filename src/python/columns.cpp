// A chunk's blocks as numpy arrays and as the columns of a DataFrame, and
// the bytes a row of each takes.
#include "columns.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// A heap block handed to numpy: the capsule frees it with the array.
py::array array_of(uint8_t*& block, const py::dtype& type, std::vector<py::ssize_t> shape) {
  uint8_t* data = block;
  py::capsule owner(data, [](void* p) { free(p); });
  block = nullptr;  // the capsule's now
  return py::array(type, shape, {}, data, owner);
}

py::array values_of(const ArrayColumn& c, uint8_t*& block, py::ssize_t n) {
  std::vector<py::ssize_t> shape = {n};
  if (c.form == ArrayForm::BYTES || c.form == ArrayForm::NONE) shape.push_back(py::ssize_t(c.width));
  return array_of(block, py::dtype(array_dtype(c)), shape);
}

void release(uint8_t*& block) {
  free(block);
  block = nullptr;
}

// ------------------------------------------------------------ DataFrame columns

bool bad(const uint8_t* status, uint64_t i) { return status != nullptr && status[i] != 0; }

// The numbers as float64, NaN where masked.
py::array float64_of(const ArrayColumn& c, uint8_t*& block, const uint8_t* status, uint64_t n) {
  py::array_t<double> out(static_cast<py::ssize_t>(n));
  double* to = out.mutable_data();
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t* v = block + i * 4;
    double x = std::numeric_limits<double>::quiet_NaN();
    if (!bad(status, i)) {
      if (c.form == ArrayForm::FLOAT32) {
        float f;
        memcpy(&f, v, 4);
        x = f;
      } else if (c.form == ArrayForm::INT32) {
        int32_t k;
        memcpy(&k, v, 4);
        x = k;
      } else {
        uint32_t u;
        memcpy(&u, v, 4);
        x = u;
      }
    }
    to[i] = x;
  }
  release(block);
  return out;
}

// One object per row from the block: Text as str (Latin-1) or bytes,
// without its trailing NULs; Binary and longer Bitfields as all their
// bytes; None where masked.
py::array objects_of(const ArrayColumn& c, uint8_t*& block, const uint8_t* status, uint64_t n, bool text_bytes) {
  py::array out = py::module_::import("numpy").attr("empty")(n, "O");  // None in every row
  auto** slots = static_cast<PyObject**>(out.mutable_data());
  bool text = c.form == ArrayForm::TEXT_BYTES;
  for (uint64_t i = 0; i < n; ++i) {
    if (bad(status, i)) continue;
    const char* v = reinterpret_cast<const char*>(block) + i * c.width;
    Py_ssize_t size = Py_ssize_t(c.width);
    if (text)
      while (size > 0 && v[size - 1] == 0) --size;
    PyObject* o = text && !text_bytes ? PyUnicode_DecodeLatin1(v, size, nullptr) : PyBytes_FromStringAndSize(v, size);
    if (o == nullptr) throw py::error_already_set();
    PyObject* none = slots[i];
    slots[i] = o;
    Py_DECREF(none);
  }
  release(block);
  return out;
}

py::object frame_values(const ArrayColumn& c, uint8_t*& block, const uint8_t* status, uint64_t n,
                        const Delivery& d) {
  switch (c.form) {
    case ArrayForm::FLOAT32:
    case ArrayForm::INT32:
    case ArrayForm::UINT32:
    case ArrayForm::BITS32:
      if (status != nullptr) return float64_of(c, block, status, n);
      break;
    case ArrayForm::TEXT_BYTES:
      // Fixed bytes stay an S array unless some of them become None.
      if (d.text_bytes && status == nullptr) break;
      return objects_of(c, block, status, n, d.text_bytes);
    case ArrayForm::BYTES:
    case ArrayForm::NONE:
      return objects_of(c, block, status, n, d.text_bytes);
    case ArrayForm::TEXT_UCS4:
      break;
  }
  return values_of(c, block, py::ssize_t(n));
}

// ------------------------------------------------------------ sizes

// Bytes an object of `size` bytes takes on the interpreter's heap: its
// allocator's 16-byte classes up to 512 bytes, a malloc chunk beyond.
uint64_t heap_bytes(uint64_t size) {
  if (size > 512) size += 8;
  return (size + 15) / 16 * 16;
}

// A str of `length` Latin-1 characters at most (one that is all ASCII takes less).
uint64_t str_bytes(uint32_t length) { return heap_bytes(sizeof(PyCompactUnicodeObject) + length + 1); }

uint64_t bytes_bytes(uint32_t length) { return heap_bytes(offsetof(PyBytesObject, ob_sval) + length + 1); }

// What one value takes in a DataFrame.
uint64_t frame_value_bytes(const ArrayColumn& c, const Delivery& d) {
  const uint64_t pointer = sizeof(PyObject*);
  switch (c.form) {
    case ArrayForm::FLOAT32:
    case ArrayForm::INT32:
    case ArrayForm::UINT32:
    case ArrayForm::BITS32:
      return d.mask ? 8 : 4;
    case ArrayForm::TEXT_BYTES:
      if (d.text_bytes) return d.mask ? pointer + bytes_bytes(c.width) : c.width;
      return pointer + str_bytes(c.width);
    case ArrayForm::BYTES:
      return pointer + bytes_bytes(c.width);
    case ArrayForm::NONE:
      return pointer;  // the one empty bytes object
    case ArrayForm::TEXT_UCS4:
      break;
  }
  return c.out_width;
}

}  // namespace

py::dict arrays_of(const Reading& r, ArrayChunk& chunk) {
  py::dict out;
  auto n = py::ssize_t(chunk.rows);
  out["frame"] = array_of(chunk.blocks[0], py::dtype("u4"), {n});
  out["time"] = array_of(chunk.blocks[1], py::dtype(r.time_is_date() ? "M8[us]" : "m8[us]"), {n});
  const std::vector<ArrayColumn>& columns = r.arrays.columns;
  for (size_t c = 0; c < columns.size(); ++c) {
    out[py::str(columns[c].name)] = values_of(columns[c], chunk.blocks[2 + 2 * c], n);
    if (r.arrays.status)
      out[py::str(columns[c].name + "_status")] = array_of(chunk.blocks[3 + 2 * c], py::dtype("u1"), {n});
  }
  return out;
}

py::dict frame_columns(const Reading& r, ArrayChunk& chunk, const Delivery& d) {
  py::dict out;
  auto n = py::ssize_t(chunk.rows);
  out["frame"] = array_of(chunk.blocks[0], py::dtype("u4"), {n});
  out["time"] = array_of(chunk.blocks[1], py::dtype(r.time_is_date() ? "M8[us]" : "m8[us]"), {n});
  const std::vector<ArrayColumn>& columns = r.arrays.columns;
  for (size_t c = 0; c < columns.size(); ++c) {
    uint8_t*& status = chunk.blocks[3 + 2 * c];
    out[py::str(columns[c].name)] =
        frame_values(columns[c], chunk.blocks[2 + 2 * c], d.mask ? status : nullptr, chunk.rows, d);
    if (r.arrays.status) out[py::str(columns[c].name + "_status")] = array_of(status, py::dtype("u1"), {n});
  }
  return out;
}

ChunkCost chunk_peak(const ArrayReading& a, const Delivery& d) {
  ChunkCost peak;
  // Each array's objects (the array, its owner, its key; a masked array's
  // mask, a DataFrame's blocks and caches), in two chunks.
  uint64_t arrays_of_chunk = 2 + a.columns.size() * (a.status ? 2 : 1);
  peak.fixed = 2 * arrays_of_chunk * (d.mask || d.dataframe ? 1024 : 512);
  uint64_t arrays = array_row_bytes(a);
  if (!d.dataframe) {
    // A masked array's mask: a byte a value, one per byte of a Binary.
    uint64_t masks = 0;
    if (d.mask)
      for (const ArrayColumn& c : a.columns)
        masks += c.form == ArrayForm::BYTES || c.form == ArrayForm::NONE ? c.width : 1;
    peak.row = 2 * (arrays + masks);
    return peak;
  }
  // The frame numbers, the times (pandas keeps them as nanoseconds: a copy
  // of 8 bytes), per column its values and its status.
  uint64_t frame = 4 + 8, largest_block = 8;
  for (const ArrayColumn& c : a.columns) {
    frame += frame_value_bytes(c, d) + (a.status ? 1 : 0);
    largest_block = std::max<uint64_t>(largest_block, c.out_width);
  }
  // While the next chunk's columns are made, the block of the one at hand
  // is held beside the DataFrame held and the one being made.
  peak.row = 2 * frame + largest_block;
  return peak;
}
