// nebtool plot's page as a sink: the selected parameters over time, the
// frames reduced as they come to at most 1000 columns (src/page) whose
// bins wait in a temporary file, the page written panel by panel at the
// end.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "sink.h"

namespace {

// A typed batch copied out of the engine's arrays, for the reducer thread.
struct BatchCopy {
  uint32_t frames = 0;
  std::vector<uint32_t> frame_numbers;
  std::vector<IrigTime> times;
  std::vector<FrameStamp> stamps;
  std::vector<std::vector<uint8_t>> values;
  std::vector<std::vector<uint32_t>> status;
};

struct PlotSink {
  PlotSink(Run& run, const SinkOptions& o, const PlotFacts& f) : r(run), options(o), facts(f) {}
  Run& r;
  SinkOptions options;
  PlotFacts facts;
  Timeline t;
  FileHandle store;  // the timeline's column store
  uint64_t frames = 0;
  // The batch at hand: each frame's place, and one column's values.
  std::vector<uint64_t> places;
  std::vector<double> values;
  // With worker threads the batches are reduced on a thread of their own,
  // so the thread that takes them from the engine in frame order only
  // copies them: a few copies in flight, in order, the emptied ones kept
  // for reuse.
  bool threaded = false;
  std::thread reducer;
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::unique_ptr<BatchCopy>> queue, spare;
  bool finished = false;
};

constexpr size_t BATCHES_IN_FLIGHT = 2;

bool drawn(const EngineColumn& c) {
  return c.value == EngineValue::FLOAT32 || c.value == EngineValue::INT32 || c.value == EngineValue::UINT32 ||
         (c.value == EngineValue::BYTES && c.bytes > 0 && c.bytes <= 8);
}

// A column's values as numbers to draw (NaN for those not drawn).
void column_values(const EngineColumn& c, const uint8_t* v, uint32_t frames, double* out) {
  switch (c.value) {
    case EngineValue::FLOAT32:
      for (uint32_t f = 0; f < frames; ++f) {
        float x;
        memcpy(&x, v + 4 * size_t(f), 4);
        out[f] = x;
      }
      return;
    case EngineValue::INT32:
      for (uint32_t f = 0; f < frames; ++f) {
        int32_t x;
        memcpy(&x, v + 4 * size_t(f), 4);
        out[f] = x;
      }
      return;
    case EngineValue::UINT32:
      for (uint32_t f = 0; f < frames; ++f) {
        uint32_t x;
        memcpy(&x, v + 4 * size_t(f), 4);
        out[f] = x;
      }
      return;
    default:
      break;
  }
  // Binary and Bitfield values of up to eight bytes, as the little-endian
  // number they hold.
  for (uint32_t f = 0; f < frames; ++f) {
    out[f] = std::numeric_limits<double>::quiet_NaN();
    if (!drawn(c)) continue;
    const uint8_t* p = v + size_t(f) * c.width;
    uint64_t u = 0;
    for (uint32_t k = c.bytes; k > 0; --k) u = u << 8 | p[k - 1];
    out[f] = double(u);
  }
}

// Each column's values and statuses of frames `from` .. `to` - 1 of a
// batch, placed already.
void add_columns(PlotSink& s, uint32_t from, uint32_t to, const uint32_t* frame_numbers,
                 const uint8_t* const* values, const uint32_t* const* status) {
  const Engine& e = s.r.engine;
  uint32_t n = to - from;
  if (n == 0) return;
  for (size_t c = 0; c < e.columns.size(); ++c) {
    const EngineColumn& column = e.columns[c];
    if (column.value == EngineValue::NONE) continue;
    column_values(column, values[c] + size_t(from) * column.width, n, s.values.data());
    timeline_series_frames(s.t, c, n, s.places.data() + from, frame_numbers + from, status[c] + from,
                           s.values.data());
  }
}

// Adds a batch's frames to the timeline: frames placed while they lie in
// the timeline's window, then each column's values and statuses of those,
// and so on (the window moves, and the bins are joined, only between).
void reduce_batch(PlotSink& s, uint32_t frames, const uint32_t* frame_numbers, const IrigTime* times,
                  const FrameStamp* stamps, const uint8_t* const* values, const uint32_t* const* status) {
  s.places.resize(frames);
  s.values.resize(frames);
  uint32_t from = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    if (f > from && !timeline_holds(s.t, timeline_place_of(s.t, frame_numbers[f]))) {
      add_columns(s, from, f, frame_numbers, values, status);
      from = f;
    }
    timeline_frame(s.t, frame_numbers[f], times[f], stamps[f].year);
    s.places[f] = s.t.place;
  }
  add_columns(s, from, frames, frame_numbers, values, status);
  s.frames += frames;
}

