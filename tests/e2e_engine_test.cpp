// The conversion engine under two sinks at once: nebcsv's text rows and a
// typed sink, over synthetic recordings with checksum mismatches, stale
// sequence words, numbering gaps and unreadable entries. Rows from frame
// captures on one, three and every thread give what the full decode gives
// from the buffers: the same CSV bytes, the same typed values and statuses,
// the same buffer check counters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "engine.h"
#include "fixture.h"
#include "run.h"
#include "sink.h"

using namespace fixture;

namespace {

// A recording, its embedded registry and its selection, opened in process
// as the programs open them.
struct Opened {
  RecordingSet set{};
  DatasetHeader header{};
  RegistryImage image{};
  FrameSource source{};
  Pdd pdd;
  SelectionTable selection{};
  DecodeArea area{};
  uint32_t count = 0;
  ~Opened() {
    pdd_release(pdd);
    close_recording(source);
  }
};

void open_all(Opened& o, const std::string& dir) {
  std::string name = dir + "/REC.01";
  ASSERT_EQ(parse_recording_name(name.c_str(), o.set), 0);
  o.set.frame_size = probe_frame_size(name.c_str(), o.set.first_segment);
  ASSERT_GT(o.set.frame_size, 0);
  ASSERT_EQ(count_segments(o.set), 0);
  ASSERT_EQ(open_recording(name.c_str(), false, o.set, o.header, o.image.bytes, o.source), 0);
  o.pdd.image = &o.image;
  // The embedded registry is in the image since the recording was opened.
  ASSERT_EQ(pdd_load(o.pdd, nullptr, 0), PDD_OK);
  ASSERT_EQ(pdd_check_header(o.pdd), PDD_OK);
  ASSERT_EQ(pdd_open_tables(o.pdd), PDD_OK);
  ASSERT_EQ(pdd_setup_buffers(o.pdd), PDD_OK);
  Bytes selection = read_file(dir + "/select.cfg");
  SelectionLoad load;
  int32_t count = load_consume_config(selection.data(), selection.size(), o.pdd, o.selection, load);
  ASSERT_GT(count, 0);
  o.count = uint32_t(count);
}

// What a typed sink saw, column by column.
struct TypedSeen {
  std::vector<uint32_t> frames;
  std::vector<std::vector<uint8_t>> values;
  std::vector<std::vector<uint32_t>> status;
  const Engine* engine = nullptr;
};

bool take_typed(void* context, const TypedBatch& b) {
  TypedSeen& t = *static_cast<TypedSeen*>(context);
  const Engine& e = *t.engine;
  t.values.resize(e.columns.size());
  t.status.resize(e.columns.size());
  EXPECT_LE(b.frames, 7u);
  t.frames.insert(t.frames.end(), b.frame_numbers.begin(), b.frame_numbers.begin() + b.frames);
  for (size_t c = 0; c < e.columns.size(); ++c) {
    const uint8_t* v = typed_value(b, e, c, 0);
    t.values[c].insert(t.values[c].end(), v, v + size_t(b.frames) * e.columns[c].width);
    t.status[c].insert(t.status[c].end(), b.status[c], b.status[c] + b.frames);
  }
  return true;
}

// Leaves out every fifth frame number, ends the reading past frame 260.
FrameChoice choose(void*, uint32_t number, const IrigTime&, FrameStamp&) {
  if (number > 260) return FrameChoice::END;
  return number % 5 == 0 ? FrameChoice::SKIP : FrameChoice::KEEP;
}

struct Mode {
  const char* what;
  bool full;
  uint32_t threads;  // 0: every usable processor
};

struct TypedRun {
  TypedSeen seen;
  std::vector<std::string> names;
  EngineResult result;
};

TypedRun run_typed(const std::string& dir, const Mode& m) {
  TypedRun run;
  Opened o;
  open_all(o, dir);
  if (testing::Test::HasFatalFailure()) return run;
  Engine e;
  EngineInputs in;
  in.source = &o.source;
  in.pdd = &o.pdd;
  in.area = &o.area;
  in.selection = &o.selection;
  in.count = o.count;
  EngineOptions options;
  options.full_decode = m.full;
  options.threads = m.threads;
  options.every = 2;
  options.batch_frames = 7;  // many batches, the last one short
  options.choose = choose;
  engine_open(e, in, options);
  run.seen.engine = &e;
  EngineSink sink;
  sink.context = &run.seen;
  sink.take_typed = take_typed;
  run.result = engine_run(e, sink);
  for (const EngineColumn& c : e.columns) run.names.push_back(c.name);
  // Only the buffers the columns read are checked outside the full decode.
  for (size_t b = 0; b < run.result.buffers.size(); ++b)
    if (e.reads.read[b] == 0) run.result.buffers[b] = BufferCounts{};
  return run;
}

AfterRow count_frame(void*, uint32_t, const IrigTime&) { return AfterRow::NEXT; }

// nebcsv's text sink through the run as nebcsv opens it, its threads and
// mode set as the environment sets them.
std::string run_text(const std::string& dir, const Mode& m, const std::string& csv_name) {
  setenv("NEBCSV_THREADS", m.threads == 0 ? "" : std::to_string(m.threads).c_str(), 1);
  setenv("NEBCSV_FULL_DECODE", m.full ? "1" : "0", 1);
  RunRequest q;
  q.recording = dir + "/REC.01";
  q.ring = RING_LINEAR;
  q.registry = "DATASET";
  q.registry_reading = RegistryReading::OVER_EMBEDDED;
  q.kinds_judged = false;
  q.params = RunParams::LISTED;
  q.select = dir + "/select.cfg";
  q.registry_bytes = false;
  Run run;
  EXPECT_TRUE(run_open(run, q, RunObserver{})) << run.issue.reason;
  CsvWriter csv;
  EXPECT_TRUE(csv_open(csv, csv_name.c_str(), true));
  NebcsvRows rows;
  rows.csv = &csv;
  rows.frame_done = count_frame;
  RunSink sink;
  make_nebcsv_sink(run, rows, sink);
  EXPECT_TRUE(run_execute(run, sink, RunFinish{}));
  EXPECT_EQ(rows.after, AfterRow::NEXT);
  EXPECT_TRUE(csv_close(csv));
  unsetenv("NEBCSV_THREADS");
  unsetenv("NEBCSV_FULL_DECODE");
  return read_text(csv_name);
}

}  // namespace

