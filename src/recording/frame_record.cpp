// The frame record: its copy into the decode area and its IRIG time.
#include <charconv>
#include <cstring>
#include <iterator>

#include "base.h"
#include "recording.h"

// Decode area, filled from one frame record:
//
//   area offset       long frame (0x6200)        short frame (0x6000)
//   0x0000..0x0003    frame number               frame number
//   0x0004..0x2FFF    zero                       zero
//   0x3000..0x5EFF    record 0x0200..0x30FF      record 0x0200..0x30FF
//   0x5F00..0x5FFF    record 0x3100..0x31FF      zero
//   0x6000..0x8EFF    record 0x3200..0x60FF      record 0x3100..0x5FFF
//   0x8F00..0x8FFF    record 0x6100..0x61FF      zero
//   0x9000..39999     zero                       zero
//
// The zero regions are written only when the area does not already hold
// them for this frame size (zeroed_for); the decoder only reads the area, so
// the result is always that of clearing the whole area and then copying.

constexpr uint32_t RECORD_PAYLOAD = 0x200;
constexpr uint32_t AREA_FIRST_BLOCK = 0x3000;
constexpr uint32_t AREA_SECOND_BLOCK = 0x6000;
constexpr uint32_t AREA_BLOCKS_END = 0x9000;
constexpr uint32_t SHORT_HALF = 0x2F00;
constexpr uint32_t SHORT_SECOND_HALF = 0x3100;
constexpr uint32_t BLOCK_SIZE = 0x3000;

static void clear_zero_regions(int32_t frame_size, DecodeArea& area) {
  uint8_t* a = area.bytes;
  memset(a + 4, 0, AREA_FIRST_BLOCK - 4);
  if (frame_size != FRAME_SIZE_LONG) {
    memset(a + AREA_FIRST_BLOCK + SHORT_HALF, 0, BLOCK_SIZE - SHORT_HALF);
    memset(a + AREA_SECOND_BLOCK + SHORT_HALF, 0, BLOCK_SIZE - SHORT_HALF);
  }
  memset(a + AREA_BLOCKS_END, 0, DECODE_AREA_SIZE - AREA_BLOCKS_END);
  area.zeroed_for = frame_size;
}

void fill_decode_area(const uint8_t* record, int32_t frame_size, DecodeArea& area) {
  if (area.zeroed_for != frame_size) clear_zero_regions(frame_size, area);
  uint8_t* a = area.bytes;
  memcpy(a, record, 4);
  if (frame_size == FRAME_SIZE_LONG) {
    memcpy(a + AREA_FIRST_BLOCK, record + RECORD_PAYLOAD, 2 * BLOCK_SIZE);
  } else {
    memcpy(a + AREA_FIRST_BLOCK, record + RECORD_PAYLOAD, SHORT_HALF);
    memcpy(a + AREA_SECOND_BLOCK, record + SHORT_SECOND_HALF, SHORT_HALF);
  }
}

uint32_t decode_area_stretch(int32_t frame_size, uint32_t area_offset, int64_t* record_offset) {
  struct Stretch {
    uint32_t end;
    int64_t shift;  // record offset minus area offset; NO_SOURCE: zeros
  };
  constexpr int64_t NO_SOURCE = INT64_MIN;
  constexpr int64_t FIRST = int64_t(RECORD_PAYLOAD) - AREA_FIRST_BLOCK;
  constexpr int64_t SECOND_SHORT = int64_t(SHORT_SECOND_HALF) - AREA_SECOND_BLOCK;
  static constexpr Stretch LONG[] = {
      {4, 0}, {AREA_FIRST_BLOCK, NO_SOURCE}, {AREA_BLOCKS_END, FIRST}, {DECODE_AREA_SIZE, NO_SOURCE}};
  static constexpr Stretch SHORT[] = {{4, 0},
                                      {AREA_FIRST_BLOCK, NO_SOURCE},
                                      {AREA_FIRST_BLOCK + SHORT_HALF, FIRST},
                                      {AREA_SECOND_BLOCK, NO_SOURCE},
                                      {AREA_SECOND_BLOCK + SHORT_HALF, SECOND_SHORT},
                                      {DECODE_AREA_SIZE, NO_SOURCE}};
  const Stretch* layout = frame_size == FRAME_SIZE_LONG ? LONG : SHORT;
  size_t count = frame_size == FRAME_SIZE_LONG ? std::size(LONG) : std::size(SHORT);
  for (size_t i = 0; i < count; ++i) {
    if (area_offset >= layout[i].end) continue;
    *record_offset = layout[i].shift == NO_SOURCE ? -1 : int64_t(area_offset) + layout[i].shift;
    return layout[i].end - area_offset;
  }
  *record_offset = -1;
  return 0;
}

// ---------------------------------------------------------------- IRIG time
//
// Each IRIG word carries four BCD digits in its low 16 bits (bits 15-12
// first); the high half is ignored. Digits 10-15 are taken at face value.
//   word 0: 10^-3 s, 10^-4 s, 10^-5 s, 10^-6 s
//   word 1: tens of s, units of s, 1/10 s, 1/100 s
//   word 2: tens of hours, units of hours, tens of minutes, units of minutes
//   word 3: (ignored), hundreds of days, tens of days, units of days

static int32_t digit(uint32_t word, int k) { return int32_t((word >> (4 * k)) & 0xF); }

void decode_irig_time(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, IrigTime& time) {
  time.day = digit(w3, 2) * 100 + digit(w3, 1) * 10 + digit(w3, 0);
  time.hours = digit(w2, 3) * 10 + digit(w2, 2);
  time.minutes = digit(w2, 1) * 10 + digit(w2, 0);
  // Summed left to right in double: recorded times print the same on every
  // build only if the order and the constants never change.
  time.seconds = digit(w1, 3) * 10.0 + digit(w1, 2) + digit(w1, 1) * 0.1 + digit(w1, 0) * 0.01 +
                 digit(w0, 3) * 0.001 + digit(w0, 2) * 0.0001 + digit(w0, 1) * 0.00001 +
                 digit(w0, 0) * 0.000001;
}

void decode_record_irig_time(const uint8_t* record, IrigTime& time) {
  decode_irig_time(load_u32le(record + 16), load_u32le(record + 20), load_u32le(record + 24),
                   load_u32le(record + 28), time);
}

// Six decimals, exactly rounded like printf's "%2.6f"; below 10 s a '0' is
// put in front so the text always has two integer digits.
int format_irig_seconds(double seconds, char* out) {
  constexpr int OUT_SIZE = 64;
  if (seconds >= 0.0 && seconds < 1e15) {
    char* p = out;
    if (seconds < 10.0) *p++ = '0';
    std::to_chars_result r = std::to_chars(p, out + OUT_SIZE - 1, seconds, std::chars_format::fixed, 6);
    if (r.ec == std::errc()) {
      *r.ptr = '\0';
      return int(r.ptr - out);
    }
  }
  // Values no IRIG word can give (negative, NaN, huge): the C library, cut to fit.
  int length = snprintf(out, OUT_SIZE, seconds < 10.0 ? "0%2.6f" : "%2.6f", seconds);
  if (length < 0) {
    out[0] = '\0';
    return 0;
  }
  return length < OUT_SIZE ? length : OUT_SIZE - 1;
}
