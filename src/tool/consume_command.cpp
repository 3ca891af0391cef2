// nebtool consume: a selection file made from a parameter list, or shown as one.
#include <cstdio>
#include <cstring>

#include "output.h"
#include "inputs.h"
#include "recording.h"
#include "tool.h"
#include "tool_options.h"

namespace {

// Both command lines carry this text. In the full help it stands ahead of the option list of make,
// and HELP_TAIL with the exit statuses comes after it, so a new option needs its entry in
// make_command_line and, where it changes the call, a change to the usage lines here.
const char HELP_HEAD[] =
    "Usage: nebtool consume make LIST.csv OUT.cfg [--registry FILE | --dataset REC.01]\n"
    "                            [--allow-missing]\n"
    "       nebtool consume make LIST.csv OUT.cfg --registry DATASET --dataset REC.01\n"
    "       nebtool consume make --dict DICT.csv --pick PATTERN... OUT.cfg [--registry ...]\n"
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
    "With --dict, a line may give a name alone (the header then is \"name\"): the\n"
    "dictionary gives its key. With --pick in place of LIST.csv, the dictionary's\n"
    "entries whose names match the patterns are the list, in dictionary order.\n"
    "show prints a selection file as such a list (make gives the same file back\n"
    "when it accepts every field).\n";

const char HELP_TAIL[] =
    "Exit status: 0 done, 1 usage error, 2 a list, registry or selection file that\n"
    "cannot be used, 3 the output cannot be written.\n";

// `list` and `out` are set to arguments from argv and own nothing. `list` stays nullptr when
// --pick makes the list; consume_make relies on that to put the dictionary's name on list errors.
struct MakeOptions {
  const char* list = nullptr;
  const char* out = nullptr;
  const char* registry = nullptr;
  const char* dataset = nullptr;
  const char* registry_file = nullptr;  // nullptr: the one embedded in `dataset`, if given
  bool allow_missing = false;
  const char* dict = nullptr;
  std::vector<std::string> picks;
};

// The options are bound to the fields of `o`, and the --pick callback captures `o` by reference,
// so `o` has to outlive the returned command line. Each --pick adds one pattern to `picks`, in the
// order given.
ToolCommandLine make_command_line(MakeOptions& o) {
  return {"consume make",
          HELP_HEAD,
          {
              option_heading("Options of make:"),
              text_option("--registry", "FILE|DATASET",
                          "the registry that completes and checks the list: a\n"
                          "registry file, or DATASET for the one embedded in the\n"
                          "recording --dataset names",
                          o.registry),
              text_option("--dataset", "REC.01", "the recording whose embedded registry is used", o.dataset),
              flag_option("--allow-missing",
                          "accept keys the registry lacks and Ptypes other than\n"
                          "the registry's",
                          o.allow_missing),
              text_option("--dict", "FILE",
                          "a parameter dictionary: list lines may give a name\n"
                          "alone, found there",
                          o.dict),
              repeatable(call_option("--pick", "PATTERN",
                                     "instead of LIST.csv: the dictionary's names that match\n"
                                     "the glob (*, ?, [abc]; case ignored); repeatable",
                                     [&o](const char* value, std::string&) {
                                       o.picks.push_back(value);
                                       return true;
                                     })),
          },
          HELP_TAIL};
}

// show takes no options (the help is make's, answered by tool_consume).
ToolCommandLine show_command_line() { return {"consume show", HELP_HEAD, {}, HELP_TAIL}; }

// Returns 0 when make can go on or when help was asked for, and otherwise the exit status. Reading
// starts at argv[2], since argv[1] is the word "make".
int parse_make(int argc, char** argv, MakeOptions& o, bool& help) {
  ToolCommandLine line = make_command_line(o);
  std::vector<const char*> arguments;
  if (int status = read_command_line(line, argc, argv, 2, arguments, help)) return status;
  // Tested ahead of the argument counts, so that a request for help without any file names is not
  // reported as a usage error.
  if (help) return TOOL_OK;
  if (!o.picks.empty()) {
    if (o.dict == nullptr) {
      tool_error(
          "consume make: --pick picks from a dictionary: give --dict FILE (see 'nebtool consume --help')");
      return TOOL_USAGE;
    }
    // With --pick the one argument left is OUT.cfg. Given "--pick A* LIST.csv OUT.cfg" there are
    // two, and the first is named in the error because the patterns take the place of the list.
    if (arguments.size() > 1) return unexpected_argument(line.command, arguments[0]);
    if (arguments.empty()) {
      tool_error("consume make: give the selection file to write (see 'nebtool consume --help')");
      return TOOL_USAGE;
    }
    o.out = arguments[0];
    // Settles what --registry and --dataset mean together and fills `registry_file`, which stays
    // nullptr when the registry embedded in the recording is to be used.
    return registry_choice(line.command, o.registry, o.dataset, o.registry_file);
  }
  if (arguments.size() > 2) return unexpected_argument(line.command, arguments[2]);
  if (arguments.size() < 2) {
    tool_error(
        "consume make: give a parameter list and the selection file to write (see 'nebtool consume --help')");
    return TOOL_USAGE;
  }
  o.list = arguments[0];
  o.out = arguments[1];
  return registry_choice(line.command, o.registry, o.dataset, o.registry_file);
}

// OUT.cfg must be none of the files make reads, nor a segment of the
// recording --dataset names: one present, or a later segment's name (as
// convert judges its outputs). A --dataset that is no recording is
// compared as a file; opening the registry then refuses it.
int refuse_output_that_is_input(const MakeOptions& o) {
  // Each input has a slot of its own, and a slot left at nullptr stands for a file that this call
  // does not use, such as the list under --pick.
  RunInputs inputs;
  inputs.files[0] = o.list;
  inputs.files[1] = o.registry_file;
  inputs.files[3] = o.dict;
  RecordingSet set;
  RecordingSetResult found;
  if (o.dataset != nullptr && find_recording_set(o.dataset, nullptr, set, found) == SET_FOUND) {
    inputs.recording = o.dataset;
    // Only the address of the local set is stored, which holds because the comparison below ends
    // before `set` goes out of scope.
    inputs.set = &set;
  } else {
    inputs.files[2] = o.dataset;
  }
  return refuse_input_output(o.out, inputs);
}

// A stop signal ends make with the selection file as it was.
int stopped(const MakeOptions& o) {
  tool_error("consume make: stopped by %s; %s left as it was", tool_stop_name(), o.out);
  return tool_stop_status();
}

// Where nebtool consume takes each kind of file.
const InputHints CONSUME_HINTS = {{
    "--dataset takes a recording's first segment",  // recording
    "--registry takes a registry file",             // registry
    "consume show takes a selection file",          // selection file
    "consume make takes a parameter list",          // parameter list
}};

// The list's entries: the file's lines (names given by key through the
// dictionary), or the dictionary's entries that --pick chooses.
int list_entries_of(const MakeOptions& o, const Dictionary& dictionary, std::vector<ParamListEntry>& entries) {
  // Both ways end in the same entries, not yet completed from the registry; resolve_param_list
  // does that in consume_make. A refusal has been reported by the time TOOL_BAD_INPUT is returned.
  ParamListError error;
  if (!o.picks.empty()) {
    std::vector<std::string> unmatched;
    std::string text;
    // The picked entries are written out as list text and then parsed like a file, so they go
    // through the parser of a parameter list instead of a second way of building entries.
    bool any = picked_list(dictionary, o.picks, text, error, &unmatched);
    // A pattern without a match is only a warning while another one matches: with --pick A* --pick
    // Zz* and no name in Zz*, the list is made from A* alone. When nothing matches, `any` is
    // false, the parser is not run, and the error from picked_list is shown.
    for (const std::string& pattern : unmatched)
      tool_error("warning: %s: no parameter name matches --pick %s", o.dict, pattern.c_str());
    if (any && parse_param_list(text, entries, error)) return TOOL_OK;
    tool_error("%s", param_list_error_text(o.dict, error).c_str());
    return TOOL_BAD_INPUT;
  }
  // Asked before the file is read as text, so that a recording or registry given by mistake is
  // answered with the place where it belongs and not with a complaint about its first line.
  if (refuse_input_of_other_kind(o.list, INPUT_PARAM_LIST, CONSUME_HINTS)) return TOOL_BAD_INPUT;
  std::string text;
  if (!read_whole_file(o.list, text)) return TOOL_BAD_INPUT;
  // The dictionary is handed over only with --dict. Without it the pointer is nullptr, although
  // the caller's empty Dictionary exists.
  if (param_list_entries(text, o.dict != nullptr ? &dictionary : nullptr, o.dict, entries, error)) return TOOL_OK;
  tool_error("%s", param_list_error_text(o.list, error).c_str());
  return TOOL_BAD_INPUT;
}

// All reading and checking comes before replace_file, the one place that writes OUT.cfg, so an
// early return leaves an existing selection file alone.
int consume_make(int argc, char** argv) {
  MakeOptions o;
  bool help = false;
  if (int status = parse_make(argc, argv, o, help)) return status;
  if (help) return TOOL_OK;
  // Comes before the inputs are loaded, so an output that would overwrite one of them is refused
  // before any work is done.
  if (int status = refuse_output_that_is_input(o)) return status;
  install_tool_stop_handlers();
  Dictionary dictionary;
  if (o.dict != nullptr) {
    if (int status = load_tool_dictionary(o.dict, dictionary)) return status;
  }
  std::vector<ParamListEntry> entries;
  if (int status = list_entries_of(o, dictionary, entries)) return status;
  // With --pick the list is made from the dictionary, and its lines are the dictionary's.
  const char* list_name = o.list != nullptr ? o.list : o.dict;
  ParamListError error;
  OpenRegistry registry;
  // Either option is enough: with --dataset and the embedded registry, `registry_file` is nullptr
  // and `dataset` alone leads open_tool_registry to it.
  bool with_registry = o.registry != nullptr || o.dataset != nullptr;
  if (with_registry) {
    if (int status = open_tool_registry(o.registry_file, o.dataset, false, registry, &CONSUME_HINTS)) return status;
  }
  // Completes the entries in place and stops the command at a refused line, before the output is
  // touched. A nullptr registry means that there is none to complete or check against, which
  // differs from a registry that lacks a key.
  if (!resolve_param_list(entries, with_registry ? &registry.pdd : nullptr, o.allow_missing, error)) {
    tool_error("%s", param_list_error_text(list_name, error).c_str());
    return TOOL_BAD_INPUT;
  }
  // The last look at the signal before writing starts; a stop that arrives during the write is
  // handled through the status of replace_file.
  if (tool_stop_signal != 0) return stopped(o);
  int status = replace_file(o.out, selection_file_bytes(entries));
  // The "left as it was" message is used only when a signal was seen and the status is the one for
  // a stop. Other failures, such as an output that cannot be written, pass through with their own
  // status.
  if (status != TOOL_OK) return tool_stop_signal != 0 && status == tool_stop_status() ? stopped(o) : status;
  printf("%s: %zu entries\n", o.out, entries.size());
  return finish_output();
}

int consume_show(int argc, char** argv) {
  std::vector<const char*> arguments;
  bool help = false;
  if (int status = read_command_line(show_command_line(), argc, argv, 2, arguments, help)) return status;
  if (help) return TOOL_OK;
  if (arguments.size() > 1) return unexpected_argument("consume show", arguments[1]);
  const char* name = arguments.empty() ? nullptr : arguments[0];
  if (name == nullptr) {
    tool_error("consume show: give the selection file to show (see 'nebtool consume --help')");
    return TOOL_USAGE;
  }
  std::vector<ConfigRecord> records;
  if (int status = read_selection_records(name, records, CONSUME_HINTS)) return status;
  // Four bytes come before the records. The count is widened to 64 bits before the multiplication,
  // so the product cannot wrap in a 32-bit size_t.
  uint64_t used = 4 + uint64_t(records.size()) * CONFIG_RECORD_SIZE;
  uint64_t size = platform_file_size(name);
  // Trailing bytes give a message but not a failure. The comparison also guards the unsigned
  // subtraction, which would wrap to a huge number if `size` were the smaller.
  if (size > used)
    tool_error("%s: %llu bytes after the last entry are not read", name, (unsigned long long)(size - used));
  // The header goes first so that the output is itself a list that make can read; finish_output
  // then decides the exit status.
  printf("%s\n", PARAM_LIST_HEADER);
  for (const ConfigRecord& r : records) printf("%s\n", param_list_line(r).c_str());
  return finish_output();
}

}  // namespace

// Answers help before choosing a subcommand, so "nebtool consume --help" works without make or
// show. The search ends at "--", which lets a file name that looks like the help option follow it.
int tool_consume(int argc, char** argv) {
  // One help for both: asked for anywhere before "--".
  for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i) {
    if (is_help_option(argv[i])) {
      // Building the command line needs fields to bind the options to; nothing is parsed into them
      // here.
      MakeOptions unused;
      fputs(tool_options_help(make_command_line(unused)).c_str(), stdout);
      return TOOL_OK;
    }
  }
  if (argc >= 2 && strcmp(argv[1], "make") == 0) return consume_make(argc, argv);
  if (argc >= 2 && strcmp(argv[1], "show") == 0) return consume_show(argc, argv);
  tool_error("consume: give 'make' or 'show' (see 'nebtool consume --help')");
  return TOOL_USAGE;
}
