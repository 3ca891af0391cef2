// A run summary (OUT.summary.json) read back: the one reader behind
// `nebtool convert --skip-if-done` and `nebtool campaign summary`. The
// file comes from outside (any file of that name), so the reader bounds its
// size and nesting, checks the type of every member it reads and never
// throws. Internal to src/tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "json_writer.h"

// No summary nebtool writes comes near this (a segment's entry is some
// hundred bytes): a larger file is refused after this many bytes.
constexpr size_t RUN_SUMMARY_MAX_BYTES = size_t(16) << 20;
// Arrays and objects inside one another: a summary has four levels.
constexpr int RUN_SUMMARY_MAX_DEPTH = 16;

struct RunSummary {
  std::string tool;  // "" when missing
  std::string recording;
  std::optional<uint64_t> output_size;  // "output": {"size"}
  Json inputs, options;                 // as read, for --skip-if-done to compare; null when missing
  // Objects (empty when missing) whose counts are whole numbers, "first"
  // and "last" whole numbers or null, "first_time" and "last_time" strings
  // or null, where present.
  Json frames, buffers;
  std::optional<size_t> warnings;  // how many
  Json elapsed_seconds;            // a number; null when missing
};

// Reads a summary from the file's bytes into `out`: false, with the reason
// in `why`, when the text is larger than RUN_SUMMARY_MAX_BYTES, is not
// JSON, is nested deeper than RUN_SUMMARY_MAX_DEPTH, is not an object
// with the recording's name as a string, or has a member above of another
// type.
bool parse_run_summary(const std::string& text, RunSummary& out, std::string& why);
