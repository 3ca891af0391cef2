// The reduction of the frames to the pages' bins and stretches: each frame
// takes a place on the x axis, and the bins and stretch lists stay of a
// fixed size however many frames come. The series' bins are kept for a
// window of a few bins; the column store (column_store.cpp) keeps the rest.
#include <algorithm>
#include <cmath>

#include "page.h"
#include "page_columns.h"

// ------------------------------------------------------------ classes

int class_of_status(uint32_t status) {
  // The bits under STATUS_NO_DATA are compared as one value, so a status with all of them set is
  // no data rather than stale or checksum. Only status 0 gives -1; callers that index by class
  // must rule it out first.
  switch (status & STATUS_NO_DATA) {
    case STATUS_NO_DATA:
      return CLASS_NO_DATA;
    case STATUS_STALE:
      return CLASS_STALE;
    case STATUS_CHECKSUM:
      return CLASS_CHECKSUM;
    default:
      return status != 0 ? CLASS_FLAGGED : -1;
  }
}

// ------------------------------------------------------------ stretches

namespace {

// With last_place 9 and a gap of 2, place 12 still joins and 13 starts a new stretch.
bool joins(const Stretch& last, uint64_t place, uint64_t gap) { return place <= last.last_place + 1 + gap; }

// Joins the stretches again with the list's (larger) merge gap.
void rejoin(StretchList& s) {
  std::vector<Stretch> old;
  old.swap(s.list);
  // The old indices point into the list just swapped out; they are set anew as the list is
  // rebuilt.
  for (int64_t& k : s.last_of) k = -1;
  for (const Stretch& x : old) {
    int64_t& last = s.last_of[x.kind];
    if (last >= 0 && joins(s.list[size_t(last)], x.first_place, s.merge_gap)) {
      Stretch& l = s.list[size_t(last)];
      l.last_place = x.last_place;
      l.last_frame = x.last_frame;
      l.frames += x.frames;
    } else {
      last = int64_t(s.list.size());
      s.list.push_back(x);
    }
  }
}

// Each round widens the merge gap (0, first_gap, then doubled) until the list fits. Kinds never
// join one another, so the cap must leave room for a stretch of each kind in use. The wider gap
// stays in force for later additions.
void keep_few(StretchList& s, uint64_t first_gap) {
  while (s.list.size() > s.cap) {
    s.merge_gap = s.merge_gap == 0 ? first_gap : s.merge_gap * 2;
    rejoin(s);
  }
}

}  // namespace

// Places of one kind must come in rising order, because only that kind's latest stretch is tried.
// The list may be rebuilt at the end, so callers find the stretch again through last_of and keep
// no index or reference.
void stretch_add(StretchList& s, uint8_t kind, uint64_t place, uint32_t frame, uint64_t count) {
  int64_t& last = s.last_of[kind];
  if (last >= 0 && joins(s.list[size_t(last)], place, s.merge_gap)) {
    Stretch& l = s.list[size_t(last)];
    l.last_place = place;
    l.last_frame = frame;
    l.frames += count;
    return;
  }
  last = int64_t(s.list.size());
  Stretch x;
  x.kind = kind;
  x.first_place = x.last_place = place;
  x.first_frame = x.last_frame = frame;
  x.frames = count;
  s.list.push_back(x);
  keep_few(s, 1);
}

