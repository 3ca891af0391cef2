// The JSON value of nebtool's own files: building, writing, reading back.
#include "tool_json.h"

#include <cstdio>
#include <cstring>

// Builds JSON values, writes them as indented text and parses text back into them. Numbers and
// booleans are held as their literal text, so writing copies them out and parsing keeps the digits
// as they stood. json_text runs put_value recursively over the tree; parse_json runs a Reader,
// whose methods share one position in the text and one error message and hand a false return up to
// the top. json_uint and json_string then read single members, and accept the null pointer that
// find gives for a missing key.
JsonValue JsonValue::string(const std::string& s) {
  JsonValue v = with_kind(STRING);
  v.text = s;
  return v;
}

JsonValue JsonValue::number(uint64_t n) { return number_text(std::to_string(n)); }
JsonValue JsonValue::number(int64_t n) { return number_text(std::to_string(n)); }

// The literal is not checked and is later written without quotes, so the caller must pass a valid
// JSON number. As text, an integer above 2^53 keeps all its digits, which a double could not
// promise.
JsonValue JsonValue::number_text(const std::string& literal) {
  JsonValue v = with_kind(NUMBER);
  v.text = literal;
  return v;
}

JsonValue JsonValue::boolean(bool b) {
  JsonValue v = with_kind(BOOL);
  v.text = b ? "true" : "false";
  return v;
}

// Appends without looking for the key, so a repeated key is stored and written twice. The returned
// reference holds only until the next put on the same object, which may move the members.
JsonValue& JsonValue::put(const std::string& key, JsonValue value) {
  members.push_back(JsonMember{key, std::move(value)});
  return members.back().second;
}

// The first of several equal keys wins. A value that is not an object gives nullptr, the same as a
// missing key.
const JsonValue* JsonValue::find(const std::string& key) const {
  if (kind != OBJECT) return nullptr;
  for (const auto& m : members)
    if (m.first == key) return &m.second;
  return nullptr;
}

