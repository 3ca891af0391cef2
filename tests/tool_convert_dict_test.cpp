// nebtool convert with a parameter dictionary, end to end over nebsynth
// datasets: --labels and --mask-invalid map the plain conversion's fields
// on every row path, --pick selects what the equivalent list selects, the
// dictionary names the columns, and OUT.csv.json describes them and is
// replaced only with the CSV.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "convert_run.h"
#include "csv_table.h"
#include "fixture.h"
#include "output.h"
#include "inputs.h"
#include "pdd.h"
#include "inputs.h"

using namespace fixture;

namespace {

using Record = std::vector<std::string>;

// nebtool's CSV: one record a line (its fields never hold a line feed).
std::vector<Record> csv_records(const std::string& text) {
  std::vector<Record> records;
  std::stringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    Record r;
    EXPECT_TRUE(split_csv_line(line, r)) << line;
    records.push_back(r);
  }
  return records;
}

struct Dataset {
  TempDir tmp;
  std::string dir;
  std::vector<ConfigRecord> records;  // select.cfg's
};

void generate(Dataset& d, const std::vector<std::string>& options) {
  d.dir = d.tmp.file("data");
  std::vector<std::string> args = {"--out", d.dir};
  args.insert(args.end(), options.begin(), options.end());
  ProgramRun run = run_program(NEBSYNTH_EXE, d.tmp.path, args);
  ASSERT_EQ(run.status, 0) << run.err;
  Bytes cfg = read_file(d.dir + "/select.cfg");
  for (size_t at = 4; at + CONFIG_RECORD_SIZE <= cfg.size(); at += CONFIG_RECORD_SIZE)
    d.records.push_back(decode_config_record(cfg.data() + at));
}

// nebtool convert in the dataset's folder, with `env` ("NAME=VALUE" or
// empty) in its environment.
ProgramRun convert(const Dataset& d, const std::vector<std::string>& args, const std::string& env = "") {
  std::vector<std::string> all = {env.empty() ? "NEBCSV_UNSET_=" : env, NEBTOOL_EXE, "convert"};
  all.insert(all.end(), args.begin(), args.end());
  return run_program("/usr/bin/env", d.dir, all);
}

