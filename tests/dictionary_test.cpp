// The parameter dictionary: parsing, refusals with their lines, lookups,
// globs, picks and labels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output.h"

using namespace std::string_literals;

namespace {

// Hands the parser the bytes with their length instead of a C string, so a text with a NUL byte
// inside reaches it whole. The refusal cases that carry such a byte depend on this.
bool parse(const std::string& text, Dictionary& d, DictError& e) {
  return parse_dictionary(reinterpret_cast<const uint8_t*>(text.data()), text.size(), d, e);
}

TEST(Dictionary, ReadsColumnsInAnyOrderWithQuotesCommentsAndBom) {
  const std::string text =
      "\xEF\xBB\xBF# exported from the interface document\n"
      "\n"
      "Name,PARAM,chan,Inst,func,Description,Unit,Labels,extra\r\n"
      "ADC1_BARO_ALT,0x10,3,2,1,\"Barometric altitude, \"\"corrected\"\"\",ft,,x\r\n"
      "# a comment between entries\n"
      "GEAR_STATE,5,3,2,-1,\"two\nlines\",,\"0=UP; 1=DOWN;0x2=TRANSIT\",\n"
      "WOW_WORD,6,3,2,1,,,bit0=WOW;bit9=FAULT;\n";
  Dictionary d;
  DictError e;
  // The checks below index into the entries, so a failed parse or a wrong count has to end the
  // test here.
  ASSERT_TRUE(parse(text, d, e)) << e.line << ": " << e.message;
  ASSERT_EQ(d.entries.size(), 3u);
  const DictEntry& alt = d.entries[0];
  EXPECT_EQ(alt.line, 4);
  EXPECT_EQ(alt.func, 1);
  EXPECT_EQ(alt.inst, 2);
  EXPECT_EQ(alt.chan, 3);
  // Written as 0x10 in the text; numbers may be hexadecimal or decimal.
  EXPECT_EQ(alt.param, 16);
  EXPECT_EQ(alt.name, "ADC1_BARO_ALT");
  EXPECT_EQ(alt.unit, "ft");
  EXPECT_EQ(alt.description, "Barometric altitude, \"corrected\"");
  const DictEntry& gear = d.entries[1];
  EXPECT_EQ(gear.line, 6);
  EXPECT_EQ(gear.func, -1);
  EXPECT_EQ(gear.description, "two\nlines");
  EXPECT_EQ(d.entries[2].line, 8);
  // The label was given as 0x2 and is found by the number 2. The blanks after the semicolons in
  // the label list are not part of the next label.
  EXPECT_STREQ(dict_value_label(gear, 2), "TRANSIT");
  EXPECT_STREQ(dict_value_label(gear, 0), "UP");
  EXPECT_EQ(dict_value_label(gear, 3), nullptr);

  // Arguments run Func, Inst, Chan, Param, whatever order the columns had. The result points into
  // d.entries, so it holds only while that vector is left alone.
  EXPECT_EQ(dict_find_key(d, 1, 2, 3, 16), &d.entries[0]);
  EXPECT_EQ(dict_find_key(d, -1, 2, 3, 5), &d.entries[1]);
  // Param 5 exists only under Func -1, so a match on the other three parts is not enough.
  EXPECT_EQ(dict_find_key(d, 1, 2, 3, 5), nullptr);
  EXPECT_EQ(dict_find_name(d, "WOW_WORD"), &d.entries[2]);
  // Lookup by name is case-sensitive, unlike the glob matching tested further down.
  EXPECT_EQ(dict_find_name(d, "wow_word"), nullptr);

  // Entries made by hand, without the indexes, are found as well.
  Dictionary hand;
  // Only the entries are copied, so the lookups must work without what the parser built beside
  // them. The expected addresses lie in hand.entries, not in d.
  hand.entries = d.entries;
  EXPECT_EQ(dict_find_key(hand, 1, 2, 3, 6), &hand.entries[2]);
  EXPECT_EQ(dict_find_name(hand, "GEAR_STATE"), &hand.entries[1]);
}

TEST(Dictionary, RefusesWithTheLine) {
  const std::string header = "Func,Inst,Chan,Param,name,labels\n";
  struct Case {
    std::string text;
    int line;
    const char* fragment;
  } cases[] = {
      {"", 0, "no header"},
      {"# only a comment\n\n", 0, "no header"},
      {"Func,Inst,Chan,name\n1,2,3,A\n", 1, "Param"},
      {"Func,Inst,Chan,Param,name,NAME\n", 1, "twice"},
      {header + "1,2,3,4,A,\n1,2,3,4,B,\n", 3, "already given on line 2"},
      {header + "1,2,3,4,A,\n# c\n0x1,2,3,4,B,\n", 4, "already given on line 2"},
      {header + "1,2,3,4,A,\n1,2,3,5,A,\n", 3, "name A already given on line 2"},
      {header + "1,2,3,9,A,\n1,2,3,4,B,\n1,2,3,4,C,\n1,2,3,7,A,\n", 4, "key Func 1 Inst 2 Chan 3 Param 4"},
      {header + "1,2,x3,4,A,\n", 2, "bad Chan"},
      {header + "1,2,3,0x,A,\n", 2, "bad Param"},
      {header + "1,2,3,4294967296,A,\n", 2, "bad Param"},
      {header + "1,2,3,,A,\n", 2, "no Param"},
      {header + "1,2,3,4,,\n", 2, "no name"},
      {header + "1,2,3,4\n", 2, "no name"},
      {header + "1,2,3,4,A,,more\n", 2, "fields"},
      {header + "1,2,3,4,A,ON\n", 2, "label"},
      {header + "1,2,3,4,A,1=\n", 2, "label"},
      {header + "1,2,3,4,A,x=ON\n", 2, "label"},
      {header + "1,2,3,4,A,bitx=ON\n", 2, "label"},
      {header + "1,2,3,4,A,0=OFF;0=ON\n", 2, "twice"},
      {header + "1,2,3,4,A,bit1=A;bit1=B\n", 2, "twice"},
      {header + "1,2,3,4,\"A,\n", 2, "not closed"},
      {header + "1,2,3,4,\"A\"B,\n", 2, "closing quote"},
      {header + "1,2,3,4,\xC3(,\n", 2, "UTF-8"},
      // A NUL byte, which would cut a name, unit or label short where it is used as text.
      {header + "1,2,3,4,A\0B,\n"s, 2, "a NUL byte in the text"},
      {"Func,Inst,Chan,Par\0am,name\n"s, 1, "a NUL byte"},
      {header + "1,2,3,4,\"two\nli\0nes\",\n"s, 3, "a NUL byte"},
      {header + "1,2,3,4,A,0=OFF;1=O\0N\n"s, 2, "a NUL byte"},
      {header + "\0\n"s, 2, "a NUL byte"},
  };
  for (const Case& c : cases) {
    // Fresh objects for each case, so that no entry, line or message from the case before can
    // satisfy the checks.
    Dictionary d;
    DictError e;
    EXPECT_FALSE(parse(c.text, d, e)) << c.text;
    EXPECT_EQ(e.line, c.line) << c.text << e.message;
    EXPECT_NE(e.message.find(c.fragment), std::string::npos) << c.text << " -> " << e.message;
  }
}

TEST(Dictionary, GlobMatchesCaseInsensitively) {
  // The pattern has to cover the whole text: "?" takes exactly one character, so EGT_ENG? fails on
  // EGT_ENG12, and the empty pattern fails on X. A "[" that is never closed stands for itself.
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"ADC1_*", "adc1_baro_alt", true},
      {"*ALT", "ADC1_BARO_ALT", true},
      {"*alt*", "ALTITUDE", true},
      {"EGT_ENG?", "EGT_ENG2", true},
      {"EGT_ENG?", "EGT_ENG12", false},
      {"EGT_ENG[13]", "EGT_ENG3", true},
      {"EGT_ENG[13]", "EGT_ENG2", false},
      {"EGT_ENG[!13]", "EGT_ENG2", true},
      {"[a-c]*", "BARO", true},
      {"[a-c]*", "DOOR", false},
      {"*", "", true},
      {"", "X", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"[x", "[X", true},
  };
  for (const Case& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(Dictionary, PicksInDictionaryOrderOnceAndNamesBits) {
  Dictionary d;
  DictError e;
  ASSERT_TRUE(
      parse("func,inst,chan,param,name,labels\n"
            "1,1,1,3,EGT_ENG2,\n1,1,1,1,ADC1_BARO_ALT,\n1,1,1,2,EGT_ENG1,\n"
            "1,1,1,4,WOW,bit0=WOW;bit3=FAULT;bit12=HOT\n",
            d, e));
  // EGT_ENG2 matches both "egt*" and "*ENG2" but is picked once. The order is that of the rows,
  // not of the patterns, so ADC1_BARO_ALT comes second although its pattern is last.
  std::vector<const DictEntry*> picked = dict_pick(d, {"egt*", "*ENG2", "ADC?_*"});
  ASSERT_EQ(picked.size(), 3u);
  EXPECT_EQ(picked[0]->name, "EGT_ENG2");
  EXPECT_EQ(picked[1]->name, "ADC1_BARO_ALT");
  EXPECT_EQ(picked[2]->name, "EGT_ENG1");
  EXPECT_TRUE(dict_pick(d, {"NONE*"}).empty());

  const DictEntry& wow = d.entries[3];
  // The lowest byte comes first: 0x09 sets bits 0 and 3, and 0x10 in the second byte sets bit 8 +
  // 4 = 12.
  const uint8_t set[] = {0x09, 0x10};
  EXPECT_EQ(dict_bit_names(wow, set, 2), "WOW|FAULT|HOT");
  EXPECT_EQ(dict_bit_names(wow, set, 1), "WOW|FAULT");  // bit 12 lies past the value
  // 0x06 sets bits 1 and 2, and 0xEF sets every bit of the second byte except bit 12, so plenty of
  // bits are set but none has a label.
  const uint8_t none[] = {0x06, 0xEF};
  EXPECT_EQ(dict_bit_names(wow, none, 2), "");
}

// Labels against the type the registry gives the key: bits within the
// value's width, values within what the type's read gives.
TEST(Dictionary, LabelsFitTheRegistryType) {
  // Bit labels and value labels are judged by separate limits. Four bytes give bits 0 to 31, so
  // bit32 is refused. For an Int, 0xFFFFFFFF fits although decimal 2147483648 does not: the
  // hexadecimal form may fill all 32 bits.
  struct Case {
    const char* labels;
    int32_t type;
    uint32_t bytes;       // registry length of a Binary, Bitfield or Text
    const char* refusal;  // nullptr: fits
  } cases[] = {
      {"bit0=WOW;bit31=LAST", PARAM_BITFIELD, 4, nullptr},
      {"bit0=WOW;bit32=PAST", PARAM_BITFIELD, 4,
       "label bit32=PAST: the registry holds P as Bitfield of 4 bytes, whose bits are 0 to 31"},
      {"bit99=WOW", PARAM_BITFIELD, 4, "bit99=WOW"},
      {"bit63=LAST", PARAM_BINARY, 8, nullptr},
      {"bit0=ANY", PARAM_BITFIELD, 0, "Bitfield of 0 bytes, which has no bits"},
      {"0=OFF;255=MAX;bit7=TOP", PARAM_ENUM, 0, nullptr},
      {"256=OVER", PARAM_ENUM, 0, "label 256=OVER: the registry holds P as Enumerated, whose values are 0 to 255"},
      {"-1=UNDER", PARAM_ENUM, 0, "label -1=UNDER"},
      {"0x100=OVER", PARAM_ENUM, 0, "label 0x100=OVER"},
      {"bit8=PAST", PARAM_ENUM, 0, "whose bits are 0 to 7"},
      {"3=FAILED;bit1=B", PARAM_STATUS, 0, nullptr},
      {"300=X", PARAM_STATUS, 0, "as Status, whose values are 0 to 255"},
      {"-2147483648=MIN;2147483647=MAX;0xFFFFFFFF=ALL;bit31=SIGN", PARAM_INT, 0, nullptr},
      {"2147483648=OVER", PARAM_INT, 0, "whose values are -2147483648 to 2147483647"},
      {"4294967295=MAX;0x7=SEVEN", PARAM_UINT, 0, nullptr},
      {"-1=UNDER", PARAM_UINT, 0, "as Unsigned Int, whose values are 0 to 4294967295"},
      {"bit32=PAST", PARAM_FLOAT, 0, "whose bits are 0 to 31"},
      {"-1=ANY;7=SEVEN", PARAM_FLOAT, 0, nullptr},  // values of a Float are not labelled
      {"99999=ANY", PARAM_TEXT, 4, nullptr},
  };
  for (const Case& c : cases) {
    Dictionary d;
    DictError e;
    // Parsing must succeed even for labels that will be refused, since the text says nothing of
    // the registry's type. The name P given here is the one the refusals quote.
    ASSERT_TRUE(parse(std::string("Func,Inst,Chan,Param,name,labels\n1,2,3,4,P,") + c.labels + "\n", d, e))
        << c.labels << ": " << e.message;
    std::string reason;
    bool fits = dict_labels_fit(d.entries[0], c.type, c.bytes, reason);
    EXPECT_EQ(fits, c.refusal == nullptr) << c.labels << " -> " << reason;
    // A null refusal means the labels fit, and searching for a null string would be undefined.
    if (c.refusal != nullptr) {
      EXPECT_NE(reason.find(c.refusal), std::string::npos) << c.labels << " -> " << reason;
    }
  }
}

}  // namespace
