// Registry loading, the header checks, the start-up report and the refusal
// of registries that would make decoding reach outside its memory.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>

#include "fixture.h"
#include "pdd.h"
#include "report.h"
#include "nebcsv_steps.h"

using namespace fixture;

namespace {

constexpr uint32_t DIRECTORY = 0x100;  // where build_registry puts the directory

// Unlike a fixture that initialises on construction, this leaves the call to the test, so one
// image can go through several attempts and failing statuses can be examined. init takes a file
// name or the DATASET keyword, while init_with places the bytes in the image itself and skips the
// file loader. The destructor releases the Pdd after failed attempts too.
struct Registry {
  std::unique_ptr<RegistryImage> image = std::make_unique<RegistryImage>();
  Pdd pdd;
  Registry() { pdd.image = image.get(); }
  ~Registry() { pdd_release(pdd); }
  int init(const char* name) { return steps::registry(pdd, name); }
  int init_with(const Bytes& registry) {
    load_image(*image, registry);
    return pdd_init(pdd);
  }
};

// One slot, one message of two segments filling a 16-byte CRC-32 buffer.
RegistrySpec small_registry() {
  // The refusal and acceptance tests edit these rows by position, so their order matters. Copy 0
  // fills bytes 0-7 and copy 1 bytes 8-15, which makes copy 1 the one that closes the buffer.
  RegistrySpec s;
  s.add_slot(1, 0);
  s.add_slot_message(0x3000, 0);
  s.add_message(0, 2, 0);
  s.add_segment(0, 0);
  s.add_segment(8, 1);
  s.add_message_header(key_chan_param(1, 2), key_func_inst(3, 4), 0);
  s.add_rate_group(0, 1);
  s.add_copy(0, 8, 0);
  s.add_copy(8, 8, 0);
  s.add_buffer(key_chan_param(1, 2), key_func_inst(3, 4), 16, 2, 0, 0);
  return s;
}

Bytes registry_of_size(uint32_t registry_size) {
  Bytes r = build_registry(small_registry());
  // Changes just the size the header claims; the bytes themselves keep their real length, so the
  // two may disagree.
  put_u32(r, 4, registry_size);
  return r;
}

}  // namespace

TEST(PddInit, LoaderStoresWholeWordsOnly) {
  TempDir dir;
  Registry reg;
  // A sentinel that shows which words the loader wrote.
  memset(reg.image->bytes, 0xEE, 16);
  const Bytes ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Returns the number of whole words: 10 / 4 = 2. The words are little-endian, so bytes 1, 2, 3,
  // 4 read as 0x04030201.
  EXPECT_EQ(pdd_load_registry_bytes(*reg.image, ten.data(), ten.size()), 2);
  EXPECT_EQ(registry_word(*reg.image, 0), 0x04030201u);
  EXPECT_EQ(registry_word(*reg.image, 1), 0x08070605u);
  EXPECT_EQ(registry_word(*reg.image, 2), 0xEEEEEEEEu);  // the 2 trailing bytes are not stored
  std::vector<uint8_t> read;
  EXPECT_EQ(read_registry_stream(dir.file("missing").c_str(), read), PDD_FILE_NOT_FOUND);
}

TEST(PddInit, LoaderFillingTheImageIsTooMany) {
  TempDir dir;
  Registry reg;
  Bytes full(REGISTRY_BYTES, 0);
  put_u32(full, REGISTRY_BYTES - 4, 0xABCD1234);
  write_file(dir.file("full"), full);
  // The image holds 4 MiB, or 1048576 words. A load that fills it counts as too many even though
  // every byte fits, so 1048575 words is the most a file can bring.
  EXPECT_EQ(pdd_load_registry_bytes(*reg.image, full.data(), full.size()), -2);

  // One word short of the image loads, and with a valid header is accepted.
  Bytes r = build_registry(small_registry());
  r.resize(REGISTRY_BYTES - 4, 0);
  put_u32(r, 4, REGISTRY_BYTES - 4);
  // The terminator is the last word of the claimed size, REGISTRY_BYTES - 4, and so starts 4 bytes
  // before that end.
  put_u32(r, REGISTRY_BYTES - 8, REGISTRY_TERMINATOR);
  write_file(dir.file("short"), r);
  EXPECT_EQ(pdd_load_registry_bytes(*reg.image, r.data(), r.size()), 1048575);
  EXPECT_EQ(reg.init(dir.file("short").c_str()), 0);
  // This file's marker word is zero, yet the status is -2 and not -3: the word count is judged
  // before the header.
  EXPECT_EQ(reg.init(dir.file("full").c_str()), -2);
}

