// The reading order's options of nebtool's commands.
#include "tool_ring.h"

#include <cinttypes>
#include <cstring>

#include "recording.h"

// Turns the two reading-order options into one RingMode: ring_options builds table entries whose
// calls write the caller's variable, with parse_ring_mode matching the words exactly and
// ring_mode_error wording a refusal.
bool parse_ring_mode(const char* text, RingMode& mode) {
  if (strcmp(text, "linear") == 0)
    mode = RING_LINEAR;
  else if (strcmp(text, "circular") == 0)
    mode = RING_CIRCULAR;
  else if (strcmp(text, "auto") == 0)
    mode = RING_AUTO;
  else
    return false;
  return true;
}

std::string ring_mode_error(const char* text) {
  return std::string("--ring takes linear, circular or auto, not '") + text + "'";
}

// The calls hold a reference to `mode`, which must outlive the options. Both may be given; the
// later one wins.
std::array<ToolOption, 2> ring_options(RingMode& mode) {
  auto circular = [&mode](const char*, std::string&) {
    mode = RING_CIRCULAR;
    return true;
  };
  auto ring = [&mode](const char* value, std::string& error) {
    if (parse_ring_mode(value, mode)) return true;
    error = ring_mode_error(value);
    return false;
  };
  return {call_option("-c", nullptr, nullptr, circular),
          call_option("--ring", "MODE",
                      "circular (the recording is a ring), linear, or auto (the default):\n"
                      "a ring when the named file's frame numbers look like one",
                      ring)};
}
