// The option parser every nebtool command reads its arguments with, and the
// help made from the same table.
#include "tool_options.h"

#include <cstring>
#include <utility>

#include "recording.h"
#include "tool.h"
#include "inputs.h"

namespace {

// The option spelled `name` exactly, or nullptr.
const ToolOption* find_option(const ToolCommandLine& line, const char* name, size_t length) {
  // Takes names such as "-o, --out" one by one: strcspn measures the 2 characters of "-o", then
  // the comma and blanks are skipped to reach "--out". The lengths must match too, so "--ou" finds
  // nothing. Headings have no names and are passed over.
  for (const ToolOption& o : line.options) {
    if (o.names == nullptr) continue;
    for (const char* at = o.names; *at != '\0';) {
      size_t n = strcspn(at, ",");
      if (n == length && strncmp(at, name, length) == 0) return &o;
      at += n;
      while (*at == ',' || *at == ' ') ++at;
    }
  }
  return nullptr;
}

// Stores the option's value (nullptr for a flag). false with the message.
bool store(const ToolOption& o, const char* value, std::string& error) {
  // Only the pointer is stored, so the text lives as long as the argument it points into.
  if (o.text != nullptr) *o.text = value;
  if (o.flag != nullptr) *o.flag = o.flag_value;
  return !o.call || o.call(value, error);
}

// The state of one pass over the arguments. Its methods share `i`: an option that takes the next
// argument as its value moves it on, and the loop in parse_tool_options then steps past that
// value.
struct Parse {
  const ToolCommandLine& line;
  int argc;
  char** argv;
  int i;  // the argument at hand
  std::string& error;
  // Addresses of entries in line.options, so that table must not change during the pass.
  std::vector<const ToolOption*> seen;

  bool fail(const std::string& text) {
    error = usage_text(line.command, text);
    return false;
  }

  // The value of an option that takes one: `joined` (after '=' or the
  // short letter) or the next argument.
  bool value_of(const char* spelling, const char* joined, const char*& value) {
    // An empty joined value counts as given: "--out=" yields "" and leaves the next argument
    // alone.
    if (joined != nullptr) {
      value = joined;
      return true;
    }
    if (i + 1 >= argc) return fail(std::string("option ") + spelling + " needs a value");
    // The next argument is taken whatever it looks like, even with a leading '-'.
    value = argv[++i];
    return true;
  }

  // Splits at the first '=': "--ring=auto" looks up the 6 characters "--ring" and passes "auto"
  // on. Without '=' the whole argument is the name.
  bool long_option(const char* arg) {
    const char* eq = strchr(arg, '=');
    size_t length = eq != nullptr ? size_t(eq - arg) : strlen(arg);
    std::string spelling(arg, length);
    const ToolOption* o = find_option(line, arg, length);
    if (o == nullptr) return fail("unknown option '" + spelling + "'");
    const char* value = nullptr;
    if (o->value == nullptr) {
      if (eq != nullptr) return fail("option " + spelling + " takes no value");
    } else if (!value_of(spelling.c_str(), eq != nullptr ? eq + 1 : nullptr, value)) {
      return false;
    }
    if (!first_time(*o, spelling.c_str())) return false;
    std::string why;
    return store(*o, value, why) || fail(why);
  }

  // Each option once, unless it is repeatable.
  bool first_time(const ToolOption& o, const char* spelling) {
    if (o.repeatable) return true;
    // Compared by entry and not by spelling, so "-o" followed by "--out" is a repeat when both
    // name one option.
    for (const ToolOption* s : seen)
      if (s == &o) return fail(std::string("option ") + spelling + " given twice");
    seen.push_back(&o);
    return true;
  }

  // One letter after another; a letter that takes a value takes the rest
  // of the argument, or the next one.
  bool short_options(const char* arg) {
    for (const char* at = arg + 1; *at != '\0'; ++at) {
      char spelling[3] = {'-', *at, '\0'};
      const ToolOption* o = find_option(line, spelling, 2);
      if (o == nullptr) {
        if (at == arg + 1) return fail(std::string("unknown option '") + arg + "'");
        return fail(std::string("unknown option '") + spelling + "' in '" + arg + "'");
      }
      const char* value = nullptr;
      // For an "-o" that takes a value, "-ofile" yields "file" and "-o" alone takes the next
      // argument. A '=' is not split off here: "-o=x" yields "=x".
      if (o->value != nullptr && !value_of(spelling, at[1] != '\0' ? at + 1 : nullptr, value)) return false;
      if (!first_time(*o, spelling)) return false;
      std::string why;
      if (!store(*o, value, why)) return fail(why);
      if (o->value != nullptr) return true;
    }
    return true;
  }
};

// The first line starts where `out` stands; only the following ones get the indent. Each ends in a
// newline, and a newline at the end of `text` adds no empty line.
void append_lines(std::string& out, const char* text, size_t indent) {
  for (const char* at = text;;) {
    const char* end = strchr(at, '\n');
    out.append(at, end != nullptr ? size_t(end - at) : strlen(at));
    out += '\n';
    if (end == nullptr || end[1] == '\0') return;
    at = end + 1;
    out.append(indent, ' ');
  }
}

}  // namespace

ToolOption option_heading(const char* text) {
  ToolOption o{nullptr, nullptr, text};
  return o;
}

