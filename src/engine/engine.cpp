// The frame loop of every conversion: frames read, filtered and decoded in
// order on one thread, captured with the read plan, handed to the sink's
// workers and taken in frame order.
#include "engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "base.h"

uint32_t engine_threads_from_environment() { return row_thread_count(getenv("NEBCSV_THREADS")); }

bool engine_full_decode_from_environment() {
  const char* text = getenv("NEBCSV_FULL_DECODE");
  return text != nullptr && strcmp(text, "1") == 0;
}

// ------------------------------------------------------------ columns

namespace {

EngineValue value_of(RowOp op) {
  switch (op) {
    case RowOp::FLOAT:
      return EngineValue::FLOAT32;
    case RowOp::INT:
    case RowOp::STATUS:
      return EngineValue::INT32;
    case RowOp::UINT:
    case RowOp::ENUM:
      return EngineValue::UINT32;
    case RowOp::HEX:
      return EngineValue::BYTES;
    case RowOp::TEXT:
      return EngineValue::TEXT;
    case RowOp::NOT_FOUND:
      break;
  }
  return EngineValue::NONE;
}

EngineColumn column_of(const Engine& e, uint32_t i) {
  const DMapEntry& d = e.in.selection->entries[i];
  const RowStep& s = e.reads.steps[i];
  EngineColumn c;
  if (e.in.records != nullptr) {
    const ConfigRecord& r = e.in.records[i];
    c.name = r.name;
    c.func = r.func, c.inst = r.inst, c.chan = r.chan, c.param = r.param;
  } else {
    c.name.assign(d.name, strnlen(d.name, sizeof d.name));
  }
  c.value = value_of(s.op);
  if (c.value == EngineValue::NONE) return c;
  c.type = d.param_type;
  const ParamTypeInfo* info = param_type_info(d.param_type);
  if (info != nullptr) c.kind = info->kind;
  bool bytes = c.value == EngineValue::BYTES || c.value == EngineValue::TEXT;
  c.bytes = bytes ? s.shown : 0;
  c.length = bytes ? s.copied : 0;
  c.width = bytes ? s.shown : 4;
  return c;
}

}  // namespace

void engine_open(Engine& e, const EngineInputs& inputs, const EngineOptions& options) {
  e.in = inputs;
  e.options = options;
  if (e.options.every == 0) e.options.every = 1;
  e.columns.clear();
  if (e.in.pdd == nullptr) return;  // the frames alone: nothing decoded
  if (e.in.selection == nullptr) {
    e.no_selection = std::make_unique<SelectionTable>();
    e.in.selection = e.no_selection.get();
    e.in.count = 0;
  }
  read_plan_build_shown(*e.in.pdd, *e.in.selection, e.in.count, e.options.group_status, e.in.shown_bytes,
                        e.reads);
  for (uint32_t i = 0; i < uint32_t(e.reads.steps.size()); ++i) e.columns.push_back(column_of(e, i));
  // Only the buffers the columns read (their values and Status parameters)
  // are copied and checked; the numbering test and the half swaps still run
  // for every frame, so the values are those of the full decode.
  if (e.options.full_decode) {
    e.decode_plan = DecodePlan{};
    e.decode_plan.frame_size = e.in.source->frame_size;
    e.decode_plan.read.assign(e.in.pdd->buffer_count, 1);
  } else {
    pdd_plan_decode(*e.in.pdd, e.reads.read.data(), e.in.source->frame_size, e.decode_plan);
  }
}

// ------------------------------------------------------------ the frame loop

