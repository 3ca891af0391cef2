// The filters of an HDF5 chunk, made without the library (so on any
// thread): the shuffle (byte k of every element together) and deflate (a
// zlib stream), the pair libhdf5's H5Pset_shuffle and H5Pset_deflate
// declare. A group's chunks are filtered on worker threads and handed back
// in order.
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

uint32_t h5_type_bytes(H5Type type, uint32_t length) {
  switch (type) {
    case H5Type::U8:
      return 1;
    case H5Type::I32:
    case H5Type::U32:
    case H5Type::F32:
      return 4;
    case H5Type::F64:
      return 8;
    case H5Type::CHAR:
    case H5Type::BYTES:
      return length;
  }
  return 0;
}

H5Attribute h5_text(const std::string& name, const std::string& text) {
  H5Attribute a;
  a.name = name;
  a.text = text;
  return a;
}

H5Attribute h5_numbers(const std::string& name, H5Type type, const void* values, uint32_t count) {
  H5Attribute a;
  a.name = name;
  a.type = type;
  a.count = count;
  const uint8_t* bytes = static_cast<const uint8_t*>(values);
  a.data.assign(bytes, bytes + size_t(count) * h5_type_bytes(type, 1));
  return a;
}

// A chunk group of about 32 MiB (its filtered copies take as much again).
constexpr uint64_t GROUP_BYTES = 32u << 20;
constexpr uint32_t CHUNK_ROWS_MAX = 65536;

uint32_t h5_chunk_rows(uint64_t row_bytes) {
  if (row_bytes == 0) return CHUNK_ROWS_MAX;
  return uint32_t(std::clamp<uint64_t>(GROUP_BYTES / row_bytes, 1, CHUNK_ROWS_MAX));
}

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

}  // namespace

bool h5_filter_stream(const H5ChunkStream& s) {
  struct Slot {
    std::vector<uint8_t> bytes;
    bool filtered = false, made = false, done = false;
  };
  size_t n = s.count;
  auto run_one = [&](StreamWorker& w, Slot& slot, size_t i) {
    uint32_t element = 1;
    slot.made = s.make(s.context, i, w.raw, element);
    slot.filtered = slot.made && s.level > 0 &&
                    filter_chunk(w.d, w.raw.data(), w.raw.size(), element, s.level, w.scratch, slot.bytes);
    if (slot.made && !slot.filtered) slot.bytes.assign(w.raw.begin(), w.raw.end());
  };
  auto write_one = [&](Slot& slot, size_t i) {
    bool ok = slot.made && s.write(s.context, i, slot.bytes.data(), slot.bytes.size(), slot.filtered);
    if (slot.bytes.capacity() > SLOT_KEPT_BYTES) std::vector<uint8_t>().swap(slot.bytes);
    return ok;
  };
  if (s.threads <= 1 || n <= 1) {
    Slot slot;
    StreamWorker w;
    for (size_t i = 0; i < n; ++i) {
      run_one(w, slot, i);
      if (!write_one(slot, i)) return false;
    }
    return true;
  }
  // A chunk for each thread to make and one being written.
  std::vector<Slot> slots(std::min<size_t>(n, size_t(s.threads) * 2));
  std::mutex mutex;
  std::condition_variable ready, room;
  size_t next = 0, written = 0;
  bool cancel = false;
  auto work = [&]() {
    StreamWorker w;
    for (;;) {
      size_t i;
      {
        std::unique_lock<std::mutex> lock(mutex);
        room.wait(lock, [&] { return cancel || next >= n || next < written + slots.size(); });
        if (cancel || next >= n) return;
        i = next++;
      }
      Slot& slot = slots[i % slots.size()];
      run_one(w, slot, i);
      std::lock_guard<std::mutex> lock(mutex);
      slot.done = true;
      ready.notify_one();  // the writing thread alone waits for it
    }
  };
  std::vector<std::thread> pool;
  try {
    for (uint32_t t = 0; t < s.threads && t < n; ++t) pool.emplace_back(work);
  } catch (...) {
    // Fewer threads than asked for: the ones started do the work.
  }
  bool ok = !pool.empty();
  for (size_t i = 0; i < n && ok; ++i) {
    Slot& slot = slots[i % slots.size()];
    {
      std::unique_lock<std::mutex> lock(mutex);
      ready.wait(lock, [&] { return slot.done; });
    }
    ok = write_one(slot, i);
    std::lock_guard<std::mutex> lock(mutex);
    slot.done = false;
    written = i + 1;
    if (!ok) cancel = true;
    // One slot is free: one worker goes on (all of them once cancelled).
    if (ok)
      room.notify_one();
    else
      room.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    cancel = true;
  }
  room.notify_all();
  for (std::thread& t : pool) t.join();
  if (pool.empty()) {
    // No thread could be started: the work is done here.
    H5ChunkStream one = s;
    one.threads = 1;
    return h5_filter_stream(one);
  }
  return ok;
}
