// The Python module's reading core: its keyword arguments as a run's
// request, the same opening, frame filter and finish as nebtool's, and the
// run's verdicts as the failures the module raises.
#include "reader.h"

#include <stdexcept>

namespace {

// Where the module takes each kind of file, for the message about a file of
// another kind.
InputHints module_hints() {
  InputHints h;
  h.option[INPUT_REGISTRY] = "registry= takes a registry file or 'DATASET'";
  h.option[INPUT_SELECTION] = "select= takes a selection file";
  h.recording = "nebcsv.open takes a recording segment such as REC.01";
  return h;
}

// The match is exact and case-sensitive, so "Auto" and an empty string both end in the exception.
RingMode ring_mode(const std::string& ring) {
  if (ring == "auto") return RING_AUTO;
  if (ring == "linear") return RING_LINEAR;
  if (ring == "circular") return RING_CIRCULAR;
  throw std::invalid_argument("ring must be 'auto', 'linear' or 'circular', not '" + ring + "'");
}

// The cast relies on observer_of having set context to a vector of strings; change both together.
void keep_warning(void* context, const std::string& text) {
  static_cast<std::vector<std::string>*>(context)->push_back(text);
}

// The observer holds a pointer into rec, not a copy, so rec must stay alive and in place while a
// run can still warn.
RunObserver observer_of(Recording& rec) {
  RunObserver o;
  o.context = &rec.warnings;
  o.warning = keep_warning;
  return o;
}

// Reads the fields of rec as they stand, so they must be set before the call. After a successful
// opening rec.ring is already linear or circular, and later requests carry that instead of "auto".
RunRequest base_request(const Recording& rec) {
  RunRequest q;
  q.command = "nebcsv";
  q.recording = rec.path;
  q.ring = rec.ring;
  q.registry = rec.registry;
  q.dict = rec.dictionary;
  q.hints = module_hints();
  return q;
}

// Needs rec.base to have been opened successfully, since each fact is copied from that run.
void note_facts(Recording& rec) {
  const Run& r = *rec.base;
  RecordingFacts& f = rec.facts;
  f.circular = r.circular;
  f.frames = r.frames.expected;
  f.segments = run_segment_names(r);
  f.ends_known = r.ends_known;
  f.ends = r.ends;
  f.year = r.year;
}

// Empty text gives a default Cut, meaning no limit on that side. The name only prefixes the error,
// as in "start: ...".
Cut cut_of(const std::string& text, const char* name) {
  Cut cut;
  if (text.empty()) return cut;
  if (!parse_cut(text.c_str(), cut)) throw std::invalid_argument(std::string(name) + ": " + cut_syntax_error(text.c_str()));
  return cut;
}

// The first match wins: selection file, names, pick, keys, then the whole registry. The has_ flags
// decide rather than the list sizes, so an empty names list still counts as a request by name.
void ask_for_params(RunRequest& q, const ReadRequest& s) {
  if (!s.select.empty()) {
    q.params = RunParams::SELECT;
    q.select = s.select;
  } else if (s.has_names) {
    q.params = RunParams::NAMES;
    q.names = s.names;
  } else if (s.has_pick) {
    q.params = RunParams::PICK;
    q.picks = s.pick;
  } else if (s.has_keys) {
    q.params = RunParams::KEYS;
    q.keys = s.keys;
  } else {
    q.params = RunParams::REGISTRY;
  }
  // This tests the flags and not the branch taken above, so names given along with a selection
  // file still need a dictionary.
  if ((s.has_names || s.has_pick) && q.dict.empty())
    throw std::invalid_argument(std::string(s.has_names ? "names=" : "pick=") +
                                " needs a dictionary: nebcsv.open(..., dictionary=FILE)");
}

}  // namespace

void fail_run(const RunIssue& issue) {
  std::string reason = issue.reason;
  // Details take precedence over the general reason and are reported without a file or errno. Only
  // the first is spelled out: with three details the text is the first one plus "(and 2 more
  // parameters ...)".
  if (!issue.details.empty()) {
    reason = issue.details.front();
    if (issue.details.size() > 1)
      reason += " (and " + std::to_string(issue.details.size() - 1) + " more parameters that cannot be read as selected)";
    throw ReadError{ReadFailure{"", reason, 0}};
  }
  throw ReadError{ReadFailure{issue.file, reason, issue.error}};
}

