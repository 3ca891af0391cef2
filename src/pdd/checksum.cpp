// The two buffer checksums: a raw reflected CRC-32 register and a pair of
// running byte sums. Both run over every copied byte of every frame, so each
// has a fast form next to the plain byte loop that defines it.
#include "checksum.h"

#include <algorithm>
#include <array>

#include "base.h"
#include "pdd.h"

#if defined(NEBCSV_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define NEBCSV_RUNNING_SUMS_SSE2 1
#endif

namespace {

using CrcTables = std::array<std::array<uint32_t, 256>, 16>;

// tables[0][i] is the CRC of the single byte i; tables[k][i] that of byte i
// followed by k zero bytes, which lets sixteen bytes be folded at once.
constexpr CrcTables make_crc_tables() {
  CrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1u)));
    t[0][i] = r;
  }
  for (int k = 1; k < 16; ++k)
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr CrcTables CRC_TABLES = make_crc_tables();

}  // namespace

uint32_t crc32_bytewise(uint32_t reg, const uint8_t* bytes, uint32_t count) {
  const auto& t = CRC_TABLES[0];
  for (uint32_t i = 0; i < count; ++i) reg = (reg >> 8) ^ t[(reg ^ bytes[i]) & 0xFF];
  return reg;
}

uint32_t crc32_slice16(uint32_t reg, const uint8_t* p, uint32_t count) {
  const auto& t = CRC_TABLES;
  while (count >= 16) {
    uint32_t a = load_u32le(p) ^ reg;
    uint32_t b = load_u32le(p + 4);
    uint32_t c = load_u32le(p + 8);
    uint32_t d = load_u32le(p + 12);
    reg = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
          t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^ t[7][c & 0xFF] ^
          t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^ t[3][d & 0xFF] ^
          t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
    p += 16;
    count -= 16;
  }
  return crc32_bytewise(reg, p, count);
}

uint32_t crc32_raw(uint32_t reg, const uint8_t* bytes, uint32_t count) {
  if (count == 0) return reg;
#if defined(NEBCSV_HAVE_LIBDEFLATE)
  // The library keeps its register inverted before and after each call.
  return libdeflate_crc32(reg ^ 0xFFFFFFFFu, bytes, count) ^ 0xFFFFFFFFu;
#else
  return crc32_slice16(reg, bytes, count);
#endif
}

void running_sums_bytewise(uint32_t& sum_a, uint32_t& sum_b, const uint8_t* bytes, uint32_t count) {
  uint32_t a = sum_a, b = sum_b;
  for (uint32_t i = 0; i < count; ++i) {
    a += bytes[i];
    b += a;
  }
  sum_a = a;
  sum_b = b;
}

// Over a block of n bytes b_0..b_(n-1): sum_b grows by n*sum_a + sum of
// (n-i)*b_i and sum_a by the sum of the b_i, all modulo 2^32.
void running_sums_portable(uint32_t& sum_a, uint32_t& sum_b, const uint8_t* p, uint32_t count) {
  uint32_t a = sum_a, b = sum_b;
  while (count >= 8) {
    uint32_t s = uint32_t(p[0]) + p[1] + p[2] + p[3] + p[4] + p[5] + p[6] + p[7];
    uint32_t w = 8u * p[0] + 7u * p[1] + 6u * p[2] + 5u * p[3] + 4u * p[4] + 3u * p[5] + 2u * p[6] + p[7];
    b += 8u * a + w;
    a += s;
    p += 8;
    count -= 8;
  }
  sum_a = a;
  sum_b = b;
  running_sums_bytewise(sum_a, sum_b, p, count);
}

#if defined(NEBCSV_RUNNING_SUMS_SSE2)
static uint32_t lanes_sum(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return uint32_t(_mm_cvtsi128_si32(v));
}

void running_sums(uint32_t& sum_a, uint32_t& sum_b, const uint8_t* p, uint32_t count) {
  uint32_t blocks = count / 16;
  if (blocks > 0) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i w_lo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i w_hi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    __m128i v_sum = zero;     // byte sums of the blocks so far
    __m128i v_before = zero;  // sum over blocks of the byte sums before each
    __m128i v_weighted = zero;
    for (uint32_t k = 0; k < blocks; ++k) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * size_t(k)));
      v_before = _mm_add_epi32(v_before, v_sum);
      v_sum = _mm_add_epi32(v_sum, _mm_sad_epu8(x, zero));
      __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), w_lo);
      __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), w_hi);
      v_weighted = _mm_add_epi32(v_weighted, _mm_add_epi32(lo, hi));
    }
    uint32_t n = blocks * 16;
    sum_b += n * sum_a + 16u * lanes_sum(v_before) + lanes_sum(v_weighted);
    sum_a += lanes_sum(v_sum);
    p += n;
    count -= n;
  }
  running_sums_bytewise(sum_a, sum_b, p, count);
}
#else
void running_sums(uint32_t& sum_a, uint32_t& sum_b, const uint8_t* p, uint32_t count) {
  running_sums_portable(sum_a, sum_b, p, count);
}
#endif

uint32_t crc32_of_bytes(const uint8_t* bytes, size_t count) {
  uint32_t reg = 0xFFFFFFFFu;
  // The kernels take 32-bit counts.
  for (size_t at = 0; at < count;) {
    uint32_t part = uint32_t(std::min<size_t>(count - at, size_t(1) << 30));
    reg = crc32_raw(reg, bytes + at, part);
    at += part;
  }
  return reg ^ 0xFFFFFFFFu;
}
