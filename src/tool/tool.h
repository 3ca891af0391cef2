// nebtool: the companion program of nebcsv, one program with subcommands
// over the same registry, recording and selection code. It writes nebcsv's
// run log and listing never; its messages go to standard error.
#pragma once

#include <cstdint>

#include "base.h"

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