TEST(PddInit, StatusCodes) {
  TempDir dir;
  write_file(dir.file("good"), build_registry(small_registry()));
  write_file(dir.file("empty"), {});
  Bytes swapped = build_registry(small_registry());
  // The marker 0xFFFE0100 with its four bytes reversed, as a registry of the other byte order
  // would show it.
  put_u32(swapped, 0, 0x0001FEFF);
  write_file(dir.file("swapped"), swapped);
  // The claimed sizes 6 and 3 get past the size check, unlike 0x80000000, but lead to no
  // terminator, hence -5 and not -4.
  write_file(dir.file("huge"), registry_of_size(0x80000000));
  write_file(dir.file("six"), registry_of_size(6));
  write_file(dir.file("three"), registry_of_size(3));
  Bytes no_end = build_registry(small_registry());
  put_u32(no_end, no_end.size() - 4, 0);
  write_file(dir.file("no_end"), no_end);
  struct Case {
    std::string file;
    int status;
  } cases[] = {{"good", 0},  {"missing", -1}, {"empty", -3}, {"swapped", -3},
               {"huge", -4}, {"six", -5},     {"three", -5}, {"no_end", -5}};
  for (const Case& c : cases) {
    // Each case needs a fresh, zeroed image. The empty file loads no words, so after the good file
    // it would find that registry still in place and not fail the marker check.
    Registry reg;
    EXPECT_EQ(reg.init(dir.file(c.file).c_str()), c.status) << c.file;
  }
}

TEST(PddInit, DatasetKeywordUsesTheImageAsItStands) {
  TempDir dir;
  Registry reg;
  load_image(*reg.image, build_registry(small_registry()));
  EXPECT_EQ(reg.init("DATASET"), 0);
  // Only the beginning of the name is compared, so a longer name that starts with DATASET also
  // selects the image.
  EXPECT_EQ(reg.init("DATASETX"), 0);
  // Lower case is a file name; a file of that name does not exist here.
  EXPECT_EQ(reg.init((dir.path + "/dataset").c_str()), -1);

  // A registry that fills the image, its terminator in the very last word.
  Bytes r = build_registry(small_registry());
  r.resize(REGISTRY_BYTES, 0);
  put_u32(r, 4, REGISTRY_MAX_SIZE);
  put_u32(r, REGISTRY_BYTES - 4, REGISTRY_TERMINATOR);
  // Accepted here because init_with does not go through the file loader, which refuses a file that
  // fills the image with -2.
  EXPECT_EQ(reg.init_with(r), 0);
}

TEST(PddInit, ShortFileReadsTheTerminatorFromWhatTheImageHeld) {
  TempDir dir;
  Bytes whole = build_registry(small_registry());
  // The first 64 bytes keep the marker and the size word, so the header still claims the whole
  // length while the directory at 0x100 and the terminator lie past the cut.
  Bytes cut(whole.begin(), whole.begin() + 0x40);
  write_file(dir.file("cut"), cut);
  Registry reg;
  EXPECT_EQ(reg.init(dir.file("cut").c_str()), -5);  // the rest of the image is zero
  load_image(*reg.image, whole);                     // as if read from the recording first
  EXPECT_EQ(reg.init(dir.file("cut").c_str()), 0);
}

