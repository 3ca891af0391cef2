// Opening a run: the recording found, its reading order decided, the
// outputs checked against the inputs, the recording opened, the cuts its
// ends tell placed, the registry loaded and the parameters resolved, each
// step once, each verdict in the run.
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "run.h"
#include "run_steps.h"


// Takes a run from its request to an engine ready to read. run_open works through the steps in a
// fixed order, because each uses what earlier ones left in Run: the segment set gives the frame
// size, the ring decision tells which files are read, and the open source gives the first and last
// frame for the year and the cuts. A step that returns false ends the opening. Findings that need
// not end it go through run_warn, and the observer hears of the main steps through run_observe.
Run::Run() = default;
// source is set before open_recording_file is called, so this also runs after a failed open:
// close_recording must accept a FrameSource that was never opened.
Run::~Run() {
  if (source) close_recording(*source);
}

// With an observer, false means r.issue holds a failure, whether the observer or the step itself
// put it there. Without one the result is true even after a failed step, so callers must check the
// step's own result too.
bool run_observe(Run& r, RunStep step, bool after) {
  if (r.observer.step == nullptr) return true;
  r.observer.step(r.observer.context, r, step, after);
  return !run_failed(r.issue);
}

// The kept list is what --strict judges at the end of run_open; a warning sent only to the
// observer does not count there.
void run_warn(Run& r, const std::string& text) {
  r.warnings.push_back(text);
  if (r.observer.warning != nullptr) r.observer.warning(r.observer.context, text);
}

uint32_t run_thread_count(uint32_t asked, size_t columns) {
  if (asked != 0) return asked;
  // Without columns one thread is used and the environment is not asked.
  return columns == 0 ? 1 : engine_threads_from_environment();
}

uint64_t frames_in_named_file(const RecordingSet& set, const char* name) {
  uint64_t size = file_size_of(name);
  // Only segment 1 carries the dataset header and embedded registry before its frames. The
  // division then drops a partial last frame: 250 bytes of 100-byte frames count as 2.
  uint64_t start = set.first_segment == 1 ? uint64_t(DATASET_PREFIX_SIZE) : 0;
  return size > start ? (size - start) / uint64_t(set.frame_size) : 0;
}

std::vector<std::string> run_segment_names(const Run& r) {
  std::vector<std::string> names;
  // A ring is read from the first segment alone. A name that cannot be built is left out, so the
  // list may be shorter than count.
  uint32_t count = r.circular ? 1 : uint32_t(r.set.segment_count);
  for (uint32_t i = 0; i < count; ++i) {
    char name[SEGMENT_NAME_FIELD];
    if (segment_file_name(r.set, r.set.first_segment + i, name) == 0) names.push_back(name);
  }
  return names;
}

