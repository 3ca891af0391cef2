// A small JSON value for the files nebtool writes and reads back itself
// (the run summary): objects keep their keys in the order they were put,
// numbers keep the text they were written or read as, so a value written,
// read and written again gives the same bytes and two values compare
// exactly by their text. Internal to src/tool.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct JsonMember;

struct JsonValue {
  enum Kind { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
  std::string text;                 // NUMBER: its literal; STRING: its bytes; BOOL: "true" or "false"
  std::vector<JsonValue> items;     // ARRAY
  std::vector<JsonMember> members;  // OBJECT, in order

  static JsonValue object();
  static JsonValue array();
  static JsonValue string(const std::string& s);
  static JsonValue number(uint64_t v);
  static JsonValue number(int64_t v);
  static JsonValue number_text(const std::string& literal);
  static JsonValue boolean(bool b);

  // OBJECT: appends a member (the key is not looked for first).
  JsonValue& put(const std::string& key, JsonValue value);
  // OBJECT: the member's value, or nullptr.
  const JsonValue* find(const std::string& key) const;

 private:
  static JsonValue with_kind(Kind k);
};

struct JsonMember {
  std::string first;  // the key
  JsonValue second;
};

// Defined once JsonMember is complete: a JsonValue's members are.
inline JsonValue JsonValue::with_kind(Kind k) {
  JsonValue v;
  v.kind = k;
  return v;
}
inline JsonValue JsonValue::object() { return with_kind(OBJECT); }
inline JsonValue JsonValue::array() { return with_kind(ARRAY); }

// `text` as a JSON string: quotes, backslashes and control bytes escaped;
// a byte that is not part of a valid UTF-8 sequence is taken as the
// character of its value (U+0080..U+00FF), so the text is valid UTF-8.
void put_json_string(std::string& out, const std::string& text);

// The value as text: two spaces of indent per level, a line feed at the end.
std::string json_text(const JsonValue& value);

// Parses a whole JSON text into `out`; false (with `error` set to the
// reason and the byte offset) when it is not JSON.
bool parse_json(const std::string& text, JsonValue& out, std::string& error);

// A member's value as a whole number, a string or a nested member; the
// defaults when it is missing or of another kind.
uint64_t json_uint(const JsonValue* v, uint64_t otherwise = 0);
std::string json_string(const JsonValue* v);