TEST(PddInit, SetsUpTablesAndBuffers) {
  Registry reg;
  RegistrySpec s = small_registry();
  ASSERT_EQ(reg.init_with(build_registry(s)), 0);
  const RegistryTables& t = reg.pdd.tables;
  EXPECT_EQ(t.table[TABLE_SEGMENTS].offset, table_offset(s, TABLE_SEGMENTS));
  EXPECT_EQ(t.table[TABLE_SEGMENTS].count, 2u);
  // Segment 1 was built from offset 8 and copy 1, so mixing up rows or columns would show.
  MessageSegment seg = message_segment(t, 1);
  EXPECT_EQ(seg.message_offset, 8u);
  EXPECT_EQ(seg.copy, 1u);
  BufferEntry b = buffer_entry(t, 0);
  EXPECT_EQ(b.chan_param, key_chan_param(1, 2));
  EXPECT_EQ(b.func_inst, key_func_inst(3, 4));
  EXPECT_EQ(b.size, 16u);
  ASSERT_EQ(reg.pdd.buffer_count, 1u);
  const BufferState& st = reg.pdd.buffers[0];
  EXPECT_EQ(st.size, 16u);
  EXPECT_EQ(st.checksum_kind, 2u);
  EXPECT_EQ(st.divisor, 1u);
  EXPECT_EQ(st.sum_a, CHECKSUM_SEED);
  // Before any frame both halves carry 4 + 8, the same value a break in the frames gives, so an
  // unfilled half never looks good.
  EXPECT_EQ(st.status[0], 12u);
  EXPECT_EQ(st.status[1], 12u);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(st.data[0][i] | st.data[1][i], 0) << i;
}

TEST(PddInit, RowAccessorsReadEveryFieldAtAnyAlignment) {
  RegistrySpec s = small_registry();
  // Nearly every field gets a different value, so an accessor that reads a neighbouring column
  // fails. The floats 1.5 and -2.25 are exact in binary, which allows comparing them with
  // EXPECT_EQ.
  s.add_float_param(key_chan_param(9, 8), key_func_inst(7, 6), 4, 0xFF00, 8, 1.5f, -2.25f, 3, 0);
  s.add_int_param(TABLE_UINT, 11, 12, 13, 14, 15, -16, 17, 0);
  s.add_status_param(21, 22, 23, 24, 25, 26, 0);
  s.add_enum_param(31, 32, 33, 34, 35, 36, 0);
  s.add_bytes_param(TABLE_TEXT, 41, 42, 43, 44, 45, 0);
  s.add_slot_message(7, 0);  // odd table sizes shift later tables off 8-byte alignment
  Registry reg;
  ASSERT_EQ(reg.init_with(build_registry(s)), 0);
  const RegistryTables& t = reg.pdd.tables;
  ParamRow f{}, u{}, st{}, e{}, x{};
  ASSERT_TRUE(pdd_param_row(reg.pdd, PARAM_FLOAT, 0, f));
  EXPECT_EQ(f.chan_param, key_chan_param(9, 8));
  EXPECT_EQ(f.mask, 0xFF00u);
  EXPECT_EQ(f.float_bias, 1.5f);
  EXPECT_EQ(f.scale, -2.25f);
  EXPECT_EQ(f.status_param, 3u);
  ASSERT_TRUE(pdd_param_row(reg.pdd, PARAM_UINT, 0, u));
  // The bias is negative to prove that it is read as signed: unsigned, -16 would come out as
  // 4294967280.
  EXPECT_EQ(u.int_bias, -16);
  EXPECT_EQ(u.status_param, 17u);
  ASSERT_TRUE(pdd_param_row(reg.pdd, PARAM_STATUS, 0, st));
  EXPECT_EQ(st.encoding, 26u);
  EXPECT_EQ(st.buffer, 0u);
  ASSERT_TRUE(pdd_param_row(reg.pdd, PARAM_ENUM, 0, e));
  EXPECT_EQ(e.status_param, 36u);
  ASSERT_TRUE(pdd_param_row(reg.pdd, PARAM_TEXT, 0, x));
  EXPECT_EQ(x.length, 44u);
  EXPECT_EQ(x.status_param, 45u);
  RateGroup g = rate_group(t, 0);
  EXPECT_EQ(g.divisor, 1u);
}