void reduce_copies(PlotSink& s) {
  std::vector<const uint8_t*> values;
  std::vector<const uint32_t*> status;
  for (;;) {
    std::unique_ptr<BatchCopy> b;
    {
      std::unique_lock<std::mutex> hold(s.lock);
      s.changed.wait(hold, [&s] { return !s.queue.empty() || s.finished; });
      if (s.queue.empty()) return;
      b = std::move(s.queue.front());
      s.queue.pop_front();
    }
    values.resize(b->values.size());
    status.resize(b->status.size());
    for (size_t c = 0; c < values.size(); ++c)
      values[c] = b->values[c].data(), status[c] = b->status[c].data();
    reduce_batch(s, b->frames, b->frame_numbers.data(), b->times.data(), b->stamps.data(), values.data(),
                 status.data());
    std::lock_guard<std::mutex> hold(s.lock);
    s.spare.push_back(std::move(b));
    s.changed.notify_all();
  }
}

// The rows of a batch: every frame of it (the page has no --changes).
bool take(void* state, Run&, const RunRows& rows) {
  PlotSink& s = *static_cast<PlotSink*>(state);
  const TypedBatch& batch = rows.batch;
  if (!s.threaded) {
    reduce_batch(s, batch.frames, batch.frame_numbers.data(), batch.times.data(), batch.stamps.data(),
                 batch.values.data(), batch.status.data());
    return true;
  }
  const Engine& e = s.r.engine;
  std::unique_ptr<BatchCopy> b;
  {
    std::unique_lock<std::mutex> hold(s.lock);
    s.changed.wait(hold, [&s] { return s.queue.size() < BATCHES_IN_FLIGHT; });
    if (!s.spare.empty()) {
      b = std::move(s.spare.back());
      s.spare.pop_back();
    }
  }
  if (!b) b.reset(new BatchCopy());
  uint32_t n = batch.frames;
  b->frames = n;
  b->frame_numbers.assign(batch.frame_numbers.begin(), batch.frame_numbers.begin() + n);
  b->times.assign(batch.times.begin(), batch.times.begin() + n);
  b->stamps.assign(batch.stamps.begin(), batch.stamps.begin() + n);
  size_t columns = e.columns.size();
  b->values.resize(columns);
  b->status.resize(columns);
  for (size_t c = 0; c < columns; ++c) {
    if (e.columns[c].value == EngineValue::NONE) continue;
    const uint8_t* v = batch.values[c];
    b->values[c].assign(v, v + size_t(n) * e.columns[c].width);
    b->status[c].assign(batch.status[c], batch.status[c] + n);
  }
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.queue.push_back(std::move(b));
  }
  s.changed.notify_all();
  return true;
}

// Waits for the batches handed on to be reduced.
void finish_reducing(PlotSink& s) {
  if (!s.threaded) return;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.finished = true;
  }
  s.changed.notify_all();
  s.reducer.join();
  s.threaded = false;
}

// ------------------------------------------------------------ the page

std::string key_text(const ConfigRecord& rec) {
  return "Func " + std::to_string(rec.func) + " Inst " + std::to_string(rec.inst) + " Chan " +
         std::to_string(rec.chan) + " Param " + std::to_string(rec.param);
}

