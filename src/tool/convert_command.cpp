// nebtool convert: a recording to a CSV that standard readers load, with the
// decoder, selection and typed reads nebcsv uses.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "base.h"
#include "convert.h"
#include "engine.h"
#include "number_format.h"
#include "output.h"
#include "param_list.h"
#include "pdd.h"
#include "recording.h"
#include "tool.h"
#include "tool_options.h"
#include "tool_ring.h"

namespace {

// ------------------------------------------------------------ options

struct ConvertOptions {
  const char* recording = nullptr;
  const char* registry = nullptr;
  const char* select = nullptr;
  const char* list = nullptr;
  const char* output = nullptr;
  RingMode ring = RING_LINEAR;
  bool status = true;
  bool allow_missing = false;
  bool byte_dump = false;
  bool append = false;
  bool strict = false;
  bool changes = false;
  bool progress = false;
  bool quiet = false;
  unsigned time = TIME_IRIG;
  int32_t year = 0;
  Cut from, to;
  uint32_t every = 1;
};

const char HELP_HEAD[] =
    "Usage: nebtool convert REC.01 --registry FILE|DATASET (--select FILE.cfg | --list LIST.csv)\n"
    "                       -o OUT.csv [options]\n"
    "LIST.csv is a parameter list as 'nebtool consume make' reads it.\n"
    "Converts a recording to CSV: a header line, then one row per frame with the frame\n"
    "number, the time and, per parameter, its value and its validity status.\n"
    "\n";

const char HELP_TAIL[] =
    "\n"
    "Exit status: 0 done, 1 usage, 2 bad input, 3 output error, 130/143 stopped by\n"
    "SIGINT/SIGTERM. OUT.csv is replaced (or appended to) only when the run succeeds.\n";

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
      error =
          std::string("bad frame number or IRIG time '") + value +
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
    uint32_t year = 0;
    if (!parse_count(value, year) || year < 1970 || year > 9999) {
      error = std::string("--year takes a year from 1970 to 9999, not '") + value + "'";
      return false;
    }
    o.year = int32_t(year);
    return true;
  };
  auto every = [&o](const char* value, std::string& error) {
    if (parse_count(value, o.every)) return true;
    error = std::string("--every takes a whole number above 0, not '") + value + "'";
    return false;
  };
  auto circular = [&o](const char*, std::string&) {
    o.ring = RING_CIRCULAR;
    return true;
  };
  auto ring = [&o](const char* value, std::string& error) {
    if (parse_ring_mode(value, o.ring)) return true;
    error = ring_mode_error(value);
    return false;
  };
  return {
      "convert",
      HELP_HEAD,
      {
          option_heading("Input:"),
          text_option("--registry", "FILE|DATASET",
                      "the registry file, or DATASET: the one embedded in REC.01", o.registry),
          text_option("--select", "FILE.cfg", "the parameters, from a selection file", o.select),
          text_option("--list", "LIST.csv", "the parameters, from a parameter list", o.list),
          option_heading("Columns:"),
          flag_option("-x, --no-status", "leave out the NAME.status columns", o.status, false),
          flag_option("--allow-missing", "parameters that cannot be read get empty columns (else an error)",
                      o.allow_missing),
          flag_option("--byte-dump",
                      "Binary and Bitfield values as their bytes in memory order\n"
                      "(default: one hex number, the last byte first)",
                      o.byte_dump),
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
          call_option("-c", nullptr, nullptr, circular),
          call_option("--ring", "MODE", "circular (the recording is a ring), linear (the default) or auto",
                      ring),
          flag_option("--strict", "every warning is an error (exit 2, the output left as it was)", o.strict),
          option_heading("Output:"),
          text_option("-o, --output", "OUT.csv", "the CSV file to write; -o - writes to standard output",
                      o.output),
          flag_option("--append",
                      "add rows to an existing OUT.csv with the same header (a warning\n"
                      "when they do not come after its last row)",
                      o.append),
          flag_option("--progress", "show progress on standard error even when it is not a terminal",
                      o.progress),
          flag_option("--quiet", "no progress display", o.quiet),
      },
      HELP_TAIL,
  };
}

int parse_options(int argc, char** argv, ConvertOptions& o, bool& help) {
  std::vector<const char*> arguments;
  if (read_command_line(command_line(o), argc, argv, 1, arguments, help) != TOOL_OK) return TOOL_USAGE;
  if (help) return TOOL_OK;
  if (arguments.size() > 1) return usage_error("more than one recording given ('%s')", arguments[1]);
  if (!arguments.empty()) o.recording = arguments[0];
  if (o.recording == nullptr) return usage_error("no recording given%s", "");
  if (o.registry == nullptr) return usage_error("--registry FILE or --registry DATASET is needed%s", "");
  if ((o.select == nullptr) == (o.list == nullptr))
    return usage_error("give one of --select FILE.cfg and --list LIST.csv%s", "");
  if (o.output == nullptr) return usage_error("-o OUT.csv is needed%s", "");
  if (!cuts_in_order(o.from, o.to)) return usage_error("--from lies after --to%s", "");
  return TOOL_OK;
}

// ------------------------------------------------------------ stop signals

// nebtool's handler (tool_support.cpp) only records the signal; the loop
// looks at it after each row.
volatile std::sig_atomic_t& stop_signal = tool_stop_signal;

void install_stop_handlers() { install_tool_stop_handlers(); }

int stop_status() { return tool_stop_status(); }

// ------------------------------------------------------------ run records

// The value field of the last row, kept with the value it shows: a value
// that has not changed since (many do not, from one frame to the next) is
// copied instead of formatted again. Kept for the formats that cost most,
// text and floats.
struct TextCache {
  bool valid = false;
  std::vector<uint8_t> value;
  std::vector<char> text;
  size_t length = 0;
};

struct FloatCache {
  bool valid = false;
  uint32_t word = 0;
  uint8_t length = 0;
  char text[FLOAT_FIELD_MAX];
};

// One selected parameter as the rows show it.
struct ParameterColumn {
  const ParamTypeInfo* info = nullptr;  // nullptr: cannot be read, empty columns
  int32_t row = -1;
  uint32_t bytes = 0;  // Binary, Bitfield, Text: the bytes the read delivers
  TextCache cache;
  FloatCache float_cache;
};

