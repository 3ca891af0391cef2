// Rings: how nebtool's commands decide whether a recording is read as a
// ring (-c, --ring linear|circular|auto) and the warnings they give when the
// frame numbers say otherwise. Every command that reads a recording's
// frames uses these, so the decision and the words are the same in each.
//
// A ring is one file that the recorder wrote round and round: read from the
// start of the file its frame numbers go back once, from the newest frame
// to the oldest, and end below where they began; read as a ring (from its
// oldest frame to the end of the file, then from the data start) they run
// on without a step back.
#pragma once

#include <array>
#include <csignal>
#include <cstdint>
#include <string>

#include "recording.h"  // RingMode, NumberScan and the decision itself
#include "tool_options.h"

// "linear", "circular" or "auto"; false for anything else.
bool parse_ring_mode(const char* text, RingMode& mode);

// "--ring takes linear, circular or auto, not 'TEXT'".
std::string ring_mode_error(const char* text);

// The option rows of every command that reads a recording: "-c" (a ring)
// and "--ring MODE", both storing into `mode`.
std::array<ToolOption, 2> ring_options(RingMode& mode);

// decide_ring_order's decision for `mode`, as the commands take it.
// Returns open_recording's status (0: decided; below 0 the named file
// cannot be opened, with errno set).
int decide_ring(RingMode mode, const char* recording, const RecordingSet& set,
                const volatile std::sig_atomic_t* stop, bool& circular);

// The frame numbers as they are read, for the warnings at the end.
struct RingWatch {
  NumberScan named;  // linear: the named file's frames, in file order
  bool any = false;
  uint32_t last = 0;  // the last frame number read
  // Circular: the first frame read after the reading went back to the data
  // start, and the one before it.
  bool wrap_seen = false;
  uint32_t before_wrap = 0, after_wrap = 0;
};

void watch_frame(RingWatch& watch, const FrameSource& source, uint32_t number);

// The frame numbers of a recording read linearly, from the start of its one
// file, look like a ring.
bool reads_like_ring(bool circular, const RecordingSet& set, const RingWatch& watch);

// The warnings, without "warning: "; empty when there is none.
//
// At the start: a ring is one file, so the segments after it are not read.
std::string ring_segments_warning(const char* name, bool circular, const RecordingSet& set);
// After reading as a ring: the frame at the data start does not follow the
// one at the end of the file.
std::string ring_wrap_warning(const char* name, const RingWatch& watch);
// After reading the whole named file linearly: its numbers look like a ring.
std::string ring_look_warning(const char* name, bool circular, const RecordingSet& set,
                              const RingWatch& watch);
