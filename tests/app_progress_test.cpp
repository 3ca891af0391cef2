// Progress figures, the progress line and the whole-second wall clock.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "app.h"

namespace {

// Checks the progress figures, the line made from them and the wall clock. measure_progress turns
// frames done, total and elapsed seconds into a Progress; line_of formats it with the program's
// own formatter and printf_line with snprintf, so the two texts can be compared over odd and
// random values. line_of also checks on each call that the returned length matches the terminated
// text.
std::string line_of(uint32_t frame, int32_t day, int32_t hours, int32_t minutes, const char* seconds,
                    const Progress& p) {
  char out[PROGRESS_LINE_CAPACITY];
  int length = format_progress_line(out, sizeof out, frame, day, hours, minutes, seconds, p);
  EXPECT_EQ(size_t(length), strlen(out));
  return std::string(out, size_t(length));
}

// The line as the C library formats it, for comparison.
std::string printf_line(uint32_t frame, int32_t day, int32_t hours, int32_t minutes, const char* seconds,
                        const Progress& p) {
  char out[1024];
  snprintf(out, sizeof out,
           "\rFrame#: %08x, IRIG Day %d %02d:%02d:%s, Frames Remaining: %lld, Frames/Sec: %8.1f, "
           "EST Time: %8.1f Sec         ",
           frame, day, hours, minutes, seconds, (long long)p.remaining, p.rate, p.estimate);
  return out;
}

TEST(Progress, WorkedExample) {
  // 500 of 1500 frames in 2 seconds: 500 / 2 = 250 frames a second, and the 1000 left take 1000 /
  // 250 = 4 seconds.
  Progress p = measure_progress(500, 1500, 2);
  EXPECT_EQ(p.remaining, 1000u);
  EXPECT_DOUBLE_EQ(p.rate, 250.0);
  EXPECT_DOUBLE_EQ(p.estimate, 4.0);
  EXPECT_EQ(line_of(0x12C, 123, 14, 5, "09.500000", p),
            "\rFrame#: 0000012c, IRIG Day 123 14:05:09.500000, Frames Remaining: 1000, "
            "Frames/Sec:    250.0, EST Time:      4.0 Sec         ");
}

// An elapsed time of zero or less gives the rate 1.0 instead of a division by zero, so 60 frames
// left are estimated at 60 seconds. With 101 frames done of 100, the remaining count stops at 0
// and doesn't wrap round as unsigned arithmetic would.
TEST(Progress, RateAndEstimateEdges) {
  struct Case {
    const char* label;
    uint64_t done, total;
    int32_t elapsed;
    double rate;
    uint64_t remaining;
    double estimate;
  } cases[] = {
      {"first second: rate 1.0, estimate = remaining", 40, 100, 0, 1.0, 60, 60.0},
      {"clock went back", 40, 100, -5, 1.0, 60, 60.0},
      {"last frame", 100, 100, 4, 25.0, 0, 0.0},
      {"more frames than counted", 101, 100, 1, 101.0, 0, 0.0},
      {"nothing counted at all", 7, 0, 0, 1.0, 0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Progress p = measure_progress(c.done, c.total, c.elapsed);
    EXPECT_DOUBLE_EQ(p.rate, c.rate);
    EXPECT_EQ(p.remaining, c.remaining);
    EXPECT_DOUBLE_EQ(p.estimate, c.estimate);
  }
  Progress over = measure_progress(101, 100, 1);
  EXPECT_NE(line_of(1, 1, 0, 0, "00.000000", over)
                .find("Frames Remaining: 0, Frames/Sec:    101.0, "
                      "EST Time:      0.0 Sec"),
            std::string::npos);
}

TEST(Progress, LineMatchesPrintfFormatting) {
  // Odd field values (out-of-range BCD gives hours > 99 or negative days) and
  // figures whose rounding is a tie or near one.
  const Progress figures[] = {
      {1.0, 0, 0.0},
      {0.05, 1, 20.0},
      {0.25, 3, 12.0},
      {0.35, 3, 8.571428},
      {999999.95, 5, 1e-7},
      {12345678.9, 10, 8.1e-7},
      {1e20, 1ull << 62, 3.5e19},
      {2.5, 7, 0.15},
  };
  for (const Progress& p : figures) {
    for (int32_t hours : {0, 7, 23, 165, -3}) {
      EXPECT_EQ(line_of(0xFFFFFFFFu, -12, hours, 9, "59.999999", p),
                printf_line(0xFFFFFFFFu, -12, hours, 9, "59.999999", p));
    }
  }
  // The fixed seed makes a failure repeatable.
  std::mt19937_64 random(12345);
  for (int i = 0; i < 200000; ++i) {
    Progress p;
    uint64_t done = random() % 5000000 + 1;
    int32_t elapsed = int32_t(random() % 4000);
    // The total is drawn apart from `done` and may be smaller, so lines with nothing remaining are
    // covered as well.
    p = measure_progress(done, random() % 10000000, elapsed);
    uint32_t frame = uint32_t(random());
    int32_t day = int32_t(random() % 1000);
    ASSERT_EQ(line_of(frame, day, 1, 2, "03.250000", p), printf_line(frame, day, 1, 2, "03.250000", p))
        << done << " " << elapsed;
  }
}

TEST(Progress, LineIsCutToTheCapacity) {
  Progress p = measure_progress(500, 1500, 2);
  char out[16];
  memset(out, 'z', sizeof out);
  // The capacity of 10 includes the terminating null, so 9 characters fit. out[10] is the first
  // byte beyond it and must keep its filler.
  int length = format_progress_line(out, 10, 0x12C, 123, 14, 5, "09.500000", p);
  EXPECT_EQ(length, 9);
  EXPECT_STREQ(out, "\rFrame#: ");
  EXPECT_EQ(out[10], 'z');
}

TEST(WallClock, WholeSecondsSince1970) {
  int64_t before = int64_t(time(nullptr));
  int32_t now = wall_clock_now();
  int64_t after = int64_t(time(nullptr));
  // One second of slack each way, as the two clocks need not turn over at the same instant.
  EXPECT_GE(int64_t(now), before - 1);
  EXPECT_LE(int64_t(now), after + 1);
}

}  // namespace