void series_stretches(const Timeline& t, const SeriesBin* bins, StretchList& out) {
  out.list.clear();
  out.merge_gap = 0;
  out.cap = t.stretch_cap;
  // -2 and not -1: for bin 0 the bin before is -1, which would pass for an open stretch.
  int64_t open_bin[PAGE_CLASSES] = {-2, -2, -2, -2};
  for (int64_t& k : out.last_of) k = -1;
  size_t used = bins_used(t);
  for (size_t b = 0; b < used; ++b) {
    for (int c = 0; c < PAGE_CLASSES; ++c) {
      uint32_t n = bins[b].counts[c];
      if (n == 0) continue;
      // Places are known only to the bin: with width 4, bin 2 stands for places 8 to 11.
      uint64_t end = (uint64_t(b) + 1) * t.width - 1;
      int64_t& last = out.last_of[c];
      if (open_bin[c] == int64_t(b) - 1) {
        Stretch& l = out.list[size_t(last)];
        l.last_place = end;
        l.last_frame = bins[b].last_frame[c];
        l.frames += n;
      } else {
        last = int64_t(out.list.size());
        Stretch x;
        x.kind = uint8_t(c);
        x.first_place = uint64_t(b) * t.width;
        x.last_place = end;
        x.first_frame = bins[b].first_frame[c];
        x.last_frame = bins[b].last_frame[c];
        x.frames = n;
        out.list.push_back(x);
      }
      open_bin[c] = int64_t(b);
    }
  }
  // Stretches that did not touch lie at least one bin apart, so a smaller first gap would join
  // nothing. With width 4, bins 0 and 2 end at 3 and begin at 8, and 8 <= 3 + 1 + 4 joins them.
  keep_few(out, t.width);
}

// ------------------------------------------------------------ bins

void join_bins(SeriesBin& a, const SeriesBin& b) {
  // `b` must follow `a` in time: the first value and frame stay those of `a`, the last become
  // those of `b`. The min and max of a side without values mean nothing and are kept out.
  if (b.valued != 0) {
    if (a.valued == 0) {
      a.min = b.min, a.max = b.max, a.first = b.first;
    } else {
      a.min = std::min(a.min, b.min), a.max = std::max(a.max, b.max);
    }
    a.last = b.last;
    a.valued += b.valued;
  }
  for (int c = 0; c < PAGE_CLASSES; ++c) {
    if (b.counts[c] == 0) continue;
    if (a.counts[c] == 0) a.first_frame[c] = b.first_frame[c];
    a.last_frame[c] = b.last_frame[c];
    a.counts[c] += b.counts[c];
  }
}

namespace {

void join_axis(AxisBin& a, const AxisBin& b) {
  // The joined bin stands for the earliest frame of the two, while a break in either half and both
  // frame counts survive.
  if (!a.any) {
    bool breaks = a.breaks;
    uint64_t frames = a.frames;
    a = b;
    a.breaks = a.breaks || breaks;
    a.frames += frames;
  } else {
    a.breaks = a.breaks || b.breaks;
    a.frames += b.frames;
  }
}

// Halves the axis bins until `place` lies in one (the window has been
// written out before).
void make_room(Timeline& t, uint64_t place) {
  // Capacity 8, width 1 and place 20 take two rounds: 20 and 10 are too high, 20 / 4 = 5 fits. The
  // capacity is even, so every bin has a partner, and writing bin i never overwrites a pair still
  // to be read.
  while (place / t.width >= t.capacity) {
    uint32_t half = t.capacity / 2;
    for (uint32_t i = 0; i < half; ++i) {
      AxisBin a = t.axis[2 * i];
      join_axis(a, t.axis[2 * i + 1]);
      t.axis[i] = a;
    }
    for (uint32_t i = half; i < t.capacity; ++i) t.axis[i] = AxisBin{};
    t.width *= 2;
  }
}

// The window moves to the bin of `place`, after writing out what it holds.
void move_window(Timeline& t, uint64_t place) {
  // The window's bins are counted in the present width, so they must be out and cleared before
  // make_room may double it.
  if (t.window_dirty) {
    store_block(t);
    std::fill(t.bins.begin(), t.bins.end(), SeriesBin{});
    t.window_dirty = false;
  }
  make_room(t, place);
  t.window_first = place / t.width;
}

// The place must lie in the window; nothing is checked here. Each series has its window of bins in
// one run: series 2, window 16, window_first 40, width 4 and place 170 give 2 * 16 + (42 - 40) =
// 34.
SeriesBin& bin_at(Timeline& t, size_t s, uint64_t place) {
  t.window_dirty = true;
  return t.bins[s * t.window + size_t(place / t.width - t.window_first)];
}

void mark_class(SeriesBin& b, int c, uint32_t frame, uint32_t count) {
  if (b.counts[c] == 0) b.first_frame[c] = frame;
  b.last_frame[c] = frame;
  b.counts[c] += count;
}

void add_value(SeriesBin& b, SeriesStats& st, double v) {
  if (b.valued == 0) {
    b.min = b.max = b.first = v;
  } else {
    b.min = std::min(b.min, v), b.max = std::max(b.max, v);
  }
  b.last = v;
  b.valued += 1;
  if (st.valued == 0) st.min = st.max = v;
  st.min = std::min(st.min, v), st.max = std::max(st.max, v);
  st.sum += v;
  st.valued += 1;
}

}  // namespace

