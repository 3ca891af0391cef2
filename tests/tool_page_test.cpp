// The pages' reduction and text: bins that keep every frame's lowest and
// highest value however often they are joined (in memory or in the column
// store's file), stretches that stay few and still cover every marked
// frame, gaps that take places, columns shaded by their share of invalid
// frames, time ticks at round values with labels apart, and markup whose
// size does not grow with the frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <set>

#include "page.h"
#include "pdd.h"

// The pages read the status bits that the decoder sets.

namespace {

IrigTime at_second(uint32_t frame) {
  IrigTime t{};
  t.day = 123, t.hours = 14, t.minutes = 5;
  t.seconds = double(frame % 4800) / 80.0;
  return t;
}

double wave(uint32_t frame) { return std::sin(frame * 0.013) * 100 + (frame % 97 == 0 ? 500 : 0); }

// The final bins of series 0 .. count-1.
std::vector<SeriesBin> columns(Timeline& t, size_t count = 1) {
  std::vector<SeriesBin> bins;
  EXPECT_TRUE(timeline_end(t));
  EXPECT_TRUE(timeline_columns(t, 0, count, bins));
  return bins;
}

TEST(Page, BinsKeepEveryFramesExtremesAcrossJoins) {
  // Started at width 1 or at the width the frames need, in memory or with
  // the columns in a file: the same bins.
  for (uint32_t frames : {7u, 1000u, 1001u, 37311u}) {
    for (int way = 0; way < 3; ++way) {
      FILE* file = way == 2 ? std::tmpfile() : nullptr;
      ASSERT_TRUE(way != 2 || file != nullptr);
      Timeline t;
      timeline_start(t, 2, 100, way == 1 ? frames : 0, way == 2 ? file : nullptr);
      for (uint32_t f = 1; f <= frames; ++f) {
        timeline_frame(t, f, at_second(f), 2024);
        timeline_value(t, 0, wave(f));
        timeline_value(t, 1, f % 3 == 0 ? 0.5 : double(f) * 1e-3);  // one value a bin, and not floats
        if (f % 5 == 0) timeline_class(t, 1, CLASS_STALE);
      }
      ASSERT_EQ(t.used, frames);
      ASSERT_LT((t.used - 1) / t.width, 100u) << frames;
      ASSERT_GE((t.used - 1) / t.width, 49u * (frames > 100)) << "the bins are at least half used";
      std::vector<SeriesBin> bins = columns(t, 2);
      for (uint64_t b = 0; b * t.width < t.used; ++b) {
        double lo = 1e300, hi = -1e300;
        uint32_t first = uint32_t(b * t.width + 1),
                 last = uint32_t(std::min<uint64_t>((b + 1) * t.width, frames));
        for (uint32_t f = first; f <= last; ++f) lo = std::min(lo, wave(f)), hi = std::max(hi, wave(f));
        const SeriesBin& bin = bins[b];
        ASSERT_EQ(bin.valued, last - first + 1) << frames << " bin " << b << " way " << way;
        EXPECT_EQ(bin.min, lo);
        EXPECT_EQ(bin.max, hi);
        EXPECT_EQ(bin.first, wave(first));
        EXPECT_EQ(bin.last, wave(last));
        EXPECT_EQ(t.axis[b].frame, first);
        EXPECT_EQ(t.axis[b].frames, last - first + 1);
        const SeriesBin& other = bins[100 + b];
        EXPECT_EQ(other.last, last % 3 == 0 ? 0.5 : double(last) * 1e-3);
        uint32_t stale = last / 5 - (first - 1) / 5;
        EXPECT_EQ(other.counts[CLASS_STALE], stale);
        if (stale != 0) {
          EXPECT_EQ(other.first_frame[CLASS_STALE], (first + 4) / 5 * 5);
          EXPECT_EQ(other.last_frame[CLASS_STALE], last / 5 * 5);
        }
      }
      if (file != nullptr) fclose(file);
    }
  }
}

TEST(Page, GapsTakePlacesAndBreakTheLine) {
  Timeline t;
  timeline_start(t, 1, 1000);
  for (uint32_t f : {1u, 2u, 3u, 10u, 11u, 5u, 6u, 1000000u}) {
    timeline_frame(t, f, at_second(f), 0);
    timeline_value(t, 0, f);
  }
  EXPECT_EQ(t.gaps, 2u);
  EXPECT_EQ(t.missing, 6u + 999993u);
  EXPECT_EQ(t.backward, 1u);
  // Six numbers missing after 3 take six places; the long gap takes at most
  // 100 and an eighth of the places before it.
  EXPECT_EQ(t.axis[9].frame, 10u);
  EXPECT_EQ(t.axis[9].place, 9u);
  EXPECT_TRUE(t.axis[9].breaks);
  EXPECT_TRUE(t.axis[11].breaks);  // frame 5, a step back
  EXPECT_EQ(t.used, 13u + 101u + 1u);
  ASSERT_EQ(t.jumps.list.size(), 3u);
  EXPECT_EQ(t.jumps.list[0].kind, JUMP_GAP);
  EXPECT_EQ(t.jumps.list[0].first_frame, 4u);
  EXPECT_EQ(t.jumps.list[0].last_frame, 9u);
  EXPECT_EQ(t.jumps.list[0].frames, 6u);
  EXPECT_EQ(t.jumps.list[1].kind, JUMP_BACKWARD);
  EXPECT_EQ(t.jumps.list[1].first_frame, 11u);
  EXPECT_EQ(t.jumps.list[1].last_frame, 5u);
  EXPECT_EQ(t.jumps.list[2].first_frame, 7u);
  EXPECT_EQ(t.jumps.list[2].last_frame, 999999u);
}

TEST(Page, StretchesStayFewAndCoverEveryMarkedFrame) {
  Timeline t;
  timeline_start(t, 1, 1000);
  t.stretch_cap = 50;
  std::vector<int> kind_of(100001, -1);
  for (uint32_t f = 1; f <= 100000; ++f) {
    timeline_frame(t, f, at_second(f), 0);
    // Frames of each class here and there, in columns (of 128 frames)
    // chosen at random; valid frames between.
    uint32_t k = (f * 2654435761u) >> 28, column = ((f - 1) / 128 * 2654435761u) >> 29;
    int c = k < 4 && column < 3 ? int(k) : -1;
    if (c >= 0) timeline_class(t, 0, c);
    kind_of[f] = c;
  }
  std::vector<SeriesBin> bins = columns(t);
  StretchList s;
  series_stretches(t, bins.data(), s);
  ASSERT_EQ(t.width, 128u);
  EXPECT_LE(s.list.size(), 50u);
  EXPECT_GE(s.list.size(), 8u);
  uint64_t counted[PAGE_CLASSES] = {}, marked[PAGE_CLASSES] = {};
  for (const Stretch& x : s.list) counted[x.kind] += x.frames;
  for (uint32_t f = 1; f <= 100000; ++f) {
    int c = kind_of[f];
    if (c < 0) continue;
    marked[c] += 1;
    bool inside = std::any_of(s.list.begin(), s.list.end(), [&](const Stretch& x) {
      return x.kind == c && x.first_frame <= f && f <= x.last_frame;
    });
    ASSERT_TRUE(inside) << "frame " << f << " class " << c;
  }
  for (int c = 0; c < PAGE_CLASSES; ++c) EXPECT_EQ(counted[c], marked[c]) << c;
}

TEST(Page, MarkupSizeDoesNotGrowWithTheFrames) {
  size_t sizes[2] = {}, rects[2] = {};
  uint32_t lengths[2] = {200000, 1000000};
  for (int k = 0; k < 2; ++k) {
    Timeline t;
    timeline_start(t, 3);
    for (uint32_t f = 1; f <= lengths[k]; ++f) {
      timeline_frame(t, f + f / 100000, at_second(f), 2024);  // a gap every 100000 frames
      for (size_t s = 0; s < 3; ++s) {
        uint32_t status = (f * (s + 3)) % 23 == 0 ? 4 : 0;
        if (status != 0) timeline_class(t, s, class_of_status(status));
        timeline_value(t, s, wave(f + uint32_t(s)));
      }
    }
    PlotPage page;
    page.title = "t";
    page.panels.resize(3);
    std::string html = plot_page_html(page, t);
    sizes[k] = html.size();
    size_t at = 0;
    while ((at = html.find("<rect", at)) != std::string::npos) ++rects[k], ++at;
  }
  // Between half and all of the bins are in use, whatever the length.
  EXPECT_LT(sizes[1], sizes[0] * 3 / 2);
  EXPECT_LT(sizes[1], 200000u);
  EXPECT_LT(rects[1], 3 * (256 + 256 + 2) + 10);
}

// The shaded columns of a page: "class opacity x" for each rectangle of
// the col-* paths.
std::set<std::string> shading(const std::string& html) {
  std::set<std::string> out;
  std::regex path("<path class=\"col-([a-z]+)\" fill-opacity=\"([0-9.]+)\" d=\"([^\"]+)\"/>");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), path); it != std::sregex_iterator(); ++it) {
    std::string d = (*it)[3];
    std::regex move("M([0-9.]+) ");
    for (auto m = std::sregex_iterator(d.begin(), d.end(), move); m != std::sregex_iterator(); ++m)
      out.insert(std::string((*it)[1]) + " " + std::string((*it)[2]) + " " + std::string((*m)[1]));
  }
  return out;
}

