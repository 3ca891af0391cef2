// Parameter lists: parsing, completion from the registry, the bytes of the
// selection file, and the lines that are refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fixture.h"
#include "output.h"
#include "inputs.h"
#include "pdd.h"

using namespace std::string_literals;

namespace {

// An opened registry for the tests that resolve lists. The image sits on the heap and pdd.image is
// a raw pointer into it, so the struct has to outlive each use of pdd. The members are destroyed
// in reverse order, so pdd goes before the image it points to.
struct OpenRegistry {
  std::unique_ptr<RegistryImage> image = std::make_unique<RegistryImage>();
  Pdd pdd;
  OpenRegistry() {
    // The image is filled and attached before pdd_load, which is given a null pointer and length 0
    // here. The load, the header check and the opening of the tables then run in that order. A
    // constructor cannot use ASSERT_*, because those macros return from the function, so a failed
    // step is recorded and construction goes on.
    fixture::load_image(*image, fixture::build_registry(fixture::robust_registry()));
    pdd.image = image.get();
    EXPECT_EQ(pdd_load(pdd, nullptr, 0), PDD_OK);
    EXPECT_EQ(pdd_check_header(pdd), PDD_OK);
    EXPECT_EQ(pdd_open_tables(pdd), PDD_OK);
  }
};

// Builds an expected selection record. Func 1 and Inst 2 are fixed because the lists compared with
// it use that pair in all their lines; prate and dpadr default to 0, the value expected where a
// list leaves those columns out.
fixture::SelectionRecord record(int32_t chan, int32_t param, int32_t ptype, int32_t dpsize, const char* name,
                                int32_t prate = 0, uint32_t dpadr = 0) {
  fixture::SelectionRecord r;
  r.func = 1;
  r.inst = 2;
  r.chan = chan;
  r.param = param;
  r.ptype = ptype;
  r.dpsize = dpsize;
  r.name = name;
  r.prate = prate;
  r.dpadr = dpadr;
  return r;
}

TEST(ParamList, ParsesCompletesFromTheRegistryAndEncodesTheSelectionFile) {
  // One list mixes the accepted forms: a byte order mark, a lower-case header, CRLF and LF
  // endings, hexadecimal numbers, a quoted name holding a comma, a doubled quote, and empty
  // columns. The columns after Ptype are PRate, DPADR and DPSIZE, so "RAW,2,,,5" gives type code 2
  // and DPSIZE 5 and leaves the two between at 0.
  const std::string list =
      "\xEF\xBB\xBF"
      "func, inst, chan, param, name, ptype\r\n"
      "# airspeed first\n"
      "1, 2, 1, 20, AIRSPEED\n"
      "\n"
      "0x1,0x2,0x3,0x1A, \"TAIL, NUMBER\" , Text, -5, 0x18\r\n"
      "1,2,1,24,RAW,2,,,5\n"
      "1,2,2,21,\"CO\"\"UNT\",int\n"
      "1,2,3,22,  HOURS  ,unsigned int,7\n";
  std::vector<ParamListEntry> entries;
  ParamListError error;
  ASSERT_TRUE(parse_param_list(list, entries, error)) << error.line << ": " << error.message;
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].line, 3);
  EXPECT_EQ(entries[1].line, 5);
  // The parser only notes that the type was left out; resolve_param_list below fills it in as
  // Float from the registry.
  EXPECT_FALSE(entries[0].has_ptype);

  OpenRegistry r;
  ASSERT_TRUE(resolve_param_list(entries, &r.pdd, false, error)) << error.line << ": " << error.message;
  // Float and numeric types: DPSIZE 1; Text of 12 bytes: 3 words; a given
  // DPSIZE stays.
  std::vector<fixture::SelectionRecord> expected = {
      record(1, 20, PARAM_FLOAT, 1, "AIRSPEED"), record(3, 26, PARAM_TEXT, 3, "TAIL, NUMBER", -5, 24),
      record(1, 24, PARAM_BINARY, 5, "RAW"), record(2, 21, PARAM_INT, 1, "CO\"UNT"),
      record(3, 22, PARAM_UINT, 1, "HOURS", 7)};
  // Comparing the encoded bytes checks the order of the records and their fields in one step,
  // against bytes the fixture builds on its own.
  EXPECT_EQ(selection_file_bytes(entries), fixture::build_selection(expected));

  // Every line written back parses to the same record.
  std::string written = std::string(PARAM_LIST_HEADER) + "\n";
  // The entries are already resolved, so the written lines carry type and DPSIZE and the second
  // parse needs no registry. The names with a comma and with a quote only survive if
  // param_list_line quotes them again.
  for (const ParamListEntry& e : entries) written += param_list_line(e.record) + "\n";
  std::vector<ParamListEntry> again;
  ASSERT_TRUE(parse_param_list(written, again, error)) << error.message;
  EXPECT_EQ(selection_file_bytes(again), selection_file_bytes(entries));
}

