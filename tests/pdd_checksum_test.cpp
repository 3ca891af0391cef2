// The buffer checksums: the worked values over "abc", and the fast kernels
// against the plain byte loops over random lengths and alignments.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "checksum.h"
#include "pdd.h"

// The expected numbers are fixed constants, so an error shared by the fast kernels and the byte
// loops still shows here, where comparing them with each other would miss it.
TEST(PddChecksum, WorkedValuesOverAbc) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  uint32_t a = CHECKSUM_SEED, b = 0;
  // Both sums are updated in place, so a and b must hold their starting values before the call.
  running_sums(a, b, abc, 3);
  EXPECT_EQ(a, 0x746D7487u);
  EXPECT_EQ(b, 0x5D485C6Du);
  // The 32-bit shift drops b's top byte: 0x5D485C6D << 8 is 0x485C6D00, and adding a gives
  // 0xBCC9E187.
  EXPECT_EQ((b << 8) + a, 0xBCC9E187u);
  EXPECT_EQ(crc32_raw(CHECKSUM_SEED, abc, 3), 0xB4610E63u);
  EXPECT_EQ(crc32_slice16(CHECKSUM_SEED, abc, 3), 0xB4610E63u);
  EXPECT_EQ(crc32_bytewise(CHECKSUM_SEED, abc, 3), 0xB4610E63u);
}

TEST(PddChecksum, KernelsMatchTheByteLoops) {
  std::mt19937 rng(12345);
  std::vector<uint8_t> data(20000);
  for (uint8_t& byte : data) byte = uint8_t(rng());
  std::fill(data.begin() + 9000, data.begin() + 12000, 0xFF);  // long runs of the largest byte
  const uint32_t lengths[] = {0, 1, 3, 7, 15, 16, 17, 31, 33, 64, 255, 1000, 4099, 8192, 16000};
  for (uint32_t length : lengths) {
    for (uint32_t align = 0; align < 16; align += 5) {
      // Centres each range on the start of the 0xFF run, so long ranges mix random and largest
      // bytes. The longest at align 15 covers bytes 1015 to 17014, inside the 20000.
      const uint8_t* p = data.data() + 9000 - length / 2 + align;
      uint32_t start_a = uint32_t(rng()), start_b = uint32_t(rng());
      uint32_t want = crc32_bytewise(start_a, p, length);
      EXPECT_EQ(crc32_raw(start_a, p, length), want) << length << "+" << align;
      EXPECT_EQ(crc32_slice16(start_a, p, length), want) << length << "+" << align;

      uint32_t ra = start_a, rb = start_b;
      // Each variant works on its own copy of the start values, because the call overwrites them.
      running_sums_bytewise(ra, rb, p, length);
      uint32_t fa = start_a, fb = start_b;
      running_sums(fa, fb, p, length);
      EXPECT_EQ(fa, ra) << length << "+" << align;
      EXPECT_EQ(fb, rb) << length << "+" << align;
      uint32_t pa = start_a, pb = start_b;
      running_sums_portable(pa, pb, p, length);
      EXPECT_EQ(pa, ra) << length << "+" << align;
      EXPECT_EQ(pb, rb) << length << "+" << align;
    }
  }
}

TEST(PddChecksum, SplitRunsEqualOneRun) {
  std::vector<uint8_t> data(3000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
  uint32_t a1 = CHECKSUM_SEED, b1 = 0;
  running_sums(a1, b1, data.data(), 3000);
  uint32_t a2 = CHECKSUM_SEED, b2 = 0;
  running_sums(a2, b2, data.data(), 1001);
  running_sums(a2, b2, data.data() + 1001, 1999);
  EXPECT_EQ(a2, a1);
  EXPECT_EQ(b2, b1);
  // The CRC of the first 17 bytes is the start value for the other 2983, so a buffer can be folded
  // piece by piece.
  uint32_t c = crc32_raw(crc32_raw(CHECKSUM_SEED, data.data(), 17), data.data() + 17, 2983);
  EXPECT_EQ(c, crc32_raw(CHECKSUM_SEED, data.data(), 3000));
}
