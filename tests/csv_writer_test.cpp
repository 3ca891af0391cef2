// CSV rows: the prefix, every column form, NOT FOUND columns, the group
// status flag, appending, row growth and write errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "base.h"
#include "fixture.h"
#include "engine.h"
#include "output.h"
#include "pdd.h"
#include "recording.h"

using fixture::Bytes;
using fixture::RegistrySpec;

namespace {

uint32_t cp(uint32_t chan, uint32_t param) { return fixture::key_chan_param(chan, param); }
uint32_t fi(uint32_t func, uint32_t inst) { return fixture::key_func_inst(func, inst); }

// Buffer 0 (256 bytes): status word at 0 read by status row 0, then one
// value per row type.
RegistrySpec csv_registry() {
  RegistrySpec s;
  s.add_rate_group(0, 1);
  s.add_buffer(cp(1, 0), fi(1, 1), 256, 0, 0, 0);
  s.add_status_param(cp(1, 1), fi(1, 1), 0, 0xFF, 0, 0, 0);         // status 0 at 0
  s.add_float_param(cp(1, 2), fi(1, 1), 4, ~0u, 0, 0, 0.5f, 0, 0);  // float 0 at 4: raw/2
  s.add_int_param(12, cp(1, 3), fi(1, 1), 8, ~0u, 0, 0, 0, 0);      // int 0 at 8
  s.add_int_param(15, cp(1, 4), fi(1, 1), 8, ~0u, 0, 0, 0, 0);      // uint 0 at 8
  s.add_enum_param(cp(1, 5), fi(1, 1), 12, 0xFFFF, 0, 0, 0);        // enum 0 at 12
  s.add_bytes_param(14, cp(1, 6), fi(1, 1), 16, 8, 0, 0);           // text 0 at 16
  s.add_bytes_param(8, cp(1, 7), fi(1, 1), 24, 4, 0, 0);            // binary 0 at 24
  s.add_bytes_param(9, cp(1, 8), fi(1, 1), 24, 4, 0, 0);            // bitfield 0 at 24
  s.add_status_param(cp(1, 9), fi(1, 1), 12, 0xFFFF, 0, 0, 0);      // status 1 at 12
  return s;
}

class CsvRows : public ::testing::Test {
 protected:
  fixture::TempDir dir;
  Pdd pdd;
  std::unique_ptr<SelectionTable> table = std::make_unique<SelectionTable>();
  IrigTime time{123, 10, 20, 5.25};
  std::string csv = dir.file("out.csv");

  void SetUp() override {
    fixture::setup_hand_pdd(pdd, csv_registry());
    BufferState& b = pdd.buffers[0];
    b.status[1] = 4;
    Bytes half(256, 0);
    fixture::put_u32(half, 4, 3);
    fixture::put_u32(half, 8, uint32_t(-5));
    fixture::put_u32(half, 12, 0xABCD);
    const uint8_t text[8] = {'A', ',', 'B', 0, '\n', 127, 'C', 0xE9};
    std::copy(text, text + 8, half.begin() + 16);
    fixture::put_u32(half, 24, 0xFF00AB01);  // bytes 01 ab 00 ff
    fixture::put_half_bytes(pdd, 0, 1, 0, half);
  }
  void TearDown() override { fixture::release_hand_pdd(pdd); }

  void add(int32_t index, int32_t type, int32_t size = 1) {
    DMapEntry& e = table->entries[table->count++];
    e.registry_index = index;
    e.param_type = type;
    e.dp_size = size;
  }

