// Property: any bytes as a registry image either make pdd_init refuse with a
// documented status, or decoding frames from the input's tail, reading every
// parameter the selection loader would accept, and loading a selection of
// every parameter type and writing its CSV row stay inside memory; and the
// decode plan of every other buffer, decoding frame records made from the
// tail, leaves those buffers as the table walk over the filled decode area
// leaves them, and the others untouched.
//
// Input: the registry image from byte 0; the bytes past its registry_size
// (when the input is longer) fill the decode area of frames 1, 2, 3, ...
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base.h"
#include "fixture.h"
#include "fuzz_support.h"
#include "output.h"
#include "pdd.h"
#include "recording.h"
#include "report.h"

namespace {

struct RegistryRun {
  std::unique_ptr<RegistryImage> image = std::make_unique<RegistryImage>();
  std::unique_ptr<uint8_t[]> value = std::make_unique<uint8_t[]>(VALUE_BUFFER_WORDS * 4);
  size_t dirty = REGISTRY_BYTES;  // image bytes that may be non-zero
  std::unique_ptr<SelectionTable> table = std::make_unique<SelectionTable>();
  fixture::Bytes selection = fixture::build_selection(fixture::robust_selection());
  Pdd pdd;
};

RegistryRun& run_state() {
  static RegistryRun* run = nullptr;
  if (run != nullptr) return *run;
  run = new RegistryRun();
  return *run;
}

constexpr uint32_t FRAMES = 6;
constexpr uint32_t MAX_ROWS_READ = 4096;
constexpr uint64_t MAX_BUFFER_BYTES_COMPARED = 16u << 20;

bool same_state(const BufferState& a, const BufferState& b) {
  for (int h = 0; h < 2; ++h)
    if (a.status[h] != b.status[h] || memcmp(a.data[h], b.data[h], a.reserved) != 0) return false;
  return a.reserved == b.reserved && a.last_seq == b.last_seq && a.prev_seq == b.prev_seq && a.sum_a == b.sum_a && a.sum_b == b.sum_b &&
         a.checks == b.checks && a.checksum_mismatches == b.checksum_mismatches &&
         a.stale_words == b.stale_words;
}

bool untouched(const BufferState& s) {
  for (int h = 0; h < 2; ++h) {
    if (s.status[h] != STATUS_NO_DATA) return false;
    for (uint32_t i = 0; i < s.reserved; ++i)
      if (s.data[h][i] != 0) return false;
  }
  return s.last_seq == 0 && s.sum_a == CHECKSUM_SEED && s.sum_b == 0 && s.checks == 0;
}

// Frames 1.. from records cut from the tail, decoded by the table walk and
// by the plan of the even buffers.
void check_decode_plan(RegistryImage& image, const uint8_t* tail, size_t tail_size, int32_t frame_size) {
  Pdd walk, planned;
  walk.image = planned.image = &image;
  if (pdd_init(walk) != PDD_OK || pdd_init(planned) != PDD_OK) return;
  std::vector<uint8_t> read(walk.buffer_count);
  for (uint32_t b = 0; b < walk.buffer_count; b += 2) read[b] = 1;
  DecodePlan plan;
  pdd_plan_decode(planned, read.data(), frame_size, plan);
  auto area = std::make_unique<DecodeArea>();
  std::vector<uint8_t> record(size_t(frame_size), 0);
  for (uint32_t f = 1; f <= FRAMES; ++f) {
    size_t at = size_t(f - 1) * size_t(frame_size);
    std::fill(record.begin(), record.end(), 0);
    if (at < tail_size) memcpy(record.data(), tail + at, std::min(tail_size - at, record.size()));
    store_u32le(record.data(), f);
    fill_decode_area(record.data(), frame_size, *area);
    pdd_decode_frame(walk, area->bytes);
    pdd_decode_record(planned, plan, record.data(), *area);
  }
  for (uint32_t b = 0; b < walk.buffer_count; ++b) {
    bool ok = read[b] ? same_state(walk.buffers[b], planned.buffers[b]) : untouched(planned.buffers[b]);
    if (!ok) fuzz::broken("the decode plan leaves a buffer unlike the table walk");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::enter_workdir();
  RegistryRun& r = run_state();
  size_t stored = size < REGISTRY_BYTES ? size : REGISTRY_BYTES;
  memset(r.image->bytes, 0, r.dirty);
  memcpy(r.image->bytes, data, stored);
  r.dirty = stored;
  r.pdd.image = r.image.get();

  int status = pdd_init(r.pdd);
  if (status > 0 || status < PDD_OUT_OF_MEMORY) fuzz::broken("pdd_init status outside the documented set");
  if (status <= PDD_BAD_DIRECTORY && pdd_init_failure_text(r.pdd)[0] == '\0')
    fuzz::broken("refusal without a failure text");
  report_pdd_init(r.pdd, status, "DATASET");
  if (status != PDD_OK) return 0;

  uint32_t registry_size = size >= 8 ? load_u32le(data + 4) : 0;
  const uint8_t* tail = size > registry_size ? data + registry_size : nullptr;
  size_t tail_size = size > registry_size ? size - registry_size : 0;
  fixture::decode_frames(r.pdd, tail, tail_size, FRAMES);
  fixture::read_safe_params(r.pdd, r.value.get(), MAX_ROWS_READ);
  uint64_t buffer_bytes = 0;
  for (uint32_t b = 0; b < r.pdd.buffer_count; ++b) {
    const BufferState& s = r.pdd.buffers[b];
    if (s.reserved > s.size) fuzz::broken("a buffer half reserved past the buffer's size");
    buffer_bytes += s.reserved;
  }
  if (buffer_bytes <= MAX_BUFFER_BYTES_COMPARED)
    check_decode_plan(*r.image, tail, tail_size, size % 2 == 0 ? FRAME_SIZE_LONG : FRAME_SIZE_SHORT);

  // The loader searches the tables row by row for each record; huge tables
  // only make that slower, so they stop here to keep the fuzzer fast.
  for (int k = TABLE_BINARY; k < TABLE_COUNT; ++k)
    if (r.pdd.tables.table[k].count > MAX_ROWS_READ) return 0;
  if (r.pdd.tables.table[TABLE_MESSAGE_HEADERS].count > MAX_ROWS_READ) return 0;
  SelectionLoad load;
  int32_t count = load_consume_config(r.selection.data(), r.selection.size(), r.pdd, *r.table, load);
  if (count != int32_t(fixture::robust_selection().size())) fuzz::broken("the selection did not load");
  for (int32_t i = 0; i < count; ++i) {
    const DMapEntry& e = r.table->entries[i];
    if (e.registry_index >= 0 && !pdd_param_is_safe(r.pdd, e.param_type, e.registry_index))
      fuzz::broken("an entry marked usable fails the safety check");
  }
  CsvWriter writer;
  if (!csv_open(writer, fuzz::NULL_DEVICE, true)) fuzz::broken("cannot open the null device");
  IrigTime time{};
  if (!write_csv_row(writer, *r.table, uint32_t(count), r.pdd, FRAMES, time))
    fuzz::broken("row write failed");
  csv_close(writer);
  return 0;
}
