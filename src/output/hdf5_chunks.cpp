// The filters of an HDF5 chunk, made without the library (so on any
// thread): the shuffle (byte k of every element together) and deflate (a
// zlib stream), the pair libhdf5's H5Pset_shuffle and H5Pset_deflate
// declare. A group's chunks are filtered on worker threads and handed back
// in order; a stream of chunks is made and filtered on them too.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "hdf5_file.h"

#if defined(NEBCSV_HAVE_HDF5)
#include <zlib.h>
#endif

namespace {

// One thread's deflate state, set up once and reset for every chunk (a
// chunk of a few KiB costs less to deflate than a fresh state costs to set
// up). The stream of each chunk is that of zlib's compress2 at the level.
struct Deflater {
#if defined(NEBCSV_HAVE_HDF5)
  z_stream z{};
  bool ready = false;
  std::vector<uint8_t> piece;  // deflate output, a piece at a time
  ~Deflater() {
    if (ready) deflateEnd(&z);
  }
#endif
};

bool filter_chunk(Deflater& d, const uint8_t* raw, size_t bytes, uint32_t element, int level,
                  std::vector<uint8_t>& scratch, std::vector<uint8_t>& out) {
#if defined(NEBCSV_HAVE_HDF5)
  const uint8_t* input = raw;
  if (element > 1 && bytes >= 2 * size_t(element)) {
    scratch.resize(bytes);
    size_t n = bytes / element;
    for (uint32_t k = 0; k < element; ++k) {
      uint8_t* to = scratch.data() + size_t(k) * n;
      const uint8_t* from = raw + k;
      for (size_t i = 0; i < n; ++i) to[i] = from[i * element];
    }
    size_t rest = bytes - n * element;  // bytes past the last whole element stay as they are
    if (rest > 0) memcpy(scratch.data() + n * element, raw + n * element, rest);
    input = scratch.data();
  }
  if (!d.ready) {
    if (deflateInit(&d.z, level) != Z_OK) return false;
    d.ready = true;
  } else if (deflateReset(&d.z) != Z_OK) {
    return false;
  }
  // The stream goes into `out` a piece at a time, so that `out` takes the
  // filtered size only (a tenth of the raw one, often).
  d.piece.resize(64u << 10);
  out.clear();
  d.z.next_in = const_cast<Bytef*>(input);
  d.z.avail_in = uInt(bytes);
  for (;;) {
    d.z.next_out = d.piece.data();
    d.z.avail_out = uInt(d.piece.size());
    int done = deflate(&d.z, Z_FINISH);
    if (done != Z_OK && done != Z_STREAM_END) return false;
    out.insert(out.end(), d.piece.data(), d.piece.data() + (d.piece.size() - d.z.avail_out));
    if (done == Z_STREAM_END) return true;
  }
#else
  (void)d, (void)raw, (void)bytes, (void)element, (void)level, (void)scratch, (void)out;
  return false;
#endif
}

}  // namespace

bool h5_filter_chunk(const uint8_t* raw, size_t bytes, uint32_t element, int level,
                     std::vector<uint8_t>& scratch, std::vector<uint8_t>& out) {
  Deflater d;
  return filter_chunk(d, raw, bytes, element, level, scratch, out);
}

bool h5_filter_jobs(std::vector<H5ChunkJob>& jobs, int level, uint32_t threads, bool (*write)(void*, size_t),
                    void* context) {
  size_t n = jobs.size();
  if (threads <= 1 || n <= 1) {
    std::vector<uint8_t> scratch;
    Deflater d;
    for (size_t i = 0; i < n; ++i) {
      H5ChunkJob& j = jobs[i];
      j.filtered = filter_chunk(d, j.raw, j.bytes, j.element, level, scratch, j.out);
      if (!write(context, i)) return false;
    }
    return true;
  }
  std::atomic<size_t> next{0};
  std::atomic<bool> cancel{false};
  std::vector<uint8_t> done(n, 0);
  std::mutex mutex;
  std::condition_variable ready;
  auto work = [&]() {
    std::vector<uint8_t> scratch;
    Deflater d;
    for (size_t i; !cancel && (i = next.fetch_add(1)) < n;) {
      H5ChunkJob& j = jobs[i];
      j.filtered = filter_chunk(d, j.raw, j.bytes, j.element, level, scratch, j.out);
      std::lock_guard<std::mutex> lock(mutex);
      done[i] = 1;
      ready.notify_all();
    }
  };
  std::vector<std::thread> pool;
  uint32_t count = uint32_t(std::min<size_t>(threads, n));
  try {
    for (uint32_t t = 0; t < count; ++t) pool.emplace_back(work);
  } catch (...) {
    // Fewer threads than asked for: the ones started do the work.
  }
  if (pool.empty()) work();
  bool ok = true;
  for (size_t i = 0; i < n && ok; ++i) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      ready.wait(lock, [&] { return done[i] != 0; });
    }
    ok = write(context, i);
    if (!ok) cancel = true;
  }
  cancel = true;
  for (std::thread& t : pool) t.join();
  return ok;
}

