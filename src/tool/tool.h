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

// Opens an input file for reading (a regular file only, so a FIFO cannot
// make the program wait); nullptr, with the reason on standard error.
FILE* open_input(const char* path);

// The whole file; false, with the reason on standard error, when it cannot
// be read.
bool read_whole_file(const char* path, std::string& out);

// The file's first `limit` bytes (all of a shorter file); false, with the
// reason on standard error, when it cannot be read.
bool read_file_bytes(const char* path, size_t limit, std::vector<uint8_t>& out);

// An output file being replaced: the run's lock on it and the temporary
// file that takes its place at the end. The temporary file is one without a
// name where the file system allows it, otherwise
// ".nebtool-HASH-N.tmp" in the target's folder (HASH from the target's name,
// N the first free number), locked while its run lives, so that a later run
// on the same target removes the ones of runs that have ended. The lock
// file of a target that does not exist yet is ".nebtool-HASH.lock". A
// symbolic link as target is kept: the file it names is replaced.
struct OutputReplacement {
  std::string target;  // as the user named it, for the messages
  std::string final;   // the file it names, links followed
  std::string folder;  // final's folder: "" (the working folder) or ending in '/'
  std::string stem;    // folder + ".nebtool-HASH"
  PlatformLock lock;
  FILE* file = nullptr;  // the temporary file, written by the caller
  std::string temp;      // its name; empty while it has none
};

// Takes the lock on `target` (a regular file, or a name not taken yet;
// another run holding it: "waiting for another run writing TARGET" and a
// wait, ended early by *stop, which may be nullptr), refuses a target
// this user may not write, and opens the temporary file. TOOL_OK; or
// TOOL_OUTPUT, with the reason on standard error, or with nothing printed
// when *stop was set during the wait. Setting NEBCSV_NO_TMPFILE makes the
// temporary file a named one everywhere.
// `named`: a named temporary file also where an unnamed one could be had
// (for a library that opens the file by its name).
int begin_replacement(OutputReplacement& r, const char* target, const volatile sig_atomic_t* stop,
                      bool named = false);

// Puts the temporary file in place of the target: with the target's
// permission bits, flushed to the disk, renamed over it, the folder
// flushed; then the lock is let go. TOOL_OK, or TOOL_OUTPUT with the reason
// on standard error and the target as it was.
int commit_replacement(OutputReplacement& r);

// Closes and removes the temporary file and lets the lock go; the target
// is as it was.
void abandon_replacement(OutputReplacement& r);

// Writes `bytes` to `path` through an OutputReplacement, so `path` is
// either the complete new file or left as it was; a device or a pipe is
// written as it is. TOOL_OK, or TOOL_OUTPUT with the reason on
// standard error. With `stop`, a stop signal recorded there before the
// rename (or before a device or pipe is opened) leaves `path` as it was,
// removes the temporary file and gives 128 + the signal, printing nothing.
int replace_file(const char* path, const std::vector<uint8_t>& bytes,
                 const volatile std::sig_atomic_t* stop = nullptr);

// Stop signals of the commands that write files (convert, consume make):
// the handler only records SIGINT or SIGTERM in tool_stop_signal; each
// command looks at it where it can stop cleanly.
extern volatile std::sig_atomic_t tool_stop_signal;
void install_tool_stop_handlers();  // also clears tool_stop_signal
int tool_stop_status();             // 128 + the signal recorded
const char* tool_stop_name();       // "SIGINT" or "SIGTERM"

struct RunInputs;  // src/recording/recording.h

// An output must not be one of the files the run reads (find_run_input):
// when `output` is, "OUT: is INPUT, an input of this run" on standard error
// and TOOL_USAGE; TOOL_OK otherwise, and for standard output ("-").
int refuse_input_output(const char* output, const RunInputs& inputs);

struct ConfigRecord;  // src/output/output.h

