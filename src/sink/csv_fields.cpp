// CSV fields that standard readers load: quoted text that is always valid
// UTF-8, shortest floats.
#include <charconv>
#include <cstring>

#include "number_format.h"
#include "sink.h"

void TextBuffer::put(const char* text, size_t count) {
  memcpy(room(count), text, count);
  used += count;
}

namespace {

// Length of the valid UTF-8 sequence starting at bytes[0], or 0.
size_t utf8_sequence(const uint8_t* bytes, size_t left) {
  uint8_t b = bytes[0];
  size_t length;
  uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to 0 like stray
  // continuation bytes.
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;   // no overlong forms
    if (b == 0xED) high = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // The length test comes first, so a sequence cut off at the end of the field is refused without
  // reading past it.
  if (left < length || bytes[1] < low || bytes[1] > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (bytes[i] < 0x80 || bytes[i] > 0xBF) return 0;
  return length;
}

char* put_escaped_byte(char* p, uint8_t b) {
  *p++ = '\\';
  *p++ = 'x';
  return numfmt::put_hex_byte(p, b);
}

bool needs_quotes(const uint8_t* bytes, size_t count) {
  // Line breaks need no quotes, since put_text_field writes control bytes as \x escapes.
  for (size_t i = 0; i < count; ++i)
    if (bytes[i] == ',' || bytes[i] == '"') return true;
  return false;
}

}  // namespace

size_t utf8_sequence_length(const uint8_t* bytes, size_t left) { return utf8_sequence(bytes, left); }

// Bytes that are written as they are, in any field.
struct PlainBytes {
  bool plain[256];
  constexpr PlainBytes() : plain() {
    for (int b = 32; b < 127; ++b) plain[b] = b != ',' && b != '"' && b != '\\';
  }
};
constexpr PlainBytes PLAIN;

// Writes without a bounds check: the caller provides text_field_room(count) bytes at p. Trailing
// zero bytes are dropped as padding, inner ones escaped: A 0 B 0 0 becomes A\x00B.
char* put_text_field(char* p, const uint8_t* bytes, size_t count) {
  while (count > 0 && bytes[count - 1] == 0) --count;
  size_t plain = 0;
  while (plain < count && PLAIN.plain[bytes[plain]]) ++plain;
  // Fast path for fields with nothing to quote or escape; an empty field ends here too.
  if (plain == count) {
    memcpy(p, bytes, count);
    return p + count;
  }
  bool quoted = needs_quotes(bytes, count);
  if (quoted) *p++ = '"';
  for (size_t i = 0; i < count;) {
    uint8_t b = bytes[i];
    if (b < 0x80) {
      if (b < 32 || b == 127) {
        p = put_escaped_byte(p, b);
      } else if (b == '\\') {
        *p++ = '\\';
        *p++ = '\\';
      } else {
        if (b == '"') *p++ = '"';
        *p++ = char(b);
      }
      ++i;
      continue;
    }
    size_t length = utf8_sequence(bytes + i, count - i);
    // Only one byte is escaped before the scan resumes, so E2 82 41 gives two escapes and then a
    // plain A.
    if (length == 0) {
      p = put_escaped_byte(p, b);
      ++i;
    } else {
      memcpy(p, bytes + i, length);
      p += length;
      i += length;
    }
  }
  if (quoted) *p++ = '"';
  return p;
}

// to_chars without a precision gives the shortest text that reads back as the same float.
char* put_float_field(char* p, float value) { return std::to_chars(p, p + FLOAT_FIELD_MAX, value).ptr; }