struct FrameStats {
  uint64_t expected = 0;  // frames the segments held at the start
  uint64_t read = 0;
  uint64_t rows = 0;
  uint64_t gaps = 0, missing = 0, backsteps = 0;
  uint32_t gap_after = 0, gap_at = 0;  // the first gap
  uint64_t bad_times = 0;
  uint64_t untimed = 0;  // left out of a time range: no time of day
  bool ended_by_cut = false;
  // The times of the first and the last frame read.
  IrigTime first_time{}, last_time{};
  NumberScan ordered;               // every frame, in reading order
  uint32_t segment_after_gap = 0;   // a segment beyond the first missing one; 0: none
  bool segments_end_early = false;  // at a segment that is not a regular file (reported)
  RingWatch ring;                   // the frame numbers for the ring warnings
};

struct ConvertRun {
  ConvertOptions o;
  bool circular = false;
  RecordingSet set{};
  DatasetHeader header{};
  RegistryImage image{};
  FrameSource source{};
  Pdd pdd;
  SelectionTable selection{};
  DecodeArea area{};
  Engine engine;               // the frame loop, with the read plan the row threads capture with
  std::vector<uint32_t> shown;  // per column: the bytes a Binary, Bitfield or Text column shows
  IrigTime time{};
  std::vector<ConfigRecord> records;
  std::vector<ParameterColumn> columns;
  std::vector<uint32_t> values;  // the typed reads' destination
  TimeTrack track;
  OutputFile out;
  ProgressDisplay progress;
  FrameStats stats;
  TextBuffer row;
  std::vector<char> last_values;  // --changes: the parameter columns of the last row
  int warnings = 0;               // what --strict turns into a failure
  CutSpan span;                   // the recording's first and last frame, for the cuts
  CutCheck cut_check = CUTS_FIT;  // cuts placed during the run that keep no frame
  const Cut* cut_outside = nullptr;
  uint32_t first_row = 0;     // frame number of the first row written
  bool append_after = false;  // --append to a file with rows: append_last is its last row's frame
  uint32_t append_last = 0;
};

void warn(ConvertRun& r, const char* format, ...) NEB_PRINTF(2, 3);
void warn(ConvertRun& r, const char* format, ...) {
  fputs("nebtool: warning: ", stderr);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
  r.warnings += 1;
}

// ------------------------------------------------------------ recording

// Where nebtool convert takes each kind of file; the recording is its
// first argument.
const InputHints CONVERT_HINTS = {{
    nullptr,                                        // recording
    "--registry takes a registry file or DATASET",  // registry
    "--select takes a selection file",              // selection file
    "--list takes a parameter list",                // parameter list
}};

int find_segments(ConvertRun& r) {
  const ConvertOptions& o = r.o;
  if (refuse_input_of_other_kind(o.recording, INPUT_RECORDING, CONVERT_HINTS,
                                 "nebtool convert takes a recording segment such as REC.01"))
    return TOOL_BAD_INPUT;
  int parsed = parse_recording_name(o.recording, r.set);
  if (parsed == -2) {
    tool_error("%s: the name before the segment number is longer than %d characters", o.recording,
               BASE_NAME_FIELD - 1);
    return TOOL_BAD_INPUT;
  }
  if (parsed != 0) {
    tool_error("%s: no segment number after a '.' (name a segment file such as NAME.01)", o.recording);
    return TOOL_BAD_INPUT;
  }
  if (r.set.first_segment != 1 && is_dataset_keyword(o.registry)) {
    tool_error(
        "convert: %s: --registry DATASET needs the first segment (.01), the one that holds the registry",
        o.recording);
    return TOOL_BAD_INPUT;
  }
  errno = 0;
  r.set.frame_size = probe_frame_size(o.recording, r.set.first_segment);
  if (r.set.frame_size == PROBE_CANNOT_OPEN) {
    tool_error("%s: cannot be opened: %s", o.recording, strerror(errno));
    return TOOL_BAD_INPUT;
  }
  if (r.set.frame_size == PROBE_NOT_REGULAR) {
    tool_error("%s: not a regular file (a pipe, device or directory is not read)", o.recording);
    return TOOL_BAD_INPUT;
  }
  if (r.set.frame_size == PROBE_FORMAT_ERROR) {
    tool_error(
        "convert: %s: not a recording: too short, or no frame marker where its second frame would start",
        o.recording);
    return TOOL_BAD_INPUT;
  }
  int counted = count_segments(r.set);
  if (counted == -1) {
    tool_error("%s: a segment file name would be longer than %d characters", o.recording,
               SEGMENT_NAME_FIELD - 1);
    return TOOL_BAD_INPUT;
  }
  if (counted == COUNT_NOT_REGULAR) {
    char name[SEGMENT_NAME_FIELD];
    segment_file_name(r.set, r.set.first_segment + uint32_t(r.set.segment_count), name);
    warn(r, "%s: not a regular file, so the recording ends before it", name);
    r.stats.segments_end_early = true;
  }
  return TOOL_OK;
}

bool segment_exists(const RecordingSet& set, uint32_t number) {
  char name[SEGMENT_NAME_FIELD];
  if (segment_file_name(set, number, name) != 0) return false;
  FILE* file = fopen(name, "rb");
  if (file != nullptr) fclose(file);
  return file != nullptr;
}

// Segments past the first missing one are never read; a few numbers past
// the gap are looked at.
constexpr uint32_t SEGMENTS_PAST_GAP = 8;

void look_past_last_segment(ConvertRun& r) {
  uint32_t missing = r.set.first_segment + uint32_t(r.set.segment_count);
  for (uint32_t n = missing + 1; n <= missing + SEGMENTS_PAST_GAP && n > missing; ++n) {
    if (segment_exists(r.set, n)) {
      r.stats.segment_after_gap = n;
      return;
    }
  }
}

// Frames of the named file (a ring is one file, read alone).
uint64_t frames_in_named_file(const ConvertRun& r) {
  uint64_t size = file_size_of(r.o.recording);
  uint64_t start = r.set.first_segment == 1 ? uint64_t(DATASET_PREFIX_SIZE) : 0;
  return size > start ? (size - start) / uint64_t(r.set.frame_size) : 0;
}

int report_open_failure(const ConvertRun& r) {
  const char* name = r.o.recording;
  uint64_t size = file_size_of(name);
  if (size < uint64_t(DATASET_HEADER_SIZE))
    tool_error("%s: cannot be opened, or too short for the dataset header", name);
  else
    tool_error("%s: too short for the embedded registry (%lld bytes, %lld needed)", name, (long long)size,
               (long long)DATASET_PREFIX_SIZE);
  return TOOL_BAD_INPUT;
}

