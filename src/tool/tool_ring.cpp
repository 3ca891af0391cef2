// The ring decision and the ring warnings of nebtool's commands.
#include "tool_ring.h"

#include <cinttypes>
#include <cstring>

#include "base.h"
#include "pdd.h"
#include "recording.h"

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

int decide_ring(RingMode mode, const char* recording, const RecordingSet& set,
                const volatile std::sig_atomic_t* stop, bool& circular) {
  RingDecision decision;
  int status = decide_ring_order(mode, recording, set, stop, decision);
  circular = decision.circular;
  return status;
}

void watch_frame(RingWatch& watch, const FrameSource& source, uint32_t number) {
  if (source.circular && source.wrapped && !watch.wrap_seen) {
    watch.wrap_seen = true;
    watch.before_wrap = watch.last;
    watch.after_wrap = number;
  }
  watch.any = true;
  watch.last = number;
  if (!source.circular && source.segments_opened == 1) scan_number(watch.named, number);
}

std::string ring_segments_warning(const char* name, bool circular, const RecordingSet& set) {
  if (!circular || set.segment_count <= 1) return std::string();
  return std::string(name) + ": read as a ring, so only this file is read (the recording has " +
         std::to_string(set.segment_count) + " segments)";
}

std::string ring_wrap_warning(const char* name, const RingWatch& watch) {
  // A ring goes on at the data start with the frame after the newest one
  // at the end of the file.
  if (!watch.wrap_seen || watch.after_wrap == watch.before_wrap + 1) return std::string();
  return std::string(name) + ": does not look like a ring: frame " + std::to_string(watch.after_wrap) +
         " at the start of the file does not follow frame " + std::to_string(watch.before_wrap) +
         " at its end (convert without -c)";
}

bool reads_like_ring(bool circular, const RecordingSet& set, const RingWatch& watch) {
  return !circular && set.segment_count <= 1 && looks_like_ring(watch.named);
}

std::string ring_look_warning(const char* name, bool circular, const RecordingSet& set,
                              const RingWatch& watch) {
  if (!reads_like_ring(circular, set, watch)) return std::string();
  return std::string(name) +
         ": the frame numbers look like a ring (they go back once, to the oldest frame); convert with -c "
         "or --ring auto";
}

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
          call_option("--ring", "MODE", "circular (the recording is a ring), linear (the default) or auto",
                      ring)};
}
