// nebtool convert's options and their help, the rows it shares with
// nebtool plot, and the run they ask for.
#include <cstring>

#include "convert_run.h"
#include "tool_ring.h"

namespace {

// The choice in parentheses, one of --select, --list or --dict with --pick, is the rule
// check_input_options enforces, so the two have to change together.
const char HELP_HEAD[] =
    "Usage: nebtool convert REC.01 --registry FILE|DATASET (--select FILE.cfg | --list LIST.csv |\n"
    "                       --dict DICT.csv --pick PATTERN...) -o OUT.csv [options]\n"
    "LIST.csv is a parameter list as 'nebtool consume make' reads it; DICT.csv a parameter\n"
    "dictionary (Func, Inst, Chan, Param, name, unit, description, labels).\n"
    "Converts a recording to CSV: a header line, then one row per frame with the frame\n"
    "number, the time and, per parameter, its value and its validity status.\n"
    "\n";

const char HELP_TAIL[] =
    "\n"
    "Exit status: 0 done, 1 usage, 2 bad input, 3 output error, 130/143 stopped by\n"
    "SIGINT/SIGTERM. OUT.csv is replaced (or appended to) only when the run succeeds.\n"
    "For schedulers: 2 do not retry (the input is bad), 3 retry (the output could not be\n"
    "written), 130/143 requeue (stopped); 1 is a mistake in the command line.\n";

// Reports a command line mistake and hands back TOOL_USAGE, so a check can report and leave in one
// return statement. The text goes through "%s" because it can quote the user's own words, and a
// percent sign in a file name must not be read as a format directive.
int usage_error(const char* command, const std::string& text) {
  tool_error("%s", usage_text(command, text).c_str());
  return TOOL_USAGE;
}

// Takes a whole decimal number from 1 to 4294967295 and nothing else around it; out is written
// only on success, so a refused value leaves the earlier setting alone.
bool parse_count(const char* text, uint32_t& out) {
  char* end = nullptr;
  // strtoull itself would skip leading blanks and accept a sign, turning "-1" into a huge number.
  // Asking for a digit first shuts out both, and the empty string too.
  if (*text < '0' || *text > '9') return false;
  unsigned long long v = strtoull(text, &end, 10);
  // Text left after the digits, as in "12x", is refused. A number too long for strtoull comes back
  // as its largest value, which the upper limit catches, so errno need not be read.
  if (*end != '\0' || v == 0 || v > 0xFFFFFFFFull) return false;
  out = uint32_t(v);
  return true;
}

// Turns a comma list into TIME_ bits by OR, so order and repeats do not matter: "iso,irig" and
// "irig,iso,irig" give the same set. out is cleared first and filled word by word, so after a
// false return it may hold part of the list and must not be used.
bool parse_time_list(const char* text, unsigned& out) {
  out = 0;
  std::string list = text;
  size_t at = 0;
  // The test is <= and not < so that an empty last word is still looked at. For "irig," the second
  // pass starts at 5, the length of the text, finds an empty word and refuses the list; with < the
  // trailing comma would pass unnoticed. An empty list is refused in the same way.
  while (at <= list.size()) {
    size_t comma = list.find(',', at);
    std::string word = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (word == "irig")
      out |= TIME_IRIG;
    else if (word == "iso")
      out |= TIME_ISO;
    else if (word == "seconds")
      out |= TIME_SECONDS;
    else
      return false;
    // The last word has no comma after it. Leaving here matters, since npos + 1 wraps to 0 and the
    // scan would start over.
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out != 0;
}

// Builds the callback shared by --from and --to. It keeps a reference to the cut, so the Cut has
// to outlive the option rows that hold the callback.
OptionCall cut_call(Cut& cut) {
  return [&cut](const char* value, std::string& error) {
    if (parse_cut(value, cut)) return true;
    error = cut_syntax_error(value);
    return false;
  };
}

// The number is read into a local first, so year changes only once the range has been checked as
// well. parse_count never yields 0, which leaves 0 free to mean that no year was given, as
// hdf5_options_text reads it.
OptionCall year_call(int32_t& year) {
  return [&year](const char* value, std::string& error) {
    uint32_t given = 0;
    if (!parse_count(value, given) || given < 1970 || given > 9999) {
      error = std::string("--year takes a year from 1970 to 9999, not '") + value + "'";
      return false;
    }
    year = int32_t(given);
    return true;
  };
}

// An option that applies to some formats only: noted when given, for the
// output's format to take or refuse once the output is known.
ToolOption format_bound(ConvertOptions& o, ToolOption row) {
  // Takes the row's own targets out before they are cleared below. The name is kept as a bare
  // pointer and later stored in format_options, so it must point to text that lasts, as the string
  // literals passed in this code do.
  const char* name = row.names;
  OptionCall store = row.call;
  const char** text = row.text;
  bool* flag = row.flag;
  bool flag_value = row.flag_value;
  // With the direct targets cleared, the new callback is the one place where the value is stored.
  // It has to be, because that is also where the option's name is noted; a target left in the row
  // could be set without the note.
  row.text = nullptr;
  row.flag = nullptr;
  row.call = [&o, name, store, text, flag, flag_value](const char* value, std::string& error) {
    o.format_options.push_back(name);
    if (text != nullptr) *text = value;
    if (flag != nullptr) *flag = flag_value;
    // A row without a callback of its own, such as one made by flag_option, succeeds here once its
    // flag is set. The name was noted before the value is checked, which does no harm since a
    // refused value ends the command line.
    return !store || store(value, error);
  };
  return row;
}

void add_column_options(ConvertOptions& o, std::vector<ToolOption>& rows) {
  auto time = [&o](const char* value, std::string& error) {
    if (parse_time_list(value, o.time)) return true;
    error = std::string("--time takes irig, iso and seconds, not '") + value + "'";
    return false;
  };
  // Makes one callback per bit pattern. The inner lambda copies bits, as the parameter is gone
  // once the outer call returns, while o is held by reference. Patterns are combined by OR, so
  // --mask-invalid together with --mask-buffer-invalid gives ~0u, the stricter of the two, in
  // either order.
  auto mask = [&o](uint32_t bits) {
    return [&o, bits](const char*, std::string&) {
      o.mask |= bits;
      return true;
    };
  };
  // ~0u selects every status bit, so any status but 0 empties the field. ~3u leaves out the two
  // lowest bits: status 3 gives 3 & ~3 = 0 and the value stays, status 4 gives 4 and the field is
  // emptied. --no-status is the one flag here that stores false, since o.status says whether the
  // columns are written.
  rows.insert(
      rows.end(),
      {option_heading("Columns:"),
       flag_option("-x, --no-status", "leave out the NAME_status columns", o.status, false),
       flag_option("--allow-missing", "parameters that cannot be read get empty columns (else an error)",
                   o.allow_missing),
       format_bound(o, flag_option("--byte-dump",
                   "Binary and Bitfield values as their bytes in memory order\n"
                   "(default: one hex number, the last byte first)",
                   o.byte_dump)),
       flag_option("--dict-names", "column names from the dictionary, also where the selection has one",
                   o.dict_names),
       format_bound(o, flag_option("--labels",
                   "an enumerated value as its dictionary label (unknown values as the\n"
                   "number), a Bitfield as the names of its set bits (WOW|FAULT)",
                   o.labels)),
       format_bound(o, call_option("--mask-invalid", nullptr, "an empty value field where the status is not 0", mask(~0u))),
       format_bound(o, call_option("--mask-buffer-invalid", nullptr,
                   "an empty value field where the buffer is not valid (status above 3);\n"
                   "values whose status holds only their Status word's bits are kept",
                   mask(~3u))),
       format_bound(o, flag_option("--meta", "write OUT.csv.json (the columns' keys and types) also without --dict", o.meta)),
       call_option("--time", "LIST",
                   "time columns, a comma list of: irig (irig_day,irig_time; the\n"
                   "default), iso (datetime), seconds (time: seconds since the first frame)",
                   time),
       call_option("--year", "YYYY",
                   "year of the first frame for --time iso (default: from the\n"
                   "dataset creation time)",
                   year_call(o.year))});
}

// The callbacks write straight into o: every, from and to go through calls that check the text,
// and changes and strict are plain flags.
void add_row_options(ConvertOptions& o, std::vector<ToolOption>& rows) {
  auto every = [&o](const char* value, std::string& error) {
    if (parse_count(value, o.every)) return true;
    error = std::string("--every takes a whole number above 0, not '") + value + "'";
    return false;
  };
  const std::array<ToolOption, 2> ring = ring_options(o.ring);
  // --from has no help text of its own; the text under --to describes both, so the two rows must
  // stay next to each other and in this order.
  rows.insert(rows.end(),
              {option_heading("Rows:"),
               call_option("--from", "X", nullptr, cut_call(o.from)),
               call_option("--to", "X",
                           "first and last frame to write: a frame number, an IRIG time\n"
                           "DDD:hh:mm:ss[.ffffff] or hh:mm:ss[.ffffff] (within the recording),\n"
                           "a datetime YYYY-MM-DDThh:mm:ss[.ffffff] or seconds since the first\n"
                           "frame such as 12.5s, as the time columns write them",
                           cut_call(o.to)),
               call_option("--every", "N", "every Nth frame of the range (all frames are still decoded)", every),
               flag_option("--changes", "a row only when a value or status differs from the last row", o.changes),
               option_heading("Recording:"), ring[0], ring[1],
               flag_option("--strict", "every warning is an error (exit 2, the output left as it was)", o.strict)});
}

// Each callback here checks the whole value before it stores anything, so a refused value leaves
// the earlier setting in place.
void add_output_options(ConvertOptions& o, std::vector<ToolOption>& rows) {
  auto format = [&o](const char* value, std::string& error) {
    if (output_format_named(value) != nullptr) {
      o.format = value;
      return true;
    }
    error = "--format takes " + output_format_names(" or ") + ", not '" + value + "'";
    return false;
  };
  // The rows receive only c_str() pointers into these two strings and are used after this function
  // has returned. Being static keeps the text alive; as plain locals they would leave the rows
  // pointing at freed memory.
  static const std::string format_value = output_format_names("|");
  static const std::string format_help = output_formats_help();
  auto layout = [&o](const char* value, std::string& error) {
    if (strcmp(value, "columns") == 0 || strcmp(value, "table") == 0) {
      o.hdf5_table = strcmp(value, "table") == 0;
      return true;
    }
    error = std::string("--hdf5-layout takes columns or table, not '") + value + "'";
    return false;
  };
  auto compress = [&o](const char* value, std::string& error) {
    // value[1] is read only when value[0] is a digit, so an empty value is never read past its
    // end. Exactly one digit is accepted: "7" gives 7, while "10" and "07" are refused.
    if (value[0] >= '0' && value[0] <= '9' && value[1] == '\0') {
      o.compress = value[0] - '0';
      return true;
    }
    error = std::string("--compress takes a level from 0 to 9, not '") + value + "'";
    return false;
  };
  auto mat_version = [&o](const char* value, std::string& error) {
    if (strcmp(value, "7") == 0 || strcmp(value, "7.3") == 0) {
      o.mat73 = strcmp(value, "7.3") == 0;
      return true;
    }
    error = std::string("--mat-version takes 7 or 7.3, not '") + value + "'";
    return false;
  };
  rows.insert(
      rows.end(),
      {option_heading("Output:"),
       text_option("-o, --output", "OUT.csv", "the CSV file to write; -o - writes to standard output", o.output),
       call_option("--format", format_value.c_str(), format_help.c_str(), format),
       format_bound(o, call_option("--hdf5-layout", "columns|table",
                   "HDF5: a dataset per column along a row dimension (netCDF-4, xarray),\n"
                   "or one compound table 'frames' (pandas.read_hdf)",
                   layout)),
       format_bound(o, call_option("--compress", "N", "HDF5: deflate level 0 (none) to 9, with shuffle (default 1)", compress)),
       format_bound(o, call_option("--mat-version", "7|7.3",
                   "MAT: 7, MAT 5 with zlib compression as MATLAB's save writes it (the\n"
                   "default; at most 2 GiB a variable), or 7.3, HDF5-based, for larger ones",
                   mat_version)),
       format_bound(o, flag_option("--append",
                   "add rows to an existing OUT.csv with the same header (a warning\n"
                   "when they do not come after its last row)",
                   o.append)),
       flag_option("--progress", "show progress on standard error even when it is not a terminal", o.progress),
       flag_option("--quiet", "no progress display", o.quiet),
       flag_option("--no-summary", "no OUT.csv.summary.json (the run's inputs, options and counts)",
                   o.no_summary),
       flag_option("--skip-if-done",
                   "exit 0 at once when OUT.csv.summary.json names these inputs and options\n"
                   "and OUT.csv has the size it records; otherwise convert",
                   o.skip_if_done)});
}

// Puts the rows together in the order of the help's headings: input, columns, rows and recording,
// output. The rows hold references and pointers into o, so o must stay where it is for as long as
// the returned line is in use.
ToolCommandLine command_line(ConvertOptions& o) {
  ToolCommandLine line{"convert", HELP_HEAD, {}, HELP_TAIL};
  add_input_options(o, line.options, true);
  add_column_options(o, line.options);
  add_row_options(o, line.options);
  add_output_options(o, line.options);
  return line;
}

// The output's format: --format, or the output's extension.
int decide_format(ConvertOptions& o) {
  // An extension that no format claims is an error rather than a silent choice. Naming a format
  // with --format lifts the check, and "-" is exempt because standard output has no extension.
  if (o.format == nullptr && strcmp(o.output, "-") != 0) {
    std::string extension = unclaimed_extension(o.output);
    if (!extension.empty()) return usage_error("convert", unclaimed_extension_refusal(o.output, extension));
  }
  // The lookup by name finds a format, since the --format callback stored the name only after the
  // same lookup had succeeded.
  o.output_format = o.format != nullptr ? output_format_named(o.format) : &output_format_of(o.output);
  // The options noted by format_bound can be judged only now, which lets them stand before or
  // after -o and --format on the command line. The first one refused, in the order given, is the
  // one reported.
  for (const char* option : o.format_options)
    if (!format_takes_option(*o.output_format, option))
      return usage_error("convert", format_option_refusal(option, o.output, *o.output_format));
  // A known format may still lack its library in this build. This comes after the option check, so
  // an option that does not fit is reported first.
  if (o.output_format->built_in) return TOOL_OK;
  bool mat = o.output_format->kind == OutputKind::MAT;
  tool_error("convert: %s: %s output is not built in (this nebtool was built without %s)", o.output,
             mat ? "MAT" : o.output_format->kind == OutputKind::HDF5 ? "HDF5" : o.output_format->name,
             mat ? "libmatio" : "libhdf5");
  return TOOL_USAGE;
}

}  // namespace

// nebtool plot shares these rows, hence the external linkage and the choice to leave out the
// heading. The --pick callback adds to a list instead of replacing a value, so patterns pile up in
// the order given.
void add_input_options(ConvertOptions& o, std::vector<ToolOption>& rows, bool with_heading) {
  auto pick = [&o](const char* value, std::string&) {
    o.picks.push_back(value);
    return true;
  };
  if (with_heading) rows.push_back(option_heading("Input:"));
  rows.insert(rows.end(),
              {text_option("--registry", "FILE|DATASET", "the registry file, or DATASET: the one embedded in REC.01",
                           o.registry),
               text_option("--select", "FILE.cfg", "the parameters, from a selection file", o.select),
               text_option("--list", "LIST.csv", "the parameters, from a parameter list", o.list),
               text_option("--dict", "DICT.csv",
                           "a parameter dictionary: names where the selection has none, units,\n"
                           "descriptions and labels",
                           o.dict),
               repeatable(call_option("--pick", "PATTERN",
                                      "the parameters, from the dictionary: the names matching a glob\n"
                                      "(*, ?, [abc]; case ignored), in dictionary order; repeatable",
                                      pick))});
}

// The checks that need the whole command line, made once all options are read. command goes into
// the messages, so that each tool reports under its own name.
int check_input_options(const char* command, ConvertOptions& o, const std::vector<const char*>& arguments) {
  if (one_argument(command, arguments, "no recording given", o.recording) != TOOL_OK) return TOOL_USAGE;
  if (o.registry == nullptr) return usage_error(command, "--registry FILE or --registry DATASET is needed");
  // Each source counts as 1 if given, and the sum has to be exactly 1: none gives 0, --select with
  // --list gives 2, and both are refused. Several --pick patterns still count as one source.
  if (int(o.select != nullptr) + int(o.list != nullptr) + int(!o.picks.empty()) != 1)
    return usage_error(command, "give one of --select FILE.cfg, --list LIST.csv and --pick PATTERN");
  // Names just the first option that needs the dictionary, in the order --pick, --labels,
  // --dict-names.
  const char* needs_dict = !o.picks.empty() ? "--pick" : o.labels ? "--labels" : o.dict_names ? "--dict-names" : nullptr;
  if (needs_dict != nullptr && o.dict == nullptr)
    return usage_error(command, std::string(needs_dict) + " needs --dict DICT.csv");
  if (!cuts_in_order(o.from, o.to))
    return usage_error(command, std::string("--from ") + o.from.text + " lies after --to " + o.to.text);
  return TOOL_OK;
}

// TOOL_OK has two meanings here, so the caller must look at help first: when help was asked for,
// the checks are skipped and recording, output and output_format may still be unset. Otherwise o
// is complete and output_format is set.
int parse_options(int argc, char** argv, ConvertOptions& o, bool& help) {
  std::vector<const char*> arguments;
  if (read_command_line(command_line(o), argc, argv, 1, arguments, help) != TOOL_OK) return TOOL_USAGE;
  if (help) return TOOL_OK;
  if (check_input_options("convert", o, arguments) != TOOL_OK) return TOOL_USAGE;
  if (o.output == nullptr) return usage_error("convert", "-o OUT.csv is needed");
  return decide_format(o);
}

// Copies the part of the options that concerns reading and selecting; output settings such as
// mask, byte_dump and the format stay in ConvertOptions. Call it after check_input_options has
// passed.
RunRequest run_request_of(const ConvertOptions& o, const char* command) {
  RunRequest q;
  q.command = command;
  q.recording = o.recording;
  q.ring = o.ring;
  q.registry = o.registry;
  // At most one of these three lines applies, because check_input_options allows a single source.
  // Without that check a later one would overwrite params while the earlier source stayed filled
  // in.
  if (o.select != nullptr) q.params = RunParams::SELECT, q.select = o.select;
  if (o.list != nullptr) q.params = RunParams::LIST, q.list = o.list;
  if (!o.picks.empty()) q.params = RunParams::PICK, q.picks = o.picks;
  if (o.dict != nullptr) q.dict = o.dict;
  q.allow_missing = o.allow_missing;
  q.dict_names = o.dict_names;
  q.labels = o.labels;
  q.from = o.from;
  q.to = o.to;
  q.every = o.every;
  q.changes = o.changes;
  q.year = o.year;
  q.time = o.time;
  q.status = o.status;
  q.strict = o.strict;
  q.hints = tool_hints(command);
  // The address is handed over, not the value, so that a stop signal arriving during the run can
  // be seen by it.
  q.stop = &tool_stop_signal;
  return q;
}

// Writes the options in a fixed order, whatever the order on the command line, and leaves out most
// settings that were not asked for. With columns, level 1, irig time and nothing else set, the
// text is "--hdf5-layout columns --compress 1 --time irig".
std::string hdf5_options_text(const ConvertOptions& o) {
  // output_format is null until decide_format has run; in that case the HDF5 wording is used.
  std::string t = o.output_format != nullptr && o.output_format->kind == OutputKind::MAT
                      ? "--mat-version " + std::string(o.mat73 ? "7.3" : "7")
                      : "--hdf5-layout " + std::string(o.hdf5_table ? "table" : "columns") + " --compress " +
                            std::to_string(o.compress);
  std::string cuts = cuts_text(o.from, o.to);
  if (!cuts.empty()) t += " " + cuts;
  if (o.every > 1) t += " --every " + std::to_string(o.every);
  if (o.changes) t += " --changes";
  if (!o.status) t += " --no-status";
  if (o.allow_missing) t += " --allow-missing";
  // The two mask values differ, so at most one of these lines adds text. When both options were
  // given the mask is ~0u and only --mask-invalid appears.
  if (o.mask == ~0u) t += " --mask-invalid";
  if (o.mask == ~3u) t += " --mask-buffer-invalid";
  if (o.byte_dump) t += " --byte-dump";
  if (o.ring == RING_CIRCULAR) t += " --ring circular";
  if (o.ring == RING_LINEAR) t += " --ring linear";
  // Rebuilds the list from the bits, with a comma only when a word already stands before it:
  // "seconds,irig" on the command line comes out as "irig,seconds".
  std::string times;
  if (o.time & TIME_IRIG) times += "irig";
  if (o.time & TIME_ISO) times += times.empty() ? "iso" : ",iso";
  if (o.time & TIME_SECONDS) times += times.empty() ? "seconds" : ",seconds";
  t += " --time " + times;
  if (o.year != 0) t += " --year " + std::to_string(o.year);
  return t;
}