// The records of a selection file as nebcsv loads them: the count, then that
// many whole records. TOOL_OK, or TOOL_BAD_INPUT with the reason nebcsv
// refuses the file for (cannot be opened, ends before its count or its last
// entry, more entries than it accepts), or for a file of another kind that
// it looks like (see refuse_input_of_other_kind, with `hints`).
struct InputHints;
int read_selection_records(const char* path, std::vector<ConfigRecord>& records, const InputHints& hints);

// The same from the file's bytes; `name` names the file in the messages.
int read_selection_records(const uint8_t* bytes, size_t size, const char* name,
                           std::vector<ConfigRecord>& records);

// One column of the CSV nebcsv writes for a selection.
struct CsvColumn {
  std::string name;
  bool hex;  // written as 0x and hex digits: a status, a Binary or Bitfield value
};

// The columns nebcsv writes for the records: "frame", "IRIG time", then per
// record its name and, with `group_status`, "NAME status". The empty field
// after each row's final separator is not among them.
std::vector<CsvColumn> csv_columns(const std::vector<ConfigRecord>& records, bool group_status);

// Flushes standard output; TOOL_OK, or TOOL_OUTPUT with the reason.
int finish_output();

// ------------------------------------------------------------ input kinds
//
// Every input is recognised from its first bytes and its size before it is
// parsed, so that a file of another kind (a recording given as registry, a
// parameter list as selection file) is named as such instead of getting a
// parser's message about its bytes.

// Where one command takes each kind of file, for the message about a file
// of the wrong kind: "--select takes a selection file", or nullptr where
// it takes none (or only as the command's first argument, which `takes`
// below names).
struct InputHints {
  const char* option[INPUT_KINDS];
};

// Hints for the registry loading of a command that names none: --registry
// and --dataset.
extern const InputHints REGISTRY_INPUT_HINTS;

// When `path` (a regular file that can be read) does not look like a
// `wanted` but looks like another kind X: "PATH looks like a X, not a Y
// (HINT)" on standard error, and true. The hint names where the command
// takes an X (`hints.option[X]`), or else what this input takes: `takes`,
// or when that is nullptr `hints.option[wanted]`. False otherwise, also
// when the file cannot be read (its loader then says why).
bool refuse_input_of_other_kind(const char* path, InputKind wanted, const InputHints& hints,
                                const char* takes = nullptr);

// The same for the first `count` bytes of `path` (of `file_size` bytes in
// all), already read by its loader.
bool refuse_bytes_of_other_kind(const char* path, const uint8_t* bytes, size_t count, uint64_t file_size,
                                InputKind wanted, const InputHints& hints, const char* takes = nullptr);

// A registry whose tables are open, from a registry file or from the
// registry embedded in a recording's first segment.
struct ToolRegistry {
  std::unique_ptr<RegistryImage> image;
  Pdd pdd;
  // Where the command takes a registry file and a recording, for the
  // message about a file of the wrong kind.
  const InputHints* hints = &REGISTRY_INPUT_HINTS;
};

// Loads `registry_file`, or with `registry_file` nullptr the registry
// embedded in the first segment `dataset`, checks it and opens its tables;
// with `buffers` also sets up the buffer states for decoding. TOOL_OK, or
// TOOL_BAD_INPUT with the file and the reason on standard error (for a
// refused registry the reason nebcsv gives).
int open_tool_registry(const char* registry_file, const char* dataset, bool buffers, ToolRegistry& registry);

// The part every command's registry opening shares: reads `registry_file`
// (refusing a file of another kind, see `hints`) into `*pdd.image`, or with
// `registry_file` nullptr takes the image as it stands (an embedded
// registry already read), then checks it, opens its tables and, with
// `buffers`, sets up the buffer states. TOOL_BAD_INPUT (said) when the file
// cannot be read; otherwise TOOL_OK with the registry's status in `status`
// (PDD_OK or why it is refused), for the caller's message.
int load_tool_registry(const char* registry_file, const InputHints& hints, bool buffers, Pdd& pdd,
                       int& status);
