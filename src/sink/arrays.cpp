// The Python module's arrays as a sink: the typed batches of the run copied
// into whole column blocks, one chunk at a time, handed over between the
// thread that runs the conversion and the caller.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "sink.h"

ArrayChunk::~ArrayChunk() {
  for (uint8_t* b : blocks) free(b);
}

ArrayReading::~ArrayReading() { end_arrays(*this); }

namespace {

std::string key_name(const EngineColumn& e) {
  char name[64];
  snprintf(name, sizeof name, "p%d_%d_%d_%d", int(e.func), int(e.inst), int(e.chan), int(e.param));
  return name;
}

// The form of a column's array, its width and its bytes a row.
void set_form(ArrayColumn& c, bool text_ucs4) {
  const EngineColumn& e = c.engine;
  c.width = 0;
  c.out_width = 4;
  switch (e.value) {
    case EngineValue::FLOAT32:
      c.form = ArrayForm::FLOAT32;
      return;
    case EngineValue::INT32:
      c.form = ArrayForm::INT32;
      return;
    case EngineValue::UINT32:
      c.form = ArrayForm::UINT32;
      return;
    case EngineValue::BYTES:
      if (e.type == PARAM_BITFIELD && e.length <= 4) {
        c.form = ArrayForm::BITS32;
        return;
      }
      c.form = ArrayForm::BYTES;
      c.width = c.out_width = e.length;
      return;
    case EngineValue::TEXT:
      // numpy has no text type of width 0: a Text of no bytes reads as ''.
      c.width = std::max<uint32_t>(1, e.length);
      c.form = text_ucs4 ? ArrayForm::TEXT_UCS4 : ArrayForm::TEXT_BYTES;
      c.out_width = text_ucs4 ? 4 * c.width : c.width;
      return;
    case EngineValue::NONE:
      break;
  }
  c.form = ArrayForm::NONE;
  c.out_width = 0;
}

void name_columns(ArrayReading& a, const Run& r, bool text_ucs4) {
  std::set<std::string> seen = {"frame", "time"};
  const std::vector<EngineColumn>& columns = r.engine.columns;
  for (size_t i = 0; i < columns.size(); ++i) {
    const EngineColumn& e = columns[i];
    ArrayColumn c;
    c.engine = e;
    std::string name = r.columns[i].name.empty() ? key_name(e) : r.columns[i].name;
    // A name given twice keeps every column: the later ones get ~2, ~3, ...
    std::string unique = name;
    for (int n = 2; !seen.insert(unique).second || (a.status && seen.count(unique + "_status")); ++n)
      unique = name + "~" + std::to_string(n);
    if (a.status) seen.insert(unique + "_status");
    c.name = unique;
    const DictEntry* d = r.columns[i].entry;
    if (d != nullptr) c.unit = d->unit, c.description = d->description;
    set_form(c, text_ucs4);
    a.columns.push_back(c);
  }
}

size_t block_count(const ArrayReading& a) { return 2 + a.columns.size() * 2; }

uint64_t block_width(const ArrayReading& a, size_t block) {
  if (block == 0) return 4;
  if (block == 1) return 8;
  const ArrayColumn& c = a.columns[(block - 2) / 2];
  if ((block - 2) % 2 == 0) return c.out_width;
  return a.status ? 1 : 0;
}

void grow(ArrayReading& a, ArrayChunk& chunk, uint64_t capacity) {
  chunk.blocks.resize(block_count(a), nullptr);
  for (size_t b = 0; b < chunk.blocks.size(); ++b) {
    uint64_t bytes = std::max<uint64_t>(1, block_width(a, b) * capacity);
    void* moved = realloc(chunk.blocks[b], size_t(bytes));
    if (moved == nullptr) throw std::bad_alloc();
    chunk.blocks[b] = static_cast<uint8_t*>(moved);
  }
  chunk.capacity = capacity;
}

// `count` values of a column, from the batch's rows `picked`, to `out`.
void put_values(const ArrayColumn& c, const uint8_t* batch, const uint32_t* picked, uint32_t count, uint8_t* out) {
  const uint32_t width = c.engine.width, length = c.engine.length;
  switch (c.form) {
    case ArrayForm::NONE:
      return;
    case ArrayForm::BITS32:
      for (uint32_t f = 0; f < count; ++f) {
        const uint8_t* v = batch + size_t(picked[f]) * width;
        uint32_t bits = 0;
        for (uint32_t k = length; k > 0; --k) bits = bits << 8 | v[k - 1];
        memcpy(out + size_t(f) * 4, &bits, 4);
      }
      return;
    case ArrayForm::TEXT_UCS4:
      for (uint32_t f = 0; f < count; ++f) {
        const uint8_t* v = batch + size_t(picked[f]) * width;
        uint32_t* chars = reinterpret_cast<uint32_t*>(out) + size_t(f) * c.width;
        for (uint32_t k = 0; k < c.width; ++k) chars[k] = k < length ? v[k] : 0;
      }
      return;
    case ArrayForm::TEXT_BYTES:
      for (uint32_t f = 0; f < count; ++f) {
        uint8_t* to = out + size_t(f) * c.width;
        memcpy(to, batch + size_t(picked[f]) * width, std::min(length, c.width));
        if (length < c.width) memset(to + length, 0, c.width - length);
      }
      return;
    default:  // the 4-byte numbers and Binary: the batch's bytes as they are
      for (uint32_t f = 0; f < count; ++f)
        memcpy(out + size_t(f) * c.out_width, batch + size_t(picked[f]) * width, c.out_width);
      return;
  }
}

// Rows [from, from + count) of the picked frames onto the end of the chunk.
void append_rows(ArrayReading& a, ArrayChunk& chunk, const RunRows& rows, uint32_t from, uint32_t count) {
  const TypedBatch& b = rows.batch;
  const uint32_t* picked = rows.frames + from;
  uint64_t at = chunk.rows;
  uint32_t* frames = reinterpret_cast<uint32_t*>(chunk.blocks[0]) + at;
  int64_t* times = reinterpret_cast<int64_t*>(chunk.blocks[1]) + at;
  for (uint32_t f = 0; f < count; ++f) {
    frames[f] = b.frame_numbers[picked[f]];
    times[f] = b.stamps[picked[f]].epoch_us;
  }
  for (size_t c = 0; c < a.columns.size(); ++c) {
    const ArrayColumn& col = a.columns[c];
    put_values(col, b.values[c], picked, count, chunk.blocks[2 + 2 * c] + at * col.out_width);
    if (!a.status) continue;
    uint8_t* status = chunk.blocks[3 + 2 * c] + at;
    for (uint32_t f = 0; f < count; ++f) status[f] = uint8_t(b.status[c][picked[f]]);
  }
  chunk.rows += count;
}

// The rows a reading will give at most, as the recording's frame count and
// frame-number cuts tell (a room that grows when the frame numbers say
// otherwise).
uint64_t rows_expected(const ArrayReading& a) {
  const Run& r = *a.run;
  uint64_t estimate = r.frames.expected;
  if (r.q.from.kind == Cut::FRAME || r.q.to.kind == Cut::FRAME) {
    uint64_t first = r.q.from.kind == Cut::FRAME ? r.q.from.frame : 0;
    uint64_t last = r.q.to.kind == Cut::FRAME ? r.q.to.frame : UINT32_MAX;
    if (last >= first) estimate = std::min<uint64_t>(estimate, last - first + 1);
  }
  return estimate / std::max<uint32_t>(r.q.every, 1) + 1;
}

bool take_all(void* state, Run&, const RunRows& rows) {
  ArrayReading& a = *static_cast<ArrayReading*>(state);
  ArrayChunk& chunk = *a.filling;
  if (chunk.rows + rows.count > chunk.capacity) grow(a, chunk, std::max(chunk.capacity * 2, chunk.rows + rows.count));
  append_rows(a, chunk, rows, 0, rows.count);
  return a.stop == 0;
}

// On the run's thread: waits until the caller wants a chunk, and starts
// one. false when the reading is ended.
bool begin_chunk(ArrayReading& a) {
  std::unique_lock<std::mutex> hold(a.lock);
  a.changed.wait(hold, [&] { return a.wanted || a.stop != 0; });
  if (a.stop != 0) return false;
  a.filling = std::make_unique<ArrayChunk>();
  // A chunk is made no larger than the rest of the reading can fill.
  uint64_t left = rows_expected(a) > a.rows_handed ? rows_expected(a) - a.rows_handed : 1;
  grow(a, *a.filling, std::max<uint64_t>(1, std::min(a.chunk_rows, left)));
  return true;
}

void hand_over(ArrayReading& a) {
  std::lock_guard<std::mutex> hold(a.lock);
  a.rows_handed += a.filling->rows;
  a.ready = std::move(a.filling);
  a.wanted = false;
  a.changed.notify_all();
}

bool take_chunked(void* state, Run&, const RunRows& rows) {
  ArrayReading& a = *static_cast<ArrayReading*>(state);
  uint32_t done = 0;
  while (done < rows.count) {
    if (!a.filling && !begin_chunk(a)) return false;
    ArrayChunk& chunk = *a.filling;
    uint32_t count = uint32_t(std::min<uint64_t>(rows.count - done, chunk.capacity - chunk.rows));
    append_rows(a, chunk, rows, done, count);
    done += count;
    if (chunk.rows == chunk.capacity) hand_over(a);
  }
  return a.stop == 0;
}

const SinkOps ALL_OPS = [] {
  SinkOps o;
  o.take = take_all;
  return o;
}();

const SinkOps CHUNK_OPS = [] {
  SinkOps o;
  o.take = take_chunked;
  return o;
}();

bool execute(ArrayReading& a, const SinkOps& ops) {
  RunSink sink;
  sink.ops = &ops;
  sink.state = &a;
  a.run->q.stop = &a.stop;
  bool ok = run_execute(*a.run, sink, RunFinish{});
  // A stop from the caller ends the reading early: no failure.
  return ok || a.run->issue.fault == RunFault::STOPPED;
}

void run_chunks(ArrayReading& a) {
  bool ok = true;
  try {
    ok = execute(a, CHUNK_OPS);
  } catch (const std::bad_alloc&) {
    // No memory for a chunk: the caller gets the error after the chunks
    // made before it.
    a.out_of_memory = true;
  }
  std::lock_guard<std::mutex> hold(a.lock);
  a.ok = ok;
  if (a.filling && a.filling->rows > 0 && ok) a.ready = std::move(a.filling);
  a.filling.reset();
  a.finished = true;
  a.changed.notify_all();
}

}  // namespace

