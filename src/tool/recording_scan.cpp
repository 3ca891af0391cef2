// nebtool recording: the scan of a recording. Finds its segment set,
// describes the segments and reads every frame through the engine, in the
// order nebcsv reads them and with a registry decoded as nebcsv decodes
// them, into a Report. Prints nothing of its own: the messages go back to
// the command.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine.h"
#include "page.h"
#include "recording.h"
#include "recording_report.h"
#include "tool.h"
#include "tool_ring.h"

namespace {

// Where nebtool recording takes each kind of file; the recording is its
// first argument.
const InputHints RECORDING_HINTS = {{
    nullptr,                                        // recording
    "--registry takes a registry file or DATASET",  // registry
    nullptr,                                        // selection file
    nullptr,                                        // parameter list
}};

}  // namespace

// ------------------------------------------------------------ the file set

int find_set(const char* name, Report& r, std::string& error) {
  if (refuse_input_of_other_kind(name, INPUT_RECORDING, RECORDING_HINTS,
                                 "nebtool recording takes a recording segment such as REC.01"))
    return TOOL_BAD_INPUT;
  const std::string file = name;
  RecordingSetResult found;
  find_recording_set(name, nullptr, r.set, found);
  if (found.status == SET_BASE_NAME_TOO_LONG || found.status == SET_NO_SEGMENT_NUMBER) {
    error = file + (found.status == SET_BASE_NAME_TOO_LONG
                        ? ": the base name is longer than 255 characters"
                        : ": no segment number (the name must end in .01, .02, ...)");
    return TOOL_BAD_INPUT;
  }
  if (r.set.frame_size == PROBE_CANNOT_OPEN || r.set.frame_size == PROBE_NOT_REGULAR) {
    error = file + ": " +
            (r.set.frame_size == PROBE_NOT_REGULAR ? "not a regular file" : strerror(found.open_error));
    return TOOL_BAD_INPUT;
  }
  uint64_t size = platform_file_size(name);
  if (r.set.first_segment == 1 && size < uint64_t(DATASET_PREFIX_SIZE)) {
    error = file + ": " + std::to_string(size) +
            " bytes, shorter than the dataset header and embedded registry (" +
            std::to_string((long long)DATASET_PREFIX_SIZE) + " bytes)";
    return TOOL_BAD_INPUT;
  }
  if (r.set.frame_size == PROBE_FORMAT_ERROR) {
    error = file + ": no frame records of 0x6000 or 0x6200 bytes (no frame marker where one must be)";
    return TOOL_BAD_INPUT;
  }
  // A later segment that is not a regular file ends the count (reported
  // with the segments), as it ends nebcsv's reading.
  if (found.status == SET_SEGMENT_NAME_TOO_LONG) {
    error = file + ": a segment file name would be longer than " + std::to_string(SEGMENT_NAME_FIELD - 1) +
            " characters";
    return TOOL_BAD_INPUT;
  }
  return TOOL_OK;
}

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
    r.segments.push_back(s);
  }
  // Counting stops at the first segment that cannot be opened: say why,
  // unless it simply is not there.
  uint32_t next = r.set.first_segment + uint32_t(r.set.segment_count);
  if (segment_file_name(r.set, next, name) != 0) return;
  int status = 0;
  FILE* file = platform_open_regular(name, &status);
  if (file != nullptr)
    fclose(file);
  else if (status == OPEN_NOT_REGULAR)
    r.unreadable = std::string(name) + ": not a regular file";
  else if (errno != ENOENT)
    r.unreadable = std::string(name) + ": " + strerror(errno);
}

// ------------------------------------------------------------ reading