// Keeps the address of `text`, which must outlive the option. It is written only when the option
// is given, so its earlier value serves as the default.
ToolOption text_option(const char* names, const char* value, const char* help, const char*& text) {
  ToolOption o{names, value, help};
  o.text = &text;
  return o;
}

ToolOption flag_option(const char* names, const char* help, bool& flag, bool flag_value) {
  ToolOption o{names, nullptr, help};
  o.flag = &flag;
  o.flag_value = flag_value;
  return o;
}

ToolOption call_option(const char* names, const char* value, const char* help, OptionCall call) {
  ToolOption o{names, value, help};
  o.call = std::move(call);
  return o;
}

ToolOption repeatable(ToolOption option) {
  option.repeatable = true;
  return option;
}

std::string usage_text(const char* command, const std::string& text) {
  return std::string(command) + ": " + text + " (see 'nebtool " + command + " --help')";
}

ParseOutcome parse_tool_options(const ToolCommandLine& line, int argc, char** argv, int first,
                                std::vector<const char*>& positional, std::string& error) {
  // Help is looked for before parsing, so it wins over a mistake elsewhere and no option is
  // stored. The scan stops at "--" but knows nothing of values: a help option standing in a
  // value's place counts too.
  for (int i = first; i < argc && strcmp(argv[i], "--") != 0; ++i)
    if (is_help_option(argv[i])) return ParseOutcome::HELP;
  Parse p{line, argc, argv, first, error, {}};
  bool options = true;
  for (; p.i < argc; ++p.i) {
    const char* arg = argv[p.i];
    bool ok = true;
    if (!options || arg[0] != '-' || arg[1] == '\0')
      positional.push_back(arg);
    else if (strcmp(arg, "--") == 0)
      options = false;
    else if (arg[1] == '-')
      ok = p.long_option(arg);
    else
      ok = p.short_options(arg);
    if (!ok) return ParseOutcome::USAGE;
  }
  return ParseOutcome::OK;
}

std::string tool_options_help(const ToolCommandLine& line) {
  constexpr size_t HELP_COLUMN = 23;  // from 0: the help starts in column 24
  std::string out = line.head;
  std::string names;
  for (const ToolOption& o : line.options) {
    if (o.names == nullptr) {
      append_lines(out, o.help, 0);
      continue;
    }
    // Names pile up until an entry with help ends the row. The two from ring_options give "  -c,
    // --ring MODE", 17 characters, padded with 6 blanks to the help column.
    if (!names.empty()) names += ", ";
    names += o.names;
    if (o.value != nullptr) names = names + " " + o.value;
    if (o.help == nullptr) continue;
    std::string row = "  " + names;
    // At least two blanks must separate names and help; a row over 21 characters gets its help on
    // the next line.
    if (row.size() + 2 > HELP_COLUMN)
      row += "\n" + std::string(HELP_COLUMN, ' ');
    else
      row.append(HELP_COLUMN - row.size(), ' ');
    out += row;
    append_lines(out, o.help, HELP_COLUMN);
    names.clear();
  }
  out += line.tail;
  return out;
}

// TOOL_OK also stands for printed help, so the caller must look at `help` before going on.
int read_command_line(const ToolCommandLine& line, int argc, char** argv, int first,
                      std::vector<const char*>& positional, bool& help) {
  std::string error;
  ParseOutcome outcome = parse_tool_options(line, argc, argv, first, positional, error);
  help = outcome == ParseOutcome::HELP;
  if (help) {
    fputs(tool_options_help(line).c_str(), stdout);
    return TOOL_OK;
  }
  if (outcome == ParseOutcome::OK) return TOOL_OK;
  tool_error("%s", error.c_str());
  return TOOL_USAGE;
}

int unexpected_argument(const char* command, const char* arg) {
  tool_error("%s", usage_text(command, std::string("unexpected argument '") + arg + "'").c_str());
  return TOOL_USAGE;
}

int one_argument(const char* command, const std::vector<const char*>& arguments, const char* missing,
                 const char*& out) {
  if (arguments.size() > 1) return unexpected_argument(command, arguments[1]);
  if (arguments.empty()) {
    tool_error("%s", usage_text(command, missing).c_str());
    return TOOL_USAGE;
  }
  out = arguments[0];
  return TOOL_OK;
}

bool number_value(const char* option, const char* value, int64_t min, int64_t max, int64_t& out,
                  std::string& error) {
  if (parse_number(value, min, max, out)) return true;
  error = std::string(option) + ": '" + value + "' is not a number from " + std::to_string(min) + " to " +
          std::to_string(max);
  return false;
}

// Sets `file` to null when the registry is the dataset's own or none was named. The keyword with a
// dataset passes the second check because `file` is already null by then.
int registry_choice(const char* command, const char* registry, const char* dataset, const char*& file) {
  bool embedded = registry != nullptr && is_dataset_keyword(registry);
  file = embedded ? nullptr : registry;
  if (embedded && dataset == nullptr) {
    tool_error("%s",
               usage_text(command, "--registry DATASET needs the recording: give --dataset REC.01").c_str());
    return TOOL_USAGE;
  }
  if (file != nullptr && dataset != nullptr) {
    tool_error("%s", usage_text(command,
                                "give --registry FILE or --dataset REC.01 (the registry embedded in it), "
                                "not both")
                         .c_str());
    return TOOL_USAGE;
  }
  return TOOL_OK;
}
