// nebtool's JSON files as bytes (the run summary, the CSV's sidecar): values
// built as nlohmann::ordered_json, so keys keep the order they were put in,
// and written in one fixed layout, so that the same value always gives the
// same bytes. Reading goes through nlohmann's parser. Internal to src/tool.
#pragma once

#include <climits>
#include <nlohmann/json.hpp>
#include <string>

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