namespace {

FrameChoice count_each_frame(void* context, uint32_t number, const IrigTime& time, FrameStamp&) {
  Reader& reader = *static_cast<Reader*>(context);
  Report& r = *reader.report;
  const FrameSource& source = *reader.conversion.source;
  int64_t offset = frame_offset_in_file(r.numbering, source);
  uint32_t before = r.numbering.last_frame;
  tally_frame(r.numbering, number, time, source.segment_number, offset);
  uint32_t k = source.segment_number - r.set.first_segment;
  if (k < r.segments.size()) r.segments[k].read += 1;
  watch_frame(r.ring, source, number);
  if (!r.html) return FrameChoice::SKIP;
  // A ring read from its oldest frame goes back to the file's start once.
  if (source.circular && source.segment_number == r.last_segment && offset < r.last_offset)
    timeline_mark(r.timeline, JUMP_RING, before, number);
  r.last_offset = offset;
  r.last_segment = source.segment_number;
  timeline_frame(r.timeline, number, time, 0);
  // Kept, so that the buffers' counters are looked at after its decode.
  return FrameChoice::KEEP;
}

// --html: each buffer's checksum mismatches and stale words of the frame
// just decoded, placed on the page's axis.
bool note_buffer_checks(void* context, uint32_t, const IrigTime&, const FrameStamp&) {
  Reader& reader = *static_cast<Reader*>(context);
  const Pdd& pdd = reader.conversion.pdd;
  Report& r = *reader.report;
  if (r.seen.size() != pdd.buffer_count) return true;
  for (uint32_t b = 0; b < pdd.buffer_count; ++b) {
    const BufferState& s = pdd.buffers[b];
    BufferCounts& seen = r.seen[b];
    if (s.checksum_mismatches != seen.checksum_mismatches)
      timeline_class(r.timeline, b, CLASS_CHECKSUM,
                     uint32_t(s.checksum_mismatches - seen.checksum_mismatches));
    if (s.stale_words != seen.stale_words)
      timeline_class(r.timeline, b, CLASS_STALE, uint32_t(s.stale_words - seen.stale_words));
    seen.checksum_mismatches = s.checksum_mismatches;
    seen.stale_words = s.stale_words;
  }
  return tool_stop_signal == 0;
}

// Reads a registry file's bytes into `bytes`; for the embedded registry
// (DATASET) only checks that the recording is a first segment, as the
// recording's open reads it.
int read_registry(const char* registry, const char* recording, std::vector<uint8_t>& bytes,
                  std::string& error) {
  if (!is_dataset_keyword(registry)) {
    if (refuse_input_of_other_kind(registry, INPUT_REGISTRY, RECORDING_HINTS)) return TOOL_BAD_INPUT;
    return read_file_bytes(registry, REGISTRY_BYTES, bytes) ? TOOL_OK : TOOL_BAD_INPUT;
  }
  if (refuse_input_of_other_kind(recording, INPUT_RECORDING, RECORDING_HINTS)) return TOOL_BAD_INPUT;
  RecordingSet set{};
  if (parse_recording_name(recording, set) != 0 || set.first_segment != 1) {
    error = std::string(recording) + ": a registry is embedded only in a recording's first segment (NAME.01)";
    return TOOL_BAD_INPUT;
  }
  return TOOL_OK;
}

int open_failure(const char* recording, int error_number, std::string& error) {
  error = std::string(recording) + ": cannot be opened or its dataset header read: " + strerror(error_number);
  return TOOL_BAD_INPUT;
}

// Every frame is counted by the engine's frame filter and, with a registry,
// every buffer decoded and checked (the full decode, no columns).
EngineOptions counting_options(const RecordingOptions& o, Reader& reader) {
  EngineOptions options;
  options.threads = 1;
  options.full_decode = true;
  options.choose = count_each_frame;
  options.choose_context = &reader;
  if (o.html != nullptr) options.stop = &tool_stop_signal;
  return options;
}

}  // namespace

int open_reading(const RecordingOptions& o, Report& r, Reader& reader, std::string& warning,
                 std::string& error) {
  std::vector<uint8_t> registry;
  if (o.registry != nullptr) {
    if (int status = read_registry(o.registry, o.recording, registry, error)) return status;
  }
  ConversionRequest q;
  q.recording = o.recording;
  q.ring = o.ring;
  q.no_registry = o.registry == nullptr;
  bool embedded = o.registry != nullptr && is_dataset_keyword(o.registry);
  // An empty file is refused as bytes, not taken for the embedded registry.
  static const uint8_t none = 0;
  if (o.registry != nullptr && !embedded) {
    q.registry = registry.empty() ? &none : registry.data();
    q.registry_size = registry.size();
  }
  reader.report = &r;
  ConversionOpenResult opened;
  OpenStep step = open_conversion(reader.conversion, q, counting_options(o, reader), opened);
  r.circular = opened.ring.circular;
  switch (step) {
    case OpenStep::NONE:
    case OpenStep::OPENING:
    case OpenStep::SELECTION:
      break;
    case OpenStep::REGISTRY:
      error = std::string(embedded ? o.recording : o.registry) + ": registry refused: " + opened.pdd_failure +
              " (status " + std::to_string(opened.pdd_status) + ")";
      return TOOL_BAD_INPUT;
    case OpenStep::RECORDING_SET:
    case OpenStep::RING_SCAN:
      return open_failure(o.recording, opened.error, error);
  }
  warning = ring_segments_warning(o.recording, r.circular, r.set);
  if (step != OpenStep::NONE) return open_failure(o.recording, opened.error, error);
  return TOOL_OK;
}

void read_frames(Report& r, Reader& reader) {
  const FrameSource& source = *reader.conversion.source;
  r.oldest_frame = source.lowest_frame;
  r.oldest_offset = source.start_offset;
  EngineSink sink;
  sink.row_from_buffers = [](void*, uint32_t, const IrigTime&, const FrameStamp&) { return true; };
  if (r.html) {
    const Pdd& pdd = reader.conversion.pdd;
    timeline_start(r.timeline, pdd.buffer_count);
    // A lane per buffer: the page keeps fewer marks per lane than a plot's panel.
    for (Series& s : r.timeline.series) s.stretches.cap = 64;
    r.seen.assign(pdd.buffer_count, BufferCounts{});
    sink.context = &reader;
    sink.row_from_buffers = note_buffer_checks;
  }
  r.buffers = engine_run(reader.conversion.engine, sink).buffers;
  // The registry's buffers stay for the report.
  close_recording(*reader.conversion.source);
}