std::vector<std::string> args_with(const std::vector<std::string>& more, const std::string& out = "out.csv") {
  std::vector<std::string> args = {"REC.01", "--registry", "DATASET", "-o", out};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The labels the dictionary gives: the even enumerated values below 40 (one
// of them with a comma, so that the field is quoted), and bits 0, 2, 5, 13
// and 31 of a Bitfield.
std::string enum_label(uint32_t v) { return v == 4 ? "HOT,DRY" : "E" + std::to_string(v); }
const uint32_t NAMED_BITS[] = {0, 2, 5, 13, 31};

std::string labels_of(int32_t ptype) {
  std::string text;
  if (ptype == PARAM_ENUM)
    for (uint32_t v = 0; v < 40; v += 2)
      text += (text.empty() ? "" : ";") + std::to_string(v) + "=" + enum_label(v);
  if (ptype == PARAM_BITFIELD)
    for (uint32_t b : NAMED_BITS)
      text += (text.empty() ? "bit" : ";bit") + std::to_string(b) + "=B" + std::to_string(b);
  return text;
}

// A dictionary line per record, named `prefix` + the record's name.
std::string dictionary_of(const std::vector<ConfigRecord>& records, const std::string& prefix = "") {
  std::string text = "Func,Inst,Chan,Param,name,unit,description,labels\n";
  for (const ConfigRecord& r : records) {
    std::string line;
    for (int32_t part : {r.func, r.inst, r.chan, r.param}) line += std::to_string(part) + ",";
    append_csv_field(line, prefix + r.name);
    line += ",u" + std::to_string(r.param) + ",described,";
    append_csv_field(line, labels_of(r.ptype));
    text += line + "\n";
  }
  return text;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void write_text(const std::string& path, const std::string& text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

// The field --labels writes for a plain field of the record's type.
std::string labelled(int32_t ptype, const std::string& plain) {
  if (ptype == PARAM_ENUM) {
    uint32_t v = uint32_t(std::stoul(plain));
    return v < 40 && v % 2 == 0 ? enum_label(v) : plain;
  }
  if (ptype == PARAM_BITFIELD) {
    std::string names;
    for (uint32_t b : NAMED_BITS) {
      size_t digit = plain.size() - 1 - b / 4;  // "0x" and the digits, the last byte first
      if (digit < 2) continue;
      if ((std::stoul(plain.substr(digit, 1), nullptr, 16) >> (b % 4)) & 1)
        names += (names.empty() ? "B" : "|B") + std::to_string(b);
    }
    return names;
  }
  return plain;
}

const char* const ROW_PATHS[] = {"NEBCSV_FULL_DECODE=1", "NEBCSV_THREADS=1", "NEBCSV_THREADS=3"};

}  // namespace

// Each shaped field is the plain conversion's field mapped: masked (empty)
// exactly where the plain status has a masked bit, otherwise the label of
// the plain value; every other field is the plain one.
TEST(ToolConvertDict, LabelsAndMasksMapThePlainFields) {
  Dataset d;
  generate(d, {"--frames", "200", "--buffers", "16", "--params", "160", "--select", "48", "--checksum-errors",
               "0.05", "--stale", "0.1", "--gaps", "2", "--missing", "2", "--seed", "21"});
  if (HasFatalFailure()) return;
  write_text(d.dir + "/dict.csv", dictionary_of(d.records));
  struct Case {
    std::vector<std::string> options;
    uint32_t mask;
    bool labels;
  };
  const Case cases[] = {
      {{"--labels"}, 0, true},
      {{"--mask-invalid"}, ~0u, false},
      {{"--mask-buffer-invalid", "--labels"}, ~3u, true},
  };
  for (const char* path : ROW_PATHS) {
    SCOPED_TRACE(path);
    std::vector<std::string> plain_args = args_with({"--select", "select.cfg", "--allow-missing"});
    ProgramRun run = convert(d, plain_args, path);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<Record> plain = csv_records(read_text(d.dir + "/out.csv"));
    ASSERT_GT(plain.size(), 100u);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.options[0]);
      std::vector<std::string> args = plain_args;
      args.insert(args.end(), {"--dict", "dict.csv"});
      args.insert(args.end(), c.options.begin(), c.options.end());
      run = convert(d, args, path);
      ASSERT_EQ(run.status, 0) << run.err;
      std::vector<Record> shaped = csv_records(read_text(d.dir + "/out.csv"));
      ASSERT_EQ(shaped.size(), plain.size());
      EXPECT_EQ(shaped[0], plain[0]) << "the selection's names stay";
      for (size_t row = 1; row < plain.size(); ++row) {
        const Record &p = plain[row], &s = shaped[row];
        ASSERT_EQ(s.size(), p.size());
        Record want = p;
        for (size_t e = 0; e < d.records.size(); ++e) {
          size_t value = 3 + 2 * e;
          if (p[value + 1].empty()) continue;  // cannot be read: empty either way
          uint32_t status = uint32_t(std::stoul(p[value + 1]));
          if ((status & c.mask) != 0)
            want[value] = "";
          else if (c.labels)
            want[value] = labelled(d.records[e].ptype, p[value]);
        }
        ASSERT_EQ(s, want) << "frame " << p[0];
      }
    }
  }
}

// The field rules on their own: which statuses each mask empties (the
// datasets above have no value whose status holds only Status word bits),
// labels of known and unknown values, the set bits of a long Bitfield.
TEST(ToolConvertDict, ShapedFieldRules) {
  DictEntry e;
  e.values = {{0, "OFF"}, {2, "a,b"}};
  e.bits = {{0, "WOW"}, {3, "FAULT"}, {33, "HI"}};
  CsvColumn labelled, plain;
  labelled.labels = &e;
  struct Case {
    const CsvColumn* column;
    uint32_t mask, status;
    bool integer;
    uint32_t value;
    std::vector<uint8_t> bytes;
    const char* field;  // nullptr: the plain field
  };
  const Case cases[] = {
      {&plain, 0, 12, true, 5, {}, nullptr},
      {&plain, ~0u, 0, true, 5, {}, nullptr},
      {&plain, ~0u, 1, true, 5, {}, ""},
      {&plain, ~3u, 3, true, 5, {}, nullptr},  // only the Status word's bits: kept
      {&plain, ~3u, 4, true, 5, {}, ""},
      {&plain, ~3u, 13, true, 5, {}, ""},
      {&labelled, ~3u, 8, true, 0, {}, ""},  // masked before labelled
      {&labelled, 0, 8, true, 0, {}, "OFF"},
      {&labelled, 0, 0, true, 2, {}, "\"a,b\""},
      {&labelled, 0, 0, true, 1, {}, nullptr},  // unknown value: the number
      {&labelled, 0, 0, false, 0, {0x09, 0, 0, 0, 0x02}, "WOW|FAULT|HI"},
      {&labelled, 0, 0, false, 0, {0x06, 0xFF}, ""},  // no named bit set
  };
  for (const Case& c : cases) {
    char out[64];
    char* end = put_shaped_value(out, *c.column, c.mask, c.status, c.integer, c.value, c.bytes.data(),
                                 c.bytes.size());
    SCOPED_TRACE(std::to_string(c.status) + " " + std::to_string(c.value));
    if (c.field == nullptr) {
      EXPECT_EQ(end, nullptr);
    } else {
      ASSERT_NE(end, nullptr);
      EXPECT_EQ(std::string(out, end), c.field);
    }
  }
}

// Without --labels, --dict-names or --pick a dictionary changes no CSV
// byte (it adds the sidecar); without --dict or --meta there is none.
TEST(ToolConvertDict, DictionaryAloneKeepsTheBytes) {
  Dataset d;
  generate(d, {"--frames", "60", "--select", "12", "--seed", "22"});
  if (HasFatalFailure()) return;
  write_text(d.dir + "/dict.csv", dictionary_of(d.records, "dict_"));
  ASSERT_EQ(convert(d, args_with({"--select", "select.cfg"})).status, 0);
  std::string plain = read_text(d.dir + "/out.csv");
  EXPECT_FALSE(file_exists(d.dir + "/out.csv.json"));
  ProgramRun run = convert(d, args_with({"--select", "select.cfg", "--dict", "dict.csv"}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_text(d.dir + "/out.csv"), plain);
  EXPECT_TRUE(file_exists(d.dir + "/out.csv.json"));
}

// --pick selects the dictionary's entries that match, in dictionary order
// (not in the order of the patterns), each once: the bytes of the list of
// those entries.
TEST(ToolConvertDict, PickSelectsWhatTheListSelects) {
  Dataset d;
  generate(d, {"--frames", "80", "--select", "24", "--seed", "23"});
  if (HasFatalFailure()) return;
  write_text(d.dir + "/dict.csv", dictionary_of(d.records));
  struct Case {
    std::vector<std::string> patterns;
    std::function<bool(const std::string&)> picked;
  };
  auto has = [](const char* part) {
    return [part](const std::string& n) { return n.find(part) != std::string::npos; };
  };
  const Case cases[] = {
      {{"*"}, [](const std::string&) { return true; }},
      {{"syn_*_flt*"}, has("_FLT")},  // case ignored
      {{"*TXT*", "*_B00?_*", "*TXT0?"},
       [](const std::string& n) {
         return n.find("TXT") != std::string::npos || n.compare(0, 7, "SYN_B00") == 0;
       }},
      {{"*[EB][NI][MN]*"},
       [](const std::string& n) {
         return n.find("ENM") != std::string::npos || n.find("BIN") != std::string::npos;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patterns[0]);
    std::string list = std::string(PARAM_LIST_HEADER) + "\n";
    for (const ConfigRecord& r : d.records)
      if (c.picked(r.name)) list += param_list_line(r) + "\n";
    write_text(d.dir + "/list.csv", list);
    ProgramRun run = convert(d, args_with({"--list", "list.csv"}));
    ASSERT_EQ(run.status, 0) << run.err;
    std::string by_list = read_text(d.dir + "/out.csv");
    std::vector<std::string> args = args_with({"--dict", "dict.csv"});
    for (const std::string& p : c.patterns) args.insert(args.end(), {"--pick", p});
    for (const char* path : ROW_PATHS) {
      run = convert(d, args, path);
      ASSERT_EQ(run.status, 0) << path << run.err;
      EXPECT_TRUE(read_text(d.dir + "/out.csv") == by_list) << path;
    }
  }
}

// Column names from the dictionary where the selection's is empty, or with
// --dict-names wherever the dictionary has the key; else the selection's.
TEST(ToolConvertDict, DictionaryNamesTheColumns) {
  Dataset d;
  generate(d, {"--frames", "20", "--select", "3", "--seed", "24"});
  if (HasFatalFailure()) return;
  ASSERT_EQ(d.records.size(), 3u);
  // The first record without a name, the third not in the dictionary.
  std::vector<ParamListEntry> entries;
  for (const ConfigRecord& r : d.records) entries.push_back({1, r, true, true});
  entries[0].record.name[0] = '\0';
  write_file(d.dir + "/named.cfg", selection_file_bytes(entries));
  write_text(d.dir + "/dict.csv", dictionary_of({d.records[0], d.records[1]}, "d."));
  const std::string n0 = d.records[0].name, n1 = d.records[1].name, n2 = d.records[2].name;
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {{}, {"d." + n0, n1, n2}},
      {{"--dict-names"}, {"d." + n0, "d." + n1, n2}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = args_with({"--select", "named.cfg", "--dict", "dict.csv", "-x"});
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProgramRun run = convert(d, args);
    ASSERT_EQ(run.status, 0) << run.err;
    Record header = {"frame", "irig_day", "irig_time"};
    header.insert(header.end(), c.names.begin(), c.names.end());
    EXPECT_EQ(csv_records(read_text(d.dir + "/out.csv"))[0], header);
  }
}

// The sidecar: every column with its key, type, unit, description and
// labels, strings escaped, the same bytes for the same inputs; replaced only
// by a run that succeeds, never written to standard output's place, and
// refused when it would be an input.
TEST(ToolConvertDict, SidecarDescribesTheColumnsAndIsReplacedWithTheCsv) {
  Dataset d;
  generate(d, {"--frames", "30", "--select", "8", "--gaps", "1", "--seed", "25"});
  if (HasFatalFailure()) return;
  const ConfigRecord& first = d.records[0];
  std::string dict = "Func,Inst,Chan,Param,name,unit,description,labels\n";
  for (int32_t part : {first.func, first.inst, first.chan, first.param}) dict += std::to_string(part) + ",";
  dict += "\"say \"\"hi\"\"\",m/s,\"back\\slash\ttab\",\n";
  write_text(d.dir + "/dict.csv", dict);
  const std::string json = d.dir + "/out.csv.json";
  ProgramRun run = convert(d, args_with({"--select", "select.cfg", "--dict", "dict.csv", "--dict-names"}));
  ASSERT_EQ(run.status, 0) << run.err;
  std::string text = read_text(json);
  std::string key = "\"func\": " + std::to_string(first.func) + ", \"inst\": " + std::to_string(first.inst) +
                    ", \"chan\": " + std::to_string(first.chan) +
                    ", \"param\": " + std::to_string(first.param);
  for (const std::string& part :
       {std::string("{\"name\": \"say \\\"hi\\\"\", \"role\": \"value\", ") + key + ", \"type\": \"" +
            param_type_name(first.ptype) + "\"",
        std::string("\"unit\": \"m/s\", \"description\": \"back\\\\slash\\u0009tab\""),
        std::string("{\"name\": \"say \\\"hi\\\"_status\", \"role\": \"status\", \"of\": \"say \\\"hi\\\"\""),
        std::string("{\"name\": \"") + d.records[1].name + "\", \"role\": \"value\"",
        std::string("{\"name\": \"frame\"")})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  EXPECT_EQ(text.back(), '\n');

  // The same run again: the same bytes; --meta alone describes the columns too.
  ASSERT_EQ(convert(d, args_with({"--select", "select.cfg", "--dict", "dict.csv", "--dict-names"})).status,
            0);
  EXPECT_EQ(read_text(json), text);
  ASSERT_EQ(convert(d, args_with({"--select", "select.cfg", "--meta"}, "meta.csv")).status, 0);
  EXPECT_NE(read_text(d.dir + "/meta.csv.json").find(std::string("{\"name\": \"") + first.name + "\""),
            std::string::npos);

  // A run that fails at its end (--strict after the gap's warning) leaves
  // both files as they were.
  std::string csv = read_text(d.dir + "/out.csv");
  run = convert(d, args_with({"--select", "select.cfg", "--dict", "dict.csv", "--strict", "--labels"}));
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("not written: --strict"), std::string::npos) << run.err;
  EXPECT_EQ(read_text(json), text);
  EXPECT_EQ(read_text(d.dir + "/out.csv"), csv);

  // Standard output: no sidecar anywhere.
  remove(json.c_str());
  run = convert(d, args_with({"--select", "select.cfg", "--dict", "dict.csv"}, "-"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(file_exists(json));
  EXPECT_FALSE(file_exists(d.dir + "/-.json"));

  // A sidecar that would be the dictionary: refused before anything is written.
  write_text(d.dir + "/d.csv.json", dict);
  run = convert(d, args_with({"--select", "select.cfg", "--dict", "d.csv.json"}, "d.csv"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("d.csv.json: is d.csv.json, an input of this run"), std::string::npos) << run.err;
  EXPECT_FALSE(file_exists(d.dir + "/d.csv"));
  EXPECT_EQ(read_text(d.dir + "/d.csv.json"), dict);
}

// What cannot be used: each with its status and a message naming it.
TEST(ToolConvertDict, FailuresNameTheCause) {
  Dataset d;
  generate(d, {"--frames", "10", "--select", "4", "--seed", "26"});
  if (HasFatalFailure()) return;
  write_text(d.dir + "/dict.csv", dictionary_of(d.records));
  write_text(d.dir + "/bad.csv", "Func,Inst,Chan,Param,name\n1,2,3,4,a\n1,2,3,x5,b\n");
  write_text(d.dir + "/absent.csv", "Func,Inst,Chan,Param,name\n1,2,3,4,a\n9,9,9,9,b\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"--dict", "dict.csv", "--pick", "*", "--select", "select.cfg"}, 1, "give one of --select"},
      {{"--pick", "*"}, 1, "--pick needs --dict DICT.csv"},
      {{"--select", "select.cfg", "--labels"}, 1, "--labels needs --dict DICT.csv"},
      {{"--select", "select.cfg", "--dict-names"}, 1, "--dict-names needs --dict DICT.csv"},
      {{"--dict", "dict.csv", "--pick", "NOTHING*"}, 2, "dict.csv: no parameter name matches"},
      {{"--dict", "bad.csv", "--pick", "*"}, 2, "nebtool: bad.csv:3: "},
      {{"--dict", "absent.csv", "--pick", "*"}, 2, "nebtool: absent.csv:2: "},
      {{"--dict", "missing.csv", "--select", "select.cfg"}, 2, "missing.csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ProgramRun run = convert(d, args_with(c.args));
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(file_exists(d.dir + "/out.csv"));
  }
}
