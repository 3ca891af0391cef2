// The CONSUME selection file: entries, the config_log.txt listing, the run
// log lines and the failures with their console lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app.h"
#include "nebcsv_steps.h"
#include "base.h"
#include "fixture.h"
#include "output.h"
#include "pdd.h"

using fixture::Bytes;
using fixture::RegistrySpec;
using fixture::SelectionRecord;

namespace {

// Both helpers only shorten the fixture's key packing. A key word has no room for the full range
// of its parts, so high bits drop out: the selection tests rely on Chan 511 landing on the same
// key as Chan 255.
uint32_t cp(uint32_t chan, uint32_t param) { return fixture::key_chan_param(chan, param); }
uint32_t fi(uint32_t func, uint32_t inst) { return fixture::key_func_inst(func, inst); }

// Keys (Func 1, Inst 2, Chan 3, Param p) unless noted.
RegistrySpec selection_registry() {
  RegistrySpec s;
  s.add_rate_group(0, 1);
  s.add_buffer(cp(3, 0), fi(1, 2), 64, 2, 0, 5);
  s.add_message_header(cp(3, 77), fi(1, 2), 9);
  s.add_status_param(cp(3, 100), fi(1, 2), 0, 3, 0, 0, 0);
  s.add_float_param(cp(3, 4), fi(1, 2), 4, ~0u, 0, 0, 1, 0, 0);   // float 0
  s.add_int_param(12, cp(3, 5), fi(1, 2), 8, ~0u, 0, 0, 0, 0);    // int 0
  s.add_int_param(12, cp(255, 6), fi(1, 2), 8, ~0u, 0, 0, 0, 0);  // int 1: Chan 255
  // Offset 62 leaves 2 bytes of the 64-byte buffer.
  s.add_int_param(12, cp(3, 8), fi(1, 2), 62, ~0u, 0, 0, 0, 0);   // int 2: past the end
  s.add_bytes_param(14, cp(3, 7), fi(1, 2), 8, 8, 0, 0);          // text 0
  // The buffer is larger than binary 0 on purpose: 0x100004 bytes fit in 0x100100, so that row is
  // refused for the value buffer's limit and not for lying outside its own buffer.
  s.add_buffer(cp(4, 0), fi(1, 2), 0x100100, 0, 0, 0);            // buffer 1: 1 MiB + 256
  s.add_bytes_param(8, cp(4, 1), fi(1, 2), 0, 0x100004, 0, 1);    // binary 0: 1 MiB + 4
  return s;
}

// "\n<24-character stamp>  text" becomes "\ntext".
std::string strip_stamps(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // With the newline at i, the stamp fills i+1 to i+24 and the two spaces sit at i+25 and i+26.
    // Adding 26 stops on the second space, and the loop's own increment then moves to the first
    // character of the text. The size test keeps the comparison inside the string; a newline with
    // no stamp after it is copied as it stands.
    if (text[i] == '\n' && i + 26 < text.size() && text.compare(i + 25, 2, "  ") == 0) i += 26;
  }
  return out;
}

// Pads but does not cut: the listing prints a 60-character name whole. The length test also keeps
// 50 - size() from wrapping round, as it is unsigned.
std::string pad50(const std::string& name) {
  return name.size() >= 50 ? name : name + std::string(50 - name.size(), ' ');
}

// Each test runs in its own directory because the selection file, the listing and the run log are
// all opened by relative name. old_cwd is taken when the fixture is constructed, before SetUp
// changes directory, and TearDown goes back there before the dir member is destroyed.
class SelectionFile : public ::testing::Test {
 protected:
  fixture::TempDir dir;
  std::string old_cwd = std::filesystem::current_path().string();
  Pdd pdd;
  std::unique_ptr<SelectionTable> table = std::make_unique<SelectionTable>();

  void SetUp() override {
    ASSERT_TRUE(fixture::enter_directory(dir.path));
    fixture::setup_hand_pdd(pdd, selection_registry());
    // Has to follow enter_directory, or the run log would not be in the directory where run_log()
    // looks for it.
    start_run_log();
  }
  void TearDown() override {
    fixture::release_hand_pdd(pdd);
    ASSERT_TRUE(fixture::enter_directory(old_cwd));
  }

