// nebtool's command lines: the option parser on its own (one table of argv
// cases), the help it makes from the table, and every command end to end
// with the spellings that must mean the same (aliases, `=`, clusters).
#include "tool_options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "fixture.h"

using namespace fixture;

namespace {

// A command with every kind of option: flags with a short letter, one with
// an alias, a text option with a short letter, and a checked value.
struct Parsed {
  // c starts true because its option clears it, which tests a flag that stores false. The other
  // two are set to true.
  bool x = false, c = true, quiet = false;
  // Null until the option is given, so that an empty value, as in --output=, can be told from no
  // value at all.
  const char* out = nullptr;
  const char* every = nullptr;
  std::vector<std::string> positional;
};

// The options write into p while the line is parsed, and the --every callback holds a reference to
// it, so p must outlive the returned table.
ToolCommandLine test_line(Parsed& p) {
  return {"demo",
          "Usage: demo\n",
          {
              option_heading("Options:"),
              flag_option("-x, --no-status", "no status", p.x),
              flag_option("-c", nullptr, p.c, false),  // no help: listed on the next row's line
              flag_option("--quiet, --silent", "quiet", p.quiet),
              text_option("-o, --output", "OUT", "the output", p.out),
              call_option("--every", "N", "every Nth",
                          [&p](const char* value, std::string& error) {
                            // Looks at the first character only, so "0" is refused and "3" passes.
                            // The callback gives the bare reason; the parser puts "demo: " in
                            // front and the pointer to the help behind it.
                            if (value[0] == '0') {
                              error = std::string("--every takes a number above 0, not '") + value + "'";
                              return false;
                            }
                            // Keeps the pointer and not a copy, so the argument strings must live
                            // until p has been read.
                            p.every = value;
                            return true;
                          }),
          },
          "End.\n"};
}

// "x c quiet out every | positional..." or "help" or the error.
std::string parse(const std::vector<std::string>& args) {
  // Runs the parser on one command line and turns the outcome into a single string, so that a
  // table case can be compared in one step.
  std::vector<std::string> words = {"demo"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers go into the strings of words, which must not grow or change from here on. Unlike
  // the argv of main, this list has no null pointer at its end; the parser is given the count.
  for (std::string& w : words) argv.push_back(&w[0]);
  Parsed p;
  std::vector<const char*> positional;
  std::string error;
  ParseOutcome outcome =
      parse_tool_options(test_line(p), int(argv.size()), argv.data(), 1, positional, error);
  if (outcome == ParseOutcome::HELP) return "help";
  // After an error the values set so far are dropped, and only the message is compared.
  if (outcome == ParseOutcome::USAGE) return error;
  // A letter shows that its option was given and '-' that it was not, so for c the test is the
  // other way round. For example, -xc gives "xc- (none) (none) |".
  std::string text = std::string(p.x ? "x" : "-") + (p.c ? "-" : "c") + (p.quiet ? "q" : "-") + " " +
                     (p.out != nullptr ? p.out : "(none)") + " " + (p.every != nullptr ? p.every : "(none)") +
                     " |";
  for (const char* a : positional) text += std::string(" ") + a;
  return text;
}

TEST(ToolOptions, ParsesEverySpellingOfTheTable) {
  struct Case {
    std::vector<std::string> args;
    std::string parsed;
  };
  // Clusters are read letter by letter: in -xof.csv the x is a flag, and o takes the rest, f.csv,
  // as its value. If the first letter is unknown the whole word is named, as for -quiet; if a
  // later one is, both are named, as in '-q' in '-xq'. After the first "--" everything is
  // positional, so "--every 0" is not even checked there, while a lone "-" is an ordinary
  // argument.
  const Case cases[] = {
      {{}, "--- (none) (none) |"},
      {{"a", "--no-status", "b"}, "x-- (none) (none) | a b"},  // options between the arguments
      {{"-x", "-c", "--silent"}, "xcq (none) (none) |"},       // a short letter and an alias
      {{"-xc"}, "xc- (none) (none) |"},                        // a cluster
      {{"-o", "f.csv"}, "--- f.csv (none) |"},
      {{"-of.csv"}, "--- f.csv (none) |"},   // the value joined to the letter
      {{"-xof.csv"}, "x-- f.csv (none) |"},  // ending a cluster
      {{"-xo", "f.csv", "r"}, "x-- f.csv (none) | r"},
      {{"--output", "f.csv", "--every=3"}, "--- f.csv 3 |"},
      {{"--output=f=1.csv"}, "--- f=1.csv (none) |"},  // the first '=' ends the name
      {{"--output="}, "---  (none) |"},                // an empty value is a value
      {{"-o", "-"}, "--- - (none) |"},                 // a value that looks like an option
      {{"-o", "--quiet"}, "--- --quiet (none) |"},
      {{"-", "--", "-x", "--every", "0"}, "--- (none) (none) | - -x --every 0"},
      {{"--", "--help"}, "--- (none) (none) | --help"},
      {{"a", "-h"}, "help"},
      {{"--bogus", "--help"}, "help"},  // the help is answered before anything is refused
      {{"--frm", "3"}, "demo: unknown option '--frm' (see 'nebtool demo --help')"},
      {{"--frm=3"}, "demo: unknown option '--frm' (see 'nebtool demo --help')"},
      {{"-q"}, "demo: unknown option '-q' (see 'nebtool demo --help')"},
      {{"-xq"}, "demo: unknown option '-q' in '-xq' (see 'nebtool demo --help')"},
      {{"-quiet"}, "demo: unknown option '-quiet' (see 'nebtool demo --help')"},
      {{"--no"}, "demo: unknown option '--no' (see 'nebtool demo --help')"},  // no abbreviations
      {{"--output"}, "demo: option --output needs a value (see 'nebtool demo --help')"},
      {{"-x", "-o"}, "demo: option -o needs a value (see 'nebtool demo --help')"},
      {{"--quiet=1"}, "demo: option --quiet takes no value (see 'nebtool demo --help')"},
      {{"--every=0"}, "demo: --every takes a number above 0, not '0' (see 'nebtool demo --help')"},
  };
  for (const Case& c : cases) {
    std::string args;
    for (const std::string& a : c.args) args += " " + a;
    EXPECT_EQ(parse(c.args), c.parsed) << args;
  }
}

TEST(ToolOptions, HelpListsTheTableUnderItsHeadings) {
  Parsed p;
  ToolCommandLine line = test_line(p);
  // A label longer than its column, with help of two lines. Both lines must start at the help
  // column.
  line.options.push_back(text_option("--a-very-long-name", "VALUE", "first line\nsecond line", p.out));
  // The help text starts after 23 characters. "  -c, --quiet, --silent" fills all 23 and leaves no
  // gap, so its help moves to the next line; "  -o, --output OUT" takes 18 and is padded. The -c
  // row has no help of its own and is joined to the label of the row after it.
  EXPECT_EQ(tool_options_help(line),
            "Usage: demo\n"
            "Options:\n"
            "  -x, --no-status      no status\n"
            "  -c, --quiet, --silent\n"
            "                       quiet\n"
            "  -o, --output OUT     the output\n"
            "  --every N            every Nth\n"
            "  --a-very-long-name VALUE\n"
            "                       first line\n"
            "                       second line\n"
            "End.\n");
}

// ------------------------------------------------------------ end to end

struct Dataset {
  TempDir tmp;
  std::string dir;
  // Makes the data set that the end to end tests run on. The type is separate from the Dataset of
  // the dictionary tests: both are in unnamed namespaces, so the equal names do not clash when
  // linked into one program.
  Dataset() {
    dir = tmp.file("data");
    ProgramRun run = run_program(NEBSYNTH_EXE, tmp.path,
                                 {"--out", dir, "--frames", "30", "--buffers", "4", "--params", "12",
                                  "--select", "3", "--segments", "2"});
    EXPECT_EQ(run.status, 0) << run.err;
  }
  // The standard output of a run, or the file it wrote.
  std::string result(const std::vector<std::string>& args, const std::string& output) const {
    ProgramRun run = run_program(NEBTOOL_EXE, dir, args);
    EXPECT_EQ(run.status, 0) << args[0] << ": " << run.err;
    // An empty output name means that the command prints its result.
    if (output.empty()) return run.out;
    std::string text = read_text(dir + "/" + output);
    // Removes the file once it is read. The next run of a pair then starts without it, and cannot
    // pass by leaving the first run's file in place.
    std::remove((dir + "/" + output).c_str());
    return text;
  }
};

// Each pair gives the same result, for every command.
TEST(ToolOptions, EveryCommandTakesEachSpellingOfAnOption) {
  Dataset d;
  // The parameter list for the consume make cases is what consume show prints, so these cases also
  // need make to accept the output of show.
  std::string shown = d.result({"consume", "show", "select.cfg"}, "");
  write_file(d.dir + "/list.csv", Bytes(shown.begin(), shown.end()));
  using Args = std::vector<std::string>;
  // Two command lines that must give the same bytes, by way of the same output file if there is
  // one.
  struct Case {
    Args one, other;
    std::string output;  // empty: standard output
  };
  const Args convert = {"convert", "REC.01", "--select", "select.cfg"};
  // args is taken by value, so the shared convert line stays as it is for the next case.
  auto with = [](Args args, const Args& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // Besides = against a space, the pairs fix some meanings: -c is --ring circular, auto is the
  // default ring, and registry with --dataset alone reads the same as with --registry DATASET. In
  // -cxoo.csv the flags c and x are followed by o with the value o.csv.
  const Case cases[] = {
      {{"registry", "registry.bin", "--type", "Float"},
       {"registry", "--registry=registry.bin", "--type=Float"},
       ""},
      {{"registry", "--dataset", "REC.01", "--func", "2560"},
       {"registry", "--registry", "DATASET", "--dataset=REC.01", "--func=2560"},
       ""},
      {{"consume", "make", "list.csv", "a.cfg", "--dataset", "REC.01"},
       {"consume", "make", "--registry=DATASET", "list.csv", "--dataset", "REC.01", "a.cfg"},
       "a.cfg"},
      {{"consume", "make", "list.csv", "a.cfg", "--registry", "registry.bin"},
       {"consume", "make", "list.csv", "a.cfg", "--registry=registry.bin"},
       "a.cfg"},
      {{"columns", "select.cfg", "-x"}, {"columns", "--no-status", "--", "select.cfg"}, ""},
      {{"columns", "select.cfg", "-x", "--pandas"}, {"columns", "select.cfg", "--no-status", "--pandas"}, ""},
      {{"recording", "REC.01", "-c", "--csv", "--registry", "DATASET"},
       {"recording", "REC.01", "--ring=circular", "--csv", "--registry=DATASET"},
       ""},
      {{"recording", "REC.01", "--ring", "auto"}, {"recording", "REC.01"}, ""},
      {with(convert, {"--registry", "DATASET", "--no-status", "-o", "o.csv"}),
       with(convert, {"--registry=DATASET", "-x", "--output=o.csv"}), "o.csv"},
      {with(convert, {"--registry", "DATASET", "-c", "--no-status", "-o", "o.csv"}),
       with(convert, {"--registry", "DATASET", "-cxoo.csv"}), "o.csv"},
      {with(convert, {"--registry", "registry.bin", "--ring", "circular", "-o", "o.csv", "--from", "3"}),
       with(convert, {"--registry", "registry.bin", "--ring=circular", "--output", "o.csv", "--from=3"}),
       "o.csv"},
  };
  for (const Case& c : cases) {
    std::string one = d.result(c.one, c.output);
    // Without this, two runs that both produced nothing would count as equal.
    EXPECT_FALSE(one.empty()) << c.one[0];
    EXPECT_EQ(d.result(c.other, c.output), one) << c.one[0] << " " << c.one[1];
  }
}

TEST(ToolOptions, UsageErrorsAreOneLineWithThePointerToTheHelp) {
  Dataset d;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // This test writes no list.csv, l.csv, a.bin or b.bin, yet the cases that name them expect a
  // usage error. The command line must be judged as a whole before any file is opened, or these
  // cases would end in a message about the file.
  const Case cases[] = {
      {{"convert", "REC.01", "--frm", "3"}, "convert: unknown option '--frm' (see 'nebtool convert --help')"},
      {{"convert", "REC.01", "-o"}, "convert: option -o needs a value (see 'nebtool convert --help')"},
      {{"recording", "REC.01", "--ring", "maybe"},
       "recording: --ring takes linear, circular or auto, not 'maybe' (see 'nebtool recording --help')"},
      {{"columns", "select.cfg", "-xc"},
       "columns: unknown option '-c' in '-xc' (see 'nebtool columns --help')"},
      {{"registry", "--registry", "DATASET"},
       "registry: --registry DATASET needs the recording: give --dataset REC.01 (see 'nebtool registry "
       "--help')"},
      {{"consume", "make", "list.csv", "a.cfg", "--registry=DATASET"},
       "consume make: --registry DATASET needs the recording: give --dataset REC.01 (see 'nebtool consume "
       "make --help')"},
      {{"consume", "make", "list.csv", "a.cfg", "--allow-missing=yes"},
       "consume make: option --allow-missing takes no value (see 'nebtool consume make --help')"},
      // A repeat never silently wins: only --pick may be given again.
      {{"convert", "REC.01", "-o", "one.csv", "-otwo.csv"},
       "convert: option -o given twice (see 'nebtool convert --help')"},
      {{"plot", "REC.01", "--registry", "a.bin", "--registry=b.bin", "-o", "p.html"},
       "plot: option --registry given twice (see 'nebtool plot --help')"},
      {{"columns", "select.cfg", "-xx"}, "columns: option -x given twice (see 'nebtool columns --help')"},
      // An option for another format, an output no format claims.
      {{"convert", "REC.01", "--registry", "DATASET", "--select", "select.cfg", "-o", "x.csv", "--hdf5-layout", "table"},
       "convert: --hdf5-layout applies to HDF5 output (.h5, .hdf5, .nc); x.csv is CSV (see 'nebtool convert "
       "--help')"},
      {{"convert", "REC.01", "--registry", "DATASET", "--select", "select.cfg", "-o", "x.csv", "--compress", "5"},
       "convert: --compress applies to HDF5 output (.h5, .hdf5, .nc); x.csv is CSV (see 'nebtool convert "
       "--help')"},
      {{"convert", "REC.01", "--registry", "DATASET", "--select", "select.cfg", "--meta", "-o", "x.h5"},
       "convert: --meta applies to CSV output (.csv); x.h5 is HDF5 (see 'nebtool convert --help')"},
      {{"convert", "REC.01", "--registry", "DATASET", "--select", "select.cfg", "--append", "--format", "csv", "--hdf5-layout=columns", "-o", "x.h5"},
       "convert: --hdf5-layout applies to HDF5 output (.h5, .hdf5, .nc); x.h5 is CSV (see 'nebtool convert "
       "--help')"},
      {{"plot", "REC.01", "--registry", "DATASET", "--list", "l.csv", "-o", "plot.png"},
       "plot: plot.png: .png names no page: give -o NAME.html (an HTML page) (see 'nebtool plot --help')"},
      {{"recording", "REC.01", "--html", "r.svg"},
       "recording: r.svg: .svg names no page: give --html NAME.html (an HTML page) (see 'nebtool recording "
       "--help')"},
  };
  for (const Case& c : cases) {
    ProgramRun run = run_program(NEBTOOL_EXE, d.dir, c.args);
    EXPECT_EQ(run.status, 1) << c.args.back();
    // The exact text and an empty standard output: nothing may be printed before the command line
    // is accepted.
    EXPECT_EQ(run.err, "nebtool: " + c.message + "\n");
    EXPECT_EQ(run.out, "");
  }
  EXPECT_FALSE(std::ifstream(d.dir + "/a.cfg").good());
  // The formats this build writes are the ones named; -o - and a name
  // without an extension stay CSV, and --format names the format of any name.
  ProgramRun run = run_program(NEBTOOL_EXE, d.dir, {"convert", "REC.01", "--registry", "DATASET", "--select", "select.cfg", "-o", "x.parquet"});
  EXPECT_EQ(run.status, 1);
  // Only the start and the end of the message are checked, because the list of formats between
  // them depends on what the build can write.
  EXPECT_EQ(run.err.rfind("nebtool: convert: x.parquet: .parquet names no output format: give -o NAME.csv", 0), 0u)
      << run.err;
  EXPECT_NE(run.err.find(", or name the format with --format"), std::string::npos) << run.err;
  for (const char* output : {"-", "out", "x.parquet"}) {
    std::vector<std::string> args = {"convert", "REC.01", "--registry", "DATASET", "--select", "select.cfg",
                                     "--quiet", "-o", output};
    // Only x.parquet needs the format named. "-" and "out" have no extension and are CSV without
    // it.
    if (strcmp(output, "x.parquet") == 0) args.insert(args.end(), {"--format", "csv"});
    run = run_program(NEBTOOL_EXE, d.dir, args);
    EXPECT_EQ(run.status, 0) << output << ": " << run.err;
  }
  // The file holds the CSV header in spite of its name, which shows that --format decides over the
  // extension.
  EXPECT_EQ(read_text(d.dir + "/x.parquet").rfind("frame,irig_day,irig_time", 0), 0u);
}

}  // namespace
