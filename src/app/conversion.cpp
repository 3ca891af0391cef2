// The frame loop of a conversion. The frames are always decoded in order on
// one thread; only the making of row text from frame captures is shared
// among threads, and the calling thread writes the rows in frame order.
#include "conversion.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "base.h"

namespace {

// A heap block left uninitialised: memory is touched only as far as rows
// and captures reach.
template <typename T>
std::unique_ptr<T[]> room_of(size_t count) {
  return std::unique_ptr<T[]>(new T[count]);
}

// The next frame record; frame_finished is asked at once, as it only counts
// the position.
struct Feed {
  FrameSource& source;
  bool finished = false;
};

const uint8_t* feed_next(Feed& f) {
  if (f.finished) return nullptr;
  const uint8_t* record = next_frame(f.source);
  if (record != nullptr && frame_finished(f.source)) f.finished = true;
  return record;
}

// One frame's decode; the frame number and time of its record.
uint32_t decode_one(Conversion& c, const uint8_t* record, IrigTime& time) {
  pdd_decode_record(c.pdd, c.decode_plan, record, c.area);
  decode_record_irig_time(record, time);
  return load_u32le(record);
}

// ------------------------------------------------- rows on worker threads

// Captures of consecutive frames and, once a worker has made them, their rows.
struct Batch {
  uint64_t number = 0;
  uint32_t frames = 0;
  std::unique_ptr<uint64_t[]> captures;
  std::unique_ptr<char[]> text;
  std::unique_ptr<uint64_t[]> row_end;  // end of each frame's row in `text`
  std::unique_ptr<uint64_t[]> reach;    // room each row asks of the writer
};

struct Pipeline {
  const ReadPlan& plan;
  uint32_t frames_per_batch = 1;
  std::vector<std::unique_ptr<Batch>> batches;
  std::mutex mutex;
  std::condition_variable decoder_wait, worker_wait, writer_wait;
  std::deque<Batch*> free;     // for the decoder
  std::deque<Batch*> to_make;  // for the workers
  std::vector<Batch*> made;    // by batch number modulo the pool
  uint64_t batch_count = 0;    // batches the decoder has handed on
  bool decoded_all = false;
  std::atomic<bool> cancel{false};

  explicit Pipeline(const ReadPlan& read_plan) : plan(read_plan) {}
};

// Memory all batches may take together, and the largest one batch may.
constexpr uint64_t BATCH_MEMORY = 32u << 20;
constexpr uint64_t BATCH_BYTES_MAX = 2u << 20;
constexpr uint32_t BATCH_FRAMES_MAX = 4096;

void make_batches(Pipeline& p, uint32_t workers) {
  uint64_t frame_bytes = p.plan.capture_bytes + p.plan.row_bytes_max;
  uint64_t pool = uint64_t(workers) + 3;
  if (pool * frame_bytes > BATCH_MEMORY) pool = std::max<uint64_t>(3, BATCH_MEMORY / frame_bytes);
  uint64_t per_batch = std::min<uint64_t>(BATCH_MEMORY / pool, BATCH_BYTES_MAX) / frame_bytes;
  p.frames_per_batch = uint32_t(std::clamp<uint64_t>(per_batch, 1, BATCH_FRAMES_MAX));
  for (uint64_t i = 0; i < pool; ++i) {
    auto b = std::make_unique<Batch>();
    b->captures = room_of<uint64_t>(size_t(p.frames_per_batch) * (p.plan.capture_bytes / 8) + 1);
    b->text = room_of<char>(size_t(p.frames_per_batch * p.plan.row_bytes_max));
    b->row_end = room_of<uint64_t>(p.frames_per_batch);
    b->reach = room_of<uint64_t>(p.frames_per_batch);
    p.free.push_back(b.get());
    p.batches.push_back(std::move(b));
  }
  p.made.assign(p.batches.size(), nullptr);
}

uint8_t* capture_of(const Pipeline& p, const Batch& b, uint32_t frame) {
  return reinterpret_cast<uint8_t*>(b.captures.get()) + size_t(frame) * p.plan.capture_bytes;
}

// The decoder: frames in order into batches, until the recording ends or
// the run is cancelled.
void decode_frames(Conversion& c, Feed& feed, Pipeline& p) {
  for (bool more = true; more;) {
    Batch* b = nullptr;
    {
      std::unique_lock<std::mutex> lock(p.mutex);
      p.decoder_wait.wait(lock, [&] { return !p.free.empty() || p.cancel; });
      if (p.cancel) break;
      b = p.free.front();
      p.free.pop_front();
    }
    b->frames = 0;
    while (b->frames < p.frames_per_batch && !p.cancel) {
      const uint8_t* record = feed_next(feed);
      if (record == nullptr) {
        more = false;
        break;
      }
      IrigTime time;
      uint32_t frame_number = decode_one(c, record, time);
      read_plan_capture(p.plan, c.pdd, frame_number, time, capture_of(p, *b, b->frames));
      b->frames += 1;
    }
    std::lock_guard<std::mutex> lock(p.mutex);
    if (b->frames == 0) {
      p.free.push_back(b);
    } else {
      b->number = p.batch_count++;
      p.to_make.push_back(b);
      p.worker_wait.notify_one();
    }
  }
  std::lock_guard<std::mutex> lock(p.mutex);
  p.decoded_all = true;
  p.worker_wait.notify_all();
  p.writer_wait.notify_all();
}

void make_rows(Pipeline& p) {
  for (;;) {
    Batch* b = nullptr;
    {
      std::unique_lock<std::mutex> lock(p.mutex);
      p.worker_wait.wait(lock, [&] { return !p.to_make.empty() || p.cancel || p.decoded_all; });
      if (p.cancel || p.to_make.empty()) return;
      b = p.to_make.front();
      p.to_make.pop_front();
    }
    uint64_t at = 0;
    for (uint32_t f = 0; f < b->frames; ++f) {
      at += read_plan_row(p.plan, capture_of(p, *b, f), b->text.get() + at, &b->reach[f]);
      b->row_end[f] = at;
    }
    std::lock_guard<std::mutex> lock(p.mutex);
    p.made[b->number % p.made.size()] = b;
    p.writer_wait.notify_one();
  }
}

// Batch `number` once its rows are made; nullptr after the last one.
Batch* next_made(Pipeline& p, uint64_t number) {
  std::unique_lock<std::mutex> lock(p.mutex);
  Batch*& slot = p.made[number % p.made.size()];
  p.writer_wait.wait(lock, [&] { return slot != nullptr || (p.decoded_all && number >= p.batch_count); });
  Batch* b = slot;
  slot = nullptr;
  return b;
}

void recycle(Pipeline& p, Batch* b) {
  std::lock_guard<std::mutex> lock(p.mutex);
  p.free.push_back(b);
  p.decoder_wait.notify_one();
}

After write_batch(Conversion& c, const Pipeline& p, const Batch& b) {
  uint64_t at = 0;
  for (uint32_t f = 0; f < b.frames; ++f) {
    const uint8_t* capture = capture_of(p, b, f);
    if (!csv_write_row_text(c.csv, b.text.get() + at, uint32_t(b.row_end[f] - at), b.reach[f]))
      return After::WRITE_FAILED;
    at = b.row_end[f];
    After after = c.frame_done(c.context, capture_frame_number(capture), capture_time(capture));
    if (after != After::NEXT) return after;
  }
  return After::NEXT;
}

void cancel_all(Pipeline& p) {
  std::lock_guard<std::mutex> lock(p.mutex);
  p.cancel = true;
  p.decoder_wait.notify_all();
  p.worker_wait.notify_all();
  p.writer_wait.notify_all();
}

}  // namespace

