// MATLAB output as a sink: the engine's typed batches go, column by column,
// into the groups of the output library (mat_file.h), which writes the
// file at the end through the named temporary file beside the target
// (libmatio opens version 7.3 files by name).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mat_sink.h"

namespace {

// Every error here is reported against m.target, so begin must set that before any step that can
// fail.
bool mat_failed(MatSink& m, const std::string& reason, int error = 0) {
  return run_fail(m.r.issue, RunFault::OUTPUT, m.target, reason, error);
}

// The system's text for the error is appended only when the status carries a nonzero error number.
// The out-of-memory case passes none, so run_fail then gets 0.
bool output_error(MatSink& m, const MatStatus& s) {
  int error = s.error;
  std::string why = error != 0 ? std::string(": ") + strerror(error) : std::string();
  switch (s.code) {
    case MAT_CANNOT_CREATE:
      return mat_failed(m, "cannot be created (" + s.detail + ")" + why, error);
    case MAT_NO_MEMORY:
      return mat_failed(m, "not enough memory for " + s.detail);
    default:
      return mat_failed(m, "write failed (" + s.detail + ")" + why, error);
  }
}

// Version 7 holds at most 2 GiB a variable: refused before the rows that
// would pass it, and before any row when the frames to come tell.
bool too_large(MatSink& m, uint64_t rows) {
  // m.widest means something only once find_widest has set rows_max above 0; both callers check
  // that first.
  const MatColumn& c = m.layout.columns[m.widest];
  // rows is 64 bits wide and comes first, so the whole product is computed in 64 bits.
  uint64_t bytes = rows * c.width * mat_stored_bytes(c.type);
  char size[32];
  snprintf(size, sizeof size, "%.1f", double(bytes) / double(1u << 30));
  run_fail(m.r.issue, RunFault::BAD_INPUT, m.target,
           "the variable " + c.name + " would take " + size + " GiB (" + std::to_string(rows) +
               " rows), more than the 2 GiB a MAT version 7 variable holds; --mat-version 7.3 writes it");
  return false;
}

// Rows the run will give, or 0 when cuts or --changes make that unknowable beforehand; begin's
// check then passes and take enforces the limit. The division rounds up: 10 frames with every = 3
// give (10 + 2) / 3 = 4 rows.
uint64_t rows_to_come(const Run& r) {
  const RunRequest& q = r.q;
  if (q.from.kind != Cut::NONE || q.to.kind != Cut::NONE || q.changes) return 0;
  return (r.frames.expected + q.every - 1) / q.every;
}

void put_value(const MatSink& m, const MatVariable& v, uint32_t width, const TypedBatch& b, uint32_t f,
               uint8_t* to) {
  const Engine& e = m.r.engine;
  const uint8_t* value = typed_value(b, e, v.param, f);
  if (v.bitfield) {
    // Starting from zero pads a narrow bitfield to the four bytes its slot takes: the two bytes 34
    // 12 are stored as 34 12 00 00.
    uint32_t word = 0;
    memcpy(&word, value, std::min<uint32_t>(e.columns[v.param].width, 4));
    memcpy(to, &word, 4);
    return;
  }
  memcpy(to, value, width);
}

// Floats get NaN, one per row, so a SINGLE column is taken to have width 1. Other classes have no
// NaN and get zero bytes over their full width.
void put_missing(const MatColumn& c, uint8_t* to, uint32_t n) {
  if (c.type == MatClass::SINGLE) {
    const float nan = std::nanf("");
    for (uint32_t i = 0; i < n; ++i) memcpy(to + size_t(i) * 4, &nan, 4);
    return;
  }
  memset(to, 0, size_t(n) * c.width * mat_class_bytes(c.type));
}

// Here picked[i] selects the frame in the batch, while i alone is the row in the slot, so the kept
// frames land without holes between them.
void put_times(const MatVariable& v, const TypedBatch& b, const uint32_t* picked, uint32_t n, uint8_t* to) {
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t f = picked[i];
    switch (v.source) {
      case MatSource::FRAME:
        memcpy(to + size_t(i) * 4, &b.frame_numbers[f], 4);
        break;
      case MatSource::TIME: {
        double s = double(b.stamps[f].elapsed_us) / 1e6;
        memcpy(to + size_t(i) * 8, &s, 8);
        break;
      }
      case MatSource::IRIG_DAY: {
        int32_t day = b.times[f].day;
        memcpy(to + size_t(i) * 4, &day, 4);
        break;
      }
      case MatSource::IRIG_TIME: {
        double s = double(irig_time_of_day_us(b.times[f])) / 1e6;
        memcpy(to + size_t(i) * 8, &s, 8);
        break;
      }
      case MatSource::DATETIME: {
        char text[64];
        char* end = put_iso_time(text, b.stamps[f].year, b.times[f]);
        // A null end from put_iso_time gives length 0 and leaves the row all zero bytes; a longer
        // text is cut to the fixed row length.
        size_t length = end != nullptr ? std::min<size_t>(size_t(end - text), MAT_DATETIME_LENGTH) : 0;
        uint8_t* row = to + size_t(i) * MAT_DATETIME_LENGTH;
        memset(row, 0, MAT_DATETIME_LENGTH);
        memcpy(row, text, length);
        break;
      }
      default:
        break;
    }
  }
}

