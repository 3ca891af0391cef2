// nebtool's side of a run: its observer and the words of its verdicts.
#include <cstring>

#include "tool_run.h"

namespace {

// Connects a run to nebtool's terminal output. tool_observer hands the run its callbacks with a
// ToolObserver as context; warnings and notes go to standard error at once, while progress calls
// reach the display held in that object. tool_progress_start must come before the progress calls
// and tool_progress_end after them, since they share that display. Once the run is over,
// tool_verdict turns its issue into messages and an exit status.
void say_warning(void*, const std::string& text) { fprintf(stderr, "nebtool: warning: %s\n", text.c_str()); }

void say_note(void*, const std::string& text) { fprintf(stderr, "nebtool: %s\n", text.c_str()); }

void show_progress(void* context, uint64_t frames_read, uint64_t) {
  progress_update(static_cast<ToolObserver*>(context)->progress, frames_read);
}

}  // namespace

RunObserver tool_observer(ToolObserver& t) {
  RunObserver o;
  o.context = &t;
  o.warning = say_warning;
  o.note = say_note;
  o.progress = show_progress;
  return o;
}

// `quiet` wins over `forced`; without either, the display shows only on a terminal.
void tool_progress_start(ToolObserver& t, const Run& r, bool forced, bool quiet) {
  bool show = !quiet && (forced || platform_is_terminal(stderr));
  progress_start(t.progress, show, stderr, r.frames.expected);
}

void tool_progress_end(ToolObserver& t, const Run& r) { progress_end(t.progress, r.frames.read); }

int tool_verdict(const RunIssue& issue, const char* command, const std::string& untouched) {
  switch (issue.fault) {
    case RunFault::NONE:
      return TOOL_OK;
    case RunFault::STOPPED: {
      // No reason, or just "stopped", says nothing new, so the message names the output left alone
      // instead.
      std::string what = issue.reason.empty() || issue.reason == "stopped" ? untouched + " left as it was"
                                                                           : issue.reason;
      tool_error("%s: stopped by %s; %s", command, tool_stop_name(), what.c_str());
      return tool_stop_status();
    }
    default:
      break;
  }
  for (const std::string& line : issue.details) tool_error("%s", line.c_str());
  tool_error("%s", run_issue_text(issue, command).c_str());
  return issue.fault == RunFault::USAGE ? TOOL_USAGE : issue.fault == RunFault::OUTPUT ? TOOL_OUTPUT : TOOL_BAD_INPUT;
}

InputHints tool_hints(const char* command) {
  InputHints h;
  h.option[INPUT_REGISTRY] = "--registry takes a registry file or DATASET";
  if (strcmp(command, "convert") == 0 || strcmp(command, "plot") == 0) {
    h.option[INPUT_SELECTION] = "--select takes a selection file";
    h.option[INPUT_PARAM_LIST] = "--list takes a parameter list";
  }
  // Static because the hint keeps only a pointer to the text, which must stay valid after the
  // return.
  static std::string takes[3];
  static const char* const names[3] = {"convert", "plot", "recording"};
  for (int i = 0; i < 3; ++i)
    if (strcmp(command, names[i]) == 0) {
      takes[i] = std::string("nebtool ") + names[i] + " takes a recording segment such as REC.01";
      h.recording = takes[i].c_str();
    }
  return h;
}
