// nebtool's entry: the subcommand table, the overall help and the message
// target.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tool.h"

// Both the dispatch in run_nebtool and the help walk this table, so a new row is at once callable
// and listed, in this order. A name longer than ten characters would push its summary out of the
// help's column.
const ToolCommand TOOL_COMMANDS[] = {
    {"registry", "list a registry's header and parameter rows as CSV", tool_registry},
    {"consume", "make a selection file from a parameter list, or show one", tool_consume},
    {"columns", "print the header line of the columns nebcsv writes for a selection", tool_columns},
    {"recording", "report on a recording's segments, frames, gaps and buffer checks", tool_recording},
    {"convert", "convert a recording to a CSV that standard readers load", tool_convert},
    {"find", "find parameters by name or description in a dictionary", tool_find},
    {"campaign", "list a campaign's recordings, or tabulate its run summaries", tool_campaign},
    {"plot", "draw parameters over time, invalid stretches and gaps as an HTML page", tool_plot},
    {"info", "show what an HDF5 or MAT file written by convert holds", tool_info},
};
// Taken from the table's own size, so adding a row needs no second change.
const int TOOL_COMMAND_COUNT = int(sizeof TOOL_COMMANDS / sizeof TOOL_COMMANDS[0]);

// Adds the prefix and the line feed itself, so `format` carries neither; the arguments follow
// printf's rules.
void tool_error(const char* format, ...) {
  fputs("nebtool: ", stderr);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
}

bool is_help_option(const char* arg) { return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0; }

static void print_help(FILE* out) {
  fputs("Usage: nebtool COMMAND [options]\n\nCommands:\n", out);
  for (int i = 0; i < TOOL_COMMAND_COUNT; ++i)
    fprintf(out, "  %-10s %s\n", TOOL_COMMANDS[i].name, TOOL_COMMANDS[i].summary);
  fputs("\n'nebtool COMMAND --help' describes a command.\n", out);
}

int run_nebtool(int argc, char** argv) {
  // The same bytes as on Linux: lists and CSV end their lines with a single
  // line feed, like the CSV nebcsv writes.
  platform_binary_console();
  // Without a command the help is the answer to an error: standard error and TOOL_USAGE. A help
  // that was asked for goes to standard output with TOOL_OK.
  if (argc < 2) {
    print_help(stderr);
    return TOOL_USAGE;
  }
  if (is_help_option(argv[1])) {
    print_help(stdout);
    return TOOL_OK;
  }
  // The command gets the arguments from its own name on: for `nebtool convert --help`, argc 2 and
  // argv[0] "convert".
  for (int i = 0; i < TOOL_COMMAND_COUNT; ++i)
    if (strcmp(argv[1], TOOL_COMMANDS[i].name) == 0) return TOOL_COMMANDS[i].run(argc - 1, argv + 1);
  tool_error("unknown command '%s' (see 'nebtool --help')", argv[1]);
  return TOOL_USAGE;
}
