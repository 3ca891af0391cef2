// The decode plan: decoding a frame record with the compiled copies gives
// every buffer state the table walk over the filled decode area gives, for
// both frame sizes and copies that reach the area's zero regions, and a
// plan of some buffers never touches the others.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base.h"
#include "fixture.h"
#include "pdd.h"
#include "recording.h"

using namespace fixture;

namespace {

// Four buffers in two rate groups, one per checksum kind and one more CRC
// buffer. Messages sit where their bytes straddle the gaps of a short frame
// (0x5F00, 0x8F00), the start of the first block (0x3000) and the frame
// number word; buffer 1 closes with a segment of its own.
RegistrySpec straddling_registry() {
  RegistrySpec s;
  s.add_rate_group(0, 1);
  s.add_rate_group(1, 2);
  s.add_buffer(key_chan_param(1, 0), 0, 24, 2, 0, 0);  // B0: CRC-32
  s.add_buffer(key_chan_param(2, 0), 0, 40, 1, 1, 0);  // B1: running sums
  s.add_buffer(key_chan_param(3, 0), 0, 16, 0, 0, 0);  // B2: none
  s.add_buffer(key_chan_param(4, 0), 0, 32, 2, 1, 0);  // B3: CRC-32
  uint32_t c0 = s.add_copy(0, 24, 0);
  uint32_t c1a = s.add_copy(0, 20, 1);
  uint32_t c1b = s.add_copy(20, 20, 1);
  uint32_t c2 = s.add_copy(0, 16, 2);
  uint32_t c3 = s.add_copy(0, 32, 3);
  s.add_segment(0, c0);    // M0
  s.add_segment(0, c1a);   // M1
  s.add_segment(20, c1b);  //
  s.add_segment(0, c2);    // M2
  s.add_segment(0, c3);    // M3
  s.add_message(0, 1, 0);
  s.add_message(0, 2, 1);
  s.add_message(0, 1, 3);
  s.add_message(0, 1, 4);
  s.add_slot_message(0x2FF8, 0);  // zero region into the first block
  s.add_slot_message(0x5EF0, 1);  // first block into the short frame's gap
  s.add_slot_message(0x8EF8, 2);  // second block into the gap or the zero tail
  s.add_slot_message(0x0000, 3);  // the frame number and zeros
  s.add_slot_message(0x4000, 0);  // inside the first block
  s.add_slot_message(0x6000, 1);  // inside the second block
  s.add_slot(4, 0);
  s.add_slot(2, 4);
  return s;
}

struct Decoder {
  std::unique_ptr<RegistryImage> image = std::make_unique<RegistryImage>();
  Pdd pdd;
  explicit Decoder(const RegistrySpec& desc) {
    pdd.image = image.get();
    load_image(*image, build_registry(desc));
    EXPECT_EQ(pdd_init(pdd), PDD_OK) << pdd_init_failure_text(pdd);
  }
  ~Decoder() { pdd_release(pdd); }
};

// A record of `frame_size` with the frame number and bytes that differ per
// frame and per position everywhere else.
Bytes record(int32_t frame_size, uint32_t frame_number) {
  Bytes r(size_t(frame_size), 0);
  for (size_t i = 4; i < r.size(); ++i) r[i] = uint8_t(frame_number * 29 + i * 7 + (i >> 8));
  store_u32le(r.data(), frame_number);
  return r;
}

void expect_same_buffer(const Pdd& a, const Pdd& b, uint32_t i, uint32_t frame) {
  const BufferState& x = a.buffers[i];
  const BufferState& y = b.buffers[i];
  for (int h = 0; h < 2; ++h) {
    EXPECT_EQ(Bytes(x.data[h], x.data[h] + x.size), Bytes(y.data[h], y.data[h] + y.size))
        << "buffer " << i << " half " << h << " frame " << frame;
    EXPECT_EQ(x.status[h], y.status[h]) << "buffer " << i << " frame " << frame;
  }
  EXPECT_EQ(x.last_seq, y.last_seq) << "buffer " << i << " frame " << frame;
  EXPECT_EQ(x.prev_seq, y.prev_seq) << "buffer " << i << " frame " << frame;
  EXPECT_EQ(x.sum_a, y.sum_a) << "buffer " << i << " frame " << frame;
  EXPECT_EQ(x.sum_b, y.sum_b) << "buffer " << i << " frame " << frame;
  EXPECT_EQ(x.checks, y.checks) << "buffer " << i << " frame " << frame;
  EXPECT_EQ(x.checksum_mismatches, y.checksum_mismatches) << "buffer " << i << " frame " << frame;
  EXPECT_EQ(x.stale_words, y.stale_words) << "buffer " << i << " frame " << frame;
}

void expect_untouched(const Pdd& p, uint32_t i, uint32_t frame) {
  const BufferState& b = p.buffers[i];
  for (int h = 0; h < 2; ++h) {
    EXPECT_EQ(Bytes(b.data[h], b.data[h] + b.size), Bytes(b.size, 0)) << "buffer " << i << " frame " << frame;
    EXPECT_EQ(b.status[h], STATUS_NO_DATA) << "buffer " << i << " frame " << frame;
  }
  EXPECT_EQ(b.last_seq, 0u);
  EXPECT_EQ(b.sum_a, CHECKSUM_SEED);
  EXPECT_EQ(b.checks, 0u);
}

// Frame numbers with a repeat and a jump, so the continuity test and the
// swaps of both rate groups all come into it.
const uint32_t FRAMES[] = {1, 2, 3, 4, 5, 5, 6, 9, 10, 11, 12, 13};

}  // namespace

