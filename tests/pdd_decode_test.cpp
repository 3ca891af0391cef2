// Frame decoding: the slot of a frame, the continuity test, the swaps of
// halves, checksums and sequence checks at a buffer's end.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "fixture.h"
#include "pdd.h"
#include "pdd_internal.h"

using namespace fixture;

namespace {

constexpr uint32_t AREA = 0x3000;       // where the tests put message bytes
constexpr uint32_t NEVER = 0x7FFFFFFF;  // a divisor that no test frame reaches

// Owns the image and the Pdd that points into it. The destructor body runs before the members are
// destroyed, so pdd_release still finds the image alive. The unique_ptr also makes the struct
// uncopyable, so one Pdd is not released twice.
struct Decoder {
  std::unique_ptr<RegistryImage> image = std::make_unique<RegistryImage>();
  Pdd pdd;
  explicit Decoder(const RegistrySpec& desc) {
    pdd.image = image.get();
    load_image(*image, build_registry(desc));
    int status = pdd_init(pdd);
    EXPECT_EQ(status, 0) << pdd_init_failure_text(pdd);
  }
  ~Decoder() { pdd_release(pdd); }
  // Decodes frame f with `content` at AREA.
  void frame(uint32_t f, const Bytes& content = {}) {
    // Each frame starts from a newly built area, so bytes of an earlier frame cannot pass for
    // decoded content.
    Bytes area = decode_area(f);
    for (size_t i = 0; i < content.size(); ++i) area[AREA + i] = content[i];
    pdd_decode_frame(pdd, area.data());
  }
  const BufferState& buffer(uint32_t i = 0) const { return pdd.buffers[i]; }
};

using Pieces = std::vector<std::pair<uint32_t, uint32_t>>;  // buffer offset, length

// One slot with one message at AREA whose segments copy the listed pieces
// of the message into buffer 0 at the same offsets.
RegistrySpec one_buffer(uint32_t size, uint32_t kind, const Pieces& pieces, uint32_t divisor = NEVER) {
  RegistrySpec s;
  s.add_slot(1, 0);
  s.add_slot_message(AREA, 0);
  s.add_message(0, uint32_t(pieces.size()), 0);
  // add_copy returns the row it made, which ties each segment to its own copy. Message offset and
  // buffer offset are equal, so the message is simply an image of the buffer.
  for (const auto& [offset, length] : pieces) s.add_segment(offset, s.add_copy(offset, length, 0));
  s.add_rate_group(0, divisor);
  s.add_buffer(0, 0, size, kind, 0, 0);
  return s;
}

Bytes sealed(uint32_t size, uint32_t kind, uint32_t sequence, uint8_t fill) {
  Bytes b(size, 0);
  // The last 8 bytes stay zero for seal_buffer to fill, so size 16 gets content in bytes 0-7.
  // Writing i + 8 < size instead of i < size - 8 avoids an unsigned wrap for sizes below 8.
  for (uint32_t i = 0; i + 8 < size; ++i) b[i] = uint8_t(fill + 13 * i);
  seal_buffer(b, kind, sequence);
  return b;
}

}  // namespace

// The cases fit one rule: a frame is decoded when it is one above the last frame and also above
// the frame before that. After 100, 101, 50, frame 51 follows 50 but is not above 101, so it is
// refused; 52 follows 51 and is above 50.
TEST(PddDecode, ContinuityDecidesWhichFramesAreDecoded) {
  struct Case {
    const char* name;
    std::vector<uint32_t> frames;
    std::vector<bool> decoded;
  } cases[] = {
      {"first frame 1", {1, 2}, {true, true}},
      {"first frame 5", {5, 6, 8, 9}, {false, true, false, true}},
      {"frame 0", {0, 1}, {false, true}},
      {"backward jump", {100, 101, 50, 51, 52, 53}, {false, true, false, false, true, true}},
      {"repeat", {1, 2, 2, 3}, {true, true, false, true}},
  };
  for (const Case& c : cases) {
    Decoder d(one_buffer(16, 2, {{0, 16}}));
    for (size_t i = 0; i < c.frames.size(); ++i) {
      uint32_t f = c.frames[i];
      // Clears the half so that the marker of an earlier frame cannot be taken for this one; the
      // markers i + 1 are never 0.
      memset(d.buffer().data[0], 0, 16);
      // The sequence word rises with every frame, skipped ones included, so only continuity can
      // affect the status here.
      d.frame(f, sealed(16, 2, uint32_t(i + 1), uint8_t(i + 1)));
      bool decoded = d.buffer().data[0][0] == uint8_t(i + 1);
      EXPECT_EQ(decoded, c.decoded[i]) << c.name << " frame " << f;
      // A decoded frame checks the buffer; a break marks both halves as holding no data.
      EXPECT_EQ(d.buffer().status[0], decoded ? 0u : 12u) << c.name << " frame " << f;
      // Half 1 keeps its starting 12, which is 4 for the checksum plus 8 for the sequence, because
      // the group never swaps in these frames.
      EXPECT_EQ(d.buffer().status[1], 12u) << c.name << " frame " << f;
      EXPECT_EQ(d.pdd.last_frame, f);
    }
  }
}

