// The column store: the series' bins that have left the timeline's window,
// a block per window, each bin in a few bytes. A bin is a byte of flags
// (values, one value, values exact as floats, the classes it has frames
// of), then the number of values and the values (one, or the lowest,
// highest, first and last), then per class its frames and the first and
// last of them. The bytes are this process's own, in its byte order.
#include <cerrno>
#include <cstring>

#include "base.h"
#include "page.h"
#include "page_columns.h"

namespace {

// Class c is flagged by CLASS_FLAG << c, which is bits 4 to 7 for classes 0 to 3, so the byte has
// no room for a fifth class. A bin with one float-exact value and frames of class 1 alone gets 1 +
// 2 + 4 + 32 = 39.
constexpr uint8_t VALUED = 1, ONE_VALUE = 2, FLOATS = 4, CLASS_FLAG = 16;

void put_bytes(std::vector<uint8_t>& out, const void* bytes, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  out.insert(out.end(), p, p + n);
}

// Seven bits a byte, lowest first, with the top bit set on every byte but the last: 300 becomes
// 0xAC 0x02.
void put_varint(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(uint8_t(v | 0x80));
    v >>= 7;
  }
  out.push_back(uint8_t(v));
}

// True for 0.5, false for 0.1. A NaN is unequal to itself and so is kept as a double.
bool exact_float(double v) { return double(float(v)) == v; }

void put_value(std::vector<uint8_t>& out, double v, bool floats) {
  if (floats) {
    float f = float(v);
    put_bytes(out, &f, 4);
  } else {
    put_bytes(out, &v, 8);
  }
}

// decode_bin reads in exactly this order, so the two must change together. One inexact value among
// the four makes them all take 8 bytes; a bin with no values and no frames is a single zero byte.
void encode_bin(const SeriesBin& b, std::vector<uint8_t>& out) {
  uint8_t flags = 0;
  bool one = b.min == b.max && b.first == b.min && b.last == b.min;
  bool floats = exact_float(b.min) && exact_float(b.max) && exact_float(b.first) && exact_float(b.last);
  if (b.valued != 0) flags |= VALUED | (one ? ONE_VALUE : 0) | (floats ? FLOATS : 0);
  for (int c = 0; c < PAGE_CLASSES; ++c)
    if (b.counts[c] != 0) flags |= uint8_t(CLASS_FLAG << c);
  out.push_back(flags);
  if (b.valued != 0) {
    put_varint(out, b.valued);
    put_value(out, b.min, floats);
    if (!one) {
      put_value(out, b.max, floats);
      put_value(out, b.first, floats);
      put_value(out, b.last, floats);
    }
  }
  for (int c = 0; c < PAGE_CLASSES; ++c) {
    if (b.counts[c] == 0) continue;
    put_varint(out, b.counts[c]);
    put_bytes(out, &b.first_frame[c], 4);
    put_bytes(out, &b.last_frame[c], 4);
  }
}

struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  bool ok = true;
  // A failed take leaves dest alone and clears ok for good, so all later reads fail too and
  // decode_bin needs only one check at its end.
  bool take(void* dest, size_t n) {
    if (!ok || size_t(end - p) < n) return ok = false;
    memcpy(dest, p, n);
    p += n;
    return true;
  }
  uint64_t varint() {
    uint64_t v = 0;
    // Ten bytes at most, at shifts 0 to 63; a number still unfinished then, or cut off by the end
    // of the data, clears ok.
    for (unsigned shift = 0; ok && shift < 64; shift += 7) {
      uint8_t byte = 0;
      if (!take(&byte, 1)) break;
      v |= uint64_t(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return v;
    }
    ok = false;
    return 0;
  }
  double value(bool floats) {
    if (floats) {
      float f = 0;
      take(&f, 4);
      return f;
    }
    double v = 0;
    take(&v, 8);
    return v;
  }
};

// The bin at the reader; false for bytes that are not one.
bool decode_bin(Reader& in, SeriesBin& b) {
  // Fields whose flag is clear are not touched, so b has to come in freshly made.
  uint8_t flags = 0;
  if (!in.take(&flags, 1)) return false;
  if ((flags & VALUED) != 0) {
    b.valued = uint32_t(in.varint());
    bool floats = (flags & FLOATS) != 0;
    b.min = b.max = b.first = b.last = in.value(floats);
    if ((flags & ONE_VALUE) == 0) {
      b.max = in.value(floats);
      b.first = in.value(floats);
      b.last = in.value(floats);
    }
  }
  for (int c = 0; c < PAGE_CLASSES; ++c) {
    if ((flags & (CLASS_FLAG << c)) == 0) continue;
    b.counts[c] = uint32_t(in.varint());
    in.take(&b.first_frame[c], 4);
    in.take(&b.last_frame[c], 4);
  }
  return in.ok;
}

