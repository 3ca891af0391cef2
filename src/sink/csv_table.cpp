// The CSV table as a sink. Rows are made from frame captures on the
// engine's workers (or from the buffers, one frame at a time) and written in
// frame order; with --changes a row whose values are those of the row before
// is left out.
#include <algorithm>
#include <cstring>

#include "csv_table.h"

namespace {

// What one worker uses of its own: the caches of the Float and Text
// columns, in column order (cache_of gives a column's index).
struct RowWorker {
  std::vector<FloatCache> floats;
  std::vector<TextCache> texts;
};

struct CsvSink {
  CsvSink(Run& run, const SinkOptions& o) : r(run), options(o) {}
  Run& r;
  SinkOptions options;
  std::vector<CsvColumn> columns;
  CsvFile file;
  RunCompanion* sidecar = nullptr;
  std::string header;
  const CsvNames* names = &CSV_NAMES;
  TextBuffer row;                // a row from the buffers
  std::vector<uint32_t> values;  // the typed reads' destination
  mutable std::vector<RowWorker> workers;  // one each, used by its worker alone
  std::vector<uint32_t> cache_of;  // per column: its cache in RowWorker
  bool shaping = false;            // --mask-invalid or --labels shape some value fields
};

bool failed_write(CsvSink& s) {
  RunIssue issue;
  csv_file_finish(s.file, issue);
  s.r.issue = issue;
  return false;
}

// ------------------------------------------------------------ rows from the buffers

void put_status(char*& p, bool with_status, uint32_t status) {
  if (!with_status) return;
  *p++ = ',';
  p = put_uint_field(p, status);
}

char* put_plain(CsvSink& s, CsvColumn& c, char* p) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(s.values.data());
  switch (c.info->kind) {
    case ValueKind::FLOAT:
      return put_cached_float(c.float_cache, p, s.values[0]);
    case ValueKind::SIGNED:
      return put_int_field(p, int32_t(s.values[0]));
    case ValueKind::UNSIGNED:
      return put_uint_field(p, s.values[0]);
    case ValueKind::HEX_BYTES:
      return put_hex_field(p, bytes, c.bytes, s.options.byte_dump);
    case ValueKind::TEXT_BYTES:
      return put_cached_text(c.cache, p, bytes, c.bytes);
  }
  return p;
}

// The value and status columns of every parameter for the frame just
// decoded: one typed read each. A read that delivers fewer than four bytes
// finds the first word zeroed, so a one-byte value reads as 0 to 255.
void put_parameter_columns(CsvSink& s) {
  const bool with_status = s.r.q.status;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(s.values.data());
  for (CsvColumn& c : s.columns) {
    if (c.info == nullptr) {
      s.row.put(with_status ? ",," : ",", with_status ? 2 : 1);
      continue;
    }
    uint32_t status = 0;
    if (c.info->value_bytes != 4) s.values[0] = 0;
    c.info->read(s.r.pdd, c.row, s.values.data(), &status);
    char* p = s.row.room(text_field_room(c.bytes) + 2 * NUMBER_FIELD_ROOM + c.label_room);
    *p++ = ',';
    char* shaped = nullptr;
    if (s.options.mask != 0 || c.labels != nullptr) {
      bool integer = c.info->kind == ValueKind::SIGNED || c.info->kind == ValueKind::UNSIGNED;
      shaped = put_shaped_value(p, c, s.options.mask, status, integer, s.values[0], bytes, c.bytes);
    }
    p = shaped != nullptr ? shaped : put_plain(s, c, p);
    put_status(p, with_status, status);
    s.row.advance(p);
  }
}

bool write(CsvSink& s, const char* text, size_t length) {
  if (!csv_file_write(s.file, text, length)) return failed_write(s);
  ++s.r.frames.rows;
  return true;
}

bool row_from_buffers(void* state, Run& r, uint32_t number, const IrigTime& time, const FrameStamp& stamp) {
  CsvSink& s = *static_cast<CsvSink*>(state);
  s.row.used = 0;
  s.row.advance(put_time_fields(s.row.room(TIME_TEXT_MAX), r.q.time, number, time, stamp.year, stamp.elapsed_us));
  size_t prefix = s.row.used;
  put_parameter_columns(s);
  if (r.q.changes && !run_row_changed(r, s.row.bytes.data() + prefix, s.row.used - prefix)) return true;
  s.row.put('\n');
  return write(s, s.row.bytes.data(), s.row.used);
}

// ------------------------------------------------------------ rows from captures

inline char* put_status_field(char* p, uint32_t status) {
  *p++ = ',';
  if (status < 10) {
    *p = char('0' + status);
    return p + 1;
  }
  return put_uint_field(p, status);
}

