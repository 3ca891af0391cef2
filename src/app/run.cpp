// nebcsv's run sequence: its command line as a run's request, the run
// library's opening (src/run) with nebcsv's console, run-log and listing
// lines said at each step, and its rows through the nebcsv sink (src/sink).
#include <cstdlib>
#include <memory>
#include <string>

#include "app.h"
#include "base.h"
#include "output.h"
#include "pdd.h"
#include "recording.h"
#include "report.h"
#include "run.h"
#include "sink.h"

static void say_stopped() {
  fputs("\n", stdout);
  say("Program CTRL-C SigTerm Exit\n");
  fflush(stdout);
}

// Standard output is fully buffered: the progress line is written for every
// frame and must not cost a system call each time. The buffer stays with the
// C library until the process ends.
static void buffer_standard_output() {
  static char buffer[1 << 16];
  setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

// ------------------------------------------------------------ the steps

// What the steps' words need, and the status the program ends with when a
// step fails: -1 for the recording and the outputs, 0 otherwise.
struct Words {
  const RunOptions& options;
  FileHandle listing;
  int status = 0;
};

void say_outputs(const Run& run) {
  if (run.clashing_output >= run.q.outputs.size()) return;
  const std::string& output = run.q.outputs[run.clashing_output];
  const char* kind = run.q.output_kinds[run.clashing_output].c_str();
  if (run.clashing_input == output)
    say("PLAYBACK: %s %s is an input of this run, not written", kind, output.c_str());
  else
    say("PLAYBACK: %s %s is %s, an input of this run, not written", kind, output.c_str(),
        run.clashing_input.c_str());
}

void say_selection(Words& w, Run& run, bool after) {
  const char* name = w.options.config_name;
  if (!after) {
    w.listing = begin_listing(name);
    if (!w.listing) run.issue.fault = RunFault::BAD_INPUT;
    return;
  }
  int32_t result = end_listing(w.listing, name, run.selection_opened, run.selection_interrupted, run.load);
  if (result == SELECTION_INTERRUPTED) run.issue.fault = RunFault::STOPPED;
}

void say_step(void* context, Run& run, RunStep step, bool after) {
  Words& w = *static_cast<Words*>(context);
  const RunOptions& o = w.options;
  bool failed = run_failed(run.issue) && run.issue.fault != RunFault::STOPPED;
  switch (step) {
    case RunStep::RECORDING_SET:
      w.status = report_recording_set(o.recording_name, run.set, run.set_result);
      return;
    case RunStep::OUTPUTS:
      if (failed) say_outputs(run), w.status = -1;
      return;
    case RunStep::RECORDING:
      if (!after) return report_recording_parameters(o.config_name, o.registry_name);
      w.status = report_recording_open(o.recording_name, run.set, run.opened);
      return;
    case RunStep::RING_START:
      if (!after) return flush_console();
      return report_ring_start(*run.source);
    case RunStep::REGISTRY:
      w.status = 0;
      if (after && run.issue.fault != RunFault::STOPPED) report_pdd_init(run.pdd, run.pdd_status, o.registry_name);
      return;
    case RunStep::SELECTION:
      w.status = 0;
      return say_selection(w, run, after);
    case RunStep::CUTS:
    case RunStep::FINISH:
    case RunStep::PLACED:
      return;
  }
}

RunRequest request_of(const RunOptions& o) {
  RunRequest q;
  q.command = "nebcsv";
  q.recording = o.recording_name;
  q.ring = o.circular != 0 ? RING_CIRCULAR : RING_LINEAR;
  q.registry = o.registry_name;
  q.registry_reading = RegistryReading::OVER_EMBEDDED;
  q.kinds_judged = false;
  q.params = RunParams::LISTED;
  q.select = o.config_name;
  q.status = o.group_status != 0;
  q.registry_bytes = false;
  // The listing is made before the selection is read, so a selection,
  // registry or segment that is the listing is refused the same way.
  q.outputs = {CONFIG_LOG_NAME, o.csv_name};
  q.output_kinds = {"Listing file", "CSV file"};
  q.stop = stop_flag();
  return q;
}

// The status the program ends with after the opening failed.
int opening_failed(const Run& run, const Words& w) {
  if (run.issue.fault == RunFault::STOPPED || stop_requested()) {
    say_stopped();
    return 0;
  }
  return w.status;
}

// ------------------------------------------------------------ the rows

static int csv_write_failed() {
  say("PLAYBACK: Error writing CSV file");
  return -1;
}

static void print_progress(const IrigTime& time, uint32_t frame_number, const Progress& progress) {
  char seconds_text[64];
  format_irig_seconds(time.seconds, seconds_text);
  char line[PROGRESS_LINE_CAPACITY];
  int length = format_progress_line(line, sizeof line, frame_number, time.day, time.hours, time.minutes,
                                    seconds_text, progress);
  fwrite(line, 1, size_t(length), stdout);
}

struct LoopState {
  uint64_t total_frames;
  int32_t start;
  uint64_t frames_done;
};

// A frame's row is in the file (or the writer's buffer): the progress line,
// then the stop check.
static AfterRow frame_done(void* context, uint32_t frame_number, const IrigTime& time) {
  LoopState& loop = *static_cast<LoopState*>(context);
  ++loop.frames_done;
  int32_t elapsed = int32_t(uint32_t(wall_clock_now()) - uint32_t(loop.start));
  print_progress(time, frame_number, measure_progress(loop.frames_done, loop.total_frames, elapsed));
  return stop_requested() ? AfterRow::STOP : AfterRow::NEXT;
}

static int conversion_loop(Run& run, const RunOptions& o) {
  say("PROCESSING: Entering Main Coversion Loop");
  std::unique_ptr<CsvWriter> csv = std::make_unique<CsvWriter>();
  if (!csv_open(*csv, o.csv_name, o.group_status != 0)) {
    say("PLAYBACK: Error opening CSV file");
    return -1;
  }
  fputs("\n\n", stdout);
  LoopState loop{run.set.total_frames, wall_clock_now(), 0};
  NebcsvRows rows;
  rows.csv = csv.get();
  rows.frame_done = frame_done;
  rows.context = &loop;
  RunSink sink;
  make_nebcsv_sink(run, rows, sink);
  cut_back_at_immediate_exit(csv.get());
  run_execute(run, sink, RunFinish{});
  cut_back_at_immediate_exit(nullptr);
  if (rows.after == AfterRow::WRITE_FAILED) {
    csv_close(*csv);
    return csv_write_failed();
  }
  if (rows.after == AfterRow::STOP) {
    say_stopped();
    return csv_close(*csv) ? 0 : csv_write_failed();
  }
  if (run.source->not_regular[0] != '\0') say_not_regular_segment(run.source->not_regular);
  // The DONE message only once every row is safely in the file.
  if (!csv_close(*csv)) return csv_write_failed();
  fputs("\n", stdout);
  say("PROCESSING: Exiting Main Conversion routine normally ... DONE\n\n");
  return 0;
}

static int start_and_convert(const RunOptions& o) {
  fputs("\n", stdout);
  say("Parameters: KEM READ Config File Name: %s   Registry: %s", o.config_name, o.registry_name);
  if (install_stop_handlers() != 0) return 0;
  std::unique_ptr<Run> run = std::make_unique<Run>();
  Words words{o, {}, 0};
  RunObserver observer;
  observer.context = &words;
  observer.step = say_step;
  if (!run_open(*run, request_of(o), observer)) return opening_failed(*run, words);
  // The loop's console writes to a pipe may block: a stop signal must not
  // cut them short, and the loop checks the stop after every row.
  let_stop_signals_resume_calls();
  return conversion_loop(*run, o);
}

int run_nebcsv(int argc, const char* const* argv) {
  platform_binary_console();
  buffer_standard_output();
  start_run_log();
  std::unique_ptr<RunOptions> options = std::make_unique<RunOptions>();
  int parsed = parse_arguments(argc, argv, *options);
  if (parsed == ARGS_MISSING) append_run_log("Missing Parameter(s)");
  if (parsed != ARGS_OK) {
    print_usage();
    return -1;
  }
  print_banner();
  int status = start_and_convert(*options);
  fflush(stdout);
  return status;
}
