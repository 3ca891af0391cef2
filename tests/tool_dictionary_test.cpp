// The parameter dictionary end to end: nebsynth --dict names every registry
// parameter and changes no other file, nebtool find searches it, consume
// make takes names alone or --pick patterns for keys, registry and columns
// show its names, and a bad dictionary line is "FILE:LINE:" with status 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "fixture.h"
#include "output.h"

using namespace fixture;

namespace {

// Every Dataset here is made with these sizes. The tests rely on them: they take dict.entries[0]
// to [3], and they need a bit15 label and parameters of the Enum, Status and Bitfield types among
// the 60.
const std::vector<std::string> SYNTH = {"--frames", "20", "--buffers", "10",
                                        "--params", "60", "--select",  "6"};

// A data set generated into its own temporary directory, with helpers to run nebtool on it and to
// read and write files beside it. Constructing one runs nebsynth, so a test that needs two
// variants builds two objects and compares their files.
struct Dataset {
  TempDir tmp;
  std::string dir;
  // The options go after the shared sizes. The default asks for the dictionary; passing {} leaves
  // --dict out, which gives the plain data set to compare against.
  explicit Dataset(std::vector<std::string> options = {"--dict"}, const std::string& sub = "data") {
    dir = tmp.file(sub);
    std::vector<std::string> args = {"--out", dir};
    args.insert(args.end(), SYNTH.begin(), SYNTH.end());
    args.insert(args.end(), options.begin(), options.end());
    ProgramRun run = run_program(NEBSYNTH_EXE, tmp.path, args);
    // EXPECT and not ASSERT, because googletest's fatal assertions cannot be used in a
    // constructor. After a failed run the test therefore goes on and may report missing files as
    // well; this first message is the one to read.
    EXPECT_EQ(run.status, 0) << run.err;
  }
  // Runs in the data set's directory, so tests pass bare file names, and the expected messages can
  // start with the same bare name, as in "bad.csv:4:".
  ProgramRun nebtool(const std::vector<std::string>& args) const {
    return run_program(NEBTOOL_EXE, dir, args);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  // Copies the whole string by its length and not up to a NUL, which nul.csv needs: its text holds
  // a NUL byte in the middle.
  void write(const std::string& name, const std::string& text) const {
    write_file(path(name), Bytes(text.begin(), text.end()));
  }
  std::string text(const std::string& name) const {
    Bytes b = read_file(path(name));
    return std::string(b.begin(), b.end());
  }
};

// A final newline adds no empty line, so the size is the number of lines printed: "a\nb\n" gives 2
// and empty output gives 0. The counts below rely on this when they expect the header plus N
// lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Parses the text with the library's own parser, so that tests can look up what nebtool ought to
// print. Callers pass temporary strings and use the result afterwards, so a Dictionary must hold
// its own copies and not point into the text. A parse error is reported with its line, and
// whatever was parsed is still returned.
Dictionary parsed(const std::string& text) {
  Dictionary d;
  DictError e;
  EXPECT_TRUE(parse_dictionary(reinterpret_cast<const uint8_t*>(text.data()), text.size(), d, e))
      << e.line << ": " << e.message;
  return d;
}

// Two runs differ only in --dict. The three other files must match byte for byte, so writing the
// dictionary may not disturb the random sequence or the layout behind them.
TEST(ToolDictionary, NebsynthNamesEveryRegistryParameterAndChangesNothingElse) {
  Dataset with;
  Dataset without({}, "plain");
  for (const char* file : {"registry.bin", "REC.01", "select.cfg"})
    EXPECT_EQ(read_file(with.path(file)), read_file(without.path(file))) << file;
  EXPECT_FALSE(std::ifstream(without.path("dictionary.csv")).good());

  Dictionary d = parsed(with.text("dictionary.csv"));
  // Indexed by the type number in a registry row, which must stay below 9. An entry marks its type
  // once it carries value labels or bit labels.
  bool labelled[9] = {};
  // Every registry row has its dictionary name; the labelled types carry labels.
  ProgramRun listed = with.nebtool({"registry", "registry.bin", "--dict", "dictionary.csv"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::vector<std::string> rows;
  // Drops the '#' comment lines, leaving the column header as rows[0]. Reading line[0] of an empty
  // line is defined for std::string and gives '\0', so such a line would be kept as a row.
  for (const std::string& line : lines_of(listed.out))
    if (line[0] != '#') rows.push_back(line);
  ASSERT_GT(rows.size(), 1u);
  EXPECT_NE(rows[0].find(",status_param,name,unit,description"), std::string::npos);
  for (size_t i = 1; i < rows.size(); ++i) {
    std::vector<std::string> f;
    std::stringstream in(rows[i]);
    // A plain split at commas that knows nothing of quotes. That is enough because the fields read
    // below, up to the name at index 17, come before the description, where a quoted comma may
    // stand.
    for (std::string field; std::getline(in, field, ',');) f.push_back(field);
    // std::getline gives no field after a final comma, so a row that ends in an empty description
    // comes out one short of 20. The check thus also asks for a description.
    ASSERT_GE(f.size(), 20u) << rows[i];
    // Fields 2 to 5 are the key: func, inst, chan and param. std::stoi reads them as decimal, so
    // the listing must print them that way.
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
  // The probe's own name is used as a pattern that must find one row only, so no other entry may
  // contain that name in its name or description.
  const DictEntry& probe = dict.entries[3];
  // One more entry whose key the registry lacks.
  std::string text = d.text("dictionary.csv") + "32000,1,1,1,ZZ_SPARE_TEMP,degC,\"spare probe, unused\",\n";
  d.write("more.csv", text);
  // Name and func joined as the first two columns of a find row, so a match shows that the name
  // stands next to its own key.
  std::string probe_line = probe.name;
  probe_line.append(",").append(std::to_string(probe.func));
  std::string probe_glob = probe.name;
  // The first letter becomes '*', so a name like ABC_D is searched as *BC_D and must still find
  // just that one entry.
  probe_glob[0] = '*';
  // The cases cover an exact name, a glob, a pattern in the other letter case and one that matches
  // descriptions only. The added entry 32000,1,1,1 is not in the registry, so its row has an empty
  // type and ends in "no". Its description holds a comma and must come out quoted again.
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
    // Searched as a substring of the whole output, so a case may give just a part of a row, such
    // as "ZZ_SPARE_TEMP,".
    EXPECT_NE(run.out.find(c.line), std::string::npos) << c.args[0] << "\n" << run.out;
    if (c.only) {
      EXPECT_EQ(lines.size(), 2u) << c.args[0] << "\n" << run.out;
    }
  }
  // Finding nothing is not an error: the status is 0 and the header is still printed to standard
  // output, while the notice goes to standard error, where it cannot mix with the CSV.
  ProgramRun none = d.nebtool({"find", "NO_SUCH_*", "--dict", "more.csv"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(lines_of(none.out).size(), 1u);
  EXPECT_NE(none.err.find("matches"), std::string::npos);

  // --in: the names only, the descriptions only, or both. "spare" is in
  // ZZ_SPARE_TEMP's name and description, "probe" in its description only.
  struct In {
    std::vector<std::string> args;
    // 0 means that only the header is printed.
    size_t found;  // lines after the header
  } ins[] = {
      {{"spare"}, 1},
      {{"probe"}, 1},
      {{"probe", "--in", "both"}, 1},
      {{"probe", "--in", "name"}, 0},
      {{"probe", "--in=description"}, 1},
      {{"ZZ_*", "--in", "name"}, 1},
      {{"ZZ_*", "--in", "description"}, 0},
      {{"*unused", "--in", "description"}, 1},
      {{"*unused", "--in", "name"}, 0},
  };
  // Leaving --in out must count the same as "both". The added entry is the only one expected to
  // match in each row, so generated names and descriptions may not contain "spare" or "probe".
  for (const In& c : ins) {
    std::vector<std::string> args = {"find"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--dict", "more.csv"});
    ProgramRun run = d.nebtool(args);
    ASSERT_EQ(run.status, 0) << c.args[0] << run.err;
    EXPECT_EQ(lines_of(run.out).size(), c.found + 1) << c.args[0] << " " << c.args.back() << "\n" << run.out;
  }
  // "unit" is a column of the output but not one that can be searched. The refusal is a command
  // line error, status 1, not the status 2 of a bad input file.
  ProgramRun wrong = d.nebtool({"find", "probe", "--in", "unit", "--dict", "more.csv"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("--in takes name, description or both, not 'unit'"), std::string::npos) << wrong.err;
}

// Status 1 stands for a command line that cannot be run, status 2 for a file or pattern whose
// content is refused. Each refusal must also leave no output file behind.
TEST(ToolDictionary, RefusedInputsAndCommandLines) {
  Dataset d;
  d.write("bad.csv", "Func,Inst,Chan,Param,name\n1,1,1,1,A\n# c\n1,1,1,2,A\n");
  d.write("names.csv", "name\nNOT_A_NAME\n");
  // A NUL byte in a description, and a bit label past the width of the
  // first Bitfield's value, which only the registry knows.
  const std::string text = d.text("dictionary.csv");
  // find gives the place of the colon, so +1 puts the NUL between the colon and its space. The
  // edit is made on a copy, because text is used again below.
  d.write("nul.csv", std::string(text).insert(text.find(": ") + 1, 1, '\0'));
  const size_t nul_line = size_t(std::count(text.begin(), text.begin() + text.find(": "), '\n')) + 1;
  const size_t bits_at = text.find(";bit15=");
  // Must hold before the replace below, which throws std::out_of_range when given npos.
  ASSERT_NE(bits_at, std::string::npos);
  // Seven characters replace seven, so everything after the label keeps its place and line numbers
  // taken from the unedited text hold for bits.csv too.
  d.write("bits.csv", std::string(text).replace(bits_at, 7, ";bit40="));
  const DictEntry* bits_entry = nullptr;
  Dictionary dict = parsed(text);
  // Looks for the entry edited above: the first whose last bit label is 15. This is the same entry
  // as the first ";bit15=" in the text as long as labels are written in rising order. The pointer
  // refers into dict, which must stay unchanged while it is used.
  for (const DictEntry& e : dict.entries)
    if (bits_entry == nullptr && !e.bits.empty() && e.bits.back().value == 15) bits_entry = &e;
  ASSERT_NE(bits_entry, nullptr);
  // The message is checked in two pieces, in two cases with the same arguments. The label's own
  // text and the width lie outside the pieces, so they may change with the generated data.
  const std::string bits_where = "bits.csv:" + std::to_string(bits_entry->line) + ": label bit40=";
  const std::string bits_why = ": the registry holds " + bits_entry->name + " as Bitfield of ";
  const std::string nul_where = "nul.csv:" + std::to_string(nul_line) + ": a NUL byte in the text";
  const std::string convert[] = {"convert", "REC.01", "--registry", "DATASET", "-o", "out.csv"};
  auto converting = [&](std::vector<std::string> more) {
    std::vector<std::string> args(std::begin(convert), std::end(convert));
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // The message is a part of standard error. An empty one is found in any text, so the case that
  // succeeds checks its status only. Each case needs at least two arguments, since the failure
  // text prints args[1].
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"find", "A", "--dict", "nul.csv"}, 2, nul_where},
      {{"registry", "registry.bin", "--dict", "nul.csv"}, 2, nul_where},
      {{"consume", "make", "--dict", "nul.csv", "--pick", "*", "out.cfg"}, 2, nul_where},
      {converting({"--dict", "nul.csv", "--pick", "*"}), 2, nul_where},
      {converting({"--dict", "bits.csv", "--pick", bits_entry->name}), 2, bits_where},
      {converting({"--dict", "bits.csv", "--pick", bits_entry->name}), 2, bits_why},
      {{"plot", "REC.01", "--registry", "DATASET", "--dict", "bits.csv", "--pick", "*", "-o", "p.html"},
       2,
       bits_where},
      {{"find", bits_entry->name, "--dict", "bits.csv"}, 0, ""},  // no registry width to judge by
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
      {{"consume", "make", "dictionary.csv", "out.cfg"}, 2, "dictionary.csv: is a parameter dictionary"},
      {{"find", "A"}, 1, "--dict"},
      {{"find", "--dict", "dictionary.csv"}, 1, "PATTERN"},
  };
  for (const Case& c : cases) {
    ProgramRun run = d.nebtool(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[0] << " " << c.args[1] << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  // Checked once after all the cases, which share these three names. A failure here tells which
  // output was written but not by which command.
  for (const char* out : {"out.cfg", "out.csv", "p.html"}) EXPECT_FALSE(std::ifstream(d.path(out)).good()) << out;
}

// A list in every form consume make takes gives convert and plot the same
// parameters as the selection file consume make makes of it.
TEST(ToolDictionary, ListsOfEveryFormConvertAsTheirSelection) {
  // The keyed list with its .cfg, made without a dictionary, is the reference. Every other form
  // must give the same selection bytes and the same converted CSV.
  Dataset d;
  Dictionary dict = parsed(d.text("dictionary.csv"));
  const DictEntry& a = dict.entries[0];
  const DictEntry& b = dict.entries[2];
  // Writes one full list line, such as 2560,1,16,1,NAME. The name is not quoted, so this works
  // only for names without a comma.
  auto keyed = [](const DictEntry& e) {
    return std::to_string(e.func) + "," + std::to_string(e.inst) + "," + std::to_string(e.chan) + "," +
           std::to_string(e.param) + "," + e.name + "\n";
  };
  d.write("keyed.csv", "Func,Inst,Chan,Param,name\n" + keyed(a) + keyed(b));
  d.write("names.csv", "name\n" + a.name + "\n" + b.name + "\n");
  // A byte order mark, a comment, no header and CRLF line ends in one file. None of these may
  // become part of a name, or the lookup in the dictionary would fail.
  d.write("bare.csv", "\xEF\xBB\xBF# no header\n" + a.name + "\r\n" + b.name + "\r\n");
  // The two forms may be mixed line by line: the first takes its key from the dictionary, the
  // second brings its own.
  d.write("mixed.csv", a.name + "\n" + keyed(b));
  const std::vector<std::string> dict_args = {"--dict", "dictionary.csv"};
  auto run = [&](std::vector<std::string> args, bool with_dict) {
    if (with_dict) args.insert(args.end(), dict_args.begin(), dict_args.end());
    return d.nebtool(args);
  };
  ProgramRun made = run({"consume", "make", "keyed.csv", "keyed.cfg", "--dataset", "REC.01"}, false);
  ASSERT_EQ(made.status, 0) << made.err;
  ProgramRun from_select =
      run({"convert", "REC.01", "--registry", "DATASET", "--select", "keyed.cfg", "-o", "select.csv"}, true);
  ASSERT_EQ(from_select.status, 0) << from_select.err;
  for (const char* list : {"keyed.csv", "names.csv", "bare.csv", "mixed.csv"}) {
    // The list's full name is kept, so keyed.csv gives keyed.csv.cfg and does not overwrite the
    // reference keyed.cfg.
    std::string cfg = std::string(list) + ".cfg";
    made = run({"consume", "make", list, cfg, "--dataset", "REC.01"}, true);
    ASSERT_EQ(made.status, 0) << list << made.err;
    EXPECT_EQ(read_file(d.path(cfg)), read_file(d.path("keyed.cfg"))) << list;
    ProgramRun converted =
        run({"convert", "REC.01", "--registry", "DATASET", "--list", list, "-o", "list.csv"}, true);
    ASSERT_EQ(converted.status, 0) << list << converted.err;
    EXPECT_EQ(d.text("list.csv"), d.text("select.csv")) << list;
    ProgramRun plotted =
        run({"plot", "REC.01", "--registry", "DATASET", "--list", list, "-o", "list.html"}, true);
    // For plot only success is checked; the content of the page is not compared.
    EXPECT_EQ(plotted.status, 0) << list << plotted.err;
  }
  // Without the dictionary a name alone is refused, pointing to --dict, alike everywhere.
  const std::string why = "names.csv:1: expected at least 5 fields (Func, Inst, Chan, Param, name), found 1; "
                          "a name alone takes its key from a parameter dictionary (--dict FILE)\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"consume", "make", "names.csv", "n.cfg", "--dataset", "REC.01"},
        {"convert", "REC.01", "--registry", "DATASET", "--list", "names.csv", "-o", "n.csv"},
        {"plot", "REC.01", "--registry", "DATASET", "--list", "names.csv", "-o", "n.html"}}) {
    ProgramRun refused = d.nebtool(args);
    EXPECT_EQ(refused.status, 2) << args[0];
    EXPECT_EQ(refused.err, "nebtool: " + why) << args[0];
  }
}

TEST(ToolDictionary, NamesAndPicksMakeTheKeyedSelection) {
  Dataset d;
  Dictionary dict = parsed(d.text("dictionary.csv"));
  // The dictionary's entries of one unit, as a keyed list and as names.
  std::string prefix = dict.entries[0].name.substr(0, dict.entries[0].name.find('_') + 1);
  std::string keyed = "Func,Inst,Chan,Param,name\n", names = "Name\n# the first unit\n";
  // Copied while keyed holds the header only, so that both lists start alike and are then filled
  // by different rules.
  std::string keyed_picked = keyed;
  for (const DictEntry& e : dict.entries) {
    std::string key = std::to_string(e.func) + "," + std::to_string(e.inst) + "," + std::to_string(e.chan) +
                      "," + std::to_string(e.param) + ",";
    // rfind with position 0 looks only at the start of the name, so this is a "starts with" test,
    // the counterpart of the pattern prefix + "*".
    if (e.name.rfind(prefix, 0) == 0) {
      keyed += key + e.name + "\n";
      names += e.name + "\n";
    }
    // One pass over the dictionary adds an entry once even if both conditions hold, in dictionary
    // order. The --pick run below must do the same although its patterns overlap, come in another
    // order and are partly in lower case.
    if (e.name.rfind(prefix, 0) == 0 || e.name.find("_MODE") != std::string::npos)
      keyed_picked += key + e.name + "\n";
  }
  // 0x0A00 is 10 * 256 = 2560, the decimal key given in names.csv, so both spellings must give the
  // same record. The quoted name keeps its comma.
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
  // Compared as bytes, so the order of the records counts as well as their content.
  EXPECT_EQ(read_file(d.path("names.cfg")), read_file(d.path("keyed.cfg")));
  EXPECT_EQ(read_file(d.path("pick.cfg")), read_file(d.path("picked.cfg")));

  // columns: an entry without a name takes the dictionary's name.
  const DictEntry& e = dict.entries[1];
  // Two records with the same key that differ only in the name. The dictionary may fill in the
  // empty one but must leave "MINE" alone, even though it knows another name for that key.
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
