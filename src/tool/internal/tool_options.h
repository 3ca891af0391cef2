// nebtool's command lines: one option parser for every subcommand, driven
// by a table of the command's options.
//
// Every command reads its arguments the same way: `--opt value` and
// `--opt=value`; short flags alone or clustered (`-cx`); a short option's
// value as the next argument or joined to it (`-o OUT`, `-oOUT`); `--` ends
// the options; `-` alone is an argument; the other arguments are collected
// in order. `--help` or `-h` anywhere before `--` asks for the help.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One row of a command's table. A row without names is a heading of the
// help (its `help` text), and parses nothing.
struct ToolOption {
  // The spellings, as the help shows them: "--no-status", "-x, --no-status",
  // "-o, --output". The first is the one the help lists first; every one is
  // accepted.
  const char* names;
  // The value's placeholder in the help ("FILE"); nullptr: a flag.
  const char* value;
  // The help text, lines separated by '\n'; nullptr: listed on the line of
  // the row after it ("--from X, --to X  ...").
  const char* help;
  // Where the option goes, one of:
  const char** text = nullptr;  // the value as it stands
  bool* flag = nullptr;         // a flag: set to `flag_value`
  bool flag_value = true;
  // Checks and stores the value (nullptr for a flag); false with the reason
  // in `error` (without the command's name, e.g. "--every takes a whole
  // number above 0, not '0'").
  std::function<bool(const char* value, std::string& error)> call = nullptr;
  // May be given more than once (--pick); any other option given twice is
  // a usage error, so that a repeat never silently wins.
  bool repeatable = false;
};

using OptionCall = decltype(ToolOption::call);

// The rows of the tables.
ToolOption option_heading(const char* text);
ToolOption text_option(const char* names, const char* value, const char* help, const char*& text);
ToolOption flag_option(const char* names, const char* help, bool& flag, bool flag_value = true);
// A flag when `value` is nullptr.
ToolOption call_option(const char* names, const char* value, const char* help, OptionCall call);
// The row, given as many times as the user likes.
ToolOption repeatable(ToolOption option);

// A command's help and options: "Usage: ..." and what it does, the option
// list made from the table, then the closing text.
struct ToolCommandLine {
  const char* command;  // as the messages name it: "convert", "consume make"
  const char* head;
  std::vector<ToolOption> options;
  const char* tail;
};

enum class ParseOutcome { OK, HELP, USAGE };

// Parses argv[first ..] against the table, storing each option as it
// comes. USAGE with the one-line message in `error`, such as
// "convert: unknown option '--frm' (see 'nebtool convert --help')".
ParseOutcome parse_tool_options(const ToolCommandLine& line, int argc, char** argv, int first,
                                std::vector<const char*>& positional, std::string& error);

// The help: head, option list (names and value from column 3, the help from
// column 24, a heading row as it stands), tail.
std::string tool_options_help(const ToolCommandLine& line);

// parse_tool_options for a command: prints the help on standard output
// (`help` set, TOOL_OK), or the usage error on standard error (TOOL_USAGE).
int read_command_line(const ToolCommandLine& line, int argc, char** argv, int first,
                      std::vector<const char*>& positional, bool& help);

// "COMMAND: " and the text, with the pointer to the command's help.
std::string usage_text(const char* command, const std::string& text);

// "nebtool: COMMAND: unexpected argument 'ARG' (see ...)". TOOL_USAGE.
int unexpected_argument(const char* command, const char* arg);

// The one argument a command takes, into `out`: TOOL_OK, or TOOL_USAGE with
// "nebtool: COMMAND: MISSING (see ...)" when there is none and the
// unexpected argument's message for a second one.
int one_argument(const char* command, const std::vector<const char*>& arguments, const char* missing,
                 const char*& out);

// A number option's value within min..max (decimal or 0x hex); false with
// "OPTION: 'VALUE' is not a number from MIN to MAX" in `error` otherwise.
bool number_value(const char* option, const char* value, int64_t min, int64_t max, int64_t& out,
                  std::string& error);

// Where the registry comes from for a command that names no recording
// otherwise: `--registry FILE`, `--registry DATASET --dataset REC.01`, or
// `--dataset REC.01` alone (the registry embedded in the recording's first
// segment). Sets `file` (nullptr: the embedded one, or none when neither is
// given). TOOL_OK, or TOOL_USAGE with the message on standard error.
int registry_choice(const char* command, const char* registry, const char* dataset, const char*& file);
