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
#include "run.h"
#include "sink.h"
#include "tool_ring.h"

struct RecordingOptions {
  const char* recording = nullptr;
  const char* registry = nullptr;  // a file, or the DATASET keyword
  const char* dict = nullptr;      // --dict: names the buffers
  RingMode ring = RING_AUTO;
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
  bool ring_like = false;  // read linearly, the numbers look like a ring's
  uint32_t oldest_frame = 0;  // -c: where reading starts
  int64_t oldest_offset = 0;
  std::vector<BufferCounts> buffers;  // with a registry: each buffer's checks
  std::vector<std::string> buffer_names;  // with --dict: each buffer's name ("" for none)
  HealthReport health;                // with --html its timeline
};

// ------------------------------------------------------------ the scan

// Opens the run (the recording, with a registry its decoding), reads every
// frame into the report, and describes the segments. False with run.issue.
bool scan_recording(const RecordingOptions& o, Report& report, Run& run);

// The name of a buffer whose parameters the dictionary names `names` (in
// the dictionary's order): the whole words at the start of every name
// (ADC1 of ADC1_BARO_ALT, ADC1_CAS), else those at their end (ENG2 of
// EGT_ENG2, N1_ENG2), words ending at '_', '.', '-', ':' or ' '; else the
// first name "and N more". "" for no names.
std::string shared_name(const std::vector<std::string>& names);

// Each buffer's name from the names of the registry's parameters in it.
std::vector<std::string> buffer_names(const Pdd& pdd, const Dictionary& dictionary);

// ------------------------------------------------------------ the printers
//
// `pdd` is the reading's registry; its buffers are reported only when
// o.registry names one.

void print_text(const RecordingOptions& o, const Report& r, const Pdd& pdd);
void print_csv(const RecordingOptions& o, const Report& r, const Pdd& pdd);
// The whole --html page.
std::string html_page(const RecordingOptions& o, Report& r, const Pdd& pdd);
