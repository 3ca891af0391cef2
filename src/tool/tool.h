// nebtool: the companion program of nebcsv, one program with subcommands
// over the same registry, recording and selection code. It writes nebcsv's
// run log and listing never; its messages go to standard error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base.h"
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

// "nebtool: " and the message, with a line feed, on standard error.
void tool_error(const char* format, ...) NEB_PRINTF(1, 2);

// True for "--help" and "-h".
bool is_help_option(const char* arg);

// When any argument after the command's name is --help or -h: prints `help`
// on standard output and returns true.
bool answer_help(int argc, char** argv, const char* help);

// The value after option argv[i] (moving i on to it); false, with a usage
// message, when the option is the last argument.
bool take_option_value(int argc, char** argv, int& i, const char*& value);

// A number option's value within min..max (decimal or 0x hex); false with a
// usage message naming the option otherwise.
bool option_number(const char* option, const char* value, int64_t min, int64_t max, int64_t& out);

// "nebtool: unknown option" or "unexpected argument" for argv[i], with a
// pointer to the command's help. Returns TOOL_USAGE.
int unknown_argument(const char* command, const char* arg);

// Opens an input file for reading (a regular file only, so a FIFO cannot
// make the program wait); nullptr, with the reason on standard error.
FILE* open_input(const char* path);

// The whole file; false, with the reason on standard error, when it cannot
// be read.
bool read_whole_file(const char* path, std::string& out);

// Creates a new temporary file beside `target`, exclusively, so that no
// existing file and no other run's file is ever taken over: "TARGET.tmpN"
// for N = first, first + 1, ... (first 0: "TARGET.tmp" before
// "TARGET.tmp1"). Sets `temp` to the name tried last; nullptr with errno
// set when none could be created.
FILE* create_temp_beside(const std::string& target, int first, std::string& temp);

// Writes `bytes` to a temporary file beside `path` and renames it to `path`,
// so `path` is either the complete new file or left as it was; a device or
// a pipe is written as it is. TOOL_OK, or TOOL_OUTPUT with the reason on
// standard error.
int replace_file(const char* path, const std::vector<uint8_t>& bytes);

struct ConfigRecord;  // src/output/output.h

// The records of a selection file as nebcsv loads them: the count, then that
// many whole records. TOOL_OK, or TOOL_BAD_INPUT with the reason nebcsv
// refuses the file for (cannot be opened, ends before its count or its last
// entry, more entries than it accepts), or for a file of another kind that
// it looks like (see refuse_input_of_other_kind, with `hints`).
struct InputHints;
int read_selection_records(const char* path, std::vector<ConfigRecord>& records, const InputHints& hints);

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

enum InputKind : int { INPUT_RECORDING = 0, INPUT_REGISTRY, INPUT_SELECTION, INPUT_PARAM_LIST, INPUT_KINDS };

// How many first bytes the classification looks at: a first segment's
// dataset prefix and the start of its first frame record.
constexpr size_t INPUT_PROBE_BYTES = size_t(DATASET_PREFIX_SIZE) + 64;

// The kinds (bit 1 << kind) that a file of `file_size` bytes whose first
// `count` bytes are `bytes` looks like; 0 for none. Pure: no file is opened.
unsigned classify_input(const uint8_t* bytes, size_t count, uint64_t file_size);

// "registry", "selection file", ... (for "a registry").
const char* input_kind_name(InputKind kind);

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
