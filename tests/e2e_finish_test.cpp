// The finish of a run: a stop heeded until the output's rename and not
// after it, and the run summary put in place before the output, so that a
// failure at either leaves the old output and the old summary.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>

#include "fixture.h"
#include "run.h"
#include "sink.h"
#include "summary.h"

using namespace fixture;
namespace fs = std::filesystem;

namespace {

// Sets the stop flag when the run reaches `step` (before or after it).
struct StopAt {
  RunStep step;
  bool after;
  volatile sig_atomic_t flag = 0;
};

void stop_at(void* context, Run&, RunStep step, bool after) {
  StopAt& s = *static_cast<StopAt*>(context);
  if (step == s.step && after == s.after) s.flag = 1;
}

struct Finished {
  RunFault fault;
  std::string output, summary;
};

// Converts the recording in `dir` to OUT (whose format its extension
// says), stopping where `stop` says (nothing when null).
Finished convert(const std::string& dir, const std::string& out, StopAt* stop) {
  RunRequest q;
  q.recording = dir + "/REC.01";
  q.registry = "DATASET";
  q.params = RunParams::SELECT;
  q.select = dir + "/select.cfg";
  q.threads = 2;
  RunObserver observer;
  if (stop != nullptr) {
    q.stop = &stop->flag;
    observer.context = stop;
    observer.step = stop_at;
  }
  std::unique_ptr<Run> run = std::make_unique<Run>();
  Finished f{RunFault::NONE, "", ""};
  if (!run_open(*run, q, observer)) {
    f.fault = run->issue.fault;
    return f;
  }
  SinkOptions options;
  options.tool_version = "test";
  RunSink sink;
  SinkHolder holder;
  output_format_of(out.c_str()).make(*run, options, sink, holder);
  SummaryRequest summary;
  summary.tool = "nebtool test";
  summary.output = out;
  RunFinish finish;
  finish.output = out;
  finish.summary = &summary;
  run_execute(*run, sink, finish);
  f.fault = run->issue.fault;
  f.output = read_text(out);
  f.summary = fs::is_regular_file(summary_path(out)) ? read_text(summary_path(out)) : "";
  return f;
}

void write_text(const std::string& path, const std::string& text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

bool has_temporary_file(const std::string& dir) {
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(".nebtool-", 0) == 0 && e.path().extension() == ".tmp") return true;
  return false;
}

}  // namespace

TEST(RunFinish, AStopIsHeededUntilTheOutputIsInPlace) {
  TempDir tmp;
  std::string dir = tmp.file("d");
  ProgramRun made = run_program(NEBSYNTH_EXE, tmp.path, {"--out", dir, "--frames", "300", "--select", "8"});
  ASSERT_EQ(made.status, 0) << made.err;
  struct Case {
    RunStep step;
    bool after;
    bool placed;  // the run ends as a success, output and summary new
  };
  const Case cases[] = {
      {RunStep::FINISH, false, false},  // before the sink's end
      {RunStep::FINISH, true, false},   // the output and its summary complete, neither in place
      {RunStep::PLACED, true, true},    // too late: the output is in place
  };
  std::vector<std::string> outputs = {dir + "/out.csv"};
  if (output_format_named("hdf5")->built_in) outputs.push_back(dir + "/out.h5");
  for (const std::string& out : outputs) {
    Finished fresh = convert(dir, out, nullptr);
    ASSERT_EQ(fresh.fault, RunFault::NONE) << out;
    ASSERT_FALSE(fresh.summary.empty());
    for (const Case& c : cases) {
      SCOPED_TRACE(out + " step " + std::to_string(int(c.step)) + (c.after ? " after" : " before"));
      write_text(out, "old output");
      write_text(summary_path(out), "old summary");
      StopAt stop{c.step, c.after};
      Finished f = convert(dir, out, &stop);
      EXPECT_EQ(stop.flag, 1);
      EXPECT_EQ(f.fault, c.placed ? RunFault::NONE : RunFault::STOPPED);
      EXPECT_EQ(f.output == "old output", !c.placed);
      EXPECT_EQ(f.summary == "old summary", !c.placed);
      if (c.placed) {
        EXPECT_EQ(f.output, fresh.output);
      }
      EXPECT_FALSE(has_temporary_file(dir));
    }
  }
}

// A summary that cannot be put in place (its name is taken by a folder)
// fails the run before the output is touched.
TEST(RunFinish, ASummaryThatFailsLeavesTheOldOutput) {
  TempDir tmp;
  std::string dir = tmp.file("d");
  ProgramRun made = run_program(NEBSYNTH_EXE, tmp.path, {"--out", dir, "--frames", "50", "--select", "4"});
  ASSERT_EQ(made.status, 0) << made.err;
  std::string out = dir + "/out.csv";
  write_text(out, "old output");
  fs::create_directory(summary_path(out));
  Finished f = convert(dir, out, nullptr);
  EXPECT_EQ(f.fault, RunFault::OUTPUT);
  EXPECT_EQ(f.output, "old output");
  EXPECT_TRUE(fs::is_directory(summary_path(out)));
  EXPECT_FALSE(has_temporary_file(dir));
}