// The expected slots fit (frame + 10 - 2) in 32 bits, modulo 10. Frame 1 gives 9, and 0xFFFFFFFF +
// 8 wraps to 7; without the wrap it would give slot 3.
TEST(PddDecode, SlotOfAFrameWrapsIn32Bits) {
  RegistrySpec s;
  for (uint32_t slot = 0; slot < 10; ++slot) {
    s.add_slot(1, slot);
    s.add_slot_message(AREA + 16 * slot, slot);
    s.add_message(0, 1, slot);
    // Every slot has its own segment, but all of them name copy 0, so byte 0 of the one buffer
    // tells which slot was decoded.
    s.add_segment(0, 0);
  }
  s.add_copy(0, 1, 0);
  s.add_rate_group(0, NEVER);
  s.add_buffer(0, 0, 16, 0, 0, 0);
  struct Case {
    uint32_t frame;
    uint32_t slot;
  } cases[] = {{2, 0}, {1, 9}, {11, 9}, {12, 0}, {0xFFFFFFFF, 7}, {0xFFFFFFFE, 6}};
  for (const Case& c : cases) {
    Decoder d(s);
    d.pdd.last_frame = c.frame - 1;
    // Makes the frame pass the continuity test. For frame 1 the subtraction would wrap to
    // 0xFFFFFFFF, which frame 1 is not above, so 0 is used.
    d.pdd.prev_frame = c.frame == 1 ? 0 : c.frame - 2;
    Bytes content(160, 0);
    for (uint32_t slot = 0; slot < 10; ++slot) content[16 * slot] = uint8_t(slot + 1);
    d.frame(c.frame, content);
    // Reads through the selector because 0xFFFFFFFE is exactly twice NEVER, so the group is due in
    // that frame and the write goes to the other half.
    EXPECT_EQ(d.buffer().data[d.pdd.selectors[0]][0], c.slot + 1) << "frame " << c.frame;
  }
}

// The last due group decides. With divisors 2 and 3, frame 3 is no multiple of 2, yet group 0
// swaps because group 1 is due; frame 0 is a multiple of every divisor.
TEST(PddDecode, SwapChangesTheDueGroupAndAllBeforeIt) {
  struct Case {
    std::vector<uint32_t> divisors;
    uint32_t frame;
    std::vector<uint32_t> selectors;
  } cases[] = {
      {{1, 2, 4}, 4, {1, 1, 1}}, {{1, 2, 4}, 6, {1, 1, 0}}, {{1, 2, 4}, 5, {1, 0, 0}}, {{2, 3}, 3, {1, 1}},
      {{2, 3}, 2, {1, 0}},       {{2, 3}, 5, {0, 0}},       {{2, 3}, 0, {1, 1}},
  };
  for (const Case& c : cases) {
    RegistrySpec s = one_buffer(16, 2, {{0, 16}});
    // Drops the group that one_buffer added, so the rows are just those of the case.
    s.tables[TABLE_RATE_GROUPS].clear();
    for (uint32_t i = 0; i < c.divisors.size(); ++i) s.add_rate_group(i, c.divisors[i]);
    Decoder d(s);
    pdd_swap_rate_groups(d.pdd, c.frame);
    // Goes over all selectors, so a swap that touched one without a rate group would show as well.
    for (uint32_t g = 0; g < GROUP_SELECTORS; ++g)
      EXPECT_EQ(d.pdd.selectors[g], g < c.selectors.size() ? c.selectors[g] : 0u)
          << "frame " << c.frame << " group " << g;
  }
}

TEST(PddDecode, HalvesAlternateWithTheGroup) {
  // Divisor 2: frames 2, 4, ... swap, so frames 2-3 write half 1, 4-5 half 0.
  Decoder d(one_buffer(16, 2, {{0, 16}}, 2));
  d.frame(1, sealed(16, 2, 1, 10));
  EXPECT_EQ(d.buffer().data[0][0], 10);
  EXPECT_EQ(d.buffer().status[0], 0u);
  d.frame(2, sealed(16, 2, 2, 20));
  EXPECT_EQ(d.pdd.selectors[0], 1u);
  EXPECT_EQ(d.buffer().data[1][0], 20);
  EXPECT_EQ(d.buffer().data[0][0], 10);  // now the read half
  d.frame(3, sealed(16, 2, 2, 30));      // repeated sequence word
  EXPECT_EQ(d.buffer().status[1], 8u);
  // The second swap returns to half 0 and its verdict goes there alone; half 1 keeps the 8 from
  // frame 3.
  d.frame(4, sealed(16, 2, 4, 40));
  EXPECT_EQ(d.pdd.selectors[0], 0u);
  EXPECT_EQ(d.buffer().data[0][0], 40);
  EXPECT_EQ(d.buffer().status[1], 8u);
}

