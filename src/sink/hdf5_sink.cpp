// HDF5 output as a sink: the engine's typed batches go, column by column,
// into the chunk groups of the output library (hdf5_file.h), through a
// named temporary file beside the target (libhdf5 opens files by name).
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hdf5_sink.h"

namespace {

bool h5_failed(H5Sink& h, const std::string& reason, int error = 0) {
  return run_fail(h.r.issue, RunFault::OUTPUT, h.target, reason, error);
}

bool output_error(H5Sink& h, const H5Status& s) {
  int error = s.error != 0 ? s.error : errno;
  // Making the datasets writes to the file: a full disk then is a failed write.
  bool write_error = error == ENOSPC || error == EFBIG || error == EIO
#if defined(EDQUOT)
                     || error == EDQUOT
#endif
      ;
  switch (s.code == H5_CANNOT_CREATE && write_error ? H5_WRITE_FAILED : s.code) {
    case H5_OTHER_COLUMNS:
      return h5_failed(h, "--append: the file holds other columns than this run writes (first: " + s.detail + ")");
    case H5_NOT_HDF5:
      return h5_failed(h, "--append: not an HDF5 file written by nebtool convert");
    case H5_CANNOT_CREATE:
      return h5_failed(h, "cannot be created (HDF5: " + s.detail + ")");
    case H5_NO_MEMORY:
      return h5_failed(h, "not enough memory for a chunk group");
    default:
      return h5_failed(h, "write failed (HDF5: " + s.detail + ")" + (error != 0 ? std::string(": ") + strerror(error) : ""),
                       error);
  }
}


void put_value(const H5Sink& h, const OutColumn& oc, const TypedBatch& b, uint32_t f, uint8_t* to,
               const H5Column& col) {
  const Run& r = h.r;
  const size_t c = oc.param;
  const EngineColumn& e = r.engine.columns[c];
  uint32_t bytes = h5_type_bytes(oc.type, oc.length);
  if (oc.missing || (b.status[c][f] & h.options.mask) != 0) {
    if (oc.type == H5Type::CHAR || oc.type == H5Type::BYTES)
      memset(to, col.fill_value[0], bytes);
    else
      memcpy(to, col.fill_value, bytes);
    return;
  }
  const uint8_t* v = typed_value(b, r.engine, c, f);
  if (oc.bits) {
    // The bytes in memory order, the first the lowest: the number the
    // CSV's hex digits (the last byte first) spell.
    uint32_t number = 0;
    for (uint32_t i = std::min(oc.bytes, e.length); i > 0; --i) number = number << 8 | v[i - 1];
    memcpy(to, &number, 4);
    return;
  }
  if (oc.hex) {
    memset(to, 0, bytes);
    put_hex_field(reinterpret_cast<char*>(to), v, std::min(oc.bytes, e.length), h.options.byte_dump);
    return;
  }
  if (oc.type == H5Type::CHAR || oc.type == H5Type::BYTES) {
    uint32_t n = std::min(bytes, e.length);
    memcpy(to, v, n);
    memset(to + n, 0, bytes - n);
    return;
  }
  memcpy(to, v, 4);
}

// Rows `picked[0, n)` of the batch into the group, column by column (the kind of column decided once per column, not per row).
void put_rows(H5Sink& h, const TypedBatch& b, const uint32_t* picked, uint32_t n) {
  // Every frame of the batch from picked[0] on (no --changes): the values
  // and statuses of the columns form are copied as runs.
  bool run = n > 0 && picked[n - 1] - picked[0] == n - 1;
  for (size_t k = 0; k < h.out.size(); ++k) {
    const OutColumn& oc = h.out[k];
    uint32_t stride = 0;
    uint8_t* to = h5_slot(*h.file, k, stride);
    if (run && stride == 4 && (oc.plain || oc.source == Source::FRAME)) {
      const uint8_t* values = oc.source == Source::FRAME
                                  ? reinterpret_cast<const uint8_t*>(b.frame_numbers.data())
                                  : b.values[oc.param];
      memcpy(to, values + size_t(picked[0]) * 4, size_t(n) * 4);
      continue;
    }
    if (run && stride == 1 && oc.source == Source::STATUS) {
      const uint32_t* status = b.status[oc.param] + picked[0];
      for (uint32_t i = 0; i < n; ++i) to[i] = uint8_t(status[i]);
      continue;
    }
    switch (oc.source) {
      case Source::FRAME:
        for (uint32_t i = 0; i < n; ++i, to += stride) memcpy(to, &b.frame_numbers[picked[i]], 4);
        break;
      case Source::TIME:
        for (uint32_t i = 0; i < n; ++i, to += stride) {
          int64_t us = b.stamps[picked[i]].elapsed_us + h.time_shift;
          memcpy(to, &us, 8);
        }
        break;
      case Source::IRIG_DAY:
        for (uint32_t i = 0; i < n; ++i, to += stride) memcpy(to, &b.times[picked[i]].day, 4);
        break;
      case Source::IRIG_TIME:
        for (uint32_t i = 0; i < n; ++i, to += stride) {
          double s = double(irig_time_of_day_us(b.times[picked[i]])) / 1e6;
          memcpy(to, &s, 8);
        }
        break;
      case Source::DATETIME:
        for (uint32_t i = 0; i < n; ++i, to += stride) {
          char text[64];
          char* end = put_iso_time(text, b.stamps[picked[i]].year, b.times[picked[i]]);
          size_t length = end != nullptr ? size_t(end - text) : 0;
          memset(to, 0, DATETIME_LENGTH);
          memcpy(to, text, std::min<size_t>(length, DATETIME_LENGTH));
        }
        break;
      case Source::STATUS: {
        const uint32_t* status = b.status[oc.param];
        for (uint32_t i = 0; i < n; ++i, to += stride) *to = uint8_t(status[picked[i]]);
        break;
      }
      case Source::VALUE:
        if (oc.plain) {
          const uint8_t* values = b.values[oc.param];
          for (uint32_t i = 0; i < n; ++i, to += stride) memcpy(to, values + size_t(picked[i]) * 4, 4);
          break;
        }
        for (uint32_t i = 0; i < n; ++i, to += stride)
          put_value(h, oc, b, picked[i], to, h.layout.columns[k]);
        break;
    }
  }
}

bool take(void* state, Run&, const RunRows& rows) {
  H5Sink& h = *static_cast<H5Sink*>(state);
  if (h.append && !h.time_placed) place_appended_time(h);
  for (uint32_t at = 0; at < rows.count;) {
    uint32_t n = std::min<uint32_t>(h5_room(*h.file), rows.count - at);
    put_rows(h, rows.batch, rows.frames + at, n);
    at += n;
    if (!h5_advance(*h.file, n, h.status)) return output_error(h, h.status);
  }
  return true;
}

// --append: the temporary file starts as a copy of the target.
bool copy_target(const char* target, FILE* to) {
  FileHandle from(fopen(target, "rb"));
  if (!from) return false;
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (size_t n; ok && (n = fread(buffer.data(), 1, buffer.size(), from.get())) > 0;)
    ok = fwrite(buffer.data(), 1, n, to) == n;
  return ok && !ferror(from.get()) && fflush(to) == 0;
}

bool begin(void* state, Run&, RunOutput& out) {
  H5Sink& h = *static_cast<H5Sink*>(state);
  // The filter threads' chunks are large blocks, made and freed a range at
  // a time: they go back to the system rather than staying in each
  // thread's heap.
  platform_keep_little_freed_memory(size_t(256) << 10);
  h.target = out.target;
  build_h5_layout(h);
  if (!check_h5_limits(h)) return false;
  h.append = out.existing;
  if (h.append && !copy_target(out.replacement.final.c_str(), out.file))
    return h5_failed(h, std::string("cannot be read for --append: ") + strerror(errno), errno);
  errno = 0;
  h.file = h.append ? h5_open_append(out.path.c_str(), h.layout, h.rows_before, h.status)
                    : h5_create(out.path.c_str(), h.layout, h.status);
  if (!h.file) return output_error(h, h.status);
  if (h.append) {
    // The new rows must come after the file's last row; their time counts
    // from the file's first frame.
    if (h.rows_before > 0) {
      H5Status read;
      if (!h5_read_cell(*h.file, 0, h.rows_before - 1, &out.append_last, read)) return output_error(h, read);
      out.append_after = true;
    }
    read_file_time(h);
  }
  // The columns' attributes went to the file (or were checked against it).
  for (H5Column& c : h.layout.columns) std::vector<H5Attribute>().swap(c.attributes);
  return true;
}

bool finish(void* state, Run&, RunOutput&) {
  H5Sink& h = *static_cast<H5Sink*>(state);
  std::vector<H5Attribute> time;
  std::vector<H5Attribute> late = late_h5_attributes(h, time);
  std::vector<std::pair<size_t, H5Attribute>> column_late;
  for (size_t k = 0; k < h.out.size(); ++k)
    if (h.out[k].source == Source::TIME)
      for (const H5Attribute& a : time) column_late.emplace_back(k, a);
  errno = 0;
  if (!h5_finish(std::move(h.file), late, column_late, h.status)) return output_error(h, h.status);
  return true;
}

void abandon(void* state, Run&, RunOutput&) { static_cast<H5Sink*>(state)->file.reset(); }

const SinkOps HDF5_OPS = [] {
  SinkOps o;
  o.file = SinkFile::NAMED;
  o.begin = begin;
  o.take = take;
  o.finish = finish;
  o.abandon = abandon;
  return o;
}();

}  // namespace

void make_hdf5_sink(Run& run, const SinkOptions& options, RunSink& sink, SinkHolder& holder) {
  auto state = std::make_shared<H5Sink>(run, options);
  sink.ops = &HDF5_OPS;
  sink.state = state.get();
  holder.state = state;
}
