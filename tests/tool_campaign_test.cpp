// Campaign support end to end over nebsynth datasets: nebtool convert's
// OUT.summary.json and --skip-if-done (a rerun converts nothing, any change
// of inputs, options or output converts again), nebtool campaign list
// (first segments by content) and campaign summary (one row per run,
// failure or unconverted recording); the JSON writer of nebtool's files and
// the one reader of summaries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "fixture.h"
#include "pdd.h"
#include "recording.h"
#include "summary.h"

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

Json summary_of(const Dataset& d, const std::string& name = "out.csv.summary.json") {
  Json v = Json::parse(read_text(d.path(name)), nullptr, false);
  EXPECT_FALSE(v.is_discarded()) << "not JSON";
  return v;
}

// The member at the end of `keys`; null when one is missing.
Json at(const Json& v, const std::vector<std::string>& keys) {
  const Json* p = &v;
  for (const std::string& k : keys) {
    if (!p->is_object() || !p->contains(k)) return Json();
    p = &(*p)[k];
  }
  return *p;
}

void write_text(const std::string& path, const std::string& text) {
  write_file(path, Bytes(text.begin(), text.end()));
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
  Json s = summary_of(d);
  EXPECT_EQ(at(s, {"recording"}), "REC.01");
  EXPECT_EQ(at(s, {"output", "path"}), "out.csv");
  EXPECT_EQ(at(s, {"output", "size"}), read_file(d.path("out.csv")).size());
  Json segments = at(s, {"inputs", "segments"});
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(at(segments[1], {"name"}), "REC.02");
  EXPECT_EQ(at(segments[1], {"size"}), read_file(d.path("REC.02")).size());
  Bytes selection = read_file(d.path("select.cfg"));
  char crc[16];
  snprintf(crc, sizeof crc, "%08x", unsigned(crc32_of_bytes(selection.data(), selection.size())));
  EXPECT_EQ(at(s, {"inputs", "selection", "crc32"}), crc);
  // The embedded registry's CRC-32 is that of the registry file of it.
  Bytes registry = read_file(d.path("registry.bin"));
  snprintf(crc, sizeof crc, "%08x", unsigned(crc32_of_bytes(registry.data(), registry.size())));
  EXPECT_EQ(at(s, {"inputs", "registry", "crc32"}), crc);
  Json options = at(s, {"options"});
  ASSERT_EQ(options.size(), CONVERT.size() - 1);
  for (size_t i = 1; i < CONVERT.size(); ++i) EXPECT_EQ(options[i - 1], CONVERT[i]);
  EXPECT_EQ(at(s, {"frames", "read"}), 20u);
  EXPECT_EQ(at(s, {"frames", "written"}), 20u);
  EXPECT_EQ(at(s, {"frames", "first"}), 1u);
  EXPECT_EQ(at(s, {"frames", "gaps"}), 2u);
  EXPECT_EQ(at(s, {"frames", "last"}), 20u + at(s, {"frames", "missing"}).get<uint64_t>());
  EXPECT_EQ(at(s, {"frames", "first_time"}), "123:14:05:00.000000");
  uint64_t mismatches = at(s, {"buffers", "checksum_mismatches"}).get<uint64_t>();
  EXPECT_GT(mismatches, 0u);
  EXPECT_GT(at(s, {"buffers", "checks"}).get<uint64_t>(), mismatches);
  Json warnings = at(s, {"warnings"});
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].get<std::string>().find("2 gaps in the frame numbering"), std::string::npos);
  // The summary reader takes what the writer wrote.
  RunSummary read;
  std::string why;
  ASSERT_TRUE(parse_run_summary(read_text(d.path("out.csv.summary.json")), read, why)) << why;
  EXPECT_EQ(read.recording, "REC.01");
  EXPECT_EQ(read.output_size, read_file(d.path("out.csv")).size());
  EXPECT_EQ(read.warnings, 1u);
  EXPECT_EQ(json_text(read.options), json_text(options));
  EXPECT_EQ(read.elapsed_seconds, at(s, {"elapsed_seconds"}));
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
      {"the output's size a string",
       [](const Dataset& d) {
         std::string text = read_text(d.path("out.csv.summary.json"));
         size_t at = text.find("\"size\": ") + 8;
         text.insert(text.find('\n', at), 1, '"').insert(at, 1, '"');
         write_text(d.path("out.csv.summary.json"), text);
       },
       {}},
      {"summary larger than the bound",
       [](const Dataset& d) {
         std::string text = read_text(d.path("out.csv.summary.json"));
         write_text(d.path("out.csv.summary.json"), text + std::string(RUN_SUMMARY_MAX_BYTES, ' '));
       },
       {}},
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