class EngineSinks : public testing::TestWithParam<uint32_t> {};

TEST_P(EngineSinks, CapturesGiveWhatTheFullDecodeGives) {
  set_message_target({nullptr, nullptr});
  TempDir tmp;
  std::string dir = tmp.file("data");
  ProgramRun made =
      run_program(NEBSYNTH_EXE, tmp.path,
                  {"--out",     dir,   "--frames",          "300",  "--buffers", "40",   "--params", "400",
                   "--select",  "300", "--checksum-errors", "0.05", "--stale",   "0.05", "--gaps",   "3",
                   "--missing", "3",   "--mistyped",        "3",    "--seed",    "31"});
  ASSERT_EQ(made.status, 0) << made.err;
  const Mode reference{"full decode", true, 1};
  const Mode mode{"captures", false, GetParam()};

  TypedRun want = run_typed(dir, reference);
  TypedRun got = run_typed(dir, mode);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_FALSE(want.result.from_captures);
  EXPECT_TRUE(got.result.from_captures);
  if (GetParam() != 0) {
    EXPECT_EQ(got.result.workers, GetParam());
  }
  ASSERT_FALSE(want.seen.frames.empty());
  EXPECT_EQ(got.seen.frames, want.seen.frames);
  EXPECT_EQ(want.seen.frames.size(), want.result.frames_kept);  // the last, short batch too
  EXPECT_LE(want.seen.frames.back(), 260u);
  for (uint32_t f : want.seen.frames) EXPECT_NE(f % 5, 0u) << f;
  ASSERT_EQ(got.names, want.names);
  for (size_t c = 0; c < want.names.size(); ++c) {
    EXPECT_TRUE(got.seen.values[c] == want.seen.values[c]) << want.names[c] << ": values differ";
    EXPECT_EQ(got.seen.status[c], want.seen.status[c]) << want.names[c];
  }
  // The faults show in the statuses and in the buffer counters alike.
  uint64_t mismatches = 0, stale = 0;
  bool some_bad_status = false;
  for (const auto& s : want.seen.status)
    for (uint32_t v : s) some_bad_status = some_bad_status || v != 0;
  for (size_t b = 0; b < want.result.buffers.size(); ++b) {
    const BufferCounts &w = want.result.buffers[b], &g = got.result.buffers[b];
    if (g.checks == 0) continue;  // not read by the columns
    EXPECT_EQ(g.checks, w.checks) << "buffer " << b;
    EXPECT_EQ(g.checksum_mismatches, w.checksum_mismatches) << "buffer " << b;
    EXPECT_EQ(g.stale_words, w.stale_words) << "buffer " << b;
    mismatches += w.checksum_mismatches;
    stale += w.stale_words;
  }
  EXPECT_TRUE(some_bad_status);
  EXPECT_GT(mismatches, 0u);
  EXPECT_GT(stale, 0u);

  std::string text_want = run_text(dir, reference, tmp.file("full.csv"));
  std::string text_got = run_text(dir, mode, tmp.file("captures.csv"));
  ASSERT_GT(text_want.size(), 0u);
  EXPECT_TRUE(text_got == text_want) << "CSV differs";
}

INSTANTIATE_TEST_SUITE_P(Threads, EngineSinks, testing::Values(1u, 3u, 0u), [](const auto& test) {
  return test.param == 0 ? std::string("AllCores") : std::to_string(test.param) + "Threads";
});
