// Writes the dataset files: registry, selection file and the recording's
// segments, built frame by frame in a reused block of records.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "synth.h"

namespace {

// Reflected CRC-32 (polynomial 0xEDB88320), eight bytes per step; the
// register is neither inverted at the start nor at the end.
struct CrcTables {
  uint32_t t[8][256];
};

void make_crc_tables(CrcTables& c) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1u)));
    c.t[0][i] = r;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (int k = 1; k < 8; ++k) c.t[k][i] = (c.t[k - 1][i] >> 8) ^ c.t[0][c.t[k - 1][i] & 0xFF];
}

uint32_t crc_update(const CrcTables& c, uint32_t reg, const uint8_t* p, size_t n) {
  while (n >= 8) {
    uint32_t lo = reg ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    uint32_t hi = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
    reg = c.t[7][lo & 0xFF] ^ c.t[6][(lo >> 8) & 0xFF] ^ c.t[5][(lo >> 16) & 0xFF] ^ c.t[4][lo >> 24] ^
          c.t[3][hi & 0xFF] ^ c.t[2][(hi >> 8) & 0xFF] ^ c.t[1][(hi >> 16) & 0xFF] ^ c.t[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n--) reg = (reg >> 8) ^ c.t[0][(reg ^ *p++) & 0xFF];
  return reg;
}

struct FrameBuilder {
  CrcTables crc;
  std::vector<std::vector<uint8_t>> content;  // per buffer: the transmission being sent
  std::vector<int64_t> content_period;        // period that `content` holds, -1 none
};

// Buffer content of one transmission:
//   0 .. size-9   values (word 0: the buffer's own Status field)
//   size-8        sequence word
//   size-4        checksum word over bytes 0 .. size-5
// Bits of a value word outside the field's mask carry noise.
void build_content(const SynthOptions& o, const SynthLayout& layout, const CrcTables& crc, uint32_t b,
                   uint32_t period, uint8_t* bytes) {
  const SynthBuffer& buf = layout.buffers[b];
  memset(bytes, 0, buf.size);
  for (uint32_t index : buf.params) {
    const SynthParam& p = layout.params[index];
    if (p.length > 0) {
      param_bytes(layout, p, period, bytes + p.offset);
      continue;
    }
    uint32_t raw = param_raw(o, layout, p, period);
    uint32_t noise = synth_hash(o.seed, index, period, 0x17);
    store_le(bytes + p.offset, (noise & ~p.mask) | ((raw << p.shift) & p.mask));
  }
  store_le(bytes + buf.size - 8, sequence_word(o, b, period));
  uint32_t sum = CHECKSUM_SEED;
  if (buf.kind == 1) sum = fixture::reference_running_sums(bytes, buf.size - 4);
  if (buf.kind == 2) sum = crc_update(crc, CHECKSUM_SEED, bytes, buf.size - 4);
  if (has_checksum_fault(o, b, period)) sum ^= 0x00010000u | (1u << (period % 16));
  store_le(bytes + buf.size - 4, sum);
}

uint32_t record_offset(int32_t frame_size, uint32_t area_offset) {
  if (frame_size == 0x6000 && area_offset >= 0x6000) return area_offset - 0x6000 + 0x3100;
  return area_offset - 0x3000 + 512;
}

// One frame record: frame number, IRIG words, marker, and the messages of
// the frame's schedule slot (a label word, then the piece's bytes).
void build_frame(const SynthOptions& o, const SynthLayout& layout, FrameBuilder& fb, uint32_t number,
                 uint8_t* record) {
  memset(record, 0, size_t(o.frame_size));
  store_le(record, number);
  fixture::IrigWords irig = frame_irig(o, number);
  for (int i = 0; i < 4; ++i) store_le(record + 16 + 4 * i, irig.w[i]);
  memcpy(record + 32, "eASCB   ", 9);
  uint32_t slot = (number + SYNTH_SLOTS - 2) % SYNTH_SLOTS;
  for (const SlotPiece& m : layout.slots[slot]) {
    const SynthBuffer& buf = layout.buffers[m.buffer];
    uint32_t period = number / buf.divisor;
    if (fb.content_period[m.buffer] != int64_t(period)) {
      build_content(o, layout, fb.crc, m.buffer, period, fb.content[m.buffer].data());
      fb.content_period[m.buffer] = period;
    }
    uint8_t* at = record + record_offset(o.frame_size, m.area_offset);
    store_le(at, 0xA5000000u | m.buffer << 4 | m.piece);
    uint32_t begin = buf.piece_start[m.piece], end = buf.piece_start[m.piece + 1];
    memcpy(at + 4, fb.content[m.buffer].data() + begin, end - begin);
  }
}

std::string segment_path(const SynthOptions& o, uint32_t number) {
  char suffix[16];
  snprintf(suffix, sizeof suffix, ".%02u", number);
  return o.out_dir + "/" + o.name + suffix;
}

std::string write_bytes(const std::string& path, const fixture::Bytes& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return "cannot create " + path;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (fclose(f) != 0 || !ok) return "cannot write " + path;
  return "";
}

const uint32_t BLOCK_FRAMES = 64;

// Frames are built in blocks of BLOCK_FRAMES records by several workers, each
// with its own content cache; the blocks of one round are written in order
// while the workers build the next round.
struct Block {
  std::vector<uint8_t> bytes;
  uint32_t first = 0, count = 0;  // file-order frame indices
};

void build_block(const SynthOptions& o, const SynthLayout& layout, FrameBuilder& fb, Block& block) {
  uint32_t total = uint32_t(layout.frame_numbers.size());
  uint32_t rotation = o.circular ? total / 2 : 0;
  for (uint32_t i = 0; i < block.count; ++i) {
    uint32_t number = layout.frame_numbers[(block.first + i + rotation) % total];
    build_frame(o, layout, fb, number, block.bytes.data() + size_t(i) * size_t(o.frame_size));
  }
}

struct Workers {
  std::vector<FrameBuilder> builders;
  std::vector<Block> blocks[2];  // two rounds: one being written, one being built
};

void init_workers(const SynthLayout& layout, int32_t frame_size, Workers& w) {
  unsigned n = std::thread::hardware_concurrency();
  n = n == 0 ? 1 : (n > 8 ? 8 : n);
  w.builders.resize(n);
  for (FrameBuilder& fb : w.builders) {
    make_crc_tables(fb.crc);
    for (const SynthBuffer& buf : layout.buffers) fb.content.emplace_back(buf.size);
    fb.content_period.assign(layout.buffers.size(), -1);
  }
  for (auto& round : w.blocks) {
    round.resize(n);
    for (Block& b : round) b.bytes.resize(size_t(BLOCK_FRAMES) * size_t(frame_size));
  }
}

// Fills round `r` with the blocks that start at `next` and returns where the
// round ends; the blocks are built on threads that `threads` receives.
uint32_t start_round(const SynthOptions& o, const SynthLayout& layout, Workers& w, int r, uint32_t next,
                     uint32_t end, std::vector<std::thread>& threads) {
  for (size_t k = 0; k < w.blocks[r].size(); ++k) {
    Block& block = w.blocks[r][k];
    block.first = next;
    block.count = std::min(BLOCK_FRAMES, end - next);
    next += block.count;
    if (block.count == 0) continue;
    threads.emplace_back([&o, &layout, &w, r, k] { build_block(o, layout, w.builders[k], w.blocks[r][k]); });
  }
  return next;
}

// Writes frames [first, first + count) of the file order into one segment.
// File order equals recording order, except in a ring file, which starts
// with the frame recorded just after the middle and ends with the frame
// recorded just before it.
std::string write_segment(const SynthOptions& o, const SynthLayout& layout, Workers& w, uint32_t segment,
                          uint32_t first, uint32_t count) {
  std::string path = segment_path(o, segment);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return "cannot create " + path;
  bool ok = true;
  if (segment == 1) {
    fixture::Bytes prefix = fixture::dataset_prefix(o.creation_time, layout.registry);
    ok = fwrite(prefix.data(), 1, prefix.size(), f) == prefix.size();
  }
  uint32_t end = first + count;
  std::vector<std::thread> threads;
  uint32_t next = start_round(o, layout, w, 0, first, end, threads);
  for (int r = 0;; r ^= 1) {
    for (std::thread& t : threads) t.join();
    threads.clear();
    bool last = next == end;
    if (!last) next = start_round(o, layout, w, r ^ 1, next, end, threads);
    for (const Block& block : w.blocks[r]) {
      size_t bytes = size_t(block.count) * size_t(o.frame_size);
      if (ok && bytes) ok = fwrite(block.bytes.data(), 1, bytes, f) == bytes;
    }
    if (last) break;
  }
  if (fclose(f) != 0 || !ok) return "cannot write " + path;
  return "";
}

}  // namespace

