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

#include "convert_run.h"

namespace convert_run {

// ------------------------------------------------------------ stop signals

void install_stop_handlers() { install_tool_stop_handlers(); }

// ------------------------------------------------------------ warnings

void warn(ConvertRun& r, const char* format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  int length = vsnprintf(nullptr, 0, format, args);
  std::string text(size_t(length > 0 ? length : 0), '\0');
  vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  va_end(args);
  fprintf(stderr, "nebtool: warning: %s\n", text.c_str());
  r.warning_texts.push_back(text);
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
  RecordingSetResult found;
  find_recording_set(o.recording, o.registry, r.set, found);
  switch (found.status) {
    case SET_BASE_NAME_TOO_LONG:
      tool_error("%s: the name before the segment number is longer than %d characters", o.recording,
                 BASE_NAME_FIELD - 1);
      return TOOL_BAD_INPUT;
    case SET_NO_SEGMENT_NUMBER:
      tool_error("%s: no segment number after a '.' (name a segment file such as NAME.01)", o.recording);
      return TOOL_BAD_INPUT;
    case SET_DATASET_NOT_FIRST:
      tool_error("%s: %s: --registry DATASET needs the first segment (.01), the one that holds the registry",
                 r.command, o.recording);
      return TOOL_BAD_INPUT;
    default:
      break;
  }
  if (r.set.frame_size == PROBE_CANNOT_OPEN) {
    tool_error("%s: cannot be opened: %s", o.recording, strerror(found.open_error));
    return TOOL_BAD_INPUT;
  }
  if (r.set.frame_size == PROBE_NOT_REGULAR) {
    tool_error("%s: not a regular file (a pipe, device or directory is not read)", o.recording);
    return TOOL_BAD_INPUT;
  }
  if (r.set.frame_size == PROBE_FORMAT_ERROR) {
    tool_error("%s: %s: not a recording: too short, or no frame marker where its second frame would start",
               r.command, o.recording);
    return TOOL_BAD_INPUT;
  }
  if (found.status == SET_SEGMENT_NAME_TOO_LONG) {
    tool_error("%s: a segment file name would be longer than %d characters", o.recording,
               SEGMENT_NAME_FIELD - 1);
    return TOOL_BAD_INPUT;
  }
  if (found.ends_before_not_regular) {
    warn(r, "%s: not a regular file, so the recording ends before it", found.not_regular);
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
  if (decide_ring(r.o.ring, r.o.recording, r.set, &stop_signal, r.circular) < 0)
    return report_open_failure(r);
  return TOOL_OK;
}

int open_frames(ConvertRun& r) {
  r.source.stop = &stop_signal;
  int opened = open_recording(r.o.recording, r.circular, r.set, r.header, r.image.bytes, r.source);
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
  // The embedded registry is in the image since the recording was opened.
  int status = PDD_OK;
  if (int read = load_tool_registry(embedded ? nullptr : r.o.registry, CONVERT_HINTS, true, r.pdd, status))
    return read;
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
                 int(rec.func), int(rec.inst), int(rec.chan), int(rec.param),
                 selection_problem_text(problem));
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
  for (const std::string& column : r.names) {
    for (const char* suffix : {"", ".status"}) {
      if (*suffix != '\0' && !r.o.status) continue;
      std::string name = column + suffix;
      if (!seen.insert(name).second)
        warn(r, "%s: the column name %s occurs more than once (CSV readers may rename the later one)",
             source_name, name.c_str());
    }
  }
}

int load_selection(ConvertRun& r) {
  if (r.o.dict != nullptr) {
    if (int status = load_dictionary(r)) return status;
  }
  if (!r.o.picks.empty()) {
    int status = pick_records(r);
    if (status == TOOL_OK) status = resolve_selection(r, r.o.dict);
    if (status == TOOL_OK) name_columns(r), check_column_names(r, r.o.dict);
    return status;
  }
  const char* source_name = r.o.list != nullptr ? r.o.list : r.o.select;
  int status =
      r.o.list != nullptr ? load_list(r) : read_selection_records(r.o.select, r.records, CONVERT_HINTS);
  if (status == TOOL_OK && r.o.list == nullptr) status = resolve_selection(r, r.o.select);
  if (status == TOOL_OK) name_columns(r), check_column_names(r, source_name);
  return status;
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
  inputs.files[3] = r.o.dict;
  inputs.recording = r.o.recording;
  inputs.set = &r.set;
  inputs.linear = !r.circular;
  int status = refuse_input_output(r.o.output, inputs);
  if (status == TOOL_OK && sidecar_wanted(r)) status = refuse_input_output(sidecar_path(r).c_str(), inputs);
  if (status == TOOL_OK && summary_wanted(r.o))
    status = refuse_input_output(summary_path(r.o).c_str(), inputs);
  return status;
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
                                       start_registry, load_selection};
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

// --append: the frame number of the existing file's last row, when it has
// rows.
void note_append_target(ConvertRun& r) {
  const char* target = r.o.output;
  if (!r.o.append || strcmp(target, "-") == 0 || platform_path_kind(target) != PATH_REGULAR) return;
  r.append_after = last_row_frame(target, r.append_last) == 1;
}

bool cuts_given(const ConvertOptions& o) { return o.from.kind != Cut::NONE || o.to.kind != Cut::NONE; }

int convert_and_finish(ConvertRun& r) {
  if (r.o.hdf5) {
    int converted = convert_hdf5_and_finish(r);
    return converted == TOOL_OK ? write_summary(r) : converted;
  }
  std::string header = header_line(r);
  note_append_target(r);
  int status = open_output(r.out, r.o.output, r.o.append, header, &stop_signal);
  if (status != TOOL_OK && stop_signal != 0) {
    report_stop(r);
    return stop_status();
  }
  if (status != TOOL_OK) return status;
  if ((status = begin_sidecar(r)) != TOOL_OK) {
    abandon_output(r.out);
    if (stop_signal == 0) return status;
    report_stop(r);
    return stop_status();
  }
  if (!r.out.has_header) write_output(r.out, header.data(), header.size());
  r.values.assign(VALUE_BUFFER_WORDS, 0);
  // Without parameter columns there is nothing for row threads to share.
  open_engine(r, engine_full_decode_from_environment(),
              r.columns.empty() ? 1 : engine_threads_from_environment());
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
  if (finished == TOOL_OK && status == TOOL_OK) finished = commit_sidecar(r);
  if (finished == TOOL_OK && status == TOOL_OK) finished = write_summary(r);
  return finished != TOOL_OK ? finished : status;
}

}  // namespace convert_run

using namespace convert_run;

int tool_convert(int argc, char** argv) {
  std::unique_ptr<ConvertRun> run(new ConvertRun());
  ConvertRun& r = *run;
  bool help = false;
  if (parse_options(argc, argv, r.o, help) != TOOL_OK) return TOOL_USAGE;
  if (help) return TOOL_OK;
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "--skip-if-done") != 0) r.o.arguments.push_back(argv[i]);
  if (r.o.skip_if_done && output_is_done(r.o)) {
    if (!r.o.quiet)
      tool_error("convert: %s is up to date (inputs and options as in %s); not converted", r.o.output,
                 summary_path(r.o).c_str());
    return TOOL_OK;
  }
  install_stop_handlers();
  int status = start_up(r);
  if (status == TOOL_OK)
    status = convert_and_finish(r);
  else if (stop_signal != 0)
    report_stop(r);
  abandon_sidecar(r);  // left open only by a run that did not succeed
  pdd_release(r.pdd);
  close_recording(r.source);
  return status;
}