// ------------------------------------------------------------ timeline

void timeline_start(Timeline& t, size_t series, uint32_t capacity, uint64_t expected, FILE* store) {
  t = Timeline{};
  // Made even and at least 2 for the halving in make_room: 7 becomes 6, 0 becomes 2. With capacity
  // 1000 and 5000 places expected, the width below ends at 8, as 4999 / 4 = 1249 is still too
  // high.
  t.capacity = std::max<uint32_t>(2, capacity & ~1u);
  // The width the expected places need: the bins are then those of a width
  // doubled from 1, without the joining on the way.
  while (expected > 0 && (expected - 1) / t.width >= t.capacity) t.width *= 2;
  t.axis.assign(t.capacity, AxisBin{});
  t.series = series;
  t.stats.assign(series, SeriesStats{});
  // About 4 MB of bins in the window, 2 to 16 of each series.
  size_t fit = (size_t(4) << 20) / (std::max<size_t>(series, 1) * sizeof(SeriesBin));
  t.window = uint32_t(std::clamp<size_t>(fit, 2, 16));
  t.bins.assign(series * t.window, SeriesBin{});
  t.store.file = store;
}

// Changes nothing, so it can be asked before the frame is taken. A repeated or lower number gets
// the next free place. A gap takes a place per missing frame up to a limit: after 800 places, 500
// missing frames take only 100 + 800 / 8 = 200, and the frame lands on 1000.
uint64_t timeline_place_of(const Timeline& t, uint32_t number) {
  if (!t.started || number <= t.last_frame || number == t.last_frame + 1) return t.used;
  uint64_t missing = uint64_t(number) - t.last_frame - 1;
  return t.used + std::min<uint64_t>(missing, 100 + t.used / 8);
}

bool timeline_holds(const Timeline& t, uint64_t place) {
  uint64_t b = place / t.width;
  // The window can reach past the last axis bin, hence the test against the capacity too.
  return b < t.capacity && b >= t.window_first && b < t.window_first + t.window;
}

// Must come before the frame's timeline_value and timeline_class calls, which use the place and
// frame number set here.
FrameStep timeline_frame(Timeline& t, uint32_t number, const IrigTime& time, int32_t year) {
  FrameStep step = FrameStep::FIRST;
  uint64_t place = timeline_place_of(t, number);
  if (t.started) {
    // After the highest number, last_frame + 1 wraps to 0; a frame 0 there counts as backward, not
    // next.
    if (number == t.last_frame + 1 && t.last_frame != 0xFFFFFFFFu) {
      step = FrameStep::NEXT;
    } else if (number > t.last_frame) {
      step = FrameStep::GAP;
      uint64_t missing = uint64_t(number) - t.last_frame - 1;
      t.gaps += 1;
      t.missing += missing;
      // The places are added with no frames, since they may be fewer than the missing frames; the
      // true count and last number are filled in once afterwards.
      for (uint64_t k = t.used; k < place; ++k) stretch_add(t.jumps, JUMP_GAP, k, t.last_frame + 1, 0);
      t.jumps.list[size_t(t.jumps.last_of[JUMP_GAP])].last_frame = number - 1;
      t.jumps.list[size_t(t.jumps.last_of[JUMP_GAP])].frames += missing;
    } else {
      step = FrameStep::BACKWARD;
      t.backward += 1;
    }
  }
  // Marked while t.used and t.last_frame are still those before this frame.
  if (step == FrameStep::BACKWARD) timeline_mark(t, JUMP_BACKWARD, t.last_frame, number);
  if (!timeline_holds(t, place)) move_window(t, place);
  if (!t.track.started && year != 0) t.track.year = year;
  // Has to run before now_us is read for the axis bin.
  track_time(t.track, time);
  t.place = place;
  t.used = place + 1;
  t.started = true;
  t.last_frame = number;
  t.frame = number;
  AxisBin now;
  now.any = true;
  now.frame = number;
  now.place = place;
  now.time = time;
  now.year = year;
  now.us = t.track.now_valid ? t.track.now_us : PAGE_NO_TIME;
  t.last = now;
  AxisBin& a = t.axis[place / t.width];
  if (!a.any) {
    bool breaks = a.breaks;
    a = now;
    a.breaks = breaks;
  }
  a.frames += 1;
  if (step == FrameStep::GAP || step == FrameStep::BACKWARD) a.breaks = true;
  return step;
}

