// CSV rows per second: write_csv_row against the same rows made with
// snprintf, for 50, 500 and 5000 selected Float, Int and Status values
// (a third of each). Rows go to /dev/null so the formatting is measured,
// not the disk.
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "output.h"
#include "pdd.h"
#include "recording.h"

namespace {

// Times CSV row output in two ways over one hand-made registry state. The state is built once, on
// first use, and shared; each benchmark first selects how many values it wants, then loops over
// whole rows with a rising frame number. One benchmark leaves the row to the writer, the other
// fetches each value and its status through the pdd getters, formats them with snprintf and writes
// the row with fwrite. Both report rows per second and time per value.
constexpr uint32_t MAX_VALUES = 5000;
constexpr uint32_t BUFFER_BYTES = 4 * MAX_VALUES + 64;
// The tables have room for 5000 rows each without overlap: Status ends at 0x1000 + 32 * 5000 =
// 0x28100, below 0x40000, and Float at 0x40000 + 36 * 5000 = 0x6BF20, below 0x80000.
constexpr uint32_t STATUS_OFFSET = 0x1000;
constexpr uint32_t FLOAT_OFFSET = 0x40000;
constexpr uint32_t INT_OFFSET = 0x80000;

// Stores the word low byte first, whatever the host's byte order.
void put_word(RegistryImage& image, uint32_t at, uint32_t value) {
  image.bytes[at] = uint8_t(value);
  image.bytes[at + 1] = uint8_t(value >> 8);
  image.bytes[at + 2] = uint8_t(value >> 16);
  image.bytes[at + 3] = uint8_t(value >> 24);
}

uint32_t float_bits(float f) {
  uint32_t b;
  memcpy(&b, &f, 4);
  return b;
}

// A registry state made by hand: one buffer holding every value word, one
// Float, Int and Status row per value, all reading through status row 0.
struct Setup {
  std::unique_ptr<RegistryImage> image = std::make_unique<RegistryImage>();
  Pdd pdd;
  std::vector<uint8_t> halves[2];
  std::unique_ptr<SelectionTable> table = std::make_unique<SelectionTable>();
  IrigTime time{123, 10, 20, 5.25};

  Setup() {
    // Fields not set below rely on this: the status row and buffer numbers of Float and Int stay
    // 0, which points them all at status row 0 and the one buffer.
    memset(image->bytes, 0, sizeof image->bytes);
    std::mt19937 rng(42);
    for (uint32_t i = 0; i < MAX_VALUES; ++i) {
      uint32_t s = STATUS_OFFSET + 32 * i;  // Status: key key offset mask shift encoding - buffer
      put_word(*image, s + 8, 4 * i);
      put_word(*image, s + 12, 0x3);
      put_word(*image, s + 20, i % 4);
      uint32_t f = FLOAT_OFFSET + 36 * i;  // Float: ... offset mask shift bias scale status buffer
      put_word(*image, f + 8, 4 * i);
      put_word(*image, f + 12, 0xFFFF);
      // The cast to int comes before the subtraction, so the bias can be negative: -125.0 to
      // 124.875.
      put_word(*image, f + 20, float_bits(float(int(rng() % 2000) - 1000) / 8.0f));
      put_word(*image, f + 24, float_bits(float(rng() % 10000 + 1) / 65536.0f));
      uint32_t n = INT_OFFSET + 32 * i;  // Int: ... offset mask shift bias status buffer
      put_word(*image, n + 8, 4 * i);
      put_word(*image, n + 12, 0xFFFFFFFF);
      put_word(*image, n + 16, uint32_t(rng() % 20));
      put_word(*image, n + 20, uint32_t(int32_t(rng() % 2001) - 1000));
    }
    pdd.image = image.get();
    pdd.tables.image = image.get();
    pdd.tables.table[TABLE_STATUS] = {STATUS_OFFSET, MAX_VALUES};
    pdd.tables.table[TABLE_FLOAT] = {FLOAT_OFFSET, MAX_VALUES};
    pdd.tables.table[TABLE_INT] = {INT_OFFSET, MAX_VALUES};
    for (auto& h : halves) {
      h.resize(BUFFER_BYTES);
      for (auto& b : h) b = uint8_t(rng());
    }
    pdd.buffers = std::make_unique<BufferState[]>(1);
    pdd.buffer_count = 1;
    BufferState& buffer = pdd.buffers[0];
    // A plain pointer into the vector: resizing halves later would leave it dangling.
    buffer.data[0] = halves[0].data();
    buffer.data[1] = halves[1].data();
    buffer.size = BUFFER_BYTES;
    buffer.status[0] = buffer.status[1] = 4;
  }

