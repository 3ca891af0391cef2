// Rings: the options with which nebtool's commands say how a recording is
// read (-c, --ring linear|circular|auto); the run decides and warns
// (src/run).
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
