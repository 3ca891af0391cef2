// Buffer checksums over 64 B, 1 KB and 8 KB: our kernels next to the plain
// byte loops and the CRC-32 of the compression libraries, in one run.
#include <benchmark/benchmark.h>

#include <vector>

#include "checksum.h"
#include "pdd.h"

#if defined(NEBCSV_BENCH_LIBDEFLATE)
#include <libdeflate.h>
#endif
#if defined(NEBCSV_BENCH_ZLIB)
#include <zlib.h>
#endif

namespace {

// Measures the throughput of several checksum kernels over the same pseudo-random bytes. One
// template builds the input, times the kernel and reports the bytes processed; each benchmark only
// wraps its kernel in a lambda taking pointer and length, so setup and loop are the same for all.
// The results are kept alive but not compared with each other.
std::vector<uint8_t> data_of(size_t n) {
  std::vector<uint8_t> d(n);
  // The start value is fixed, so each kernel and each run reads the same bytes, and it is not
  // zero, since these shifts and xors would turn zero into zero forever.
  uint32_t x = 2463534242u;
  for (uint8_t& b : d) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x);
  }
  return d;
}

template <typename F>
void run(benchmark::State& state, F kernel) {
  // The buffer is filled before the loop, so making it is not timed.
  std::vector<uint8_t> d = data_of(size_t(state.range(0)));
  uint32_t n = uint32_t(d.size());
  for (auto _ : state) {
    uint32_t r = kernel(d.data(), n);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void BM_crc32_raw(benchmark::State& s) {
  run(s, [](const uint8_t* p, uint32_t n) { return crc32_raw(CHECKSUM_SEED, p, n); });
}
void BM_crc32_slice16(benchmark::State& s) {
  run(s, [](const uint8_t* p, uint32_t n) { return crc32_slice16(CHECKSUM_SEED, p, n); });
}
void BM_crc32_byte_loop(benchmark::State& s) {
  run(s, [](const uint8_t* p, uint32_t n) { return crc32_bytewise(CHECKSUM_SEED, p, n); });
}
#if defined(NEBCSV_BENCH_LIBDEFLATE)
void BM_crc32_libdeflate(benchmark::State& s) {
  run(s, [](const uint8_t* p, uint32_t n) { return libdeflate_crc32(CHECKSUM_SEED, p, n); });
}
#endif
#if defined(NEBCSV_BENCH_ZLIB)
void BM_crc32_zlib(benchmark::State& s) {
  run(s, [](const uint8_t* p, uint32_t n) { return uint32_t(crc32(CHECKSUM_SEED, p, n)); });
}
#endif
void BM_running_sums(benchmark::State& s) {
  run(s, [](const uint8_t* p, uint32_t n) {
    uint32_t a = CHECKSUM_SEED, b = 0;
    running_sums(a, b, p, n);
    // Both sums go into the result, so neither can be dropped as unused work.
    return a ^ b;
  });
}
void BM_running_sums_portable(benchmark::State& s) {
  run(s, [](const uint8_t* p, uint32_t n) {
    uint32_t a = CHECKSUM_SEED, b = 0;
    running_sums_portable(a, b, p, n);
    return a ^ b;
  });
}
void BM_running_sums_byte_loop(benchmark::State& s) {
  run(s, [](const uint8_t* p, uint32_t n) {
    uint32_t a = CHECKSUM_SEED, b = 0;
    running_sums_bytewise(a, b, p, n);
    return a ^ b;
  });
}

}  // namespace

// Chained onto the registration, so state.range(0) becomes 64, 1024 and 8192 in turn.
#define SIZES ->Arg(64)->Arg(1024)->Arg(8192)
BENCHMARK(BM_crc32_raw) SIZES;
BENCHMARK(BM_crc32_slice16) SIZES;
BENCHMARK(BM_crc32_byte_loop) SIZES;
#if defined(NEBCSV_BENCH_LIBDEFLATE)
BENCHMARK(BM_crc32_libdeflate) SIZES;
#endif
#if defined(NEBCSV_BENCH_ZLIB)
BENCHMARK(BM_crc32_zlib) SIZES;
#endif
BENCHMARK(BM_running_sums) SIZES;
BENCHMARK(BM_running_sums_portable) SIZES;
BENCHMARK(BM_running_sums_byte_loop) SIZES;
BENCHMARK_MAIN();
