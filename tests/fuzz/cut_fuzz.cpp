// Property: any --from/--to texts parse to a frame or a time in range that prints back the same, and placing and checking them on any time track stays in bounds and without undefined behaviour.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "recording.h"
#include "run.h"

namespace {

// The input: --from text, NUL, --to text, NUL, then the bytes below (zero
// once they run out).
struct Bytes {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint32_t take(int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v |= uint32_t(at < size ? data[at++] : 0) << (8 * i);
    return v;
  }
  // An IRIG time as a frame record's four words give it (their low halves).
  IrigTime time() {
    uint32_t w[4];
    for (uint32_t& word : w) word = take(2);
    IrigTime t;
    decode_irig_time(w[0], w[1], w[2], w[3], t);
    return t;
  }
};

// The next text up to a NUL or the end; `at` moves past the NUL.
std::string next_text(const uint8_t* data, size_t size, size_t& at) {
  size_t end = at;
  while (end < size && data[end] != 0) ++end;
  std::string text(reinterpret_cast<const char*>(data) + at, end - at);
  at = end < size ? end + 1 : end;
  return text;
}

// Parses a cut the way the options do; an empty text is a cut not given.
void parse_given(const std::string& text, Cut& cut) {
  cut = Cut{};
  if (text.empty()) return;
  Cut parsed;
  if (!parse_cut(text.c_str(), parsed)) return;
  if (parsed.text != text.c_str()) fuzz::broken("a cut does not keep its text");
  if (parsed.placed) fuzz::broken("a cut is placed as it is parsed");
  cut = parsed;
}

void check_again(const char* text, const Cut& cut) {
  Cut again;
  if (!parse_cut(text, again) || again.kind != cut.kind || again.form != cut.form || again.frame != cut.frame ||
      again.day != cut.day || again.year != cut.year || again.tod_us != cut.tod_us)
    fuzz::broken("a cut printed back parses to another");
}

// Range of what was accepted, and the same cut from its printed form.
void check_parsed(const Cut& cut) {
  if (cut.kind == Cut::NONE) return;
  char text[96];
  if (cut.kind == Cut::FRAME) {
    snprintf(text, sizeof text, "%" PRIu32, cut.frame);
    return check_again(text, cut);
  }
  if (cut.kind != Cut::TIME) fuzz::broken("a cut of no kind was accepted");
  if (cut.form == Cut::SECONDS) {
    int64_t magnitude = cut.tod_us < 0 ? -cut.tod_us : cut.tod_us;
    snprintf(text, sizeof text, "%s%" PRId64 ".%06" PRId64 "s", cut.tod_us < 0 ? "-" : "", magnitude / 1000000,
             magnitude % 1000000);
    return check_again(text, cut);
  }
  if (cut.tod_us < 0 || cut.tod_us >= MICROS_PER_DAY) fuzz::broken("a time of day outside the day");
  if (cut.form == Cut::ISO) {
    if (cut.year < CALENDAR_FIRST_YEAR || cut.year > CALENDAR_LAST_YEAR || cut.day < 1 ||
        cut.day > days_in_year(cut.year))
      fuzz::broken("a datetime outside the calendar");
    return;
  }
  if (cut.day != -1 && !valid_irig_day(cut.day)) fuzz::broken("an IRIG day outside 1..366");
  int64_t s = cut.tod_us / 1000000;
  int n = cut.day > 0 ? snprintf(text, sizeof text, "%03d:", int(cut.day)) : 0;
  snprintf(text + n, sizeof text - size_t(n), "%02d:%02d:%02d.%06d", int(s / 3600), int(s / 60 % 60), int(s % 60),
           int(cut.tod_us % 1000000));
  check_again(text, cut);
}

int64_t anchor_of(const TimeTrack& track) {
  return (track.anchor_day_base + track.anchor_day) * MICROS_PER_DAY + track.anchor_tod_us;
}

void check_within_day(const Cut& cut, int64_t ref_us) {
  if (cut.at_us < ref_us || cut.at_us >= ref_us + MICROS_PER_DAY)
    fuzz::broken("a time without a day placed outside the day that follows");
}

bool without_day(const Cut& c) { return c.kind == Cut::TIME && c.form == Cut::IRIG && c.day < 0; }

// place_cuts on an anchored track: the cuts it is to place are placed
// where their form says.
void place_and_check(Cut& from, Cut& to, const TimeTrack& track) {
  bool from_open = from.kind == Cut::TIME && !from.placed, to_open = to.kind == Cut::TIME && !to.placed;
  place_cuts(from, to, track);
  int64_t anchor = anchor_of(track);
  if (from_open) {
    if (!from.placed) fuzz::broken("a --from time is not placed at the anchor");
    if (without_day(from)) check_within_day(from, anchor);
    if (from.form == Cut::SECONDS && from.at_us != track.first_us + from.tod_us)
      fuzz::broken("seconds placed away from the first frame");
  }
  if (!to_open) return;
  if (!without_day(to) || from.kind != Cut::FRAME) {
    if (!to.placed) fuzz::broken("a --to time is not placed at the anchor");
    if (without_day(to)) check_within_day(to, from.kind == Cut::TIME && from.at_us > anchor ? from.at_us : anchor);
  } else if (to.placed) {
    fuzz::broken("a --to without a day is placed before --from's frame");
  }
}

CutCheck checked(const Cut& from, const Cut& to, const CutSpan& span) {
  const Cut* which = &from;
  CutCheck check = check_cuts(from, to, span, &which);
  if (check == CUT_OUTSIDE ? (which != &from && which != &to) || !which->placed : which != nullptr)
    fuzz::broken("check_cuts names the wrong cut");
  if (check != CUTS_FIT && check != CUTS_KEEP_NOTHING && check != CUT_OUTSIDE && check != CUTS_OUT_OF_ORDER)
    fuzz::broken("no such check");
  // --to given before --from: a time without a day that occurs in the
  // recording before --from on --from's day.
  if (check == CUTS_OUT_OF_ORDER &&
      (!without_day(to) || !to.placed || !from.placed || to.at_us - MICROS_PER_DAY < span.start_us ||
       to.at_us - MICROS_PER_DAY >= from.at_us))
    fuzz::broken("--to before --from where it is not");
  return check;
}

// The run's part: the track follows the frames, the cuts not placed up
// front are placed at the anchor (and a --to without a day at the first
// timed frame --from keeps), and checked at each placement.
void follow_frames(Cut& from, Cut& to, CutSpan& span, int32_t year, Bytes& in) {
  TimeTrack track;
  track.year = year;
  for (int frame = 0; frame < 16 && in.at < in.size; ++frame) {
    uint32_t number = in.take(4);
    bool anchored = track.anchored;
    track_time(track, in.time());
    bool placed = false;
    if (!anchored && track.anchored) {
      place_and_check(from, to, track);
      if (!span.start_timed) {
        span.start_timed = true;
        span.start_us = track.now_us;
        span.end_timed = span.end_timed && span.end_us >= span.start_us;
      }
      placed = true;
    }
    if (to.kind == Cut::TIME && !to.placed && from.kind == Cut::FRAME && track.now_valid && number >= from.frame) {
      place_cut_after(to, track.now_us);
      check_within_day(to, track.now_us);
      placed = true;
    }
    if (placed && checked(from, to, span) != CUTS_FIT) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  std::string from_text = next_text(data, size, at), to_text = next_text(data, size, at);
  Cut from, to;
  parse_given(from_text, from);
  parse_given(to_text, to);
  check_parsed(from);
  check_parsed(to);
  bool in_order = cuts_in_order(from, to);
  if (from.kind == Cut::FRAME && to.kind == Cut::FRAME && in_order != (from.frame <= to.frame))
    fuzz::broken("two frame numbers compared wrongly");
  cuts_in_order(to, from);
  (void)cuts_text(from, to);

  Bytes in{data + at, size - at};
  int32_t year = (in.take(1) & 1) != 0 ? int32_t(CALENDAR_FIRST_YEAR + in.take(2) % 8030) : 0;
  RecordingEnds ends;
  ends.first_number = in.take(4);
  ends.last_number = in.take(4);
  ends.first_time = in.time();
  ends.last_time = in.time();
  CutSpan span = span_of_ends(ends, year);
  (void)span_text(span);
  if (span.start_timed) {
    TimeTrack track;
    track.year = year;
    track_time(track, ends.first_time);
    place_and_check(from, to, track);
  }
  if (checked(from, to, span) == CUTS_FIT) follow_frames(from, to, span, year, in);
  return 0;
}