TEST(PddInit, HeaderReport) {
  RegistrySpec s = small_registry();
  // Read byte by byte, 0x03030507 gives side bits 3, host 3, user slot 5 and buffer 7.
  s.module_location = 0x03030507;        // both side bits: pilot wins
  s.part_number = std::string(32, 'P');  // no NUL: printed as 32 characters only
  s.project_name = "PROJ";
  Registry reg;
  int status = reg.init_with(build_registry(s));
  ASSERT_EQ(status, 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(report_pdd_init(reg.pdd, status, "DATASET"), 0);
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();

  // Matches 24 characters of weekday, month, day, time and year, then a space; the day may be
  // padded with a blank.
  const std::string stamp = "[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9 ]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4} ";
  // The two stamps are captured separately because the clock may tick between the status line and
  // the header block.
  std::regex first("^\n(" + stamp + ") PDD Initialization Status 0\n(" + stamp +
                   ") PDD OXBRIM.LE_REG Header Data");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, first)) << out;
  const std::string heading = m[2];
  std::string expected = "\n" + heading + " PDD OXBRIM.LE_REG Header Data";
  // Every header line must repeat the stamp of the block's first line, so the time has to be taken
  // once for the whole block.
  auto line = [&](const std::string& text) { expected += "\n" + heading + " " + text; };
  line("PDD Registry Name: DATASET");
  line("PDD ENDIAN MARKER: FFFE0100");
  line("PDD Registry File Size: " + std::to_string(build_registry(s).size()) + " bytes");
  line("PDD Registry File Version: 00010002 ");
  line("PDD Registry Generation ID: 12345678 ");
  line("PDD Module Location: ASCB BUS: PILOT   HOST ID: 3    USER SLOT NUM: 5    UIC Buffer Number: 7 ");
  line("PDD OXBRIM SERVER VERSION: 1.2.3.4");
  line("PDD ASCB_Data DB Version Number: 5.6.7.8");
  line("PDD CONFIG_Data DB Version Number: 9.10.11.12");
  line("PDD OXBRIM_Tool_Data DB Version Number: 13.14.15.16");
  line("PDD REGISTRY PART NUMBER: " + std::string(32, 'P') + "  ");
  line("PDD OXBRIM PROJECT NAME: PROJ                              ");
  line("PDD OXBRIM CONFIGURATION NAME: TEST CONFIG                       ");
  line("PDD OXBRIM UNIT NAME: UNIT              ");
  line("PDD OXBRIM MODULE NAME: MODULE            ");
  // Compares through to the end of the output, so any extra text after the module name, even a
  // newline, fails.
  EXPECT_EQ(out.substr(out.find("\n" + heading + " PDD OXBRIM.LE_REG")), expected);
}

// A top byte of 2 alone gives CO-PILOT, and with no side bit the name is left out. In 0x00FF0A00
// the remaining bytes are host 0xFF = 255, slot 0x0A = 10 and buffer 0.
TEST(PddInit, ModuleLocationSides) {
  struct Case {
    uint32_t location;
    const char* text;
  } cases[] = {
      {0x02000000, "ASCB BUS: CO-PILOT   HOST ID: 0 "},
      {0x00FF0A00, "ASCB BUS:  HOST ID: 255   USER SLOT NUM: 10   UIC Buffer Number: 0 "},
  };
  for (const Case& c : cases) {
    RegistrySpec s = small_registry();
    s.module_location = c.location;
    Registry reg;
    ASSERT_EQ(reg.init_with(build_registry(s)), 0);
    testing::internal::CaptureStdout();
    report_pdd_init(reg.pdd, 0, "r");
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
  }
}

TEST(PddInit, FailureMessages) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {
      {-1, " PDD Initialization Failed with File Not Found Status -1\n\n"},
      {-2, " PDD Initialization Failed with Too Many Entires Status -2\n\n"},
      {-3, " PDD Initialization Failed with incorrect ENDIAN check -3\n\n"},
      {-4, " PDD Initialization Failed with incorrect SIZE check -4\n\n"},
      {-5, " PDD Initialization Failed with incorrect Table Terminator check -5\n\n"},
  };
  for (const Case& c : cases) {
    Registry reg;
    testing::internal::CaptureStdout();
    // The text follows from the status passed in; no initialisation has run on this Pdd.
    EXPECT_NE(report_pdd_init(reg.pdd, c.status, "r"), 0);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    // A newline, the 24-character stamp and a space make 26 characters, so the fixed text starts
    // at index 26.
    ASSERT_EQ(out.size(), 1 + 24 + 1 + strlen(c.text)) << out;
    EXPECT_EQ(out.substr(26), c.text);
    EXPECT_EQ(out[0], '\n');
  }
}

