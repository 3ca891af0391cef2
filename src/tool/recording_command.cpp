// nebtool recording: a health report on a recording, read in the order
// nebcsv reads it and, with a registry, decoded as nebcsv decodes it.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine.h"
#include "page.h"
#include "recording.h"
#include "tool.h"
#include "tool_options.h"
#include "tool_ring.h"
#include "inputs.h"

namespace {

const char HELP_HEAD[] =
    "Usage: nebtool recording REC.01 [-c | --ring MODE] [--registry FILE | --registry DATASET]\n"
    "                        [--csv] [--html REPORT.html]\n"
    "Reports on a recording as nebcsv reads it: its segment files and their sizes,\n"
    "the frame size, frames per segment (and bytes of a truncated last record),\n"
    "first and last frame number, gaps and backward jumps in the frame numbers\n"
    "(how many, and the first few with segment and byte offset), the IRIG time span\n"
    "and the frame rate (frame numbers per second, missing ones counted). Without\n"
    "-c it says whether the frame numbers look like a ring (a recording to convert\n"
    "with -c); with -c it names the oldest frame and its offset, where nebcsv starts\n"
    "reading. --ring auto reads the file's frame numbers first and decides.\n"
    "With --registry (a registry file, or DATASET for the registry embedded in the\n"
    "recording) every frame is decoded as nebcsv decodes it, and each message\n"
    "buffer is reported with the number of frames in which it was checked, checksum\n"
    "mismatches and stale sequence words. The checksum column names what is checked:\n"
    "kind 1 \"running sums\" (two running byte sums), kind 2 \"CRC-32\"; for any other\n"
    "kind \"seed word\": the checksum word must equal the fixed seed 0x746D7361, and\n"
    "any other value counts as a mismatch.\n"
    "--csv writes the report as CSV lines section,index,field,value instead of text;\n"
    "the sections are recording, segment (index: segment number), unreadable, jump\n"
    "(index: 0, 1, ...) and buffer (index: buffer row).\n"
    "--html also writes the report as one HTML page with inline SVG (no network, no\n"
    "other file, no script needed): a lane for the frame numbering with its gaps,\n"
    "backward jumps and, read as a ring, the return to the file's start; with a\n"
    "registry a lane per message buffer with its checksum mismatches and stale\n"
    "sequence words over time; the report's tables below. The page is replaced\n"
    "only when it is complete; the same recording gives the same bytes.\n"
    "Options:\n";

const char HELP_TAIL[] =
    "Exit status: 0 reported, 1 usage error, 2 the recording or registry cannot be\n"
    "used, 3 the report cannot be written, 130/143 stopped by SIGINT/SIGTERM (with\n"
    "--html, which is then left as it was).\n";

struct RecordingOptions {
  const char* recording = nullptr;
  const char* registry = nullptr;  // a file, or the DATASET keyword
  RingMode ring = RING_LINEAR;
  bool circular = false;  // the decision for `ring`
  bool csv = false;
  const char* html = nullptr;  // --html: the page to write
};

struct SegmentInfo {
  std::string name;
  uint64_t bytes = 0;
  uint64_t prefix = 0;    // dataset prefix bytes before the frame records
  uint64_t frames = 0;    // whole records
  uint64_t leftover = 0;  // bytes of a truncated last record
  uint64_t read = 0;      // frames delivered from it
};

struct Report {
  RecordingSet set{};
  std::vector<SegmentInfo> segments;
  std::string unreadable;  // why the segment after the counted ones cannot be read, if it exists
  FrameTally numbering;    // the frame numbers, with the first ten jumps of each kind
  RingWatch ring;
  uint32_t oldest_frame = 0;  // -c: where reading starts
  int64_t oldest_offset = 0;
  std::vector<BufferCounts> buffers;  // with a registry: each buffer's checks
  // --html: the frames along the page's axis, a series per buffer, and the
  // buffers' counters after the last frame.
  bool html = false;
  Timeline timeline;
  std::vector<BufferCounts> seen;
  int64_t last_offset = -1;
  uint32_t last_segment = 0;
};

ToolCommandLine command_line(RecordingOptions& o) {
  const std::array<ToolOption, 2> ring = ring_options(o.ring);
  return {"recording",
          HELP_HEAD,
          {
              ring[0],
              ring[1],
              text_option("--registry", "FILE|DATASET",
                          "decode every frame with this registry file, or with the\n"
                          "one embedded in the recording (DATASET)",
                          o.registry),
              flag_option("--csv", "the report as CSV lines", o.csv),
              text_option("--html", "REPORT.html", "also write the report as an HTML page", o.html),
          },
          HELP_TAIL};
}

int parse_options(int argc, char** argv, RecordingOptions& o, bool& help) {
  std::vector<const char*> arguments;
  if (int status = read_command_line(command_line(o), argc, argv, 1, arguments, help)) return status;
  if (help) return TOOL_OK;
  if (arguments.size() > 1) return unexpected_argument("recording", arguments[1]);
  if (arguments.empty()) {
    tool_error("recording: give a recording segment such as REC.01 (see 'nebtool recording --help')");
    return TOOL_USAGE;
  }
  o.recording = arguments[0];
  return TOOL_OK;
}

void warn_if(const std::string& warning) {
  if (!warning.empty()) tool_error("warning: %s", warning.c_str());
}

// ------------------------------------------------------------ the file set

// Where nebtool recording takes each kind of file; the recording is its
// first argument.
const InputHints RECORDING_HINTS = {{
    nullptr,                                        // recording
    "--registry takes a registry file or DATASET",  // registry
    nullptr,                                        // selection file
    nullptr,                                        // parameter list
}};

int find_set(const char* name, Report& r) {
  if (refuse_input_of_other_kind(name, INPUT_RECORDING, RECORDING_HINTS,
                                 "nebtool recording takes a recording segment such as REC.01"))
    return TOOL_BAD_INPUT;
  RecordingSetResult found;
  find_recording_set(name, nullptr, r.set, found);
  if (found.status == SET_BASE_NAME_TOO_LONG || found.status == SET_NO_SEGMENT_NUMBER) {
    tool_error(found.status == SET_BASE_NAME_TOO_LONG
                   ? "%s: the base name is longer than 255 characters"
                   : "%s: no segment number (the name must end in .01, .02, ...)",
               name);
    return TOOL_BAD_INPUT;
  }
  if (r.set.frame_size == PROBE_CANNOT_OPEN || r.set.frame_size == PROBE_NOT_REGULAR) {
    tool_error("%s: %s", name,
               r.set.frame_size == PROBE_NOT_REGULAR ? "not a regular file" : strerror(found.open_error));
    return TOOL_BAD_INPUT;
  }
  uint64_t size = platform_file_size(name);
  if (r.set.first_segment == 1 && size < uint64_t(DATASET_PREFIX_SIZE)) {
    tool_error("%s: %" PRIu64 " bytes, shorter than the dataset header and embedded registry (%lld bytes)",
               name, size, (long long)DATASET_PREFIX_SIZE);
    return TOOL_BAD_INPUT;
  }
  if (r.set.frame_size == PROBE_FORMAT_ERROR) {
    tool_error("%s: no frame records of 0x6000 or 0x6200 bytes (no frame marker where one must be)", name);
    return TOOL_BAD_INPUT;
  }
  // A later segment that is not a regular file ends the count (reported
  // with the segments), as it ends nebcsv's reading.
  if (found.status == SET_SEGMENT_NAME_TOO_LONG) {
    tool_error("%s: a segment file name would be longer than %d characters", name, SEGMENT_NAME_FIELD - 1);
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

struct Reader {
  // The recording, and with a registry its decoding, opened in one call.
  OpenConversion conversion;
};

struct Counting {
  Reader& reader;
  Report& r;
};

FrameChoice count_each_frame(void* context, uint32_t number, const IrigTime& time) {
  Counting& c = *static_cast<Counting*>(context);
  const FrameSource& source = *c.reader.conversion.source;
  int64_t offset = frame_offset_in_file(c.r.numbering, source);
  uint32_t before = c.r.numbering.last_frame;
  tally_frame(c.r.numbering, number, time, source.segment_number, offset);
  uint32_t k = source.segment_number - c.r.set.first_segment;
  if (k < c.r.segments.size()) c.r.segments[k].read += 1;
  watch_frame(c.r.ring, source, number);
  if (!c.r.html) return FrameChoice::SKIP;
  // A ring read from its oldest frame goes back to the file's start once.
  if (source.circular && source.segment_number == c.r.last_segment && offset < c.r.last_offset)
    timeline_mark(c.r.timeline, JUMP_RING, before, number);
  c.r.last_offset = offset;
  c.r.last_segment = source.segment_number;
  timeline_frame(c.r.timeline, number, time, 0);
  // Kept, so that the buffers' counters are looked at after its decode.
  return FrameChoice::KEEP;
}

// --html: each buffer's checksum mismatches and stale words of the frame
// just decoded, placed on the page's axis.
bool note_buffer_checks(void* context, uint32_t, const IrigTime&) {
  Counting& c = *static_cast<Counting*>(context);
  const Pdd& pdd = c.reader.conversion.pdd;
  Report& r = c.r;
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
// recording's open reads it. false with the reason on standard error.
bool read_registry(const char* registry, const char* recording, std::vector<uint8_t>& bytes) {
  if (!is_dataset_keyword(registry)) {
    if (refuse_input_of_other_kind(registry, INPUT_REGISTRY, RECORDING_HINTS)) return false;
    return read_file_bytes(registry, REGISTRY_BYTES, bytes);
  }
  if (refuse_input_of_other_kind(recording, INPUT_RECORDING, RECORDING_HINTS)) return false;
  RecordingSet set{};
  if (parse_recording_name(recording, set) != 0 || set.first_segment != 1) {
    tool_error("%s: a registry is embedded only in a recording's first segment (NAME.01)", recording);
    return false;
  }
  return true;
}

int open_failure(const char* recording, int error) {
  tool_error("%s: cannot be opened or its dataset header read: %s", recording, strerror(error));
  return TOOL_BAD_INPUT;
}

// Decides the reading order (with the warning of a ring of segments) and
// opens the recording and the registry; every frame is then counted by the
// engine's frame filter and, with a registry, every buffer decoded and
// checked (the full decode, no columns).
int open_reading(RecordingOptions& o, const Report& r, Reader& reader, Counting& counting) {
  std::vector<uint8_t> registry;
  if (o.registry != nullptr && !read_registry(o.registry, o.recording, registry)) return TOOL_BAD_INPUT;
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
  EngineOptions options;
  options.threads = 1;
  options.full_decode = true;
  options.choose = count_each_frame;
  options.choose_context = &counting;
  if (o.html != nullptr) options.stop = &tool_stop_signal;
  ConversionOpenResult opened;
  OpenStep step = open_conversion(reader.conversion, q, options, opened);
  o.circular = opened.ring.circular;
  switch (step) {
    case OpenStep::NONE:
    case OpenStep::OPENING:
    case OpenStep::SELECTION:
      break;
    case OpenStep::REGISTRY:
      tool_error("%s: registry refused: %s (status %d)", embedded ? o.recording : o.registry,
                 opened.pdd_failure.c_str(), opened.pdd_status);
      return TOOL_BAD_INPUT;
    case OpenStep::RECORDING_SET:
    case OpenStep::RING_SCAN:
      return open_failure(o.recording, opened.error);
  }
  warn_if(ring_segments_warning(o.recording, o.circular, r.set));
  if (step != OpenStep::NONE) return open_failure(o.recording, opened.error);
  return TOOL_OK;
}

int read_frames(Report& r, Reader& reader, Counting& counting) {
  const FrameSource& source = *reader.conversion.source;
  r.oldest_frame = source.lowest_frame;
  r.oldest_offset = source.start_offset;
  EngineSink sink;
  sink.row_from_buffers = [](void*, uint32_t, const IrigTime&) { return true; };
  if (r.html) {
    const Pdd& pdd = reader.conversion.pdd;
    timeline_start(r.timeline, pdd.buffer_count);
    // A lane per buffer: the page keeps fewer marks per lane than a plot's panel.
    for (Series& s : r.timeline.series) s.stretches.cap = 64;
    r.seen.assign(pdd.buffer_count, BufferCounts{});
    sink.context = &counting;
    sink.row_from_buffers = note_buffer_checks;
  }
  r.buffers = engine_run(reader.conversion.engine, sink).buffers;
  // The registry's buffers stay for the report.
  close_recording(*reader.conversion.source);
  return TOOL_OK;
}

// ------------------------------------------------------------ judgements

double seconds_of(const IrigTime& t) {
  return t.day * 86400.0 + t.hours * 3600.0 + t.minutes * 60.0 + t.seconds;
}

double span_seconds(const Report& r) {
  return seconds_of(r.numbering.last_time) - seconds_of(r.numbering.first_time);
}

// Frame numbers per second of IRIG time, the missing ones counted.
double frame_rate(const Report& r) {
  double span = span_seconds(r);
  return r.numbering.frames > 1 && span > 0 ? double(r.numbering.frames - 1 + r.numbering.missing) / span
                                            : 0.0;
}

bool ring_like(const RecordingOptions& o, const Report& r) {
  return reads_like_ring(o.circular, r.set, r.ring);
}

std::string time_text(const IrigTime& t) {
  char seconds[64];
  format_irig_seconds(t.seconds, seconds);
  char text[128];
  snprintf(text, sizeof text, "%d %02d:%02d:%s", t.day, t.hours, t.minutes, seconds);
  return text;
}

// What the decoder compares a buffer's checksum word with: the running
// sums (kind 1), the CRC-32 register (kind 2), or for every other kind the
// seed the sums start from, as nothing is summed for them.
const char* checksum_name(uint32_t kind) {
  return kind == 1 ? "running sums" : kind == 2 ? "CRC-32" : "seed word";
}

std::string segment_name(const Report& r, uint32_t segment) {
  uint32_t k = segment - r.set.first_segment;
  return k < r.segments.size() ? r.segments[k].name : std::to_string(segment);
}

// ------------------------------------------------------------ text

void print_text_segments(const Report& r) {
  printf("Segments       %zu\n", r.segments.size());
  for (const SegmentInfo& s : r.segments) {
    printf("  %-12s %" PRIu64 " bytes: ", s.name.c_str(), s.bytes);
    if (s.prefix != 0) printf("dataset prefix, ");
    printf("%" PRIu64 " frames", s.frames);
    if (s.leftover != 0) printf(", truncated last record of %" PRIu64 " bytes (not read)", s.leftover);
    if (s.read != s.frames) printf(", %" PRIu64 " frames read", s.read);
    printf("\n");
  }
  if (!r.unreadable.empty()) printf("  unreadable   %s\n", r.unreadable.c_str());
}

void print_text_jumps(const Report& r) {
  printf("Gaps           %" PRIu64, r.numbering.gaps);
  if (r.numbering.gaps != 0) printf(" (%" PRIu64 " frame numbers missing)", r.numbering.missing);
  printf("\nBackward jumps %" PRIu64 "\n", r.numbering.backward);
  for (const FrameJump& j : r.numbering.jumps)
    printf("  %-8s frame %" PRIu32 " -> %" PRIu32 " in %s at offset %lld\n", j.backward ? "backward" : "gap",
           j.from, j.to, segment_name(r, j.segment).c_str(), (long long)j.offset);
}

void print_text_buffers(const Pdd& pdd, const std::vector<BufferCounts>& counts, const char* registry) {
  printf("Buffers        %" PRIu32 " (registry %s)\n", pdd.buffer_count, registry);
  printf("  %6s %4s %5s %5s %6s %-12s %5s %8s %9s %6s\n", "buffer", "chan", "func", "inst", "size",
         "checksum", "group", "checked", "mismatch", "stale");
  for (uint32_t i = 0; i < pdd.buffer_count; ++i) {
    const BufferState& b = pdd.buffers[i];
    BufferEntry e = pdd_buffer_info(pdd, int32_t(i));
    printf("  %6" PRIu32 " %4" PRId32 " %5" PRId32 " %5" PRId32 " %6" PRIu32 " %-12s %5" PRIu32 " %8" PRIu64
           " %9" PRIu64 " %6" PRIu64 "\n",
           i, key_chan(e.chan_param), key_func(e.func_inst), key_inst(e.func_inst), b.size,
           checksum_name(b.checksum_kind), b.rate_group, counts[i].checks, counts[i].checksum_mismatches,
           counts[i].stale_words);
  }
}

void print_text(const RecordingOptions& o, const Report& r, const Pdd* pdd) {
  const char* order = o.ring == RING_AUTO ? (o.circular ? "ring, --ring auto" : "linear, --ring auto")
                      : o.circular        ? "ring, -c"
                                          : "linear";
  printf("Recording      %s (%s)\n", o.recording, order);
  printf("Frame size     0x%" PRIX32 " (%" PRId32 " bytes)\n", uint32_t(r.set.frame_size), r.set.frame_size);
  print_text_segments(r);
  printf("Frames         %" PRIu64 " read", r.numbering.frames);
  if (r.numbering.frames != 0)
    printf(", first %" PRIu32 ", last %" PRIu32, r.numbering.first_frame, r.numbering.last_frame);
  printf("\n");
  print_text_jumps(r);
  if (r.numbering.frames != 0) {
    printf("IRIG time      %s .. %s (%.6f s", time_text(r.numbering.first_time).c_str(),
           time_text(r.numbering.last_time).c_str(), span_seconds(r));
    if (frame_rate(r) > 0) printf(", %.2f frames/s", frame_rate(r));
    printf(")\n");
  }
  if (o.circular)
    printf("Oldest frame   %" PRIu32 " at offset %lld (reading starts there)\n", r.oldest_frame,
           (long long)r.oldest_offset);
  else
    printf("Ring           %s\n",
           ring_like(o, r) ? "the frame numbers look like a ring: convert with -c" : "no");
  if (pdd != nullptr) print_text_buffers(*pdd, r.buffers, o.registry);
}

// ------------------------------------------------------------ CSV

void csv_line(const char* section, const std::string& index, const char* field, const std::string& value) {
  printf("%s,%s,%s,%s\n", section, index.c_str(), field, value.c_str());
}

std::string number(uint64_t v) { return std::to_string(v); }

void print_csv_buffers(const Pdd& pdd, const std::vector<BufferCounts>& counts) {
  for (uint32_t i = 0; i < pdd.buffer_count; ++i) {
    const BufferState& b = pdd.buffers[i];
    BufferEntry e = pdd_buffer_info(pdd, int32_t(i));
    std::string k = number(i);
    csv_line("buffer", k, "chan", number(uint32_t(key_chan(e.chan_param))));
    csv_line("buffer", k, "func", number(uint32_t(key_func(e.func_inst))));
    csv_line("buffer", k, "inst", number(uint32_t(key_inst(e.func_inst))));
    csv_line("buffer", k, "size", number(b.size));
    csv_line("buffer", k, "checksum_kind", number(b.checksum_kind));
    csv_line("buffer", k, "rate_group", number(b.rate_group));
    csv_line("buffer", k, "checked", number(counts[i].checks));
    csv_line("buffer", k, "checksum_mismatches", number(counts[i].checksum_mismatches));
    csv_line("buffer", k, "stale_words", number(counts[i].stale_words));
  }
}

void print_csv(const RecordingOptions& o, const Report& r, const Pdd* pdd) {
  puts("section,index,field,value");
  std::string csv_name;
  append_csv_field(csv_name, o.recording);
  csv_line("recording", "", "name", csv_name);
  csv_line("recording", "", "circular", o.circular ? "1" : "0");
  csv_line("recording", "", "frame_size", number(uint32_t(r.set.frame_size)));
  csv_line("recording", "", "segments", number(r.segments.size()));
  csv_line("recording", "", "frames", number(r.numbering.frames));
  csv_line("recording", "", "first_frame", number(r.numbering.first_frame));
  csv_line("recording", "", "last_frame", number(r.numbering.last_frame));
  csv_line("recording", "", "gaps", number(r.numbering.gaps));
  csv_line("recording", "", "missing_frames", number(r.numbering.missing));
  csv_line("recording", "", "backward_jumps", number(r.numbering.backward));
  csv_line("recording", "", "first_time", time_text(r.numbering.first_time));
  csv_line("recording", "", "last_time", time_text(r.numbering.last_time));
  char text[64];
  snprintf(text, sizeof text, "%.6f", span_seconds(r));
  csv_line("recording", "", "seconds", text);
  snprintf(text, sizeof text, "%.3f", frame_rate(r));
  csv_line("recording", "", "frame_rate", text);
  if (o.circular) {
    csv_line("recording", "", "oldest_frame", number(r.oldest_frame));
    csv_line("recording", "", "oldest_offset", number(uint64_t(r.oldest_offset)));
  } else {
    csv_line("recording", "", "looks_like_ring", ring_like(o, r) ? "1" : "0");
  }
  for (size_t k = 0; k < r.segments.size(); ++k) {
    const SegmentInfo& s = r.segments[k];
    std::string name, n = number(r.set.first_segment + k);  // the segment number
    append_csv_field(name, s.name);
    csv_line("segment", n, "name", name);
    csv_line("segment", n, "bytes", number(s.bytes));
    csv_line("segment", n, "frames", number(s.frames));
    csv_line("segment", n, "leftover_bytes", number(s.leftover));
    csv_line("segment", n, "frames_read", number(s.read));
  }
  if (!r.unreadable.empty()) {
    std::string why;
    append_csv_field(why, r.unreadable);
    csv_line("unreadable", "0", "reason", why);
  }
  for (size_t k = 0; k < r.numbering.jumps.size(); ++k) {
    const FrameJump& j = r.numbering.jumps[k];
    csv_line("jump", number(k), "kind", j.backward ? "backward" : "gap");
    csv_line("jump", number(k), "from", number(j.from));
    csv_line("jump", number(k), "to", number(j.to));
    csv_line("jump", number(k), "segment", number(j.segment));
    csv_line("jump", number(k), "offset", number(uint64_t(j.offset)));
  }
  if (pdd != nullptr) print_csv_buffers(*pdd, r.buffers);
}

// ------------------------------------------------------------ HTML

std::string html_tables(const RecordingOptions& o, const Report& r, const Pdd* pdd) {
  auto e = [](const std::string& text) { return xml_escape(text); };
  std::string out = "<h2>Segments</h2>\n";
  std::vector<std::vector<std::string>> rows;
  for (const SegmentInfo& s : r.segments)
    rows.push_back({e(s.name), number(s.bytes), s.prefix != 0 ? "yes" : "", number(s.frames), number(s.read),
                    s.leftover != 0 ? number(s.leftover) : ""});
  if (!r.unreadable.empty()) rows.push_back({e(r.unreadable), "", "", "", "", ""});
  out += html_table("segments",
                    {"segment", "bytes", "dataset prefix", "frames", "frames read", "truncated bytes"}, rows);
  out += "<h2>Jumps in the frame numbering <span class=\"about\">the first " +
         number(r.numbering.jumps_kept) + " of each kind</span></h2>\n";
  rows.clear();
  for (const FrameJump& j : r.numbering.jumps)
    rows.push_back({j.backward ? "backward" : "gap", number(j.from), number(j.to),
                    e(segment_name(r, j.segment)), number(uint64_t(j.offset))});
  out += html_table("jumps", {"kind", "from frame", "to frame", "segment", "offset"}, rows);
  if (pdd == nullptr) return out;
  out += "<h2>Message buffers <span class=\"about\">registry " + e(o.registry) + "</span></h2>\n";
  rows.clear();
  for (uint32_t i = 0; i < pdd->buffer_count; ++i) {
    const BufferState& b = pdd->buffers[i];
    BufferEntry be = pdd_buffer_info(*pdd, int32_t(i));
    rows.push_back({number(i), number(uint32_t(key_chan(be.chan_param))),
                    number(uint32_t(key_func(be.func_inst))), number(uint32_t(key_inst(be.func_inst))),
                    number(b.size), checksum_name(b.checksum_kind), number(b.rate_group),
                    number(r.buffers[i].checks), number(r.buffers[i].checksum_mismatches),
                    number(r.buffers[i].stale_words)});
  }
  out += html_table(
      "buffers",
      {"buffer", "chan", "func", "inst", "size", "checksum", "group", "checked", "mismatches", "stale"},
      rows);
  return out;
}

std::string html_page(const RecordingOptions& o, const Report& r, const Pdd* pdd) {
  HealthPage page;
  page.title = std::string("nebtool recording: ") + o.recording;
  const char* order = o.circular ? "read as a ring" : "read linearly";
  page.facts.push_back(number(r.numbering.frames) + " frames " + order + ", frame size 0x" +
                       [&] {
                         char hex[16];
                         snprintf(hex, sizeof hex, "%" PRIX32, uint32_t(r.set.frame_size));
                         return std::string(hex);
                       }() +
                       ", " + number(r.segments.size()) + " segment" + (r.segments.size() == 1 ? "" : "s"));
  if (r.numbering.frames != 0) {
    char rate[64];
    snprintf(rate, sizeof rate, "%.6f s, %.2f frames/s", span_seconds(r), frame_rate(r));
    page.facts.push_back("frames " + number(r.numbering.first_frame) + " to " +
                         number(r.numbering.last_frame) + ", IRIG time " + time_text(r.numbering.first_time) +
                         " to " + time_text(r.numbering.last_time) + " (" + rate + ")");
  }
  if (o.circular)
    page.facts.push_back("oldest frame " + number(r.oldest_frame) + " at offset " +
                         number(uint64_t(r.oldest_offset)) + " (reading starts there)");
  else if (ring_like(o, r))
    page.facts.push_back("the frame numbers look like a ring: convert with -c");
  if (pdd != nullptr) {
    uint64_t mismatches = 0, stale = 0;
    for (const BufferCounts& b : r.buffers) mismatches += b.checksum_mismatches, stale += b.stale_words;
    page.facts.push_back(number(pdd->buffer_count) + " message buffers: " + number(mismatches) +
                         " checksum mismatches, " + number(stale) + " stale sequence words");
    for (uint32_t i = 0; i < pdd->buffer_count; ++i) {
      BufferEntry be = pdd_buffer_info(*pdd, int32_t(i));
      HealthLane lane;
      lane.name = "buffer " + number(i) + " (" + number(uint32_t(key_func(be.func_inst))) + "/" +
                  number(uint32_t(key_inst(be.func_inst))) + "/" + number(uint32_t(key_chan(be.chan_param))) +
                  ")";
      lane.checksum_mismatches = r.buffers[i].checksum_mismatches;
      lane.stale_words = r.buffers[i].stale_words;
      page.lanes.push_back(lane);
    }
  }
  page.tables = html_tables(o, r, pdd);
  return health_page_html(page, r.timeline);
}

// The page's file must be none of the run's inputs; checked before reading.
int refuse_html_input(const RecordingOptions& o, const Report& r) {
  RunInputs inputs;
  inputs.files[0] = o.registry != nullptr && !is_dataset_keyword(o.registry) ? o.registry : nullptr;
  inputs.recording = o.recording;
  inputs.set = &r.set;
  inputs.linear = o.ring != RING_CIRCULAR;
  return refuse_input_output(o.html, inputs);
}

int write_html(const RecordingOptions& o, const Report& r, const Pdd* pdd) {
  std::string html = html_page(o, r, pdd);
  std::vector<uint8_t> bytes(html.begin(), html.end());
  int status = replace_file(o.html, bytes, &tool_stop_signal);
  if (tool_stop_signal != 0)
    tool_error("recording: stopped by %s; %s left as it was", tool_stop_name(), o.html);
  return status;
}

}  // namespace

int tool_recording(int argc, char** argv) {
  RecordingOptions o;
  bool help = false;
  if (int status = parse_options(argc, argv, o, help)) return status;
  if (help) return TOOL_OK;
  std::unique_ptr<Report> report = std::make_unique<Report>();
  Report& r = *report;
  if (int status = find_set(o.recording, r)) return status;
  r.html = o.html != nullptr;
  if (r.html) {
    if (int status = refuse_html_input(o, r)) return status;
    install_tool_stop_handlers();
  }
  describe_segments(r);
  std::unique_ptr<Reader> reader = std::make_unique<Reader>();
  Counting counting{*reader, r};
  if (int status = open_reading(o, r, *reader, counting)) return status;
  if (int status = read_frames(r, *reader, counting)) return status;
  if (r.html && tool_stop_signal != 0) {
    tool_error("recording: stopped by %s; %s left as it was", tool_stop_name(), o.html);
    return tool_stop_status();
  }
  const Pdd* pdd = o.registry != nullptr ? &reader->conversion.pdd : nullptr;
  warn_if(ring_wrap_warning(o.recording, r.ring));
  warn_if(ring_look_warning(o.recording, o.circular, r.set, r.ring));
  if (r.html) {
    if (int status = write_html(o, r, pdd)) return status;
  }
  if (o.csv)
    print_csv(o, r, pdd);
  else
    print_text(o, r, pdd);
  return finish_output();
}
