// nebtool: the companion program of nebcsv, one program with subcommands
// over the same registry, recording and selection code. It writes nebcsv's
// run log and listing never; its messages go to standard error.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base.h"
#include "inputs.h"
#include "pdd.h"
#include "run.h"

// Exit statuses.
constexpr int TOOL_OK = 0;
constexpr int TOOL_USAGE = 1;      // bad command line
constexpr int TOOL_BAD_INPUT = 2;  // a registry, recording, selection or list that cannot be used
constexpr int TOOL_OUTPUT = 3;     // an output cannot be written

// A subcommand: `argv[0]` is its own name, the options follow.
struct ToolCommand {
  const char* name;
  const char* summary;  // one line for `nebtool --help`
  int (*run)(int argc, char** argv);
};

extern const ToolCommand TOOL_COMMANDS[];
extern const int TOOL_COMMAND_COUNT;

// The whole program: returns the exit status.
int run_nebtool(int argc, char** argv);

int tool_registry(int argc, char** argv);
int tool_consume(int argc, char** argv);
int tool_columns(int argc, char** argv);
int tool_recording(int argc, char** argv);
int tool_convert(int argc, char** argv);
int tool_find(int argc, char** argv);
int tool_campaign(int argc, char** argv);
int tool_plot(int argc, char** argv);
int tool_info(int argc, char** argv);

// "nebtool: " and the message, with a line feed, on standard error.
void tool_error(const char* format, ...) NEB_PRINTF(1, 2);

// True for "--help" and "-h".
bool is_help_option(const char* arg);

// The whole file, or its first `limit` bytes (all of a shorter file), a
// regular file only (a FIFO cannot make the program wait); false, with the
// reason on standard error, when it cannot be read.
bool read_whole_file(const char* path, std::string& out);
bool read_file_bytes(const char* path, size_t limit, std::vector<uint8_t>& out);

// Writes `bytes` to `path` through a temporary file and a rename, so `path`
// is either the complete new file or left as it was; a device or a pipe is
// written as it is. TOOL_OK, or TOOL_OUTPUT with the reason on standard
// error; a stop signal recorded before the rename leaves `path` as it was
// and gives 128 + the signal, printing nothing.
int replace_file(const char* path, const std::vector<uint8_t>& bytes);

// Stop signals of the commands that write files (convert, consume make):
// the handler only records SIGINT or SIGTERM in tool_stop_signal; each
// command looks at it where it can stop cleanly.
extern volatile std::sig_atomic_t tool_stop_signal;
void install_tool_stop_handlers();  // also clears tool_stop_signal
int tool_stop_status();             // 128 + the signal recorded
const char* tool_stop_name();       // "SIGINT" or "SIGTERM"

// Says a verdict of the run library on standard error (its lines, then
// "nebtool: [FILE: ]REASON") and gives its exit status (2 bad input, 3
// output, 1 usage).
int tool_issue(const RunIssue& issue);

// An output must not be one of the files the run reads (find_run_input):
// when `output` is, "OUT: is INPUT, an input of this run" on standard error
// and TOOL_USAGE; TOOL_OK otherwise, and for standard output ("-").
int refuse_input_output(const char* output, const RunInputs& inputs);

// The records of a selection file as nebcsv loads them (read_selection_records
// of src/run). TOOL_OK, or TOOL_BAD_INPUT with the reason said.
int read_selection_records(const char* path, std::vector<ConfigRecord>& records, const InputHints& hints);

// One column of the CSV nebcsv writes for a selection.
struct NebcsvColumn {
  std::string name;
  bool hex;  // written as 0x and hex digits: a status, a Binary or Bitfield value
};

// The columns nebcsv writes for the records: "frame", "IRIG time", then per
// record its name and, with `group_status`, "NAME status". The empty field
// after each row's final separator is not among them.
std::vector<NebcsvColumn> nebcsv_columns(const std::vector<ConfigRecord>& records, bool group_status);

// Flushes standard output; TOOL_OK, or TOOL_OUTPUT with the reason.
int finish_output();

// When `path` does not look like a `wanted` but like another kind: the
// reason on standard error, and true (src/run's refuse_other_kind).
bool refuse_input_of_other_kind(const char* path, InputKind wanted, const InputHints& hints);

// Hints for the registry loading of a command that names none: --registry
// and --dataset.
extern const InputHints REGISTRY_INPUT_HINTS;

// Loads `registry_file`, or with `registry_file` nullptr the registry
// embedded in the first segment `dataset`, judged whole (run.h's
// open_registry), and opens its tables; with `buffers` also the buffer
// states. TOOL_OK, or TOOL_BAD_INPUT with the file and the reason said.
int open_tool_registry(const char* registry_file, const char* dataset, bool buffers, OpenRegistry& registry,
                       const InputHints* hints = nullptr);

// Reads and parses the dictionary `path`. TOOL_OK, or TOOL_BAD_INPUT with
// "PATH:LINE: reason" (or "PATH: reason") on standard error.
int load_tool_dictionary(const char* path, Dictionary& dictionary);