// put_shaped_value for a read plan step: its status, and its value as the
// plain field shows it.
char* put_shaped_step(char* p, const CsvColumn& c, uint32_t mask, const uint8_t* frame, const RowStep& s) {
  uint32_t status = read_plan_step_status(frame, s);
  uint32_t value = 0;
  bool integer = true;
  switch (s.op) {
    case RowOp::INT:
    case RowOp::UINT:
      value = read_plan_masked(frame, s) + s.int_bias;
      break;
    case RowOp::ENUM:
      value = uint8_t(read_plan_masked(frame, s));
      break;
    case RowOp::STATUS:
      value = read_plan_status_value(frame, s);
      break;
    default:
      integer = false;
      break;
  }
  return put_shaped_value(p, c, mask, status, integer, value, frame + s.at, s.copied);
}

char* put_step(const CsvSink& s, RowWorker& w, uint32_t i, const uint8_t* frame, const RowStep& st, char* p) {
  switch (st.op) {
    case RowOp::NOT_FOUND:
      return p;
    case RowOp::FLOAT: {
      float f = read_plan_float(frame, st);
      uint32_t word;
      memcpy(&word, &f, 4);
      return put_cached_float(w.floats[s.cache_of[i]], p, word);
    }
    case RowOp::INT:
      return put_int_field(p, int32_t(read_plan_masked(frame, st) + st.int_bias));
    case RowOp::UINT:
      return put_uint_field(p, read_plan_masked(frame, st) + st.int_bias);
    case RowOp::ENUM:
      return put_uint_field(p, uint8_t(read_plan_masked(frame, st)));
    case RowOp::STATUS:
      return put_uint_field(p, read_plan_status_value(frame, st));
    case RowOp::HEX:
      return put_hex_field(p, frame + st.at, st.copied, s.options.byte_dump);
    case RowOp::TEXT:
      return put_cached_text(w.texts[s.cache_of[i]], p, frame + st.at, st.copied);
  }
  return p;
}

// The row of a capture: the frame and time columns, then the parameter
// columns straight from the read plan's steps, one typed read and one field
// per step.
uint32_t make_row(const void* state, uint32_t worker, const uint8_t* frame, char* out, uint64_t* reach) {
  const CsvSink& s = *static_cast<const CsvSink*>(state);
  const Run& r = s.r;
  const bool with_status = r.q.status;
  FrameStamp stamp = capture_stamp(frame);
  char* p = put_time_fields(out, r.q.time, capture_frame_number(frame), capture_time(frame), stamp.year,
                            stamp.elapsed_us);
  const uint64_t time_length = uint64_t(p - out);
  RowWorker& w = s.workers[worker];
  const std::vector<RowStep>& steps = r.engine.reads.steps;
  // The capture was written on another core; its lines are fetched in one
  // sweep rather than one miss at a time in the order of the steps.
  prefetch_lines(frame, r.engine.reads.capture_bytes);
  for (uint32_t i = 0, n = uint32_t(steps.size()); i < n; ++i) {
    const RowStep& st = steps[i];
    *p++ = ',';
    if (st.op == RowOp::NOT_FOUND) {
      if (with_status) *p++ = ',';
      continue;
    }
    char* shaped = s.shaping ? put_shaped_step(p, s.columns[i], s.options.mask, frame, st) : nullptr;
    p = shaped != nullptr ? shaped : put_step(s, w, i, frame, st, p);
    if (with_status) p = put_status_field(p, read_plan_step_status(frame, st));
  }
  *p++ = '\n';
  *reach = time_length;  // where the parameter columns begin, for --changes
  return uint32_t(p - out);
}

bool take_row(void* state, Run& r, const uint8_t*, const char* text, uint32_t length,
              uint64_t time_length) {
  CsvSink& s = *static_cast<CsvSink*>(state);
  if (r.q.changes) {
    uint32_t prefix = uint32_t(time_length);
    if (!run_row_changed(r, text + prefix, length - 1 - prefix)) return true;  // without the line feed
  }
  return write(s, text, length);
}

// Longer rows are made from the buffers, on one thread.
constexpr uint64_t ROW_LIMIT = 4u << 20;