// Registries that pass the header checks but would make decoding read or
// write outside its memory: one fault each.
TEST(PddInit, RefusesUnsafeRegistries) {
  using Edit = std::function<void(RegistrySpec&, Bytes&)>;
  // Wraps an edit of the specification's rows, made before the bytes are built.
  auto row_edit = [](std::function<void(RegistrySpec&)> f) {
    return Edit([f](RegistrySpec& s, Bytes&) { f(s); });
  };
  auto dir_entry = [](int table, int word, uint32_t value) {
    // A directory entry is 8 bytes, the offset in word 0 and the row count in word 1, after 16
    // bytes at the head of the directory. For table 3 the offset is at 0x100 + 16 + 24 = 0x128.
    // The lambda captures by value because it outlives this call.
    return Edit([=](RegistrySpec&, Bytes& r) { put_u32(r, DIRECTORY + 16 + 8 * table + 4 * word, value); });
  };
  // Bare table numbers in the edits are 0 schedule, 1 slot messages, 2 messages, 3 segments, 5
  // rate groups, 6 copies and 7 buffers, then row and column. A table outside the image is
  // reported by its last row, so a count of 0x100000 names Row 1048575. The decode area has 40000
  // bytes: the 16-byte message at 40000 - 15 would end at 40001.
  struct Case {
    const char* name;
    Edit edit;
    int status;
    const char* text;
  } cases[] = {
      {"directory", [](RegistrySpec&, Bytes& r) { put_u32(r, 0x0C, REGISTRY_BYTES - 100); }, -6,
       "Registry Header Field directory_offset 0x003FFF9C Outside The Image"},
      {"schedule offset", dir_entry(TABLE_SCHEDULE, 0, REGISTRY_BYTES - 8), -7,
       "Schedule Table Row 0 Outside The Image"},
      {"segment rows", dir_entry(TABLE_SEGMENTS, 0, 0xFFFFFFF0), -7,
       "Segments Table Row 1 Outside The Image"},
      {"buffer rows", dir_entry(TABLE_BUFFERS, 0, REGISTRY_BYTES - 20), -7,
       "Buffers Table Row 0 Outside The Image"},
      {"header rows", dir_entry(TABLE_MESSAGE_HEADERS, 1, 0x100000), -7,
       "Message Headers Table Row 1048575 Outside The Image"},
      {"slot run", row_edit([](RegistrySpec& s) { s.tables[0][0][0] = 2; }), -8,
       "Schedule Table Row 0 Field message_count Past The Slot Messages Table"},
      {"slot run wraps", row_edit([](RegistrySpec& s) {
         // Count 2 from row 0xFFFFFFFF wraps to an end of 1 in 32 bits, which would look fine for
         // a table of one row.
         s.tables[0][0] = {2, 0xFFFFFFFF, 0, 0};
       }),
       -8, "Schedule Table Row 0 Field message_count Past The Slot Messages Table"},
      {"message index", row_edit([](RegistrySpec& s) { s.tables[1][0][1] = 1; }), -8,
       "Slot Messages Table Row 0 Field message Past The Messages Table"},
      {"segment run", row_edit([](RegistrySpec& s) { s.tables[2][0][1] = 3; }), -8,
       "Messages Table Row 0 Field segment_count Past The Segments Table"},
      {"copy index", row_edit([](RegistrySpec& s) { s.tables[3][1][1] = 2; }), -8,
       "Segments Table Row 1 Field copy Past The Copy Descriptors Table"},
      {"buffer index", row_edit([](RegistrySpec& s) { s.tables[6][1][2] = 1; }), -8,
       "Copy Descriptors Table Row 1 Field buffer Past The Buffers Table"},
      {"rate group index", row_edit([](RegistrySpec& s) { s.tables[7][0][4] = 1; }), -8,
       "Buffers Table Row 0 Field rate_group Past The Rate Groups Table"},
      {"decode area", row_edit([](RegistrySpec& s) { s.tables[1][0][0] = 40000 - 15; }), -9,
       "Slot Messages Table Row 0 Field area_offset: Messages Table Row 0 Reads Past The Decode Area"},
      {"decode area wraps", row_edit([](RegistrySpec& s) { s.tables[3][1][0] = 0xFFFFFFFC; }), -9,
       "Slot Messages Table Row 0 Field area_offset: Messages Table Row 0 Reads Past The Decode Area"},
      {"buffer end", row_edit([](RegistrySpec& s) { s.tables[6][1][1] = 9; }), -10,
       "Copy Descriptors Table Row 1 Field length Past The End Of Buffer 0"},
      {"buffer end wraps", row_edit([](RegistrySpec& s) { s.tables[6][1][0] = 0xFFFFFFFC; }), -10,
       "Copy Descriptors Table Row 1 Field length Past The End Of Buffer 0"},
      {"buffer below 8", row_edit([](RegistrySpec& s) {
         s.tables[7][0][2] = 6;
         s.tables[6][0] = {0, 6, 0};
         // Leaves out segment 1, whose copy of bytes 8-15 would overrun the 6-byte buffer and give
         // -10 before the size rule could show.
         s.tables[2][0][1] = 1;
       }),
       -11, "Buffers Table Row 0 Field size Below 8 Bytes"},
      {"closing segment below 4", row_edit([](RegistrySpec& s) {
         s.tables[6][0][1] = 13;
         // The copies still fill the buffer exactly, 13 + 3 = 16, so nothing but the closing
         // length is wrong: the final piece must hold the whole 4-byte checksum word.
         s.tables[6][1] = {13, 3, 0};
         s.tables[3][1][0] = 13;
       }),
       -11, "Copy Descriptors Table Row 1 Field length Below 4 Bytes At The End Of Buffer 0"},
      {"no slots", row_edit([](RegistrySpec& s) { s.tables[0].clear(); }), -12, "Schedule Table Of 0 Rows"},
      {"zero divisor", row_edit([](RegistrySpec& s) { s.add_rate_group(1, 0); }), -13,
       "Rate Groups Table Row 1 Field divisor Zero"},
      {"seven groups", row_edit([](RegistrySpec& s) {
         // Together with row 0 this makes seven rows, and row 6 is the first without a selector.
         for (uint32_t g = 1; g < 7; ++g) s.add_rate_group(g, 1);
       }),
       -14, "Rate Groups Table Row 6 Beyond The 6 Group Selectors"},
      {"group number", row_edit([](RegistrySpec& s) { s.tables[5][0][0] = 6; }), -14,
       "Rate Groups Table Row 0 Field group_number Above 5"},
  };
  for (const Case& c : cases) {
    RegistrySpec s = small_registry();
    Bytes r;
    c.edit(s, r);  // row edits first
    r = build_registry(s);
    Bytes patched = r;
    c.edit(s, patched);  // byte patches of the built registry (row edits repeat harmlessly)
    Registry reg;
    int status = reg.init_with(patched);
    EXPECT_EQ(status, c.status) << c.name;
    // The failure text is checked on its own and again inside the printed report, so both must
    // name the same table, row and field.
    EXPECT_STREQ(pdd_init_failure_text(reg.pdd), c.text) << c.name;
    testing::internal::CaptureStdout();
    report_pdd_init(reg.pdd, status, "DATASET");
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    // Output shorter than 26 characters would make substr throw; the min turns that into an
    // ordinary mismatch.
    EXPECT_EQ(out.substr(std::min<size_t>(out.size(), 26)), " PDD Initialization Failed with " +
                                                                std::string(c.text) + " Status " +
                                                                std::to_string(c.status) + "\n\n")
        << c.name;
  }
}