namespace {

// The result is false in every case, so a caller can record the issue and leave in one return.
// named is written each time and so does not linger from an earlier issue.
bool fail(Run& r, RunFault fault, const std::string& file, const std::string& reason, int error = 0,
          bool named = false) {
  run_fail(r.issue, fault, file, reason, error);
  r.issue.named = named;
  return false;
}

// A null stop pointer means the run cannot be stopped this way.
bool stopped(const Run& r) { return r.q.stop != nullptr && *r.q.stop != 0; }

bool stop_here(Run& r) {
  if (!stopped(r)) return true;
  return fail(r, RunFault::STOPPED, "", "stopped");
}

bool embedded_registry(const RunRequest& q) { return is_dataset_keyword(q.registry.c_str()); }

// ------------------------------------------------------------ the segments

bool recording_set_failed(Run& r) {
  const char* name = r.q.recording.c_str();
  const RecordingSetResult& found = r.set_result;
  switch (found.status) {
    case SET_BASE_NAME_TOO_LONG:
      return fail(r, RunFault::BAD_INPUT, name,
                  "the name before the segment number is longer than " + std::to_string(BASE_NAME_FIELD - 1) +
                      " characters");
    case SET_NO_SEGMENT_NUMBER:
      return fail(r, RunFault::BAD_INPUT, name,
                  "no segment number after a '.' (name a segment file such as NAME.01)");
    case SET_DATASET_NOT_FIRST:
      return fail(r, RunFault::BAD_INPUT, name,
                  "--registry DATASET needs the first segment (.01), the one that holds the registry", 0, true);
    default:
      break;
  }
  // From here frame_size is compared with probe codes: after a failed search it can hold the
  // reason instead of a size.
  if (r.set.frame_size == PROBE_CANNOT_OPEN)
    return fail(r, RunFault::BAD_INPUT, name, std::string("cannot be opened: ") + strerror(found.open_error),
                found.open_error);
  if (r.set.frame_size == PROBE_NOT_REGULAR)
    return fail(r, RunFault::BAD_INPUT, name, "not a regular file (a pipe, device or directory is not read)");
  uint64_t size = file_size_of(name);
  // Must come before the general format error below, which would otherwise hide the more exact
  // reason for a first segment that ends inside its prefix.
  if (r.set.frame_size == PROBE_FORMAT_ERROR && r.set.first_segment == 1 && size < uint64_t(DATASET_PREFIX_SIZE))
    return fail(r, RunFault::BAD_INPUT, name,
                std::to_string(size) + " bytes, shorter than the dataset header and embedded registry (" +
                    std::to_string(DATASET_PREFIX_SIZE) + " bytes)");
  if (r.set.frame_size == PROBE_FORMAT_ERROR)
    return fail(r, RunFault::BAD_INPUT, name,
                "not a recording: too short, or no frame marker where its second frame would start", 0, true);
  return fail(r, RunFault::BAD_INPUT, name,
              "a segment file name would be longer than " + std::to_string(SEGMENT_NAME_FIELD - 1) +
                  " characters");
}

bool find_segments(Run& r) {
  const char* name = r.q.recording.c_str();
  // A separate issue, so that r.issue changes only when the file is refused.
  RunIssue kind;
  if (r.q.kinds_judged && refuse_other_kind(name, INPUT_RECORDING, r.q.hints, kind)) {
    r.issue = kind;
    return false;
  }
  find_recording_set(name, r.q.registry.empty() ? nullptr : r.q.registry.c_str(), r.set, r.set_result);
  if (r.set_result.status != SET_FOUND) return recording_set_failed(r);
  return true;
}

void note_segments_end_early(Run& r) {
  if (!r.set_result.ends_before_not_regular) return;
  run_warn(r, std::string(r.set_result.not_regular) + ": not a regular file, so the recording ends before it");
  r.frames.segments_end_early = true;
}

// ------------------------------------------------------------ opening the recording

bool open_failed(Run& r, int status, int error) {
  const char* name = r.q.recording.c_str();
  if (status == RECORDING_OPEN_FAILED) {
    if (r.opened.not_regular) return fail(r, RunFault::BAD_INPUT, name, "not a regular file");
    // Without an error number the text is that of ENOENT, while the recorded error stays 0.
    return fail(r, RunFault::BAD_INPUT, name, strerror(error != 0 ? error : ENOENT), error);
  }
  if (status == RECORDING_HEADER_READ_FAILED)
    return fail(r, RunFault::BAD_INPUT, name, "too short for the dataset header");
  return fail(r, RunFault::BAD_INPUT, name,
              "too short for the embedded registry (" + std::to_string(file_size_of(name)) + " bytes, " +
                  std::to_string(DATASET_PREFIX_SIZE) + " needed)");
}

bool decide_order(Run& r) {
  if (decide_ring_order(r.q.ring, r.q.recording.c_str(), r.set, r.q.stop, r.ring) < 0) {
    // errno is saved at once, before another call can change it. r.opened is then reset so that
    // open_failed does not judge by flags of an earlier open.
    int error = errno;
    RecordingOpen probe;
    r.opened = probe;
    return open_failed(r, RECORDING_OPEN_FAILED, error);
  }
  r.circular = r.ring.circular;
  return stop_here(r);
}

// Segments past the first missing one are never read; a few numbers past
// the gap are looked at.
constexpr uint32_t SEGMENTS_PAST_GAP = 8;

void look_past_last_segment(Run& r) {
  uint32_t missing = r.set.first_segment + uint32_t(r.set.segment_count);
  // With first segment 1 and three segments found, 4 is missing and 5 to 12 are tried. The test n
  // > missing ends the loop if the number wraps past the 32-bit range.
  for (uint32_t n = missing + 1; n <= missing + SEGMENTS_PAST_GAP && n > missing; ++n) {
    char name[SEGMENT_NAME_FIELD];
    if (segment_file_name(r.set, n, name) == 0 && platform_path_kind(name) == PATH_REGULAR) {
      r.frames.segment_after_gap = n;
      return;
    }
  }
}

bool step(Run& r, RunStep which, bool after) { return run_observe(r, which, after); }

// A segment whose frames do not fill it to its end: the bytes of a record
// cut short are not read.
void note_cut_records(Run& r) {
  for (const std::string& name : run_segment_names(r)) {
    uint64_t size = file_size_of(name.c_str());
    RecordingSet one{};
    // Each name is parsed by itself because the prefix belongs to segment 1, not to the whole set.
    // A name that does not parse counts as having none.
    uint64_t prefix = parse_recording_name(name.c_str(), one) == 0 && one.first_segment == 1 ? uint64_t(DATASET_PREFIX_SIZE) : 0;
    // Without this the unsigned subtraction below would wrap and give a meaningless remainder.
    if (size < prefix) continue;
    uint64_t left = (size - prefix) % uint64_t(r.set.frame_size);
    if (left == 0) continue;
    ++r.frames.cut_short_records;
    run_warn(r, name + ": its last frame record is cut short (" + std::to_string(left) + " bytes, not read)");
  }
}

bool open_frames(Run& r) {
  const char* name = r.q.recording.c_str();
  r.header = std::make_unique<DatasetHeader>();
  r.image = std::make_unique<RegistryImage>();
  r.source = std::make_unique<FrameSource>();
  r.source->stop = r.q.stop;
  if (!step(r, RunStep::RECORDING, false)) return false;
  int status = open_recording_file(name, r.circular, r.set, *r.header, r.image->bytes, *r.source, r.opened);
  // Saved before the observer is called, which may change errno.
  int error = errno;
  // The observer hears of the end of a failed open too. If r.issue already holds a failure after
  // that call, it stands and open_failed is not reached.
  if (status != 0) return step(r, RunStep::RECORDING, true) && open_failed(r, status, error);
  if (!step(r, RunStep::RECORDING, true)) return false;
  if (r.circular) {
    if (!step(r, RunStep::RING_START, false)) return false;
    if (!find_circular_start(*r.source)) return fail(r, RunFault::STOPPED, "", "stopped");
    if (!step(r, RunStep::RING_START, true)) return false;
  }
  // A ring is one file, so only the named file's frames are expected; otherwise the whole set's.
  r.frames.expected = r.circular ? frames_in_named_file(r.set, name) : r.set.total_frames;
  std::string ring = ring_segments_warning(name, r.circular, r.set);
  if (!ring.empty()) run_warn(r, ring);
  note_cut_records(r);
  // Not done for a ring, nor where the end of the segments is already explained by a file that is
  // not regular.
  if (!r.circular && !r.frames.segments_end_early) look_past_last_segment(r);
  return stop_here(r);
}

// ------------------------------------------------------------ outputs

bool outputs_are_not_inputs(Run& r) {
  const RunRequest& q = r.q;
  RunInputs inputs;
  // A null slot means no such file. The DATASET keyword is no path of its own: that registry lies
  // inside the recording.
  inputs.files[0] = q.registry.empty() || embedded_registry(q) ? nullptr : q.registry.c_str();
  inputs.files[1] = q.select.empty() ? nullptr : q.select.c_str();
  inputs.files[2] = q.list.empty() ? nullptr : q.list.c_str();
  inputs.files[3] = q.dict.empty() ? nullptr : q.dict.c_str();
  inputs.recording = q.recording.c_str();
  inputs.set = &r.set;
  // Needs r.circular, so decide_order has to run before this check.
  inputs.linear = !r.circular;
  for (size_t k = 0; k < q.outputs.size(); ++k) {
    const std::string& out = q.outputs[k];
    std::string input;
    // An empty name and "-" are not compared with the inputs. k still counts them, so
    // clashing_output is an index into q.outputs.
    if (out.empty() || out == "-" || !find_run_input(out.c_str(), inputs, input)) continue;
    r.clashing_output = k;
    r.clashing_input = input;
    r.issue = RunIssue{};
    r.issue.fault = RunFault::USAGE;
    r.issue.file = out;
    r.issue.reason = "is " + input + ", an input of this run";
    // The step is reported first, then the result is false whatever the observer did.
    return step(r, RunStep::OUTPUTS, true) && false;
  }
  return step(r, RunStep::OUTPUTS, true);
}

// ------------------------------------------------------------ time

bool is_iso_cut(const Cut& cut) { return cut.kind == Cut::TIME && cut.form == Cut::ISO; }

int64_t creation_time(const Run& r) {
  // 0 stands for unknown: the time comes from the dataset header, which only a recording starting
  // at segment 1 can supply.
  return r.set.first_segment == 1 && r.opened.header_read ? r.opened.created : 0;
}

bool year_is_known(Run& r) {
  bool iso_cut = is_iso_cut(r.q.from) || is_iso_cut(r.q.to);
  // A year matters only for ISO times in the output or in a cut; it can come from --year or from
  // the creation time, so the header must have been read before.
  if (!((r.q.time & TIME_ISO) || iso_cut) || r.q.year != 0 || creation_time(r) > 0) return true;
  return fail(r, RunFault::USAGE, r.q.recording,
              std::string("no dataset creation time to take the year from; give --year YYYY for ") +
                  (iso_cut ? "a datetime in --from/--to" : "--time iso"));
}

// The first and last frame, read from where they lie: the year of the
// first frame, and the span the cuts are checked against.
void read_ends(Run& r) {
  // Ends that cannot be found are no failure here: the cuts are then left unchecked before the
  // run.
  r.ends_known = find_recording_ends(r.q.recording.c_str(), *r.source, r.ends) == 0;
  r.year = r.q.year;
  // An explicit year wins. If the ends are unknown too, the year stays 0.
  if (r.year == 0 && r.ends_known) r.year = year_near_creation(creation_time(r), r.ends.first_time);
}

// The cuts are placed and checked before the run where the recording's
// first and last frame tell: a cut that keeps no frame, or a time that is
// none of the recording, is refused before the output is touched. What the
// ends cannot tell (a --from frame number past the last frame: the numbers
// may go back on the way) is found at the end of the run.
bool place_cuts_up_front(Run& r) {
  if (r.q.from.kind == Cut::NONE && r.q.to.kind == Cut::NONE) return true;
  if (!r.ends_known) return true;
  r.span = span_of_ends(r.ends, r.year);
  if (r.span.start_timed) {
    // The track as the run starts it: anchored at the first frame.
    TimeTrack track;
    track.year = r.year;
    track_time(track, r.ends.first_time);
    place_cuts(r.q.from, r.q.to, track);
  }
  r.cut_check = check_cuts(r.q.from, r.q.to, r.span, &r.cut_outside);
  if (r.cut_check == CUTS_FIT) return true;
  // Note the negation: the opening goes on only if run_cuts_kept_nothing returns false.
  return !run_cuts_kept_nothing(r);
}

// The engine on the run's columns: nothing is read yet, but the columns and
// the read plan are known to the sinks; the worker threads are decided here,
// once.
void open_engine(Run& r) {
  r.threads = run_thread_count(r.q.threads, r.columns.size());
  r.area = std::make_unique<DecodeArea>();
  EngineInputs in;
  // The engine gets raw pointers into Run, among them the data of records and shown. Those vectors
  // must not grow, nor the Run move, while the engine may use them.
  in.source = r.source.get();
  in.pdd = r.decoding ? &r.pdd : nullptr;
  in.area = r.area.get();
  // Without parameters no selection table was made, so the selection fields keep their defaults.
  if (r.q.params != RunParams::NONE) {
    in.selection = r.table.get();
    in.count = uint32_t(r.columns.size());
    in.records = r.records.data();
    if (r.q.registry_bytes) in.shown_bytes = r.shown.data();
  }
  EngineOptions o;
  o.threads = r.threads;
  o.full_decode = r.q.full_decode || engine_full_decode_from_environment();
  o.group_status = r.q.status;
  o.choose = run_choose_frame;
  o.choose_context = &r;
  o.stop = r.q.stop;
  engine_open(r.engine, in, o);
}

}  // namespace