void timeline_mark(Timeline& t, uint8_t kind, uint32_t from, uint32_t to) {
  // A mark of its own every time: a backward jump or a ring's wrap is one
  // frame, never joined with the next unless there are too many.
  Stretch x;
  x.kind = kind;
  x.first_place = x.last_place = t.used;
  x.first_frame = from;
  x.last_frame = to;
  x.frames = 1;
  StretchList& s = t.jumps;
  // Later joining of this kind starts from the new mark.
  s.last_of[kind] = int64_t(s.list.size());
  s.list.push_back(x);
  keep_few(s, 1);
}

void timeline_value(Timeline& t, size_t s, double value) {
  // One NaN or infinity would spoil the sum and the scale for good.
  if (std::isnan(value) || std::isinf(value)) return;
  add_value(bin_at(t, s, t.place), t.stats[s], value);
}

void timeline_class(Timeline& t, size_t s, int page_class, uint32_t count) {
  mark_class(bin_at(t, s, t.place), page_class, t.frame, count);
  t.stats[s].class_frames[page_class] += 1;
}

void timeline_count(Timeline& t, size_t s, bool valid) {
  SeriesStats& st = t.stats[s];
  st.frames += 1;
  st.valid += valid ? 1 : 0;
}

// The bulk way for one series: every place must already lie in the window, as it is neither
// checked nor moved here.
void timeline_series_frames(Timeline& t, size_t s, uint32_t count, const uint64_t* places,
                            const uint32_t* frames, const uint32_t* status, const double* values) {
  if (count == 0) return;
  SeriesStats& st = t.stats[s];
  SeriesBin* bins = t.bins.data() + s * t.window;
  t.window_dirty = true;
  // The width is a power of two.
  unsigned shift = 0;
  while ((uint64_t(1) << shift) < t.width) ++shift;
  for (uint32_t f = 0; f < count; ++f) {
    uint32_t word = status[f];
    SeriesBin& b = bins[(places[f] >> shift) - t.window_first];
    st.frames += 1;
    if (word != 0) {
      int c = class_of_status(word);
      mark_class(b, c, frames[f], 1);
      st.class_frames[c] += 1;
      // Without data the value is skipped. A frame that is merely flagged still adds its value, so
      // valued can exceed valid.
      if ((word & STATUS_NO_DATA) != 0) continue;
    } else {
      st.valid += 1;
    }
    double v = values[f];
    if (std::isfinite(v)) add_value(b, st, v);
  }
}

// Writes out the last window; call it before reading columns back, and go on only if it returns
// true. A second call writes nothing more.
bool timeline_end(Timeline& t) {
  if (t.window_dirty) {
    store_block(t);
    std::fill(t.bins.begin(), t.bins.end(), SeriesBin{});
    t.window_dirty = false;
  }
  return t.store.error == 0;
}

// Rounds up: with width 4, 8 places use 2 bins and 9 use 3. Zero is taken apart because used - 1
// would wrap.
size_t bins_used(const Timeline& t) { return t.used == 0 ? 0 : size_t((t.used - 1) / t.width + 1); }