// Registries the checks must let through: unreached rows, empty tables at
// any offset, overlapping tables, and limits met exactly.
TEST(PddInit, AcceptsSafeRegistries) {
  using Edit = std::function<void(RegistrySpec&)>;
  // The checks follow what slots can reach: an extra slot message lies in no slot's run, and an
  // extra copy is named by no segment, so their wild values do not matter. At the limit, a 16-byte
  // message at 40000 - 16 ends at 40000 exactly.
  struct Case {
    const char* name;
    Edit edit;
  } cases[] = {
      {"unreached bad slot message", [](RegistrySpec& s) { s.add_slot_message(0xFFFFFFFF, 99); }},
      {"unreached bad copy", [](RegistrySpec& s) { s.add_copy(0xFFFFFFFF, 0xFFFFFFFF, 77); }},
      {"copy reaching the area end", [](RegistrySpec& s) { s.tables[1][0][0] = 40000 - 16; }},
      {"closing segment of 4 bytes",
       [](RegistrySpec& s) {
         s.tables[6][0][1] = 12;
         // The counterpart of the refused closing length of 3: with 4 bytes the checksum word just
         // fits.
         s.tables[6][1] = {12, 4, 0};
       }},
      {"empty segment past everything",
       [](RegistrySpec& s) {
         // Names copy 2, which is added two lines below. The slot does reach this segment, but a
         // copy of length 0 touches no memory, so its offsets are not held to any limit.
         s.tables[3].push_back({0xFFFFFFFF, 2, 0});
         s.tables[2][0][1] = 3;
         s.add_copy(0xFFFFFFF0, 0, 0);
       }},
      {"six groups",
       [](RegistrySpec& s) {
         // Groups 0 to 5 use every selector, one fewer than the refused seven.
         for (uint32_t g = 1; g < 6; ++g) s.add_rate_group(g, g + 1);
       }},
      {"tiny buffer never closed", [](RegistrySpec& s) { s.add_buffer(0, 0, 2, 1, 0, 0); }},
  };
  for (const Case& c : cases) {
    RegistrySpec s = small_registry();
    c.edit(s);
    Registry reg;
    EXPECT_EQ(reg.init_with(build_registry(s)), 0) << c.name << ": " << pdd_init_failure_text(reg.pdd);
  }
  // An empty table's offset is never used; tables may overlap the header.
  Bytes r = build_registry(small_registry());
  put_u32(r, DIRECTORY + 16 + 8 * TABLE_BINARY, 0xFFFFFFFF);
  // The one header row is then read from the start of the image, which lies inside it, so the
  // bounds check passes.
  put_u32(r, DIRECTORY + 16 + 8 * TABLE_MESSAGE_HEADERS, 0);
  Registry reg;
  EXPECT_EQ(reg.init_with(r), 0) << pdd_init_failure_text(reg.pdd);
}

