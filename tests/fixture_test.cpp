// Checks of the fixture writer itself against the worked values of the data
// formats, so that the other tests can trust what it builds.
#include "fixture.h"

#include <gtest/gtest.h>

using namespace fixture;

TEST(Fixture, ReferenceChecksumsOverAbc) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(reference_crc32(abc, 3), 0xB4610E63u);
  EXPECT_EQ(reference_running_sums(abc, 3), 0xBCC9E187u);
}

TEST(Fixture, IrigWordsAreBcd) {
  // Words run from the least significant digits up: 5678 ends the microseconds, 59 and 34 are the
  // seconds and first two microsecond digits, then 23 and 59 hour and minute, then day 366.
  IrigWords w = irig_words(366, 23, 59, 59, 345678);
  EXPECT_EQ(w.w[0], 0x5678u);
  EXPECT_EQ(w.w[1], 0x5934u);
  EXPECT_EQ(w.w[2], 0x2359u);
  EXPECT_EQ(w.w[3], 0x0366u);
}

// In the 0x6000 record, offsets up to 0x5EFF lose 0x2E00 and those from 0x6000 lose 0x2F00, so the
// 0x100 bytes between have no place and give -1. 0x8F00 would land on 0x6000, one past the end.
TEST(Fixture, AreaOffsetsMapToRecordPayload) {
  EXPECT_EQ(record_offset_of_area(0x6200, 0x3000), 512);
  EXPECT_EQ(record_offset_of_area(0x6200, 0x8FFF), 0x61FF);
  EXPECT_EQ(record_offset_of_area(0x6000, 0x5EFF), 0x30FF);
  EXPECT_EQ(record_offset_of_area(0x6000, 0x5F00), -1);
  EXPECT_EQ(record_offset_of_area(0x6000, 0x6000), 0x3100);
  EXPECT_EQ(record_offset_of_area(0x6000, 0x8F00), -1);
}

TEST(Fixture, RegistryEndsWithTerminatorAtItsSize) {
  RegistrySpec desc;
  desc.add_rate_group(0, 1);
  Bytes image = build_registry(desc);
  uint32_t size = get_u32(image, 4);
  EXPECT_EQ(size, image.size());
  EXPECT_EQ(get_u32(image, size - 4), 0x21412654u);
  EXPECT_EQ(get_u32(image, 0x100 + 16 + 8 * 5), table_offset(desc, 5));
  EXPECT_EQ(get_u32(image, 0x100 + 20 + 8 * 5), 1u);
}