bool run_open(Run& r, const RunRequest& q, const RunObserver& observer) {
  // Only the issue is cleared here. Warnings, columns and records are appended to by later steps,
  // so a Run should be fresh for each opening.
  r.q = q;
  r.observer = observer;
  r.issue = RunIssue{};
  bool found = find_segments(r);
  // found is tested after the observer call, so that a failed search is reported as well.
  if (!step(r, RunStep::RECORDING_SET, true) || !found) return false;
  note_segments_end_early(r);
  // The order matters: decide_order sets r.circular, which the two steps after it read, and
  // outputs are compared with the inputs before any recording is opened for its frames.
  // year_is_known needs the header that open_frames reads.
  if (!stop_here(r) || !decide_order(r) || !outputs_are_not_inputs(r) || !open_frames(r) || !year_is_known(r))
    return false;
  read_ends(r);
  if (!place_cuts_up_front(r) || !stop_here(r)) return false;
  if (!run_open_registry(r) || !stop_here(r)) return false;
  if (!run_open_params(r) || !stop_here(r)) return false;
  // Comes after the parameters so that their warnings count too, and before any engine is opened.
  if (r.q.strict && !r.warnings.empty())
    return fail(r, RunFault::BAD_INPUT, "", "stopped by --strict after the warnings above", 0, true);
  open_engine(r);
  return true;
}