// A buffer's halves hold what its copies write and its parameter rows read,
// however large a size its row gives: a registry patched to a buffer of
// gigabytes costs the bytes its frames fill.
TEST(PddInit, BufferHalvesReachAsFarAsCopiesAndReads) {
  // Two halves of this size would take 5.5 GiB, so sizing them by the row alone would make these
  // cases very costly.
  constexpr uint32_t HUGE_SIZE = 0xB0000000;  // 2.75 GiB, twice over for the two halves
  struct Case {
    const char* name;
    std::function<void(RegistrySpec&)> edit;
    // The furthest end of any copy or parameter read that fits inside the buffer. A copy at 12 of
    // length 8 would end at 20, past the 16 bytes, and so adds nothing.
    uint32_t reserved;  // of buffer 0
  } cases[] = {
      {"as made", [](RegistrySpec&) {}, 16},
      {"huge size", [](RegistrySpec& s) { s.tables[TABLE_BUFFERS][0][2] = HUGE_SIZE; }, 16},
      {"a copy no slot makes, inside the buffer",
       [](RegistrySpec& s) {
         s.tables[TABLE_BUFFERS][0][2] = HUGE_SIZE;
         // Counted although no segment names it: 40 + 8 = 48.
         s.add_copy(40, 8, 0);
       },
       48},
      {"a copy past the buffer's end, never made",
       [](RegistrySpec& s) { s.add_copy(12, 8, 0); }, 16},
      {"a Binary row further in",
       [](RegistrySpec& s) {
         s.tables[TABLE_BUFFERS][0][2] = HUGE_SIZE;
         s.add_status_param(0, 0, 4, 0xFF, 0, 0, 0);
         // The Status word at offset 4 lies within the first 16 bytes, so the Binary row decides:
         // 100 + 20 = 120.
         s.add_bytes_param(TABLE_BINARY, 1, 1, 100, 20, 0, 0);
       },
       120},
      {"a Float row whose Status word lies further in",
       [](RegistrySpec& s) {
         s.tables[TABLE_BUFFERS][0][2] = HUGE_SIZE;
         // A row also reads the Status word it names. The float ends at 8 + 4 = 12, but the status
         // word ends at 200 + 4 = 204.
         s.add_status_param(0, 0, 200, 0xFF, 0, 0, 0);
         s.add_float_param(1, 1, 8, 0xFFFFFFFF, 0, 0.0f, 1.0f, 0, 0);
       },
       204},
      {"a row outside the buffer reads nothing",
       [](RegistrySpec& s) {
         s.add_status_param(0, 0, 4, 0xFF, 0, 0, 0);
         // 12 + 20 = 32 is past the 16-byte buffer, so the row does not widen the halves.
         s.add_bytes_param(TABLE_TEXT, 1, 1, 12, 20, 0, 0);
       },
       16},
  };
  for (const Case& c : cases) {
    RegistrySpec s = small_registry();
    c.edit(s);
    s.add_buffer(0, 0, HUGE_SIZE, 1, 0, 0);  // nothing writes or reads it
    Registry reg;
    ASSERT_EQ(reg.init_with(build_registry(s)), 0) << c.name << ": " << pdd_init_failure_text(reg.pdd);
    ASSERT_EQ(reg.pdd.buffer_count, 2u) << c.name;
    EXPECT_EQ(reg.pdd.buffers[0].reserved, c.reserved) << c.name;
    // The size keeps the value from the row even when far fewer bytes are reserved, so the two
    // must not be used for one another.
    EXPECT_EQ(reg.pdd.buffers[0].size, s.tables[TABLE_BUFFERS][0][2]) << c.name;
    EXPECT_EQ(reg.pdd.buffers[1].reserved, 0u) << c.name;
    // Both halves share one stretch of memory, the second starting right after the reserved bytes
    // of the first.
    EXPECT_EQ(reg.pdd.buffers[0].data[1], reg.pdd.buffers[0].data[0] + c.reserved) << c.name;
  }
}