int decide_reading_order(ConvertRun& r) {
  if (decide_ring(r.o.ring, r.o.recording, r.o.registry, r.set, &stop_signal, r.circular) < 0)
    return report_open_failure(r);
  return TOOL_OK;
}

int open_frames(ConvertRun& r) {
  r.source.stop = &stop_signal;
  int opened =
      open_recording(r.o.recording, "", r.o.registry, r.circular, r.set, r.header, r.image.bytes, r.source);
  if (opened == RECORDING_STOPPED) return stop_status();
  if (opened != 0) return report_open_failure(r);
  r.stats.expected = r.circular ? frames_in_named_file(r) : r.set.total_frames;
  std::string ring = ring_segments_warning(r.o.recording, r.circular, r.set);
  if (!ring.empty()) warn(r, "%s", ring.c_str());
  if (!r.circular && !r.stats.segments_end_early) look_past_last_segment(r);
  return TOOL_OK;
}

// ------------------------------------------------------------ registry

const char* registry_reason(const Pdd& pdd, int status) {
  switch (status) {
    case PDD_TOO_MANY_ENTRIES:
      return "larger than a registry image (4194304 bytes)";
    case PDD_BAD_ENDIAN:
      return "not a registry: its first word is not the endian marker 0xFFFE0100";
    case PDD_BAD_SIZE:
      return "its size word is larger than 4194304 bytes";
    case PDD_BAD_TERMINATOR:
      return "no table terminator 0x21412654 at the end of its size";
    default:
      return pdd_init_failure_text(pdd);
  }
}

int start_registry(ConvertRun& r) {
  r.pdd.image = &r.image;
  bool embedded = is_dataset_keyword(r.o.registry);
  std::string name = embedded ? std::string(r.o.recording) + " (embedded registry)" : r.o.registry;
  if (!embedded) {
    if (refuse_input_of_other_kind(r.o.registry, INPUT_REGISTRY, CONVERT_HINTS)) return TOOL_BAD_INPUT;
    // Only a regular file is opened (a FIFO would make the load wait).
    FILE* file = open_input(r.o.registry);
    if (file == nullptr) return TOOL_BAD_INPUT;
    fclose(file);
  }
  errno = 0;
  int status = pdd_load(r.pdd, r.o.registry);
  if (status == PDD_FILE_NOT_FOUND) {
    tool_error("%s: cannot be opened: %s", name.c_str(), strerror(errno));
    return TOOL_BAD_INPUT;
  }
  if (status == PDD_OK) status = pdd_check_header(r.pdd);
  if (status == PDD_OK) status = pdd_open_tables(r.pdd);
  if (status == PDD_OK) status = pdd_setup_buffers(r.pdd);
  if (status == PDD_OUT_OF_MEMORY) {
    tool_error("%s: not enough memory for its message buffers", name.c_str());
    return TOOL_BAD_INPUT;
  }
  if (status != PDD_OK) {
    tool_error("%s: registry refused: %s", name.c_str(), registry_reason(r.pdd, status));
    return TOOL_BAD_INPUT;
  }
  return TOOL_OK;
}

// ------------------------------------------------------------ selection

const char* problem_text(SelectionProblem problem) {
  switch (problem) {
    case ENTRY_NOT_FOUND:
      return "not in the registry";
    case ENTRY_OUTSIDE_BUFFER:
      return "the registry places it (or its status) outside its message buffer";
    case ENTRY_TOO_LARGE:
      return "too large for the value buffer";
    case ENTRY_USABLE:
      break;
  }
  return "";
}

uint32_t registry_bytes(const Pdd& pdd, int32_t type, int32_t row) {
  ParamRow p;
  if (!pdd_param_row(pdd, type, uint32_t(row), p) || p.info->w_length == NO_WORD) return 0;
  return p.length;
}

// Resolves every record. A parameter that cannot be read, or that the
// selection gives another type than the registry, is an error unless
// --allow-missing (then the first gets empty columns, the second is read
// as the registry says). Returns TOOL_OK or TOOL_BAD_INPUT.
int resolve_selection(ConvertRun& r, const char* source_name) {
  int refused = 0;
  const char* prefix = r.o.allow_missing ? "warning: " : "";
  r.columns.resize(r.records.size());
  for (uint32_t i = 0; i < r.records.size(); ++i) {
    const ConfigRecord& rec = r.records[i];
    DMapEntry& e = r.selection.entries[i];
    SelectionProblem problem = load_config_record(r.pdd, rec, i, e, nullptr);
    if (problem != ENTRY_USABLE) {
      ++refused;
      tool_error("%s%s: %s (Func %d Inst %d Chan %d Param %d): %s", prefix, source_name, rec.name,
                 int(rec.func), int(rec.inst), int(rec.chan), int(rec.param), problem_text(problem));
      continue;
    }
    ParameterColumn& c = r.columns[i];
    c.info = param_type_info(e.param_type);
    c.row = e.registry_index;
    if (rec.ptype != e.param_type) {
      ++refused;
      tool_error("%s%s: %s: the selection names it %s, the registry holds it as %s", prefix, source_name,
                 rec.name, param_type_name(rec.ptype), param_type_name(e.param_type));
    }
    if (c.info->value_bytes == 0) {
      c.bytes = registry_bytes(r.pdd, e.param_type, e.registry_index);
      if (int64_t(rec.dpsize) != (int64_t(c.bytes) + 3) / 4)
        warn(r,
             "%s: %s: the selection gives %d words, the registry %u bytes; the registry's bytes are written",
             source_name, rec.name, int(rec.dpsize), unsigned(c.bytes));
    }
  }
  r.selection.count = uint32_t(r.records.size());
  if (refused > 0 && !r.o.allow_missing) {
    tool_error(
        "%s: %d parameter%s cannot be read as selected (--allow-missing writes empty columns for "
        "the missing and reads the mistyped as the registry says)",
        source_name, refused, refused == 1 ? "" : "s");
    return TOOL_BAD_INPUT;
  }
  return TOOL_OK;
}

int list_error(const char* file_name, const ParamListError& error) {
  tool_error("%s", param_list_error_text(file_name, error).c_str());
  return TOOL_BAD_INPUT;
}

