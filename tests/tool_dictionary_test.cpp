// The parameter dictionary end to end: nebsynth --dict names every registry
// parameter and changes no other file, nebtool find searches it, consume
// make takes names alone or --pick patterns for keys, registry and columns
// show its names, and a bad dictionary line is "FILE:LINE:" with status 2.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fixture.h"
#include "output.h"

using namespace fixture;

namespace {

const std::vector<std::string> SYNTH = {"--frames", "20", "--buffers", "10",
                                        "--params", "60", "--select",  "6"};

struct Dataset {
  TempDir tmp;
  std::string dir;
  explicit Dataset(std::vector<std::string> options = {"--dict"}, const std::string& sub = "data") {
    dir = tmp.file(sub);
    std::vector<std::string> args = {"--out", dir};
    args.insert(args.end(), SYNTH.begin(), SYNTH.end());
    args.insert(args.end(), options.begin(), options.end());
    ProgramRun run = run_program(NEBSYNTH_EXE, tmp.path, args);
    EXPECT_EQ(run.status, 0) << run.err;
  }
  ProgramRun nebtool(const std::vector<std::string>& args) const {
    return run_program(NEBTOOL_EXE, dir, args);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  void write(const std::string& name, const std::string& text) const {
    write_file(path(name), Bytes(text.begin(), text.end()));
  }
  std::string text(const std::string& name) const {
    Bytes b = read_file(path(name));
    return std::string(b.begin(), b.end());
  }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Dictionary parsed(const std::string& text) {
  Dictionary d;
  DictError e;
  EXPECT_TRUE(parse_dictionary(reinterpret_cast<const uint8_t*>(text.data()), text.size(), d, e))
      << e.line << ": " << e.message;
  return d;
}

TEST(ToolDictionary, NebsynthNamesEveryRegistryParameterAndChangesNothingElse) {
  Dataset with;
  Dataset without({}, "plain");
  for (const char* file : {"registry.bin", "REC.01", "select.cfg"})
    EXPECT_EQ(read_file(with.path(file)), read_file(without.path(file))) << file;
  EXPECT_FALSE(std::ifstream(without.path("dictionary.csv")).good());

  Dictionary d = parsed(with.text("dictionary.csv"));
  bool labelled[9] = {};
  // Every registry row has its dictionary name; the labelled types carry labels.
  ProgramRun listed = with.nebtool({"registry", "registry.bin", "--dict", "dictionary.csv"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::vector<std::string> rows;
  for (const std::string& line : lines_of(listed.out))
    if (line[0] != '#') rows.push_back(line);
  ASSERT_GT(rows.size(), 1u);
  EXPECT_NE(rows[0].find(",status_param,name,unit,description"), std::string::npos);
  for (size_t i = 1; i < rows.size(); ++i) {
    std::vector<std::string> f;
    std::stringstream in(rows[i]);
    for (std::string field; std::getline(in, field, ',');) f.push_back(field);
    ASSERT_GE(f.size(), 20u) << rows[i];
    const DictEntry* e = dict_find_key(d, std::stoi(f[2]), std::stoi(f[3]), std::stoi(f[4]), std::stoi(f[5]));
    ASSERT_NE(e, nullptr) << rows[i];
    EXPECT_EQ(f[17], e->name);
    int type = std::stoi(f[1]);
    if (!e->values.empty() || !e->bits.empty()) labelled[type] = true;
    if (type == PARAM_FLOAT) {
      EXPECT_FALSE(e->unit.empty()) << e->name;
    }
  }
  EXPECT_TRUE(labelled[PARAM_ENUM] && labelled[PARAM_STATUS] && labelled[PARAM_BITFIELD]);

  // The names are a function of the seed: the same seed gives the same file.
  Dataset again({"--dict"}, "again");
  EXPECT_EQ(again.text("dictionary.csv"), with.text("dictionary.csv"));
}

TEST(ToolDictionary, FindSearchesNamesAndDescriptions) {
  Dataset d;
  Dictionary dict = parsed(d.text("dictionary.csv"));
  const DictEntry& probe = dict.entries[3];
  // One more entry whose key the registry lacks.
  std::string text = d.text("dictionary.csv") + "32000,1,1,1,ZZ_SPARE_TEMP,degC,\"spare probe, unused\",\n";
  d.write("more.csv", text);
  std::string probe_line = probe.name;
  probe_line.append(",").append(std::to_string(probe.func));
  std::string probe_glob = probe.name;
  probe_glob[0] = '*';
  struct Case {
    std::vector<std::string> args;
    std::string line;  // a line the output holds
    bool only;         // and the only one after the header
  } cases[] = {
      {{probe.name}, probe_line, true},
      {{probe_glob, "--registry", "registry.bin"}, probe_line, true},
      {{"zz_*", "--registry", "registry.bin"},
       "ZZ_SPARE_TEMP,32000,1,1,1,,degC,\"spare probe, unused\",no",
       true},
      {{"SPARE PROBE", "--dataset", "REC.01"}, "ZZ_SPARE_TEMP,", true},
      {{"*: health of*", "--registry", "registry.bin"}, ",Status,,", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"find"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--dict", "more.csv"});
    ProgramRun run = d.nebtool(args);
    ASSERT_EQ(run.status, 0) << c.args[0] << run.err;
    std::vector<std::string> lines = lines_of(run.out);
    ASSERT_GE(lines.size(), 2u) << c.args[0];
    EXPECT_EQ(lines[0], "name,func,inst,chan,param,type,unit,description,in_registry");
    EXPECT_NE(run.out.find(c.line), std::string::npos) << c.args[0] << "\n" << run.out;
    if (c.only) {
      EXPECT_EQ(lines.size(), 2u) << c.args[0] << "\n" << run.out;
    }
  }
  ProgramRun none = d.nebtool({"find", "NO_SUCH_*", "--dict", "more.csv"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(lines_of(none.out).size(), 1u);
  EXPECT_NE(none.err.find("matches"), std::string::npos);
}

TEST(ToolDictionary, RefusedInputsAndCommandLines) {
  Dataset d;
  d.write("bad.csv", "Func,Inst,Chan,Param,name\n1,1,1,1,A\n# c\n1,1,1,2,A\n");
  d.write("names.csv", "name\nNOT_A_NAME\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"find", "A", "--dict", "bad.csv"}, 2, "bad.csv:4: name A already given on line 2"},
      {{"registry", "registry.bin", "--dict", "bad.csv"}, 2, "bad.csv:4:"},
      {{"columns", "select.cfg", "--dict", "bad.csv"}, 2, "bad.csv:4:"},
      {{"consume", "make", "names.csv", "out.cfg", "--dict", "bad.csv"}, 2, "bad.csv:4:"},
      {{"consume", "make", "names.csv", "out.cfg", "--dict", "dictionary.csv"},
       2,
       "names.csv:2: name NOT_A_NAME is not in the dictionary"},
      {{"consume", "make", "--pick", "*", "out.cfg"}, 1, "--dict"},
      {{"consume", "make", "--dict", "dictionary.csv", "--pick", "NOPE*", "out.cfg"},
       2,
       "no parameter name matches the --pick patterns"},
      {{"consume", "make", "dictionary.csv", "out.cfg"}, 2, "dictionary.csv is a parameter dictionary"},
      {{"find", "A"}, 1, "--dict"},
      {{"find", "--dict", "dictionary.csv"}, 1, "PATTERN"},
  };
  for (const Case& c : cases) {
    ProgramRun run = d.nebtool(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[0] << " " << c.args[1] << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  EXPECT_FALSE(std::ifstream(d.path("out.cfg")).good());
}

TEST(ToolDictionary, NamesAndPicksMakeTheKeyedSelection) {
  Dataset d;
  Dictionary dict = parsed(d.text("dictionary.csv"));
  // The dictionary's entries of one unit, as a keyed list and as names.
  std::string prefix = dict.entries[0].name.substr(0, dict.entries[0].name.find('_') + 1);
  std::string keyed = "Func,Inst,Chan,Param,name\n", names = "Name\n# the first unit\n";
  std::string keyed_picked = keyed;
  for (const DictEntry& e : dict.entries) {
    std::string key = std::to_string(e.func) + "," + std::to_string(e.inst) + "," + std::to_string(e.chan) +
                      "," + std::to_string(e.param) + ",";
    if (e.name.rfind(prefix, 0) == 0) {
      keyed += key + e.name + "\n";
      names += e.name + "\n";
    }
    if (e.name.rfind(prefix, 0) == 0 || e.name.find("_MODE") != std::string::npos)
      keyed_picked += key + e.name + "\n";
  }
  keyed += "0x0A00,1,16,1,\"any, name\"\n";  // a keyed line among the names
  names += "2560,1,16,1,\"any, name\"\n";
  d.write("keyed.csv", keyed);
  d.write("names.csv", names);
  d.write("picked.csv", keyed_picked);
  struct Make {
    std::vector<std::string> args;
    const char* out;
  } makes[] = {
      {{"keyed.csv", "keyed.cfg"}, "keyed.cfg"},
      {{"names.csv", "names.cfg", "--dict", "dictionary.csv"}, "names.cfg"},
      {{"picked.csv", "picked.cfg"}, "picked.cfg"},
      {{"--dict", "dictionary.csv", "--pick", "*_mode", "--pick", prefix + "*", "--pick", "*MODE",
        "pick.cfg"},
       "pick.cfg"},
  };
  for (const Make& m : makes) {
    std::vector<std::string> args = {"consume", "make"};
    args.insert(args.end(), m.args.begin(), m.args.end());
    args.insert(args.end(), {"--registry", "registry.bin"});
    ProgramRun run = d.nebtool(args);
    ASSERT_EQ(run.status, 0) << m.out << run.err;
  }
  EXPECT_EQ(read_file(d.path("names.cfg")), read_file(d.path("keyed.cfg")));
  EXPECT_EQ(read_file(d.path("pick.cfg")), read_file(d.path("picked.cfg")));

  // columns: an entry without a name takes the dictionary's name.
  const DictEntry& e = dict.entries[1];
  SelectionRecord unnamed{e.func, e.inst, e.chan, e.param, PARAM_FLOAT, 0, 0, 1, ""};
  SelectionRecord named{e.func, e.inst, e.chan, e.param, PARAM_FLOAT, 0, 0, 1, "MINE"};
  write_file(d.path("unnamed.cfg"), build_selection({unnamed, named}));
  ProgramRun plain = d.nebtool({"columns", "unnamed.cfg", "-x"});
  ProgramRun with = d.nebtool({"columns", "unnamed.cfg", "-x", "--dict", "dictionary.csv"});
  ASSERT_EQ(with.status, 0) << with.err;
  EXPECT_EQ(plain.out, "frame, IRIG time, , MINE, \n");
  EXPECT_EQ(with.out, "frame, IRIG time, " + e.name + ", MINE, \n");
}

}  // namespace
