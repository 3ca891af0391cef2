// nebtool convert: the report at the end of a run (the reading's warnings,
// refused cuts, a stop, overlapping --append).
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "convert_run.h"

namespace convert_run {

// ------------------------------------------------------------ end of run

void report_reading(ConvertRun& r) {
  const FrameStats& s = r.stats;
  const char* name = r.o.recording;
  if (!s.ended_by_cut && s.read < s.expected)
    warn(r,
         "%s: read %" PRIu64 " of the %" PRIu64
         " frames its segments held at the start (a segment shrank, vanished or could not be read)",
         name, s.read, s.expected);
  if (s.segment_after_gap != 0) {
    char missing[SEGMENT_NAME_FIELD], after[SEGMENT_NAME_FIELD];
    segment_file_name(r.set, r.set.first_segment + uint32_t(r.set.segment_count), missing);
    segment_file_name(r.set, s.segment_after_gap, after);
    warn(r, "%s: segment %s is missing, so %s (and any segment after it) was not read", name, missing, after);
  }
  if (s.gaps > 0)
    warn(r,
         "%s: %" PRIu64 " gaps in the frame numbering, %" PRIu64
         " frame numbers missing (the first gap after frame %" PRIu32 ", before frame %" PRIu32 ")",
         name, s.gaps, s.missing, s.gap_after, s.gap_at);
  std::string wrap = ring_wrap_warning(name, s.ring);
  if (!wrap.empty()) warn(r, "%s", wrap.c_str());
  std::string ring = s.ended_by_cut ? std::string() : ring_look_warning(name, r.circular, r.set, s.ring);
  if (!ring.empty()) {
    warn(r, "%s", ring.c_str());
  } else if (s.backsteps > 0) {
    warn(r, "%s: the frame numbers go back %" PRIu64 " times", name, s.backsteps);
  }
  if (s.untimed > 0)
    warn(r,
         "%s: %" PRIu64
         " frames with an IRIG time that is no time of day were left out of the --from/--to range",
         name, s.untimed);
  if (s.bad_times > 0)
    warn(r, "%s: %" PRIu64 " frames have an IRIG time that is not a date (their datetime column is empty)",
         name, s.bad_times);
}

// ------------------------------------------------------------ run sequence

int report_cuts(ConvertRun& r, CutCheck check, const Cut* which) {
  if (!r.span.known) {
    // The ends as the run read them.
    r.span.known = true;
    r.span.first_frame = r.stats.ordered.first;
    r.span.last_frame = r.stats.ordered.last;
    r.span.first_time = r.stats.first_time;
    r.span.last_time = r.stats.last_time;
  }
  std::string span = span_text(r.span);
  if (check == CUT_OUTSIDE)
    tool_error("%s: %s: %s %s lies outside the recording (%s)", r.command, r.o.recording,
               which == &r.o.from ? "--from" : "--to", which->text, span.c_str());
  else
    tool_error("%s: %s: %s keeps no frame (%s)", r.command, r.o.recording, cuts_text(r.o.from, r.o.to).c_str(),
               span.c_str());
  return TOOL_BAD_INPUT;
}

void report_stop(const ConvertRun& r) {
  const char* name = stop_signal == SIGINT ? "SIGINT" : "SIGTERM";
  if (r.out.file != nullptr && !r.out.replacing)
    tool_error("convert: stopped by %s; the rows written to %s so far are whole", name, r.out.target.c_str());
  else
    tool_error("convert: stopped by %s; %s left as it was", name, r.o.output);
}

// --append: the new rows come after the file's last row, by frame number.
// The numbers tell the order for a ring too: a linear recording numbers its
// frames upwards, and -c reads a ring from its oldest frame (the lowest
// number) to its newest, so in reading order the numbers ascend. A place in
// the ring's reading order would not do: a ring converted again after it
// has recorded on starts its reading at another record of the file, while
// its frame numbers have kept counting. (A count that passes 2^32, after
// 621 days at 80 frames a second, is not looked for.)
void report_overlap(ConvertRun& r) {
  if (r.append_after && r.stats.rows > 0 && r.first_row <= r.append_last)
    warn(r, "%s: its last row is frame %" PRIu32 "; the new rows start at frame %" PRIu32 " (they overlap)",
         r.o.output, r.append_last, r.first_row);
}

}  // namespace convert_run
