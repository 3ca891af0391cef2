// What the subcommands share: the run library's reading of inputs, replacing
// an output and opening a registry, with its verdicts said on standard error.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "inputs.h"
#include "recording.h"
#include "tool.h"

// Wraps the run library's calls so that a failure ends as messages on standard error plus a status
// or a bool. A library call fills a RunIssue, and tool_issue prints its details before the summary
// and maps the fault to an exit status. Stop signals go another way: the handler stores the number
// in tool_stop_signal, which replace_file passes to the library by address and tool_stop_status
// reads afterwards.
int tool_issue(const RunIssue& issue) {
  for (const std::string& line : issue.details) tool_error("%s", line.c_str());
  tool_error("%s", run_issue_text(issue, nullptr).c_str());
  return issue.fault == RunFault::USAGE ? TOOL_USAGE : issue.fault == RunFault::OUTPUT ? TOOL_OUTPUT : TOOL_BAD_INPUT;
}

bool read_file_bytes(const char* path, size_t limit, std::vector<uint8_t>& out) {
  RunIssue issue;
  if (read_input_bytes(path, limit, out, issue)) return true;
  tool_issue(issue);
  return false;
}

bool read_whole_file(const char* path, std::string& out) {
  std::vector<uint8_t> bytes;
  if (!read_file_bytes(path, SIZE_MAX, bytes)) return false;
  out.assign(bytes.begin(), bytes.end());
  return true;
}

int replace_file(const char* path, const std::vector<uint8_t>& bytes) {
  RunIssue issue;
  RunObserver notes;
  notes.note = [](void*, const std::string& text) { tool_error("%s", text.c_str()); };
  if (replace_file(path, bytes, &tool_stop_signal, &notes, issue)) return TOOL_OK;
  // A stop gets its status without a message here; other faults are reported.
  if (issue.fault == RunFault::STOPPED) return tool_stop_status();
  return tool_issue(issue);
}

// ------------------------------------------------------------ stop signals

volatile std::sig_atomic_t tool_stop_signal = 0;

// Only stores the number, as little else may be done in a signal handler; the work under way has
// to look at the flag.
extern "C" void on_tool_stop_signal(int number) { tool_stop_signal = number; }

void install_tool_stop_handlers() {
  // Cleared before the handlers go in, so that an earlier stop doesn't count and a new one isn't
  // lost.
  tool_stop_signal = 0;
  signal(SIGINT, on_tool_stop_signal);
  signal(SIGTERM, on_tool_stop_signal);
}

// The shell's convention for a process ended by a signal: SIGINT, number 2, gives 130.
int tool_stop_status() { return 128 + int(tool_stop_signal); }

const char* tool_stop_name() { return tool_stop_signal == SIGINT ? "SIGINT" : "SIGTERM"; }

// ------------------------------------------------------------ inputs

int refuse_input_output(const char* output, const RunInputs& inputs) {
  if (strcmp(output, "-") == 0) return TOOL_OK;
  std::string input;
  if (!find_run_input(output, inputs, input)) return TOOL_OK;
  tool_error("%s: is %s, an input of this run", output, input.c_str());
  return TOOL_USAGE;
}

bool refuse_input_of_other_kind(const char* path, InputKind wanted, const InputHints& hints) {
  RunIssue issue;
  // The library returns true when the file passes; this function returns true when it was refused.
  if (!refuse_other_kind(path, wanted, hints, issue)) return false;
  tool_issue(issue);
  return true;
}

int read_selection_records(const char* path, std::vector<ConfigRecord>& records, const InputHints& hints) {
  RunIssue issue;
  if (read_selection_records(path, &hints, records, issue)) return TOOL_OK;
  return tool_issue(issue);
}

int finish_output() {
  // Output may sit in the buffer until now, so a full disk can show up first in this flush; ferror
  // catches a write that failed earlier.
  if (fflush(stdout) == 0 && !ferror(stdout)) return TOOL_OK;
  tool_error("standard output: %s", strerror(errno));
  return TOOL_OUTPUT;
}

const InputHints REGISTRY_INPUT_HINTS = [] {
  InputHints h;
  h.option[INPUT_RECORDING] = "--dataset takes a recording's first segment";
  h.option[INPUT_REGISTRY] = "--registry takes a registry file";
  return h;
}();

int open_tool_registry(const char* registry_file, const char* dataset, bool buffers, OpenRegistry& registry,
                       const InputHints* hints) {
  RegistryRequest q;
  // A name that was not given goes into the request as an empty string, not as null.
  q.file = registry_file != nullptr ? registry_file : "";
  q.dataset = dataset != nullptr ? dataset : "";
  q.buffers = buffers;
  q.hints = hints != nullptr ? hints : &REGISTRY_INPUT_HINTS;
  RunIssue issue;
  if (open_registry(q, registry, issue)) return TOOL_OK;
  return tool_issue(issue);
}

int load_tool_dictionary(const char* path, Dictionary& dictionary) {
  RunIssue issue;
  if (load_dictionary_file(path, dictionary, issue)) return TOOL_OK;
  return tool_issue(issue);
}
