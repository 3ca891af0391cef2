// The reduction of the frames to the pages' bins and stretches: each frame
// takes a place on the x axis, and the bins and stretch lists stay of a
// fixed size however many frames come.
#include <algorithm>
#include <cmath>

#include "page.h"

// ------------------------------------------------------------ classes

int class_of_status(uint32_t status) {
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

bool joins(const Stretch& last, uint64_t place, uint64_t gap) { return place <= last.last_place + 1 + gap; }

// Joins the stretches again with the list's (larger) merge gap.
void rejoin(StretchList& s) {
  std::vector<Stretch> old;
  old.swap(s.list);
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

}  // namespace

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
  while (s.list.size() > s.cap) {
    s.merge_gap = s.merge_gap == 0 ? 1 : s.merge_gap * 2;
    rejoin(s);
  }
}

// ------------------------------------------------------------ timeline

namespace {

void join_bins(SeriesBin& a, const SeriesBin& b) {
  if (b.valued != 0) {
    if (a.valued == 0) {
      a.min = b.min, a.max = b.max, a.first = b.first;
    } else {
      a.min = std::min(a.min, b.min), a.max = std::max(a.max, b.max);
    }
    a.last = b.last;
    a.valued += b.valued;
  }
  for (int c = 0; c < PAGE_CLASSES; ++c) a.counts[c] += b.counts[c];
}

void join_axis(AxisBin& a, const AxisBin& b) {
  if (!a.any) {
    bool breaks = a.breaks;
    a = b;
    a.breaks = a.breaks || breaks;
  } else {
    a.breaks = a.breaks || b.breaks;
  }
}

// Halves the bins until `place` lies in one.
void make_room(Timeline& t, uint64_t place) {
  while (place / t.width >= t.capacity) {
    uint32_t half = t.capacity / 2;
    for (uint32_t i = 0; i < half; ++i) {
      AxisBin a = t.axis[2 * i];
      join_axis(a, t.axis[2 * i + 1]);
      t.axis[i] = a;
      for (Series& s : t.series) {
        SeriesBin b = s.bins[2 * i];
        join_bins(b, s.bins[2 * i + 1]);
        s.bins[i] = b;
      }
    }
    for (uint32_t i = half; i < t.capacity; ++i) {
      t.axis[i] = AxisBin{};
      for (Series& s : t.series) s.bins[i] = SeriesBin{};
    }
    t.width *= 2;
  }
}

}  // namespace

void timeline_start(Timeline& t, size_t series, uint32_t capacity) {
  t = Timeline{};
  t.capacity = std::max<uint32_t>(2, capacity & ~1u);
  t.axis.assign(t.capacity, AxisBin{});
  t.series.resize(series);
  for (Series& s : t.series) s.bins.assign(t.capacity, SeriesBin{});
}

FrameStep timeline_frame(Timeline& t, uint32_t number, const IrigTime& time, int32_t year) {
  FrameStep step = FrameStep::FIRST;
  uint64_t place = t.used;
  if (t.started) {
    if (number == t.last_frame + 1 && t.last_frame != 0xFFFFFFFFu) {
      step = FrameStep::NEXT;
    } else if (number > t.last_frame) {
      step = FrameStep::GAP;
      uint64_t missing = uint64_t(number) - t.last_frame - 1;
      t.gaps += 1;
      t.missing += missing;
      uint64_t room = std::min<uint64_t>(missing, 100 + t.used / 8);
      for (uint64_t k = 0; k < room; ++k) stretch_add(t.jumps, JUMP_GAP, place + k, t.last_frame + 1, 0);
      t.jumps.list[size_t(t.jumps.last_of[JUMP_GAP])].last_frame = number - 1;
      t.jumps.list[size_t(t.jumps.last_of[JUMP_GAP])].frames += missing;
      place += room;
    } else {
      step = FrameStep::BACKWARD;
      t.backward += 1;
    }
  }
  if (step == FrameStep::BACKWARD) timeline_mark(t, JUMP_BACKWARD, t.last_frame, number);
  make_room(t, place);
  t.place = place;
  t.used = place + 1;
  t.started = true;
  t.last_frame = number;
  t.frame = number;
  AxisBin& a = t.axis[place / t.width];
  if (!a.any) {
    a.any = true;
    a.frame = number;
    a.time = time;
    a.year = year;
  }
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
  s.last_of[kind] = int64_t(s.list.size());
  s.list.push_back(x);
  while (s.list.size() > s.cap) {
    s.merge_gap = s.merge_gap == 0 ? 1 : s.merge_gap * 2;
    rejoin(s);
  }
}

void timeline_value(Timeline& t, size_t s, double value) {
  if (std::isnan(value) || std::isinf(value)) return;
  Series& series = t.series[s];
  SeriesBin& b = series.bins[t.place / t.width];
  if (b.valued == 0) {
    b.min = b.max = b.first = value;
  } else {
    b.min = std::min(b.min, value), b.max = std::max(b.max, value);
  }
  b.last = value;
  b.valued += 1;
  SeriesStats& st = series.stats;
  if (st.valued == 0) st.min = st.max = value;
  st.min = std::min(st.min, value), st.max = std::max(st.max, value);
  st.sum += value;
  st.valued += 1;
}

void timeline_class(Timeline& t, size_t s, int page_class, uint32_t count) {
  Series& series = t.series[s];
  series.bins[t.place / t.width].counts[page_class] += count;
  series.stats.class_frames[page_class] += 1;
  stretch_add(series.stretches, uint8_t(page_class), t.place, t.frame, 1);
}

void timeline_count(Timeline& t, size_t s, bool valid) {
  SeriesStats& st = t.series[s].stats;
  st.frames += 1;
  st.valid += valid ? 1 : 0;
}

void timeline_series_frames(Timeline& t, size_t s, uint32_t count, const uint64_t* places,
                            const uint32_t* frames, const uint32_t* status, const double* values) {
  Series& series = t.series[s];
  SeriesStats& st = series.stats;
  // The width is a power of two.
  unsigned shift = 0;
  while ((uint64_t(1) << shift) < t.width) ++shift;
  for (uint32_t f = 0; f < count; ++f) {
    uint32_t word = status[f];
    SeriesBin& b = series.bins[places[f] >> shift];
    st.frames += 1;
    if (word != 0) {
      int c = class_of_status(word);
      b.counts[c] += 1;
      st.class_frames[c] += 1;
      stretch_add(series.stretches, uint8_t(c), places[f], frames[f], 1);
      if ((word & STATUS_NO_DATA) != 0) continue;
    } else {
      st.valid += 1;
    }
    double v = values[f];
    if (!std::isfinite(v)) continue;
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
}
