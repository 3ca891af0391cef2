// The pages' reduction and text: bins that keep every frame's lowest and
// highest value however often they are joined, stretches that stay few and
// still cover every marked frame, gaps that take places, and markup whose
// size does not grow with the frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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

TEST(Page, BinsKeepEveryFramesExtremesAcrossJoins) {
  for (uint32_t frames : {7u, 1000u, 1001u, 37311u}) {
    Timeline t;
    timeline_start(t, 1, 100);
    for (uint32_t f = 1; f <= frames; ++f) {
      timeline_frame(t, f, at_second(f), 2024);
      timeline_value(t, 0, wave(f));
    }
    ASSERT_EQ(t.used, frames);
    ASSERT_LT((t.used - 1) / t.width, 100u) << frames;
    ASSERT_GE((t.used - 1) / t.width, 49u * (frames > 100)) << "the bins are at least half used";
    for (uint64_t b = 0; b * t.width < t.used; ++b) {
      double lo = 1e300, hi = -1e300;
      uint32_t first = uint32_t(b * t.width + 1),
               last = uint32_t(std::min<uint64_t>((b + 1) * t.width, frames));
      for (uint32_t f = first; f <= last; ++f) lo = std::min(lo, wave(f)), hi = std::max(hi, wave(f));
      const SeriesBin& bin = t.series[0].bins[b];
      ASSERT_EQ(bin.valued, last - first + 1) << frames << " bin " << b;
      EXPECT_EQ(bin.min, lo);
      EXPECT_EQ(bin.max, hi);
      EXPECT_EQ(bin.first, wave(first));
      EXPECT_EQ(bin.last, wave(last));
      EXPECT_EQ(t.axis[b].frame, first);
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
  t.series[0].stretches.cap = 50;
  std::vector<int> kind_of(100001, -1);
  for (uint32_t f = 1; f <= 100000; ++f) {
    timeline_frame(t, f, at_second(f), 0);
    // Runs of each class of irregular length, valid frames between.
    uint32_t k = (f * 2654435761u) >> 28;
    int c = k < 4 ? int(k) : -1;
    if (c >= 0) timeline_class(t, 0, c);
    kind_of[f] = c;
  }
  const StretchList& s = t.series[0].stretches;
  EXPECT_LE(s.list.size(), 50u);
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
