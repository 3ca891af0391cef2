// The run sequence that orders the start-up steps, and the conversion loop.
#include <cstdlib>
#include <memory>
#include <string>

#include "app.h"
#include "base.h"
#include "conversion.h"
#include "output.h"
#include "pdd.h"
#include "recording.h"
#include "report.h"

static void say_stopped() {
  fputs("\n", stdout);
  say("Program CTRL-C SigTerm Exit\n");
  fflush(stdout);
}

// The large records of one run, allocated once and zeroed (the registry
// image must start all zero).
struct RunRecords {
  RunOptions options;
  RecordingSet set;
  DatasetHeader header;
  RegistryImage image;
  FrameSource source;
  Pdd pdd;
  SelectionTable selection;
  DecodeArea area;
  IrigTime time;
  CsvWriter csv;
  bool pdd_started;  // pdd_init has run: its allocations are released at the end
};

// Standard output is fully buffered: the progress line is written for every
// frame and must not cost a system call each time. The buffer stays with the
// C library until the process ends.
static void buffer_standard_output() {
  static char buffer[1 << 16];
  setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

static int csv_write_failed() {
  say("PLAYBACK: Error writing CSV file");
  return -1;
}

// A stop signal seen inside the loop: every row written so far is whole.
static int stop_in_loop(RunRecords& r) {
  say_stopped();
  bool closed = csv_close(r.csv);
  if (!closed) {
    say("PLAYBACK: Error writing CSV file");
    return -1;
  }
  return 0;
}

static void print_progress(const RunRecords& r, uint32_t frame_number, const Progress& progress) {
  char seconds_text[64];
  format_irig_seconds(r.time.seconds, seconds_text);
  char line[PROGRESS_LINE_CAPACITY];
  int length = format_progress_line(line, sizeof line, frame_number, r.time.day, r.time.hours, r.time.minutes,
                                    seconds_text, progress);
  fwrite(line, 1, size_t(length), stdout);
}

// ------------------------------------------------------------ the rows

struct LoopState {
  RunRecords& r;
  int32_t start;
  uint64_t frames_done;
};

// A frame's row is in the file (or the writer's buffer): the progress line,
// then the stop check.
static After frame_done(void* context, uint32_t frame_number, const IrigTime& time) {
  LoopState& loop = *static_cast<LoopState*>(context);
  RunRecords& r = loop.r;
  ++loop.frames_done;
  r.time = time;
  int32_t elapsed = int32_t(uint32_t(wall_clock_now()) - uint32_t(loop.start));
  print_progress(r, frame_number, measure_progress(loop.frames_done, r.set.total_frames, elapsed));
  return stop_requested() ? After::STOP : After::NEXT;
}

static After convert_frames(RunRecords& r, uint32_t entry_count, LoopState& loop) {
  Conversion c{r.source, r.pdd,      r.area, r.selection, entry_count, r.options.group_status != 0,
               r.csv,    frame_done, &loop};
  return convert_all_frames(c);
}

static int conversion_loop(RunRecords& r, uint32_t entry_count) {
  say("PROCESSING: Entering Main Coversion Loop");
  if (!csv_open(r.csv, r.options.csv_name, r.options.group_status != 0)) {
    say("PLAYBACK: Error opening CSV file");
    return -1;
  }
  fputs("\n\n", stdout);
  LoopState loop{r, wall_clock_now(), 0};
  cut_back_at_immediate_exit(&r.csv);
  After after = convert_frames(r, entry_count, loop);
  cut_back_at_immediate_exit(nullptr);
  if (after == After::WRITE_FAILED) {
    csv_close(r.csv);
    return csv_write_failed();
  }
  if (after == After::STOP) return stop_in_loop(r);
  if (r.source.not_regular[0] != '\0') say_not_regular_segment(r.source.not_regular);
  // The DONE message only once every row is safely in the file.
  if (!csv_close(r.csv)) return csv_write_failed();
  fputs("\n", stdout);
  say("PROCESSING: Exiting Main Conversion routine normally ... DONE\n\n");
  return 0;
}

// Checked between the start-up steps; nothing but the recording is open,
// and run_nebcsv closes it.
static bool stopped_during_start() {
  if (!stop_requested()) return false;
  say_stopped();
  return true;
}

// The CSV file and the listing must be none of the files the run reads:
// the registry file, the selection file, or a segment of the recording
// (one counted now, or, read without -c, one that the reading could still
// open). Checked before the listing is made and before any row is written.
static int refuse_outputs_that_are_inputs(const RunRecords& r) {
  const RunOptions& o = r.options;
  RunInputs inputs;
  inputs.files[0] = is_dataset_keyword(o.registry_name) ? nullptr : o.registry_name;
  inputs.files[1] = o.config_name;
  inputs.recording = o.recording_name;
  inputs.set = &r.set;
  inputs.linear = o.circular == 0;
  const char* kinds[2] = {"Listing file", "CSV file"};
  const char* outputs[2] = {CONFIG_LOG_NAME, o.csv_name};
  for (int k = 0; k < 2; ++k) {
    std::string input;
    if (!find_run_input(outputs[k], inputs, input)) continue;
    if (input == outputs[k])
      say("PLAYBACK: %s %s is an input of this run, not written", kinds[k], outputs[k]);
    else
      say("PLAYBACK: %s %s is %s, an input of this run, not written", kinds[k], outputs[k], input.c_str());
    return -1;
  }
  return 0;
}

static int start_and_convert(RunRecords& r) {
  RunOptions& o = r.options;
  fputs("\n", stdout);
  say("Parameters: KEM READ Config File Name: %s   Registry: %s", o.config_name, o.registry_name);
  if (install_stop_handlers() != 0) return 0;
  if (stopped_during_start()) return 0;
  if (start_recording_set(o.recording_name, o.registry_name, r.set) != 0) return -1;
  if (stopped_during_start()) return 0;
  if (refuse_outputs_that_are_inputs(r) != 0) return -1;
  r.source.stop = stop_flag();  // the ring scan checks it per record
  int opened = start_recording(o.recording_name, o.config_name, o.registry_name, o.circular != 0, r.set,
                               r.header, r.image.bytes, r.source);
  if (opened != 0 && opened != RECORDING_STOPPED) return -1;
  if (stopped_during_start()) return 0;
  r.pdd.image = &r.image;
  r.pdd_started = true;
  int status = start_registry(r.pdd, o.registry_name);
  if (status != PDD_OK && (status == PDD_INTERRUPTED || stop_requested())) {
    say_stopped();  // the load was ended by the stop signal (a FIFO as registry)
    return 0;
  }
  if (report_pdd_init(r.pdd, status, o.registry_name) != 0) return 0;
  if (stopped_during_start()) return 0;
  int32_t entries = read_selection_file(o.config_name, r.pdd, r.selection);
  if (entries < 0) {
    if (entries == SELECTION_INTERRUPTED) say_stopped();
    return 0;
  }
  if (stopped_during_start()) return 0;
  // The loop's console writes to a pipe may block: a stop signal must not
  // cut them short, and the loop checks the stop after every row.
  let_stop_signals_resume_calls();
  return conversion_loop(r, uint32_t(entries));
}

int run_nebcsv(int argc, const char* const* argv) {
  platform_binary_console();
  buffer_standard_output();
  start_run_log();
  std::unique_ptr<RunRecords> records(new RunRecords());
  int parsed = parse_arguments(argc, argv, records->options);
  if (parsed == ARGS_MISSING) append_run_log("Missing Parameter(s)");
  if (parsed != ARGS_OK) {
    print_usage();
    return -1;
  }
  print_banner();
  int status = start_and_convert(*records);
  if (records->pdd_started) pdd_release(records->pdd);
  if (records->source.file != nullptr) close_recording(records->source);
  fflush(stdout);
  return status;
}
