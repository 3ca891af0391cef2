// nebtool convert: its options and their help.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "convert_run.h"
#include "hdf5_file.h"

namespace convert_run {

// ------------------------------------------------------------ options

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

int usage_error(const char* format, const char* arg) {
  std::string text = std::string("convert: ") + format + " (see 'nebtool convert --help')";
  tool_error(text.c_str(), arg);
  return TOOL_USAGE;
}

bool parse_count(const char* text, uint32_t& out) {
  char* end = nullptr;
  if (*text < '0' || *text > '9') return false;
  unsigned long long v = strtoull(text, &end, 10);
  if (*end != '\0' || v == 0 || v > 0xFFFFFFFFull) return false;
  out = uint32_t(v);
  return true;
}

bool parse_time_list(const char* text, unsigned& out) {
  out = 0;
  std::string list = text;
  size_t at = 0;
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
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out != 0;
}

// The options, stored into `o` as they come.
ToolCommandLine command_line(ConvertOptions& o) {
  auto cut = [&o](bool from) {
    return [&o, from](const char* value, std::string& error) {
      if (parse_cut(value, from ? o.from : o.to)) return true;
      error = std::string("bad frame number or IRIG time '") + value +
              "' (DDD:hh:mm:ss[.ffffff], hh:mm:ss, YYYY-MM-DDThh:mm:ss or 12.5s)";
      return false;
    };
  };
  auto time = [&o](const char* value, std::string& error) {
    if (parse_time_list(value, o.time)) return true;
    error = std::string("--time takes irig, iso and seconds, not '") + value + "'";
    return false;
  };
  auto year = [&o](const char* value, std::string& error) {
    uint32_t given = 0;
    if (!parse_count(value, given) || given < 1970 || given > 9999) {
      error = std::string("--year takes a year from 1970 to 9999, not '") + value + "'";
      return false;
    }
    o.year = int32_t(given);
    return true;
  };
  auto every = [&o](const char* value, std::string& error) {
    if (parse_count(value, o.every)) return true;
    error = std::string("--every takes a whole number above 0, not '") + value + "'";
    return false;
  };
  auto pick = [&o](const char* value, std::string&) {
    o.picks.push_back(value);
    return true;
  };
  auto mask = [&o](uint32_t bits) {
    return [&o, bits](const char*, std::string&) {
      o.mask |= bits;
      return true;
    };
  };
  auto format = [&o](const char* value, std::string& error) {
    if (strcmp(value, "csv") == 0 || strcmp(value, "hdf5") == 0) {
      o.format = value;
      return true;
    }
    error = std::string("--format takes csv or hdf5, not '") + value + "'";
    return false;
  };
  auto layout = [&o](const char* value, std::string& error) {
    if (strcmp(value, "columns") == 0 || strcmp(value, "table") == 0) {
      o.hdf5_table = strcmp(value, "table") == 0;
      return true;
    }
    error = std::string("--hdf5-layout takes columns or table, not '") + value + "'";
    return false;
  };
  auto compress = [&o](const char* value, std::string& error) {
    if (value[0] >= '0' && value[0] <= '9' && value[1] == '\0') {
      o.compress = value[0] - '0';
      return true;
    }
    error = std::string("--compress takes a level from 0 to 9, not '") + value + "'";
    return false;
  };
  const std::array<ToolOption, 2> ring = ring_options(o.ring);
  return {
      "convert",
      HELP_HEAD,
      {
          option_heading("Input:"),
          text_option("--registry", "FILE|DATASET",
                      "the registry file, or DATASET: the one embedded in REC.01", o.registry),
          text_option("--select", "FILE.cfg", "the parameters, from a selection file", o.select),
          text_option("--list", "LIST.csv", "the parameters, from a parameter list", o.list),
          text_option("--dict", "DICT.csv",
                      "a parameter dictionary: column names where the selection has none,\n"
                      "units, descriptions and labels (also in OUT.csv.json)",
                      o.dict),
          call_option("--pick", "PATTERN",
                      "the parameters, from the dictionary: the names matching a glob\n"
                      "(*, ?, [abc]; case ignored), in dictionary order; repeatable",
                      pick),
          option_heading("Columns:"),
          flag_option("-x, --no-status", "leave out the NAME.status columns", o.status, false),
          flag_option("--allow-missing", "parameters that cannot be read get empty columns (else an error)",
                      o.allow_missing),
          flag_option("--byte-dump",
                      "Binary and Bitfield values as their bytes in memory order\n"
                      "(default: one hex number, the last byte first)",
                      o.byte_dump),
          flag_option("--dict-names", "column names from the dictionary, also where the selection has one",
                      o.dict_names),
          flag_option("--labels",
                      "an enumerated value as its dictionary label (unknown values as the\n"
                      "number), a Bitfield as the names of its set bits (WOW|FAULT)",
                      o.labels),
          call_option("--mask-invalid", nullptr, "an empty value field where the status is not 0", mask(~0u)),
          call_option("--mask-buffer-invalid", nullptr,
                      "an empty value field where the buffer is not valid (status above 3);\n"
                      "values whose status holds only their Status word's bits are kept",
                      mask(~3u)),
          flag_option("--meta", "write OUT.csv.json (the columns' keys and types) also without --dict",
                      o.meta),
          call_option("--time", "LIST",
                      "time columns, a comma list of: irig (day,time; the default),\n"
                      "iso (datetime), seconds (seconds since the first frame)",
                      time),
          call_option("--year", "YYYY",
                      "year of the first frame for --time iso (default: from the\n"
                      "dataset creation time)",
                      year),
          option_heading("Rows:"),
          call_option("--from", "X", nullptr, cut(true)),
          call_option("--to", "X",
                      "first and last frame to write: a frame number, an IRIG time\n"
                      "DDD:hh:mm:ss[.ffffff] or hh:mm:ss[.ffffff] (within the recording),\n"
                      "a datetime YYYY-MM-DDThh:mm:ss[.ffffff] or seconds since the first\n"
                      "frame such as 12.5s, as the time columns write them",
                      cut(false)),
          call_option("--every", "N", "every Nth frame of the range (all frames are still decoded)", every),
          flag_option("--changes", "a row only when a value or status differs from the last row", o.changes),
          option_heading("Recording:"),
          ring[0],
          ring[1],
          flag_option("--strict", "every warning is an error (exit 2, the output left as it was)", o.strict),
          option_heading("Output:"),
          text_option("-o, --output", "OUT.csv", "the CSV file to write; -o - writes to standard output",
                      o.output),
          call_option("--format", "csv|hdf5",
                      "the output's format (default: hdf5 for -o NAME.h5, .hdf5 or .nc, else csv)", format),
          call_option("--hdf5-layout", "columns|table",
                      "HDF5: a dataset per column along a row dimension (netCDF-4, xarray),\n"
                      "or one compound table 'frames' (pandas.read_hdf)",
                      layout),
          call_option("--compress", "N", "HDF5: deflate level 0 (none) to 9, with shuffle (default 1)",
                      compress),
          flag_option("--append",
                      "add rows to an existing OUT.csv with the same header (a warning\n"
                      "when they do not come after its last row)",
                      o.append),
          flag_option("--progress", "show progress on standard error even when it is not a terminal",
                      o.progress),
          flag_option("--quiet", "no progress display", o.quiet),
          flag_option("--no-summary", "no OUT.csv.summary.json (the run's inputs, options and counts)",
                      o.no_summary),
          flag_option("--skip-if-done",
                      "exit 0 at once when OUT.csv.summary.json names these inputs and options\n"
                      "and OUT.csv has the size it records; otherwise convert",
                      o.skip_if_done),
      },
      HELP_TAIL,
  };
}

bool ends_with(const char* text, const char* end) {
  size_t n = strlen(text), m = strlen(end);
  if (n < m) return false;
  for (size_t i = 0; i < m; ++i)
    if (tolower((unsigned char)text[n - m + i]) != end[i]) return false;
  return true;
}

// HDF5 from --format, or from the output's extension.
int decide_format(ConvertOptions& o) {
  if (o.format != nullptr)
    o.hdf5 = strcmp(o.format, "hdf5") == 0;
  else
    o.hdf5 = ends_with(o.output, ".h5") || ends_with(o.output, ".hdf5") || ends_with(o.output, ".nc");
  if (o.hdf5 && !h5_built_in()) {
    tool_error("convert: %s: HDF5 output is not built in (this nebtool was built without libhdf5)", o.output);
    return TOOL_USAGE;
  }
  return TOOL_OK;
}

int parse_options(int argc, char** argv, ConvertOptions& o, bool& help) {
  std::vector<const char*> arguments;
  if (read_command_line(command_line(o), argc, argv, 1, arguments, help) != TOOL_OK) return TOOL_USAGE;
  if (help) return TOOL_OK;
  if (arguments.size() > 1) return usage_error("more than one recording given ('%s')", arguments[1]);
  if (!arguments.empty()) o.recording = arguments[0];
  if (o.recording == nullptr) return usage_error("no recording given%s", "");
  if (o.registry == nullptr) return usage_error("--registry FILE or --registry DATASET is needed%s", "");
  if (int(o.select != nullptr) + int(o.list != nullptr) + int(!o.picks.empty()) != 1)
    return usage_error("give one of --select FILE.cfg, --list LIST.csv and --pick PATTERN%s", "");
  const char* needs_dict = !o.picks.empty() ? "--pick"
                           : o.labels       ? "--labels"
                           : o.dict_names   ? "--dict-names"
                                            : nullptr;
  if (needs_dict != nullptr && o.dict == nullptr) return usage_error("%s needs --dict DICT.csv", needs_dict);
  if (o.output == nullptr) return usage_error("-o OUT.csv is needed%s", "");
  if (!cuts_in_order(o.from, o.to)) return usage_error("--from lies after --to%s", "");
  return decide_format(o);
}

}  // namespace convert_run