// Names that are not UTF-8 are written as the characters of their bytes,
// read back as those, and still compare as the same names.
TEST(ToolSummary, SkipIfDoneWithNamesThatAreNotUtf8) {
  Dataset d({"--name", "caf\xe9"});
  const std::vector<std::string> args = {"convert", "caf\xe9.01", "--registry",
                                         "DATASET", "--select",   "select.cfg",
                                         "-o",      "o\xff.csv",  "--skip-if-done"};
  ASSERT_EQ(d.nebtool(args).status, 0);
  Json s = summary_of(d, "o\xff.csv.summary.json");
  EXPECT_EQ(at(s, {"recording"}), "caf\xc3\xa9.01");
  EXPECT_EQ(at(s, {"output", "path"}), "o\xc3\xbf.csv");
  ProgramRun again = d.nebtool(args);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("is up to date"), std::string::npos) << again.err;
}

// ------------------------------------------------------------ campaign list

// Every file named as a first segment is listed; those that do not begin
// as one are named with the reason, and their conversion fails (with the
// embedded registry, for one whose registry alone is damaged).
TEST(ToolCampaign, ListNamesEveryFirstSegmentAndWhyADamagedOneIsNone) {
  Dataset d({"--segments", "2"}, "root/b");
  d.add("root/a/deep", {"--name", "FLT"});
  const std::string root = d.tmp.file("root");
  const Bytes whole = read_file(root + "/b/REC.01");
  auto first = [&](size_t n) { return Bytes(whole.begin(), whole.begin() + n); };
  Bytes no_registry = whole, bad_terminator = whole;
  std::fill(no_registry.begin() + DATASET_HEADER_SIZE, no_registry.begin() + DATASET_PREFIX_SIZE, 0);
  uint32_t registry_size = get_u32(whole, DATASET_HEADER_SIZE + 4);
  put_u32(bad_terminator, DATASET_HEADER_SIZE + registry_size - 4, 0);
  Bytes header_only = first(5000);
  put_u32(header_only, DATASET_HEADER_SIZE, 0);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* reason;  // nullptr: a first segment
    bool registry_file_converts;
  };
  const Case cases[] = {
      {"EMPTY.01", {}, "the file is empty", false},
      {"NOTES.01", {'n', 'o', '\n'}, "the dataset header is cut short", false},
      {"HEAD.01", first(3000), "the dataset header is cut short", false},
      {"AFTER.01", header_only, "cut short after the dataset header", false},
      {"CUT.01", first(30000), "the embedded registry is cut short", false},
      {"ZERO.01", no_registry, "no registry after the dataset header", true},
      {"TERM.01", bad_terminator, "the embedded registry is damaged", true},
  };
  std::filesystem::create_directory(root + "/x");
  for (const Case& c : cases) write_file(root + "/x/" + c.name, c.bytes);
  std::filesystem::copy_file(root + "/b/REC.01", root + "/x/copy.bin");  // no segment number
  std::filesystem::create_directory_symlink("..", root + "/b/loop");     // not followed
  ProgramRun run = run_program(NEBTOOL_EXE, d.tmp.path, {"campaign", "list", "root"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "root/a/deep/FLT.01\nroot/b/REC.01\nroot/x/AFTER.01\nroot/x/CUT.01\nroot/x/EMPTY.01\n"
            "root/x/HEAD.01\nroot/x/NOTES.01\nroot/x/TERM.01\nroot/x/ZERO.01\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = std::string("root/x/") + c.name;
    std::string said = "nebtool: warning: " + file + ": not a recording's first segment (" + c.reason +
                       "); listed, its conversion will fail" +
                       (c.registry_file_converts ? " with the embedded registry (DATASET)\n" : "\n");
    EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
    const std::vector<std::string> convert = {"convert", file, "--select", "root/b/select.cfg", "-o", "out.csv"};
    EXPECT_EQ(run_program(NEBTOOL_EXE, d.tmp.path, with(convert, {"--registry", "DATASET"})).status, 2);
    ProgramRun given = run_program(NEBTOOL_EXE, d.tmp.path, with(convert, {"--registry", "root/b/registry.bin"}));
    EXPECT_EQ(given.status, c.registry_file_converts ? 0 : 2) << given.err;
  }
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), std::size(cases)) << run.err;
  run = run_program(NEBTOOL_EXE, d.tmp.path, {"campaign", "list", "root/", "--glob", "[rz]*"});
  EXPECT_EQ(run.out, "root/b/REC.01\nroot/x/ZERO.01\n");
  run = run_program(NEBTOOL_EXE, d.tmp.path, {"campaign", "list", "nowhere"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("nowhere: not a folder"), std::string::npos) << run.err;
  run = run_program(NEBTOOL_EXE, d.tmp.path, {"campaign", "lisst"});
  EXPECT_EQ(run.status, 1);
}