// The result is valid UTF-8 whatever bytes `text` holds: good sequences are copied, others
// replaced byte by byte.
void put_json_string(std::string& out, const std::string& text) {
  out += '"';
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0, n = text.size(); i < n;) {
    unsigned char b = s[i];
    if (b == '"' || b == '\\') {
      out += '\\';
      out += char(b);
      ++i;
      continue;
    }
    if (b < 0x20 || b == 0x7F) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", unsigned(b));
      out += escape;
      ++i;
      continue;
    }
    // The lead byte's high bits give the sequence length: 0xC3 >> 5 is 6, so 2 bytes. A
    // continuation byte or 0xF8 and above gives 0, meaning not UTF-8.
    size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (length > 1) {
      // Keeps the lead byte's payload: 5 bits for length 2, 4 for length 3, 3 for length 4.
      uint32_t cp = b & (0x7Fu >> length);
      for (size_t k = 1; k < length; ++k) {
        if (i + k >= n || (s[i + k] >> 6) != 2) {
          length = 0;
          break;
        }
        cp = cp << 6 | (s[i + k] & 0x3Fu);
      }
      // The smallest code point that needs each length. C0 AF decodes to 0x2F, below 0x80, and is
      // refused as overlong; surrogates and values above 0x10FFFF are refused as well.
      static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
      if (length > 1 && (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) length = 0;
    }
    // Here `b` is at least 0x80 and is written as the code point of the same number: 0xE9 becomes
    // C3 A9. Only this one byte is consumed, so the next is judged afresh as a possible lead byte.
    if (length == 0) {
      out += char(0xC0 | (b >> 6));
      out += char(0x80 | (b & 0x3F));
      ++i;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  out += '"';
}

namespace {

// Writes no indent before the value and no line feed after it; the caller has placed both. Members
// stand at 2 * (depth + 1) spaces, the closing bracket at 2 * depth.
void put_value(std::string& out, const JsonValue& v, int depth) {
  std::string indent(size_t(depth + 1) * 2, ' ');
  std::string close(size_t(depth) * 2, ' ');
  switch (v.kind) {
    case JsonValue::NUL:
      out += "null";
      return;
    case JsonValue::BOOL:
    case JsonValue::NUMBER:
      out += v.text;
      return;
    case JsonValue::STRING:
      put_json_string(out, v.text);
      return;
    case JsonValue::ARRAY:
      if (v.items.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (size_t i = 0; i < v.items.size(); ++i) {
        out += indent;
        put_value(out, v.items[i], depth + 1);
        out += i + 1 < v.items.size() ? ",\n" : "\n";
      }
      out += close + "]";
      return;
    case JsonValue::OBJECT:
      if (v.members.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      for (size_t i = 0; i < v.members.size(); ++i) {
        out += indent;
        put_json_string(out, v.members[i].first);
        out += ": ";
        put_value(out, v.members[i].second, depth + 1);
        out += i + 1 < v.members.size() ? ",\n" : "\n";
      }
      out += close + "}";
      return;
  }
}

// A recursive-descent reader; nesting is capped so a hostile file cannot
// exhaust the stack.
constexpr int MAX_DEPTH = 64;

// Holds the text by reference, so the text must outlive it. `at` is the next unread byte, and it
// is checked against the size before each read of s[at].
struct Reader {
  const std::string& s;
  size_t at = 0;
  std::string error;

  bool fail(const char* what) {
    // Only the first failure is recorded, so the message names the innermost cause and its
    // position.
    if (error.empty()) error = std::string(what) + " at byte " + std::to_string(at);
    return false;
  }
  void skip_space() {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) ++at;
  }
  bool literal(const char* word) {
    size_t n = strlen(word);
    // compare looks at no more than what is left of the text, so a word cut off at the end is
    // unequal, not read past.
    if (s.compare(at, n, word) != 0) return fail("unknown word");
    at += n;
    return true;
  }
  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool code_unit(uint32_t& unit) {
    if (at + 4 > s.size()) return fail("short \\u escape");
    unit = 0;
    for (int k = 0; k < 4; ++k) {
      int d = hex_digit(s[at++]);
      if (d < 0) return fail("bad \\u escape");
      unit = unit << 4 | uint32_t(d);
    }
    return true;
  }
  static void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  bool string(std::string& out) {
    ++at;  // the opening quote
    while (at < s.size() && s[at] != '"') {
      char c = s[at++];
      // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
      // text would be refused as control bytes.
      if (static_cast<unsigned char>(c) < 0x20) return fail("control byte in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at >= s.size()) break;
      char e = s[at++];
      static const char escapes[] = "\"\\/bfnrt";
      static const char values[] = "\"\\/\b\f\n\r\t";
      // strchr also finds the terminating zero, so a NUL after the backslash has to be excluded
      // first. The index found in `escapes` selects the byte in `values`; the two must stay in the
      // same order.
      const char* plain = e != '\0' ? strchr(escapes, e) : nullptr;
      if (plain != nullptr) {
        out += values[plain - escapes];
        continue;
      }
      if (e != 'u') return fail("bad escape");
      uint32_t cp = 0;
      if (!code_unit(cp)) return false;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        uint32_t low = 0;
        if (s.compare(at, 2, "\\u") != 0) return fail("lone surrogate");
        at += 2;
        if (!code_unit(low) || low < 0xDC00 || low > 0xDFFF) return fail("lone surrogate");
        // Each half of the pair carries 10 bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200
        // = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        return fail("lone surrogate");
      }
      put_utf8(out, cp);
    }
    if (at >= s.size()) return fail("unterminated string");
    ++at;
    return true;
  }
  bool number(std::string& out) {
    size_t start = at;
    if (at < s.size() && s[at] == '-') ++at;
    auto digits = [this] {
      size_t from = at;
      while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
      return at > from;
    };
    if (!digits()) return fail("bad number");
    // The comma operator steps over the point before digits are demanded, so "1." fails and "1.5"
    // passes.
    if (at < s.size() && s[at] == '.' && (++at, !digits())) return fail("bad number");
    if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
      ++at;
      if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
      if (!digits()) return fail("bad number");
    }
    out = s.substr(start, at - start);
    return true;
  }
  bool value(JsonValue& v, int depth) {
    // The outermost value has depth 0, so depth 64 is still read and 65 is refused.
    if (depth > MAX_DEPTH) return fail("nested too deeply");
    skip_space();
    if (at >= s.size()) return fail("value missing");
    char c = s[at];
    if (c == '{') return object(v, depth);
    if (c == '[') return array(v, depth);
    if (c == '"') {
      v = JsonValue::string("");
      return string(v.text);
    }
    if (c == 't' || c == 'f') {
      v = JsonValue::boolean(c == 't');
      return literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      v = JsonValue();
      return literal("null");
    }
    // Whatever starts none of the other kinds is tried as a number, so a stray byte is reported as
    // "bad number".
    std::string text;
    if (!number(text)) return false;
    v = JsonValue::number_text(text);
    return true;
  }
  bool array(JsonValue& v, int depth) {
    v = JsonValue::array();
    ++at;
    skip_space();
    // The empty array is settled before the loop. After a comma a value is required, so "[1,]"
    // fails.
    if (at < s.size() && s[at] == ']') return ++at, true;
    for (;;) {
      v.items.emplace_back();
      if (!value(v.items.back(), depth + 1)) return false;
      skip_space();
      if (at < s.size() && s[at] == ',') {
        ++at;
        continue;
      }
      if (at < s.size() && s[at] == ']') return ++at, true;
      return fail("',' or ']' expected");
    }
  }
  bool object(JsonValue& v, int depth) {
    v = JsonValue::object();
    ++at;
    skip_space();
    if (at < s.size() && s[at] == '}') return ++at, true;
    for (;;) {
      skip_space();
      if (at >= s.size() || s[at] != '"') return fail("a key expected");
      std::string key;
      if (!string(key)) return false;
      skip_space();
      if (at >= s.size() || s[at] != ':') return fail("':' expected");
      ++at;
      // The member is parsed in place. The reference stays good because parsing its value adds
      // nothing to this object's own members.
      JsonValue& member = v.put(key, JsonValue());
      if (!value(member, depth + 1)) return false;
      skip_space();
      if (at < s.size() && s[at] == ',') {
        ++at;
        continue;
      }
      if (at < s.size() && s[at] == '}') return ++at, true;
      return fail("',' or '}' expected");
    }
  }
};

}  // namespace

std::string json_text(const JsonValue& value) {
  std::string out;
  put_value(out, value, 0);
  out += '\n';
  return out;
}

// On success `error` is empty. On failure `out` may hold the part read so far and should not be
// used.
bool parse_json(const std::string& text, JsonValue& out, std::string& error) {
  Reader reader{text, 0, {}};
  bool ok = reader.value(out, 0);
  if (ok) {
    reader.skip_space();
    // A value followed by anything but white space is refused, for example "{} x".
    if (reader.at != text.size()) ok = reader.fail("text after the value");
  }
  error = reader.error;
  return ok;
}

// Takes plain digits only: "-1", "1.5" and "1e3" all give `otherwise`, as do nullptr and other
// kinds.
uint64_t json_uint(const JsonValue* v, uint64_t otherwise) {
  if (v == nullptr || v->kind != JsonValue::NUMBER || v->text.empty() || v->text[0] == '-') return otherwise;
  uint64_t n = 0;
  for (char c : v->text) {
    if (c < '0' || c > '9') return otherwise;
    n = n * 10 + uint64_t(c - '0');
  }
  return n;
}

// An empty result can mean a missing member, another kind or an empty string; callers that must
// tell them apart have to test the value themselves.
std::string json_string(const JsonValue* v) {
  return v != nullptr && v->kind == JsonValue::STRING ? v->text : std::string();
}
