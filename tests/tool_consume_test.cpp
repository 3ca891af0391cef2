// nebtool consume and columns over nebsynth datasets: a list shown from a
// selection file makes the same file again, a list of keys and names made
// against the registry converts to the rows nebsynth expects, the header
// line has one name per CSV column, and refused input writes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixture.h"

using namespace fixture;

namespace {

// Each test builds its own dataset in a temporary folder by running NEBSYNTH_EXE. The tests count
// on the numbers passed here: 8 selected entries give the length of the shown list, and 40 frames
// give the number of CSV rows, so a change here must be followed there.
struct Dataset {
  TempDir tmp;
  std::string dir;
  explicit Dataset(const std::vector<std::string>& options) {
    dir = tmp.file("data");
    std::vector<std::string> args = {"--out",    dir,  "--frames", "40", "--buffers", "6",
                                     "--params", "24", "--select", "8",  "--expected"};
    args.insert(args.end(), options.begin(), options.end());
    ProgramRun run = run_program(NEBSYNTH_EXE, tmp.path, args);
    // A constructor cannot hold an ASSERT, which returns from its function, so a failed run is
    // recorded here and the test goes on with whatever was written.
    EXPECT_EQ(run.status, 0) << run.err;
  }
  // The tool gets the dataset folder to run in, so arguments are plain file names and messages can
  // be matched from the bare name on, as in "bad.csv:1:".
  ProgramRun nebtool(const std::vector<std::string>& args) const {
    return run_program(NEBTOOL_EXE, dir, args);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
};

// A final line feed adds no empty line, but a leading one does: "\na\nb\n" gives "", "a", "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Fields of a line separated by ", " (nebcsv's rows and the header line),
// the empty one after the final separator included.
size_t field_count(const std::string& line) {
  // There is one more field than separators, so "a, b, " counts as 3.
  size_t count = 1;
  for (size_t at = 0; (at = line.find(", ", at)) != std::string::npos; at += 2) ++count;
  return count;
}

TEST(ToolConsume, ShowThenMakeGivesTheSameSelectionFileBack) {
  Dataset d({"--missing", "1", "--mistyped", "1"});
  ProgramRun shown = d.nebtool({"consume", "show", "select.cfg"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  // Eight entries come from --select in Dataset, and two further lines are shown with them.
  EXPECT_EQ(lines_of(shown.out).size(), 1u + 8 + 1);
  // The shown text goes back in unedited, so show has to write exactly what make can read.
  write_file(d.path("list.csv"), Bytes(shown.out.begin(), shown.out.end()));

  ProgramRun made =
      d.nebtool({"consume", "make", "list.csv", "again.cfg", "--dataset", "REC.01", "--allow-missing"});
  ASSERT_EQ(made.status, 0) << made.err;
  // The comparison is byte for byte, so a lost rate, address or size would show up here even if
  // the list looked right.
  EXPECT_EQ(read_file(d.path("again.cfg")), read_file(d.path("select.cfg")));
  ProgramRun again = d.nebtool({"consume", "show", "again.cfg"});
  EXPECT_EQ(again.out, shown.out);

  // Without --allow-missing the key that is not in the registry, or the
  // type that differs, is refused with its line, and nothing is written.
  ProgramRun strict = d.nebtool({"consume", "make", "list.csv", "strict.cfg", "--registry", "registry.bin"});
  EXPECT_EQ(strict.status, 2);
  EXPECT_NE(strict.err.find("list.csv:"), std::string::npos) << strict.err;
  // One entry is missing and another has a different type. Either message will do, because the
  // test does not fix which of them comes first in the list.
  EXPECT_TRUE(strict.err.find("is not in the registry") != std::string::npos ||
              strict.err.find("the registry holds it as") != std::string::npos)
      << strict.err;
  EXPECT_FALSE(std::ifstream(d.path("strict.cfg")).good());
  EXPECT_FALSE(std::ifstream(d.path("strict.cfg.tmp")).good());
}

// The keys and names alone (and PRate, DPADR as nebsynth chose them): Ptype
// and DPSIZE come from the registry and must match nebsynth's own choice.
std::string keys_and_names(const std::string& shown) {
  // Fields 5 and 8 are blanked and the others kept. The split at "," leaves the leading blanks on:
  // "1, 2, 3, 4, A, Int, 1, 0, 8" becomes "1,  2,  3,  4,  A,,  1,  0,". A line without exactly 9
  // fields makes the function return an error text instead of a list, which the caller prints when
  // make fails.
  std::string list;
  for (const std::string& line : lines_of(shown)) {
    std::vector<std::string> f;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, ',');) f.push_back(field);
    if (f.size() != 9) return "bad line: " + line;
    if (f[0] == "Func") {
      list += line + "\n";
      continue;
    }
    list += f[0] + ", " + f[1] + ", " + f[2] + ", " + f[3] + ", " + f[4] + ",, " + f[6] + ", " + f[7] + ",\n";
  }
  return list;
}

TEST(ToolConsume, MadeFromKeysAndNamesConvertsWithOneNamePerColumn) {
  Dataset d({});
  ProgramRun shown = d.nebtool({"consume", "show", "select.cfg"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  std::string list = keys_and_names(shown.out);
  write_file(d.path("names.csv"), Bytes(list.begin(), list.end()));
  ProgramRun made = d.nebtool({"consume", "make", "names.csv", "made.cfg", "--registry", "registry.bin"});
  ASSERT_EQ(made.status, 0) << made.err << list;
  EXPECT_EQ(read_file(d.path("made.cfg")), read_file(d.path("select.cfg")));

  // The option -x has to go to both nebcsv and columns, since the header must match the layout of
  // the rows it is compared with.
  for (bool x : {false, true}) {
    std::vector<std::string> args = {"made.cfg", "DATASET", "REC.01", x ? "out_x.csv" : "out.csv"};
    if (x) args.insert(args.begin(), "-x");
    ProgramRun converted = run_program(NEBCSV_EXE, d.dir, args);
    ASSERT_EQ(converted.status, 0) << converted.out;
    std::string csv = read_text(d.path(x ? "out_x.csv" : "out.csv"));
    EXPECT_EQ(csv, read_text(d.path(x ? "expected_x.csv" : "expected.csv")));

    ProgramRun header = d.nebtool(x ? std::vector<std::string>{"columns", "made.cfg", "-x"}
                                    : std::vector<std::string>{"columns", "made.cfg"});
    ASSERT_EQ(header.status, 0) << header.err;
    std::vector<std::string> rows = lines_of(csv);
    // 40 frames plus the empty string before the leading line feed make 41, which is why the loop
    // below starts at 1.
    ASSERT_EQ(rows.size(), 41u);  // the first row starts with a line feed
    ASSERT_EQ(header.out.back(), '\n');
    // Only the line feed is cut off. The final ", " stays, as the rows end in one too and
    // field_count counts the empty field after it on both sides.
    std::string line = header.out.substr(0, header.out.size() - 1);
    for (size_t r = 1; r < rows.size(); ++r) EXPECT_EQ(field_count(rows[r]), field_count(line)) << rows[r];
    EXPECT_EQ(line.substr(0, 17), "frame, IRIG time,");
    EXPECT_EQ(line.substr(line.size() - 2), ", ");
  }
  ProgramRun header = d.nebtool({"columns", "made.cfg"});
  std::stringstream names(read_text(d.path("columns.txt")));
  std::string expected = "frame, IRIG time, ";
  // Each entry of columns.txt is read as four words, so this works only while names hold no white
  // space. The order of the entries is the expected order of the columns.
  for (std::string index, buffer, type, name; names >> index >> buffer >> type >> name;)
    expected += name + ", " + name + " status, ";
  EXPECT_EQ(header.out, expected + "\n");

  ProgramRun pandas = d.nebtool({"columns", "made.cfg", "--pandas"});
  ASSERT_EQ(pandas.status, 0);
  EXPECT_NE(pandas.out.find("skipinitialspace=True, header=None"), std::string::npos);
  // The last name is left out because the separator at the end of each row would otherwise give
  // pandas an extra, empty column.
  EXPECT_NE(pandas.out.find("usecols=names[:-1]"), std::string::npos);
}

TEST(ToolConsume, RefusedInputLeavesTheOutputAsItWas) {
  Dataset d({});
  write_file(d.path("bad.csv"), {'1', ',', '2', '\n'});
  write_file(d.path("out.cfg"), {'o', 'l', 'd'});
  // Two bytes are fewer than the four that the count takes up.
  write_file(d.path("count.cfg"), {1, 0});
  std::vector<SelectionRecord> one(1);
  one[0].name = "A";
  // The count says 3 but a single record follows, hence "after 1 of 3" in the message.
  write_file(d.path("short.cfg"), build_selection(one, 3));
  // One more than the limit of 16384, with no records at all: the limit has to be reported, not
  // the early end of the file.
  write_file(d.path("many.cfg"), build_selection({}, 16385));
  // Nothing ever writes to this FIFO, so a tool that simply opened it for reading would hang
  // instead of failing.
  ASSERT_EQ(mkfifo(d.path("fifo.csv").c_str(), 0600), 0);
  write_file(d.path("good.csv"), {'1', ',', '2', ',', '3', ',', '4', ',', 'A', ',', 'I', 'n', 't', '\n'});

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Status 1 stands for a wrong command line, 2 for input that is refused, and 3 for an output
  // folder that does not exist.
  const Case cases[] = {
      {{"consume", "make", "bad.csv", "out.cfg"}, 2, "bad.csv:1: expected at least 5 fields"},
      {{"consume", "make", "none.csv", "out.cfg"}, 2, "none.csv: No such file or directory"},
      {{"consume", "make", "fifo.csv", "out.cfg"}, 2, "fifo.csv: not a regular file"},
      {{"consume", "make", "good.csv", "out.cfg", "--registry", "none.bin"}, 2, "none.bin: No such file"},
      {{"consume", "make", "good.csv", "nodir/out.cfg"},
       3,
       "nodir/out.cfg: its folder nodir does not exist"},
      {{"consume", "show", "count.cfg"}, 2, "count.cfg: the selection file ends before its count of entries"},
      {{"consume", "show", "short.cfg"},
       2,
       "short.cfg: the selection file ends before its last entry (after 1 of 3"},
      {{"consume", "show", "many.cfg"}, 2, "many.cfg: the selection file contains more than 16384 entries"},
      {{"columns", "short.cfg"}, 2, "short.cfg: the selection file ends before its last entry"},
      {{"columns", "none.cfg"}, 2, "none.cfg: No such file or directory"},
      {{"consume"}, 1, "give 'make' or 'show'"},
      {{"consume", "make", "good.csv"}, 1, "give a parameter list and the selection file"},
      {{"consume", "make", "good.csv", "o.cfg", "--registry", "r", "--dataset", "REC.01"}, 1, "not both"},
      {{"consume", "show"}, 1, "give the selection file"},
      {{"columns", "out.cfg", "-c"}, 1, "unknown option '-c'"},
  };
  for (const Case& c : cases) {
    ProgramRun run = d.nebtool(c.args);
    EXPECT_EQ(run.status, c.status) << c.args.back() << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args.back() << ": " << run.err;
  }
  // One look after the loop is enough: several refused runs named out.cfg as their target, and a
  // write by any one of them would have replaced "old".
  EXPECT_EQ(read_text(d.path("out.cfg")), "old");
  EXPECT_FALSE(std::ifstream(d.path("out.cfg.tmp")).good());
  for (const auto& entry : std::filesystem::directory_iterator(d.dir))
    EXPECT_NE(entry.path().filename().string().rfind(".nebtool-", 0), 0u) << "left behind: " << entry.path();
  ProgramRun help = d.nebtool({"consume", "make", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Func, Inst, Chan, Param, name [, Ptype"), std::string::npos);
}

// The temporary file is a new one: a file of that name is left alone. A
// FIFO (or a device) is written as it is, not replaced by a regular file.
TEST(ToolConsume, MakeTakesOverNoOtherFile) {
  Dataset d({});
  write_file(d.path("good.csv"), {'1', ',', '2', ',', '3', ',', '4', ',', 'A', ',', 'I', 'n', 't', '\n'});
  // The file takes the obvious temporary name before the tool runs, which must then pick another
  // and leave this one's content alone.
  write_file(d.path("out.cfg.tmp"), {'m', 'i', 'n', 'e'});
  ProgramRun run = d.nebtool({"consume", "make", "good.csv", "out.cfg"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_text(d.path("out.cfg.tmp")), "mine");
  EXPECT_FALSE(std::ifstream(d.path("out.cfg.tmp1")).good());
  const std::string made = read_text(d.path("out.cfg"));
  // A count of 4 bytes and one entry of 96.
  EXPECT_EQ(made.size(), 4u + 96u);

  ASSERT_EQ(mkfifo(d.path("pipe.cfg").c_str(), 0600), 0);
  // The reader has to be open before the tool starts, or the tool's open for writing could wait
  // forever. O_NONBLOCK lets this open return although there is no writer yet.
  int reader = open(d.path("pipe.cfg").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  run = d.nebtool({"consume", "make", "good.csv", "pipe.cfg"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string piped(4096, '\0');
  // The bytes stay in the pipe after the tool has ended because this end is still open.
  ssize_t got = read(reader, &piped[0], piped.size());
  close(reader);
  // An error (-1) or an empty pipe (0) leaves an empty string, which fails the comparison below.
  piped.resize(got > 0 ? size_t(got) : 0);
  EXPECT_TRUE(piped == made);
  struct stat st {};
  ASSERT_EQ(stat(d.path("pipe.cfg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
