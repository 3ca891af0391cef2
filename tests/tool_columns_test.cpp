// nebtool columns: the columns it names are marked hex exactly where
// nebcsv's rows hold 0x and hex digits, for every type code.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "output.h"
#include "pdd.h"
#include "tool.h"

using namespace fixture;

namespace {

// The fields of one row (the text after its line feed), split at ", "; the
// empty field after the final separator is dropped.
std::vector<std::string> fields_of(const std::string& csv) {
  std::vector<std::string> fields;
  std::string row = csv.substr(1);
  for (size_t at = 0, next; (next = row.find(", ", at)) != std::string::npos; at = next + 2)
    fields.push_back(row.substr(at, next - at));
  return fields;
}

TEST(ToolColumns, HexColumnsAreThoseNebcsvWritesInHex) {
  // One row of every type at row 0, all in buffer 0, with Status row 0.
  RegistrySpec s;
  s.add_rate_group(0, 1);
  s.add_buffer(key_chan_param(1, 0), key_func_inst(1, 1), 64, 0, 0, 0);
  s.add_status_param(key_chan_param(1, 1), key_func_inst(1, 1), 0, 0xFF, 0, 0, 0);
  s.add_float_param(key_chan_param(1, 2), key_func_inst(1, 1), 4, ~0u, 0, 0, 1, 0, 0);
  s.add_int_param(TABLE_INT, key_chan_param(1, 3), key_func_inst(1, 1), 8, ~0u, 0, 0, 0, 0);
  s.add_int_param(TABLE_UINT, key_chan_param(1, 4), key_func_inst(1, 1), 8, ~0u, 0, 0, 0, 0);
  s.add_enum_param(key_chan_param(1, 5), key_func_inst(1, 1), 12, 0xFF, 0, 0, 0);
  s.add_bytes_param(TABLE_TEXT, key_chan_param(1, 6), key_func_inst(1, 1), 16, 4, 0, 0);
  s.add_bytes_param(TABLE_BINARY, key_chan_param(1, 7), key_func_inst(1, 1), 20, 4, 0, 0);
  s.add_bytes_param(TABLE_BITFIELD, key_chan_param(1, 8), key_func_inst(1, 1), 20, 4, 0, 0);
  Pdd pdd;
  setup_hand_pdd(pdd, s);

  // Every type code and two codes that name no type (their entries are NOT
  // FOUND in the rows).
  auto table = std::make_unique<SelectionTable>();
  std::vector<ConfigRecord> records;
  for (int32_t code = 0; code <= PARAM_TYPE_COUNT + 1; ++code) {
    DMapEntry& e = table->entries[table->count++];
    e.registry_index = param_type_info(code) != nullptr ? 0 : -1;
    e.param_type = code;
    e.dp_size = 1;
    ConfigRecord r{};
    r.ptype = code;
    snprintf(r.name, sizeof r.name, "P%d", code);
    records.push_back(r);
  }
  TempDir dir;
  std::string csv = dir.file("out.csv");
  for (bool group_status : {true, false}) {
    write_file(csv, {});
    CsvWriter w;
    ASSERT_TRUE(csv_open(w, csv.c_str(), group_status));
    ASSERT_TRUE(write_csv_row(w, *table, table->count, pdd, 1, IrigTime{1, 2, 3, 4.5}));
    ASSERT_TRUE(csv_close(w));
    std::vector<std::string> fields = fields_of(read_text(csv));
    std::vector<NebcsvColumn> columns = nebcsv_columns(records, group_status);
    ASSERT_EQ(fields.size(), columns.size()) << read_text(csv);
    for (size_t i = 0; i < fields.size(); ++i) {
      // NOT FOUND columns are not hex; a found entry's status column is.
      bool hex = fields[i].rfind("0x", 0) == 0;
      if (group_status && fields[i] == "NOT FOUND" && columns[i].hex) continue;
      EXPECT_EQ(columns[i].hex, hex) << columns[i].name << ": " << fields[i];
    }
  }
  release_hand_pdd(pdd);
}

}  // namespace
