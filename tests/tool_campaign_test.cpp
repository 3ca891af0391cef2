// Campaign support end to end over nebsynth datasets: nebtool convert's
// OUT.summary.json and --skip-if-done (a rerun converts nothing, any change
// of inputs, options or output converts again), nebtool campaign list
// (first segments by content) and campaign summary (one row per run,
// failure or unconverted recording); the JSON reader the summaries are
// read back with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "fixture.h"
#include "pdd.h"
#include "tool_json.h"

using namespace fixture;

namespace {

struct Dataset {
  TempDir tmp;
  std::string dir;
  explicit Dataset(const std::vector<std::string>& options = {}, const std::string& sub = "data") {
    dir = tmp.file(sub);
    add(sub, options);
  }
  // Another nebsynth recording below the temporary folder.
  void add(const std::string& sub, const std::vector<std::string>& options) const {
    std::vector<std::string> args = {"--out", tmp.file(sub), "--frames", "20", "--select", "6"};
    args.insert(args.end(), options.begin(), options.end());
    ProgramRun run = run_program(NEBSYNTH_EXE, tmp.path, args);
    EXPECT_EQ(run.status, 0) << run.err;
  }
  ProgramRun nebtool(const std::vector<std::string>& args) const {
    return run_program(NEBTOOL_EXE, dir, args);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
};

const std::vector<std::string> CONVERT = {"convert",  "REC.01",     "--registry", "DATASET",
                                          "--select", "select.cfg", "-o",         "out.csv"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

JsonValue summary_of(const Dataset& d, const std::string& name = "out.csv.summary.json") {
  JsonValue v;
  std::string error;
  EXPECT_TRUE(parse_json(read_text(d.path(name)), v, error)) << error;
  return v;
}

const JsonValue* at(const JsonValue& v, const std::vector<std::string>& keys) {
  const JsonValue* p = &v;
  for (const std::string& k : keys) p = p != nullptr ? p->find(k) : nullptr;
  return p;
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Sets a file's modification time back to `seconds` since 1970.
void set_mtime(const std::string& path, int64_t seconds) {
  struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// ------------------------------------------------------------ summary

TEST(ToolSummary, CrcIsTheStandardCrc32) {
  const char check[] = "123456789";
  EXPECT_EQ(crc32_of_bytes(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
  EXPECT_EQ(crc32_of_bytes(nullptr, 0), 0u);
}

// The summary tells what the run read and found: the inputs as files, the
// options, the frame counts and ends, gaps, the buffers' check counts and
// the warnings, and the output's size.
TEST(ToolSummary, RunWritesTheFactsOfTheRun) {
  Dataset d({"--gaps", "2", "--checksum-errors", "0.2", "--segments", "2"});
  ProgramRun run = d.nebtool(CONVERT);
  ASSERT_EQ(run.status, 0) << run.err;
  JsonValue s = summary_of(d);
  EXPECT_EQ(json_string(s.find("recording")), "REC.01");
  EXPECT_EQ(json_string(at(s, {"output", "path"})), "out.csv");
  EXPECT_EQ(json_uint(at(s, {"output", "size"})), uint64_t(read_file(d.path("out.csv")).size()));
  const JsonValue* segments = at(s, {"inputs", "segments"});
  ASSERT_NE(segments, nullptr);
  ASSERT_EQ(segments->items.size(), 2u);
  EXPECT_EQ(json_string(segments->items[1].find("name")), "REC.02");
  EXPECT_EQ(json_uint(segments->items[1].find("size")), uint64_t(read_file(d.path("REC.02")).size()));
  Bytes selection = read_file(d.path("select.cfg"));
  char crc[16];
  snprintf(crc, sizeof crc, "%08x", unsigned(crc32_of_bytes(selection.data(), selection.size())));
  EXPECT_EQ(json_string(at(s, {"inputs", "selection", "crc32"})), crc);
  // The embedded registry's CRC-32 is that of the registry file of it.
  Bytes registry = read_file(d.path("registry.bin"));
  snprintf(crc, sizeof crc, "%08x", unsigned(crc32_of_bytes(registry.data(), registry.size())));
  EXPECT_EQ(json_string(at(s, {"inputs", "registry", "crc32"})), crc);
  const JsonValue* options = s.find("options");
  ASSERT_NE(options, nullptr);
  ASSERT_EQ(options->items.size(), CONVERT.size() - 1);
  for (size_t i = 1; i < CONVERT.size(); ++i) EXPECT_EQ(options->items[i - 1].text, CONVERT[i]);
  EXPECT_EQ(json_uint(at(s, {"frames", "read"})), 20u);
  EXPECT_EQ(json_uint(at(s, {"frames", "written"})), 20u);
  EXPECT_EQ(json_uint(at(s, {"frames", "first"})), 1u);
  EXPECT_EQ(json_uint(at(s, {"frames", "gaps"})), 2u);
  EXPECT_EQ(json_uint(at(s, {"frames", "last"})), 20u + json_uint(at(s, {"frames", "missing"})));
  EXPECT_EQ(json_string(at(s, {"frames", "first_time"})), "123:14:05:00.000000");
  EXPECT_GT(json_uint(at(s, {"buffers", "checksum_mismatches"})), 0u);
  EXPECT_GT(json_uint(at(s, {"buffers", "checks"})), json_uint(at(s, {"buffers", "checksum_mismatches"})));
  const JsonValue* warnings = s.find("warnings");
  ASSERT_NE(warnings, nullptr);
  ASSERT_EQ(warnings->items.size(), 1u);
  EXPECT_NE(warnings->items[0].text.find("2 gaps in the frame numbering"), std::string::npos);
  // Two runs of the same inputs differ in the elapsed time alone.
  std::string first = read_text(d.path("out.csv.summary.json"));
  ASSERT_EQ(d.nebtool(CONVERT).status, 0);
  std::string second = read_text(d.path("out.csv.summary.json"));
  auto without_elapsed = [](std::string t) { return t.substr(0, t.find("\"elapsed_seconds\"")); };
  EXPECT_EQ(without_elapsed(first), without_elapsed(second));
}

TEST(ToolSummary, NoneForStandardOutputNoSummaryOrAFailedRun) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {"standard output",
       {"convert", "REC.01", "--registry", "DATASET", "--select", "select.cfg", "-o", "-"},
       0},
      {"--no-summary", with(CONVERT, {"--no-summary"}), 0},
      {"failed run", with(CONVERT, {"--from", "900000"}), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dataset d;
    EXPECT_EQ(d.nebtool(c.args).status, c.status);
    EXPECT_FALSE(std::filesystem::exists(d.path("out.csv.summary.json")));
    EXPECT_FALSE(std::filesystem::exists(d.path("-.summary.json")));
  }
}

// A summary that would be an input of the run is refused like the output.
TEST(ToolSummary, SummaryThatIsAnInputIsRefused) {
  Dataset d;
  std::filesystem::copy_file(d.path("select.cfg"), d.path("x.summary.json"));
  ProgramRun run =
      d.nebtool({"convert", "REC.01", "--registry", "DATASET", "--select", "x.summary.json", "-o", "x"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("x.summary.json: is x.summary.json, an input of this run"), std::string::npos)
      << run.err;
}

// --skip-if-done: the same run again converts nothing; each change below
// converts again, and the run after that skips again.
TEST(ToolSummary, SkipIfDoneOnlyWhileNothingChanged) {
  struct Case {
    const char* name;
    std::function<void(const Dataset&)> change;
    std::vector<std::string> more;  // options of the changed run
  };
  const Case cases[] = {
      {"recording touched", [](const Dataset& d) { set_mtime(d.path("REC.01"), 1700000000); }, {}},
      {"a segment added",
       [](const Dataset& d) { std::filesystem::copy_file(d.path("REC.01"), d.path("REC.02")); },
       {}},
      {"selection bytes, same size and time",
       [](const Dataset& d) {
         struct stat st {};
         ASSERT_EQ(stat(d.path("select.cfg").c_str(), &st), 0);
         Bytes b = read_file(d.path("select.cfg"));
         b[b.size() - 1] ^= 1;  // in the last record's reserved bytes
         write_file(d.path("select.cfg"), b);
         struct timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(utimensat(AT_FDCWD, d.path("select.cfg").c_str(), times, 0), 0);
       },
       {}},
      {"another option", [](const Dataset&) {}, {"--no-status"}},
      {"output of another size",
       [](const Dataset& d) {
         write_file(d.path("out.csv"), {'x', '\n'});
       },
       {}},
      {"summary removed", [](const Dataset& d) { std::remove(d.path("out.csv.summary.json").c_str()); }, {}},
      {"summary not JSON", [](const Dataset& d) { write_file(d.path("out.csv.summary.json"), {'{'}); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dataset d;
    ASSERT_EQ(d.nebtool(with(CONVERT, {"--skip-if-done"})).status, 0);
    ino_t converted = inode_of(d.path("out.csv"));
    ProgramRun skipped = d.nebtool(with(CONVERT, {"--skip-if-done"}));
    EXPECT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_NE(skipped.err.find("out.csv is up to date"), std::string::npos) << skipped.err;
    EXPECT_EQ(inode_of(d.path("out.csv")), converted) << "the output was replaced";
    c.change(d);
    ProgramRun again = d.nebtool(with(with(CONVERT, c.more), {"--skip-if-done"}));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err.find("up to date"), std::string::npos) << again.err;
    EXPECT_NE(inode_of(d.path("out.csv")), converted) << "not converted again";
    ProgramRun after = d.nebtool(with(with(CONVERT, c.more), {"--skip-if-done"}));
    EXPECT_NE(after.err.find("up to date"), std::string::npos) << after.err;
  }
}

// ------------------------------------------------------------ campaign list

TEST(ToolCampaign, ListNamesFirstSegmentsByContentSorted) {
  Dataset d({"--segments", "2"}, "root/b");
  d.add("root/a/deep", {"--name", "FLT"});
  d.add("root/c", {"--name", "Z"});
  const std::string root = d.tmp.file("root");
  write_file(root + "/a/NOTES.01", {'n', 'o', '\n'});                    // a name alone
  std::filesystem::copy_file(root + "/b/REC.01", root + "/a/copy.bin");  // no segment number
  std::filesystem::create_directory_symlink("..", root + "/c/loop");     // not followed
  ProgramRun run = run_program(NEBTOOL_EXE, d.tmp.path, {"campaign", "list", "root"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "root/a/deep/FLT.01\nroot/b/REC.01\nroot/c/Z.01\n");
  run = run_program(NEBTOOL_EXE, d.tmp.path, {"campaign", "list", "root/", "--glob", "[rz]*"});
  EXPECT_EQ(run.out, "root/b/REC.01\nroot/c/Z.01\n");
  run = run_program(NEBTOOL_EXE, d.tmp.path, {"campaign", "list", "nowhere"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("nowhere: not a folder"), std::string::npos) << run.err;
  run = run_program(NEBTOOL_EXE, d.tmp.path, {"campaign", "lisst"});
  EXPECT_EQ(run.status, 1);
}

// ------------------------------------------------------------ campaign summary

// One row per summary (ok, or output changed when its size is not the
// recorded one), per failure note, and per listed recording without either,
// in the list's order; a summary that cannot be read is named (exit 2)
// while the other rows are still written.
TEST(ToolCampaign, SummaryTabulatesRunsFailuresAndTheUnconverted) {
  Dataset d({}, "root/a");
  d.add("root/b", {});
  const std::string top = d.tmp.path;
  std::filesystem::create_directory(top + "/out");
  for (const char* name : {"a", "b"}) {
    ProgramRun run =
        run_program(NEBTOOL_EXE, top,
                    {"convert", std::string("root/") + name + "/REC.01", "--registry", "DATASET", "--select",
                     "root/a/select.cfg", "-o", std::string("out/") + name + ".csv"});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  write_file(top + "/out/b.csv", {'x', '\n'});
  write_file(top + "/out/c.csv.failed", Bytes{'2', '\t', 'r', 'o', 'o', 't', '/', 'c', '.', '0', '1', '\n'});
  const std::string list = "root/d.01\nroot/c.01\nroot/b/REC.01\n";
  write_file(top + "/list.txt", Bytes(list.begin(), list.end()));
  ProgramRun run = run_program(NEBTOOL_EXE, top, {"campaign", "summary", "out", "--recordings", "list.txt"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines;
  std::stringstream in(run.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_EQ(lines[0].rfind("recording,output,status,frames_read,frames_written,", 0), 0u);
  EXPECT_EQ(lines[1], "root/d.01,,not converted,,,,,,,,,,,,,");
  EXPECT_EQ(lines[2], "root/c.01,out/c.csv,failed (exit 2),,,,,,,,,,,,,");
  EXPECT_EQ(lines[3].rfind("root/b/REC.01,out/b.csv,output changed,20,20,1,20,123:14:05:00.000000,", 0), 0u)
      << lines[3];
  EXPECT_EQ(lines[4].rfind("root/a/REC.01,out/a.csv,ok,20,20,1,20,", 0), 0u) << lines[4];
  write_file(top + "/out/bad.csv.summary.json", {'[', '1'});
  run = run_program(NEBTOOL_EXE, top, {"campaign", "summary", "out"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("out/bad.csv.summary.json: not a run summary"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("root/a/REC.01,out/a.csv,ok,"), std::string::npos);
}

// ------------------------------------------------------------ JSON

TEST(ToolJson, TextReadBackGivesTheSameText) {
  JsonValue v = JsonValue::object();
  v.put("text", JsonValue::string(std::string("q\"b\\n\n\x01\xff\xc3\xa9", 10)));
  v.put("numbers", JsonValue::array());
  v.members.back().second.items = {JsonValue::number(uint64_t(18446744073709551615ull)),
                                   JsonValue::number(int64_t(-3)), JsonValue::number_text("0.125")};
  v.put("none", JsonValue());
  v.put("empty", JsonValue::object());
  std::string text = json_text(v), error;
  JsonValue back;
  ASSERT_TRUE(parse_json(text, back, error)) << error;
  EXPECT_EQ(json_text(back), text);
  EXPECT_EQ(json_uint(back.find("numbers") ? &back.find("numbers")->items[0] : nullptr),
            18446744073709551615ull);
  JsonValue escaped;
  ASSERT_TRUE(parse_json("\"\\u00e9\\ud83d\\ude00\\/\"", escaped, error)) << error;
  EXPECT_EQ(escaped.text, "\xc3\xa9\xf0\x9f\x98\x80/");
}

TEST(ToolJson, NotJsonIsRefused) {
  for (const char* text :
       {"", "{", "{\"a\" 1}", "[1,]", "\"\\ud800\"", "1 2", "01x", "\"a\nb\"", "tru",
        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]"
        "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"}) {
    JsonValue v;
    std::string error;
    EXPECT_FALSE(parse_json(text, v, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

}  // namespace