// Refused words are remembered too, which lets the check recover after a restart. After 8 and 9,
// word 3 fails, 4 fails against 9, and 5 passes because the last two are then 3 and 4.
TEST(PddDecode, SequenceWordsMustRiseAboveTheLastTwo) {
  Decoder d(one_buffer(16, 2, {{0, 16}}));
  const uint32_t sequences[] = {8, 9, 3, 4, 5, 5};
  const uint32_t status[] = {0, 0, 8, 8, 0, 8};
  for (uint32_t i = 0; i < 6; ++i) {
    d.frame(i + 1, sealed(16, 2, sequences[i], uint8_t(i)));
    EXPECT_EQ(d.buffer().status[0], status[i]) << "sequence " << sequences[i];
  }
  EXPECT_EQ(d.buffer().last_seq, 5u);
  EXPECT_EQ(d.buffer().prev_seq, 5u);
}

TEST(PddDecode, ChecksumKinds) {
  struct Case {
    const char* name;
    uint32_t kind;
    uint32_t checksum_xor;  // applied to the correct checksum word
    uint32_t status;
  } cases[] = {
      {"running sums", 1, 0, 0}, {"running sums, wrong", 1, 0x100, 4},
      {"CRC-32", 2, 0, 0},       {"CRC-32, wrong", 2, 1, 4},
      {"kind 0, seed", 0, 0, 0}, {"kind 0, other", 0, 0x80000000, 4},
      {"kind 7, seed", 7, 0, 0},
  };
  for (const Case& c : cases) {
    // Pieces of 7, 20 and 13 bytes add up to 40 and break at odd offsets, so the checksum must
    // carry over uneven parts.
    Decoder d(one_buffer(40, c.kind, {{0, 7}, {7, 20}, {27, 13}}));
    Bytes b = sealed(40, c.kind, 1, 99);
    put_u32(b, 36, get_u32(b, 36) ^ c.checksum_xor);
    d.frame(1, b);
    EXPECT_EQ(d.buffer().status[0], c.status) << c.name;
    // Closing the buffer resets both sums whether or not the checksum matched, so a bad buffer
    // does not spoil the next one.
    EXPECT_EQ(d.buffer().sum_a, CHECKSUM_SEED) << c.name;
    EXPECT_EQ(d.buffer().sum_b, 0u) << c.name;
  }
}

// The closing segment holds just the checksum word, which is not part of its own sum, so 4 - 4 = 0
// bytes remain to fold.
TEST(PddDecode, ClosingSegmentOfFourBytesFoldsNothing) {
  for (uint32_t kind : {1u, 2u}) {
    Decoder d(one_buffer(16, kind, {{0, 12}, {12, 4}}));
    d.frame(1, sealed(16, kind, 1, 5));
    EXPECT_EQ(d.buffer().status[0], 0u) << "kind " << kind;
  }
}

TEST(PddDecode, PartialSumsCarryAcrossFramesAndBreaks) {
  // Slot 0 fills bytes 0-11 of a 24-byte buffer, slot 1 the rest and closes it.
  RegistrySpec s;
  s.add_slot(1, 0);
  s.add_slot(1, 1);
  s.add_slot_message(AREA, 0);
  s.add_slot_message(AREA, 1);
  s.add_message(0, 1, 0);
  s.add_message(0, 1, 1);
  s.add_segment(0, s.add_copy(0, 12, 0));
  // Both messages lie at AREA and this segment starts 12 bytes in, so the same sealed bytes serve
  // either slot.
  s.add_segment(12, s.add_copy(12, 12, 0));
  s.add_rate_group(0, NEVER);
  for (uint32_t kind : {1u, 2u}) {
    s.tables[TABLE_BUFFERS].clear();
    s.add_buffer(0, 0, 24, kind, 0, 0);
    Bytes b = sealed(24, kind, 7, 1);
    {
      Decoder d(s);
      // Lets frame 2 follow on directly; with two slots, even frames are slot 0 and odd ones slot
      // 1.
      d.pdd.last_frame = 1;
      d.frame(2, b);  // slot 0
      EXPECT_NE(d.buffer().sum_a, CHECKSUM_SEED);
      d.frame(3, b);  // slot 1
      EXPECT_EQ(d.buffer().status[0], 0u) << "kind " << kind;
    }
    {
      Decoder d(s);
      d.pdd.last_frame = 1;
      d.frame(2, b);                 // slot 0
      // Frame 10 would be slot 0 again. Had it been copied or summed, the 0xAA bytes would make
      // the checksum in frame 11 fail.
      d.frame(10, Bytes(24, 0xAA));  // break: nothing copied, sums kept
      EXPECT_EQ(d.buffer().status[0], 12u);
      d.frame(11, b);  // slot 1
      EXPECT_EQ(d.buffer().status[0], 0u) << "kind " << kind;
    }
  }
}
