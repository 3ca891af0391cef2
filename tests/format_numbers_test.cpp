// The CSV number formatters against the C library's printf, byte for byte,
// over millions of values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "number_format.h"

namespace {

std::string ours_float(float f) {
  // The longest result, the negative of the largest float, takes 51 characters: sign, 39 digits,
  // point and ten decimals. The returned end pointer gives the length, so no terminating NUL is
  // relied on.
  char buf[80];
  char* end = numfmt::put_float_fixed10(buf, f);
  return std::string(buf, end);
}

float from_bits(uint32_t bits) {
  float f;
  memcpy(&f, &bits, 4);
  return f;
}

// Compares one value; returns false (after one failure report) on mismatch.
// NaNs are written as glibc prints them, with their sign, on every platform
// (the Windows C library drops the sign).
bool same_float(float f) {
  char ours[80], theirs[80];
  char* end = numfmt::put_float_fixed10(ours, f);
  int n = std::isnan(f) ? snprintf(theirs, sizeof theirs, "%-14s", std::signbit(f) ? "-nan" : "nan")
                        : snprintf(theirs, sizeof theirs, "%-14.10f", double(f));
  // Lengths are compared first, so memcmp reads just the bytes both sides wrote, and missing or
  // extra padding counts as a mismatch too.
  if (end - ours == n && memcmp(ours, theirs, size_t(n)) == 0) return true;
  uint32_t bits;
  memcpy(&bits, &f, 4);
  ADD_FAILURE() << "bits 0x" << std::hex << bits << ": ours '" << ours_float(f) << "' printf '"
                << std::string(theirs, size_t(n)) << "'";
  return false;
}

TEST(FormatFloat, Examples) {
  // The field is 14 wide and left-aligned: 1.5000000000 has 12 characters and gets two spaces,
  // while 2147483648.0000000000 has 21 and gets none.
  EXPECT_EQ(ours_float(1.5f), "1.5000000000  ");
  EXPECT_EQ(ours_float(-0.0f), "-0.0000000000 ");
  EXPECT_EQ(ours_float(2147483648.0f), "2147483648.0000000000");
  EXPECT_EQ(ours_float(std::numeric_limits<float>::max()),
            "340282346638528859811704183484516925440.0000000000");
  // 3 * 2^-11 = 0.00146484375: a tie at the tenth digit, to even.
  EXPECT_EQ(ours_float(3.0f / 2048), "0.0014648438  ");
  // 0.00048828125 is also a tie, but its tenth digit is already an even 2, so it stays; the 7 in
  // the case above goes up to 8.
  EXPECT_EQ(ours_float(1.0f / 2048), "0.0004882812  ");
}

TEST(FormatFloat, SpecialValuesAsTheHostPrintsThem) {
  const float specials[] = {0.0f,
                            -0.0f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(),
                            from_bits(0x7F800001),
                            from_bits(0xFFC00001),
                            from_bits(1),
                            from_bits(0x80000001),
                            from_bits(0x007FFFFF),
                            std::numeric_limits<float>::min(),
                            -std::numeric_limits<float>::max()};
  // The result is ignored so that each special value is tried and reported, unlike the loops
  // below, which stop at the first mismatch.
  for (float f : specials) same_float(f);
}

TEST(FormatFloat, MatchesPrintfOverRandomBitPatterns) {
  std::mt19937 rng(20140305);
  for (int i = 0; i < 1500000; ++i)
    if (!same_float(from_bits(uint32_t(rng())))) return;
}

TEST(FormatFloat, MatchesPrintfOnDecimalTiesAndNearThem) {
  // Odd multiples of 2^-11 end in a 5 at the eleventh decimal: exact ties.
  for (uint32_t k = 0; k < (1u << 20); ++k) {
    // k stays below 2^20 and so fits a float's 24-bit significand, which makes the scaling exact
    // and keeps the ties true ties. k = 0 also tests -0.0 through the negated call.
    float f = std::ldexp(float(k), -11);
    if (!same_float(f) || !same_float(-f)) return;
  }
  // Large integer parts with tie fractions, and the neighbours of each.
  std::mt19937 rng(7);
  for (int i = 0; i < 200000; ++i) {
    // Setting the low bit makes k odd, hence a tie, and 24 bits still convert to float without
    // rounding. Values reach 16777215 / 2048, just under 8192.
    uint32_t k = (rng() & 0xFFFFFF) | 1;
    float f = std::ldexp(float(k), -11);
    if (!same_float(f) || !same_float(std::nextafter(f, 0.0f)) || !same_float(std::nextafter(f, 1e30f)))
      return;
  }
}

TEST(FormatFloat, MatchesPrintfAcrossEveryExponent) {
  std::mt19937 rng(11);
  for (uint32_t exponent = 0; exponent < 255; ++exponent)
    for (int i = 0; i < 2000; ++i) {
      // The mask keeps the sign and the 23 fraction bits, and the loop supplies the exponent.
      // Exponent 0 gives zeros and subnormals; 255 is left out because it holds infinities and
      // NaNs.
      uint32_t bits = (rng() & 0x807FFFFFu) | exponent << 23;
      if (!same_float(from_bits(bits))) return;
    }
}

TEST(FormatIntegers, MatchPrintf) {
  std::mt19937 rng(3);
  std::vector<uint32_t> values = {0,         1,          9,          10,          99,          100,
                                  999999999, 1000000000, 2147483647, 2147483648u, 4294967295u, 4294967294u};
  // The random shift of 0 to 31 bits spreads the values over all lengths; unshifted draws would
  // nearly all have nine or ten digits.
  for (int i = 0; i < 200000; ++i) values.push_back(uint32_t(rng() >> (rng() % 32)));
  char ours[40], theirs[40];
  for (uint32_t v : values) {
    int n = snprintf(theirs, sizeof theirs, "%-10d", int32_t(v));
    // The formatter fills the buffer before the string is built from its start and returned end.
    // -2147483648 has 11 characters, so it overruns the width of 10 and must come out whole,
    // without padding.
    ASSERT_EQ(std::string(ours, numfmt::put_int_left(ours, int32_t(v), 10)), std::string(theirs, size_t(n)));
    n = snprintf(theirs, sizeof theirs, "%d", int32_t(v));
    ASSERT_EQ(std::string(ours, numfmt::put_int_left(ours, int32_t(v), 0)), std::string(theirs, size_t(n)));
    n = snprintf(theirs, sizeof theirs, "%-10u", v);
    ASSERT_EQ(std::string(ours, numfmt::put_uint_left(ours, v, 10)), std::string(theirs, size_t(n)));
    n = snprintf(theirs, sizeof theirs, "0x%02x", v);
    // Two hex digits are a minimum, not a limit: 9 gives 0x09 and 4294967295 gives 0xffffffff.
    ASSERT_EQ(std::string(ours, numfmt::put_hex_status(ours, v)), std::string(theirs, size_t(n)));
  }
  // The sign counts towards the width of two, so 5 becomes 05 but -5 stays -5, and longer values
  // such as -1000 are not cut.
  for (int v = -1000; v <= 1000; ++v) {
    int n = snprintf(theirs, sizeof theirs, "%02d", v);
    ASSERT_EQ(std::string(ours, numfmt::put_int_zero(ours, v, 2)), std::string(theirs, size_t(n)));
  }
  for (int b = 0; b < 256; ++b) {
    snprintf(theirs, sizeof theirs, "%02x", b);
    ASSERT_EQ(std::string(ours, numfmt::put_hex_byte(ours, uint8_t(b))), std::string(theirs, 2));
  }
}

}  // namespace
