// Frame record: the decode area for both frame sizes, the IRIG time and its
// seconds text.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>

#include "base.h"
#include "fixture.h"
#include "recording.h"

using fixture::Bytes;

namespace {

IrigTime decode(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
  IrigTime t{-1, -1, -1, -1.0};
  decode_irig_time(w0, w1, w2, w3, t);
  return t;
}

std::string seconds_text(double seconds) {
  char out[64];
  int length = format_irig_seconds(seconds, out);
  EXPECT_EQ(length, int(strlen(out)));
  return out;
}

std::string printf_text(double seconds) {
  char out[400];
  snprintf(out, sizeof out, seconds < 10.0 ? "0%2.6f" : "%2.6f", seconds);
  return out;
}

// A frame whose every byte is non-zero and differs from its neighbours, so a
// byte copied from a wrong offset or not copied at all shows.
Bytes patterned_frame(int32_t frame_size) {
  Bytes frame(static_cast<size_t>(frame_size));
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(1 + (i * 7 + i / 251) % 255);
  fixture::put_u32(frame, 0, 0x89ABCDEF);
  return frame;
}

}  // namespace

TEST(IrigTime, Examples) {
  IrigTime t = decode(0x5678, 0x5934, 0x2359, 0x0366);
  EXPECT_EQ(t.day, 366);
  EXPECT_EQ(t.hours, 23);
  EXPECT_EQ(t.minutes, 59);
  EXPECT_EQ(seconds_text(t.seconds), "59.345678");

  t = decode(0, 0x0512, 0, 0);
  EXPECT_EQ(seconds_text(t.seconds), "05.120000");

  // High halves and the top digit of the day word are ignored.
  t = decode(0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xABCD0123);
  EXPECT_EQ(t.day, 123);
  EXPECT_EQ(t.hours, 0);
  EXPECT_EQ(t.seconds, 0.0);

  // Digits 10-15 count with their value.
  t = decode(0xFFFF, 0xFFFF, 0xFFFF, 0x0FFF);
  EXPECT_EQ(t.day, 1665);
  EXPECT_EQ(t.hours, 165);
  EXPECT_EQ(t.minutes, 165);
  EXPECT_EQ(t.seconds,
            15 * 10.0 + 15 + 15 * 0.1 + 15 * 0.01 + 15 * 0.001 + 15 * 0.0001 + 15 * 0.00001 + 15 * 0.000001);
  EXPECT_EQ(seconds_text(t.seconds), printf_text(t.seconds));
}

TEST(IrigTime, RecordWordsAtOffsets16To28) {
  Bytes frame = fixture::make_frame(0x6000, 5, fixture::irig_words(201, 7, 8, 9, 123456));
  IrigTime t{};
  decode_record_irig_time(frame.data(), t);
  EXPECT_EQ(t.day, 201);
  EXPECT_EQ(t.hours, 7);
  EXPECT_EQ(t.minutes, 8);
  EXPECT_EQ(seconds_text(t.seconds), "09.123456");
}

// Every valid seconds word with a spread of fraction words: the text shows
// exactly the recorded digits.
TEST(IrigTime, TextShowsTheRecordedDigits) {
  for (int s = 0; s < 6000; ++s) {
    for (int f = s % 7; f < 10000; f += 997) {
      uint32_t w1 = uint32_t((s / 1000) << 12 | (s / 100 % 10) << 8 | (s / 10 % 10) << 4 | s % 10);
      uint32_t w0 = uint32_t((f / 1000) << 12 | (f / 100 % 10) << 8 | (f / 10 % 10) << 4 | f % 10);
      char expected[32];
      snprintf(expected, sizeof expected, "%02d.%02d%04d", s / 100, s % 100, f);
      ASSERT_EQ(seconds_text(decode(w0, w1, 0, 0).seconds), expected) << s << " " << f;
    }
  }
}

TEST(IrigTime, SecondsTextMatchesPrintf) {
  std::vector<double> values = {0.0,       9.9999994, 9.9999995, 9.9999996, 10.0,       0.0078125,
                                0.0234375, 2.5e-7,    7.5e-7,    165.665,   99.9999995, 1e300};
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> in_range(0.0, 170.0);
  for (int i = 0; i < 200000; ++i) values.push_back(in_range(random));
  for (double v : values) ASSERT_EQ(seconds_text(v), printf_text(v).substr(0, 63)) << v;
}

// Whatever the area held before (another frame of either size, or bytes
// written by someone who reset zeroed_for), it ends up holding exactly this frame.
TEST(DecodeArea, HoldsExactlyTheFrame) {
  const int32_t sizes[] = {FRAME_SIZE_SHORT, FRAME_SIZE_LONG};
  for (int32_t before : {0, FRAME_SIZE_SHORT, FRAME_SIZE_LONG}) {
    for (int32_t frame_size : sizes) {
      SCOPED_TRACE(std::to_string(before) + " then " + std::to_string(frame_size));
      auto area = std::make_unique<DecodeArea>();
      if (before == 0) {
        memset(area->bytes, 0xEE, sizeof area->bytes);
        area->zeroed_for = 0;
      } else {
        Bytes earlier = patterned_frame(before);
        for (uint8_t& b : earlier) b = uint8_t(~b);
        fill_decode_area(earlier.data(), before, *area);
      }
      Bytes frame = patterned_frame(frame_size);
      fill_decode_area(frame.data(), frame_size, *area);

      EXPECT_EQ(load_u32le(area->bytes), 0x89ABCDEFu);
      for (uint32_t at = 4; at < DECODE_AREA_SIZE; ++at) {
        int64_t from = fixture::record_offset_of_area(frame_size, at);
        uint8_t expected = from < 0 ? 0 : frame[size_t(from)];
        ASSERT_EQ(area->bytes[at], expected) << "area offset 0x" << std::hex << at;
      }
    }
  }
}

TEST(DecodeArea, GapsOfShortFramesAndFullLongBlocks) {
  auto area = std::make_unique<DecodeArea>();
  Bytes short_frame = patterned_frame(FRAME_SIZE_SHORT);
  fill_decode_area(short_frame.data(), FRAME_SIZE_SHORT, *area);
  for (uint32_t at : {0x5F00u, 0x5FFFu, 0x8F00u, 0x8FFFu, 0x2FFFu, 0x9000u}) EXPECT_EQ(area->bytes[at], 0);
  EXPECT_EQ(area->bytes[0x6000], short_frame[0x3100]);

  Bytes long_frame = patterned_frame(FRAME_SIZE_LONG);
  fill_decode_area(long_frame.data(), FRAME_SIZE_LONG, *area);
  EXPECT_EQ(memcmp(area->bytes + 0x3000, long_frame.data() + 512, 0x6000), 0);
  EXPECT_EQ(area->bytes[0x9000], 0);
}