TEST(DecodePlan, RecordDecodeEqualsTheTableWalkOverTheArea) {
  for (int32_t frame_size : {FRAME_SIZE_SHORT, FRAME_SIZE_LONG}) {
    SCOPED_TRACE(frame_size);
    RegistrySpec desc = straddling_registry();
    Decoder walk(desc), planned(desc);
    DecodePlan plan;
    pdd_plan_decode(planned.pdd, nullptr, frame_size, plan);
    ASSERT_TRUE(plan.compiled);
    auto area = std::make_unique<DecodeArea>();
    for (uint32_t f : FRAMES) {
      Bytes r = record(frame_size, f);
      fill_decode_area(r.data(), frame_size, *area);
      pdd_decode_frame(walk.pdd, area->bytes);
      pdd_decode_record(planned.pdd, plan, r.data(), *area);
      for (uint32_t b = 0; b < 4; ++b) expect_same_buffer(walk.pdd, planned.pdd, b, f);
      EXPECT_EQ(walk.pdd.selectors[0], planned.pdd.selectors[0]);
      EXPECT_EQ(walk.pdd.selectors[1], planned.pdd.selectors[1]);
    }
  }
}

// Buffer 1 only, compiled and walked: it ends as in the full decode, the
// others keep their zero halves and never get a check.
TEST(DecodePlan, OneBufferReadLeavesTheOthersUntouched) {
  for (bool compiled : {true, false}) {
    SCOPED_TRACE(compiled ? "compiled" : "walked");
    RegistrySpec desc = straddling_registry();
    Decoder full(desc), one(desc);
    const uint8_t read[] = {0, 1, 0, 0};
    DecodePlan plan;
    pdd_plan_decode(one.pdd, read, FRAME_SIZE_LONG, plan);
    if (!compiled) plan = DecodePlan{{0, 1, 0, 0}, FRAME_SIZE_LONG, false, {}, {}, {}};
    auto area = std::make_unique<DecodeArea>();
    for (uint32_t f : FRAMES) {
      Bytes r = record(FRAME_SIZE_LONG, f);
      fill_decode_area(r.data(), FRAME_SIZE_LONG, *area);
      pdd_decode_frame(full.pdd, area->bytes);
      pdd_decode_record(one.pdd, plan, r.data(), *area);
      expect_same_buffer(full.pdd, one.pdd, 1, f);
      for (uint32_t b : {0u, 2u, 3u}) expect_untouched(one.pdd, b, f);
    }
  }
}
