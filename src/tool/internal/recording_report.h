// nebtool recording: the records its files share. recording_command.cpp
// holds the options and the command's sequence, recording_scan.cpp reads
// the recording into a Report, recording_report.cpp prints the Report as
// text, as CSV or as the HTML page. Internal to src/tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine.h"
#include "page.h"
#include "recording.h"
#include "tool_ring.h"

struct RecordingOptions {
  const char* recording = nullptr;
  const char* registry = nullptr;  // a file, or the DATASET keyword
  RingMode ring = RING_LINEAR;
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
  bool circular = false;  // the decision for --ring: read as a ring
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

// The recording, and with a registry its decoding, opened in one call; the
// engine's callbacks count into `report`.
struct Reader {
  OpenConversion conversion;
  Report* report = nullptr;
};

// ------------------------------------------------------------ the scan
//
// A step that fails returns its exit status with the message for standard
// error in `error`; `error` stays empty where a shared input check
// (refuse_input_of_other_kind, read_file_bytes) has already given it.

// The segment set of the named recording, into r.set.
int find_set(const char* name, Report& r, std::string& error);

// Each counted segment's size and frames, and why the one after them
// cannot be read (other than not being there).
void describe_segments(Report& r);

// Decides the reading order (into r.circular) and opens the recording and
// the registry. `warning` is the warning of a ring of segments, given once
// the order is decided, before `error` if the opening then fails.
int open_reading(const RecordingOptions& o, Report& r, Reader& reader, std::string& warning,
                 std::string& error);

// Reads every frame through the engine, counting the frames and with a
// registry each buffer's checks; closes the recording (the registry's
// buffers stay for the report).
void read_frames(Report& r, Reader& reader);

// ------------------------------------------------------------ the printers
//
// `pdd` is the reading's registry; its buffers are reported only when
// o.registry names one.

void print_text(const RecordingOptions& o, const Report& r, const Pdd& pdd);
void print_csv(const RecordingOptions& o, const Report& r, const Pdd& pdd);
// The whole --html page.
std::string html_page(const RecordingOptions& o, const Report& r, const Pdd& pdd);