TEST(ParamList, BytesTypesTakeTheirSizeFromTheRowLength) {
  std::vector<ParamListEntry> entries;
  ParamListError error;
  // No header line here, and neither Ptype nor DPSIZE is given, so both must come from the
  // registry. DPSIZE counts words of 4 bytes: a 12-byte text gives 3.
  ASSERT_TRUE(
      parse_param_list("1,2,1,24,BIN\n1,2,2,25,BITS\n1,2,3,26,TEXT\n1,2,1,10,HEALTH\n", entries, error));
  OpenRegistry r;
  ASSERT_TRUE(resolve_param_list(entries, &r.pdd, false, error));
  const int32_t sizes[] = {2, 1, 3, 1};  // 8, 4 and 12 bytes; Status
  const int32_t types[] = {PARAM_BINARY, PARAM_BITFIELD, PARAM_TEXT, PARAM_STATUS};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(entries[i].record.dpsize, sizes[i]) << i;
    EXPECT_EQ(entries[i].record.ptype, types[i]) << i;
  }
}

// text is a std::string so that the cases with a NUL byte keep their full length; a plain C string
// would end at the NUL.
struct BadList {
  std::string text;
  int line;
  const char* reason;  // part of the message
};

TEST(ParamList, BadLinesAreRefusedWithTheirLineNumber) {
  // One byte over the longest name a record holds, and exactly at it: the first must be refused,
  // the second accepted at the end of the test.
  const std::string long_name(65, 'N');
  const std::string full_name(64, 'N');
  const std::string long_line = "1,2,3,4," + long_name + "\n";
  const std::string full_line = "1,2,3,4," + full_name + ",Float\n";
  // Numeric cases sit just outside a limit, such as 0x100 (256) for a Chan of at most 255, or
  // DPSIZE 262145 against 262144. Messages repeat the number as it was written, hexadecimal
  // included. A header counts only before the first entry; after one, the same line is read as
  // data and fails at its Func field.
  const BadList cases[] = {
      {"1,2,3\n", 1, "at least 5 fields"},
      {"1,2,3,4,A,Float,0,0,1,9\n", 1, "at most 9 fields"},
      {"# note\n\n1,2,0x100,4,A\n", 3, "Chan 0x100 is out of range (0..255)"},
      {"65536,2,3,4,A\n", 1, "Func 65536 is out of range"},
      {"1,2,3,0x1000000,A\n", 1, "Param 0x1000000 is out of range"},
      {"1,-1,3,4,A\n", 1, "Inst -1 is out of range"},
      {"1,2,3,4,A,Flaot\n", 1, "Ptype 'Flaot' names no type"},
      {"1,2,3,4,\"A\n", 1, "quoted field"},
      {"1,2,3,4,\"A\"B\n", 1, "quoted field"},
      {"1,2,3,x4,A\n", 1, "Param 'x4' is not a number"},
      {"1,2,3,0x,A\n", 1, "not a number"},
      {"1,2,3,4,\n", 1, "name is empty"},
      {"1,2,3,4,A\tB\n", 1, "control character"},
      {long_line, 1, "is 65 bytes, a selection record holds 64"},
      {"1,2,3,4,A,,,,-1\n", 1, "DPSIZE -1 is out of range (0..262144)"},
      {"1,2,3,4,A,,,,262145\n", 1, "DPSIZE 262145 is out of range"},
      {"1,2,3,4,A,,0x80000000\n", 1, "PRate 0x80000000 is out of range"},
      {"1,2,3,4,A,,,0x100000000\n", 1, "DPADR 0x100000000 is out of range"},
      {"Func,Chan,Inst,Param,name\n1,2,3,4,A\n", 1, "header line"},
      {"1,2,3,4,A\nFunc,Inst,Chan,Param,name\n", 2, "Func 'Func' is not a number"},
      // A NUL would end a number or a type name early where it is read as text.
      {"1,2,3,4\0""9,A\n"s, 1, "a NUL byte in the line"},
      {"# c\n1,2,3,4,A,Float\0Text\n"s, 2, "a NUL byte in the line"},
      {"1,2,3,4,\"A\0\"\n"s, 1, "a NUL byte in the line"},
  };
  for (const BadList& c : cases) {
    std::vector<ParamListEntry> entries;
    ParamListError error;
    EXPECT_FALSE(parse_param_list(c.text, entries, error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_NE(error.message.find(c.reason), std::string::npos) << c.text << " -> " << error.message;
  }
  std::vector<ParamListEntry> entries;
  ParamListError error;
  // The limit itself is allowed: a name of 64 bytes fills the field with no room for a terminator.
  EXPECT_TRUE(parse_param_list(full_line, entries, error)) << error.message;
}

// Every front end reads a list through param_list_entries: keyed lines,
// names alone with a dictionary, and the reasons a list without one is
// refused.
TEST(ParamList, EntriesOfEveryFormWithAndWithoutADictionary) {
  const std::string dict_text = "Func,Inst,Chan,Param,name,unit\n1,2,1,20,SPEED,kt\n1,2,2,21,COUNT,\n";
  Dictionary dict;
  DictError dict_error;
  ASSERT_TRUE(parse_dictionary(reinterpret_cast<const uint8_t*>(dict_text.data()), dict_text.size(), dict,
                               dict_error));
  // A null reason means the list is accepted. The refusal of a whole dictionary file belongs to no
  // single line, so its line is 0.
  struct Case {
    std::string text;
    bool with_dict;
    std::string entries;  // "line:param:name " per entry; empty when refused
    int line;             // of the refusal
    const char* reason;
  } cases[] = {
      {"Func,Inst,Chan,Param,name\n1,2,1,20,SPEED\n", false, "2:20:SPEED ", 0, nullptr},
      {"Func,Inst,Chan,Param,name\n1,2,1,20,SPEED\n", true, "2:20:SPEED ", 0, nullptr},
      {"name\nSPEED\n\n# c\nCOUNT\n", true, "2:20:SPEED 5:21:COUNT ", 0, nullptr},
      {"\xEF\xBB\xBFSPEED\r\n1,2,3,22,HOURS,Uint\n", true, "1:20:SPEED 2:22:HOURS ", 0, nullptr},
      {"name\nSPEED\n", false, "", 1, "found 1; a name alone takes its key from a parameter dictionary (--dict"},
      {"\xEF\xBB\xBF# names\nSPEED\n", false, "", 2, "; a name alone takes its key"},
      {"name\nSPEED\nNOPE\n", true, "", 3, "name NOPE is not in the dictionary dict.csv"},
      {"name\nSPE\0ED\n"s, true, "", 2, "a NUL byte in the line"},
      {dict_text, false, "", 0, "is a parameter dictionary, not a parameter list"},
  };
  for (const Case& c : cases) {
    std::vector<ParamListEntry> entries;
    ParamListError error;
    // "dict.csv" is only a label for messages, as in the NOPE case; the dictionary itself was
    // parsed above from memory.
    bool ok = param_list_entries(c.text, c.with_dict ? &dict : nullptr, "dict.csv", entries, error);
    std::string got;
    // Flattens the entries to one string, so that count, order, source line and resolved key are
    // compared at once. For "name, SPEED, blank, comment, COUNT" it is "2:20:SPEED 5:21:COUNT ".
    for (const ParamListEntry& e : entries)
      got += std::to_string(e.line) + ":" + std::to_string(e.record.param) + ":" + e.record.name + " ";
    if (c.reason == nullptr) {
      EXPECT_TRUE(ok) << c.text << " -> " << error.line << ": " << error.message;
      EXPECT_EQ(got, c.entries) << c.text;
      continue;
    }
    EXPECT_FALSE(ok) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text << " -> " << error.message;
    EXPECT_NE(error.message.find(c.reason), std::string::npos) << c.text << " -> " << error.message;
  }
  // A short keyed line is not taken for a name.
  std::vector<ParamListEntry> entries;
  ParamListError error;
  EXPECT_FALSE(param_list_entries("1,2,3\n", nullptr, "dict.csv", entries, error));
  EXPECT_EQ(error.message, "expected at least 5 fields (Func, Inst, Chan, Param, name), found 3");
}

TEST(ParamList, MoreEntriesThanTheConverterAcceptsAreRefused) {
  std::string list = "Func,Inst,Chan,Param,name,Ptype\n";
  for (int i = 0; i < MAX_CONFIG_RECORDS; ++i) list += "1,2,3," + std::to_string(i) + ",P,Int\n";
  std::vector<ParamListEntry> entries;
  ParamListError error;
  ASSERT_TRUE(parse_param_list(list, entries, error));
  EXPECT_EQ(entries.size(), size_t(MAX_CONFIG_RECORDS));
  list += "1,2,3,4,ONE_MORE,Int\n";
  // entries still holds the records of the first parse. The line expected below is only reached if
  // the parser does not count them towards the limit.
  EXPECT_FALSE(parse_param_list(list, entries, error));
  EXPECT_EQ(error.line, MAX_CONFIG_RECORDS + 2);
  EXPECT_NE(error.message.find("more than 16384 entries"), std::string::npos);
}

// Without registry the resolver gets a null pointer and must work from the list alone.
// allow_missing lets through both a key the registry lacks and a Ptype that differs from it.
struct BadResolve {
  const char* text;
  bool registry;
  bool allow_missing;
  const char* reason;  // nullptr: accepted
};

TEST(ParamList, KeysAndTypesAreCheckedAgainstTheRegistry) {
  // allow_missing does not replace information: an unknown key without a Ptype is still refused.
  // Without a registry, Float needs no DPSIZE, but Text does, since its length cannot be told from
  // the type.
  const BadResolve cases[] = {
      {"1,2,9,99,GONE,Int\n", true, false, "Func 1 Inst 2 Chan 9 Param 99 (GONE) is not in the registry"},
      {"1,2,9,99,GONE,Int\n", true, true, nullptr},
      {"1,2,9,99,GONE\n", true, true, "is not in the registry, and its Ptype is left out"},
      {"1,2,1,20,SPEED,Int\n", true, false, "Ptype Int is given, the registry holds it as Float"},
      {"1,2,1,20,SPEED,Int\n", true, true, nullptr},
      {"1,2,1,20,SPEED\n", false, false, "Ptype is left out and no registry"},
      {"1,2,1,20,SPEED,Float\n", false, false, nullptr},
      {"1,2,1,20,SPEED,9\n", false, false, "type code 9 names no parameter type"},
      {"1,2,3,26,TAIL,Text\n", false, false, "DPSIZE is left out for a Text parameter"},
      {"1,2,3,26,TAIL,Text,,,3\n", false, false, nullptr},
  };
  OpenRegistry r;
  for (const BadResolve& c : cases) {
    std::vector<ParamListEntry> entries;
    ParamListError error;
    ASSERT_TRUE(parse_param_list(std::string("# a key\n") + c.text, entries, error)) << c.text;
    bool ok = resolve_param_list(entries, c.registry ? &r.pdd : nullptr, c.allow_missing, error);
    if (c.reason == nullptr) {
      EXPECT_TRUE(ok) << c.text << " -> " << error.message;
      continue;
    }
    EXPECT_FALSE(ok) << c.text;
    EXPECT_EQ(error.line, 2) << c.text;
    EXPECT_NE(error.message.find(c.reason), std::string::npos) << c.text << " -> " << error.message;
  }
}

}  // namespace
