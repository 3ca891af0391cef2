// Reading a whole recording through the frame source: next_frame plus
// fill_decode_area over a generated recording of just over 1 GB in /tmp,
// next to `cat` over the same files from the page cache.
//
// The recording is written with the tests' fixture writer (compiled in here,
// as the benchmarks do not link it) and removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "pdd.h"
#include "recording.h"

namespace {

// Compares reading a generated recording through the frame source with running cat over the same
// files. The program writes the segments, reads them once so that they are in the page cache, runs
// the benchmarks and removes the directory. Paths, sizes and the expected frame count travel
// through one shared record, which must be filled before the file benchmarks run. A further
// benchmark, independent of the files, times the decoding and formatting of the seconds text.
constexpr int SEGMENTS = 4;
constexpr uint32_t FRAMES_PER_SEGMENT = 10000;  // 4 x 10000 x 25088 bytes = 1.0 GB

struct BenchRecording {
  std::string dir;
  std::string first;  // REC.01
  std::string cat_command;
  uint64_t bytes = 0;
  uint64_t frames = 0;
  int32_t frame_size = 0;
};

BenchRecording& recording() {
  static BenchRecording r;
  return r;
}

void write_recording(int32_t frame_size) {
  BenchRecording& r = recording();
  // The process id keeps runs at the same time out of each other's directory.
  r.dir = "/tmp/nebcsv-bench-" + std::to_string(getpid());
  std::filesystem::create_directories(r.dir);
  r.frame_size = frame_size;
  r.cat_command = "cat";
  uint32_t number = 1;
  for (int s = 1; s <= SEGMENTS; ++s) {
    std::vector<uint32_t> numbers;
    // Numbering goes on across segments: the second starts at 10001.
    for (uint32_t i = 0; i < FRAMES_PER_SEGMENT; ++i) numbers.push_back(number++);
    std::vector<fixture::Bytes> frames = fixture::numbered_frames(frame_size, numbers);
    for (auto& f : frames)  // some payload, so copies move real bytes
      for (size_t i = 512; i < f.size(); i += 64) f[i] = uint8_t(i);
    char name[32];
    snprintf(name, sizeof name, "/REC.%02d", s);
    std::string path = r.dir + name;
    // Only the first segment gets a dataset prefix; the others are given an empty one.
    fixture::write_segment(path, s == 1 ? fixture::dataset_prefix(0, fixture::Bytes(16)) : fixture::Bytes{},
                           frames);
    if (s == 1) r.first = path;
    r.cat_command += " " + path;
    r.bytes += std::filesystem::file_size(path);
  }
  r.frames = uint64_t(SEGMENTS) * FRAMES_PER_SEGMENT;
  r.cat_command += " > /dev/null";
}

// Runs `body` with standard output sent to /dev/null (the start-up messages).
template <typename F>
auto quietly(F body) {
  // Text buffered before this point belongs on the real standard output, so it is flushed before
  // descriptor 1 is switched.
  fflush(stdout);
  int saved = dup(1);
  int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 1);
  close(null_fd);
  auto result = body();
  // Flushed again before switching back, or the body's buffered text would appear on the real
  // output.
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return result;
}

void report(benchmark::State& state, uint64_t frames) {
  BenchRecording& r = recording();
  // Each iteration reads the whole recording, so the byte total is its size times the iterations;
  // the caller passes frames already summed over all iterations.
  state.SetBytesProcessed(int64_t(r.bytes) * state.iterations());
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void BM_ReadRecording(benchmark::State& state, bool fill) {
  BenchRecording& r = recording();
  auto set = std::make_unique<RecordingSet>();
  auto header = std::make_unique<DatasetHeader>();
  auto image = std::make_unique<RegistryImage>();
  auto source = std::make_unique<FrameSource>();
  auto area = std::make_unique<DecodeArea>();
  RecordingSetResult found;
  if (quietly([&] { return find_recording_set(r.first.c_str(), "DATASET", *set, found); }) != 0) {
    state.SkipWithError("recording set not found");
    return;
  }
  uint64_t frames = 0;
  IrigTime time{};
  for (auto _ : state) {
    // A pass uses up the source, so it is opened and closed in each iteration, and that cost is
    // part of the result.
    int opened = quietly([&] { return open_recording(r.first.c_str(), false, *set, *header, image->bytes, *source); });
    if (opened != 0) {
      state.SkipWithError("open failed");
      return;
    }
    uint64_t count = 0;
    // Ends at a null record, or once frame_finished says so after the frame is counted; the count
    // is then checked against the frames written.
    while (const uint8_t* record = next_frame(*source)) {
      if (fill) {
        fill_decode_area(record, source->frame_size, *area);
        decode_record_irig_time(record, time);
        benchmark::DoNotOptimize(area->bytes[0x3000]);
      }
      benchmark::DoNotOptimize(record);
      ++count;
      if (frame_finished(*source)) break;
    }
    close_recording(*source);
    if (count != r.frames) state.SkipWithError("wrong number of frames");
    frames += count;
  }
  report(state, frames);
}

void BM_Cat(benchmark::State& state) {
  BenchRecording& r = recording();
  for (auto _ : state) {
    // The command runs in a child process, whose work is not in this process's CPU time, so
    // wall-clock time is measured and passed on by hand.
    auto start = std::chrono::steady_clock::now();
    if (std::system(r.cat_command.c_str()) != 0) state.SkipWithError("cat failed");
    auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  report(state, r.frames * state.iterations());
}

// The seconds text is made twice per frame (CSV row and progress line).
void BM_FormatIrigSeconds(benchmark::State& state) {
  char out[64];
  uint32_t i = 0;
  for (auto _ : state) {
    IrigTime t;
    // Both numbers have up to four decimal digits, packed below at 4 bits each: i = 12 gives f =
    // 5028 and s = 12, passed as 0x5028 and 0x0012.
    uint32_t s = i % 6000, f = (i * 7919) % 10000;
    decode_irig_time((f / 1000) << 12 | (f / 100 % 10) << 8 | (f / 10 % 10) << 4 | f % 10,
                     (s / 1000) << 12 | (s / 100 % 10) << 8 | (s / 10 % 10) << 4 | s % 10, 0, 0, t);
    benchmark::DoNotOptimize(format_irig_seconds(t.seconds, out));
    ++i;
  }
}

}  // namespace

BENCHMARK(BM_FormatIrigSeconds);
BENCHMARK(BM_Cat)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_ReadRecording, next_frame_and_fill_decode_area, true)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_ReadRecording, next_frame_only, false)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  write_recording(FRAME_SIZE_LONG);
  if (std::system(recording().cat_command.c_str()) != 0) return 1;  // into the page cache
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(recording().dir);
  return 0;
}
