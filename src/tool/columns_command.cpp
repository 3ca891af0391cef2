// nebtool columns: the header line of the CSV nebcsv writes for a selection.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "output.h"
#include "tool.h"
#include "tool_options.h"
#include "inputs.h"

namespace {

// Turns the entries of a selection file into the list of CSV columns, two fixed ones and then one
// or two per entry, and prints it either as a header line or as a Python script that loads the
// CSV. Control runs from the options to the records, then to the optional filling in of missing
// names, then to the column list and one of the two printers. Names must be filled in before the
// columns are built, because the column list copies them. Repeated names are kept in the header
// line and made distinct for Python only.
const char HELP_HEAD[] =
    "Usage: nebtool columns FILE.cfg [-x|--no-status] [--pandas] [--dict FILE]\n"
    "Prints the header line of the columns nebcsv writes for the selection file:\n"
    "frame, IRIG time, then per entry its name and (without -x) \"NAME status\", and\n"
    "the empty last column that the final \", \" of every row makes. nebcsv's rows\n"
    "start with a line feed, so\n"
    "  nebtool columns select.cfg > header.csv && cat header.csv REC.csv > named.csv\n"
    "gives a CSV with a header line (the blank line between them is skipped by CSV\n"
    "readers). Give -x when nebcsv was run with -x.\n"
    "Options:\n";

const char HELP_TAIL[] =
    "Exit status: 0 printed, 1 usage error, 2 the selection file cannot be used,\n"
    "3 the output cannot be written.\n";

// The pointers stay null until the command line sets them; a null dict means that no dictionary is
// loaded.
struct ColumnsOptions {
  const char* file = nullptr;
  bool group_status = true;
  bool pandas = false;
  const char* dict = nullptr;
};

// The option entries are bound to the fields of o, so reading the command line fills o directly.
// -x stores false, since group_status is true by default.
ToolCommandLine command_line(ColumnsOptions& o) {
  return {"columns",
          HELP_HEAD,
          {
              flag_option("-x, --no-status", "leave out the \"NAME status\" columns, as nebcsv -x does",
                          o.group_status, false),
              flag_option("--pandas",
                          "print Python lines that load the CSV nebcsv wrote with\n"
                          "pandas (separator, names, and the status and\n"
                          "Binary/Bitfield columns as numbers)",
                          o.pandas),
              text_option("--dict", "FILE",
                          "a parameter dictionary: an entry without a name takes\n"
                          "its key's name from it",
                          o.dict),
          },
          HELP_TAIL};
}

// Returns TOOL_OK for a help request too, with o.file still null, so the caller has to test help
// before it uses the file.
int parse_options(int argc, char** argv, ColumnsOptions& o, bool& help) {
  std::vector<const char*> arguments;
  if (int status = read_command_line(command_line(o), argc, argv, 1, arguments, help)) return status;
  if (help) return TOOL_OK;
  if (arguments.size() > 1) return unexpected_argument("columns", arguments[1]);
  if (arguments.empty()) {
    tool_error("columns: give the selection file (see 'nebtool columns --help')");
    return TOOL_USAGE;
  }
  o.file = arguments[0];
  return TOOL_OK;
}

// The separator follows each name, the last one included, which makes the empty last column. One
// entry ALT without status gives "frame, IRIG time, ALT, ".
void print_header_line(const std::vector<NebcsvColumn>& columns) {
  std::string line;
  for (const NebcsvColumn& c : columns) {
    append_csv_field(line, c.name);
    line += ", ";
  }
  puts(line.c_str());
}

// Names made unique the way pandas renames repeated header names: the
// second "A" becomes "A.1", the third "A.2".
void make_unique(std::vector<NebcsvColumn>& columns) {
  std::set<std::string> used;
  for (NebcsvColumn& c : columns) {
    std::string name = c.name;
    // Tries suffixes until one is free, also against names that already look renamed: A, A.1, A
    // becomes A, A.1, A.2.
    for (int k = 1; used.count(name) != 0; ++k) name = c.name + "." + std::to_string(k);
    used.insert(name);
    c.name = name;
  }
}

// Builds a double-quoted Python literal. Quotes and backslashes get a backslash and control bytes
// become \x escapes, so a line feed in a name turns into \x0a and cannot break the script's line.
std::string python_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the < 0x20 test; the
    // cast lets UTF-8 text through unchanged.
    unsigned char b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b == 0x7F) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\x%02x", b);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Takes the list by value, as it adds a column and renames others.
