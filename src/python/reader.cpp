// The Python module's reading core: opening by name with the reasons of a
// refusal, the selection from a file, names, keys or patterns, and the
// typed batches of the engine copied into whole column arrays.
#include "reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>

#include "base.h"
#include "pdd.h"

void fail_input(const std::string& file, const std::string& reason, int error) {
  throw ReadError{ReadFailure{file, reason, error}};
}

std::vector<uint8_t> read_input_file(const std::string& path) {
  int status = 0;
  errno = 0;
  FILE* file = platform_open_regular(path.c_str(), &status);
  if (file == nullptr) {
    if (status == OPEN_NOT_REGULAR) fail_input(path, "not a regular file (a pipe, device or directory)");
    int error = errno != 0 ? errno : ENOENT;
    fail_input(path, strerror(error), error);
  }
  std::vector<uint8_t> bytes;
  uint8_t block[65536];
  size_t got = 0;
  while ((got = fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + got);
  bool failed = ferror(file) != 0;
  int error = errno;
  fclose(file);
  if (failed) fail_input(path, std::string("cannot be read: ") + strerror(error), error);
  return bytes;
}

// ------------------------------------------------------------ opening

namespace {

std::string text_of(const char* format, long long a, long long b = 0) {
  char text[200];
  snprintf(text, sizeof text, format, a, b);
  return text;
}

[[noreturn]] void fail_recording_set(const Recording& rec, const ConversionOpenResult& r,
                                     const RecordingSet& set) {
  const std::string& name = rec.path;
  switch (r.set.status) {
    case SET_NO_SEGMENT_NUMBER:
      fail_input(name, "no segment number after a '.' (name a segment file such as NAME.01)");
    case SET_BASE_NAME_TOO_LONG:
      fail_input(name, text_of("the name before the segment number is longer than %lld characters",
                               BASE_NAME_FIELD - 1));
    case SET_DATASET_NOT_FIRST:
      fail_input(name, "the embedded registry needs the first segment (.01), the one that holds it");
    case SET_SEGMENT_NAME_TOO_LONG:
      fail_input(name,
                 text_of("a segment file name would be longer than %lld characters", SEGMENT_NAME_FIELD - 1));
    default:
      break;
  }
  if (set.frame_size == PROBE_CANNOT_OPEN) {
    int error = r.set.open_error != 0 ? r.set.open_error : ENOENT;
    fail_input(name, strerror(error), error);
  }
  if (set.frame_size == PROBE_NOT_REGULAR)
    fail_input(name, "not a regular file (a pipe, device or directory is not read)");
  fail_input(name, "not a recording: too short, or no frame marker where its second frame would start");
}

[[noreturn]] void fail_opening(const Recording& rec, const ConversionOpenResult& r) {
  if (r.open_status == RECORDING_OPEN_FAILED || r.ring.status < 0) {
    if (r.opened.not_regular) fail_input(rec.path, "not a regular file");
    int error = r.error != 0 ? r.error : ENOENT;
    fail_input(rec.path, strerror(error), error);
  }
  if (r.open_status == RECORDING_HEADER_READ_FAILED) fail_input(rec.path, "too short for the dataset header");
  if (r.open_status == RECORDING_REGISTRY_READ_FAILED)
    fail_input(rec.path,
               text_of("too short for the embedded registry (%lld bytes needed)", DATASET_PREFIX_SIZE));
  fail_input(rec.path, "the reading was stopped");
}

[[noreturn]] void fail_selection(const ConversionOpenResult& r, const std::string& source) {
  switch (r.selection_status) {
    case SELECTION_TOO_MANY:
      fail_input(source, text_of("more than %lld parameters", MAX_CONFIG_RECORDS));
    case SELECTION_TRUNCATED:
      fail_input(source, "not a selection file: it ends before its records do");
    default:
      break;
  }
  const SelectionIssue& issue = r.selection.issues.front();
  std::string reason = std::string(issue.name) + ": " + selection_problem_text(issue.problem);
  if (r.selection.issues.size() > 1)
    reason += text_of(" (and %lld more parameters that cannot be read as selected)",
                      (long long)r.selection.issues.size() - 1);
  fail_input(source, reason);
}

std::string registry_label(const Recording& rec) {
  return rec.embedded ? rec.path + " (embedded registry)" : rec.registry_name;
}

[[noreturn]] void fail_open(const Recording& rec, const ConversionOpenResult& r, const RecordingSet& set,
                            const std::string& selection_source) {
  switch (r.failed) {
    case OpenStep::RECORDING_SET:
      fail_recording_set(rec, r, set);
    case OpenStep::RING_SCAN:
    case OpenStep::OPENING:
      fail_opening(rec, r);
    case OpenStep::REGISTRY:
      if (r.pdd_status == PDD_OUT_OF_MEMORY)
        fail_input(registry_label(rec), "not enough memory for its message buffers");
      fail_input(registry_label(rec), "registry refused: " + r.pdd_failure);
    default:
      fail_selection(r, selection_source);
  }
}

ConversionRequest request_of(const Recording& rec) {
  ConversionRequest q;
  q.recording = rec.path.c_str();
  q.ring = rec.ring;
  if (!rec.embedded) {
    q.registry = rec.registry.data();
    q.registry_size = rec.registry.size();
  }
  return q;
}

RingMode ring_mode(const std::string& ring) {
  if (ring == "auto") return RING_AUTO;
  if (ring == "linear") return RING_LINEAR;
  if (ring == "circular") return RING_CIRCULAR;
  throw std::invalid_argument("ring must be 'auto', 'linear' or 'circular', not '" + ring + "'");
}

void note_facts(Recording& rec, const ConversionOpenResult& r) {
  OpenConversion& c = *rec.base;
  RecordingFacts& f = rec.facts;
  f.circular = r.ring.circular;
  if (f.circular) {
    uint64_t size = file_size_of(rec.path.c_str());
    uint64_t from = c.set.first_segment == 1 ? uint64_t(DATASET_PREFIX_SIZE) : 0;
    f.frames = size > from ? (size - from) / uint64_t(c.set.frame_size) : 0;
  } else {
    f.frames = c.set.total_frames;
  }
  uint32_t count = f.circular ? 1 : uint32_t(c.set.segment_count);
  for (uint32_t i = 0; i < count; ++i) {
    char name[SEGMENT_NAME_FIELD];
    if (segment_file_name(c.set, c.set.first_segment + i, name) == 0) f.segments.push_back(name);
  }
  f.ends_known = find_recording_ends(rec.path.c_str(), *c.source, f.ends) == 0;
  f.created = r.opened.header_read ? r.opened.created : 0;
  if (f.ends_known && f.created > 0) f.year = year_near_creation(f.created, f.ends.first_time);
}

}  // namespace

void open_recording_object(Recording& rec, const std::string& path, const std::string& registry,
                           const std::string& ring, const std::string& dictionary) {
  rec.path = path;
  rec.ring = ring_mode(ring);
  rec.registry_name = registry;
  rec.embedded = is_dataset_keyword(registry.c_str());
  if (!rec.embedded) rec.registry = read_input_file(registry);
  if (!dictionary.empty()) {
    std::vector<uint8_t> text = read_input_file(dictionary);
    DictError error;
    if (!parse_dictionary(text.data(), text.size(), rec.dictionary, error))
      fail_input(error.line > 0 ? dictionary + ":" + std::to_string(error.line) : dictionary, error.message);
    rec.has_dictionary = true;
    rec.dictionary_name = dictionary;
  }
  rec.base = std::make_unique<OpenConversion>();
  ConversionOpenResult r;
  EngineOptions options;
  if (open_conversion(*rec.base, request_of(rec), options, r) != OpenStep::NONE)
    fail_open(rec, r, rec.base->set, "");
  note_facts(rec, r);
  // The readings take the order decided here, without a scan of their own.
  rec.ring = r.ring.circular ? RING_CIRCULAR : RING_LINEAR;
}

// ------------------------------------------------------------ selection

namespace {

std::string key_name(int32_t f, int32_t i, int32_t c, int32_t p) {
  char name[64];
  snprintf(name, sizeof name, "p%d_%d_%d_%d", int(f), int(i), int(c), int(p));
  return name;
}

ParamListEntry entry_of(int32_t f, int32_t i, int32_t c, int32_t p, const std::string& name, int line) {
  ParamListEntry e{};
  e.line = line;
  e.record.func = f;
  e.record.inst = i;
  e.record.chan = c;
  e.record.param = p;
  size_t n = std::min(name.size(), sizeof e.record.name - 2);
  memcpy(e.record.name, name.data(), n);
  return e;
}

const Dictionary& dictionary_for(const Recording& rec, const char* what) {
  if (!rec.has_dictionary)
    throw std::invalid_argument(std::string(what) + " needs a dictionary: nebcsv.open(..., dictionary=FILE)");
  return rec.dictionary;
}

std::vector<ParamListEntry> entries_of_names(const Recording& rec, const std::vector<std::string>& names) {
  const Dictionary& d = dictionary_for(rec, "names=");
  std::vector<ParamListEntry> out;
  for (const std::string& name : names) {
    const DictEntry* e = dict_find_name(d, name);
    if (e == nullptr) fail_input(rec.dictionary_name, "name " + name + " is not in the dictionary");
    out.push_back(entry_of(e->func, e->inst, e->chan, e->param, e->name, int(out.size()) + 1));
  }
  return out;
}

std::vector<ParamListEntry> entries_of_pick(const Recording& rec, const std::vector<std::string>& patterns) {
  const Dictionary& d = dictionary_for(rec, "pick=");
  for (const std::string& pattern : patterns)
    if (dict_pick(d, {pattern}).empty())
      fail_input(rec.dictionary_name, "pick '" + pattern + "' matches no name");
  std::vector<ParamListEntry> out;
  for (const DictEntry* e : dict_pick(d, patterns))
    out.push_back(entry_of(e->func, e->inst, e->chan, e->param, e->name, int(out.size()) + 1));
  return out;
}

std::string name_of_key(const Recording& rec, int32_t f, int32_t i, int32_t c, int32_t p) {
  const DictEntry* e = rec.has_dictionary ? dict_find_key(rec.dictionary, f, i, c, p) : nullptr;
  return e != nullptr ? e->name : key_name(f, i, c, p);
}

std::vector<ParamListEntry> entries_of_keys(const Recording& rec,
                                            const std::vector<std::array<int32_t, 4>>& keys) {
  std::vector<ParamListEntry> out;
  for (const auto& k : keys)
    out.push_back(
        entry_of(k[0], k[1], k[2], k[3], name_of_key(rec, k[0], k[1], k[2], k[3]), int(out.size()) + 1));
  return out;
}

// Every parameter row of the registry, type by type.
std::vector<ParamListEntry> entries_of_registry(const Recording& rec) {
  const Pdd& pdd = rec.base->pdd;
  std::vector<ParamListEntry> out;
  for (const ParamTypeInfo& t : PARAM_TYPES) {
    uint32_t rows = pdd_param_rows(pdd, t.code);
    for (uint32_t i = 0; i < rows; ++i) {
      ParamRow p;
      if (!pdd_param_row(pdd, t.code, i, p)) continue;
      int32_t f = key_func(p.func_inst), n = key_inst(p.func_inst), c = key_chan(p.chan_param),
              q = key_param(p.chan_param);
      // A key the registry holds twice is read once, as the registry finds it.
      int32_t type = 0, buffer = 0;
      if (pdd_find_param(pdd, f, n, c, q, &type, &buffer) < 0 || type != t.code) continue;
      out.push_back(entry_of(f, n, c, q, name_of_key(rec, f, n, c, q), int(out.size()) + 1));
    }
  }
  return out;
}

// The records of a request given by names, keys, patterns or nothing (the
// whole registry), completed from the registry.
std::vector<ConfigRecord> records_of(const Recording& rec, const SelectionRequest& s, std::string& source) {
  std::vector<ParamListEntry> entries;
  source = rec.has_dictionary ? rec.dictionary_name : registry_label(rec);
  if (s.has_names)
    entries = entries_of_names(rec, s.names);
  else if (s.has_pick)
    entries = entries_of_pick(rec, s.pick);
  else if (s.has_keys)
    entries = entries_of_keys(rec, s.keys), source = registry_label(rec);
  else
    entries = entries_of_registry(rec), source = registry_label(rec);
  if (entries.size() > size_t(MAX_CONFIG_RECORDS))
    fail_input(source, text_of("%lld parameters asked for, more than %lld in one reading",
                               (long long)entries.size(), MAX_CONFIG_RECORDS));
  ParamListError error;
  if (!resolve_param_list(entries, &rec.base->pdd, false, error))
    fail_input(registry_label(rec), error.message);
  std::vector<ConfigRecord> records;
  for (const ParamListEntry& e : entries) records.push_back(e.record);
  return records;
}

void name_columns(Reading& r, const std::vector<std::string>& wanted) {
  const Recording& rec = *r.rec;
  std::set<std::string> seen = {"frame", "time"};
  const std::vector<EngineColumn>& columns = r.conversion->engine.columns;
  for (size_t i = 0; i < columns.size(); ++i) {
    const EngineColumn& e = columns[i];
    ReadColumn c;
    c.engine = e;
    std::string name = i < wanted.size() ? wanted[i] : "";
    if (name.empty()) name = r.conversion->records[i].name;
    if (name.empty()) name = name_of_key(rec, e.func, e.inst, e.chan, e.param);
    // A name given twice keeps every column: the later ones get ~2, ~3, ...
    std::string unique = name;
    for (int n = 2; !seen.insert(unique).second || (r.request.status && seen.count(unique + "_status")); ++n)
      unique = name + "~" + std::to_string(n);
    if (r.request.status) seen.insert(unique + "_status");
    c.name = unique;
    const DictEntry* d =
        rec.has_dictionary ? dict_find_key(rec.dictionary, e.func, e.inst, e.chan, e.param) : nullptr;
    if (d != nullptr) c.unit = d->unit, c.description = d->description;
    c.out_width = e.value == EngineValue::BYTES || e.value == EngineValue::TEXT ? e.length : 4;
    if (e.value == EngineValue::NONE) c.out_width = 0;
    r.columns.push_back(c);
  }
}

FrameChoice choose_frame(void* context, uint32_t number, const IrigTime&, FrameStamp&) {
  const ReadRequest& q = static_cast<Reading*>(context)->request;
  if (q.has_stop && number > q.stop) return FrameChoice::END;
  if (q.has_start && number < q.start) return FrameChoice::SKIP;
  return FrameChoice::KEEP;
}

}  // namespace

void start_reading(Reading& r, Recording& rec, const ReadRequest& request) {
  r.rec = &rec;
  r.request = request;
  if (r.request.every == 0) throw std::invalid_argument("every must be at least 1");
  if (request.has_start && request.has_stop && request.start > request.stop)
    throw std::invalid_argument("start comes after stop");
  ConversionRequest q = request_of(rec);
  std::vector<uint8_t> selection_bytes;
  std::vector<ConfigRecord> records;
  std::vector<std::string> wanted;
  std::string source;
  const SelectionRequest& s = request.selection;
  if (!s.select.empty()) {
    selection_bytes = read_input_file(s.select);
    q.selection = selection_bytes.data();
    q.selection_size = selection_bytes.size();
    source = s.select;
  } else {
    records = records_of(rec, s, source);
    // Dictionary names may be longer than a record holds.
    if (s.has_names) wanted = s.names;
    if (s.has_pick)
      for (const DictEntry* e : dict_pick(rec.dictionary, s.pick)) wanted.push_back(e->name);
    q.records = records.data();
    q.record_count = uint32_t(records.size());
    // No entry at all still reads a selection (of no columns).
    static const ConfigRecord none{};
    if (records.empty()) q.records = &none;
  }
  EngineOptions options;
  options.threads = request.threads;
  options.every = request.every;
  options.choose = choose_frame;
  options.choose_context = &r;
  options.stop = &r.stop;
  r.conversion = std::make_unique<OpenConversion>();
  ConversionOpenResult result;
  if (open_conversion(*r.conversion, q, options, result) != OpenStep::NONE)
    fail_open(rec, result, r.conversion->set, source);
  name_columns(r, wanted);
  r.time_is_date = rec.facts.year != 0;
  r.year = r.first_year = rec.facts.year;
  r.frames_expected = rec.facts.frames;
  r.row_bytes = 4 + 8;
  for (const ReadColumn& c : r.columns) r.row_bytes += c.out_width + (request.status ? 1 : 0);
  uint64_t rows = request.rows;
  if (request.max_bytes > 0) {
    // While a chunk is filled the caller still holds the one before: two
    // chunks' arrays fit in max_bytes.
    uint64_t fit = std::max<uint64_t>(1, request.max_bytes / 2 / r.row_bytes);
    rows = rows == 0 ? fit : std::min(rows, fit);
  }
  r.chunk_rows = rows;
}

// ------------------------------------------------------------ chunks

namespace {

constexpr int64_t MICROS_PER_DAY = 86400000000LL;
constexpr int64_t NOT_A_TIME = INT64_MIN;  // numpy's NaT
bool is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A frame's time in microseconds: since 1970 when the year is known, else
// since the first day of the first frame's year. A new year is a step from
// one of the last days to one of the first.
int64_t frame_time(Reading& r, const IrigTime& t) {
  int64_t tod = irig_time_of_day_us(t);
  if (t.day < 1 || t.day > 366 || t.hours > 23 || t.minutes > 59 || tod < 0 || tod >= MICROS_PER_DAY)
    return NOT_A_TIME;
  if (r.last_day >= 360 && t.day <= 6) {
    int32_t length = r.year != 0 ? (is_leap(r.year) ? 366 : 365) : 365;
    r.day_base += length;
    if (r.year != 0) r.year += 1;
  }
  r.last_day = t.day;
  int64_t days = r.day_base + t.day - 1;
  if (r.first_year != 0) days += days_to_year(r.first_year);
  return days * MICROS_PER_DAY + tod;
}

size_t block_count(const Reading& r) { return 2 + r.columns.size() * 2; }

uint64_t block_width(const Reading& r, size_t block) {
  if (block == 0) return 4;
  if (block == 1) return 8;
  const ReadColumn& c = r.columns[(block - 2) / 2];
  if ((block - 2) % 2 == 0) return c.out_width;
  return r.request.status ? 1 : 0;
}

void grow(Reading& r, Chunk& chunk, uint64_t capacity) {
  chunk.blocks.resize(block_count(r), nullptr);
  for (size_t b = 0; b < chunk.blocks.size(); ++b) {
    uint64_t bytes = std::max<uint64_t>(1, block_width(r, b) * capacity);
    void* moved = realloc(chunk.blocks[b], size_t(bytes));
    if (moved == nullptr) throw std::bad_alloc();
    chunk.blocks[b] = static_cast<uint8_t*>(moved);
  }
  chunk.capacity = capacity;
}

// Frames [from, from + count) of a batch onto the end of the chunk.
void append_frames(Reading& r, Chunk& chunk, const TypedBatch& b, uint32_t from, uint32_t count) {
  uint64_t at = chunk.rows;
  uint32_t* frames = reinterpret_cast<uint32_t*>(chunk.blocks[0]) + at;
  int64_t* times = reinterpret_cast<int64_t*>(chunk.blocks[1]) + at;
  for (uint32_t f = 0; f < count; ++f) {
    frames[f] = b.frame_numbers[from + f];
    times[f] = frame_time(r, b.times[from + f]);
  }
  for (size_t c = 0; c < r.columns.size(); ++c) {
    const ReadColumn& col = r.columns[c];
    uint8_t* values = chunk.blocks[2 + 2 * c];
    uint32_t width = col.engine.width;
    if (col.out_width == width) {
      memcpy(values + at * width, b.values[c] + size_t(from) * width, size_t(count) * width);
    } else if (col.out_width > 0) {
      for (uint32_t f = 0; f < count; ++f)
        memcpy(values + (at + f) * col.out_width, b.values[c] + size_t(from + f) * width, col.out_width);
    }
    if (!r.request.status) continue;
    uint8_t* status = chunk.blocks[3 + 2 * c] + at;
    const uint32_t* given = b.status[c] + from;
    for (uint32_t f = 0; f < count; ++f) status[f] = uint8_t(given[f]);
  }
  chunk.rows += count;
}

bool take_all(void* context, const TypedBatch& b) {
  Reading& r = *static_cast<Reading*>(context);
  Chunk& chunk = *r.filling;
  if (chunk.rows + b.frames > chunk.capacity)
    grow(r, chunk, std::max(chunk.capacity * 2, chunk.rows + b.frames));
  append_frames(r, chunk, b, 0, b.frames);
  return r.stop == 0;
}

// The rows a reading will give at most, as the recording's frame count and
// the cuts tell (a room that grows when the frame numbers say otherwise).
uint64_t rows_expected(const Reading& r) {
  uint64_t estimate = r.frames_expected;
  const ReadRequest& q = r.request;
  if (q.has_start || q.has_stop) {
    uint64_t first = q.has_start ? q.start : 0, last = q.has_stop ? q.stop : UINT32_MAX;
    estimate = std::min<uint64_t>(estimate, last - first + 1);
  }
  return estimate / q.every + 1;
}

// On the engine's thread: waits until the caller wants a chunk, and
// starts one. false when the reading is ended.
bool begin_chunk(Reading& r) {
  std::unique_lock<std::mutex> hold(r.lock);
  r.changed.wait(hold, [&] { return r.wanted || r.stop != 0; });
  if (r.stop != 0) return false;
  r.filling = std::make_unique<Chunk>();
  // A chunk is made no larger than the rest of the reading can fill.
  grow(r, *r.filling, std::max<uint64_t>(1, std::min(r.chunk_rows, rows_expected(r) - r.rows_handed)));
  return true;
}

void hand_over(Reading& r) {
  std::lock_guard<std::mutex> hold(r.lock);
  r.rows_handed += r.filling->rows;
  r.ready = std::move(r.filling);
  r.wanted = false;
  r.changed.notify_all();
}

bool take_chunked(void* context, const TypedBatch& b) {
  Reading& r = *static_cast<Reading*>(context);
  uint32_t done = 0;
  while (done < b.frames) {
    if (!r.filling && !begin_chunk(r)) return false;
    Chunk& chunk = *r.filling;
    uint32_t count = uint32_t(std::min<uint64_t>(b.frames - done, chunk.capacity - chunk.rows));
    append_frames(r, chunk, b, done, count);
    done += count;
    if (chunk.rows == chunk.capacity) hand_over(r);
  }
  return r.stop == 0;
}

void run_chunks(Reading& r) {
  EngineSink sink;
  sink.context = &r;
  sink.take_typed = take_chunked;
  try {
    r.result = engine_run(r.conversion->engine, sink);
  } catch (const std::bad_alloc&) {
    // No memory for a chunk: the caller gets the error after the chunks
    // made before it.
    r.out_of_memory = true;
  }
  std::lock_guard<std::mutex> hold(r.lock);
  if (r.filling && r.filling->rows > 0) r.ready = std::move(r.filling);
  r.filling.reset();
  r.finished = true;
  r.changed.notify_all();
}

}  // namespace

Chunk::~Chunk() {
  for (uint8_t* b : blocks) free(b);
}

std::unique_ptr<Chunk> read_all(Reading& r) {
  r.filling = std::make_unique<Chunk>();
  grow(r, *r.filling, rows_expected(r));
  EngineSink sink;
  sink.context = &r;
  sink.take_typed = take_all;
  r.result = engine_run(r.conversion->engine, sink);
  r.finished = true;
  return std::move(r.filling);
}

std::unique_ptr<Chunk> next_chunk(Reading& r) {
  if (!r.engine_thread.joinable() && !r.finished) r.engine_thread = std::thread(run_chunks, std::ref(r));
  std::unique_lock<std::mutex> hold(r.lock);
  if (!r.ready && !r.finished) {
    r.wanted = true;
    r.changed.notify_all();
    r.changed.wait(hold, [&] { return r.ready != nullptr || r.finished; });
  }
  if (!r.ready && r.out_of_memory) throw std::bad_alloc();
  return std::move(r.ready);
}

void end_reading(Reading& r) {
  {
    std::lock_guard<std::mutex> hold(r.lock);
    r.stop = 1;
    r.changed.notify_all();
  }
  if (r.engine_thread.joinable()) r.engine_thread.join();
}

Reading::~Reading() { end_reading(*this); }

std::string column_dtype(const ReadColumn& c) {
  switch (c.engine.value) {
    case EngineValue::FLOAT32:
      return "f4";
    case EngineValue::INT32:
      return "i4";
    case EngineValue::UINT32:
      return "u4";
    case EngineValue::BYTES:
      return "u1";
    case EngineValue::TEXT: {
      std::string dtype = "S";
      dtype += std::to_string(c.out_width);
      return dtype;
    }
    case EngineValue::NONE:
      break;
  }
  return "u1";
}

// ------------------------------------------------------------ health

namespace {

struct HealthCount {
  RecordingHealth& health;
  const FrameSource* source;
};

FrameChoice tally_each_frame(void* context, uint32_t number, const IrigTime& time, FrameStamp&) {
  HealthCount& c = *static_cast<HealthCount*>(context);
  int64_t offset = frame_offset_in_file(c.health.tally, *c.source);
  tally_frame(c.health.tally, number, time, c.source->segment_number, offset);
  return FrameChoice::SKIP;
}

}  // namespace

void recording_health(Recording& rec, RecordingHealth& health, const volatile std::sig_atomic_t* stop) {
  OpenConversion conversion;
  HealthCount count{health, nullptr};
  EngineOptions options;
  options.threads = 1;
  options.full_decode = true;
  options.choose = tally_each_frame;
  options.choose_context = &count;
  options.stop = stop;
  ConversionOpenResult r;
  if (open_conversion(conversion, request_of(rec), options, r) != OpenStep::NONE)
    fail_open(rec, r, conversion.set, "");
  count.source = conversion.source.get();
  EngineSink sink;
  sink.row_from_buffers = [](void*, uint32_t, const IrigTime&, const FrameStamp&) { return true; };
  health.result = engine_run(conversion.engine, sink);
  for (uint32_t i = 0; i < conversion.pdd.buffer_count && i < health.result.buffers.size(); ++i)
    health.buffer_rate_groups.push_back(uint32_t(conversion.pdd.buffers[i].rate_group));
}
