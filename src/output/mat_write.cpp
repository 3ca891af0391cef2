// MATLAB output files, their writing: the rows gathered a group at a time
// (each column's rows of the group together) and every full group put in
// the spill; at the end each column read back whole (version 7) or in
// pieces (version 7.3) and written as one variable.
//
// Version 7: a MAT 5 file is its 128-byte header followed by one data
// element per variable, each complete in itself (a compressed element
// holds its variable's zlib stream). Compressing is the slow part, so each
// variable is written by libmatio into a scratch MAT file of a worker
// thread, and its element is taken from there and put in the output in
// variable order: the same rows give the same bytes whatever the threads.
#include "mat_file.h"

#if defined(NEBCSV_HAVE_MATIO)

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "base.h"
#include "mat_internal.h"

using namespace matout;

namespace {

// A group of 64 MiB, and for wide rows at least 4096 rows (each column's
// part of a group is read back at once) within 256 MiB.
constexpr uint64_t GROUP_BYTES = 64u << 20;
constexpr uint64_t WIDE_GROUP_BYTES = 256u << 20;
constexpr uint64_t GROUP_ROWS_MIN = 4096;
constexpr uint64_t GROUP_ROWS_MAX = 1u << 20;
// Full groups kept in memory before the spill takes them: a run of a few
// hundred parameters and an hour or two of frames is not written twice.
constexpr uint64_t HELD_BYTES = 256u << 20;
// Version 7.3: rows handed to the library's append at once.
constexpr uint64_t PIECE_BYTES = 64u << 20;
// Version 7: the raw columns being compressed at once (at least one,
// however large).
constexpr uint64_t IN_FLIGHT_BYTES = 512u << 20;

bool spill_group(MatOutput& o, MatStatus& status) {
  if (o.held.size() < o.held_max) {
    try {
      std::vector<uint8_t> next(o.group.size());
      o.held.push_back(std::move(o.group));
      o.group = std::move(next);
      return true;
    } catch (const std::bad_alloc&) {
      o.held_max = o.held.size();  // the spill takes the rest
    }
  }
  if (o.spill < 0) o.spill = platform_open_scratch(o.folder.c_str());
  if (o.spill < 0 || !platform_write_at(o.spill, o.group.data(), size_t(o.group_bytes),
                                        int64_t(o.spilled * o.group_bytes))) {
    status = {MAT_WRITE_FAILED, "spill file in " + (o.folder.empty() ? std::string(".") : o.folder), errno};
    return false;
  }
  ++o.spilled;
  return true;
}

// Rows [first, first + count) of column c into `to`, each row's elements
// together.
bool read_rows(const MatOutput& o, size_t c, uint64_t first, uint64_t count, uint8_t* to) {
  const uint64_t rb = o.row_bytes[c];
  while (count > 0) {
    uint64_t g = first / o.group_rows, in = first - g * o.group_rows;
    uint64_t n = std::min<uint64_t>(count, o.group_rows - in);
    uint64_t at = o.at[c] + in * rb;
    if (g < o.held.size()) {
      memcpy(to, o.held[size_t(g)].data() + at, size_t(n * rb));
    } else if (g < o.held.size() + o.spilled) {
      uint64_t place = (g - o.held.size()) * o.group_bytes + at;
      if (!platform_read_at(o.spill, to, size_t(n * rb), int64_t(place))) return false;
    } else {
      memcpy(to, o.group.data() + at, size_t(n * rb));
    }
    to += n * rb, first += n, count -= n;
  }
  return true;
}

// Rows of `width` elements of `bytes` each into MATLAB's order: by column;
// characters (`chars`) from a byte each to 16 bits each.
void to_column_order(const uint8_t* rows, uint64_t count, uint32_t width, uint32_t bytes, bool chars,
                     uint8_t* out) {
  for (uint64_t i = 0; i < count; ++i)
    for (uint32_t j = 0; j < width; ++j) {
      uint64_t at = uint64_t(j) * count + i;
      if (chars) {
        uint16_t c = rows[i * width + j];
        memcpy(out + at * 2, &c, 2);
      } else {
        memcpy(out + at * bytes, rows + (i * width + j) * bytes, bytes);
      }
    }
}

// Rows [first, first + count) of column c as a variable over `buffer`
// (which it points into); nullptr when the rows cannot be read.
matvar_t* column_variable(const MatOutput& o, size_t c, uint64_t first, uint64_t count, std::vector<uint8_t>& buffer,
                          std::vector<uint8_t>& scratch) {
  const MatColumn& col = o.layout.columns[c];
  bool chars = col.type == MatClass::CHAR;
  buffer.resize(size_t(count * col.width * mat_stored_bytes(col.type)));
  if (col.width > 1 || chars) {
    scratch.resize(size_t(count * o.row_bytes[c]));
    if (!read_rows(o, c, first, count, scratch.data())) return nullptr;
    to_column_order(scratch.data(), count, col.width, mat_class_bytes(col.type), chars, buffer.data());
  } else if (!read_rows(o, c, first, count, buffer.data())) {
    return nullptr;
  }
  size_t dims[2] = {size_t(count), col.width};
  return Mat_VarCreate(col.name.c_str(), class_of(col.type), data_type_of(col.type), 2, dims,
                       count > 0 ? buffer.data() : nullptr, MAT_F_DONT_COPY_DATA);
}

// ------------------------------------------------------------ version 7

struct Element {
  std::vector<uint8_t> bytes;
  bool done = false;
  MatStatus status;
};

struct Compression {
  const MatOutput& o;
  const std::vector<MatNamed>& extra;
  std::string fallback;  // scratch files by name where unnamed ones cannot be reached
  std::vector<Element> elements;
  std::vector<uint8_t> header;
  std::mutex lock;
  std::condition_variable changed;
  size_t next = 0, written = 0, ahead = 2;
  uint64_t in_flight = 0;
  bool failed = false;
};

uint64_t raw_bytes(const Compression& z, size_t i) {
  size_t columns = z.o.layout.columns.size();
  return i < columns ? z.o.rows * z.o.row_bytes[i] * mat_stored_bytes(z.o.layout.columns[i].type) : 0;
}

// A worker's scratch file and the blocks it keeps from one variable to the next.
struct Worker {
  Scratch file;
  std::vector<uint8_t> buffer, scratch;
};

bool encode(Compression& z, Worker& w, size_t i, std::vector<uint8_t>& element, MatStatus& status) {
  const MatOutput& o = z.o;
  size_t columns = o.layout.columns.size();
  std::vector<uint8_t>& buffer = w.buffer;
  std::vector<uint8_t>& scratch = w.scratch;
  matvar_t* v = nullptr;
  try {
    v = i < columns ? column_variable(o, i, 0, o.rows, buffer, scratch)
                    : variable_of(z.extra[i - columns].name.c_str(), z.extra[i - columns].value);
  } catch (const std::bad_alloc&) {
    status = {MAT_NO_MEMORY, i < columns ? o.layout.columns[i].name : z.extra[i - columns].name};
    return false;
  }
  if (v == nullptr) {
    status = {MAT_WRITE_FAILED, (i < columns ? o.layout.columns[i].name + ": spill file"
                                             : z.extra[i - columns].name + ": " + last_library_message()),
              errno};
    return false;
  }
  return mat5_element(w.file, o.layout.header, v, element, i == 0 ? &z.header : nullptr, status);
}

void compress_elements(Compression& z, uint32_t worker) {
  Worker w;
  open_scratch(w.file, z.o.folder, z.fallback + "." + std::to_string(worker));
  std::unique_lock<std::mutex> hold(z.lock);
  for (;;) {
    z.changed.wait(hold, [&] {
      return z.failed || z.next == z.elements.size() ||
             (z.next - z.written < z.ahead &&
              (z.in_flight == 0 || z.in_flight + raw_bytes(z, z.next) <= IN_FLIGHT_BYTES));
    });
    if (z.failed || z.next == z.elements.size()) break;
    size_t i = z.next++;
    uint64_t bytes = raw_bytes(z, i);
    z.in_flight += bytes;
    hold.unlock();
    std::vector<uint8_t> element;
    MatStatus status;
    bool ok = encode(z, w, i, element, status);
    hold.lock();
    z.in_flight -= bytes;
    z.elements[i].bytes = std::move(element);
    z.elements[i].status = ok ? MatStatus{} : status;
    z.elements[i].done = true;
    z.changed.notify_all();
  }
  hold.unlock();
  close_scratch(w.file);
}

bool put_bytes(std::FILE* file, const std::vector<uint8_t>& bytes, MatStatus& status) {
  if (bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size()) return true;
  status = {MAT_WRITE_FAILED, "write", errno};
  return false;
}

bool write_elements(Compression& z, std::FILE* file, MatStatus& status) {
  std::unique_lock<std::mutex> hold(z.lock);
  for (size_t i = 0; i < z.elements.size(); ++i) {
    z.changed.wait(hold, [&] { return z.elements[i].done; });
    Element& e = z.elements[i];
    if (e.status.code != MAT_OK) {
      status = e.status;
      return false;
    }
    std::vector<uint8_t> bytes = std::move(e.bytes);
    hold.unlock();
    bool ok = (i > 0 || put_bytes(file, z.header, status)) && put_bytes(file, bytes, status);
    hold.lock();
    if (!ok) return false;
    z.written = i + 1;
    z.changed.notify_all();
  }
  return true;
}

bool finish_v7(const MatOutput& o, const char* path, std::FILE* file, const std::vector<MatNamed>& extra,
               MatStatus& status) {
  Compression z{o, extra, std::string(path) + ".part", {}, {}, {}, {}, 0, 0, 2, 0, false};
  z.elements.resize(o.layout.columns.size() + extra.size());
  uint32_t threads = std::clamp<uint32_t>(o.layout.threads, 1, uint32_t(std::max<size_t>(z.elements.size(), 1)));
  z.ahead = 2 * size_t(threads);
  std::vector<std::thread> workers;
  for (uint32_t k = 0; k < threads; ++k) workers.emplace_back(compress_elements, std::ref(z), k);
  bool ok = write_elements(z, file, status);
  {
    std::lock_guard<std::mutex> hold(z.lock);
    z.failed = !ok;
    z.changed.notify_all();
  }
  for (std::thread& t : workers) t.join();
  if (ok && fflush(file) != 0) status = {MAT_WRITE_FAILED, "write", errno}, ok = false;
  return ok;
}

// ------------------------------------------------------------ version 7.3

bool write_column_v73(mat_t* mat, const MatOutput& o, size_t c, MatStatus& status) {
  const MatColumn& col = o.layout.columns[c];
  std::vector<uint8_t> buffer, scratch;
  // Pieces as long as the groups where these are set (a trial of the
  // pieces). The library appends no characters: a char column goes whole.
  uint64_t piece = o.layout.group_rows != 0 ? o.layout.group_rows : std::max<uint64_t>(1, PIECE_BYTES / o.row_bytes[c]);
  bool whole = o.rows == 0 || col.type == MatClass::CHAR;
  if (whole) piece = std::max<uint64_t>(o.rows, 1);
  for (uint64_t first = 0; first < o.rows || first == 0; first += piece) {
    uint64_t n = std::min(piece, o.rows - first);
    matvar_t* v = column_variable(o, c, first, n, buffer, scratch);
    if (v == nullptr) {
      status = {MAT_WRITE_FAILED, col.name + ": spill file", errno};
      return false;
    }
    errno = 0;
    int result = whole ? Mat_VarWrite(mat, v, MAT_COMPRESSION_ZLIB) : Mat_VarWriteAppend(mat, v, MAT_COMPRESSION_ZLIB, 1);
    Mat_VarFree(v);
    if (result != 0) {
      status = {MAT_WRITE_FAILED, col.name + ": " + last_library_message(), errno};
      return false;
    }
    if (whole) break;
  }
  return true;
}

bool finish_v73(const MatOutput& o, const char* path, const std::vector<MatNamed>& extra, MatStatus& status) {
  errno = 0;
  mat_t* mat = Mat_CreateVer(path, o.layout.header.c_str(), MAT_FT_MAT73);
  if (mat == nullptr) {
    status = {MAT_CANNOT_CREATE, std::string(path) + ": " + last_library_message(), errno};
    return false;
  }
  bool ok = true;
  for (size_t c = 0; ok && c < o.layout.columns.size(); ++c) ok = write_column_v73(mat, o, c, status);
  for (size_t i = 0; ok && i < extra.size(); ++i) {
    matvar_t* v = variable_of(extra[i].name.c_str(), extra[i].value);
    ok = v != nullptr && Mat_VarWrite(mat, v, MAT_COMPRESSION_ZLIB) == 0;
    if (!ok) status = {MAT_WRITE_FAILED, extra[i].name + ": " + last_library_message(), errno};
    Mat_VarFree(v);
  }
  if (Mat_Close(mat) != 0 && ok) {
    status = {MAT_WRITE_FAILED, "close: " + last_library_message(), errno};
    ok = false;
  }
  return ok;
}

}  // namespace