  // The fixed name matters: HEAD and several expected log lines spell out sel.cfg. A second call
  // replaces the first file.
  std::string write_selection(const Bytes& bytes) {
    fixture::write_file("sel.cfg", bytes);
    return "sel.cfg";
  }
  std::string listing() { return fixture::read_text(CONFIG_LOG_NAME); }
  std::string run_log() { return strip_stamps(fixture::read_text(RUN_LOG_NAME)); }

  // Runs the whole selection step and returns its result, which is the number of entries or a
  // SELECTION_ code. Console text is captured separately because the step reports through three
  // channels: the console, the listing and the run log.
  int32_t read_capturing(const std::string& name, std::string* console) {
    testing::internal::CaptureStdout();
    int32_t result = steps::selection(name.c_str(), pdd, *table);
    fflush(stdout);
    *console = testing::internal::GetCapturedStdout();
    return result;
  }
};

const char HEAD[] = "KEM/NEB CONSUME Configuration File: sel.cfg\n";

TEST_F(SelectionFile, ResolvesEntriesAndListsEveryRecord) {
  const std::string long_name(60, 'N');
  // Fields run func, inst, chan, param, ptype, prate, dpadr, dpsize, name. The rows are a clean
  // match, a known type that differs from the registry's, an unknown type number, a key the
  // registry lacks, and a row whose ids exceed their key widths.
  std::vector<SelectionRecord> records = {
      {1, 2, 3, 4, 1, 10, 24, 1, "ALT"},
      {1, 2, 3, 4, 3, -5, 0x20000, 1, "MISMATCH"},
      {1, 2, 3, 5, 9, 0, 16, 1, "UNKNOWN"},
      {1, 2, 3, 99, 1, 0, 0xFFFFFFFF, 1, "MISSING"},
      {0x10001, 0x20002, 511, 0x1000006, 3, 0, 0, 2, long_name},
  };
  std::string console;
  ASSERT_EQ(read_capturing(write_selection(fixture::build_selection(records)), &console), 5);
  // Rows with a failure do not stop the load and print nothing on the console.
  EXPECT_EQ(console, "");
  EXPECT_EQ(table->count, 5u);

  // The leading Chan of each row comes from DPADR, not from the record's chan: it is DPADR / 8,
  // held to 16383. So 24 gives 0003, 16 gives 0002, and 0x20000 gives 16384, which is listed as
  // 16383.
  std::string expected = std::string(HEAD) + "\nDMap Entries: 5  MAX_CONFIG_RECORDS: 16384\n\n";
  expected += "\nChan: 0003  Index: 000000  " + pad50("ALT") +
              " :  CONSUMED: Func: 1  Inst: 2  Chan: 3  Param: 4  IDX: 0 GRP IDX: 0 "
              "Ptype: 1  PRate: 10  DPADR: 24  DPSIZE: 1  ";
  // The listing shows the file's own Ptype 3 beside the registry index that was found; the
  // replaced type is visible only in the table entry.
  expected += "\nChan: 16383  Index: 000001  " + pad50("MISMATCH") +
              " :  CONSUMED: Func: 1  Inst: 2  Chan: 3  Param: 4  IDX: 0 GRP IDX: 0 "
              "Ptype: 3  PRate: -5  DPADR: 131072  DPSIZE: 1  "
              "\nFailure: MISMATCH Data Type in Oxbrim Registry different than .cfg file\n"
              "Config File Type:  Int     Registry Type:  Float\n";
  expected += "\nChan: 0002  Index: 000002  " + pad50("UNKNOWN") +
              " :  CONSUMED: Func: 1  Inst: 2  Chan: 3  Param: 5  IDX: 0 GRP IDX: 0 "
              "Ptype: 9  PRate: 0  DPADR: 16  DPSIZE: 1  "
              "\nFailure: UNKNOWN Data Type in Oxbrim Registry different than .cfg file\n"
              "Config File Type:  Unknown     Registry Type:  Int\n";
  // DPADR 0xFFFFFFFF is listed as a signed number, hence -1, while its Chan is still capped as a
  // large unsigned one.
  expected += "\nChan: 16383  Index: 000003  " + pad50("MISSING") +
              " :  CONSUMED: Func: 1  Inst: 2  Chan: 3  Param: 99  IDX: -1 GRP IDX: -1 "
              "Ptype: 1  PRate: 0  DPADR: -1  DPSIZE: 1  "
              "\nFailure: MISSING Not Found in Oxbrim Registry\n";
  // Ids are listed as the file gives them, yet IDX 1 shows that the lookup used the reduced key:
  // 0x10001 became Func 1, 0x20002 Inst 2, 511 Chan 255 and 0x1000006 Param 6.
  expected += "\nChan: 0000  Index: 000004  " + long_name +
              " :  CONSUMED: Func: 65537  Inst: 131074  Chan: 511  Param: 16777222  IDX: 1 "
              "GRP IDX: 0 Ptype: 3  PRate: 0  DPADR: 0  DPSIZE: 2  ";
  EXPECT_EQ(listing(), expected);

  // The run log takes just the first line of each failure, without the two type names, and its
  // closing count includes the failed rows.
  EXPECT_EQ(run_log(),
            "\nFailure: MISMATCH Data Type in Oxbrim Registry different than .cfg file "
            "\nFailure: UNKNOWN Data Type in Oxbrim Registry different than .cfg file "
            "\nFailure: MISSING Not Found in Oxbrim Registry "
            "\nRead 5 config file entries from (CONSUME) NEB Config File");

  const DMapEntry& alt = table->entries[0];
  EXPECT_EQ(alt.registry_index, 0);
  EXPECT_EQ(alt.param_type, PARAM_FLOAT);
  EXPECT_EQ(alt.rate, 10);
  EXPECT_EQ(alt.dp_address, 24u);
  EXPECT_EQ(alt.buffer, 0);
  EXPECT_EQ(alt.buffer_size, 64);
  EXPECT_EQ(alt.checksum_kind, 2);
  EXPECT_EQ(alt.rate_group, 0);
  EXPECT_EQ(alt.buffer_status_param, 5);
  EXPECT_EQ(alt.group_status_param, 9);
  EXPECT_STREQ(alt.name, "ALT");

  EXPECT_EQ(table->entries[1].param_type, PARAM_FLOAT);  // the registry's type wins
  EXPECT_EQ(table->entries[2].param_type, PARAM_INT);

  // With no registry row to supply a type, the file's ptype 1 stays. The other fields must be -1
  // because 0 is a valid index, as ALT's buffer and rate group show.
  const DMapEntry& missing = table->entries[3];
  EXPECT_EQ(missing.registry_index, -1);
  EXPECT_EQ(missing.param_type, PARAM_FLOAT);
  for (int32_t field : {missing.buffer, missing.buffer_size, missing.checksum_kind, missing.rate_group,
                        missing.buffer_status_param, missing.group_status_param})
    EXPECT_EQ(field, -1);

  const DMapEntry& chan511 = table->entries[4];
  EXPECT_EQ(chan511.registry_index, 1);
  EXPECT_EQ(std::string(chan511.name), std::string(50, 'N'));  // kept to 50 bytes
  for (int i = 50; i < 64; ++i) EXPECT_EQ(chan511.name[i], '\0');
}

