// The frame numbering of a reading: gaps and backward jumps, and where the
// frames lie.
#include "recording.h"

namespace {

void note_jump(FrameTally& t, bool backward, uint32_t to, uint32_t segment, int64_t offset) {
  size_t& listed = backward ? t.backward_listed : t.gaps_listed;
  if (backward) {
    t.backward += 1;
  } else {
    t.gaps += 1;
    // Moving from 7 to 10 adds 2, for 8 and 9. The caller sends only numbers above last_frame
    // here, so the subtraction can't go below zero.
    t.missing += uint64_t(to) - t.last_frame - 1;
  }
  // The totals are already updated, so reaching the limit stops only the list, separately for gaps
  // and backward jumps.
  if (listed >= t.jumps_kept) return;
  listed += 1;
  FrameJump j;
  j.backward = backward;
  j.from = t.last_frame;
  j.to = to;
  j.segment = segment;
  j.offset = offset;
  t.jumps.push_back(j);
}

}  // namespace

FrameStep tally_frame(FrameTally& t, uint32_t number, const IrigTime& time, uint32_t segment,
                      int64_t offset) {
  FrameStep step = FrameStep::NEXT;
  if (t.frames == 0) {
    t.first_frame = number;
    t.first_time = time;
    step = FrameStep::FIRST;
  } else if (number <= t.last_frame) {
    note_jump(t, true, number, segment, offset);
    step = FrameStep::BACKWARD;
  } else if (number != t.last_frame + 1) {
    // After 0xFFFFFFFF the sum wraps to 0, but every number then takes the backward branch first.
    note_jump(t, false, number, segment, offset);
    step = FrameStep::GAP;
  }
  t.frames += 1;
  t.last_frame = number;
  t.last_time = time;
  return step;
}

// Linear calls advance next_offset, so call this exactly once per delivered frame; a repeat would
// shift the segment's later offsets.
int64_t frame_offset_in_file(FrameTally& t, const FrameSource& s) {
  if (s.circular) return s.position;
  if (!t.offset_started || s.segment_number != t.offset_segment) {
    t.next_offset = s.segment_number == 1 ? int64_t(DATASET_PREFIX_SIZE) : 0;
    t.offset_segment = s.segment_number;
    t.offset_started = true;
  }
  int64_t offset = t.next_offset;
  t.next_offset += s.frame_size;
  return offset;
}
