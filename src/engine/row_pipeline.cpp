// Rows on worker threads: captures filled in frame order on one thread,
// row text made from them on the workers, the rows taken in frame order on
// the calling thread.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base.h"
#include "engine.h"

namespace {

// Captures of consecutive rows and, once a worker has made them, their text.
struct Batch {
  uint64_t number = 0;
  uint32_t frames = 0;
  std::unique_ptr<uint64_t[]> captures;
  std::unique_ptr<char[]> text;
  std::unique_ptr<uint64_t[]> row_end;  // end of each row in `text`
  std::unique_ptr<uint64_t[]> reach;    // what make_row set for each row
};

struct Pipeline {
  const RowPipeline& rows;
  uint32_t frames_per_batch = 1;
  std::vector<std::unique_ptr<Batch>> batches;
  std::mutex mutex;
  std::condition_variable decoder_wait, worker_wait, writer_wait;
  std::deque<Batch*> free;     // for the capture thread
  std::deque<Batch*> to_make;  // for the workers
  std::vector<Batch*> made;    // by batch number modulo the pool
  uint64_t batch_count = 0;    // batches the capture thread has handed on
  bool decoded_all = false;
  std::atomic<bool> cancel{false};

  explicit Pipeline(const RowPipeline& row_pipeline) : rows(row_pipeline) {}
};

// Memory all batches may take together, and the largest one batch may.
constexpr uint64_t BATCH_MEMORY = 32u << 20;
constexpr uint64_t BATCH_BYTES_MAX = 2u << 20;
constexpr uint32_t BATCH_FRAMES_MAX = 4096;

void make_batches(Pipeline& p, uint32_t workers) {
  uint64_t frame_bytes = p.rows.capture_bytes + p.rows.row_bytes_max;
  uint64_t pool = uint64_t(workers) + 3;
  if (pool * frame_bytes > BATCH_MEMORY) pool = std::max<uint64_t>(3, BATCH_MEMORY / frame_bytes);
  uint64_t per_batch = std::min<uint64_t>(BATCH_MEMORY / pool, BATCH_BYTES_MAX) / frame_bytes;
  uint32_t most = p.rows.batch_frames_max != 0 ? p.rows.batch_frames_max : BATCH_FRAMES_MAX;
  p.frames_per_batch = uint32_t(std::clamp<uint64_t>(per_batch, 1, std::min(most, BATCH_FRAMES_MAX)));
  for (uint64_t i = 0; i < pool; ++i) {
    auto b = std::make_unique<Batch>();
    b->captures = room_of<uint64_t>(size_t(p.frames_per_batch) * (p.rows.capture_bytes / 8) + 1);
    b->text = room_of<char>(size_t(p.frames_per_batch * p.rows.row_bytes_max));
    b->row_end = room_of<uint64_t>(p.frames_per_batch);
    b->reach = room_of<uint64_t>(p.frames_per_batch);
    p.free.push_back(b.get());
    p.batches.push_back(std::move(b));
  }
  p.made.assign(p.batches.size(), nullptr);
}

uint8_t* capture_of(const Pipeline& p, const Batch& b, uint32_t frame) {
  return reinterpret_cast<uint8_t*>(b.captures.get()) + size_t(frame) * p.rows.capture_bytes;
}

// The capture thread: rows in order into batches, until there are no more
// or the run is cancelled.
void capture_rows(Pipeline& p) {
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
      if (!p.rows.capture(p.rows.context, capture_of(p, *b, b->frames))) {
        more = false;
        break;
      }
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

void make_rows(Pipeline& p, uint32_t worker) {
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
    if (p.rows.make_batch != nullptr)
      p.rows.make_batch(p.rows.context, worker, capture_of(p, *b, 0), b->frames, b->text.get());
    for (uint32_t f = 0; p.rows.make_batch == nullptr && f < b->frames; ++f) {
      at += p.rows.make_row(p.rows.context, worker, capture_of(p, *b, f), b->text.get() + at, &b->reach[f]);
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

bool take_batch(const Pipeline& p, const Batch& b) {
  if (p.rows.take_batch != nullptr)
    return p.rows.take_batch(p.rows.context, capture_of(p, b, 0), b.frames, b.text.get());
  uint64_t at = 0;
  for (uint32_t f = 0; f < b.frames; ++f) {
    if (!p.rows.take_row(p.rows.context, capture_of(p, b, f), b.text.get() + at, uint32_t(b.row_end[f] - at),
                         b.reach[f]))
      return false;
    at = b.row_end[f];
  }
  return true;
}

void cancel_all(Pipeline& p) {
  std::lock_guard<std::mutex> lock(p.mutex);
  p.cancel = true;
  p.decoder_wait.notify_all();
  p.worker_wait.notify_all();
  p.writer_wait.notify_all();
}

}  // namespace

bool run_row_pipeline(const RowPipeline& rows, uint32_t workers) {
  Pipeline p(rows);
  std::vector<std::thread> threads;
  // The workers first and the capture thread last: until it runs no frame
  // has been read, so a pipeline that cannot be set up (no memory, no more
  // threads) leaves the whole run to the caller. The stop signals stay with
  // the calling thread.
  platform_hold_stop_signals(true);
  bool started = true;
  try {
    make_batches(p, workers);
    for (uint32_t i = 0; i < workers; ++i) threads.emplace_back(make_rows, std::ref(p), i);
    threads.emplace_back(capture_rows, std::ref(p));
  } catch (const std::exception&) {
    started = false;
  }
  platform_hold_stop_signals(false);
  if (started) {
    for (uint64_t number = 0;; ++number) {
      Batch* b = next_made(p, number);
      if (b == nullptr) break;
      bool go_on = take_batch(p, *b);
      recycle(p, b);
      if (!go_on) break;
    }
  }
  cancel_all(p);
  for (std::thread& t : threads) t.join();
  return started;
}