std::string write_dataset(const SynthOptions& o, const SynthLayout& layout) {
  std::error_code ec;
  std::filesystem::create_directories(o.out_dir, ec);
  std::string failure = write_bytes(o.out_dir + "/registry.bin", layout.registry);
  if (!failure.empty()) return failure;
  std::vector<fixture::SelectionRecord> records;
  for (const SelectionEntry& e : layout.selection) records.push_back(e.record);
  failure = write_bytes(o.out_dir + "/select.cfg", fixture::build_selection(records));
  if (!failure.empty()) return failure;

  Workers workers;
  init_workers(layout, o.frame_size, workers);

  uint32_t total = uint32_t(layout.frame_numbers.size());
  uint32_t per = o.segment_frames ? o.segment_frames : (total + o.segments - 1) / o.segments;
  if (o.circular) per = total;
  uint32_t segment = 1;
  for (uint32_t first = 0; first < total; first += per, ++segment) {
    uint32_t count = std::min(per, total - first);
    failure = write_segment(o, layout, workers, segment, first, count);
    if (!failure.empty()) return failure;
  }
  // Segments left over from an earlier, longer dataset would be read too.
  for (;; ++segment) {
    std::string stale = segment_path(o, segment);
    if (!std::filesystem::remove(stale, ec)) break;
  }
  return "";
}