// GNU parallel over a campaign with a damaged first segment, two
// recordings of the same name in two folders: the damaged one's job fails
// with exit status 2, the script ends with it, names it and the table has
// its row.
TEST(ToolCampaign, ParallelFailsOverADamagedFirstSegment) {
  if (run_program("/bin/sh", "/", {"-c", "command -v parallel"}).status != 0)
    GTEST_SKIP() << "GNU parallel is not installed";
  Dataset d({}, "root/a");
  const std::string root = d.tmp.file("root");
  Bytes whole = read_file(root + "/a/REC.01");
  std::filesystem::create_directory(root + "/b");
  write_file(root + "/b/REC.01", Bytes(whole.begin(), whole.begin() + 3000));
  const std::string script =
      (std::filesystem::path(__FILE__).parent_path().parent_path() / "tools/campaign/parallel.sh").string();
  ProgramRun run = run_program("/usr/bin/env", d.tmp.path,
                               {std::string("NEBTOOL=") + NEBTOOL_EXE, "NEBCSV_JOBS=2", "bash", script, "root",
                                "out", "--registry", "DATASET", "--select", "root/a/select.cfg"});
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("root/b/REC.01: not a recording's first segment (the dataset header is cut short)"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("job 2 (root/b/REC.01) failed: exit status 2"), std::string::npos) << run.err;
  const std::string out = d.tmp.file("out");
  EXPECT_EQ(read_text(out + "/recordings.txt"), "root/a/REC.01\nroot/b/REC.01\n");
  std::string table = read_text(out + "/summary.csv");
  EXPECT_NE(table.find("\nroot/a/REC.01," + out + "/a/REC.csv,ok,20,20,"), std::string::npos) << table;
  EXPECT_NE(table.find("\nroot/b/REC.01," + out + "/b/REC.csv,failed (exit 2),"), std::string::npos) << table;
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3) << table;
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
  EXPECT_EQ(lines[1], "root/d.01,,not converted,,,,,,,,,,,,,,");
  EXPECT_EQ(lines[2], "root/c.01,out/c.csv,failed (exit 2),,,,,,,,,,,,,,");
  EXPECT_EQ(lines[3].rfind("root/b/REC.01,out/b.csv,output changed,20,20,1,20,123:14:05:00.000000,", 0), 0u)
      << lines[3];
  EXPECT_EQ(lines[4].rfind("root/a/REC.01,out/a.csv,ok,20,20,1,20,", 0), 0u) << lines[4];
  // Not JSON, a count of the wrong type, too large: named, and the others
  // still listed.
  std::string good = read_text(top + "/out/a.csv.summary.json");
  std::string wrong = good;
  wrong.replace(wrong.find("\"read\": 20"), 11, "\"read\": \"20\"");
  for (const std::string& bad : {std::string("[1"), wrong, good + std::string(RUN_SUMMARY_MAX_BYTES, '\n')}) {
    write_text(top + "/out/bad.csv.summary.json", bad);
    run = run_program(NEBTOOL_EXE, top, {"campaign", "summary", "out"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("out/bad.csv.summary.json: not a run summary: "), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("root/a/REC.01,out/a.csv,ok,"), std::string::npos);
  }
}

