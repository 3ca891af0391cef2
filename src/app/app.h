// Run control: the command line, the run sequence, the stop signals and the
// conversion loop.
#pragma once

#include <csignal>
#include <cstdint>

constexpr int VERSION_MAJOR = 2;
constexpr int VERSION_MINOR = 70;
constexpr int NAME_FIELD = 300;  // file-name fields, terminator included

struct RunOptions {
  char config_name[NAME_FIELD];
  char registry_name[NAME_FIELD];
  char recording_name[NAME_FIELD];
  char csv_name[NAME_FIELD];
  uint8_t circular;      // -c
  uint8_t group_status;  // cleared by -x
};

// Results of parse_arguments.
constexpr int ARGS_OK = 0;
constexpr int ARGS_MISSING = -1;  // fewer than four arguments
constexpr int ARGS_INVALID = -2;  // bad flags word, bad flag letter, name too long

// Reads the arguments after the program's name into `options` (defaults
// first). `argc` counts the program's name, as main() receives it. Prints
// nothing.
int parse_arguments(int argc, const char* const* argv, RunOptions& options);

// Writes the usage text to standard output.
void print_usage();

// Writes the banner with the version and the build stamp to standard output.
void print_banner();

// Stop signals: the handler only records the signal; the run checks it.
// Installation failures are reported with perror; returns 0 on success.
// A second signal before the first has been acted on ends the process at
// once with status 128 + signal number.
//
// Installed with `interrupt_calls`, a stop signal also ends a call the run
// is blocked in (the open or read of a FIFO that is a registry or selection
// file), which then fails with EINTR; the step checks stop_requested()
// before it reports a failure. let_stop_signals_resume_calls() makes
// blocked calls go on after the handler instead, for the conversion loop,
// whose console writes to a pipe may block.
int install_stop_handlers(bool interrupt_calls = true);
void let_stop_signals_resume_calls();
bool stop_requested();
// The CSV writer of the conversion loop (nullptr: none): should a second
// signal end the process while a row larger than the writer's buffer is
// partly written, the file is first cut back to its last whole row.
struct CsvWriter;
void cut_back_at_immediate_exit(const CsvWriter* writer);
const volatile sig_atomic_t* stop_flag();  // for the steps that check it themselves
void clear_stop_request();                 // for tests

// Whole seconds since 1970 from the wall clock, low 32 bits, signed.
int32_t wall_clock_now();

// Progress figures after a frame.
struct Progress {
  double rate;         // frames per second
  uint64_t remaining;  // frames still to come (0 once more arrived than counted)
  double estimate;     // seconds left
};
Progress measure_progress(uint64_t frames_done, uint64_t total_frames, int32_t elapsed);

// Longest progress line format_progress_line can produce, terminator included.
constexpr int PROGRESS_LINE_CAPACITY = 384;

// Formats the progress line (starting with "\r") into `out`; returns its
// length. The text is cut to `capacity` - 1 characters and always terminated
// (capacity >= 1). `seconds_text` is used up to its first 63 characters.
int format_progress_line(char* out, int capacity, uint32_t frame_number, int32_t day, int32_t hours,
                         int32_t minutes, const char* seconds_text, const Progress& progress);

// The whole program: returns the process exit status (0 or -1).
int run_nebcsv(int argc, const char* const* argv);