TEST(Page, ColumnsAreShadedByTheShareOfTheirInvalidFrames) {
  // Four columns of 128 frames (x 130, 380, 630, 880).
  struct Case {
    const char* what;
    uint32_t column, from, frames;  // frames from .. from+frames-1 of the column
    int page_class;
    const char* shade;  // "class opacity x"
  } cases[] = {
      {"3 % checksum mismatches: a light tint", 0, 124, 4, CLASS_CHECKSUM, "checksum 0.1 130"},
      {"all stale: solid", 1, 0, 128, CLASS_STALE, "stale 1 380"},
      {"half without data", 2, 64, 64, CLASS_NO_DATA, "nodata 0.5 630"},
      {"and 10.2 % checksum mismatches in the same column", 2, 0, 13, CLASS_CHECKSUM, "checksum 0.2 630"},
      {"one frame of 128 with its Status parameter not 0", 3, 127, 1, CLASS_FLAGGED, "flagged 0.1 880"},
  };
  Timeline t;
  timeline_start(t, 1, 4, 512);
  ASSERT_EQ(t.width, 128u);
  for (uint32_t f = 1; f <= 512; ++f) {
    timeline_frame(t, f, at_second(f), 0);
    timeline_value(t, 0, wave(f));
    uint32_t in_column = (f - 1) % 128;
    for (const Case& c : cases)
      if ((f - 1) / 128 == c.column && in_column >= c.from && in_column < c.from + c.frames)
        timeline_class(t, 0, c.page_class);
  }
  PlotPage page;
  page.panels.resize(1);
  std::set<std::string> want;
  for (const Case& c : cases) want.insert(c.shade);
  EXPECT_EQ(shading(plot_page_html(page, t)), want);
}