  // One row per frame number; the file's whole content.
  std::string rows(bool group_status, std::initializer_list<uint32_t> frames = {5}) {
    CsvWriter w;
    EXPECT_TRUE(csv_open(w, csv.c_str(), group_status));
    for (uint32_t f : frames) EXPECT_TRUE(write_csv_row(w, *table, table->count, pdd, f, time));
    EXPECT_TRUE(csv_close(w));
    return fixture::read_text(csv);
  }
};

TEST_F(CsvRows, FloatRowWithAndWithoutStatus) {
  add(0, PARAM_FLOAT);
  EXPECT_EQ(rows(true), "\n5, 123 10:20:05.250000, 1.5000000000  , 0x04, ");
  fixture::write_file(csv, {});
  EXPECT_EQ(rows(false), "\n5, 123 10:20:05.250000, 1.5000000000  , ");
}

TEST_F(CsvRows, EveryColumnForm) {
  struct Case {
    const char* what;
    int32_t index, type, size;
    const char* with_status;
    const char* without_status;
  } cases[] = {
      {"float", 0, PARAM_FLOAT, 1, "1.5000000000  , 0x04, ", "1.5000000000  , "},
      {"int", 0, PARAM_INT, 1, "-5        , 0x04, ", "-5        , "},
      {"uint", 0, PARAM_UINT, 1, "4294967291, 0x04, ", "4294967291, "},
      {"enum", 0, PARAM_ENUM, 1, "205       , 0x04, ", "205       , "},
      {"status reports its half alone", 1, PARAM_STATUS, 1, "205       , 0x04, ", "205       , "},
      {"not found", -1, PARAM_FLOAT, 1, "NOT FOUND, NOT FOUND, ", "NOT FOUND, "},
      {"text", 0, PARAM_TEXT, 2, "A_B---C-, 0x04, ", "A_B---C-, "},
      {"binary size 1", 0, PARAM_BINARY, 1, "0x01ab00ff, 0x04, ", "0x01ab00ff, "},
      {"bitfield size 1", 0, PARAM_BITFIELD, 1, "0x01ab00ff, 0x04, ", "0x01ab00ff, "},
      {"binary size 0", 0, PARAM_BINARY, 0, "0x, 0x04, ", "0x, "},
      {"binary negative size", 0, PARAM_BINARY, -3, "0x, 0x04, ", "0x, "},
  };
  for (const Case& c : cases) {
    for (bool flag : {true, false}) {
      table = std::make_unique<SelectionTable>();
      add(c.index, c.type, c.size);
      fixture::write_file(csv, {});
      EXPECT_EQ(rows(flag),
                std::string("\n5, 123 10:20:05.250000, ") + (flag ? c.with_status : c.without_status))
          << c.what;
    }
  }
}

TEST_F(CsvRows, StatusBitsOfTheStatusParameterJoinTheValue) {
  add(0, PARAM_INT);
  fixture::put_half_bytes(pdd, 0, 1, 0, Bytes{3});
  pdd.buffers[0].status[1] = 8;
  EXPECT_EQ(rows(true), "\n5, 123 10:20:05.250000, -5        , 0x0b, ");
}

TEST_F(CsvRows, PrefixFormsAndAppending) {
  fixture::write_file(csv, Bytes{'o', 'l', 'd'});
  time = IrigTime{7, 3, 4, 59.5};
  EXPECT_EQ(rows(true, {0x80000000u, 0}), "old\n-2147483648, 7 03:04:59.500000, \n0, 7 03:04:59.500000, ");
}

TEST_F(CsvRows, TextCommasBecomeUnderscoresInTheValueBuffer) {
  add(0, PARAM_TEXT, 2);
  CsvWriter w;
  ASSERT_TRUE(csv_open(w, csv.c_str(), false));
  ASSERT_TRUE(write_csv_row(w, *table, 1, pdd, 1, time));
  const uint8_t* values = reinterpret_cast<const uint8_t*>(w.values.get());
  EXPECT_EQ(values[1], '_');
  EXPECT_TRUE(csv_close(w));
}

TEST_F(CsvRows, RowLargerThanTheInitialBufferIsWrittenWhole) {
  // A 1 MiB Binary column: DPSIZE words of the value buffer, whatever the
  // registry's length; the first word is zeroed before the read.
  add(0, PARAM_BINARY, int32_t(VALUE_BUFFER_WORDS));
  add(0, PARAM_INT);
  std::string text = rows(true, {1, 2});
  std::string columns = ", 123 10:20:05.250000, 0x01ab00ff" + std::string(2 * (1048576 - 4), '0') +
                        ", 0x04, -5        , 0x04, ";
  EXPECT_TRUE(text == "\n1" + columns + "\n2" + columns) << "size " << text.size();
}

// Rows of about 40 % of the output buffer, then small ones, then one larger
// than the buffer: after every row the file holds whole rows only, those
// written before, and at the close all of them.
TEST_F(CsvRows, FileHoldsOnlyWholeRowsAfterEveryRow) {
  fixture::write_file(csv, Bytes{'o', 'l', 'd'});
  std::string expected = "old";
  std::vector<size_t> ends = {expected.size()};
  CsvWriter w;
  ASSERT_TRUE(csv_open(w, csv.c_str(), true));
  auto row = [&](uint32_t frame, int32_t binary_words) {
    table = std::make_unique<SelectionTable>();
    add(0, PARAM_BINARY, binary_words);
    add(0, PARAM_INT);
    ASSERT_TRUE(write_csv_row(w, *table, table->count, pdd, frame, time));
    expected += '\n';
    expected += std::to_string(frame);
    expected += ", 123 10:20:05.250000, 0x01ab00ff";
    expected.append(2 * (4 * size_t(binary_words) - 4), '0');
    expected += ", 0x04, -5        , 0x04, ";
    ends.push_back(expected.size());
    std::string on_disk = fixture::read_text(csv);
    EXPECT_TRUE(std::find(ends.begin(), ends.end(), on_disk.size()) != ends.end()) << "frame " << frame;
    EXPECT_EQ(on_disk, expected.substr(0, on_disk.size())) << "frame " << frame;
  };
  const int32_t big = int32_t(CSV_BUFFER_BYTES / 20);  // a row of 40 % of the buffer
  for (uint32_t f = 1; f <= 5; ++f) row(f, big);
  for (uint32_t f = 6; f <= 30; ++f) row(f, 1);
  row(31, int32_t(CSV_BUFFER_BYTES / 4));  // twice the buffer
  row(32, 1);
  EXPECT_TRUE(csv_close(w));
  EXPECT_TRUE(fixture::read_text(csv) == expected) << "size " << fixture::read_text(csv).size();
}

// A row of many entries that together are several times the output buffer
// is written in pieces as it is made: the bytes are those of the columns in
// order, and after every row the file holds whole rows only.
TEST_F(CsvRows, RowsWiderThanTheBufferGoOutInPiecesAsWholeRows) {
  const int32_t text_words = 16384;  // 64 KiB shown per Text value
  const std::string text_column = "A_B---C-" + std::string(4 * size_t(text_words) - 8, '-') + ", 0x04, ";
  const std::string float_column = "1.5000000000  , 0x04, ";
  CsvWriter w;
  ASSERT_TRUE(csv_open(w, csv.c_str(), true));
  std::string expected;
  std::vector<size_t> ends = {0};
  auto row = [&](uint32_t frame, uint32_t wide_entries) {
    table = std::make_unique<SelectionTable>();
    expected += '\n';
    expected += std::to_string(frame);
    expected += ", 123 10:20:05.250000, ";
    for (uint32_t i = 0; i < wide_entries; ++i) {
      add(0, PARAM_TEXT, text_words);
      add(-1, PARAM_INT);
      add(0, PARAM_FLOAT);
      expected += text_column;
      expected += "NOT FOUND, NOT FOUND, ";
      expected += float_column;
    }
    add(0, PARAM_FLOAT);
    expected += float_column;
    ends.push_back(expected.size());
    ASSERT_TRUE(write_csv_row(w, *table, table->count, pdd, frame, time));
    std::string on_disk = fixture::read_text(csv);
    EXPECT_TRUE(std::find(ends.begin(), ends.end(), on_disk.size()) != ends.end()) << "frame " << frame;
    EXPECT_TRUE(on_disk == expected.substr(0, on_disk.size())) << "frame " << frame;
  };
  const uint32_t wide = 3 * CSV_BUFFER_BYTES / 65536;  // a row of about three buffers
  row(1, 0);
  row(2, wide);
  row(3, 1);
  row(4, 2 * wide);
  row(5, 0);
  EXPECT_TRUE(csv_close(w));
  EXPECT_TRUE(fixture::read_text(csv) == expected) << "size " << fixture::read_text(csv).size();
}

// The read plan makes the same rows from frame captures as the writer makes
// from the buffers, whichever half is read and whatever its status.
TEST_F(CsvRows, ReadPlanRowsEqualTheWriterRows) {
  add(0, PARAM_FLOAT);
  add(0, PARAM_INT);
  add(0, PARAM_UINT);
  add(0, PARAM_ENUM);
  add(0, PARAM_STATUS);
  add(1, PARAM_STATUS);
  add(-1, PARAM_FLOAT);
  add(0, PARAM_TEXT, 2);
  add(0, PARAM_TEXT, 1);
  add(0, PARAM_BINARY, 1);
  add(0, PARAM_BITFIELD, 1);
  add(0, PARAM_BINARY, 0);
  add(0, PARAM_BINARY, -3);
  fixture::put_half_bytes(pdd, 0, 0, 0, Bytes{2, 0, 0, 0, 0, 0, 0x80, 0x3F});
  for (bool group_status : {true, false}) {
    ReadPlan plan;
    read_plan_build(pdd, *table, table->count, group_status, plan);
    NebcsvRowPlan rows;
    nebcsv_rows_plan(plan, rows);
    ASSERT_TRUE(rows.from_captures);
    EXPECT_EQ(plan.read, std::vector<uint8_t>{1});
    std::vector<uint64_t> capture(plan.capture_bytes / 8 + 1);
    std::string row(size_t(rows.row_bytes_max), '\0');
    std::string made;
    for (uint32_t f : {5u, 6u, 7u}) {
      pdd.selectors[0] = f & 1;  // read half 0 in frame 5 and 7, half 1 in frame 6
      pdd.buffers[0].status[0] = f;
      uint8_t* frame = reinterpret_cast<uint8_t*>(capture.data());
      read_plan_capture(plan, pdd, f, time, frame);
      uint64_t reach = 0;
      made.append(row.data(), nebcsv_row_of_capture(plan, rows, frame, row.data(), &reach));
    }
    fixture::write_file(csv, {});
    CsvWriter w;
    ASSERT_TRUE(csv_open(w, csv.c_str(), group_status));
    for (uint32_t f : {5u, 6u, 7u}) {
      pdd.selectors[0] = f & 1;
      pdd.buffers[0].status[0] = f;
      ASSERT_TRUE(write_csv_row(w, *table, table->count, pdd, f, time));
    }
    ASSERT_TRUE(csv_close(w));
    EXPECT_EQ(made, fixture::read_text(csv)) << group_status;
  }
}

// Bytes shown past what an entry's read writes are left in the value
// buffer by earlier reads: such rows are not made from captures.
TEST_F(CsvRows, ShowingMoreBytesThanTheReadKeepsTheRowsOnTheBuffers) {
  add(0, PARAM_TEXT, 2);
  ReadPlan plan;
  read_plan_build(pdd, *table, table->count, true, plan);
  EXPECT_TRUE(plan.from_captures);
  add(0, PARAM_BINARY, 2);  // length 4, 8 bytes shown
  read_plan_build(pdd, *table, table->count, true, plan);
  EXPECT_FALSE(plan.from_captures);
  EXPECT_EQ(plan.read, std::vector<uint8_t>{1});
}

// Rows handed over as text reach the file at the same rows as those the
// writer builds, which goes by the room it asks for column by column: after
// every row both files hold the same bytes.
TEST_F(CsvRows, RowTextGoesOutWhereBuiltRowsGoOut) {
  std::string text_csv = dir.file("text.csv");
  CsvWriter built, handed;
  ASSERT_TRUE(csv_open(built, csv.c_str(), true));
  ASSERT_TRUE(csv_open(handed, text_csv.c_str(), true));
  // `entries` Float, Text and NOT FOUND columns and a Float, whose room
  // is well above its text.
  auto row = [&](uint32_t frame, uint32_t entries) {
    table = std::make_unique<SelectionTable>();
    for (uint32_t i = 0; i < entries; ++i) {
      add(0, PARAM_FLOAT);
      add(0, PARAM_TEXT, 2);
      add(-1, PARAM_INT);
    }
    add(0, PARAM_FLOAT);
    ReadPlan plan;
    read_plan_build(pdd, *table, table->count, true, plan);
    NebcsvRowPlan rows;
    nebcsv_rows_plan(plan, rows);
    ASSERT_TRUE(rows.from_captures);
    std::vector<uint64_t> capture(plan.capture_bytes / 8 + 1);
    std::string text(size_t(rows.row_bytes_max), '\0');
    uint8_t* frame_bytes = reinterpret_cast<uint8_t*>(capture.data());
    read_plan_capture(plan, pdd, frame, time, frame_bytes);
    uint64_t reach = 0;
    uint32_t length = nebcsv_row_of_capture(plan, rows, frame_bytes, text.data(), &reach);
    ASSERT_TRUE(write_csv_row(built, *table, table->count, pdd, frame, time));
    ASSERT_TRUE(csv_write_row_text(handed, text.data(), length, reach));
    ASSERT_EQ(platform_file_size(text_csv.c_str()), platform_file_size(csv.c_str())) << "frame " << frame;
  };
  const uint32_t big = CSV_BUFFER_BYTES / 150;  // a row of 40 % of the buffer
  for (uint32_t f = 1; f <= 3; ++f) row(f, big);
  for (uint32_t f = 4; f <= 12000 && !HasFatalFailure(); ++f) row(f, f % 5);
  row(12001, 3 * big);  // larger than the buffer
  for (uint32_t f = 12002; f <= 20000 && !HasFatalFailure(); ++f) row(f, f % 4);
  EXPECT_TRUE(csv_close(built));
  EXPECT_TRUE(csv_close(handed));
  EXPECT_TRUE(fixture::read_text(text_csv) == fixture::read_text(csv));
}

TEST(CsvWriteErrors, FullDiskIsReportedByWritesAndClose) {
  // Windows has no such device (Wine passes the name on to Linux).
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  auto table = std::make_unique<SelectionTable>();
  Pdd pdd;
  IrigTime time{1, 0, 0, 0.0};
  // A row small enough to stay in the writer's buffer: only the close sees it.
  CsvWriter w;
  ASSERT_TRUE(csv_open(w, "/dev/full", true));
  EXPECT_TRUE(write_csv_row(w, *table, 0, pdd, 1, time));
  EXPECT_FALSE(csv_close(w));

  // Many rows: a write fails, and every later one reports it too.
  ASSERT_TRUE(csv_open(w, "/dev/full", true));
  bool failed = false;
  for (int i = 0; i < 100000 && !failed; ++i) failed = !write_csv_row(w, *table, 0, pdd, 1, time);
  EXPECT_TRUE(failed);
  EXPECT_TRUE(w.failed);
  EXPECT_FALSE(write_csv_row(w, *table, 0, pdd, 1, time));
  EXPECT_FALSE(csv_close(w));
}

TEST(CsvOpen, FailsForAPathThatCannotBeOpened) {
  CsvWriter w;
  EXPECT_FALSE(csv_open(w, "/nonexistent-dir/out.csv", true));
  EXPECT_EQ(w.values, nullptr);
}

}  // namespace
