// The text of nebcsv's CSV columns, shared by the row writer and the rows
// made from captures. Internal to src/output.
#pragma once

#include <cstdint>
#include <cstring>

#include "number_format.h"
#include "output.h"
#include "pdd.h"
#include "recording.h"

namespace rowtext {

inline constexpr uint32_t VALUE_BUFFER_BYTES = VALUE_BUFFER_WORDS * 4;
// Row prefix: "\n", frame number, day, hh:mm:, seconds text, separators.
inline constexpr uint32_t PREFIX_MAX = 1 + 11 + 2 + 11 + 1 + 11 + 1 + 11 + 1 + 64 + 2;
// Bytes a status column can take: ", 0x" + 8 digits + ", ".
inline constexpr uint32_t STATUS_COLUMN_MAX = 16;
// Numeric value column and its status column.
inline constexpr uint32_t NUMERIC_ENTRY_MAX = numfmt::FLOAT_FIELD_MAX + 2 + STATUS_COLUMN_MAX;
inline constexpr char NOT_FOUND[] = "NOT FOUND, ";
inline constexpr uint32_t NOT_FOUND_LENGTH = sizeof NOT_FOUND - 1;

inline uint32_t shown_bytes(int32_t dp_size) { return selection_shown_bytes(dp_size); }

inline char* put_text(char* p, const char* text, uint32_t length) {
  memcpy(p, text, length);
  return p + length;
}

inline char* put_status_column(char* p, uint32_t status) {
  p = numfmt::put_hex_status(p, status);
  *p++ = ',';
  *p++ = ' ';
  return p;
}

// "\n%d, %d %02d:%02d:%s, "
inline char* put_prefix(char* p, uint32_t frame_number, const IrigTime& time) {
  *p++ = '\n';
  p = numfmt::put_int_left(p, int32_t(frame_number), 0);
  *p++ = ',';
  *p++ = ' ';
  p = numfmt::put_int_left(p, time.day, 0);
  *p++ = ' ';
  p = numfmt::put_int_zero(p, time.hours, 2);
  *p++ = ':';
  p = numfmt::put_int_zero(p, time.minutes, 2);
  *p++ = ':';
  char seconds[64];
  int length = format_irig_seconds(time.seconds, seconds);
  if (length > 0) p = put_text(p, seconds, uint32_t(length));
  *p++ = ',';
  *p++ = ' ';
  return p;
}

// Value and status of an entry shown as a number.
inline char* put_numeric(char* p, ValueKind kind, const uint32_t* values, uint32_t status,
                         bool group_status) {
  uint32_t word = values[0];
  switch (kind) {
    case ValueKind::FLOAT: {
      float f;
      memcpy(&f, &word, 4);
      p = numfmt::put_float_fixed10(p, f);
      break;
    }
    case ValueKind::SIGNED:
      p = numfmt::put_int_left(p, int32_t(word), 10);
      break;
    default:
      p = numfmt::put_uint_left(p, word, 10);
      break;
  }
  *p++ = ',';
  *p++ = ' ';
  if (group_status) p = put_status_column(p, status);
  return p;
}

// "0x" and two hex digits per byte.
inline char* put_hex_bytes(char* p, const uint8_t* bytes, uint32_t count) {
  *p++ = '0';
  *p++ = 'x';
  for (uint32_t i = 0; i < count; ++i) p = numfmt::put_hex_byte(p, bytes[i]);
  return p;
}

// A Text byte as the row shows it: a comma as an underscore, other bytes
// outside 32..126 as '-'.
inline char text_byte(uint8_t c) { return c == ',' ? '_' : (c >= 32 && c <= 126) ? char(c) : '-'; }

inline char* put_bytes_tail(char* p, uint32_t status, bool group_status) {
  *p++ = ',';
  *p++ = ' ';
  if (group_status) p = put_status_column(p, status);
  return p;
}

// Bytes an entry's columns can take, status column included.
inline uint64_t entry_room(ValueKind kind, uint32_t shown) {
  switch (kind) {
    case ValueKind::FLOAT:
    case ValueKind::SIGNED:
    case ValueKind::UNSIGNED:
      return NUMERIC_ENTRY_MAX;
    case ValueKind::HEX_BYTES:
      return 2 + 2 * uint64_t(shown) + STATUS_COLUMN_MAX;
    case ValueKind::TEXT_BYTES:
      return uint64_t(shown) + STATUS_COLUMN_MAX;
  }
  return NUMERIC_ENTRY_MAX;
}

}  // namespace rowtext