// DPSIZE counts 4-byte words: 262144 * 4 is exactly 1 MiB and passes, while 262145 * 4 is 4 bytes
// too many. LONG has DPSIZE 1 and fails on the registry's size instead, so both sizes have to be
// checked.
TEST_F(SelectionFile, UnusableRowsAreListedAndKeptOutOfTheConversion) {
  std::vector<SelectionRecord> records = {
      {1, 2, 3, 8, 3, 0, 0, 1, "OUTSIDE"},    // reads past its buffer's end
      {1, 2, 3, 7, 4, 0, 0, 262145, "HUGE"},  // 1 MiB + 4 bytes of text
      {1, 2, 3, 7, 4, 0, 0, 262144, "FITS"},  // exactly the value buffer
      {1, 2, 4, 1, 2, 0, 0, 1, "LONG"},       // the read itself would overflow
  };
  std::string console;
  // Unusable rows still count towards the result and keep their slots; a registry_index of -1 is
  // what marks them.
  ASSERT_EQ(read_capturing(write_selection(fixture::build_selection(records)), &console), 4);
  std::string text = listing();
  EXPECT_NE(text.find("OUTSIDE" + std::string(43, ' ') +
                      " :  CONSUMED: Func: 1  Inst: 2  Chan: 3  Param: 8  IDX: -1 GRP IDX: -1 "
                      "Ptype: 3  PRate: 0  DPADR: 0  DPSIZE: 1  "
                      "\nFailure: OUTSIDE Lies Outside its Buffer in Oxbrim Registry\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("IDX: -1 GRP IDX: -1 Ptype: 4  PRate: 0  DPADR: 0  DPSIZE: 262145  "
                      "\nFailure: HUGE Size too large for the value buffer\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(run_log(),
            "\nFailure: OUTSIDE Lies Outside its Buffer in Oxbrim Registry "
            "\nFailure: HUGE Size too large for the value buffer "
            "\nFailure: LONG Size too large for the value buffer "
            "\nRead 4 config file entries from (CONSUME) NEB Config File");
  EXPECT_EQ(table->entries[0].registry_index, -1);
  EXPECT_EQ(table->entries[0].buffer, -1);
  EXPECT_EQ(table->entries[1].registry_index, -1);
  EXPECT_EQ(table->entries[2].registry_index, 0);
  EXPECT_EQ(table->entries[3].registry_index, -1);
}

TEST_F(SelectionFile, EmptySelection) {
  std::string console;
  ASSERT_EQ(read_capturing(write_selection(fixture::build_selection({})), &console), 0);
  EXPECT_EQ(listing(), std::string(HEAD) + "\nDMap Entries: 0  MAX_CONFIG_RECORDS: 16384\n\n");
  EXPECT_EQ(run_log(), "\nRead 0 config file entries from (CONSUME) NEB Config File");
  EXPECT_EQ(console, "");
}

TEST_F(SelectionFile, CountLimit) {
  std::vector<SelectionRecord> full(MAX_CONFIG_RECORDS, SelectionRecord{1, 2, 3, 5, 3, 0, 0, 1, "I"});
  // The last record is made the float row so that slot 16383 can be told from the int rows before
  // it.
  full.back().param = 4;
  full.back().ptype = 1;
  std::string console;
  ASSERT_EQ(read_capturing(write_selection(fixture::build_selection(full)), &console), 16384);
  EXPECT_EQ(table->entries[16383].param_type, PARAM_FLOAT);
  EXPECT_EQ(run_log(), "\nRead 16384 config file entries from (CONSUME) NEB Config File");

  // One more: refused before any record is read or any entry filled.
  table = std::make_unique<SelectionTable>();
  // Starts the log afresh, so the empty run log expected below belongs to the refused load alone.
  start_run_log();
  full.push_back(full.front());
  ASSERT_EQ(read_capturing(write_selection(fixture::build_selection(full)), &console), SELECTION_TOO_MANY);
  EXPECT_EQ(console,
            "\n\nCONSUME Configuration file Specified contains more than 16384 entries, Program "
            "Terminated\nPlease reduce the number of entries in the CONSUME configuration "
            "file.\n\n");
  EXPECT_EQ(listing(), std::string(HEAD) + "\nDMap Entries: 16385  MAX_CONFIG_RECORDS: 16384\n\n");
  EXPECT_EQ(run_log(), "");
  EXPECT_EQ(table->entries[0].param_type, 0);

  // A count of 0xFFFFFFFF is unsigned, not -1 entries.
  ASSERT_EQ(read_capturing(write_selection(fixture::build_selection({}, 0xFFFFFFFF)), &console),
            SELECTION_TOO_MANY);
  // The listing holds this load's text alone, so each load starts it anew. The count is compared
  // as unsigned but printed as signed.
  EXPECT_EQ(listing(), std::string(HEAD) + "\nDMap Entries: -1  MAX_CONFIG_RECORDS: 16384\n\n");
}

TEST_F(SelectionFile, MissingFile) {
  std::string console;
  ASSERT_EQ(read_capturing("nowhere.cfg", &console), SELECTION_OPEN_FAILED);
  // The heading is written even though the selection cannot be opened; the count line is absent
  // because no count was read.
  EXPECT_EQ(listing(), "KEM/NEB CONSUME Configuration File: nowhere.cfg\n");
  EXPECT_EQ(run_log(), "\nFailure during open of KEM/NEB CONSUME Configuration File: nowhere.cfg");
  EXPECT_EQ(console,
            "\n\nCould not open CONSUME Configuration file Specified, Program Terminated"
            "\nPlease check the existance and/or permissions on this file.\n\n");
}

TEST_F(SelectionFile, ListingThatCannotBeCreated) {
  // A directory with the listing's name makes creating the file fail, while the selection itself
  // is present and valid.
  std::filesystem::create_directory(CONFIG_LOG_NAME);
  std::string console;
  ASSERT_EQ(read_capturing(write_selection(fixture::build_selection({})), &console),
            SELECTION_LISTING_FAILED);
  EXPECT_EQ(console,
            "\n\nCould not open log file (config_log.txt) Program Terminated"
            "\nPlease check the permissions on this file.\n\n");
  EXPECT_EQ(run_log(), "");
}

// The cases end the file between records, inside a record and inside the 4-byte count. Cutting 40
// bytes takes part of the second record's 64-byte name and leaves its numbers whole, so a loader
// that stored fields as they arrived would be caught.
TEST_F(SelectionFile, TruncatedFilesAreRefused) {
  const Bytes two = fixture::build_selection({{1, 2, 3, 4, 1, 0, 0, 1, "A"}, {1, 2, 3, 5, 3, 0, 0, 1, "B"}});
  struct Case {
    const char* what;
    Bytes bytes;
    uint32_t filled;  // entries filled before the end was found
    const char* listing_tail;
    const char* log;
  } cases[] = {
      {"count above the records", fixture::build_selection({{1, 2, 3, 4, 1, 0, 0, 1, "A"}}, 3), 1,
       "\nFailure: CONSUME Configuration File ends after 1 of 3 entries\n",
       "\nFailure: KEM/NEB CONSUME Configuration File sel.cfg ends after 1 of 3 config file "
       "entries"},
      {"inside a record", Bytes(two.begin(), two.end() - 40), 1,
       "\nFailure: CONSUME Configuration File ends after 1 of 2 entries\n",
       "\nFailure: KEM/NEB CONSUME Configuration File sel.cfg ends after 1 of 2 config file "
       "entries"},
      {"inside the count", Bytes{2, 0}, 0,
       "\nFailure: CONSUME Configuration File ends before its count of entries\n",
       "\nFailure: KEM/NEB CONSUME Configuration File sel.cfg ends before its count of config "
       "file entries"},
  };
  for (const Case& c : cases) {
    table = std::make_unique<SelectionTable>();
    start_run_log();
    std::string console;
    ASSERT_EQ(read_capturing(write_selection(c.bytes), &console), SELECTION_TRUNCATED) << c.what;
    EXPECT_EQ(console,
              "\n\nCONSUME Configuration file Specified ends before its last entry, Program "
              "Terminated\nPlease check that the CONSUME configuration file is complete.\n\n")
        << c.what;
    std::string text = listing();
    // Compares the end alone, since the lines before it depend on whether a count could be read.
    EXPECT_EQ(text.substr(text.size() - strlen(c.listing_tail)), c.listing_tail) << c.what;
    EXPECT_EQ(run_log(), c.log) << c.what;
    // The count stays 0 even when an entry was already filled, so a caller that goes by it sees no
    // partial selection.
    EXPECT_EQ(table->count, 0u) << c.what;
    // The partial record fills nothing, not even from the record before it.
    EXPECT_EQ(table->entries[c.filled].param_type, 0) << c.what;
    EXPECT_EQ(table->entries[c.filled].name[0], '\0') << c.what;
  }
}

// Decoding alone neither reduces ids nor shortens names: chan stays 0x1FF and all 64 name bytes
// survive, unlike the 50 kept in a table entry. Signed fields keep their sign, while dpadr stays
// unsigned.
TEST(ConfigRecord, DecodesFieldsAndAFullWidthName) {
  SelectionRecord r{-1, 2, 0x1FF, 0x7FFFFFFF, 8, -3, 0xFFFFFFFF, -2, std::string(64, 'Z')};
  Bytes bytes = fixture::build_selection({r});
  // Skips the 4-byte count in front of the first record.
  ConfigRecord c = decode_config_record(bytes.data() + 4);
  EXPECT_EQ(c.func, -1);
  EXPECT_EQ(c.inst, 2);
  EXPECT_EQ(c.chan, 0x1FF);
  EXPECT_EQ(c.param, 0x7FFFFFFF);
  EXPECT_EQ(c.ptype, 8);
  EXPECT_EQ(c.prate, -3);
  EXPECT_EQ(c.dpadr, 0xFFFFFFFFu);
  EXPECT_EQ(c.dpsize, -2);
  // A name that fills its field has no terminator in the file, so the decoded copy must supply one
  // for this conversion to stop after 64 characters.
  EXPECT_EQ(std::string(c.name), std::string(64, 'Z'));
}

}  // namespace
