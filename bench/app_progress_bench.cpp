// The progress line is printed for every frame: its own formatter against
// the same line made with snprintf.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "app.h"

namespace {

// Formats one progress line per iteration in two ways; both loops compute their figures with the
// same function inside the timed part, so its cost is in both results. The counter gives about
// 3000 frames per second: i = 6000 means 6001 done, 393999 remaining, 2 s elapsed and a rate of
// 3000.5.
Progress figures(uint64_t i) { return measure_progress(i + 1, 400000, int32_t(i / 3000)); }

void BM_ProgressLine(benchmark::State& state) {
  char line[PROGRESS_LINE_CAPACITY];
  uint64_t i = 0;
  for (auto _ : state) {
    Progress p = figures(i);
    int n = format_progress_line(line, sizeof line, uint32_t(i), 123, 14, 5, "09.512500", p);
    benchmark::DoNotOptimize(n);
    // Passing the buffer as well keeps the stored characters from being optimized away.
    benchmark::DoNotOptimize(line);
    ++i;
  }
}
BENCHMARK(BM_ProgressLine);

void BM_ProgressLineSnprintf(benchmark::State& state) {
  char line[PROGRESS_LINE_CAPACITY];
  uint64_t i = 0;
  for (auto _ : state) {
    Progress p = figures(i);
    int n = snprintf(line, sizeof line,
                     "\rFrame#: %08x, IRIG Day %d %02d:%02d:%s, Frames Remaining: %lld, Frames/Sec: "
                     "%8.1lf, EST Time: %8.1lf Sec         ",
                     uint32_t(i), 123, 14, 5, "09.512500", (long long)p.remaining, p.rate, p.estimate);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(line);
    ++i;
  }
}
BENCHMARK(BM_ProgressLineSnprintf);

}  // namespace

BENCHMARK_MAIN();