// --list: the parameter list, completed from the registry like `nebtool
// consume make` does, gives the selection records.
int load_list(ConvertRun& r) {
  if (refuse_input_of_other_kind(r.o.list, INPUT_PARAM_LIST, CONVERT_HINTS)) return TOOL_BAD_INPUT;
  std::string text;
  if (!read_whole_file(r.o.list, text)) return TOOL_BAD_INPUT;
  std::vector<ParamListEntry> entries;
  ParamListError error;
  if (!parse_param_list(text, entries, error)) return list_error(r.o.list, error);
  if (entries.size() > size_t(MAX_CONFIG_RECORDS)) {
    tool_error("%s: names %llu parameters, more than %d", r.o.list, (unsigned long long)entries.size(),
               MAX_CONFIG_RECORDS);
    return TOOL_BAD_INPUT;
  }
  if (!resolve_param_list(entries, &r.pdd, r.o.allow_missing, error)) return list_error(r.o.list, error);
  for (const ParamListEntry& e : entries) r.records.push_back(e.record);
  return resolve_selection(r, r.o.list);
}

// Column names that occur twice: CSV readers rename or drop the later ones.
void check_column_names(ConvertRun& r, const char* source_name) {
  std::set<std::string> seen = {"frame"};
  if (r.o.time & TIME_IRIG) seen.insert({"day", "time"});
  if (r.o.time & TIME_ISO) seen.insert("datetime");
  if (r.o.time & TIME_SECONDS) seen.insert("seconds");
  for (const ConfigRecord& rec : r.records) {
    for (const char* suffix : {"", ".status"}) {
      if (*suffix != '\0' && !r.o.status) continue;
      std::string name = std::string(rec.name) + suffix;
      if (!seen.insert(name).second)
        warn(r, "%s: the column name %s occurs more than once (CSV readers may rename the later one)",
             source_name, name.c_str());
    }
  }
}

int load_selection(ConvertRun& r) {
  const char* source_name = r.o.list != nullptr ? r.o.list : r.o.select;
  int status =
      r.o.list != nullptr ? load_list(r) : read_selection_records(r.o.select, r.records, CONVERT_HINTS);
  if (status == TOOL_OK && r.o.list == nullptr) status = resolve_selection(r, r.o.select);
  if (status == TOOL_OK) check_column_names(r, source_name);
  return status;
}

// ------------------------------------------------------------ rows