// Not with AddressSanitizer, and not on Windows, whose C library commits
// each block (under Wine it even fills them) instead of refusing it.
#if !defined(__SANITIZE_ADDRESS__) && !defined(_WIN32)
TEST(PddInit, FailedAllocationIsAStatus) {
  RegistrySpec s = small_registry();
  // Each buffer has a copy to its end, which no slot makes, so its halves span its size.
  for (uint32_t i = 1; i <= 20000; ++i) {
    s.add_buffer(0, 0, 0xFFFFFFF0, 0, 0, 0);
    // Ends exactly at the buffer's size without wrapping, so each half must span almost 4 GiB.
    // Buffer i matches the row just added, because buffer 0 is the small one.
    s.add_copy(0xFFFFFFF0 - 16, 16, i);
  }
  Registry reg;
  int status = reg.init_with(build_registry(s));
  // A system that grants memory it does not back can let this succeed, which says nothing about
  // the failure path, so the test is skipped.
  if (status == 0) GTEST_SKIP() << "the system granted 160 TB";
  EXPECT_EQ(status, PDD_OUT_OF_MEMORY);
  EXPECT_NE(std::string(pdd_init_failure_text(reg.pdd)).find("No Memory For Buffers Table Row"),
            std::string::npos);
  // A failed start leaves no partly filled buffer list behind for the destructor's pdd_release to
  // walk.
  EXPECT_EQ(reg.pdd.buffers, nullptr);
}
#endif