PlotPage describe_page(const Run& r, const PlotSink& s) {
  PlotPage page;
  bool iso = s.options.iso_axis;
  page.iso = iso;
  page.title = "nebtool plot: " + r.q.recording;
  const Timeline& t = s.t;
  std::string kept = std::to_string(s.frames) + " frames drawn";
  if (s.frames != 0)
    kept += ", frame " + std::to_string(t.axis[0].frame) + " at " + axis_time_label(t, 0, iso) +
            " to frame " + std::to_string(t.last_frame);
  page.facts.push_back(kept);
  page.facts.push_back(std::to_string(t.gaps) + " gaps in the frame numbering (" + std::to_string(t.missing) +
                       " frame numbers missing), " + std::to_string(t.backward) + " backward jumps");
  page.facts.push_back("registry " + s.facts.registry + "; parameters from " + s.facts.parameters +
                       (r.circular ? "; read as a ring" : ""));
  uint64_t columns = t.used == 0 ? 0 : (t.used - 1) / t.width + 1;
  page.facts.push_back("each line drawn through " + std::to_string(columns) + " columns of " +
                       std::to_string(t.width) + " frame" + (t.width == 1 ? "" : "s") +
                       " (the first, lowest, highest and last value of each)");
  for (size_t i = 0; i < r.columns.size(); ++i) {
    PagePanel p;
    const EngineColumn& c = r.engine.columns[i];
    const DictEntry* d = r.columns[i].entry;
    p.name = r.columns[i].name;
    p.key = key_text(r.columns[i].record);
    p.type = r.columns[i].info != nullptr ? param_type_name(r.columns[i].info->code) : "cannot be read";
    p.line = drawn(c);
    p.why_no_line = c.value == EngineValue::NONE
                        ? "cannot be read: not in the registry, or outside its buffer"
                    : c.value == EngineValue::TEXT ? "text values are not drawn"
                                                   : "values of more than eight bytes are not drawn";
    if (d != nullptr) {
      p.unit = d->unit;
      p.description = d->description;
      if (c.value == EngineValue::INT32 || c.value == EngineValue::UINT32)
        for (const DictLabel& l : d->values) p.labels.push_back({int64_t(l.value), l.text});
    }
    page.panels.push_back(p);
  }
  return page;
}

bool begin(void* state, Run& r, RunOutput&) {
  PlotSink& s = *static_cast<PlotSink*>(state);
  // Without cuts every frame the segments held is drawn: the bins can
  // start as wide as those frames need. Without a temporary file the bins
  // stay in memory.
  bool cut = r.q.from.kind != Cut::NONE || r.q.to.kind != Cut::NONE;
  s.store = FileHandle(std::tmpfile());
  timeline_start(s.t, r.engine.columns.size(), 1000, cut ? 0 : r.frames.expected, s.store.get());
  if (r.threads > 1) {
    s.threaded = true;
    s.reducer = std::thread(reduce_copies, std::ref(s));
  }
  return true;
}

bool finish(void* state, Run& r, RunOutput& out) {
  PlotSink& s = *static_cast<PlotSink*>(state);
  finish_reducing(s);
  PageOut page;
  page.file = out.file;
  bool written = plot_page_write(describe_page(r, s), s.t, page);
  if (s.t.store.error != 0)
    return run_fail(r.issue, RunFault::OUTPUT, "the page's temporary file",
                    std::string("cannot be written or read: ") + strerror(s.t.store.error), s.t.store.error);
  errno = page.error;
  if (written && fflush(out.file) == 0) return true;
  int error = errno;
  return run_fail(r.issue, RunFault::OUTPUT, out.to_stdout ? "standard output" : out.target,
                  std::string("write failed: ") + strerror(error), error);
}

void abandon(void* state, Run&, RunOutput&) { finish_reducing(*static_cast<PlotSink*>(state)); }

const SinkOps PLOT_OPS = [] {
  SinkOps o;
  o.file = SinkFile::STREAM;
  o.begin = begin;
  o.take = take;
  o.finish = finish;
  o.abandon = abandon;
  return o;
}();

}  // namespace

void make_plot_sink(Run& run, const SinkOptions& options, const PlotFacts& facts, RunSink& sink,
                    SinkHolder& holder) {
  auto state = std::shared_ptr<PlotSink>(new PlotSink(run, options, facts), [](PlotSink* s) {
    finish_reducing(*s);
    delete s;
  });
  sink.ops = &PLOT_OPS;
  sink.state = state.get();
  holder.state = state;
}