void print_pandas(std::vector<NebcsvColumn> columns) {
  // The field after the final separator of every row, dropped after reading.
  columns.push_back({"_end", false});
  // Runs after "_end" is added, so an entry of that name keeps it and the extra column becomes
  // "_end.1"; names[:-1] drops the last column whatever it is called. The converters below are
  // keyed by the final names, so they too depend on this coming first.
  make_unique(columns);
  std::string names, converters;
  for (size_t i = 0; i < columns.size(); ++i) {
    names += "    " + python_string(columns[i].name) + ",\n";
    if (columns[i].hex) converters += "    " + python_string(columns[i].name) + ": hex_value,\n";
  }
  // Names go in as arguments, so a percent sign in one prints as it is; one added to the template
  // itself would have to be doubled.
  printf(
      "import pandas as pd\n"
      "\n"
      "def hex_value(text):\n"
      "    text = text.strip()\n"
      "    return int(text, 16) if text.startswith(\"0x\") else None\n"
      "\n"
      "names = [\n%s]\n"
      "converters = {\n%s}\n"
      "df = pd.read_csv(\"out.csv\", sep=\",\", skipinitialspace=True, header=None,\n"
      "                 names=names, usecols=names[:-1], converters=converters)\n",
      names.c_str(), converters.c_str());
}

// Where nebtool columns takes each kind of file (and where a list goes).
const InputHints COLUMNS_HINTS = {{
    nullptr,                                                              // recording
    nullptr,                                                              // registry
    "nebtool columns takes a selection file",                             // selection file
    "nebtool consume make makes a selection file from a parameter list",  // parameter list
}};

// Entries without a name take the dictionary's name of their key (cut to
// the 64 bytes a record's name holds).
void name_from_dictionary(const Dictionary& dictionary, std::vector<ConfigRecord>& records) {
  // A record that has a name keeps it, and one whose key the dictionary lacks stays unnamed.
  for (ConfigRecord& r : records) {
    if (r.name[0] != '\0') continue;
    const DictEntry* e = dict_find_key(dictionary, r.func, r.inst, r.chan, r.param);
    if (e == nullptr) continue;
    // One byte is kept back for the terminating zero.
    size_t n = std::min(e->name.size(), sizeof r.name - 1);
    memcpy(r.name, e->name.data(), n);
    r.name[n] = '\0';
  }
}

}  // namespace

// Each entry's status column directly follows its value column and is always marked hex, whatever
// the entry's type. Two entries give 2 + 2 * 2 = 6 columns, or 4 without status.
std::vector<NebcsvColumn> nebcsv_columns(const std::vector<ConfigRecord>& records, bool group_status) {
  std::vector<NebcsvColumn> columns = {{"frame", false}, {"IRIG time", false}};
  for (const ConfigRecord& r : records) {
    columns.push_back({r.name, param_type_is_hex(r.ptype)});
    if (group_status) columns.push_back({std::string(r.name) + " status", true});
  }
  return columns;
}

int tool_columns(int argc, char** argv) {
  ColumnsOptions o;
  bool help = false;
  if (int status = parse_options(argc, argv, o, help)) return status;
  if (help) return TOOL_OK;
  std::vector<ConfigRecord> records;
  if (int status = read_selection_records(o.file, records, COLUMNS_HINTS)) return status;
  if (o.dict != nullptr) {
    // Can go out of scope after this block, because the names are copied into the records.
    Dictionary dictionary;
    if (int status = load_tool_dictionary(o.dict, dictionary)) return status;
    name_from_dictionary(dictionary, records);
  }
  std::vector<NebcsvColumn> columns = nebcsv_columns(records, o.group_status);
  if (o.pandas)
    print_pandas(columns);
  else
    print_header_line(columns);
  return finish_output();
}
