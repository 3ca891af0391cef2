// nebtool consume: a selection file made from a parameter list, or shown as one.
#include <cstdio>
#include <cstring>

#include "output.h"
#include "param_list.h"
#include "tool.h"

namespace {

const char HELP[] =
    "Usage: nebtool consume make LIST.csv OUT.cfg [--registry FILE | --dataset REC.01]\n"
    "                            [--allow-missing]\n"
    "       nebtool consume show FILE.cfg\n"
    "make writes the CONSUME selection file OUT.cfg from a parameter list, one\n"
    "parameter a line:\n"
    "  Func, Inst, Chan, Param, name [, Ptype [, PRate [, DPADR [, DPSIZE]]]]\n"
    "Numbers are decimal or 0x hex; Ptype is a type name (Float, Binary, Int, Text,\n"
    "Unsigned Int, Status, Enumerated, Bitfield) or its code. The first line may be\n"
    "the header line; blank lines and lines starting with '#' are skipped; a name\n"
    "with commas goes in double quotes. Left out, Ptype and DPSIZE come from the\n"
    "registry (DPSIZE: the length in 32-bit words for Binary, Bitfield and Text, 1\n"
    "otherwise), PRate and DPADR are 0. A key the registry lacks, or a Ptype other\n"
    "than the registry's, is an error unless --allow-missing is given. Nothing is\n"
    "written when any line is refused.\n"
    "show prints a selection file as such a list (make gives the same file back\n"
    "when it accepts every field).\n"
    "Exit status: 0 done, 1 usage error, 2 a list, registry or selection file that\n"
    "cannot be used, 3 the output cannot be written.\n";

struct MakeOptions {
  const char* list = nullptr;
  const char* out = nullptr;
  const char* registry = nullptr;
  const char* dataset = nullptr;
  bool allow_missing = false;
};

int parse_make(int argc, char** argv, MakeOptions& o) {
  for (int i = 2; i < argc; ++i) {
    const char* a = argv[i];
    if (strcmp(a, "--registry") == 0) {
      if (!take_option_value(argc, argv, i, o.registry)) return TOOL_USAGE;
    } else if (strcmp(a, "--dataset") == 0) {
      if (!take_option_value(argc, argv, i, o.dataset)) return TOOL_USAGE;
    } else if (strcmp(a, "--allow-missing") == 0) {
      o.allow_missing = true;
    } else if (a[0] != '-' && o.list == nullptr) {
      o.list = a;
    } else if (a[0] != '-' && o.out == nullptr) {
      o.out = a;
    } else {
      return unknown_argument("consume", a);
    }
  }
  if (o.out == nullptr) {
    tool_error(
        "consume make: give a parameter list and the selection file to write (see 'nebtool consume --help')");
    return TOOL_USAGE;
  }
  if (o.registry != nullptr && o.dataset != nullptr) {
    tool_error("consume make: give --registry or --dataset, not both");
    return TOOL_USAGE;
  }
  return TOOL_OK;
}

// Where nebtool consume takes each kind of file.
const InputHints CONSUME_HINTS = {{
    "--dataset takes a recording's first segment",  // recording
    "--registry takes a registry file",             // registry
    "consume show takes a selection file",          // selection file
    "consume make takes a parameter list",          // parameter list
}};

int consume_make(int argc, char** argv) {
  MakeOptions o;
  if (int status = parse_make(argc, argv, o)) return status;
  std::string text;
  if (refuse_input_of_other_kind(o.list, INPUT_PARAM_LIST, CONSUME_HINTS)) return TOOL_BAD_INPUT;
  if (!read_whole_file(o.list, text)) return TOOL_BAD_INPUT;
  std::vector<ParamListEntry> entries;
  ParamListError error;
  if (!parse_param_list(text, entries, error)) {
    tool_error("%s:%d: %s", o.list, error.line, error.message.c_str());
    return TOOL_BAD_INPUT;
  }
  ToolRegistry registry;
  bool with_registry = o.registry != nullptr || o.dataset != nullptr;
  registry.hints = &CONSUME_HINTS;
  if (with_registry) {
    if (int status = open_tool_registry(o.registry, o.dataset, false, registry)) return status;
  }
  if (!resolve_param_list(entries, with_registry ? &registry.pdd : nullptr, o.allow_missing, error)) {
    tool_error("%s:%d: %s", o.list, error.line, error.message.c_str());
    return TOOL_BAD_INPUT;
  }
  if (int status = replace_file(o.out, selection_file_bytes(entries))) return status;
  printf("%s: %zu entries\n", o.out, entries.size());
  return finish_output();
}

int consume_show(int argc, char** argv) {
  const char* name = nullptr;
  for (int i = 2; i < argc; ++i) {
    if (argv[i][0] == '-' || name != nullptr) return unknown_argument("consume", argv[i]);
    name = argv[i];
  }
  if (name == nullptr) {
    tool_error("consume show: give the selection file to show (see 'nebtool consume --help')");
    return TOOL_USAGE;
  }
  std::vector<ConfigRecord> records;
  if (int status = read_selection_records(name, records, CONSUME_HINTS)) return status;
  uint64_t used = 4 + uint64_t(records.size()) * CONFIG_RECORD_SIZE;
  uint64_t size = platform_file_size(name);
  if (size > used)
    tool_error("%s: %llu bytes after the last entry are not read", name, (unsigned long long)(size - used));
  printf("%s\n", PARAM_LIST_HEADER);
  for (const ConfigRecord& r : records) printf("%s\n", param_list_line(r).c_str());
  return finish_output();
}

}  // namespace

int tool_consume(int argc, char** argv) {
  if (answer_help(argc, argv, HELP)) return TOOL_OK;
  if (argc >= 2 && strcmp(argv[1], "make") == 0) return consume_make(argc, argv);
  if (argc >= 2 && strcmp(argv[1], "show") == 0) return consume_show(argc, argv);
  tool_error("consume: give 'make' or 'show' (see 'nebtool consume --help')");
  return TOOL_USAGE;
}