// Rows `picked[0, n)` of the batch into the group, column by column.
void put_rows(MatSink& m, const TypedBatch& b, const uint32_t* picked, uint32_t n) {
  const uint32_t mask = m.options.mask;
  // m.variables and m.layout.columns run in parallel: index k must name the same column in both,
  // and in mat_slot.
  for (size_t k = 0; k < m.variables.size(); ++k) {
    const MatVariable& v = m.variables[k];
    const MatColumn& c = m.layout.columns[k];
    uint8_t* to = mat_slot(*m.file, k);
    if (v.source == MatSource::STATUS) {
      const uint32_t* status = b.status[v.param];
      for (uint32_t i = 0; i < n; ++i) to[i] = v.missing ? MAT_NO_VALUE : uint8_t(status[picked[i]]);
      continue;
    }
    if (v.source != MatSource::VALUE) {
      put_times(v, b, picked, n, to);
      continue;
    }
    if (v.missing) {
      put_missing(c, to, n);
      continue;
    }
    uint32_t row = c.width * mat_class_bytes(c.type);
    // Four-byte values that no mask can touch are copied straight from the batch's array, without
    // a typed_value call per row.
    if (v.word && !v.maskable) {
      const uint8_t* values = b.values[v.param];
      for (uint32_t i = 0; i < n; ++i) memcpy(to + size_t(i) * 4, values + size_t(picked[i]) * 4, 4);
      continue;
    }
    for (uint32_t i = 0; i < n; ++i) put_value(m, v, row, b, picked[i], to + size_t(i) * row);
    if (!v.maskable) continue;
    // Masking comes after the copy, since it overwrites values already in place. With mask 6, a
    // status of 4 turns the value into NaN and a status of 1 leaves it.
    const float nan = std::nanf("");
    const uint32_t* status = b.status[v.param];
    for (uint32_t i = 0; i < n; ++i)
      if ((status[picked[i]] & mask) != 0) memcpy(to + size_t(i) * 4, &nan, 4);
  }
}

bool take(void* state, Run&, const RunRows& rows) {
  MatSink& m = *static_cast<MatSink*>(state);
  // Checked for the whole batch before any of it is stored, so a refused batch adds no rows.
  if (m.rows_max != 0 && mat_rows(*m.file) + rows.count > m.rows_max)
    return too_large(m, mat_rows(*m.file) + rows.count);
  for (uint32_t at = 0; at < rows.count;) {
    // A batch may exceed the room left in the group: with room for 100, then 200, a batch of 250
    // goes in as 100 and 150. The loop relies on mat_advance making room again, because n = 0
    // would never move it on.
    uint32_t n = std::min<uint32_t>(mat_room(*m.file), rows.count - at);
    put_rows(m, rows.batch, rows.frames + at, n);
    at += n;
    if (!mat_advance(*m.file, n, m.status)) return output_error(m, m.status);
  }
  return true;
}

// Finds the column that reaches the limit first. With a limit of 100 bytes, columns storing 8 and
// 12 bytes a row allow 12 and 8 rows, so rows_max becomes 8 and widest the second. For other
// versions rows_max is left alone.
void find_widest(MatSink& m) {
  if (m.layout.version != MatVersion::V7) return;
  uint64_t limit = MAT5_VARIABLE_BYTES_MAX;
  // NEBCSV_MAT_VARIABLE_BYTES=N: a smaller limit, to try the refusal.
  if (const char* bytes = getenv("NEBCSV_MAT_VARIABLE_BYTES")) limit = strtoull(bytes, nullptr, 10);
  for (size_t k = 0; k < m.layout.columns.size(); ++k) {
    const MatColumn& c = m.layout.columns[k];
    uint64_t rows = limit / (uint64_t(c.width) * mat_stored_bytes(c.type));
    // At least 1 is kept, because a rows_max of 0 stands for no limit.
    if (m.rows_max == 0 || rows < m.rows_max) m.rows_max = std::max<uint64_t>(rows, 1), m.widest = k;
  }
}

bool begin(void* state, Run& r, RunOutput& out) {
  MatSink& m = *static_cast<MatSink*>(state);
  platform_keep_little_freed_memory(size_t(256) << 10);
  // The order matters: the target names the output in errors, the layout feeds find_widest, and
  // the row limit is tested before mat_begin is called.
  m.target = out.target;
  build_mat_layout(m);
  find_widest(m);
  if (m.rows_max != 0 && rows_to_come(r) > m.rows_max) return too_large(m, rows_to_come(r));
  m.file = mat_begin(m.layout, out.replacement.folder.c_str(), m.status);
  if (!m.file) return output_error(m, m.status);
  return true;
}

bool finish(void* state, Run&, RunOutput& out) {
  MatSink& m = *static_cast<MatSink*>(state);
  // The structs are built while m is still whole, before its file is handed over to mat_finish.
  std::vector<MatNamed> structs = mat_structs(m);
  // Clears any value left by an earlier call, so that it cannot pass for an error of the final
  // writing.
  errno = 0;
  if (!mat_finish(std::move(m.file), out.path.c_str(), out.file, structs, m.status)) return output_error(m, m.status);
  return true;
}

void abandon(void* state, Run&, RunOutput&) { static_cast<MatSink*>(state)->file.reset(); }

const SinkOps MAT_OPS = [] {
  SinkOps o;
  o.file = SinkFile::NAMED;
  o.begin = begin;
  o.take = take;
  o.finish = finish;
  o.abandon = abandon;
  return o;
}();

}  // namespace

// sink.state is a bare pointer; the holder's shared_ptr owns the MatSink and must outlive every
// call made through the sink.
void make_mat_sink(Run& run, const SinkOptions& options, RunSink& sink, SinkHolder& holder) {
  auto state = std::make_shared<MatSink>(run, options);
  sink.ops = &MAT_OPS;
  sink.state = state.get();
  holder.state = state;
}
