// Hostile registries: a registry that uses every table, mutated word by word
// (directory offsets and counts, row indices, offsets, lengths, divisors,
// sizes), must either be refused by pdd_init or decode frames and serve
// every parameter the selection loader accepts without leaving its memory.
// The sanitizer build turns any stray access into a failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base.h"
#include "fixture.h"
#include "output.h"
#include "pdd.h"
#include "recording.h"

using namespace fixture;

namespace {

constexpr uint32_t DIRECTORY = 0x100;  // where build_registry puts the directory
constexpr uint32_t FRAMES = 6;

// A registry under test, with a selection of every parameter type and a
// CSV file, all in a fresh working directory.
struct Registry {
  TempDir dir;
  std::string old_cwd = std::filesystem::current_path().string();
  std::unique_ptr<RegistryImage> image = std::make_unique<RegistryImage>();
  std::unique_ptr<uint8_t[]> value = std::make_unique<uint8_t[]>(VALUE_BUFFER_WORDS * 4);
  std::unique_ptr<SelectionTable> table = std::make_unique<SelectionTable>();
  CsvWriter writer;
  Pdd pdd;
  Registry() {
    pdd.image = image.get();
    EXPECT_TRUE(fixture::enter_directory(dir.path));
    EXPECT_TRUE(csv_open(writer, "rows.csv", true));
  }
  ~Registry() {
    csv_close(writer);
    pdd_release(pdd);
    EXPECT_TRUE(fixture::enter_directory(old_cwd));
  }
};

void set_word(RegistryImage& image, uint32_t word, uint32_t value) {
  store_u32le(image.bytes + size_t(word) * 4, value);
}

// Values that sit on the edges the checks guard: small indices, the decode
// area and image sizes, the top of the 32-bit range.
constexpr uint32_t EDGE_VALUES[] = {0,        1,          2,          3,          4,          5,
                                    6,        7,          8,          0x1F,       0xFF,       0xFFFF,
                                    39996,    40000,      0x3000,     0x6000,     0x100000,   0x3FFFFC,
                                    0x400000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFC, 0xFFFFFFFF};

uint32_t mutated_value(std::mt19937& rng, uint32_t original) {
  uint32_t pick = uint32_t(rng() % (std::size(EDGE_VALUES) + 4));
  if (pick < std::size(EDGE_VALUES)) return EDGE_VALUES[pick];
  switch (pick - std::size(EDGE_VALUES)) {
    case 0:
      return original + 1;
    case 1:
      return original - 1;
    case 2:
      return original ^ (1u << (rng() % 32));
    default:
      return uint32_t(rng());
  }
}

// Buffer sizes above this cost the sanitizer build a large allocation each
// (shadow memory for both halves, seconds per registry); the fuzz target
// for registries takes the sizes up to the top of the range.
constexpr uint32_t LARGE_SIZE = 0x1000000;

bool is_size_word(const RegistrySpec& desc, uint32_t word) {
  uint32_t first = table_offset(desc, TABLE_BUFFERS) / 4;
  return word >= first && word < first + 6 * desc.tables[TABLE_BUFFERS].size() && (word - first) % 6 == 2;
}

// Runs one registry image through pdd_init and, when it is accepted, the
// decoder, the typed reads and (unless told not to) the selection loader
// and one CSV row. Returns the status.
int exercise(Registry& reg, const Bytes& tail, bool with_selection = true) {
  int status = pdd_init(reg.pdd);
  EXPECT_LE(status, PDD_OK);
  EXPECT_GE(status, PDD_OUT_OF_MEMORY);
  if (status <= PDD_BAD_DIRECTORY) {
    EXPECT_STRNE(pdd_init_failure_text(reg.pdd), "") << status;
  }
  if (status == PDD_OK) {
    decode_frames(reg.pdd, tail.data(), tail.size(), FRAMES);
    read_safe_params(reg.pdd, reg.value.get(), 64);
    if (!with_selection) return status;
    Bytes selection = build_selection(robust_selection());
    SelectionLoad load;
    int32_t count = load_consume_config(selection.data(), selection.size(), reg.pdd, *reg.table, load);
    EXPECT_EQ(count, int32_t(robust_selection().size()));
    for (int32_t i = 0; i < count; ++i) {
      const DMapEntry& e = reg.table->entries[i];
      if (e.registry_index >= 0) {
        EXPECT_TRUE(pdd_param_is_safe(reg.pdd, e.param_type, e.registry_index));
      }
    }
    IrigTime time{};
    EXPECT_TRUE(write_csv_row(reg.writer, *reg.table, uint32_t(count), reg.pdd, FRAMES, time));
  }
  return status;
}

}  // namespace

// The unmutated registry is the baseline: accepted, every buffer checked
// clean, every parameter readable. Without this the mutations would only
// test refusals.
TEST(RobustRegistry, BaselineDecodesAndReadsEveryParameter) {
  RegistrySpec desc = robust_registry();
  Registry reg;
  load_image(*reg.image, build_registry(desc));
  ASSERT_EQ(pdd_init(reg.pdd), PDD_OK);
  for (uint32_t f = 1; f <= FRAMES; ++f) {
    Bytes area = robust_area(desc, f);
    pdd_decode_frame(reg.pdd, area.data());
  }
  for (uint32_t b = 0; b < reg.pdd.buffer_count; ++b) {
    const BufferState& s = reg.pdd.buffers[b];
    EXPECT_EQ(s.status[read_half(reg.pdd, s)], 0u) << "buffer " << b;
  }
  EXPECT_EQ(read_safe_params(reg.pdd, reg.value.get(), 64), 9u);
}

// Single and double word mutations anywhere in the header fields the checks
// read, the directory and the rows.
TEST(RobustRegistry, MutatedWordsAreRefusedOrStayInsideMemory) {
  RegistrySpec desc = robust_registry();
  Bytes clean = build_registry(desc);
  Bytes tail = robust_area(desc, 1);
  Registry reg;
  load_image(*reg.image, clean);
  const uint32_t words = uint32_t(clean.size() / 4) - 1;  // the terminator stays
  const uint32_t directory_first = DIRECTORY / 4 + 4, directory_end = directory_first + 32;

  std::mt19937 rng(20261230);
  int accepted = 0, refused = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    uint32_t changes = 1 + rng() % 2;
    std::vector<uint32_t> touched;
    for (uint32_t c = 0; c < changes; ++c) {
      // A third of the changes hit the directory, the rest any word.
      uint32_t w = rng() % 3 == 0 ? directory_first + rng() % (directory_end - directory_first)
                                  : 3 + rng() % (words - 3);
      touched.push_back(w);
      uint32_t value = mutated_value(rng, registry_word(*reg.image, w));
      if (is_size_word(desc, w) && value > LARGE_SIZE) value &= LARGE_SIZE - 1;
      set_word(*reg.image, w, value);
    }
    // The selection loader, with its files, runs for every third registry.
    if (exercise(reg, tail, trial % 3 == 0) == PDD_OK)
      ++accepted;
    else
      ++refused;
    for (uint32_t w : touched) set_word(*reg.image, w, get_u32(clean, size_t(w) * 4));
    if (HasFailure()) {
      ADD_FAILURE() << "trial " << trial;
      break;
    }
  }
  // Both outcomes must occur, or the mutations miss what they aim at.
  EXPECT_GT(accepted, 100);
  EXPECT_GT(refused, 100);
}
