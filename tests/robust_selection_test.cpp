// Hostile selection files against a registry with every parameter type:
// cut at every length and corrupted at every byte, a file is either refused
// with its documented result or gives entries whose CSV rows are written for
// several frames; an entry marked usable always passes the safety check.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base.h"
#include "fixture.h"
#include "output.h"
#include "pdd.h"
#include "recording.h"

using namespace fixture;

namespace {

constexpr uint32_t FRAMES = 3;

class RobustSelection : public ::testing::Test {
 protected:
  TempDir dir;
  std::string old_cwd = std::filesystem::current_path().string();
  std::unique_ptr<RegistryImage> image = std::make_unique<RegistryImage>();
  std::unique_ptr<SelectionTable> table = std::make_unique<SelectionTable>();
  std::vector<Bytes> areas;
  Pdd pdd;
  CsvWriter writer;

  void SetUp() override {
    ASSERT_TRUE(fixture::enter_directory(dir.path));
    RegistrySpec desc = robust_registry();
    load_image(*image, build_registry(desc));
    pdd.image = image.get();
    ASSERT_EQ(pdd_init(pdd), PDD_OK);
    for (uint32_t f = 1; f <= FRAMES; ++f) areas.push_back(robust_area(desc, f));
    ASSERT_TRUE(csv_open(writer, "rows.csv", true));
  }
  void TearDown() override {
    csv_close(writer);
    pdd_release(pdd);
    ASSERT_TRUE(fixture::enter_directory(old_cwd));
  }

  int32_t load(const Bytes& file) {
    SelectionLoad result;
    return load_consume_config(file.data(), file.size(), pdd, *table, result);
  }

  // Every usable entry is safe to read; rows for a few frames are written.
  void convert(int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      const DMapEntry& e = table->entries[i];
      if (e.registry_index >= 0) {
        ASSERT_TRUE(pdd_param_is_safe(pdd, e.param_type, e.registry_index)) << i;
      }
    }
    IrigTime time{};
    for (uint32_t f = 0; f < FRAMES; ++f) {
      pdd_decode_frame(pdd, areas[f].data());
      ASSERT_TRUE(write_csv_row(writer, *table, uint32_t(count), pdd, f + 1, time));
    }
  }
};

}  // namespace

// Only a file that holds its whole count of records loads; bytes after the
// last record are not read.
TEST_F(RobustSelection, CutAtEveryLength) {
  Bytes whole = build_selection(robust_selection());
  const int32_t records = int32_t(robust_selection().size());
  for (size_t length = 0; length <= whole.size(); ++length) {
    Bytes cut(whole.begin(), whole.begin() + long(length));
    int32_t expected = length == whole.size() ? records : SELECTION_TRUNCATED;
    ASSERT_EQ(load(cut), expected) << "length " << length;
  }
  Bytes longer = whole;
  longer.resize(whole.size() + 50, 0xEE);
  EXPECT_EQ(load(longer), records);
  convert(records);
}

// Every byte of the count and of the records' numeric fields, and of one
// name, set to values that reach the edges. Counts past the file or the
// table are refused.
TEST_F(RobustSelection, CorruptedAtEveryByte) {
  Bytes whole = build_selection(robust_selection());
  const uint8_t values[] = {0x00, 0x01, 0x80, 0xFF};
  int loaded = 0;
  for (size_t at = 0; at < whole.size(); ++at) {
    size_t in_record = (at - 4) % CONFIG_RECORD_SIZE;
    if (at >= 4 + CONFIG_RECORD_SIZE && in_record >= 32) continue;  // names after the first
    for (uint8_t v : values) {
      if (whole[at] == v) continue;
      Bytes file = whole;
      file[at] = v;
      int32_t count = load(file);
      ASSERT_TRUE(count == SELECTION_TRUNCATED || count == SELECTION_TOO_MANY || count >= 0)
          << "byte " << at << " value " << int(v) << " result " << count;
      if (count >= 0) {
        ++loaded;
        convert(count);
      }
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(loaded, 1000);         // most corruptions leave a loadable file
  EXPECT_TRUE(csv_close(writer));  // every row reached the file
}
