// Opening a conversion in one call, from a recording's name and the bytes
// of its registry and selection: every step's result goes into one record
// for the program's messages, and nothing is printed.
#include <cerrno>
#include <cstring>

#include "engine.h"

namespace {

// A request without a stop flag is never stopped.
bool stop_set(const ConversionRequest& request) { return request.stop != nullptr && *request.stop != 0; }

bool find_set(OpenConversion& c, const ConversionRequest& q, ConversionOpenResult& r) {
  // The embedded registry needs the first segment, as the DATASET name does.
  bool embedded = q.registry == nullptr && !q.no_registry;
  find_recording_set(q.recording, embedded ? "DATASET" : nullptr, c.set, r.set);
  return r.set.status == SET_FOUND;
}

// Needs `c.set` and the ring decision in `r` from the earlier steps. The image bytes are filled
// here too, so this runs before open_registry, which may load from them.
bool open_named_file(OpenConversion& c, const ConversionRequest& q, ConversionOpenResult& r) {
  c.header = std::make_unique<DatasetHeader>();
  c.image = std::make_unique<RegistryImage>();
  c.source = std::make_unique<FrameSource>();
  c.source->stop = q.stop;
  r.open_status = open_recording_file(q.recording, r.ring.circular, c.set, *c.header, c.image->bytes,
                                      *c.source, r.opened);
  // errno is kept at once, since later calls may overwrite it.
  if (r.open_status < 0) r.error = errno;
  // A circular recording also needs its start found. When that fails, a successful open is turned
  // into RECORDING_STOPPED, so the return below is false.
  if (r.open_status == 0 && r.ring.circular && !find_circular_start(*c.source)) {
    close_recording(*c.source);
    r.open_status = RECORDING_STOPPED;
    r.stopped = true;
  }
  return r.open_status == 0;
}

bool open_registry(OpenConversion& c, const ConversionRequest& q, ConversionOpenResult& r) {
  // `c.pdd` only points at the image, and each opening makes a new one, so the pointer is set
  // again every time.
  c.pdd.image = c.image.get();
  // The embedded registry is in the image since the recording was opened;
  // an empty registry file still loads (and is refused) as bytes.
  static const uint8_t none = 0;
  const uint8_t* bytes = q.registry == nullptr ? nullptr : q.registry_size == 0 ? &none : q.registry;
  // The file's bytes go into an empty image: nothing of the embedded one
  // may stay behind them.
  if (bytes != nullptr) memset(c.image->bytes, 0, sizeof c.image->bytes);
  int status = pdd_load(c.pdd, bytes, q.registry_size);
  // Each step runs only after the one before gave PDD_OK, so `status` ends as the first failure.
  if (status == PDD_OK) status = pdd_check_header(c.pdd);
  if (status == PDD_OK) status = pdd_open_tables(c.pdd);
  if (status == PDD_OK) status = pdd_setup_buffers(c.pdd);
  r.pdd_status = status;
  if (status != PDD_OK) r.pdd_failure = pdd_failure_reason(c.pdd, status);
  return status == PDD_OK;
}

void note_issue(SelectionLoad& load, uint32_t index, SelectionProblem problem, const ConfigRecord& record) {
  SelectionIssue issue{};
  issue.index = index;
  issue.problem = problem;
  memcpy(issue.name, record.name, sizeof issue.name);
  load.issues.push_back(issue);
}

// Takes selection bytes or ready records, and leaves the same things from both: table entries,
// `c.records` and the load report. A negative status fails even with allow_missing, which excuses
// only noted issues.
bool resolve_selection(OpenConversion& c, const ConversionRequest& q, ConversionOpenResult& r) {
  c.selection = std::make_unique<SelectionTable>();
  c.selection->count = 0;
  SelectionLoad& load = r.selection;
  if (q.selection != nullptr) {
    r.selection_status = load_consume_config(q.selection, q.selection_size, c.pdd, *c.selection, load);
    if (r.selection_status < 0) return false;
    // The records follow a 4-byte head, so record 2 starts at 4 + 2 * CONFIG_RECORD_SIZE. They are
    // kept because the engine takes the column keys from them.
    for (uint32_t i = 0; i < uint32_t(r.selection_status); ++i)
      c.records.push_back(decode_config_record(q.selection + 4 + size_t(i) * CONFIG_RECORD_SIZE));
  } else {
    // Checked before the loop, which writes one table entry per record.
    if (q.record_count > uint32_t(MAX_CONFIG_RECORDS)) {
      r.selection_status = SELECTION_TOO_MANY;
      return false;
    }
    c.records.assign(q.records, q.records + q.record_count);
    load.count_read = true;
    load.count = q.record_count;
    for (uint32_t i = 0; i < q.record_count; ++i) {
      const ConfigRecord& record = c.records[i];
      DMapEntry& e = c.selection->entries[i];
      SelectionProblem why = load_config_record(c.pdd, record, i, e, &load.listing);
      // A usable entry is noted too when its resolved type differs from the record's; its problem
      // is then ENTRY_USABLE.
      if (why != ENTRY_USABLE || e.param_type != record.ptype) note_issue(load, i, why, record);
      load.read = i + 1;
    }
    c.selection->count = q.record_count;
    r.selection_status = int32_t(q.record_count);
    load.status = r.selection_status;
  }
  return q.allow_missing || load.issues.empty();
}

OpenStep fail(ConversionOpenResult& r, OpenStep step) {
  r.failed = step;
  return step;
}

}  // namespace

// A failed step leaves what earlier steps opened in `c`; the next opening, close_conversion or the
// destructor releases it.
OpenStep open_conversion(OpenConversion& c, const ConversionRequest& q, const EngineOptions& options,
                         ConversionOpenResult& r) {
  close_conversion(c);
  r = ConversionOpenResult{};
  if (!find_set(c, q, r)) return fail(r, OpenStep::RECORDING_SET);
  if (decide_ring_order(q.ring, q.recording, c.set, q.stop, r.ring) < 0) {
    r.error = errno;
    return fail(r, OpenStep::RING_SCAN);
  }
  // A stop raised just after the ring decision is also reported as RING_SCAN.
  if (r.ring.stopped || stop_set(q)) {
    r.stopped = true;
    return fail(r, OpenStep::RING_SCAN);
  }
  if (!open_named_file(c, q, r)) return fail(r, OpenStep::OPENING);
  if (!q.no_registry && !open_registry(c, q, r)) return fail(r, OpenStep::REGISTRY);
  // Non-null records with a count of 0 still make a selection, an empty one. Without a registry
  // any selection is ignored.
  bool selected = !q.no_registry && (q.selection != nullptr || q.records != nullptr);
  if (selected && !resolve_selection(c, q, r)) return fail(r, OpenStep::SELECTION);
  c.area = std::make_unique<DecodeArea>();
  EngineInputs in;
  // The engine gets plain pointers into `c`, so `c` must outlive it and stay at its address.
  in.source = c.source.get();
  in.pdd = q.no_registry ? nullptr : &c.pdd;
  in.area = c.area.get();
  if (selected) {
    in.selection = c.selection.get();
    in.count = c.selection->count;
    in.records = c.records.data();
  }
  engine_open(c.engine, in, options);
  return OpenStep::NONE;
}

// Also runs before a first opening, when there is no source yet, and again from the destructor, so
// its calls must bear repeating.
void close_conversion(OpenConversion& c) {
  if (c.source) close_recording(*c.source);
  pdd_release(c.pdd);
  c.records.clear();
}

OpenConversion::~OpenConversion() { close_conversion(*this); }