// The IRIG time `us` after `start` (day of year, time of day), the days
// of `year` (365 when 0) counted.
IrigTime time_after(int32_t day, int64_t start_tod_us, int32_t year, int64_t us, int32_t* year_now) {
  int64_t tod = start_tod_us + us;
  day += int32_t(tod / MICROS_PER_DAY);
  tod %= MICROS_PER_DAY;
  while (day > (year != 0 ? days_in_year(year) : 365)) {
    day -= year != 0 ? days_in_year(year) : 365;
    if (year != 0) ++year;
  }
  *year_now = year;
  IrigTime t{};
  t.day = day;
  t.hours = int32_t(tod / 3600000000LL);
  t.minutes = int32_t(tod / 60000000 % 60);
  t.seconds = double(tod % 60000000) / 1e6;
  return t;
}

TEST(Page, TimeTicksAreRoundAndTheirLabelsStandApart) {
  const int64_t S = 1000000, H = 3600 * S;
  struct Case {
    const char* span;
    int32_t day;
    int64_t tod_us;
    int32_t year;  // with --time iso; 0: IRIG
    int64_t period_us;
    uint32_t frames;
    uint32_t gap_after;  // frame numbers jump an hour after this frame (0: none)
    int64_t step_us;
    const char* labels;  // labels one after the other, '|' between
  } cases[] = {
      {"0.8 ms", 123, 14 * H, 0, 1, 800, 0, 100, "123 14:00:00.0000|14:00:00.0001|14:00:00.0002"},
      {"0.4 s", 123, 14 * H + 5 * 60 * S, 0, 100, 4000, 0, 50000, "123 14:05:00.00|14:05:00.05|14:05:00.10"},
      {"50 s", 123, 14 * H + 5 * 60 * S, 0, 12500, 4000, 0, 5 * S, "123 14:05:00|14:05:05|14:05:10"},
      {"20 min", 123, 14 * H + 5 * 60 * S + 300000, 0, 100000, 12000, 0, 120 * S, "123 14:06|14:08|14:10"},
      {"7 h", 123, 14 * H + 1234 * S, 0, S, 25200, 0, H, "123 15:00|16:00|17:00"},
      {"across midnight", 123, 23 * H + 50 * 60 * S, 0, 100000, 12000, 0, 120 * S, "123 23:50|23:52|23:54"},
      {"across midnight, the new day", 123, 23 * H + 50 * 60 * S, 0, 100000, 12000, 0, 120 * S,
       "23:58|124 00:00|00:02"},
      {"across the new year", 366, 23 * H + 3570 * S, 2024, 12500, 4800, 0, 5 * S,
       "23:59:50|2025-01-01T00:00:00|00:00:10"},
      {"10 days", 123, 7 * H, 0, 60 * S, 14400, 0, 24 * H, "day 124|day 125|day 126"},
      // The frame numbers' labels are wider: ticks 10 s apart.
      {"an hour's gap", 123, 14 * H, 2024, 12500, 4800, 2400, 10 * S,
       "2024-05-02T14:00:00|14:00:10|14:00:20"},
  };
  for (const Case& c : cases) {
    Timeline t;
    timeline_start(t, 0, 1000, c.frames);
    for (uint32_t f = 0; f < c.frames; ++f) {
      int64_t us = int64_t(f) * c.period_us;
      uint32_t number = f + 1;
      if (c.gap_after != 0 && f >= c.gap_after) us += H, number += uint32_t(H / c.period_us);
      int32_t year = 0;
      IrigTime time = time_after(c.day, c.tod_us, c.year, us, &year);
      timeline_frame(t, number, time, year);
    }
    TimeTicks ticks = time_ticks(t, c.year != 0);
    std::string all = "|";
    for (const AxisTick& k : ticks.ticks) all += k.time + "|";
    EXPECT_EQ(ticks.step_us, c.step_us) << c.span << ": " << all;
    EXPECT_NE(all.find("|" + std::string(c.labels) + "|"), std::string::npos) << c.span << ": " << all;
    EXPECT_TRUE(ticks.ticks[0].dated) << c.span;
    EXPECT_GE(ticks.ticks.size(), 4u) << c.span << ": " << all;
    for (size_t i = 0; i < ticks.ticks.size(); ++i) {
      const AxisTick& k = ticks.ticks[i];
      EXPECT_EQ(k.us % c.step_us, 0) << c.span << " " << k.time;
      double w = std::max(text_width(k.time), text_width(k.frame_text));
      EXPECT_NEAR(k.right - k.left, w, 1e-9) << c.span << " " << k.time;
      EXPECT_GE(k.left, 0) << c.span << " " << k.time;
      EXPECT_LE(k.right, 1150) << c.span << " " << k.time;
      if (i > 0) {
        EXPECT_GE(k.left, ticks.ticks[i - 1].right + 10) << c.span << ": " << all;
      }
    }
  }
}