void MatOutputDeleter::operator()(MatOutput* output) const {
  if (output != nullptr && output->spill >= 0) platform_close(output->spill);
  delete output;
}

MatOutputPtr mat_begin(const MatLayout& layout, const char* folder, MatStatus& status) {
  catch_library_messages();
  MatOutputPtr o(new MatOutput());
  o->layout = layout;
  o->folder = folder;
  uint64_t total = 0;
  for (const MatColumn& c : layout.columns) {
    o->row_bytes.push_back(c.width * mat_class_bytes(c.type));
    total += o->row_bytes.back();
  }
  uint64_t row = std::max<uint64_t>(total, 1);
  uint64_t rows = std::max(GROUP_BYTES / row, std::min(GROUP_ROWS_MIN, WIDE_GROUP_BYTES / row));
  rows = std::clamp<uint64_t>(rows, 1, GROUP_ROWS_MAX);
  o->group_rows = layout.group_rows != 0 ? layout.group_rows : uint32_t(rows);
  for (size_t c = 0, at = 0; c < layout.columns.size(); at += size_t(o->group_rows) * o->row_bytes[c], ++c)
    o->at.push_back(at);
  o->group_bytes = uint64_t(o->group_rows) * total;
  o->held_max = layout.held_groups >= 0 ? size_t(layout.held_groups)
                                        : size_t(HELD_BYTES / std::max<uint64_t>(o->group_bytes, 1));
  try {
    o->group.assign(size_t(o->group_bytes), 0);
  } catch (const std::bad_alloc&) {
    status = {MAT_NO_MEMORY, "a group of rows"};
    return nullptr;
  }
  return o;
}

uint8_t* mat_slot(MatOutput& o, size_t c) { return o.group.data() + o.at[c] + size_t(o.fill) * o.row_bytes[c]; }

uint32_t mat_room(const MatOutput& o) { return o.group_rows - o.fill; }

bool mat_advance(MatOutput& o, uint32_t rows, MatStatus& status) {
  o.fill += rows;
  if (o.fill < o.group_rows) return true;
  if (!spill_group(o, status)) return false;
  o.rows += o.fill;
  o.fill = 0;
  return true;
}

uint64_t mat_rows(const MatOutput& o) { return o.rows + o.fill; }

bool mat_finish(MatOutputPtr output, const char* path, std::FILE* file, const std::vector<MatNamed>& extra,
                MatStatus& status) {
  catch_library_messages();
  MatOutput& o = *output;
  o.rows += o.fill;  // the last group stays in memory, read from there
  o.fill = 0;
  return o.layout.version == MatVersion::V7 ? finish_v7(o, path, file, extra, status)
                                            : finish_v73(o, path, extra, status);
}

#endif
