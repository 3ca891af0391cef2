// nebtool find: the parameters of a dictionary whose name or description
// matches a pattern, with their keys and what the registry holds of them.
#include <cstdio>
#include <string>
#include <vector>

#include "output.h"
#include "tool.h"
#include "tool_options.h"
#include "inputs.h"

namespace {

// Turns the command line into a FindOptions, loads the dictionary, opens a registry when one is
// asked for, then walks the entries once and prints a CSV row for each match. Whether the pattern
// is a glob, and its lower-case copy, are worked out once and handed down to the matching
// functions. Every stage returns a status, and a nonzero one ends the run before the header line
// is printed. Columns that have no value stay empty, so a row has nine fields with or without a
// registry.
const char HELP_HEAD[] =
    "Usage: nebtool find PATTERN --dict FILE [--in name|description|both]\n"
    "                    [--registry FILE | --dataset REC.01]\n"
    "       nebtool find PATTERN --dict FILE --registry DATASET --dataset REC.01\n"
    "Lists the dictionary's parameters whose name or description matches PATTERN, in\n"
    "dictionary order, as CSV after a header line:\n"
    "  name,func,inst,chan,param,type,unit,description,in_registry\n"
    "PATTERN is a glob (*, ?, [abc]) on the whole name or description when it holds\n"
    "one of * ? [, otherwise a text found anywhere in them; case is ignored. --in\n"
    "name searches the names only, --in description the descriptions only. With a\n"
    "registry, type is the registry's type of the key and in_registry says yes or no;\n"
    "without one both are empty.\n";

const char HELP_TAIL[] =
    "Exit status: 0 listed (also when nothing matches, said on standard error),\n"
    "1 usage error, 2 the dictionary or registry cannot be used, 3 the listing\n"
    "cannot be written.\n";

// Holds borrowed pointers and frees nothing; the texts must outlive the run.
struct FindOptions {
  const char* pattern = nullptr;
  const char* dict = nullptr;
  const char* registry = nullptr;
  const char* dataset = nullptr;
  const char* registry_file = nullptr;  // nullptr: the one embedded in `dataset`, if given
  bool in_name = true, in_description = true;  // the fields PATTERN is matched against
};

// --in: which fields are searched.
bool parse_search_fields(const char* value, FindOptions& o, std::string& error) {
  const std::string v = value;
  if (v != "name" && v != "description" && v != "both") {
    error = "--in takes name, description or both, not '" + v + "'";
    return false;
  }
  // Each flag goes false only for the other field's name, so "both" leaves the two set and they
  // can never both be false. Both are assigned on each call, so nothing remains of an earlier
  // --in.
  o.in_name = v != "description";
  o.in_description = v != "name";
  return true;
}

// The --in callback keeps a reference to `o`, so `o` must outlive the returned object.
ToolCommandLine command_line(FindOptions& o) {
  return {"find",
          HELP_HEAD,
          {
              option_heading("Options:"),
              text_option("--dict", "FILE", "the parameter dictionary to search", o.dict),
              call_option("--in", "FIELDS",
                          "what PATTERN is matched against: name, description or\n"
                          "both (the default)",
                          [&o](const char* value, std::string& error) { return parse_search_fields(value, o, error); }),
              text_option("--registry", "FILE|DATASET",
                          "the registry to look the keys up in: a registry file,\n"
                          "or DATASET for the one embedded in the recording\n"
                          "--dataset names",
                          o.registry),
              text_option("--dataset", "REC.01", "the recording whose embedded registry is used", o.dataset),
          },
          HELP_TAIL};
}

// TOOL_OK with `help` set means the options were not checked and `pattern` may still be null: test
// `help` before using `o`.
int parse_options(int argc, char** argv, FindOptions& o, bool& help) {
  std::vector<const char*> arguments;
  if (int status = read_command_line(command_line(o), argc, argv, 1, arguments, help)) return status;
  if (help) return TOOL_OK;
  if (arguments.size() > 1) return unexpected_argument("find", arguments[1]);
  if (arguments.empty()) {
    tool_error("find: give the PATTERN to look for (see 'nebtool find --help')");
    return TOOL_USAGE;
  }
  o.pattern = arguments[0];
  if (o.dict == nullptr) {
    tool_error("find: give the dictionary to search with --dict FILE (see 'nebtool find --help')");
    return TOOL_USAGE;
  }
  // What gets opened later is `registry_file`, not the --registry text, since that may be the word
  // DATASET.
  return registry_choice("find", o.registry, o.dataset, o.registry_file);
}

// Changes A to Z only and leaves other bytes alone, so UTF-8 sequences stay intact but accented
// letters keep their case.
std::string lower_ascii(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// "temp" is searched for as a substring, "temp*" must fit the whole text. An empty pattern is no
// glob and is found in every text, so it lists the whole dictionary.
bool is_glob(const char* pattern) { return std::string(pattern).find_first_of("*?[") != std::string::npos; }

// `lowered` must be lower_ascii(pattern) and serves the substring search alone; a glob is passed
// on as typed.
bool text_matches(const std::string& text, const char* pattern, bool glob, const std::string& lowered) {
  return glob ? glob_match(pattern, text.c_str()) : lower_ascii(text).find(lowered) != std::string::npos;
}

bool entry_matches(const FindOptions& o, const DictEntry& e, bool glob, const std::string& lowered) {
  return (o.in_name && text_matches(e.name, o.pattern, glob, lowered)) ||
         (o.in_description && text_matches(e.description, o.pattern, glob, lowered));
}

// Where nebtool find takes each kind of file.
const InputHints FIND_HINTS = {{
    "--dataset takes a recording's first segment",  // recording
    "--registry takes a registry file",             // registry
    nullptr,                                        // selection file
    nullptr,                                        // parameter list
}};

}  // namespace

int tool_find(int argc, char** argv) {
  FindOptions o;
  bool help = false;
  if (int status = parse_options(argc, argv, o, help)) return status;
  if (help) return TOOL_OK;
  Dictionary dictionary;
  if (int status = load_tool_dictionary(o.dict, dictionary)) return status;
  OpenRegistry registry;
  // Either option is enough: --dataset alone leaves `registry` null yet still names an embedded
  // registry.
  bool with_registry = o.registry != nullptr || o.dataset != nullptr;
  if (with_registry) {
    if (int status = open_tool_registry(o.registry_file, o.dataset, false, registry, &FIND_HINTS)) return status;
  }
  bool glob = is_glob(o.pattern);
  std::string lowered = lower_ascii(o.pattern);
  puts("name,func,inst,chan,param,type,unit,description,in_registry");
  bool any = false;
  for (const DictEntry& e : dictionary.entries) {
    if (!entry_matches(o, e, glob, lowered)) continue;
    any = true;
    std::string line;
    append_csv_field(line, e.name);
    for (int32_t part : {e.func, e.inst, e.chan, e.param}) {
      line += ',';
      line += std::to_string(part);
    }
    line += ',';
    // Stays empty without a registry, which keeps "not looked up" distinct from "no".
    std::string held;
    if (with_registry) {
      int32_t type = 0, buffer = 0;
      // Zero counts as found, only a negative result is a miss. A missing key then gives an empty
      // type and "no".
      bool found = pdd_find_param(registry.pdd, e.func, e.inst, e.chan, e.param, &type, &buffer) >= 0;
      if (found) line += param_type_text(type);
      held = found ? "yes" : "no";
    }
    line += ',';
    append_csv_field(line, e.unit);
    line += ',';
    append_csv_field(line, e.description);
    line += ',';
    line += held;
    puts(line.c_str());
  }
  // Goes to standard error and leaves the exit status alone, so a script reading the listing sees
  // just the header.
  if (!any) tool_error("find: nothing in %s matches '%s'", o.dict, o.pattern);
  return finish_output();
}
