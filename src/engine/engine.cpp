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

namespace {

// A whole number from 1 up; 0 for anything else (unset, empty, not a number).
uint32_t count_setting(const char* text) {
  if (text == nullptr || *text < '0' || *text > '9') return 0;
  char* end = nullptr;
  unsigned long long n = strtoull(text, &end, 10);
  if (*end != '\0' || n == 0) return 0;
  return uint32_t(std::min<unsigned long long>(n, 0xFFFFFFFFull));
}

}  // namespace

uint32_t engine_thread_rule(const char* threads, const char* scheduler_cpus, uint32_t usable) {
  // NEBCSV_THREADS: at most 256 workers.
  if (uint32_t n = count_setting(threads)) return std::min(n, 256u);
  uint32_t granted = count_setting(scheduler_cpus);
  if (granted == 0) return usable;
  // The decode thread takes one of the processors granted; the workers the
  // rest. With one or two there is no room for both, and one thread does all.
  uint32_t processors = std::min(granted, std::max(usable, 1u));
  return processors > 2 ? processors - 1 : 1;
}

uint32_t engine_threads_from_environment() {
  return engine_thread_rule(getenv("NEBCSV_THREADS"), getenv("SLURM_CPUS_PER_TASK"),
                            uint32_t(platform_usable_cores()));
}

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
bool next_kept(Feed& f, uint32_t& number, IrigTime& time, FrameStamp& stamp) {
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
    stamp = FrameStamp{};
    FrameChoice choice =
        o.choose != nullptr ? o.choose(o.choose_context, number, time, stamp) : FrameChoice::KEEP;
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

// The typed values of n frames in one block: per column its statuses (n
// uint32), then the values of the 4-byte columns, then those of the byte
// columns, so that every array of words is aligned. A block is made on a
// worker from the captures of a batch, or gathered on this thread.
struct Typed {
  Engine& e;
  const EngineSink& sink;
  std::vector<uint8_t> is_word;  // per column: a 4-byte value
  std::vector<uint64_t> rank;    // per column: 4-byte columns, or bytes of byte columns, before it
  uint64_t words = 0;            // 4-byte columns
  uint32_t record_bytes = 0;     // one frame's share of a block
  uint32_t capacity = 1;         // frames of a block gathered on this thread
  TypedBatch batch;              // the view handed to the sink
  std::vector<uint32_t> values;  // the typed reads' destination (from the buffers)
  bool ended = false;
};

constexpr uint64_t TYPED_BATCH_BYTES = 2u << 20;
constexpr uint32_t TYPED_BATCH_FRAMES = 4096;

void typed_setup(Typed& t) {
  uint64_t words = 0, bytes = 0;
  for (const EngineColumn& c : t.e.columns) {
    bool word = c.width == 4 && c.value != EngineValue::BYTES && c.value != EngineValue::TEXT;
    t.is_word.push_back(word);
    t.rank.push_back(word ? words : bytes);
    if (word)
      words += 1;
    else
      bytes += c.width;
  }
  t.words = words;
  uint64_t record = 4 * t.e.columns.size() + 4 * words + bytes;
  t.record_bytes = uint32_t(std::max<uint64_t>((record + 7) & ~uint64_t(7), 8));
  uint32_t most = t.e.options.batch_frames != 0 ? t.e.options.batch_frames : TYPED_BATCH_FRAMES;
  t.capacity = uint32_t(std::clamp<uint64_t>(TYPED_BATCH_BYTES / t.record_bytes, 1, most));
  size_t n = t.e.columns.size();
  t.batch.values.resize(n);
  t.batch.status.resize(n);
}

inline size_t status_at(size_t c, uint32_t n) { return 4 * size_t(n) * c; }

inline size_t value_at(const Typed& t, size_t c, uint32_t n) {
  size_t at = 4 * size_t(n) * t.e.columns.size();
  if (t.is_word[c]) return at + 4 * size_t(n) * t.rank[c];
  return at + 4 * size_t(n) * t.words + size_t(n) * t.rank[c];
}

// Frame f of a block laid out for n frames, from its capture.
void typed_from_capture(const Typed& t, const uint8_t* capture, uint8_t* block, uint32_t n, uint32_t f) {
  const std::vector<RowStep>& steps = t.e.reads.steps;
  for (size_t i = 0; i < steps.size(); ++i) {
    const RowStep& s = steps[i];
    uint8_t* v = block + value_at(t, i, n) + size_t(f) * t.e.columns[i].width;
    uint32_t status = 0;
    switch (s.op) {
      case RowOp::NOT_FOUND:
        break;
      case RowOp::FLOAT: {
        float x = read_plan_float(capture, s);
        memcpy(v, &x, 4);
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
        int32_t x = read_plan_status_value(capture, s);
        memcpy(v, &x, 4);
        break;
      }
      case RowOp::HEX:
      case RowOp::TEXT:
        memcpy(v, capture + s.at, s.copied);
        memset(v + s.copied, 0, s.shown - s.copied);
        break;
    }
    if (s.op != RowOp::NOT_FOUND) status = read_plan_step_status(capture, s);
    memcpy(block + status_at(i, n) + 4 * size_t(f), &status, 4);
  }
}

// The same from the buffers, with the registry's typed reads.
void typed_from_buffers(Typed& t, uint8_t* block, uint32_t n, uint32_t f) {
  const Engine& e = t.e;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(t.values.data());
  for (size_t i = 0; i < e.columns.size(); ++i) {
    const EngineColumn& c = e.columns[i];
    uint32_t status = 0;
    if (c.value != EngineValue::NONE) {
      uint8_t* v = block + value_at(t, i, n) + size_t(f) * c.width;
      t.values[0] = 0;  // a read of fewer than four bytes leaves the rest of the word
      param_type_info(c.type)->read(*e.in.pdd, e.in.selection->entries[i].registry_index, t.values.data(),
                                    &status);
      if (t.is_word[i]) {
        memcpy(v, bytes, 4);
      } else {
        memcpy(v, bytes, c.length);
        memset(v + c.length, 0, c.bytes - c.length);
      }
    }
    memcpy(block + status_at(i, n) + 4 * size_t(f), &status, 4);
  }
}

// Hands `frames` frames of a block laid out for n to the sink.
bool typed_hand_on(Typed& t, const uint8_t* block, uint32_t n, uint32_t frames) {
  TypedBatch& b = t.batch;
  b.frames = frames;
  for (size_t c = 0; c < t.e.columns.size(); ++c) {
    b.values[c] = block + value_at(t, c, n);
    b.status[c] = reinterpret_cast<const uint32_t*>(block + status_at(c, n));
  }
  if (!t.sink.take_typed(t.sink.context, b)) t.ended = true;
  return !t.ended;
}

void note_frame(TypedBatch& b, uint32_t f, uint32_t number, const IrigTime& time, const FrameStamp& stamp) {
  if (b.frame_numbers.size() <= f) {
    b.frame_numbers.resize(size_t(f) + 1);
    b.times.resize(size_t(f) + 1);
    b.stamps.resize(size_t(f) + 1);
  }
  b.frame_numbers[f] = number;
  b.times[f] = time;
  b.stamps[f] = stamp;
}

// ------------------------------------------------------------ captures

// The run as the row pipeline sees it.
struct Run {
  Engine& e;
  const EngineSink& sink;
  Feed feed;
  Typed* typed;  // nullptr: a text sink
  uint32_t capture_bytes = 0;
  bool sink_ended = false;
};

bool capture_frame(void* context, uint8_t* capture) {
  Run& r = *static_cast<Run*>(context);
  uint32_t number = 0;
  IrigTime time{};
  FrameStamp stamp;
  if (!next_kept(r.feed, number, time, stamp)) return false;
  read_plan_capture(r.e.reads, *r.e.in.pdd, number, time, capture);
  capture_put_stamp(capture, stamp);
  return true;
}

uint32_t make_row(const void* context, uint32_t worker, const uint8_t* capture, char* out, uint64_t* reach) {
  const Run& r = *static_cast<const Run*>(context);
  return r.sink.make_row(r.sink.context, worker, capture, out, reach);
}

bool take_row(void* context, const uint8_t* capture, const char* text, uint32_t length, uint64_t reach) {
  Run& r = *static_cast<Run*>(context);
  bool go_on = r.sink.take_row(r.sink.context, capture, text, length, reach);
  if (!go_on) r.sink_ended = true;
  return go_on;
}

// A typed sink's block of a batch, on a worker.
void make_typed(const void* context, uint32_t, const uint8_t* captures, uint32_t frames, char* out) {
  const Run& r = *static_cast<const Run*>(context);
  uint8_t* block = reinterpret_cast<uint8_t*>(out);
  for (uint32_t f = 0; f < frames; ++f)
    typed_from_capture(*r.typed, captures + size_t(f) * r.capture_bytes, block, frames, f);
}

bool take_typed(void* context, const uint8_t* captures, uint32_t frames, const char* out) {
  Run& r = *static_cast<Run*>(context);
  for (uint32_t f = 0; f < frames; ++f) {
    const uint8_t* frame = captures + size_t(f) * r.capture_bytes;
    note_frame(r.typed->batch, f, capture_frame_number(frame), capture_time(frame), capture_stamp(frame));
  }
  if (typed_hand_on(*r.typed, reinterpret_cast<const uint8_t*>(out), frames, frames)) return true;
  r.sink_ended = true;
  return false;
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

// A typed sink's blocks gathered on this thread, from captures or from the
// buffers. false when there is no memory for them (nothing has been read).
bool gather_here(Run& r, bool from_captures) {
  Typed& t = *r.typed;
  std::unique_ptr<uint64_t[]> capture, block;
  try {
    if (from_captures) capture = room_of<uint64_t>(r.capture_bytes / 8 + 1);
    block = room_of<uint64_t>(size_t(t.capacity) * t.record_bytes / 8 + 1);
    if (!from_captures) t.values.assign(VALUE_BUFFER_WORDS, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint8_t* frame = reinterpret_cast<uint8_t*>(capture.get());
  uint8_t* bytes = reinterpret_cast<uint8_t*>(block.get());
  uint32_t f = 0;
  uint32_t number = 0;
  IrigTime time{};
  FrameStamp stamp;
  while (next_kept(r.feed, number, time, stamp)) {
    if (from_captures) {
      read_plan_capture(r.e.reads, *r.e.in.pdd, number, time, frame);
      typed_from_capture(t, frame, bytes, t.capacity, f);
    } else {
      typed_from_buffers(t, bytes, t.capacity, f);
    }
    note_frame(t.batch, f, number, time, stamp);
    if (++f < t.capacity) continue;
    f = 0;
    if (!typed_hand_on(t, bytes, t.capacity, t.capacity)) break;
  }
  if (f > 0 && !t.ended) typed_hand_on(t, bytes, t.capacity, f);
  if (t.ended) r.sink_ended = true;
  return true;
}

// ------------------------------------------------------------ buffers

void from_buffers(Run& r) {
  uint32_t number = 0;
  IrigTime time{};
  FrameStamp stamp;
  while (next_kept(r.feed, number, time, stamp)) {
    if (!r.sink.row_from_buffers(r.sink.context, number, time, stamp)) {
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
    typed.reset(new Typed{e, sink, {}, {}, 0, 0, 1, {}, {}, false});
    typed_setup(*typed);
  }
  Run r{e, sink, Feed{e}, typed.get(), e.reads.capture_bytes};
  // Captures serve when the read plan has laid out its runs (a text sink
  // also needs the read plan's word that its rows come from them).
  bool captures = !e.options.full_decode && e.in.pdd != nullptr &&
                  (typed ? e.reads.captured : sink.row_bytes_max > 0);
  uint32_t workers = e.options.threads != 0 ? e.options.threads : engine_threads_from_environment();
  bool done = false;
  if (captures) {
    RowPipeline rows;
    rows.capture_bytes = r.capture_bytes;
    rows.row_bytes_max = typed ? typed->record_bytes : sink.row_bytes_max;
    rows.batch_frames_max = e.options.batch_frames;
    rows.context = &r;
    rows.capture = capture_frame;
    if (typed) {
      rows.make_batch = make_typed;
      rows.take_batch = take_typed;
    } else {
      rows.make_row = make_row;
      rows.take_row = take_row;
    }
    result.from_captures = true;
    result.workers = workers;
    done = workers > 1 && run_row_pipeline(rows, workers);
    if (!done) {
      result.workers = 1;
      done = typed ? gather_here(r, true) : captures_here(rows);
    }
  }
  if (!done) {
    result.from_captures = false;
    result.workers = 1;
    if (typed)
      gather_here(r, false);
    else
      from_buffers(r);
  }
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
