// nebtool recording: the scan of a recording through the run (src/run):
// every frame read in the order nebcsv reads them and, with a registry,
// decoded as nebcsv decodes them (the full decode, no columns), counted by
// the run's tally and the health report's sink.
#include <cerrno>
#include <cstring>

#include "recording_report.h"
#include "tool.h"
#include "tool_run.h"

namespace {

void describe_segments(Report& r) {
  char name[SEGMENT_NAME_FIELD];
  for (int32_t k = 0; k < r.set.segment_count; ++k) {
    uint32_t n = r.set.first_segment + uint32_t(k);
    if (segment_file_name(r.set, n, name) != 0) break;
    SegmentInfo s;
    s.name = name;
    s.bytes = platform_file_size(name);
    if (n == 1 && s.bytes >= uint64_t(DATASET_PREFIX_SIZE)) s.prefix = uint64_t(DATASET_PREFIX_SIZE);
    s.frames = (s.bytes - s.prefix) / uint64_t(r.set.frame_size);
    s.leftover = (s.bytes - s.prefix) % uint64_t(r.set.frame_size);
    if (size_t(k) < r.health.segment_frames.size()) s.read = r.health.segment_frames[size_t(k)];
    r.segments.push_back(s);
  }
  // Counting stops at the first segment that cannot be opened: say why,
  // unless it simply is not there.
  uint32_t next = r.set.first_segment + uint32_t(r.set.segment_count);
  if (segment_file_name(r.set, next, name) != 0) return;
  int status = 0;
  errno = 0;
  FileHandle file = platform_open_regular_owned(name, &status);
  if (file) return;
  if (status == OPEN_NOT_REGULAR)
    r.unreadable = std::string(name) + ": not a regular file";
  else if (errno != ENOENT)
    r.unreadable = std::string(name) + ": " + strerror(errno);
}

RunRequest request_of(const RecordingOptions& o) {
  RunRequest q;
  q.command = "recording";
  q.recording = o.recording;
  q.ring = o.ring;
  if (o.registry != nullptr) q.registry = o.registry;
  q.hints = tool_hints("recording");
  q.full_decode = true;
  q.threads = 1;
  if (o.html != nullptr) {
    q.outputs = {o.html};
    q.stop = &tool_stop_signal;
  }
  return q;
}

}  // namespace

bool scan_recording(const RecordingOptions& o, Report& r, Run& run) {
  ToolObserver words;
  if (!run_open(run, request_of(o), tool_observer(words))) return false;
  r.health.page = o.html != nullptr;
  RunSink sink;
  make_health_sink(run, r.health, sink);
  r.oldest_frame = run.source->lowest_frame;
  r.oldest_offset = run.source->start_offset;
  bool read = run_execute(run, sink, RunFinish{});
  r.set = run.set;
  r.circular = run.circular;
  r.numbering = run.frames.tally;
  r.ring_like = !run.frames.ended_by_cut && reads_like_ring(run.circular, run.set, run.frames.named);
  r.buffers = r.health.buffers;
  describe_segments(r);
  // The registry's buffers stay for the report.
  close_recording(*run.source);
  return read;
}