void open_recording_object(Recording& rec, const std::string& path, const std::string& registry,
                           const std::string& ring, const std::string& dictionary) {
  rec.path = path;
  rec.ring = ring_mode(ring);
  rec.registry = registry;
  rec.dictionary = dictionary;
  rec.warnings.clear();
  rec.base = std::make_unique<Run>();
  // The request is built from the fields set above. On failure the exception leaves rec.base
  // holding the failed run and the facts as they were.
  if (!run_open(*rec.base, base_request(rec), observer_of(rec))) fail_run(rec.base->issue);
  note_facts(rec);
  // The readings take the order decided here, without a scan of their own.
  rec.ring = rec.facts.circular ? RING_CIRCULAR : RING_LINEAR;
}

// ------------------------------------------------------------ readings

bool Reading::time_is_date() const { return run->first_year != 0 || (run->frames.kept == 0 && rec->facts.year != 0); }

void start_reading(Reading& r, Recording& rec, const ReadRequest& request) {
  r.rec = &rec;
  r.request = request;
  if (request.every == 0) throw std::invalid_argument("every must be at least 1");
  RunRequest q = base_request(rec);
  ask_for_params(q, request);
  q.from = cut_of(request.start, "start");
  q.to = cut_of(request.stop, "stop");
  if (!cuts_in_order(q.from, q.to)) throw std::invalid_argument("start comes after stop");
  q.every = request.every;
  q.changes = request.changes;
  q.status = request.status;
  q.threads = request.threads;
  // Cleared only once the arguments have passed, so a request rejected above leaves the earlier
  // warnings in place.
  rec.warnings.clear();
  r.run = std::make_unique<Run>();
  if (!run_open(*r.run, q, observer_of(rec))) fail_run(r.run->issue);
  start_arrays(r.arrays, *r.run, request.status, request.text_ucs4);
  ChunkCost peak;
  // Without a callback a row counts twice, once for the chunk the caller holds and once for the
  // one being filled: 100 bytes of arrays are budgeted as 200. The arrays must be started first,
  // as both estimates read them.
  peak.row = 2 * array_row_bytes(r.arrays);
  if (request.peak) peak = request.peak(r.arrays);
  size_chunks(r.arrays, request.rows, request.max_bytes, peak);
}

std::unique_ptr<ArrayChunk> read_all(Reading& r) {
  std::unique_ptr<ArrayChunk> chunk = read_all_arrays(r.arrays);
  // Here a null chunk can only mean failure, unlike in next_chunk.
  if (!chunk) fail_run(r.run->issue);
  return chunk;
}

std::unique_ptr<ArrayChunk> next_chunk(Reading& r) {
  std::unique_ptr<ArrayChunk> chunk = next_arrays(r.arrays);
  // Null alone is ambiguous: with arrays.ok still set it is the normal end and is passed on to the
  // caller.
  if (!chunk && !r.arrays.ok) fail_run(r.run->issue);
  return chunk;
}

void end_reading(Reading& r) { end_arrays(r.arrays); }

// ------------------------------------------------------------ health

void recording_health(Recording& rec, RecordingHealth& health, volatile std::sig_atomic_t* stop) {
  RunRequest q = base_request(rec);
  q.full_decode = true;
  q.threads = 1;
  q.stop = stop;
  Run run;
  if (!run_open(run, q, observer_of(rec))) fail_run(run.issue);
  RunSink sink;
  make_health_sink(run, health.report, sink);
  // A stop request is not an error: the function returns normally, and health then covers only
  // what was read until then.
  if (!run_execute(run, sink, RunFinish{}) && run.issue.fault != RunFault::STOPPED) fail_run(run.issue);
  // The run is local, so what the caller needs is copied out before it is destroyed. The rate
  // groups are appended in buffer order, so health should come in fresh for entry i to belong to
  // buffer i.
  health.tally = run.frames.tally;
  for (uint32_t i = 0; i < run.pdd.buffer_count; ++i)
    health.buffer_rate_groups.push_back(uint32_t(run.pdd.buffers[i].rate_group));
}