// Longest row the workers can make, or 0 when the read plan's captures do
// not hold what the columns show (the rows then come from the buffers).
uint64_t row_bytes_max(void* state, const Run& r) {
  CsvSink& s = *static_cast<CsvSink*>(state);
  const ReadPlan& plan = r.engine.reads;
  if (!plan.captured || plan.steps.size() != s.columns.size()) return 0;
  // The time columns and the line feed; room for the whole field a cached
  // float copies at the end.
  uint64_t bytes = TIME_TEXT_MAX + 1 + NUMBER_FIELD_ROOM;
  for (size_t i = 0; i < s.columns.size(); ++i) {
    const CsvColumn& c = s.columns[i];
    const RowStep& st = plan.steps[i];
    if ((c.info == nullptr) != (st.op == RowOp::NOT_FOUND)) return 0;
    if (c.info != nullptr && !row_op_shows(st.op, c.info->kind)) return 0;
    if (c.info != nullptr && c.info->value_bytes == 0 && st.copied != c.bytes) return 0;
    // Two separators, the value (a float takes at most 15 bytes) and the
    // status.
    bytes += 2 + std::max<uint64_t>(16, text_field_room(c.bytes)) + 10 + c.label_room;
  }
  if (bytes > ROW_LIMIT) return 0;
  uint32_t floats = 0, texts = 0;
  s.cache_of.clear();
  for (const RowStep& st : plan.steps)
    s.cache_of.push_back(st.op == RowOp::FLOAT ? floats++ : st.op == RowOp::TEXT ? texts++ : 0);
  s.workers.assign(std::max<uint32_t>(r.threads, 1), RowWorker{});
  for (RowWorker& w : s.workers) w.floats.resize(floats), w.texts.resize(texts);
  return bytes;
}

// ------------------------------------------------------------ begin and end

bool begin_sidecar(CsvSink& s, RunOutput& out) {
  if (s.options.sidecar.empty() || out.direct) return true;
  out.companions.emplace_back();
  RunCompanion& c = out.companions.back();
  c.path = s.options.sidecar;
  if (!begin_replacement(c.replacement, c.path.c_str(), s.r.q.stop, false, &s.r.observer, s.r.issue)) return false;
  c.open = true;
  std::string json = csv_sidecar_json(s.r, s.options, s.columns, *s.names);
  if (fwrite(json.data(), 1, json.size(), c.replacement.file.get()) == json.size() && fflush(c.replacement.file.get()) == 0)
    return true;
  int error = errno;
  return run_fail(s.r.issue, RunFault::OUTPUT, c.path, std::string("write failed: ") + strerror(error), error);
}

bool begin(void* state, Run& r, RunOutput& out) {
  CsvSink& s = *static_cast<CsvSink*>(state);
  s.columns = csv_columns_of(r, s.options.labels);
  for (const CsvColumn& c : s.columns) s.shaping = s.shaping || c.labels != nullptr;
  s.shaping = s.shaping || s.options.mask != 0;
  // --append to a file in the earlier spelling goes on in it.
  s.names = &CSV_NAMES;
  s.header = csv_header_line(r, CSV_NAMES);
  if (out.existing && !csv_file_starts_with(out.replacement.final.c_str(), s.header)) {
    std::string before = csv_header_line(r, CSV_NAMES_BEFORE);
    if (csv_file_starts_with(out.replacement.final.c_str(), before)) s.names = &CSV_NAMES_BEFORE, s.header = before;
  }
  warn_repeated_column_names(r, *s.names);
  s.values.assign(VALUE_BUFFER_WORDS, 0);
  if (!csv_file_begin(s.file, out, out.append, s.header, r.issue)) return false;
  // --append: the new rows must come after the existing file's last row.
  if (out.existing) out.append_after = csv_last_row_frame(out.replacement.final.c_str(), out.append_last) == 1;
  if (!begin_sidecar(s, out)) return false;
  if (!s.file.has_header && !csv_file_write(s.file, s.header.data(), s.header.size())) return failed_write(s);
  return true;
}

bool finish(void* state, Run& r, RunOutput&) {
  CsvSink& s = *static_cast<CsvSink*>(state);
  return csv_file_finish(s.file, r.issue);
}

void abandon(void* state, Run&, RunOutput&) { csv_file_abandon(static_cast<CsvSink*>(state)->file); }

const SinkOps CSV_OPS = [] {
  SinkOps o;
  o.file = SinkFile::STREAM;
  o.begin = begin;
  o.row_bytes_max = row_bytes_max;
  o.make_row = make_row;
  o.take_row = take_row;
  o.row_from_buffers = row_from_buffers;
  o.finish = finish;
  o.abandon = abandon;
  return o;
}();

}  // namespace

void make_csv_sink(Run& run, const SinkOptions& options, RunSink& sink, SinkHolder& holder) {
  auto state = std::make_shared<CsvSink>(run, options);
  sink.ops = &CSV_OPS;
  sink.state = state.get();
  holder.state = state;
}
