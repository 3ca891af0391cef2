// nebtool recording's report as a sink: every frame of the reading counted
// (by the run's tally) and, for the page, placed on the time axis with each
// buffer's checksum mismatches and stale words of that frame.
#include "sink.h"

namespace {

bool begin(void* state, Run& r, RunOutput&) {
  HealthReport& h = *static_cast<HealthReport*>(state);
  h.segment_frames.assign(r.circular ? 1 : size_t(r.set.segment_count), 0);
  if (!h.page) return true;
  uint32_t buffers = r.decoding ? r.pdd.buffer_count : 0;
  // Every frame is read: the bins start as wide as the frames need. A lane
  // per buffer keeps fewer marks than a plot's panel.
  timeline_start(h.timeline, buffers, 1000, r.frames.expected);
  h.timeline.stretch_cap = 64;
  h.seen.assign(buffers, BufferCounts{});
  return true;
}

// Each buffer's checksum mismatches and stale words of the frame just
// decoded, placed on the page's axis.
void note_buffer_checks(HealthReport& h, const Pdd& pdd) {
  for (uint32_t b = 0; b < h.seen.size() && b < pdd.buffer_count; ++b) {
    const BufferState& s = pdd.buffers[b];
    BufferCounts& seen = h.seen[b];
    if (s.checksum_mismatches != seen.checksum_mismatches)
      timeline_class(h.timeline, b, CLASS_CHECKSUM, uint32_t(s.checksum_mismatches - seen.checksum_mismatches));
    if (s.stale_words != seen.stale_words)
      timeline_class(h.timeline, b, CLASS_STALE, uint32_t(s.stale_words - seen.stale_words));
    seen.checksum_mismatches = s.checksum_mismatches;
    seen.stale_words = s.stale_words;
  }
}

bool each_frame(void* state, Run& r, uint32_t number, const IrigTime& time, const FrameStamp&) {
  HealthReport& h = *static_cast<HealthReport*>(state);
  const RunFrames& f = r.frames;
  uint32_t k = f.last_segment - r.set.first_segment;
  if (k < h.segment_frames.size()) h.segment_frames[k] += 1;
  if (!h.page) return true;
  // A ring read from its oldest frame goes back to the file's start once.
  if (r.circular && f.last_segment == h.last_segment && f.last_offset < h.last_offset)
    timeline_mark(h.timeline, JUMP_RING, h.last_number, number);
  h.last_offset = f.last_offset;
  h.last_segment = f.last_segment;
  h.last_number = number;
  timeline_frame(h.timeline, number, time, 0);
  if (r.decoding) note_buffer_checks(h, r.pdd);
  return true;
}

bool finish(void* state, Run& r, RunOutput&) {
  static_cast<HealthReport*>(state)->buffers = r.result.buffers;
  return true;
}

const SinkOps HEALTH_OPS = [] {
  SinkOps o;
  o.file = SinkFile::NONE;
  o.begin = begin;
  o.row_from_buffers = each_frame;
  o.finish = finish;
  return o;
}();

}  // namespace

void make_health_sink(Run&, HealthReport& report, RunSink& sink) {
  sink.ops = &HEALTH_OPS;
  sink.state = &report;
}
