// nebtool convert's rows: a sink on the conversion engine. The cuts are the
// engine's frame filter; rows are made from frame captures on the engine's
// workers (or from the buffers) and written in frame order, --changes
// leaving out a row whose values are those of the row before.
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
#include "recording.h"

namespace convert_run {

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
  for (const std::string& name : r.names) {
    put_name_field(h, name.c_str(), "");
    if (r.o.status) put_name_field(h, name.c_str(), ".status");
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
                           bool byte_dump, uint32_t mask, uint32_t* values, TextBuffer& row) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(values);
  for (ParameterColumn& c : columns) {
    if (c.info == nullptr) {
      row.put(with_status ? ",," : ",", with_status ? 2 : 1);
      continue;
    }
    uint32_t status = 0;
    if (c.info->value_bytes != 4) values[0] = 0;
    c.info->read(pdd, c.row, values, &status);
    char* p = row.room(text_field_room(c.bytes) + 2 * NUMBER_FIELD_ROOM + c.label_room);
    *p++ = ',';
    if (mask != 0 || c.labels != nullptr) {
      bool integer = c.info->kind == ValueKind::SIGNED || c.info->kind == ValueKind::UNSIGNED;
      if (char* shaped = put_shaped_value(p, c, mask, status, integer, values[0], bytes, c.bytes)) {
        p = shaped;
        if (with_status) {
          *p++ = ',';
          p = put_uint_field(p, status);
        }
        row.advance(p);
        continue;
      }
    }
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
  put_parameter_columns(r.pdd, r.columns, r.o.status, r.o.byte_dump, r.o.mask, r.values.data(), r.row);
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
FrameChoice choose_frame(void* context, uint32_t number, const IrigTime& time, FrameStamp& stamp) {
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
  if (outside_range(r, number)) return FrameChoice::SKIP;
  stamp.elapsed_us = r.track.now_us - r.track.first_us;
  stamp.year = r.track.year;
  return FrameChoice::KEEP;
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
      r.shown[i] =
          uint32_t(std::min<uint64_t>((uint64_t(r.columns[i].bytes) + 3) / 4 * 4, VALUE_BUFFER_WORDS * 4));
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
  bool shaping = false;  // --mask-invalid or --labels shape some value fields
};

// The read plan's step reads what the column shows (one decision per
// column in make_row rests on it).
bool step_matches(RowOp op, ValueKind kind) { return row_op_shows(op, kind); }

// Longer rows are made from the buffers, on one thread.
constexpr uint64_t ROW_LIMIT = 4u << 20;

// Longest row the workers can make, or 0 when the read plan's captures do
// not hold what convert's columns show (the rows then come from the buffers).
uint64_t threaded_row_bytes(const ConvertRun& r) {
  const ReadPlan& plan = r.engine.reads;
  if (!plan.captured || plan.steps.size() != r.columns.size()) return 0;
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
    bytes += 2 + std::max<uint64_t>(16, text_field_room(c.bytes)) + 10 + c.label_room;
  }
  return bytes <= ROW_LIMIT ? bytes : 0;
}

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
char* put_shaped_step(char* p, const ParameterColumn& c, uint32_t mask, const uint8_t* frame,
                      const RowStep& s) {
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

// The row of a capture: the frame and time columns, then the parameter
// columns straight from the read plan's steps, one typed read and one field
// per step.
uint32_t make_row(const void* context, uint32_t worker, const uint8_t* capture, char* out, uint64_t* reach) {
  const Threaded& t = *static_cast<const Threaded*>(context);
  const ConvertRun& r = t.r;
  const bool with_status = r.o.status, byte_dump = r.o.byte_dump;
  const uint8_t* frame = capture;
  FrameStamp stamp = capture_stamp(capture);
  char* p = put_time_fields(out, r.o.time, capture_frame_number(frame), capture_time(frame), stamp.year,
                            stamp.elapsed_us);
  const uint64_t time_length = uint64_t(p - out);
  RowWorker& w = t.workers[worker];
  const RowStep* steps = r.engine.reads.steps.data();
  // The capture was written on another core; its lines are fetched in one
  // sweep rather than one miss at a time in the order of the steps.
  prefetch_lines(frame, r.engine.reads.capture_bytes);
  const uint32_t* cache_of = t.cache_of.data();
  const bool shaping = t.shaping;
  for (size_t i = 0, n = r.engine.reads.steps.size(); i < n; ++i) {
    const RowStep& s = steps[i];
    *p++ = ',';
    if (shaping && s.op != RowOp::NOT_FOUND) {
      if (char* shaped = put_shaped_step(p, r.columns[i], r.o.mask, frame, s)) {
        p = shaped;
        if (with_status) p = put_status_field(p, read_plan_step_status(frame, s));
        continue;
      }
    }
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
  if ((r.o.time & TIME_ISO) && !iso_date_valid(capture_stamp(capture).year, capture_time(capture)))
    ++r.stats.bad_times;
  if (r.o.changes) {
    uint32_t prefix = uint32_t(time_length);
    const char* now = text + prefix;
    size_t values = length - 1 - prefix;  // without the line feed
    if (same_values(r, now, values)) return true;
    r.last_values.assign(now, now + values);
  }
  count_row(r, capture_frame_number(capture));
  if (!write_output(r.out, text, length)) {
    t.write_failed = true;
    return false;
  }
  return stop_signal == 0;
}

// The row of the frame just decoded, from the buffers.
bool row_from_buffers(void* context, uint32_t frame_number, const IrigTime&, const FrameStamp&) {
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
  t.shaping = r.o.mask != 0;
  for (const ParameterColumn& c : r.columns) t.shaping = t.shaping || c.labels != nullptr;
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
  sink.row_bytes_max = threaded_row_bytes(r);
  sink.make_row = make_row;
  sink.take_row = take_row;
  sink.row_from_buffers = row_from_buffers;
  r.engine_result = engine_run(r.engine, sink);
  if (t.write_failed) return TOOL_OUTPUT;
  return stop_signal != 0 ? stop_status() : TOOL_OK;
}

}  // namespace convert_run
