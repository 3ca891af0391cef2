// Exact number formatting for the CSV columns, without printf. Each writer
// produces the same bytes as the C library's printf would for its format
// (glibc; 32-bit integers) and returns the position after the last byte.
// Shared by the CSV writer and the read plan (src/output) and nebtool's
// fields (src/tool).
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace numfmt {

// "00" .. "99"
inline constexpr char DIGIT_PAIRS[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits of `v`, no padding.
inline char* put_u64(char* out, uint64_t v) {
  char tmp[20];
  char* p = tmp + 20;
  while (v >= 100) {
    unsigned pair = unsigned(v % 100) * 2;
    v /= 100;
    *--p = DIGIT_PAIRS[pair + 1];
    *--p = DIGIT_PAIRS[pair];
  }
  if (v >= 10) {
    *--p = DIGIT_PAIRS[v * 2 + 1];
    *--p = DIGIT_PAIRS[v * 2];
  } else {
    *--p = char('0' + v);
  }
  size_t n = size_t(tmp + 20 - p);
  memcpy(out, p, n);
  return out + n;
}

// Number of decimal digits of `v` (1 for 0).
inline int decimal_digits(uint32_t v) {
  int n = 1;
  for (uint32_t limit = 10; n < 10 && v >= limit; limit *= 10) ++n;
  return n;
}

// Decimal digits of a 32-bit `v`, written in place from the last one back.
inline char* put_u32(char* out, uint32_t v) {
  char* end = out + decimal_digits(v);
  char* p = end;
  while (v >= 100) {
    unsigned pair = (v % 100) * 2;
    v /= 100;
    *--p = DIGIT_PAIRS[pair + 1];
    *--p = DIGIT_PAIRS[pair];
  }
  if (v >= 10) {
    *--p = DIGIT_PAIRS[v * 2 + 1];
    *--p = DIGIT_PAIRS[v * 2];
  } else {
    *--p = char('0' + v);
  }
  return end;
}

// Exactly five digits of `v` (< 10^5), leading zeros kept.
inline void put_5_digits(char* out, uint32_t v) {
  out[4] = char('0' + v % 10);
  v /= 10;
  unsigned low = (v % 100) * 2, high = (v / 100) * 2;
  out[0] = DIGIT_PAIRS[high];
  out[1] = DIGIT_PAIRS[high + 1];
  out[2] = DIGIT_PAIRS[low];
  out[3] = DIGIT_PAIRS[low + 1];
}

// Exactly ten digits of `v` (< 10^10), leading zeros kept.
inline char* put_10_digits(char* out, uint64_t v) {
  put_5_digits(out, uint32_t(v / 100000));
  put_5_digits(out + 5, uint32_t(v % 100000));
  return out + 10;
}

inline char* pad_to(char* start, char* end, int width) {
  if (end - start >= width) return end;
  memcpy(end, "                ", 16);
  return start + width;
}

// "%-<width>d" of a 32-bit signed value.
inline char* put_int_left(char* out, int32_t v, int width) {
  char* p = out;
  uint32_t magnitude = uint32_t(v);
  if (v < 0) {
    *p++ = '-';
    magnitude = 0u - magnitude;
  }
  return pad_to(out, put_u32(p, magnitude), width);
}

// "%-<width>u" of a 32-bit unsigned value.
inline char* put_uint_left(char* out, uint32_t v, int width) { return pad_to(out, put_u32(out, v), width); }

// "%0<width>d" of a 32-bit signed value (zeros go after the sign).
inline char* put_int_zero(char* out, int32_t v, int width) {
  char digits[12];
  uint32_t magnitude = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
  int n = int(put_u64(digits, magnitude) - digits);
  char* p = out;
  if (v < 0) *p++ = '-';
  for (int pad = width - n - (v < 0 ? 1 : 0); pad > 0; --pad) *p++ = '0';
  memcpy(p, digits, size_t(n));
  return p + n;
}

inline constexpr char HEX_LOWER[] = "0123456789abcdef";

// "00" .. "ff"
struct HexPairs {
  char text[512];
  constexpr HexPairs() : text() {
    for (int b = 0; b < 256; ++b) {
      text[2 * b] = HEX_LOWER[b >> 4];
      text[2 * b + 1] = HEX_LOWER[b & 15];
    }
  }
};
inline constexpr HexPairs HEX_PAIRS;

// "%02x" of one byte.
inline char* put_hex_byte(char* out, uint8_t b) {
  memcpy(out, HEX_PAIRS.text + 2 * b, 2);
  return out + 2;
}

// "0x%02x" of a 32-bit unsigned value: lower-case, at least two digits.
inline char* put_hex_status(char* out, uint32_t v) {
  out[0] = '0';
  out[1] = 'x';
  if (v < 256) return put_hex_byte(out + 2, uint8_t(v));
  int digits = 0;
  for (uint32_t t = v; t != 0; t >>= 4) ++digits;
  char* p = out + 2;
  for (int i = digits - 1; i >= 0; --i) *p++ = HEX_LOWER[(v >> (4 * i)) & 15];
  return p;
}

// "%-14.10f" of a float widened to double.
//
// A finite float is m * 2^e with m < 2^24. For e < 0 the integer part is
// m >> -e and the fraction f / 2^-e (f < 2^24); f * 10^10 < 2^58 fits in 64
// bits, so the ten fraction digits are that product shifted right by -e,
// rounded to nearest with ties to even on the exact remainder, which is what
// printf does with the exact binary value. For 0 <= e <= 40 the value is an
// integer below 2^64. Larger magnitudes (above 2^64) go to std::to_chars,
// which is exact for fixed precision as well. NaN and infinity follow glibc:
// "nan", "-nan", "inf", "-inf".
inline char* put_float_fixed10(char* out, float value) {
  constexpr int WIDTH = 14;
  uint32_t bits;
  memcpy(&bits, &value, 4);
  bool negative = (bits >> 31) != 0;
  uint32_t exponent_bits = (bits >> 23) & 0xFF;
  uint32_t fraction_bits = bits & 0x7FFFFF;
  char* p = out;
  if (exponent_bits == 0xFF) {
    if (negative) *p++ = '-';
    memcpy(p, fraction_bits != 0 ? "nan" : "inf", 3);
    return pad_to(out, p + 3, WIDTH);
  }
  uint64_t m;
  int e;
  if (exponent_bits == 0) {
    m = fraction_bits;
    e = -149;
  } else {
    m = fraction_bits | 0x800000u;
    e = int(exponent_bits) - 150;
  }
  if (e > 40) {
    std::to_chars_result r = std::to_chars(out, out + 64, double(value), std::chars_format::fixed, 10);
    return pad_to(out, r.ptr, WIDTH);
  }
  if (negative) *p++ = '-';
  uint64_t integer, fraction10;
  if (e >= 0) {
    integer = m << e;
    fraction10 = 0;
  } else {
    int k = -e;
    if (k >= 59) {
      // m < 2^24, so m * 10^10 < 2^58 <= half of 2^k: rounds to zero.
      integer = 0;
      fraction10 = 0;
    } else {
      integer = k < 64 ? m >> k : 0;
      uint64_t f = m & ((uint64_t(1) << k) - 1);
      uint64_t scaled = f * 10000000000ull;
      fraction10 = scaled >> k;
      uint64_t rest = scaled & ((uint64_t(1) << k) - 1);
      uint64_t half = uint64_t(1) << (k - 1);
      if (rest > half || (rest == half && (fraction10 & 1))) ++fraction10;
      if (fraction10 == 10000000000ull) {
        fraction10 = 0;
        ++integer;
      }
    }
  }
  p = integer <= UINT32_MAX ? put_u32(p, uint32_t(integer)) : put_u64(p, integer);
  *p++ = '.';
  p = put_10_digits(p, fraction10);
  return pad_to(out, p, WIDTH);
}

// Longest text put_float_fixed10 writes: sign, 39 integer digits, point,
// ten digits.
inline constexpr int FLOAT_FIELD_MAX = 52;

}  // namespace numfmt
