// The rows into an HDF5 output: the table's chunks, the write-behind
// thread that takes a full group while the next one gathers, and the end
// of the file (its last rows, extent and attributes, the close).
#include "hdf5_file.h"

#if defined(NEBCSV_HAVE_HDF5)

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hdf5_internal.h"

namespace h5out {

namespace {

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

}  // namespace

bool set_extent(H5Output& o, uint64_t rows) {
  hsize_t dims[1] = {rows};
  for (hid_t set : o.sets)
    if (H5Dset_extent(set, dims) < 0) return false;
  return o.row_scale < 0 || H5Dset_extent(o.row_scale, dims) >= 0;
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

// ------------------------------------------------------------ the writer thread

// A failure on the writer thread, for the converting thread (under the lock).
void note_failure(H5Output& o, const H5Status& status) {
  int error = errno;
  o.writer_failed = true;
  o.writer_status = status;
  if (o.writer_status.error == 0) o.writer_status.error = error;
}

namespace {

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

// Waits for the writer to be done with its group; false when it failed.
bool wait_writer(H5Output& o, H5Status& status) {
  std::unique_lock<std::mutex> lock(o.mutex);
  o.changed.wait(lock, [&] { return !o.pending; });
  if (!o.writer_failed) return true;
  status = o.writer_status;
  return false;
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
      ok =
          spill_group(*o, g, fill, first, status) &&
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

// The full group goes to the writer thread, started with the first one,
// and the next gathers in the spare's place.
bool hand_group(H5Output& o, H5Status& status) {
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
  return true;
}

// The group is full: handed to the writer thread (with more than one
// thread), or written here.
bool write_group(H5Output& o, H5Status& status) {
  if (o.layout.threads <= 1) {
    bool ok = o.layout.table ? write_rows(o, group_bytes(o), o.fill, o.rows, status)
                             : take_group(o, group_bytes(o), o.fill, o.rows, status);
    if (!ok) return false;
  } else if (!hand_group(o, status)) {
    return false;
  }
  o.rows += o.fill;
  o.fill = 0;
  return true;
}

// ------------------------------------------------------------ the end

// The rows still in the group, and the datasets' extent that of the rows.
bool write_last_rows(H5Output& o, H5Status& status) {
  uint64_t total = o.rows + o.fill;
  if (o.layout.table) {
    if (!write_rows(o, group_bytes(o), o.fill, o.rows, status)) return false;
  } else if (total % o.range_rows != 0) {
    // The last group, and the range it ends.
    if (!spill_group(o, group_bytes(o), o.fill, o.rows, status) ||
        !write_range(o, total / o.range_rows, uint32_t(total % o.range_rows), true, status))
      return false;
  } else if (o.extent != total && !set_column_extents(o, total, status)) {
    // No range was written last (none, or the last one was full), and the
    // datasets have the extent of the rows expected.
    return false;
  }
  o.rows = total;
  o.fill = 0;
  if (!set_extent(o, o.rows)) {
    status = {H5_WRITE_FAILED, "/"};
    return false;
  }
  return true;
}

// The columns' attributes known at the end; in the table form they go on
// the table as FIELD_NAME.
bool put_column_attributes(H5Output& o, const std::vector<std::pair<size_t, H5Attribute>>& columns,
                           H5Status& status) {
  for (const auto& [k, a] : columns) {
    H5Attribute named = a;
    bool ok;
    if (o.layout.table) {
      named.name = o.layout.columns[k].name + "_" + a.name;
      ok = put_attribute(o.sets[0], named);
    } else {
      Handle set(H5Dopen2(o.file, o.layout.columns[k].name.c_str(), o.access), H5Dclose);
      ok = set.ok() && put_attribute(set, named);
    }
    if (!ok) {
      status = {H5_WRITE_FAILED, o.layout.columns[k].name};
      return false;
    }
  }
  return true;
}

// Closes the datasets and the file; false when a close failed.
bool close_output(H5Output& o, H5Status& status) {
  for (hid_t& s : o.sets) {
    herr_t closed = H5Dclose(s);
    s = -1;
    if (closed < 0) status = {H5_WRITE_FAILED, "close"};
  }
  if (o.row_scale >= 0 && H5Dclose(o.row_scale) < 0) status = {H5_WRITE_FAILED, "close"};
  o.row_scale = -1;
  if (H5Fclose(o.file) < 0) status = {H5_WRITE_FAILED, "close"};
  o.file = -1;
  return status.code == H5_OK;
}

}  // namespace

}  // namespace h5out

using namespace h5out;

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
  if (!settle_writer(*o, status) || !write_last_rows(*o, status)) return false;
  if (!put_attributes(o->file, root)) {
    status = {H5_WRITE_FAILED, "/"};
    return false;
  }
  return put_column_attributes(*o, columns, status) && close_output(*o, status);
}

#endif