After convert_from_buffers(Conversion& c) {
  Feed feed{c.source};
  while (const uint8_t* record = feed_next(feed)) {
    IrigTime time;
    uint32_t frame_number = decode_one(c, record, time);
    if (!write_csv_row(c.csv, c.selection, c.entry_count, c.pdd, frame_number, time))
      return After::WRITE_FAILED;
    After after = c.frame_done(c.context, frame_number, time);
    if (after != After::NEXT) return after;
  }
  return After::NEXT;
}

After convert_from_captures(Conversion& c) {
  const ReadPlan& plan = c.read_plan;
  std::unique_ptr<uint64_t[]> capture;
  std::unique_ptr<char[]> row;
  try {
    capture = room_of<uint64_t>(plan.capture_bytes / 8 + 1);
    row = room_of<char>(size_t(plan.row_bytes_max));
  } catch (const std::bad_alloc&) {
    return convert_from_buffers(c);  // no memory for a capture: rows from the buffers
  }
  uint8_t* frame = reinterpret_cast<uint8_t*>(capture.get());
  Feed feed{c.source};
  while (const uint8_t* record = feed_next(feed)) {
    IrigTime time;
    uint32_t frame_number = decode_one(c, record, time);
    read_plan_capture(plan, c.pdd, frame_number, time, frame);
    uint64_t reach = 0;
    uint32_t length = read_plan_row(plan, frame, row.get(), &reach);
    if (!csv_write_row_text(c.csv, row.get(), length, reach)) return After::WRITE_FAILED;
    After after = c.frame_done(c.context, frame_number, time);
    if (after != After::NEXT) return after;
  }
  return After::NEXT;
}

After convert_on_threads(Conversion& c, uint32_t workers) {
  Pipeline p(c.read_plan);
  Feed feed{c.source};
  std::vector<std::thread> threads;
  // The workers first and the decoder last: until the decoder runs no frame
  // has been read, so a pipeline that cannot be set up (no memory, no more
  // threads) leaves the whole recording to the single-thread path.
  // The stop signals stay with this thread, which writes the console: the
  // message of a second signal then follows the last console write whole.
  platform_hold_stop_signals(true);
  bool started = true;
  try {
    make_batches(p, workers);
    for (uint32_t i = 0; i < workers; ++i) threads.emplace_back(make_rows, std::ref(p));
    threads.emplace_back(decode_frames, std::ref(c), std::ref(feed), std::ref(p));
  } catch (const std::exception&) {
    started = false;
  }
  platform_hold_stop_signals(false);
  if (!started) {
    cancel_all(p);
    for (std::thread& t : threads) t.join();
    return convert_from_captures(c);
  }
  After after = After::NEXT;
  for (uint64_t number = 0; after == After::NEXT; ++number) {
    Batch* b = next_made(p, number);
    if (b == nullptr) break;
    after = write_batch(c, p, *b);
    recycle(p, b);
  }
  cancel_all(p);
  for (std::thread& t : threads) t.join();
  return after;
}
