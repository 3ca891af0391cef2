// Checksum kernels of the registry subsystem, exposed so that the tests and
// benchmarks can compare the fast forms against the plain byte loops.
#pragma once

#include <cstdint>

// Raw reflected CRC-32 register update (polynomial 0xEDB88320), not inverted.
uint32_t crc32_bytewise(uint32_t reg, const uint8_t* bytes, uint32_t count);
uint32_t crc32_slice16(uint32_t reg, const uint8_t* bytes, uint32_t count);

// Running sums: for each byte, sum_a += byte, then sum_b += sum_a (mod 2^32).
void running_sums_bytewise(uint32_t& sum_a, uint32_t& sum_b, const uint8_t* bytes, uint32_t count);
void running_sums_portable(uint32_t& sum_a, uint32_t& sum_b, const uint8_t* bytes, uint32_t count);

// The kernels the decoder uses: the fastest available form of each.
uint32_t crc32_raw(uint32_t reg, const uint8_t* bytes, uint32_t count);  // not inverted
void running_sums(uint32_t& sum_a, uint32_t& sum_b, const uint8_t* bytes, uint32_t count);
