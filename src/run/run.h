// A run of a conversion, the same under every front end: the description
// a front end fills from its own options, the opening that judges every
// input once, the frame filter with its time track and cuts, and the finish.
#pragma once

#include <cstdint>
#include <string>

#include "recording.h"

// ------------------------------------------------------------ time columns

enum TimeColumns : unsigned { TIME_IRIG = 1, TIME_ISO = 2, TIME_SECONDS = 4 };

// The frame number and the time columns of `columns` (TimeColumns), with
// commas between them: at most TIME_TEXT_MAX bytes. A datetime that is no
// date is left empty.
constexpr size_t TIME_TEXT_MAX = 160;
char* put_time_fields(char* p, unsigned columns, uint32_t frame_number, const IrigTime& time, int32_t year,
                      int64_t elapsed_us);

// ------------------------------------------------------------ cuts

// A --from/--to argument: a frame number (decimal or 0x...), or a time as
// the time columns write it: an IRIG time DDD:hh:mm:ss[.ffffff] or
// hh:mm:ss[.ffffff], a date and time YYYY-MM-DDThh:mm:ss[.ffffff] (a blank
// for the T too), or seconds since the first frame with an s (12.5s).
struct Cut {
  enum Kind { NONE, FRAME, TIME } kind = NONE;
  enum Form { IRIG, ISO, SECONDS } form = IRIG;  // of a TIME cut
  uint32_t frame = 0;
  int32_t day = -1;    // IRIG: day of year, -1 not given; ISO: day of year
  int32_t year = 0;    // ISO
  int64_t tod_us = 0;  // IRIG, ISO: time of day; SECONDS: microseconds since the first frame
  int64_t at_us = 0;   // on the track's scale, once placed
  bool placed = false;
  bool unplaceable = false;    // placed, but on no day the track can name (an ISO cut without a year)
  const char* text = nullptr;  // as given
};

bool parse_cut(const char* text, Cut& cut);

// False when --from lies after --to as they are given: two frame numbers,
// two IRIG times that both carry a day (a day late in the year before one
// early in the year is a new year, in order), two date-times, two seconds.
// Other pairs are compared once placed.
bool cuts_in_order(const Cut& from, const Cut& to);

// Puts a time cut on the track's scale once the track is anchored: a cut
// without a day takes the anchor's day (the next day when that time of day
// had passed at the anchor); a day early in the year below an anchor day
// late in the year is taken in the next year.
void resolve_cut(Cut& cut, const TimeTrack& track);

// Places the time cuts not yet placed from an anchored track (its year is
// that of the anchor): --from first, at its first occurrence at or after
// the anchor when it has no day, then --to, without a day at its first
// occurrence at or after --from (or the anchor). A --to without a day after
// a --from frame number waits for place_cut_after.
void place_cuts(Cut& from, Cut& to, const TimeTrack& track);

// A time of day without a day at its first occurrence at or after `ref_us`
// (the track's scale).
void place_cut_after(Cut& cut, int64_t ref_us);

// The recording's first and last frame in reading order, and the instants
// the cuts are checked against.
struct CutSpan {
  bool known = false;  // the ends were read (before the run, or as read by it)
  uint32_t first_frame = 0, last_frame = 0;
  IrigTime first_time{}, last_time{};
  bool start_timed = false;  // start_us: the anchor (the first frame with a valid time)
  bool end_timed = false;    // end_us: the last frame, whose time is valid and not before the start
  int64_t start_us = 0, end_us = 0;
};

// The span of the ends: start and end on the scale of a track that starts
// at the first frame with `year` (0: not known).
CutSpan span_of_ends(const RecordingEnds& ends, int32_t year);

enum CutCheck {
  CUTS_FIT,           // as far as the span tells
  CUTS_KEEP_NOTHING,  // --from after the last frame or after --to, --to before the first frame
  CUT_OUTSIDE,        // a time without a day that does not occur in the span, or a day not of the span
};

// The placed cuts against the span; for CUT_OUTSIDE `*which` is the cut.
CutCheck check_cuts(const Cut& from, const Cut& to, const CutSpan& span, const Cut** which);

// "--from X --to Y" as given (the ones given).
std::string cuts_text(const Cut& from, const Cut& to);
// "the recording runs from frame F at DDD:hh:mm:ss.ffffff to frame L at ..."
std::string span_text(const CutSpan& span);
