// The JSON files of a run: the run summary (OUT.summary.json), written
// beside the output once it is in place and read back by --skip-if-done and
// campaign summaries, and the fixed layout every JSON file of the toolset is
// written in. Values are built as nlohmann::ordered_json, so keys keep the
// order they were put in, and written in one layout, so the same value
// always gives the same bytes. Reading goes through nlohmann's parser; the
// summary's reader bounds what it reads (a summary comes from outside: any
// file of that name).
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "run.h"

using Json = nlohmann::ordered_json;



// `text` as a JSON string: quotes and backslashes escaped, control bytes
// and DEL as \u00XX; a byte that is not part of a valid UTF-8 sequence is
// taken as the character of its value (U+0080..U+00FF), so the text is
// valid UTF-8 whatever the bytes were.
void put_json_string(std::string& out, const std::string& text);

// A number as written: whole numbers in decimal, others with three
// decimals (the only ones nebtool writes are times in seconds, to the
// millisecond); "null" for what is not a finite number.
std::string json_number_text(const Json& number);

// The value as text: two spaces of indent per level, ": " after a key,
// empty arrays and objects as [] and {}, a line feed at the end. Values
// nested `flat_depth` levels down or more are written on one line, with
// ", " between their items. Written recursively: values read from outside
// come from parse_run_summary, which refuses deep nesting.
std::string json_text(const Json& value, int flat_depth = INT_MAX);


// A summary nebtool writes stays far below this: a segment's entry is some
// hundred bytes (thousands of segments fit) and at most
// RUN_SUMMARY_MAX_WARNINGS warnings are written out. A larger file is no
// summary of ours and is refused after this many bytes; the bound also
// bounds the parser's memory (some 35 times the text at worst).
constexpr size_t RUN_SUMMARY_MAX_BYTES = size_t(1) << 20;
// The warnings whose texts a summary holds; it counts the others in
// "warnings_not_listed".
constexpr size_t RUN_SUMMARY_MAX_WARNINGS = 100;
// Arrays and objects inside one another: a summary has four levels.
constexpr int RUN_SUMMARY_MAX_DEPTH = 16;

struct RunSummary {
  std::string tool;  // "" when missing
  std::string recording;
  std::optional<uint64_t> output_size;  // "output": {"size"}
  std::string output_path;              // "output": {"path"}, as the run named it; "" when missing
  Json inputs, options;                 // as read, for --skip-if-done to compare; null when missing
  // Objects (empty when missing) whose counts are whole numbers, "first"
  // and "last" whole numbers or null, "first_time" and "last_time" strings
  // or null, where present.
  Json frames, buffers;
  std::optional<uint64_t> warnings;  // how many: those listed and "warnings_not_listed"
  Json elapsed_seconds;            // a number; null when missing
};

// Reads a summary from the file's bytes into `out`: false, with the reason
// in `why`, when the text is larger than RUN_SUMMARY_MAX_BYTES, is not
// JSON, is nested deeper than RUN_SUMMARY_MAX_DEPTH, is not an object
// with the recording's name as a string, or has a member above of another
// type.
bool parse_run_summary(const std::string& text, RunSummary& out, std::string& why);

// ------------------------------------------------------------ the summary of a run

// What a summary records besides the run itself.
struct SummaryRequest {
  std::string tool;                    // "nebtool VERSION"
  std::string output;                  // the output as named
  std::vector<std::string> arguments;  // the command line after the command's name, without --skip-if-done
};

// A summary is written for this output: a file (not "-", a device or a
// pipe); it is "OUTPUT.summary.json".
bool summary_wanted(const std::string& output);
std::string summary_path(const std::string& output);

// The summary's JSON: tool version, recording, output path and the size
// it has once in place, the inputs (names, sizes, modification times,
// CRC-32 of the small files), the options, the frames (with the frame
// records cut short at a segment's end), the buffers' check counts, the
// warnings (their texts, at most RUN_SUMMARY_MAX_WARNINGS) and the elapsed
// time, keys in a fixed order.
std::string run_summary_json(const Run& run, const SummaryRequest& summary, uint64_t output_size);

// --skip-if-done: the summary beside the output names the same tool
// version, recording, inputs and options as this run, and the output has
// the size it records. Reads no frame.
bool output_is_done(const RunRequest& request, const SummaryRequest& summary);