void start_arrays(ArrayReading& a, Run& r, bool status, bool text_ucs4) {
  a.run = &r;
  a.status = status;
  name_columns(a, r, text_ucs4);
}

uint64_t array_row_bytes(const ArrayReading& a) {
  uint64_t bytes = 4 + 8;
  for (const ArrayColumn& c : a.columns) bytes += c.out_width + (a.status ? 1 : 0);
  return bytes;
}

void size_chunks(ArrayReading& a, uint64_t rows, uint64_t max_bytes, const ChunkCost& peak) {
  if (max_bytes > 0) {
    uint64_t room = max_bytes > peak.fixed ? max_bytes - peak.fixed : 0;
    uint64_t fit = std::max<uint64_t>(1, room / std::max<uint64_t>(1, peak.row));
    rows = rows == 0 ? fit : std::min(rows, fit);
  }
  a.chunk_rows = rows;
}

std::unique_ptr<ArrayChunk> read_all_arrays(ArrayReading& a) {
  a.filling = std::make_unique<ArrayChunk>();
  grow(a, *a.filling, rows_expected(a));
  a.ok = execute(a, ALL_OPS);
  a.finished = true;
  if (!a.ok) return nullptr;
  return std::move(a.filling);
}

std::unique_ptr<ArrayChunk> next_arrays(ArrayReading& a) {
  if (!a.thread.joinable() && !a.finished) a.thread = std::thread(run_chunks, std::ref(a));
  std::unique_lock<std::mutex> hold(a.lock);
  if (!a.ready && !a.finished) {
    a.wanted = true;
    a.changed.notify_all();
    a.changed.wait(hold, [&] { return a.ready != nullptr || a.finished; });
  }
  if (!a.ready && a.out_of_memory) throw std::bad_alloc();
  return std::move(a.ready);
}

void end_arrays(ArrayReading& a) {
  {
    std::lock_guard<std::mutex> hold(a.lock);
    a.stop = 1;
    a.changed.notify_all();
  }
  if (a.thread.joinable()) a.thread.join();
}

std::string array_dtype(const ArrayColumn& c) {
  switch (c.form) {
    case ArrayForm::FLOAT32:
      return "f4";
    case ArrayForm::INT32:
      return "i4";
    case ArrayForm::UINT32:
    case ArrayForm::BITS32:
      return "u4";
    case ArrayForm::TEXT_BYTES:
    case ArrayForm::TEXT_UCS4: {
      // (appended, not "S" + ...: gcc 12 warns falsely about the operator's copy)
      std::string dtype = c.form == ArrayForm::TEXT_BYTES ? "S" : "U";
      dtype += std::to_string(c.width);
      return dtype;
    }
    case ArrayForm::BYTES:
    case ArrayForm::NONE:
      break;
  }
  return "u1";
}