  // Puts the three types in turn, so 50 gives 17 Float, 17 Int and 16 Status. The count must not
  // pass MAX_VALUES, as entry i reads row i of its table.
  void select(uint32_t count) {
    const int32_t types[3] = {PARAM_FLOAT, PARAM_INT, PARAM_STATUS};
    for (uint32_t i = 0; i < count; ++i) {
      DMapEntry& e = table->entries[i];
      e = DMapEntry{};
      e.registry_index = int32_t(i);
      e.param_type = types[i % 3];
      e.dp_size = 1;
    }
    table->count = count;
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_CsvRow(benchmark::State& state) {
  Setup& s = setup();
  uint32_t count = uint32_t(state.range(0));
  s.select(count);
  CsvWriter w;
  if (!csv_open(w, "/dev/null", true)) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  uint32_t frame = 1;
  for (auto _ : state) write_csv_row(w, *s.table, count, s.pdd, frame++, s.time);
  csv_close(w);
  state.counters["rows_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  // An inverted rate, so time divided by values: 1000 rows of 500 values in 0.01 s give 2e-8 s, or
  // 20 ns.
  state.counters["ns_per_value"] = benchmark::Counter(
      double(state.iterations()) * count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same rows, one snprintf per field.
void BM_CsvRowSnprintf(benchmark::State& state) {
  Setup& s = setup();
  uint32_t count = uint32_t(state.range(0));
  s.select(count);
  FILE* out = fopen("/dev/null", "ab");
  // Large enough that snprintf never cuts a field, which matters because p moves on by the length
  // it wanted to write. The longest value is a Float of 51 characters plus 2, then 12 for the
  // status: 65 of the 80 bytes.
  std::vector<char> row(size_t(count) * 80 + 256);
  uint32_t values[4];
  uint32_t frame = 1;
  char seconds[64];
  for (auto _ : state) {
    char* p = row.data();
    char* end = row.data() + row.size();
    format_irig_seconds(s.time.seconds, seconds);
    p += snprintf(p, size_t(end - p), "\n%d, %d %02d:%02d:%s, ", int32_t(frame++), s.time.day, s.time.hours,
                  s.time.minutes, seconds);
    for (uint32_t i = 0; i < count; ++i) {
      const DMapEntry& e = s.table->entries[i];
      uint32_t status = 0;
      switch (e.param_type) {
        case PARAM_FLOAT: {
          pdd_get_float(s.pdd, e.registry_index, values, &status);
          float f;
          memcpy(&f, values, 4);
          p += snprintf(p, size_t(end - p), "%-14.10f, ", double(f));
          break;
        }
        case PARAM_INT:
          pdd_get_int(s.pdd, e.registry_index, values, &status);
          p += snprintf(p, size_t(end - p), "%-10" PRId32 ", ", int32_t(values[0]));
          break;
        default:
          // Cleared so that a value left from the previous entry cannot be printed if the call
          // stores none.
          values[0] = 0;
          pdd_get_status(s.pdd, e.registry_index, values, &status);
          p += snprintf(p, size_t(end - p), "%-10" PRId32 ", ", int32_t(values[0]));
          break;
      }
      p += snprintf(p, size_t(end - p), "0x%02" PRIx32 ", ", status);
    }
    fwrite(row.data(), 1, size_t(p - row.data()), out);
  }
  fclose(out);
  state.counters["rows_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["ns_per_value"] = benchmark::Counter(
      double(state.iterations()) * count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_CsvRow)->Arg(50)->Arg(500)->Arg(5000);
BENCHMARK(BM_CsvRowSnprintf)->Arg(50)->Arg(500)->Arg(5000);

}  // namespace

BENCHMARK_MAIN();