namespace {

// A worker's own room, kept from chunk to chunk: the raw chunk, the
// shuffled one, the deflate state.
struct StreamWorker {
  Deflater d;
  std::vector<uint8_t> raw, scratch;
};

// A slot keeps the room of a common filtered chunk; a larger one (a raw
// chunk written unfiltered) is given back once written.
constexpr size_t SLOT_KEPT_BYTES = 1u << 20;

struct Slot {
  std::vector<uint8_t> bytes;
  bool filtered = false, made = false, done = false;
};

// Chunk i made and filtered into the slot (raw when it cannot be filtered).
void make_one(const H5ChunkStream& s, StreamWorker& w, Slot& slot, size_t i) {
  uint32_t element = 1;
  slot.made = s.make(s.context, i, w.raw, element);
  slot.filtered = slot.made && s.level > 0 &&
                  filter_chunk(w.d, w.raw.data(), w.raw.size(), element, s.level, w.scratch, slot.bytes);
  if (slot.made && !slot.filtered) slot.bytes.assign(w.raw.begin(), w.raw.end());
}

bool write_one(const H5ChunkStream& s, Slot& slot, size_t i) {
  bool ok = slot.made && s.write(s.context, i, slot.bytes.data(), slot.bytes.size(), slot.filtered);
  if (slot.bytes.capacity() > SLOT_KEPT_BYTES) std::vector<uint8_t>().swap(slot.bytes);
  return ok;
}

// The chunks made and written one after the other on this thread.
bool stream_alone(const H5ChunkStream& s) {
  Slot slot;
  StreamWorker w;
  for (size_t i = 0; i < s.count; ++i) {
    make_one(s, w, slot, i);
    if (!write_one(s, slot, i)) return false;
  }
  return true;
}

// What the workers and the writing thread share: the slots, chunk i in
// slot i % slots, and how far the making and the writing are.
struct StreamRun {
  const H5ChunkStream& s;
  std::vector<Slot> slots;
  std::mutex mutex;
  std::condition_variable ready, room;
  size_t next = 0, written = 0;
  bool cancel = false;
  StreamRun(const H5ChunkStream& stream, size_t slot_count) : s(stream), slots(slot_count) {}
};

// A worker: takes the next chunk while a slot is free, until all are made
// or the run is cancelled.
void stream_work(StreamRun& r) {
  StreamWorker w;
  size_t n = r.s.count;
  for (;;) {
    size_t i;
    {
      std::unique_lock<std::mutex> lock(r.mutex);
      r.room.wait(lock, [&] { return r.cancel || r.next >= n || r.next < r.written + r.slots.size(); });
      if (r.cancel || r.next >= n) return;
      i = r.next++;
    }
    Slot& slot = r.slots[i % r.slots.size()];
    make_one(r.s, w, slot, i);
    std::lock_guard<std::mutex> lock(r.mutex);
    slot.done = true;
    r.ready.notify_one();  // the writing thread alone waits for it
  }
}

// The writing thread: each chunk in order once it is made; false once a
// write failed (the run is cancelled then).
bool stream_write(StreamRun& r) {
  bool ok = true;
  for (size_t i = 0; i < r.s.count && ok; ++i) {
    Slot& slot = r.slots[i % r.slots.size()];
    {
      std::unique_lock<std::mutex> lock(r.mutex);
      r.ready.wait(lock, [&] { return slot.done; });
    }
    ok = write_one(r.s, slot, i);
    std::lock_guard<std::mutex> lock(r.mutex);
    slot.done = false;
    r.written = i + 1;
    if (!ok) r.cancel = true;
    // One slot is free: one worker goes on (all of them once cancelled).
    if (ok)
      r.room.notify_one();
    else
      r.room.notify_all();
  }
  return ok;
}

}  // namespace

bool h5_filter_stream(const H5ChunkStream& s) {
  size_t n = s.count;
  if (s.threads <= 1 || n <= 1) return stream_alone(s);
  // A chunk for each thread to make and one being written.
  StreamRun r(s, std::min<size_t>(n, size_t(s.threads) * 2));
  std::vector<std::thread> pool;
  try {
    for (uint32_t t = 0; t < s.threads && t < n; ++t) pool.emplace_back([&r] { stream_work(r); });
  } catch (...) {
    // Fewer threads than asked for: the ones started do the work.
  }
  bool ok = !pool.empty() && stream_write(r);
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.cancel = true;
  }
  r.room.notify_all();
  for (std::thread& t : pool) t.join();
  // No thread could be started: the work is done here.
  if (pool.empty()) return stream_alone(s);
  return ok;
}