void put_name_field(TextBuffer& row, const char* name, const char* suffix) {
  std::string text = std::string(name) + suffix;
  row.put(',');
  row.advance(put_text_field(row.room(text_field_room(text.size())),
                             reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string header_line(const ConvertRun& r) {
  TextBuffer h;
  h.put("frame", 5);
  if (r.o.time & TIME_IRIG) h.put(",day,time", 9);
  if (r.o.time & TIME_ISO) h.put(",datetime", 9);
  if (r.o.time & TIME_SECONDS) h.put(",seconds", 8);
  for (const ConfigRecord& rec : r.records) {
    put_name_field(h, rec.name, "");
    if (r.o.status) put_name_field(h, rec.name, ".status");
  }
  h.put('\n');
  return std::string(h.bytes.data(), h.used);
}

// A text field through the column's cache.
char* put_cached_text(TextCache& cache, char* p, const uint8_t* value, size_t count) {
  if (count == 0) return p;
  if (cache.valid && memcmp(cache.value.data(), value, count) == 0) {
    if (cache.length > 0) memcpy(p, cache.text.data(), cache.length);
    return p + cache.length;
  }
  char* end = put_text_field(p, value, count);
  cache.value.assign(value, value + count);
  cache.text.assign(p, end);
  cache.length = size_t(end - p);
  cache.valid = true;
  return end;
}

// A float field through the column's cache; `p` has room for
// FLOAT_FIELD_MAX bytes.
char* put_cached_float(FloatCache& cache, char* p, uint32_t word) {
  if (!cache.valid || cache.word != word) {
    float f;
    memcpy(&f, &word, 4);
    cache.length = uint8_t(put_float_field(cache.text, f) - cache.text);
    cache.word = word;
    cache.valid = true;
  }
  memcpy(p, cache.text, FLOAT_FIELD_MAX);
  return p + cache.length;
}

// The value and status columns of every parameter for the frame just
// decoded: one typed read each. A read that delivers fewer than four bytes
// finds the first word zeroed, so a one-byte value reads as 0 to 255.
void put_parameter_columns(const Pdd& pdd, std::vector<ParameterColumn>& columns, bool with_status,
                           bool byte_dump, uint32_t* values, TextBuffer& row) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(values);
  for (ParameterColumn& c : columns) {
    if (c.info == nullptr) {
      row.put(with_status ? ",," : ",", with_status ? 2 : 1);
      continue;
    }
    uint32_t status = 0;
    if (c.info->value_bytes != 4) values[0] = 0;
    c.info->read(pdd, c.row, values, &status);
    char* p = row.room(text_field_room(c.bytes) + 2 * NUMBER_FIELD_ROOM);
    *p++ = ',';
    switch (c.info->kind) {
      case ValueKind::FLOAT:
        p = put_cached_float(c.float_cache, p, values[0]);
        break;
      case ValueKind::SIGNED:
        p = put_int_field(p, int32_t(values[0]));
        break;
      case ValueKind::UNSIGNED:
        p = put_uint_field(p, values[0]);
        break;
      case ValueKind::HEX_BYTES:
        p = put_hex_field(p, bytes, c.bytes, byte_dump);
        break;
      case ValueKind::TEXT_BYTES:
        p = put_cached_text(c.cache, p, bytes, c.bytes);
        break;
    }
    if (with_status) {
      *p++ = ',';
      p = put_uint_field(p, status);
    }
    row.advance(p);
  }
}

// A datetime column left empty is counted for the report at the end.
void note_time_columns(ConvertRun& r) {
  if ((r.o.time & TIME_ISO) && !iso_date_valid(r.track.year, r.time)) ++r.stats.bad_times;
}

void put_time_columns(ConvertRun& r, uint32_t frame_number) {
  note_time_columns(r);
  char* p = r.row.room(TIME_TEXT_MAX);
  r.row.advance(
      put_time_fields(p, r.o.time, frame_number, r.time, r.track.year, r.track.now_us - r.track.first_us));
}

// --changes: the parameter columns are those of the last row written (none
// yet: not the same). Without parameter columns every row is the same as
// the one before, so only the first is written.
bool same_values(const ConvertRun& r, const char* now, size_t length) {
  if (r.stats.rows == 0 || length != r.last_values.size()) return false;
  return length == 0 || memcmp(now, r.last_values.data(), length) == 0;
}

void count_row(ConvertRun& r, uint32_t frame_number) {
  if (r.stats.rows++ == 0) r.first_row = frame_number;
}

// Builds and writes the row of the frame just decoded (with --changes only
// when its parameter columns differ from the last row's). false once a
// write has failed.
bool write_row(ConvertRun& r, uint32_t frame_number) {
  r.row.used = 0;
  put_time_columns(r, frame_number);
  size_t prefix = r.row.used;
  put_parameter_columns(r.pdd, r.columns, r.o.status, r.o.byte_dump, r.values.data(), r.row);
  if (r.o.changes) {
    size_t length = r.row.used - prefix;
    const char* now = r.row.bytes.data() + prefix;
    if (same_values(r, now, length)) return true;
    r.last_values.assign(now, now + length);
  }
  r.row.put('\n');
  count_row(r, frame_number);
  return write_output(r.out, r.row.bytes.data(), r.row.used);
}

// ------------------------------------------------------------ conversion loop

void note_frame_number(ConvertRun& r, uint32_t number) {
  FrameStats& s = r.stats;
  if (s.ordered.any && number != s.ordered.last + 1) {
    if (number > s.ordered.last) {
      if (s.gaps == 0) s.gap_after = s.ordered.last, s.gap_at = number;
      ++s.gaps;
      s.missing += uint64_t(number - s.ordered.last - 1);
    } else {
      ++s.backsteps;
    }
  }
  watch_frame(s.ring, r.source, number);
  scan_number(s.ordered, number);
}

// Moves the time track on to this frame. At the first frame with a valid
// time the year (from the creation time, unless --year) and the time cuts
// are placed (those not placed before the run). True when it is that frame.
bool follow_time(ConvertRun& r) {
  if (r.stats.read == 0) {
    r.track = TimeTrack{};
    r.track.year = r.o.year;
  }
  bool anchored = r.track.anchored;
  track_time(r.track, r.time);
  if (anchored || !r.track.anchored) return false;
  if (r.o.year == 0 && r.set.first_segment == 1)
    r.track.year = year_near_creation(int64_t(load_u64le(r.header.bytes)), r.time);
  place_cuts(r.o.from, r.o.to, r.track);
  if (!r.span.start_timed) {
    r.span.start_timed = true;
    r.span.start_us = r.track.now_us;
    r.span.end_timed = r.span.end_timed && r.span.end_us >= r.span.start_us;
  }
  return true;
}

// A --to without a day after a --from frame number is placed at the first
// frame with a valid time that --from keeps. True when it is that frame.
bool place_late_to(ConvertRun& r, uint32_t number) {
  Cut& to = r.o.to;
  if (to.kind != Cut::TIME || to.placed || r.o.from.kind != Cut::FRAME || !r.track.now_valid ||
      number < r.o.from.frame)
    return false;
  place_cut_after(to, r.track.now_us);
  return true;
}

// A frame whose IRIG time is no time of day lies in no time range: it is
// left out (and counted), and it does not end the reading.
bool outside_range(ConvertRun& r, uint32_t number) {
  const Cut &from = r.o.from, &to = r.o.to;
  if ((from.kind == Cut::TIME || to.kind == Cut::TIME) && !r.track.now_valid) {
    ++r.stats.untimed;
    return true;
  }
  return (from.kind == Cut::FRAME && number < from.frame) ||
         (from.kind == Cut::TIME && r.track.now_us < from.at_us) ||
         (to.kind == Cut::FRAME && number > to.frame);
}

// The reading ends at the first frame past --to (a --to waiting for
// --from's frame is not placed yet).
bool past_to(const ConvertRun& r, uint32_t number) {
  const Cut& c = r.o.to;
  return (c.kind == Cut::FRAME && number > c.frame) ||
         (c.kind == Cut::TIME && c.placed && r.track.now_valid && r.track.now_us > c.at_us);
}

// The frame filter of the engine, before each frame's decode: the time
// track, the frame statistics and the cuts. END once the reading has ended
// (past --to, or a cut placed now that keeps no frame); SKIP for a frame
// the cuts leave out.
FrameChoice choose_frame(void* context, uint32_t number, const IrigTime& time) {
  ConvertRun& r = *static_cast<ConvertRun*>(context);
  r.time = time;
  bool placed = follow_time(r);
  placed = place_late_to(r, number) || placed;
  if (r.stats.read == 0) r.stats.first_time = r.time;
  r.stats.last_time = r.time;
  ++r.stats.read;
  note_frame_number(r, number);
  if (placed) {
    // The frames before this one had no time, or lay before --from: no row
    // has been written yet.
    r.cut_check = check_cuts(r.o.from, r.o.to, r.span, &r.cut_outside);
    if (r.cut_check != CUTS_FIT) {
      r.stats.ended_by_cut = true;
      return FrameChoice::END;
    }
  }
  if (past_to(r, number)) {
    r.stats.ended_by_cut = true;
    return FrameChoice::END;
  }
  return outside_range(r, number) ? FrameChoice::SKIP : FrameChoice::KEEP;
}

void show_progress(void* context, uint64_t) {
  ConvertRun& r = *static_cast<ConvertRun*>(context);
  progress_update(r.progress, r.stats.read);
}

// Opens the engine on the selection. Only the buffers that the rows read
// (their values and their Status parameters) are decoded; the continuity
// test and the rate-group swaps run for every frame as ever, so the rows are
// those of the full decode (with `full`, every buffer is, and the rows come
// from the buffers). The columns show all the bytes the read of a Binary,
// Bitfield or Text value delivers.
void open_engine(ConvertRun& r, bool full, uint32_t threads) {
  r.shown.assign(r.columns.size(), 0);
  for (size_t i = 0; i < r.columns.size(); ++i)
    if (r.columns[i].info != nullptr && r.columns[i].info->value_bytes == 0)
      r.shown[i] = uint32_t(std::min<uint64_t>((uint64_t(r.columns[i].bytes) + 3) / 4 * 4, VALUE_BUFFER_WORDS * 4));
  EngineInputs in;
  in.source = &r.source;
  in.pdd = &r.pdd;
  in.area = &r.area;
  in.selection = &r.selection;
  in.count = r.selection.count;
  in.records = r.records.data();
  in.shown_bytes = r.shown.data();
  EngineOptions options;
  options.threads = threads;
  options.full_decode = full;
  options.group_status = r.o.status;
  options.every = r.o.every;
  options.choose = choose_frame;
  options.choose_context = &r;
  options.stop = &stop_signal;
  options.progress = show_progress;
  options.progress_context = &r;
  engine_open(r.engine, in, options);
}

// ------------------------------------------------------------ rows on threads
//
// The frames are read and decoded in order on one thread, which captures
// for every kept row what its time columns need and the bytes the read plan
// reads; worker threads make the rows from the captures; this thread
// writes the rows in frame order and, with --changes, leaves out a row whose
// parameter columns are those of the row before.

// Capture layout: the year of the datetime column (i32, 4 bytes free), the
// seconds since the first frame in microseconds (i64), then the read plan's
// capture, which holds the frame number and IRIG time, from TIME_SLOT on.
constexpr uint32_t TIME_SLOT = 16;
constexpr uint64_t THREADED_ROW_LIMIT = 4u << 20;

// What one worker uses of its own: the caches of the Float and Text
// columns, in column order (cache_of gives a column's index).
struct RowWorker {
  std::vector<FloatCache> floats;
  std::vector<TextCache> texts;
};

struct Threaded {
  ConvertRun& r;
  RowWorker* workers;
  std::vector<uint32_t> cache_of;  // per column: its cache in RowWorker
  bool write_failed = false;
};

// The read plan's step reads what the column shows (one decision per
// column in make_row rests on it).
bool step_matches(RowOp op, ValueKind kind) {
  switch (op) {
    case RowOp::FLOAT:
      return kind == ValueKind::FLOAT;
    case RowOp::INT:
    case RowOp::STATUS:
      return kind == ValueKind::SIGNED;
    case RowOp::UINT:
    case RowOp::ENUM:
      return kind == ValueKind::UNSIGNED;
    case RowOp::HEX:
      return kind == ValueKind::HEX_BYTES;
    case RowOp::TEXT:
      return kind == ValueKind::TEXT_BYTES;
    case RowOp::NOT_FOUND:
      break;
  }
  return false;
}

// Longest row the workers can make, or 0 when the read plan's captures do
// not hold what convert's columns show (the rows then come from the buffers).
uint64_t threaded_row_bytes(const ConvertRun& r) {
  const ReadPlan& plan = r.engine.reads;
  if (plan.row_bytes_max > READ_PLAN_ROW_LIMIT || plan.steps.size() != r.columns.size()) return 0;
  // The time columns and the line feed; room for the whole field a cached
  // float copies at the end.
  uint64_t bytes = TIME_TEXT_MAX + 1 + NUMBER_FIELD_ROOM;
  for (size_t i = 0; i < r.columns.size(); ++i) {
    const ParameterColumn& c = r.columns[i];
    const RowStep& s = plan.steps[i];
    if ((c.info == nullptr) != (s.op == RowOp::NOT_FOUND)) return 0;
    if (c.info != nullptr && !step_matches(s.op, c.info->kind)) return 0;
    if (c.info != nullptr && c.info->value_bytes == 0 && s.copied != c.bytes) return 0;
    // Two separators, the value (a float takes at most 15 bytes) and the
    // status.
    bytes += 2 + std::max<uint64_t>(16, text_field_room(c.bytes)) + 10;
  }
  return bytes <= THREADED_ROW_LIMIT ? bytes : 0;
}

// On the decoding thread, for every kept row: what its time columns need.
void capture_time_columns(void* context, uint32_t, const IrigTime&, uint8_t* capture) {
  ConvertRun& r = static_cast<Threaded*>(context)->r;
  note_time_columns(r);
  int64_t elapsed_us = r.track.now_us - r.track.first_us;
  memcpy(capture, &r.track.year, 4);
  memset(capture + 4, 0, 4);
  memcpy(capture + 8, &elapsed_us, 8);
}

inline char* put_status_field(char* p, uint32_t status) {
  *p++ = ',';
  if (status < 10) {
    *p = char('0' + status);
    return p + 1;
  }
  return put_uint_field(p, status);
}

// The row of a capture: the frame and time columns, then the parameter
// columns straight from the read plan's steps, one typed read and one field
// per step.
uint32_t make_row(const void* context, uint32_t worker, const uint8_t* capture, char* out, uint64_t* reach) {
  const Threaded& t = *static_cast<const Threaded*>(context);
  const ConvertRun& r = t.r;
  const bool with_status = r.o.status, byte_dump = r.o.byte_dump;
  const uint8_t* frame = capture + TIME_SLOT;
  int32_t year;
  int64_t elapsed_us;
  memcpy(&year, capture, 4);
  memcpy(&elapsed_us, capture + 8, 8);
  char* p =
      put_time_fields(out, r.o.time, capture_frame_number(frame), capture_time(frame), year, elapsed_us);
  const uint64_t time_length = uint64_t(p - out);
  RowWorker& w = t.workers[worker];
  const RowStep* steps = r.engine.reads.steps.data();
  // The capture was written on another core; its lines are fetched in one
  // sweep rather than one miss at a time in the order of the steps.
  prefetch_lines(frame, r.engine.reads.capture_bytes);
  const uint32_t* cache_of = t.cache_of.data();
  for (size_t i = 0, n = r.engine.reads.steps.size(); i < n; ++i) {
    const RowStep& s = steps[i];
    *p++ = ',';
    switch (s.op) {
      case RowOp::NOT_FOUND:
        if (with_status) *p++ = ',';
        continue;
      case RowOp::FLOAT: {
        float f = read_plan_float(frame, s);
        uint32_t word;
        memcpy(&word, &f, 4);
        p = put_cached_float(w.floats[cache_of[i]], p, word);
        break;
      }
      case RowOp::INT:
        p = put_int_field(p, int32_t(read_plan_masked(frame, s) + s.int_bias));
        break;
      case RowOp::UINT:
        p = put_uint_field(p, read_plan_masked(frame, s) + s.int_bias);
        break;
      case RowOp::ENUM:
        p = put_uint_field(p, uint8_t(read_plan_masked(frame, s)));
        break;
      case RowOp::STATUS:
        p = put_uint_field(p, read_plan_status_value(frame, s));
        break;
      case RowOp::HEX:
        p = put_hex_field(p, frame + s.at, s.copied, byte_dump);
        break;
      case RowOp::TEXT:
        p = put_cached_text(w.texts[cache_of[i]], p, frame + s.at, s.copied);
        break;
    }
    if (with_status) p = put_status_field(p, read_plan_step_status(frame, s));
  }
  *p++ = '\n';
  *reach = time_length;  // where the parameter columns begin, for --changes
  return uint32_t(p - out);
}

bool take_row(void* context, const uint8_t* capture, const char* text, uint32_t length,
              uint64_t time_length) {
  Threaded& t = *static_cast<Threaded*>(context);
  ConvertRun& r = t.r;
  if (r.o.changes) {
    uint32_t prefix = uint32_t(time_length);
    const char* now = text + prefix;
    size_t values = length - 1 - prefix;  // without the line feed
    if (same_values(r, now, values)) return true;
    r.last_values.assign(now, now + values);
  }
  count_row(r, capture_frame_number(capture + TIME_SLOT));
  if (!write_output(r.out, text, length)) {
    t.write_failed = true;
    return false;
  }
  return stop_signal == 0;
}

// The row of the frame just decoded, from the buffers.
bool row_from_buffers(void* context, uint32_t frame_number, const IrigTime&) {
  Threaded& t = *static_cast<Threaded*>(context);
  if (write_row(t.r, frame_number)) return true;
  t.write_failed = true;
  return false;
}

// Rows made from frame captures on `workers` threads (1: on this one), or
// from the buffers when the captures cannot make them. Returns TOOL_OK,
// TOOL_OUTPUT after a failed write, or the stop status.
int convert_on_engine(ConvertRun& r) {
  Threaded t{r, nullptr, {}};
  uint32_t floats = 0, texts = 0;
  for (const RowStep& s : r.engine.reads.steps)
    t.cache_of.push_back(s.op == RowOp::FLOAT ? floats++ : s.op == RowOp::TEXT ? texts++ : 0);
  uint32_t threads = r.engine.options.threads;
  std::vector<RowWorker> row_workers(threads == 0 ? engine_threads_from_environment() : threads);
  for (RowWorker& w : row_workers) {
    w.floats.resize(floats);
    w.texts.resize(texts);
  }
  t.workers = row_workers.data();
  EngineSink sink;
  sink.context = &t;
  sink.prefix_bytes = TIME_SLOT;
  sink.fill_prefix = capture_time_columns;
  sink.row_bytes_max = threaded_row_bytes(r);
  sink.make_row = make_row;
  sink.take_row = take_row;
  sink.row_from_buffers = row_from_buffers;
  engine_run(r.engine, sink);
  if (t.write_failed) return TOOL_OUTPUT;
  return stop_signal != 0 ? stop_status() : TOOL_OK;
}

// ------------------------------------------------------------ end of run

void report_reading(ConvertRun& r) {
  const FrameStats& s = r.stats;
  const char* name = r.o.recording;
  if (!s.ended_by_cut && s.read < s.expected)
    warn(r,
         "%s: read %" PRIu64 " of the %" PRIu64
         " frames its segments held at the start (a segment shrank, vanished or could not be read)",
         name, s.read, s.expected);
  if (s.segment_after_gap != 0) {
    char missing[SEGMENT_NAME_FIELD], after[SEGMENT_NAME_FIELD];
    segment_file_name(r.set, r.set.first_segment + uint32_t(r.set.segment_count), missing);
    segment_file_name(r.set, s.segment_after_gap, after);
    warn(r, "%s: segment %s is missing, so %s (and any segment after it) was not read", name, missing, after);
  }
  if (s.gaps > 0)
    warn(r,
         "%s: %" PRIu64 " gaps in the frame numbering, %" PRIu64
         " frame numbers missing (the first gap after frame %" PRIu32 ", before frame %" PRIu32 ")",
         name, s.gaps, s.missing, s.gap_after, s.gap_at);
  std::string wrap = ring_wrap_warning(name, s.ring);
  if (!wrap.empty()) warn(r, "%s", wrap.c_str());
  std::string ring = s.ended_by_cut ? std::string() : ring_look_warning(name, r.circular, r.set, s.ring);
  if (!ring.empty()) {
    warn(r, "%s", ring.c_str());
  } else if (s.backsteps > 0) {
    warn(r, "%s: the frame numbers go back %" PRIu64 " times", name, s.backsteps);
  }
  if (s.untimed > 0)
    warn(r,
         "%s: %" PRIu64
         " frames with an IRIG time that is no time of day were left out of the --from/--to range",
         name, s.untimed);
  if (s.bad_times > 0)
    warn(r, "%s: %" PRIu64 " frames have an IRIG time that is not a date (their datetime column is empty)",
         name, s.bad_times);
}

// ------------------------------------------------------------ run sequence

bool is_iso_cut(const Cut& cut) { return cut.kind == Cut::TIME && cut.form == Cut::ISO; }

int check_iso_year(ConvertRun& r) {
  bool iso_cut = is_iso_cut(r.o.from) || is_iso_cut(r.o.to);
  if (!((r.o.time & TIME_ISO) || iso_cut) || r.o.year != 0) return TOOL_OK;
  int64_t created = r.set.first_segment == 1 ? int64_t(load_u64le(r.header.bytes)) : 0;
  if (created > 0) return TOOL_OK;
  tool_error("%s: no dataset creation time to take the year from; give --year YYYY for %s", r.o.recording,
             iso_cut ? "a datetime in --from/--to" : "--time iso");
  return TOOL_USAGE;
}

// The output must be none of the inputs: neither the registry, selection
// or list file, nor a segment of the recording, present or one that linear
// reading could still open. Checked before anything is written.
int refuse_output_that_is_input(ConvertRun& r) {
  RunInputs inputs;
  inputs.files[0] = is_dataset_keyword(r.o.registry) ? nullptr : r.o.registry;
  inputs.files[1] = r.o.select;
  inputs.files[2] = r.o.list;
  inputs.recording = r.o.recording;
  inputs.set = &r.set;
  inputs.linear = !r.circular;
  return refuse_input_output(r.o.output, inputs);
}

int report_cuts(ConvertRun& r, CutCheck check, const Cut* which) {
  if (!r.span.known) {
    // The ends as the run read them.
    r.span.known = true;
    r.span.first_frame = r.stats.ordered.first;
    r.span.last_frame = r.stats.ordered.last;
    r.span.first_time = r.stats.first_time;
    r.span.last_time = r.stats.last_time;
  }
  std::string span = span_text(r.span);
  if (check == CUT_OUTSIDE)
    tool_error("convert: %s: %s %s lies outside the recording (%s)", r.o.recording,
               which == &r.o.from ? "--from" : "--to", which->text, span.c_str());
  else
    tool_error("convert: %s: %s keeps no frame (%s)", r.o.recording, cuts_text(r.o.from, r.o.to).c_str(),
               span.c_str());
  return TOOL_BAD_INPUT;
}

// The cuts are placed and checked before the run where the recording's
// first and last frame tell: a cut that keeps no frame, or a time that is
// none of the recording, is refused before the output is touched. What the
// ends cannot tell (a --from frame number past the last frame: the numbers
// may go back on the way) is found at the end of the run.
int place_cuts_up_front(ConvertRun& r) {
  if (r.o.from.kind == Cut::NONE && r.o.to.kind == Cut::NONE) return TOOL_OK;
  RecordingEnds ends;
  if (find_recording_ends(r.o.recording, r.source, ends) != 0) return TOOL_OK;
  int32_t year = r.o.year;
  if (year == 0 && r.set.first_segment == 1)
    year = year_near_creation(int64_t(load_u64le(r.header.bytes)), ends.first_time);
  r.span = span_of_ends(ends, year);
  if (r.span.start_timed) {
    // The track as the run starts it: anchored at the first frame.
    TimeTrack track;
    track.year = year;
    track_time(track, ends.first_time);
    place_cuts(r.o.from, r.o.to, track);
  }
  const Cut* which = nullptr;
  CutCheck check = check_cuts(r.o.from, r.o.to, r.span, &which);
  return check == CUTS_FIT ? TOOL_OK : report_cuts(r, check, which);
}

int start_up(ConvertRun& r) {
  int (*const steps[])(ConvertRun&) = {find_segments,  decide_reading_order, refuse_output_that_is_input,
                                       open_frames,    check_iso_year,       place_cuts_up_front,
                                       start_registry,
                                       load_selection};
  for (auto step : steps) {
    int status = step(r);
    if (status != TOOL_OK) return status;
    if (stop_signal != 0) return stop_status();
  }
  if (r.o.strict && r.warnings > 0) {
    tool_error("convert: stopped by --strict after the warnings above");
    return TOOL_BAD_INPUT;
  }
  return TOOL_OK;
}

void report_stop(const ConvertRun& r) {
  const char* name = stop_signal == SIGINT ? "SIGINT" : "SIGTERM";
  if (r.out.file != nullptr && !r.out.replacing)
    tool_error("convert: stopped by %s; the rows written to %s so far are whole", name, r.out.target.c_str());
  else
    tool_error("convert: stopped by %s; %s left as it was", name, r.o.output);
}

// --append: the frame number of the existing file's last row, when it has
// rows.
void note_append_target(ConvertRun& r) {
  const char* target = r.o.output;
  if (!r.o.append || strcmp(target, "-") == 0 || platform_path_kind(target) != PATH_REGULAR) return;
  r.append_after = last_row_frame(target, r.append_last) == 1;
}

// --append: the new rows come after the file's last row, by frame number.
// The numbers tell the order for a ring too: a linear recording numbers its
// frames upwards, and -c reads a ring from its oldest frame (the lowest
// number) to its newest, so in reading order the numbers ascend. A place in
// the ring's reading order would not do: a ring converted again after it
// has recorded on starts its reading at another record of the file, while
// its frame numbers have kept counting. (A count that passes 2^32, after
// 621 days at 80 frames a second, is not looked for.)
void report_overlap(ConvertRun& r) {
  if (r.append_after && r.stats.rows > 0 && r.first_row <= r.append_last)
    warn(r, "%s: its last row is frame %" PRIu32 "; the new rows start at frame %" PRIu32 " (they overlap)",
         r.o.output, r.append_last, r.first_row);
}

bool cuts_given(const ConvertOptions& o) { return o.from.kind != Cut::NONE || o.to.kind != Cut::NONE; }

int convert_and_finish(ConvertRun& r) {
  std::string header = header_line(r);
  note_append_target(r);
  int status = open_output(r.out, r.o.output, r.o.append, header, &stop_signal);
  if (status != TOOL_OK && stop_signal != 0) {
    report_stop(r);
    return stop_status();
  }
  if (status != TOOL_OK) return status;
  if (!r.out.has_header) write_output(r.out, header.data(), header.size());
  r.values.assign(VALUE_BUFFER_WORDS, 0);
  // Without parameter columns there is nothing for row threads to share.
  open_engine(r, engine_full_decode_from_environment(), r.columns.empty() ? 1 : engine_threads_from_environment());
  bool show = !r.o.quiet && (r.o.progress || platform_is_terminal(stderr));
  progress_start(r.progress, show, stderr, r.stats.expected);
  status = convert_on_engine(r);
  progress_end(r.progress, r.stats.read);
  if (status == TOOL_OK && stop_signal == 0 && r.cut_check == CUTS_FIT) {
    report_reading(r);
    report_overlap(r);
  }
  if (stop_signal != 0) {
    report_stop(r);
    abandon_output(r.out);
    return stop_status();
  }
  // A cut placed during the run that keeps no frame, or cuts that kept none
  // of the frames read.
  if (status == TOOL_OK &&
      (r.cut_check != CUTS_FIT || (r.stats.rows == 0 && r.stats.read > 0 && cuts_given(r.o)))) {
    report_cuts(r, r.cut_check != CUTS_FIT ? r.cut_check : CUTS_KEEP_NOTHING, r.cut_outside);
    abandon_output(r.out);
    return TOOL_BAD_INPUT;
  }
  if (status == TOOL_OK && r.o.strict && r.warnings > 0) {
    tool_error("convert: %s not written: --strict and the warnings above", r.o.output);
    abandon_output(r.out);
    return TOOL_BAD_INPUT;
  }
  int finished = finish_output(r.out);
  return finished != TOOL_OK ? finished : status;
}

}  // namespace

int tool_convert(int argc, char** argv) {
  std::unique_ptr<ConvertRun> run(new ConvertRun());
  ConvertRun& r = *run;
  bool help = false;
  if (parse_options(argc, argv, r.o, help) != TOOL_OK) return TOOL_USAGE;
  if (help) return TOOL_OK;
  install_stop_handlers();
  int status = start_up(r);
  if (status == TOOL_OK)
    status = convert_and_finish(r);
  else if (stop_signal != 0)
    report_stop(r);
  pdd_release(r.pdd);
  close_recording(r.source);
  return status;
}
