// Decoding whole frames: a slot of 96 messages carrying 24 KB in 192
// segments into 96 buffers, half of them CRC-32 and half running sums,
// every buffer closed and checked in every frame.
#include <benchmark/benchmark.h>

#include <memory>

#include "fixture.h"
#include "pdd.h"

namespace {

constexpr uint32_t MESSAGES = 96;
constexpr uint32_t BUFFER = 256;  // bytes per buffer, two segments of 128

struct Setup {
  std::unique_ptr<RegistryImage> image = std::make_unique<RegistryImage>();
  Pdd pdd;
  fixture::Bytes area = fixture::decode_area(1);
  Setup() {
    fixture::RegistrySpec s;
    s.add_slot(MESSAGES, 0);
    s.add_rate_group(0, 2);
    for (uint32_t m = 0; m < MESSAGES; ++m) {
      s.add_slot_message(0x3000 + m * BUFFER, m);
      s.add_message(0, 2, 2 * m);
      s.add_segment(0, s.add_copy(0, BUFFER / 2, m));
      s.add_segment(BUFFER / 2, s.add_copy(BUFFER / 2, BUFFER / 2, m));
      s.add_buffer(0, 0, BUFFER, 1 + m % 2, 0, 0);
    }
    fixture::load_image(*image, fixture::build_registry(s));
    pdd.image = image.get();
    if (pdd_init(pdd) != 0) throw std::runtime_error(pdd_init_failure_text(pdd));
    for (size_t i = 4; i < area.size(); ++i) area[i] = uint8_t(i * 31);
  }
  ~Setup() { pdd_release(pdd); }
};

void BM_decode_frame(benchmark::State& state) {
  Setup s;
  uint32_t frame = 1;
  for (auto _ : state) {
    fixture::put_u32(s.area, 0, frame++);
    pdd_decode_frame(s.pdd, s.area.data());
    benchmark::DoNotOptimize(s.pdd.buffers[0].status[0]);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * MESSAGES * BUFFER);
  state.SetItemsProcessed(int64_t(state.iterations()));  // frames
}

}  // namespace

BENCHMARK(BM_decode_frame);
BENCHMARK_MAIN();
