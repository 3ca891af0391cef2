// The frame filter of a run, before each frame's decode: the time track,
// the tally of the frame numbering, the ring watch, the cuts and --every;
// and the warnings about the reading once it has ended.
#include <cinttypes>
#include <cstring>

#include "run.h"

namespace {

int64_t creation_of(const Run& r) {
  return r.set.first_segment == 1 && r.opened.header_read ? r.opened.created : 0;
}

// Moves the track on to this frame. At the first frame with a valid time the
// year (from the creation time, unless given) and the time cuts are placed
// (those not placed before the run). True when it is that frame.
bool follow_time(Run& r, const IrigTime& time) {
  if (r.frames.read == 0) {
    r.track = TimeTrack{};
    r.track.year = r.q.year;
  }
  bool anchored = r.track.anchored;
  track_time(r.track, time);
  if (anchored || !r.track.anchored) return false;
  if (r.q.year == 0) r.track.year = year_near_creation(creation_of(r), time);
  r.first_year = r.track.year;
  place_cuts(r.q.from, r.q.to, r.track);
  if (!r.span.start_timed) {
    r.span.start_timed = true;
    r.span.start_us = r.track.now_us;
    r.span.end_timed = r.span.end_timed && r.span.end_us >= r.span.start_us;
  }
  return true;
}

// A --to without a day after a --from frame number is placed at the first
// frame with a valid time that --from keeps. True when it is that frame.
bool place_late_to(Run& r, uint32_t number) {
  Cut& to = r.q.to;
  if (to.kind != Cut::TIME || to.placed || r.q.from.kind != Cut::FRAME || !r.track.now_valid ||
      number < r.q.from.frame)
    return false;
  place_cut_after(to, r.track.now_us);
  return true;
}

// A frame whose IRIG time is no time of day lies in no time range: it is
// left out (and counted), and it does not end the reading.
bool outside_range(Run& r, uint32_t number) {
  const Cut &from = r.q.from, &to = r.q.to;
  if ((from.kind == Cut::TIME || to.kind == Cut::TIME) && !r.track.now_valid) {
    ++r.frames.untimed;
    return true;
  }
  return (from.kind == Cut::FRAME && number < from.frame) ||
         (from.kind == Cut::TIME && r.track.now_us < from.at_us) || (to.kind == Cut::FRAME && number > to.frame);
}

// The reading ends at the first frame past --to (a --to waiting for
// --from's frame is not placed yet).
bool past_to(const Run& r, uint32_t number) {
  const Cut& c = r.q.to;
  return (c.kind == Cut::FRAME && number > c.frame) ||
         (c.kind == Cut::TIME && c.placed && r.track.now_valid && r.track.now_us > c.at_us);
}

// The numbering and where the frame lies, and the ring watch: the named
// file's numbers of a linear reading, the return to the data start of a ring.
void tally(Run& r, uint32_t number, const IrigTime& time) {
  const FrameSource& s = *r.source;
  RunFrames& f = r.frames;
  int64_t offset = frame_offset_in_file(f.tally, s);
  uint32_t last = f.tally.last_frame;
  tally_frame(f.tally, number, time, s.segment_number, offset);
  f.last_segment = s.segment_number;
  f.last_offset = offset;
  if (s.circular && s.wrapped && !f.wrap_seen) {
    f.wrap_seen = true;
    f.before_wrap = last;
    f.after_wrap = number;
  }
  if (!s.circular && s.segments_opened == 1) scan_number(f.named, number);
}

void stamp_frame(Run& r, FrameStamp& stamp) {
  stamp.elapsed_us = r.track.now_us - r.track.first_us;
  stamp.year = r.track.year;
  stamp.epoch_us = r.track.now_valid ? track_epoch_us(r.track, r.first_year) : FRAME_NOT_A_TIME;
}

}  // namespace

FrameChoice run_choose_frame(void* context, uint32_t number, const IrigTime& time, FrameStamp& stamp) {
  Run& r = *static_cast<Run*>(context);
  bool placed = follow_time(r, time);
  placed = place_late_to(r, number) || placed;
  tally(r, number, time);
  ++r.frames.read;
  if (r.observer.progress != nullptr) r.observer.progress(r.observer.context, r.frames.read, r.frames.expected);
  if (placed) {
    // The frames before this one had no time, or lay before --from: no row
    // has been kept yet.
    r.cut_check = check_cuts(r.q.from, r.q.to, r.span, &r.cut_outside);
    if (r.cut_check != CUTS_FIT) {
      r.frames.ended_by_cut = true;
      return FrameChoice::END;
    }
  }
  if (past_to(r, number)) {
    r.frames.ended_by_cut = true;
    return FrameChoice::END;
  }
  if (outside_range(r, number) || r.frames.chosen++ % r.q.every != 0) return FrameChoice::SKIP;
  stamp_frame(r, stamp);
  if (r.frames.kept++ == 0) r.frames.first_row = number;
  if ((r.q.time & TIME_ISO) && !iso_date_valid(stamp.year, time)) ++r.frames.bad_times;
  return FrameChoice::KEEP;
}

// ------------------------------------------------------------ after the reading

std::string ring_segments_warning(const char* name, bool circular, const RecordingSet& set) {
  if (!circular || set.segment_count <= 1) return std::string();
  return std::string(name) + ": read as a ring, so only this file is read (the recording has " +
         std::to_string(set.segment_count) + " segments)";
}