void fail(ColumnStore& s) {
  // The first error is kept. store_write and store_read clear errno before their file calls, so a
  // short transfer that sets none is reported as EIO and not as some older error.
  if (s.error == 0) s.error = errno != 0 ? errno : EIO;
}

void store_write(ColumnStore& s, const void* bytes, size_t n) {
  if (s.error != 0) return;
  if (s.file == nullptr) {
    put_bytes(s.memory, bytes, n);
  } else {
    errno = 0;
    if (fwrite(bytes, 1, n, s.file) != n) return fail(s);
  }
  s.size += n;
}

bool store_read(ColumnStore& s, uint64_t offset, void* bytes, size_t n) {
  if (s.error != 0) return false;
  // Subtracting from the size keeps a large offset plus n from wrapping round.
  if (offset > s.size || n > s.size - offset) {
    errno = EIO;
    fail(s);
    return false;
  }
  if (s.file == nullptr) {
    memcpy(bytes, s.memory.data() + offset, n);
    return true;
  }
  errno = 0;
  if (platform_seek(s.file, int64_t(offset), SEEK_SET) != 0 || fread(bytes, 1, n, s.file) != n) {
    fail(s);
    return false;
  }
  return true;
}

}  // namespace

void store_block(Timeline& t) {
  ColumnStore& s = t.store;
  if (s.error != 0) return;
  // Reads for timeline_columns move the file position, so a block first goes back to the end.
  if (s.file != nullptr && platform_seek(s.file, int64_t(s.size), SEEK_SET) != 0) return fail(s);
  ColumnBlock block;
  block.first_bin = t.window_first;
  block.width = t.width;
  block.data = s.size;
  std::vector<uint32_t> offsets(t.series + 1, 0);
  std::vector<uint8_t> piece;
  for (size_t i = 0; i < t.series; ++i) {
    piece.clear();
    for (uint32_t j = 0; j < t.window; ++j) encode_bin(t.bins[i * t.window + j], piece);
    store_write(s, piece.data(), piece.size());
    // Pieces of 10 and 7 bytes give 0, 10, 17: series i lies from offsets[i] up to offsets[i + 1]
    // after block.data, and the extra entry closes the last series.
    offsets[i + 1] = offsets[i] + uint32_t(piece.size());
  }
  block.index = s.size;
  store_write(s, offsets.data(), offsets.size() * 4);
  s.blocks.push_back(block);
}

// Joins the stored blocks only, not the bins still in t.bins. After a false return, out may be
// partly filled.
bool timeline_columns(Timeline& t, size_t first, size_t count, std::vector<SeriesBin>& out) {
  out.assign(count * t.capacity, SeriesBin{});
  if (count == 0 || first + count > t.series) return t.store.error == 0;
  std::vector<uint32_t> index(count + 1);
  std::vector<uint8_t> data;
  for (const ColumnBlock& block : t.store.blocks) {
    if (!store_read(t.store, block.index + 4 * uint64_t(first), index.data(), index.size() * 4)) return false;
    data.resize(index[count] - index[0]);
    if (index[count] < index[0] || !store_read(t.store, block.data + index[0], data.data(), data.size()))
      return false;
    Reader in{data.data(), data.data() + data.size()};
    for (size_t i = 0; i < count; ++i) {
      // A block does not record how many bins it has per series, so t.window must still be what it
      // was in store_block.
      for (uint32_t j = 0; j < t.window; ++j) {
        SeriesBin b;
        if (!decode_bin(in, b)) {
          errno = EIO;
          fail(t.store);
          return false;
        }
        // The block's bins are whole parts of the final ones: the width
        // only doubles.
        uint64_t final = (block.first_bin + j) * block.width / t.width;
        // With first_bin 8, width 2, j 5 and a present width of 8, final is 13 * 2 / 8 = 3.
        // Several stored bins can join into one; those at or past capacity are dropped.
        if (final < t.capacity) join_bins(out[i * t.capacity + size_t(final)], b);
      }
    }
  }
  return true;
}