namespace {

struct Feed {
  Engine& e;
  bool ended = false;
  uint64_t decoded = 0;
  uint64_t chosen = 0;  // frames the filter kept, for `every`
  uint64_t kept = 0;
};

// Reads, filters and decodes frames up to the next one that gets a row;
// false once the reading has ended.
bool next_kept(Feed& f, uint32_t& number, IrigTime& time) {
  Engine& e = f.e;
  const EngineOptions& o = e.options;
  while (!f.ended) {
    const uint8_t* record = next_frame(*e.in.source);
    if (record == nullptr) {
      f.ended = true;
      break;
    }
    decode_record_irig_time(record, time);
    number = load_u32le(record);
    FrameChoice choice = o.choose != nullptr ? o.choose(o.choose_context, number, time) : FrameChoice::KEEP;
    if (choice == FrameChoice::END) {
      f.ended = true;
      break;
    }
    // Every frame is decoded, so a value's validity is that of the full run.
    if (e.in.pdd != nullptr) pdd_decode_record(*e.in.pdd, e.decode_plan, record, *e.in.area);
    ++f.decoded;
    bool keep = choice == FrameChoice::KEEP && f.chosen++ % o.every == 0;
    if (o.progress != nullptr) o.progress(o.progress_context, f.decoded);
    if ((o.stop != nullptr && *o.stop != 0) || frame_finished(*e.in.source)) f.ended = true;
    if (keep) {
      ++f.kept;
      return true;
    }
  }
  return false;
}

// ------------------------------------------------------------ typed values

// A typed sink's frame record, made on the workers: every column's value
// (its width) one after the other, padded to 4, then one status per column.
struct Typed {
  Engine& e;
  const EngineSink& sink;
  std::vector<uint32_t> value_at;
  uint32_t status_at = 0;
  uint32_t record_bytes = 0;
  TypedBatch batch;
  uint32_t capacity = 1;
  std::vector<uint32_t> values;  // the typed reads' destination (from the buffers)
  bool ended = false;
};

constexpr uint64_t TYPED_BATCH_BYTES = 2u << 20;
constexpr uint32_t TYPED_BATCH_FRAMES = 4096;

void typed_setup(Typed& t) {
  uint64_t at = 0;
  for (const EngineColumn& c : t.e.columns) {
    t.value_at.push_back(uint32_t(at));
    at += c.width;
  }
  at = (at + 3) & ~uint64_t(3);
  t.status_at = uint32_t(at);
  at += 4 * t.e.columns.size();
  t.record_bytes = uint32_t(std::max<uint64_t>(at, 4));
  t.capacity = uint32_t(std::clamp<uint64_t>(TYPED_BATCH_BYTES / t.record_bytes, 1, TYPED_BATCH_FRAMES));
  size_t n = t.e.columns.size();
  t.batch.frame_numbers.resize(t.capacity);
  t.batch.times.resize(t.capacity);
  t.batch.values.resize(n);
  t.batch.status.resize(n);
  for (size_t c = 0; c < n; ++c) {
    t.batch.values[c].assign(size_t(t.capacity) * t.e.columns[c].width, 0);
    t.batch.status[c].assign(t.capacity, 0);
  }
}

// One frame's record from its capture.
void typed_from_capture(const Typed& t, const uint8_t* capture, uint8_t* record) {
  const std::vector<RowStep>& steps = t.e.reads.steps;
  for (size_t i = 0; i < steps.size(); ++i) {
    const RowStep& s = steps[i];
    uint8_t* v = record + t.value_at[i];
    uint32_t status = 0;
    switch (s.op) {
      case RowOp::NOT_FOUND:
        break;
      case RowOp::FLOAT: {
        float f = read_plan_float(capture, s);
        memcpy(v, &f, 4);
        break;
      }
      case RowOp::INT:
      case RowOp::UINT: {
        uint32_t u = read_plan_masked(capture, s) + s.int_bias;
        memcpy(v, &u, 4);
        break;
      }
      case RowOp::ENUM: {
        uint32_t u = uint8_t(read_plan_masked(capture, s));
        memcpy(v, &u, 4);
        break;
      }
      case RowOp::STATUS: {
        int32_t n = read_plan_status_value(capture, s);
        memcpy(v, &n, 4);
        break;
      }
      case RowOp::HEX:
      case RowOp::TEXT:
        memcpy(v, capture + s.at, s.copied);
        memset(v + s.copied, 0, s.shown - s.copied);
        break;
    }
    if (s.op != RowOp::NOT_FOUND) status = read_plan_step_status(capture, s);
    memcpy(record + t.status_at + 4 * i, &status, 4);
  }
}

// One frame's record from the buffers, with the registry's typed reads.
void typed_from_buffers(Typed& t, uint8_t* record) {
  const Engine& e = t.e;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(t.values.data());
  for (size_t i = 0; i < e.columns.size(); ++i) {
    const EngineColumn& c = e.columns[i];
    const DMapEntry& d = e.in.selection->entries[i];
    uint32_t status = 0;
    if (c.value != EngineValue::NONE) {
      const ParamTypeInfo* info = param_type_info(c.type);
      t.values[0] = 0;  // a read of fewer than four bytes leaves the rest of the word
      info->read(*e.in.pdd, d.registry_index, t.values.data(), &status);
      if (c.value == EngineValue::BYTES || c.value == EngineValue::TEXT) {
        memcpy(record + t.value_at[i], bytes, c.length);
        memset(record + t.value_at[i] + c.length, 0, c.bytes - c.length);
      } else {
        memcpy(record + t.value_at[i], bytes, 4);
      }
    }
    memcpy(record + t.status_at + 4 * i, &status, 4);
  }
}

// Adds a record to the batch; hands the batch on when it is full.
bool typed_add(Typed& t, uint32_t number, const IrigTime& time, const uint8_t* record) {
  TypedBatch& b = t.batch;
  uint32_t f = b.frames;
  b.frame_numbers[f] = number;
  b.times[f] = time;
  for (size_t c = 0; c < t.e.columns.size(); ++c) {
    uint32_t w = t.e.columns[c].width;
    if (w > 0) memcpy(b.values[c].data() + size_t(f) * w, record + t.value_at[c], w);
    memcpy(&b.status[c][f], record + t.status_at + 4 * c, 4);
  }
  b.frames += 1;
  if (b.frames < t.capacity) return true;
  bool go_on = t.sink.take_typed(t.sink.context, b);
  b.frames = 0;
  if (!go_on) t.ended = true;
  return go_on;
}

bool typed_flush(Typed& t) {
  if (t.batch.frames == 0 || t.ended) return true;
  bool go_on = t.sink.take_typed(t.sink.context, t.batch);
  t.batch.frames = 0;
  return go_on;
}

// ------------------------------------------------------------ captures

// The run as the row pipeline sees it.
struct Run {
  Engine& e;
  const EngineSink& sink;
  Feed feed;
  Typed* typed;  // nullptr: a text sink
  uint32_t prefix;
  bool sink_ended = false;
};

bool capture_frame(void* context, uint8_t* capture) {
  Run& r = *static_cast<Run*>(context);
  uint32_t number = 0;
  IrigTime time{};
  if (!next_kept(r.feed, number, time)) return false;
  if (r.sink.fill_prefix != nullptr) r.sink.fill_prefix(r.sink.context, number, time, capture);
  read_plan_capture(r.e.reads, *r.e.in.pdd, number, time, capture + r.prefix);
  return true;
}

uint32_t make_row(const void* context, uint32_t worker, const uint8_t* capture, char* out, uint64_t* reach) {
  const Run& r = *static_cast<const Run*>(context);
  if (r.typed == nullptr) return r.sink.make_row(r.sink.context, worker, capture, out, reach);
  typed_from_capture(*r.typed, capture + r.prefix, reinterpret_cast<uint8_t*>(out));
  *reach = 0;
  return r.typed->record_bytes;
}

bool take_row(void* context, const uint8_t* capture, const char* text, uint32_t length, uint64_t reach) {
  Run& r = *static_cast<Run*>(context);
  bool go_on;
  if (r.typed == nullptr) {
    go_on = r.sink.take_row(r.sink.context, capture, text, length, reach);
  } else {
    const uint8_t* frame = capture + r.prefix;
    go_on = typed_add(*r.typed, capture_frame_number(frame), capture_time(frame),
                      reinterpret_cast<const uint8_t*>(text));
  }
  if (!go_on) r.sink_ended = true;
  return go_on;
}

// Everything on this thread, one frame at a time. false when there is no
// memory for a capture (nothing has been read then).
bool captures_here(const RowPipeline& rows) {
  std::unique_ptr<uint64_t[]> capture;
  std::unique_ptr<char[]> text;
  try {
    capture = room_of<uint64_t>(rows.capture_bytes / 8 + 1);
    text = room_of<char>(size_t(rows.row_bytes_max));
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint8_t* frame = reinterpret_cast<uint8_t*>(capture.get());
  uint64_t reach = 0;
  while (rows.capture(rows.context, frame)) {
    uint32_t length = rows.make_row(rows.context, 0, frame, text.get(), &reach);
    if (!rows.take_row(rows.context, frame, text.get(), length, reach)) break;
  }
  return true;
}

// ------------------------------------------------------------ buffers

void from_buffers(Run& r) {
  uint32_t number = 0;
  IrigTime time{};
  std::vector<uint64_t> record;
  if (r.typed != nullptr) {
    r.typed->values.assign(VALUE_BUFFER_WORDS, 0);
    record.assign(r.typed->record_bytes / 8 + 1, 0);
  }
  while (next_kept(r.feed, number, time)) {
    bool go_on;
    if (r.typed == nullptr) {
      go_on = r.sink.row_from_buffers(r.sink.context, number, time);
    } else {
      uint8_t* bytes = reinterpret_cast<uint8_t*>(record.data());
      typed_from_buffers(*r.typed, bytes);
      go_on = typed_add(*r.typed, number, time, bytes);
    }
    if (!go_on) {
      r.sink_ended = true;
      return;
    }
  }
}

}  // namespace

EngineResult engine_run(Engine& e, const EngineSink& sink) {
  EngineResult result;
  std::unique_ptr<Typed> typed;
  if (sink.take_typed != nullptr) {
    typed.reset(new Typed{e, sink, {}, 0, 0, {}, 1, {}, false});
    typed_setup(*typed);
  }
  Run r{e, sink, Feed{e}, typed.get(), sink.prefix_bytes};
  // Captures serve when the read plan has laid out its runs (a text sink
  // also needs the read plan's word that its rows come from them).
  bool captures = !e.options.full_decode && e.in.pdd != nullptr &&
                  (typed ? e.reads.row_bytes_max <= READ_PLAN_ROW_LIMIT : sink.row_bytes_max > 0);
  uint32_t workers = e.options.threads != 0 ? e.options.threads : engine_threads_from_environment();
  bool done = false;
  if (captures) {
    RowPipeline rows;
    rows.capture_bytes = sink.prefix_bytes + e.reads.capture_bytes;
    rows.row_bytes_max = typed ? (typed->record_bytes + 7) & ~7u : sink.row_bytes_max;
    rows.context = &r;
    rows.capture = capture_frame;
    rows.make_row = make_row;
    rows.take_row = take_row;
    result.from_captures = true;
    result.workers = workers;
    done = workers > 1 && run_row_pipeline(rows, workers);
    if (!done) {
      result.workers = 1;
      done = captures_here(rows);
    }
  }
  if (!done) {
    result.from_captures = false;
    result.workers = 1;
    from_buffers(r);
  }
  if (typed && !r.sink_ended && !typed_flush(*typed)) r.sink_ended = true;
  result.frames_decoded = r.feed.decoded;
  result.frames_kept = r.feed.kept;
  result.sink_ended = r.sink_ended;
  if (e.in.pdd == nullptr) return result;
  const Pdd& pdd = *e.in.pdd;
  result.buffers.resize(pdd.buffer_count);
  for (uint32_t b = 0; b < pdd.buffer_count; ++b) {
    result.buffers[b].checks = pdd.buffers[b].checks;
    result.buffers[b].checksum_mismatches = pdd.buffers[b].checksum_mismatches;
    result.buffers[b].stale_words = pdd.buffers[b].stale_words;
  }
  return result;
}
