// The fixed layout of nebtool's JSON files. nlohmann's own dump is not used:
// it refuses bytes that are not UTF-8, escapes control characters its own
// way and writes floating-point numbers in their shortest form, and the
// files keep the bytes they have always had.
#include "summary.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

// Writes a Json value into one growing string by recursion: json_text starts put_value at depth 0,
// which passes objects and arrays to put_items, and that calls put_value for each member one level
// deeper. Containers at flat_depth or deeper stay on one line; those above it get one member per
// line. Strings come out as well-formed UTF-8 whatever bytes they hold.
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
    size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (length > 1) {
      // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three,
      // 0x07 for four.
      uint32_t cp = b & (0x7Fu >> length);
      for (size_t k = 1; k < length; ++k) {
        if (i + k >= n || (s[i + k] >> 6) != 2) {
          length = 0;
          break;
        }
        cp = cp << 6 | (s[i + k] & 0x3Fu);
      }
      // Smallest code point for each length, so overlong forms are refused: C0 80 decodes to 0,
      // below 0x80.
      static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
      if (length > 1 && (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) length = 0;
    }
    if (length == 0) {
      // A byte that starts no valid sequence is taken as a code point of its own, so 0xE9 becomes
      // C3 A9. Only this byte is consumed; the next is judged afresh.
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

std::string json_number_text(const Json& number) {
  // Unsigned goes first because is_number_integer is also true for unsigned values, and those
  // above INT64_MAX would turn negative.
  if (number.is_number_unsigned()) return std::to_string(number.get<uint64_t>());
  if (number.is_number_integer()) return std::to_string(number.get<int64_t>());
  if (!number.is_number_float() || !std::isfinite(number.get<double>())) return "null";
  char text[400];  // the largest double has 309 digits
  snprintf(text, sizeof text, "%.3f", number.get<double>());
  return text;
}

namespace {

void put_value(std::string& out, const Json& v, int depth, int flat_depth);

void put_items(std::string& out, const Json& v, int depth, int flat_depth) {
  bool object = v.is_object();
  if (v.empty()) {
    out += object ? "{}" : "[]";
    return;
  }
  // With flat_depth 1 the outermost container is broken over lines and its members stay on one;
  // with 0 everything is on one line.
  bool flat = depth >= flat_depth;
  std::string indent;
  if (!flat) indent.append(1, '\n').append(size_t(depth + 1) * 2, ' ');
  out += object ? '{' : '[';
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it != v.begin()) out += flat ? ", " : ",";
    out += indent;
    if (object) {
      put_json_string(out, it.key());
      out += ": ";
    }
    put_value(out, it.value(), depth + 1, flat_depth);
  }
  if (!flat) out.append(1, '\n').append(size_t(depth) * 2, ' ');
  out += object ? '}' : ']';
}

void put_value(std::string& out, const Json& v, int depth, int flat_depth) {
  if (v.is_structured()) {
    put_items(out, v, depth, flat_depth);
  } else if (v.is_string()) {
    put_json_string(out, v.get_ref<const std::string&>());
  } else if (v.is_boolean()) {
    out += v.get<bool>() ? "true" : "false";
  } else {
    out += json_number_text(v);  // and null
  }
}

}  // namespace

std::string json_text(const Json& value, int flat_depth) {
  std::string out;
  put_value(out, value, 0, flat_depth);
  out += '\n';
  return out;
}
