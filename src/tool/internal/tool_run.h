// nebtool's side of a run (src/run): the observer that says its warnings
// and notes on standard error and draws the progress line, and the message
// and exit status of a run's verdict. Internal to src/tool.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "run.h"
#include "tool.h"

// ------------------------------------------------------------ progress

struct ProgressDisplay {
  bool on = false;
  FILE* stream = nullptr;
  int width = 80;
  uint64_t total = 0;
  std::chrono::steady_clock::time_point start, last;
  size_t shown = 0;  // length of the line on screen
};

void progress_start(ProgressDisplay& display, bool on, FILE* stream, uint64_t total_frames);
// Redraws at most ten times a second.
void progress_update(ProgressDisplay& display, uint64_t frames_read);
// The last figures and a line feed, when anything was shown.
void progress_end(ProgressDisplay& display, uint64_t frames_read);

// The line for the figures, fitted to `width` columns (exposed for tests).
std::string progress_line(uint64_t frames_read, uint64_t total, double elapsed_seconds, int width);

// ------------------------------------------------------------ a run's words

struct ToolObserver {
  ProgressDisplay progress;
};

// The observer of a nebtool command: each warning as "nebtool: warning:
// TEXT", a note as "nebtool: TEXT", the progress line when it is on.
RunObserver tool_observer(ToolObserver& observer);

// Starts the progress display for a run: shown when standard error is a
// terminal, or with `forced`; never with `quiet`.
void tool_progress_start(ToolObserver& observer, const Run& run, bool forced, bool quiet);
void tool_progress_end(ToolObserver& observer, const Run& run);

// Says a run's verdict on standard error (its lines, then "nebtool: [CMD: ]
// [FILE: ]REASON"; a stop as "CMD: stopped by SIGINT; REASON", with
// `untouched` saying what was left as it was when the run names nothing)
// and gives the exit status: 1 usage, 2 bad input, 3 output, 128 + the
// signal for a stop.
int tool_verdict(const RunIssue& issue, const char* command, const std::string& untouched);

// The hints of nebtool's commands: where each takes each kind of file.
InputHints tool_hints(const char* command);