// One row per output, though both runs name their recording REC.01 (each
// started in the recording's folder): the list's lines match the rows by
// the path they name, spelled as they may be.
TEST(ToolCampaign, SummaryHasARowPerOutputMatchedToTheListByPath) {
  Dataset d({}, "root/a");
  d.add("root/b", {});
  const std::string top = d.tmp.path;
  for (const char* name : {"a", "b"}) {
    ProgramRun run = run_program(NEBTOOL_EXE, top + "/root/" + name,
                                 {"convert", "REC.01", "--registry", "DATASET", "--select", "select.cfg", "-o",
                                  "REC.csv"});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  const std::string list = "root/b/REC.01\n./root/a/../a/REC.01\nroot/c/REC.01\n";
  write_file(top + "/list.txt", Bytes(list.begin(), list.end()));
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> rows;  // each row's start
  };
  const Case cases[] = {
      {{"campaign", "summary", "root"}, {"REC.01,root/a/REC.csv,ok,20,", "REC.01,root/b/REC.csv,ok,20,"}},
      {{"campaign", "summary", "root", "--recordings", "list.txt"},
       {"REC.01,root/b/REC.csv,ok,20,", "REC.01,root/a/REC.csv,ok,20,", "root/c/REC.01,,not converted,"}},
  };
  for (const Case& c : cases) {
    ProgramRun run = run_program(NEBTOOL_EXE, top, c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines;
    std::stringstream in(run.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), c.rows.size() + 1) << run.out;
    for (size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(lines[i + 1].rfind(c.rows[i], 0), 0u) << lines[i + 1];
  }
}

// Frame records cut short at a segment's end: counted in the summary, as
// many as there are segments whose end cuts one, and a column of the
// campaign's table.
TEST(ToolCampaign, RecordsCutShortAreCountedInTheSummary) {
  struct Case {
    std::vector<std::string> cut;  // segments given extra bytes
    uint64_t count;
  };
  const Case cases[] = {{{}, 0}, {{"REC.02"}, 1}, {{"REC.01", "REC.02"}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    Dataset d({"--segments", "2"});
    for (const std::string& segment : c.cut) {
      Bytes b = read_file(d.path(segment));
      b.resize(b.size() + 1000, 0x55);
      write_file(d.path(segment), b);
    }
    ProgramRun run = d.nebtool(CONVERT);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(at(summary_of(d), {"frames", "cut_short_records"}), c.count);
    EXPECT_EQ(at(summary_of(d), {"frames", "read"}), 20u);
    run = d.nebtool({"campaign", "summary", "."});
    ASSERT_EQ(run.status, 0) << run.err;
    std::stringstream in(run.out);
    std::string head, row;
    std::getline(in, head);
    std::getline(in, row);
    auto cell = [](const std::string& line, const std::string& column, const std::string& header) {
      std::stringstream h(header), l(line);
      for (std::string name, value; std::getline(h, name, ',') && std::getline(l, value, ',');)
        if (name == column) return value;
      return std::string("(none)");
    };
    EXPECT_EQ(cell(row, "cut_short_records", head), std::to_string(c.count)) << head << "\n" << row;
    EXPECT_EQ(cell(row, "warnings", head), std::to_string(c.cut.size())) << row;
  }
}

// A run's warnings past the first RUN_SUMMARY_MAX_WARNINGS are counted, not
// written, so a summary stays small; the reader counts them all.
TEST(ToolRunSummary, WarningsPastTheBoundAreCounted) {
  for (size_t count : {size_t(3), RUN_SUMMARY_MAX_WARNINGS, RUN_SUMMARY_MAX_WARNINGS + 57}) {
    SCOPED_TRACE(count);
    ::Run run;
    run.q.recording = "REC.01";
    for (size_t i = 0; i < count; ++i) run.warnings.push_back("warning " + std::to_string(i));
    std::string text = run_summary_json(run, SummaryRequest{"nebtool test", "-", {}}, 0);
    Json s = Json::parse(text);
    EXPECT_EQ(s["warnings"].size(), std::min(count, RUN_SUMMARY_MAX_WARNINGS));
    EXPECT_EQ(s.contains("warnings_not_listed"), count > RUN_SUMMARY_MAX_WARNINGS);
    RunSummary read;
    std::string why;
    ASSERT_TRUE(parse_run_summary(text, read, why)) << why;
    EXPECT_EQ(read.warnings, count);
  }
}

// ------------------------------------------------------------ JSON

// The writer's bytes, which readers of the files may rely on: strings with
// control bytes, DEL and bytes that are not UTF-8 (each taken as the
// character of its value: a lone byte, an overlong form, a surrogate, a cut
// sequence), whole numbers, seconds with three decimals, the layout; and
// nlohmann's parser reads each text back to a value written the same.
TEST(ToolJson, WriterBytesAndReadBack) {
  struct Case {
    Json value;
    int flat_depth;
    const char* text;
  };
  Json nested = Json::object();
  nested["a"] = Json::array({1, Json::object(), Json::array()});
  nested["b"] = Json::object();
  nested["b"]["c"] = nullptr;
  const Case cases[] = {
      {std::string("q\"b\\n\n\t\x01\x7f/", 10), INT_MAX, R"("q\"b\\n\u000a\u0009\u0001\u007f/")"},
      {std::string("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), INT_MAX,
       "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {std::string("\xff\xc0\x80\xed\xa0\x80\xe2\x82"), INT_MAX,
       "\"\xc3\xbf\xc3\x80\xc2\x80\xc3\xad\xc2\xa0\xc2\x80\xc3\xa2\xc2\x82\""},
      {Json::array({18446744073709551615ull, -3, 0.125, 1.5, 2.0, 0.0004, true, nullptr}), INT_MAX,
       "[\n  18446744073709551615,\n  -3,\n  0.125,\n  1.500,\n  2.000,\n  0.000,\n  true,\n  null\n]"},
      {nested, INT_MAX, "{\n  \"a\": [\n    1,\n    {},\n    []\n  ],\n  \"b\": {\n    \"c\": null\n  }\n}"},
      {nested, 1, "{\n  \"a\": [1, {}, []],\n  \"b\": {\"c\": null}\n}"},
      {nested, 0, "{\"a\": [1, {}, []], \"b\": {\"c\": null}}"},
  };
  for (const Case& c : cases) {
    std::string text = json_text(c.value, c.flat_depth);
    EXPECT_EQ(text, std::string(c.text) + "\n");
    Json back = Json::parse(text, nullptr, false);
    ASSERT_FALSE(back.is_discarded()) << text;
    EXPECT_EQ(json_text(back, c.flat_depth), text);
  }
}

// What the reader refuses, with a reason and without throwing: not JSON,
// not an object naming the recording, a member of the wrong type, nesting
// past the bound (also far past it, which must not cost the stack or the
// memory of the whole text), and a text larger than the bound.
TEST(ToolRunSummary, ReaderRefusesWhatIsNotASummary) {
  // One level past the bound: the summary and its inputs are two.
  const size_t arrays = RUN_SUMMARY_MAX_DEPTH - 1;
  const std::string deep_inputs = "{\"recording\": \"R\", \"inputs\": {\"a\": " + std::string(arrays, '[') +
                                  std::string(arrays, ']') + "}}";
  const std::string refused[] = {
      "",
      "{\"recording\": \"R\"",
      "{\"recording\": \"R\"} x",
      "{\"recording\": \"\xff\"}",
      "[\"recording\"]",
      "{\"tool\": \"nebtool\"}",
      "{\"recording\": 1}",
      "{\"recording\": \"R\", \"output\": {\"size\": -1}}",
      "{\"recording\": \"R\", \"output\": {\"size\": 1.5}}",
      "{\"recording\": \"R\", \"output\": []}",
      "{\"recording\": \"R\", \"inputs\": []}",
      "{\"recording\": \"R\", \"options\": {}}",
      "{\"recording\": \"R\", \"frames\": {\"read\": \"20\"}}",
      "{\"recording\": \"R\", \"frames\": {\"first_time\": 5}}",
      "{\"recording\": \"R\", \"frames\": 20}",
      "{\"recording\": \"R\", \"buffers\": {\"stale_words\": null}}",
      "{\"recording\": \"R\", \"warnings\": 2}",
      "{\"recording\": \"R\", \"warnings\": [], \"warnings_not_listed\": -1}",
      "{\"recording\": \"R\", \"warnings_not_listed\": 3}",
      "{\"recording\": \"R\", \"output\": {\"path\": 5}}",
      "{\"recording\": \"R\", \"frames\": {\"cut_short_records\": null}}",
      "{\"recording\": \"R\", \"elapsed_seconds\": \"1.0\"}",
      "{\"recording\": \"R\", \"elapsed_seconds\": 1e999}",
      deep_inputs,
      std::string(1 << 20, '['),
      "{\"recording\": \"R\"}" + std::string(RUN_SUMMARY_MAX_BYTES, ' '),
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text.substr(0, 80));
    RunSummary s;
    s.recording = "left over";
    std::string why;
    EXPECT_FALSE(parse_run_summary(text, s, why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(s.recording, "");
  }
  // At the bound, and with the members optional: taken.
  std::string at_bound = deep_inputs;
  at_bound.erase(at_bound.find('['), 1).erase(at_bound.find(']'), 1);
  for (const std::string& text :
       {at_bound, std::string("{\"recording\": \"R\", \"frames\": {\"first\": null}}")}) {
    RunSummary s;
    std::string why;
    EXPECT_TRUE(parse_run_summary(text, s, why)) << text << ": " << why;
    EXPECT_EQ(s.recording, "R");
    EXPECT_FALSE(s.output_size.has_value());
  }
}

}  // namespace