bool reads_like_ring(bool circular, const RecordingSet& set, const NumberScan& named) {
  return !circular && set.segment_count <= 1 && looks_like_ring(named);
}

namespace {

std::string number(uint64_t v) { return std::to_string(v); }

// "1 gap", "3 gaps".
std::string counted(uint64_t n, const char* one, const char* many) { return number(n) + " " + (n == 1 ? one : many); }

void warn_about_segments(Run& r, const char* name) {
  const RunFrames& f = r.frames;
  if (!f.ended_by_cut && f.read < f.expected)
    run_warn(r, std::string(name) + ": read " + number(f.read) + " of the " + number(f.expected) +
                    " frames its segments held at the start (a segment shrank, vanished or could not be read)");
  if (f.segment_after_gap != 0) {
    char missing[SEGMENT_NAME_FIELD], after[SEGMENT_NAME_FIELD];
    segment_file_name(r.set, r.set.first_segment + uint32_t(r.set.segment_count), missing);
    segment_file_name(r.set, f.segment_after_gap, after);
    run_warn(r, std::string(name) + ": segment " + missing + " is missing, so " + after +
                    " (and any segment after it) was not read");
  }
}

void warn_about_numbering(Run& r, const char* name) {
  const RunFrames& f = r.frames;
  const FrameTally& t = f.tally;
  if (t.gaps > 0) {
    const FrameJump* first = nullptr;
    for (const FrameJump& j : t.jumps)
      if (!j.backward && first == nullptr) first = &j;
    run_warn(r, std::string(name) + ": " + counted(t.gaps, "gap", "gaps") + " in the frame numbering, " +
                    counted(t.missing, "frame number", "frame numbers") + " missing (the first gap after frame " +
                    number(first->from) + ", before frame " + number(first->to) + ")");
  }
  // A ring goes on at the data start with the frame after the newest one at
  // the end of the file.
  if (f.wrap_seen && f.after_wrap != f.before_wrap + 1)
    run_warn(r, std::string(name) + ": does not look like a ring: frame " + number(f.after_wrap) +
                    " at the start of the file does not follow frame " + number(f.before_wrap) +
                    " at its end (convert without -c)");
  if (!f.ended_by_cut && reads_like_ring(r.circular, r.set, f.named))
    run_warn(r, std::string(name) +
                    ": the frame numbers look like a ring (they go back once, to the oldest frame); convert with -c "
                    "or --ring auto");
  else if (t.backward > 0)
    run_warn(r, std::string(name) + ": the frame numbers go back " +
                    (t.backward == 1 ? std::string("once") : number(t.backward) + " times"));
}

}  // namespace

void run_report_reading(Run& r) {
  const char* name = r.q.recording.c_str();
  warn_about_segments(r, name);
  warn_about_numbering(r, name);
  if (r.frames.untimed > 0)
    run_warn(r, std::string(name) + ": " + counted(r.frames.untimed, "frame", "frames") +
                    " with an IRIG time that is no time of day " + (r.frames.untimed == 1 ? "was" : "were") +
                    " left out of the --from/--to range");
  if (r.frames.bad_times > 0)
    run_warn(r, std::string(name) + ": " +
                    (r.frames.bad_times == 1 ? std::string("1 frame has an IRIG time that is not a date (its")
                                             : number(r.frames.bad_times) +
                                                   " frames have an IRIG time that is not a date (their") +
                    " datetime column is empty)");
}

bool run_cuts_kept_nothing(Run& r) {
  bool cuts = r.q.from.kind != Cut::NONE || r.q.to.kind != Cut::NONE;
  CutCheck check = r.cut_check;
  if (check == CUTS_FIT && !(cuts && r.frames.kept == 0 && r.frames.read > 0)) return false;
  if (check == CUTS_FIT) check = CUTS_KEEP_NOTHING;
  if (!r.span.known) {
    // The ends as the run read them.
    r.span.known = true;
    r.span.first_frame = r.frames.tally.first_frame;
    r.span.last_frame = r.frames.tally.last_frame;
    r.span.first_time = r.frames.tally.first_time;
    r.span.last_time = r.frames.tally.last_time;
  }
  r.issue = RunIssue{};
  r.issue.fault = RunFault::BAD_INPUT;
  r.issue.file = r.q.recording;
  r.issue.named = true;
  std::string span = span_text(r.span);
  if (check == CUT_OUTSIDE)
    r.issue.reason = std::string(r.cut_outside == &r.q.from ? "--from " : "--to ") + r.cut_outside->text +
                     " lies outside the recording (" + span + ")";
  else if (check == CUTS_OUT_OF_ORDER)
    r.issue.reason = std::string("--from ") + r.q.from.text + " lies after --to " + r.q.to.text + " (" + span + ")";
  else
    r.issue.reason = cuts_text(r.q.from, r.q.to) + " keeps no frame (" + span + ")";
  return true;
}

bool run_row_changed(Run& r, const char* values, size_t length) {
  if (r.frames.rows > 0 && length == r.last_values.size() &&
      (length == 0 || memcmp(values, r.last_values.data(), length) == 0))
    return false;
  r.last_values.assign(values, values + length);
  return true;
}