TEST(Page, TimeTicksWhereTheFramesGiveNoRoundTime) {
  // One frame; frames without a valid time: the first frame's label alone.
  for (int32_t day : {123, 0}) {
    Timeline t;
    timeline_start(t, 0);
    IrigTime time{day, 14, 5, 1.2371};
    timeline_frame(t, 7, time, 0);
    if (day == 0) timeline_frame(t, 8, time, 0);
    TimeTicks ticks = time_ticks(t, false);
    ASSERT_EQ(ticks.ticks.size(), 1u) << day;
    EXPECT_EQ(ticks.step_us, 0);
    EXPECT_EQ(ticks.ticks[0].time, std::to_string(day) + " 14:05:01.237");
    EXPECT_EQ(ticks.ticks[0].frame_text, "frame 7");
  }
}

TEST(Page, TextForMarkup) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&#39;"},
      {std::string("x\x01y", 3), "x y"},
      {"ÄÖ µs", "ÄÖ µs"},
      {"a\xff\xc3(b", "a\xEF\xBF\xBD\xEF\xBF\xBD(b"},            // bytes of no UTF-8 character
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(xml_escape(c.in), c.out) << c.in;
  struct Number {
    double v;
    const char* text;
  } numbers[] = {{0, "0"},
                 {1.5, "1.5"},
                 {-8046, "-8046"},
                 {12777838, "12777838"},
                 {1e12, "1.0000e+12"},
                 {0.000012345, "1.2345e-05"},
                 {2.0 / 3, "0.666667"}};
  for (const Number& n : numbers) EXPECT_EQ(label_number(n.v), n.text) << n.v;
  EXPECT_EQ(coordinate(12.0), "12");
  EXPECT_EQ(coordinate(-0.01), "0");
  EXPECT_EQ(coordinate(3.25), "3.2");
  EXPECT_EQ(coordinate(-17.96), "-18");
  EXPECT_EQ(coordinate(1150), "1150");
  EXPECT_EQ(coordinate(-0.26), "-0.3");
  EXPECT_EQ(class_of_status(0), -1);
  EXPECT_EQ(class_of_status(1), CLASS_FLAGGED);
  EXPECT_EQ(class_of_status(4 + 3), CLASS_CHECKSUM);
  EXPECT_EQ(class_of_status(8), CLASS_STALE);
  EXPECT_EQ(class_of_status(12 + 1), CLASS_NO_DATA);
}

}  // namespace
