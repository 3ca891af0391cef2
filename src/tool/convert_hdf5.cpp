// nebtool convert to HDF5: a typed sink on the conversion engine whose
// batches go, column by column, into the chunk groups of the output library
// (hdf5_file.h), and the datasets' and the file's attributes from the
// selection, the dictionary and the options.
//
// Columns form: `frame`, `time` (seconds since the first frame, as --time
// seconds writes them), `irig_day` and `irig_time` (seconds of the day) with
// --time irig, `datetime` with --time iso, then per parameter a dataset
// named after its column and `NAME_status`. Table form: the same as the
// fields of one compound dataset `frames`, Binary and Bitfield as hex text.
#include <deque>
#include <mutex>

#include "convert_run.h"
#include "hdf5_file.h"
#include "recording.h"

#ifndef NEBTOOL_VERSION
// Stands in the `history` attribute when the build defines no version.
#define NEBTOOL_VERSION "unknown"
#endif

namespace convert_run {

// The frame choice, row count and time notes are shared with the rest of the conversion;
// choose_kept and take_batch below call them so that the run's statistics are kept here too.
FrameChoice choose_frame(void* context, uint32_t number, const IrigTime& time, FrameStamp& stamp);
void count_row(ConvertRun& r, uint32_t frame_number);
void note_time_columns(ConvertRun& r);

namespace {

// Fill values: netCDF's defaults for the types, so readers that know them
// mask them without the attribute too.
constexpr int32_t FILL_INT = -2147483647;
constexpr uint32_t FILL_UINT = 4294967295u;
constexpr float FILL_FLOAT = 9.9692099683868690e+36f;
// Used for whole byte values and for statuses. For BYTES it is repeated over the full length, so a
// masked 8-byte value is eight times 255.
constexpr uint8_t FILL_BYTE = 255;
// Ten characters of date, the T and fifteen of time make 26. A full text fills the field with no
// terminating zero.
constexpr uint32_t DATETIME_LENGTH = 26;  // YYYY-MM-DDThh:mm:ss.ffffff

// What one output column holds.
enum class Source : uint8_t { FRAME, TIME, IRIG_DAY, IRIG_TIME, DATETIME, VALUE, STATUS };

// Element k describes the same column as layout.columns[k]; add_column appends to both. The time
// and status columns are initialised by position, so reordering the fields would silently change
// their meaning.
struct OutColumn {
  Source source;
  size_t param = 0;  // VALUE, STATUS: the engine column
  H5Type type = H5Type::U32;
  uint32_t length = 1;
  bool missing = false;  // no value: fill values
  bool hex = false;      // table: Binary, Bitfield as hex text
  uint32_t bytes = 0;    // hex: the value's bytes
  bool plain = false;    // VALUE: a 4-byte value copied as it is (set with the layout)
};

// The time of a kept frame, noted on the decoding thread when the filter
// keeps it and taken with its batch.
struct KeptTime {
  // Microseconds since the first frame, not since the first row: with --from the first kept frame
  // may already be well above 0.
  int64_t elapsed_us;
  int32_t year;
};

// One object reaches both callbacks through their void* context. choose_kept and take_batch can
// run on different threads, and `times`, the queue between them, is used under `mutex`.
struct H5Run {
  explicit H5Run(ConvertRun& run) : r(run) {}
  ConvertRun& r;
  // Stays alive for the whole run, as put_value takes the fill values from its columns; only the
  // attributes are dropped once the file is open.
  H5Layout layout;
  std::vector<OutColumn> out;
  H5OutputPtr file;
  H5Status status;
  // Tells a failed write from a stop signal, since take_batch returns false for both.
  bool failed = false;
  // The frame filter and the times of the kept frames.
  uint64_t chosen = 0;
  bool first_seen = false;
  // The year of the first frame seen, whether or not it was kept. It goes into the units of
  // `time`, because elapsed times count from that frame.
  int32_t first_year = 0;
  std::mutex mutex;
  // One entry for each frame that choose_kept keeps, in frame order. take_batch removes one per
  // frame of a batch without any frame number to match them, so the two must stay one to one.
  std::deque<KeptTime> times;
  std::vector<KeptTime> batch_times;
  std::vector<uint32_t> picked;   // frames of a batch that get a row
  std::vector<uint8_t> last_row;  // --changes: values and statuses of the last row
  std::vector<uint8_t> row_now;
  uint64_t rows_before = 0;  // --append: rows the file held
};

// ------------------------------------------------------------ names

// A dataset name: '/' separates groups and a leading '.' is refused, so
// both are written %2F and %2E (and '%' itself %25); an empty name is
// "unnamed".
std::string dataset_name(const std::string& name) {
  std::string out;
  // Escaping % as well keeps names apart: a/b becomes a%2Fb, while a name that is already a%2Fb
  // becomes a%252Fb. A dot is escaped only in first place, so x.y stays as it is.
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '%')
      out += "%25";
    else if (c == '/')
      out += "%2F";
    else if (c == '.' && i == 0)
      out += "%2E";
    else
      out += c;
  }
  return out.empty() ? std::string("unnamed") : out;
}

// A table field name: no dots (PyTables warns about them).
std::string field_name(const std::string& name) {
  std::string out = name;
  // This can make two names equal, such as a.b and a_b; unique_name then calls the later one
  // a_b~2.
  std::replace(out.begin(), out.end(), '.', '_');
  return out.empty() ? std::string("unnamed") : out;
}

// A name taken already gets ~2, ~3, ...
std::string unique_name(std::set<std::string>& taken, const std::string& name) {
  std::string n = name;
  // Each try starts from the original name, so suffixes do not pile up: three columns x become x,
  // x~2 and x~3. If a parameter called x~2 came first, the second x moves on to x~3.
  for (int k = 2; !taken.insert(n).second; ++k) n = name + "~" + std::to_string(k);
  return n;
}

// ------------------------------------------------------------ the layout

H5Type value_type(EngineValue v) {
  switch (v) {
    case EngineValue::FLOAT32:
      return H5Type::F32;
    case EngineValue::INT32:
      return H5Type::I32;
    case EngineValue::UINT32:
      return H5Type::U32;
    case EngineValue::BYTES:
      return H5Type::BYTES;
    case EngineValue::TEXT:
      return H5Type::CHAR;
    case EngineValue::NONE:
      // Parameter columns without a value do not come this way; add_parameter_columns sends them
      // to missing_type.
      break;
  }
  return H5Type::U32;
}

// A parameter that cannot be read takes the type its selection entry names.
void missing_type(const ConfigRecord& rec, H5Type& type, uint32_t& length) {
  const ParamTypeInfo* info = param_type_info(rec.ptype);
  // The size is taken in 32-bit words: a DPSIZE of 3 gives 12 bytes, and 0 or less counts as one
  // word. It matters for text and bytes only, as the caller sets the length of numbers back to 1.
  length = uint32_t(std::max<int32_t>(rec.dpsize, 1)) * 4;
  type = H5Type::U32;
  // An unknown type code still gets a column, of unsigned numbers, so the output keeps one per
  // selected parameter.
  if (info == nullptr) return;
  switch (info->kind) {
    case ValueKind::FLOAT:
      type = H5Type::F32;
      break;
    case ValueKind::SIGNED:
      type = H5Type::I32;
      break;
    case ValueKind::UNSIGNED:
      type = H5Type::U32;
      break;
    case ValueKind::HEX_BYTES:
      type = H5Type::BYTES;
      break;
    case ValueKind::TEXT_BYTES:
      type = H5Type::CHAR;
      break;
  }
}

// Needs c.type to be set already. Only as many bytes as one element has are written; put_value
// repeats the first byte over text and byte values.
void set_fill(H5Column& c) {
  c.fill = true;
  switch (c.type) {
    case H5Type::I32:
      memcpy(c.fill_value, &FILL_INT, 4);
      break;
    case H5Type::U32:
      memcpy(c.fill_value, &FILL_UINT, 4);
      break;
    case H5Type::F32:
      memcpy(c.fill_value, &FILL_FLOAT, 4);
      break;
    case H5Type::BYTES:
    case H5Type::U8:
      c.fill_value[0] = FILL_BYTE;
      break;
    default:
      // Text is filled with zero bytes, so a missing text reads as empty. In the table form that
      // includes Binary and Bitfield, which are hex text there.
      c.fill_value[0] = 0;
  }
}

std::string labels_text(const std::vector<DictLabel>& labels, const char* prefix) {
  std::string text;
  // Labels 0 Off and 1 On with an empty prefix give "0=Off;1=On"; with the prefix "bit" they give
  // "bit0=Off;bit1=On".
  for (const DictLabel& l : labels) {
    if (!text.empty()) text += ';';
    text += prefix + std::to_string(l.value) + "=" + l.text;
  }
  return text;
}

// CF flag_meanings are words: blanks become underscores.
std::string flag_word(const std::string& text) {
  std::string w = text;
  for (char& c : w)
    if (c == ' ' || c == '\t') c = '_';
  return w;
}

void add_column(H5Run& h, const OutColumn& oc, H5Column c) {
  c.type = oc.type;
  c.length = oc.length;
  h.out.push_back(oc);
  OutColumn& o = h.out.back();
  // Decided once for the column so that put_rows need not test masks and types for every row. A
  // mask rules it out because any row might then need the fill value, and hex text because it has
  // to be formatted.
  o.plain = o.source == Source::VALUE && !o.missing && h.r.o.mask == 0 && !o.hex &&
            h5_type_bytes(o.type, o.length) == 4;
  h.layout.columns.push_back(std::move(c));
}

// Runs before the parameters are added, so these columns get their plain names, which
// `coordinates` refers to. A parameter called time becomes time~2.
void add_time_columns(H5Run& h, std::set<std::string>& taken, const std::string& coordinates) {
  const ConvertRun& r = h.r;
  auto named = [&](const char* name) {
    H5Column c;
    c.name = unique_name(taken, name);
    return c;
  };
  H5Column frame = named("frame");
  frame.attributes = {h5_text("long_name", "frame number")};
  add_column(h, {Source::FRAME, 0, H5Type::U32}, frame);
  // No units yet: they name the moment of the first frame, which is known only after reading, so
  // convert_hdf5_and_finish adds them at the end.
  H5Column time = named("time");
  time.attributes = {h5_text("long_name", "time since the first frame"), h5_text("standard_name", "time")};
  add_column(h, {Source::TIME, 0, H5Type::F64}, time);
  if (r.o.time & TIME_IRIG) {
    H5Column day = named("irig_day");
    day.attributes = {h5_text("long_name", "IRIG day of the year"), h5_text("coordinates", coordinates)};
    add_column(h, {Source::IRIG_DAY, 0, H5Type::I32}, day);
    H5Column tod = named("irig_time");
    tod.attributes = {h5_text("long_name", "IRIG time of day"), h5_text("units", "s"),
                      h5_text("coordinates", coordinates)};
    add_column(h, {Source::IRIG_TIME, 0, H5Type::F64}, tod);
  }
  if (r.o.time & TIME_ISO) {
    H5Column iso = named("datetime");
    iso.attributes = {h5_text("long_name", "date and time (ISO 8601), empty where the IRIG time is no date"),
                      h5_text("coordinates", coordinates)};
    add_column(h, {Source::DATETIME, 0, H5Type::CHAR, DATETIME_LENGTH}, iso);
  }
}

// Masks and values go in pairs, in the order of the meanings. Status 9 gives 9 & 12 = 8, a stale
// sequence word, and 9 & 3 = 1, status word 1. Status 0 matches no pair and is valid.
const uint8_t STATUS_MASKS[] = {12, 12, 12, 3, 3, 3};
const uint8_t STATUS_VALUES[] = {12, 8, 4, 1, 2, 3};
const char STATUS_MEANINGS[] =
    "no_checked_data_or_frame_gap stale_sequence_word checksum_mismatch status_word_1 status_word_2 "
    "status_word_3";

// Adds a value column, and with statuses a second one, for each engine column. It reads r.records,
// r.names and r.engine.columns at the same index, so the three must be in the same order.
void add_parameter_columns(H5Run& h, std::set<std::string>& taken, const std::string& coordinates) {
  const ConvertRun& r = h.r;
  const bool table = h.layout.table;
  for (size_t i = 0; i < r.engine.columns.size(); ++i) {
    const EngineColumn& e = r.engine.columns[i];
    const ConfigRecord& rec = r.records[i];
    const DictEntry* d = i < r.entries.size() ? r.entries[i] : nullptr;
    const std::string& name = r.names[i];
    OutColumn oc{Source::VALUE, i};
    oc.missing = e.value == EngineValue::NONE;
    if (oc.missing) {
      missing_type(rec, oc.type, oc.length);
    } else {
      oc.type = value_type(e.value);
      oc.length = std::max<uint32_t>(e.length, 1);
    }
    if (table && oc.type == H5Type::BYTES) {
      oc.hex = true;
      oc.bytes = oc.length;
      oc.type = H5Type::CHAR;
      // Two digits for each byte and two characters more: a value of 4 bytes takes 10 characters,
      // one of 8 bytes takes 18. `bytes` keeps the size of the value itself for put_value.
      oc.length = 2 + 2 * oc.bytes;
    }
    // A number is one element whatever size the engine or the selection gives; only text and bytes
    // carry a length.
    if (oc.type != H5Type::CHAR && oc.type != H5Type::BYTES) oc.length = 1;
    H5Column c;
    c.name = unique_name(taken, table ? field_name(name) : dataset_name(name));
    std::string status_name = c.name + "_status";
    int32_t key[4] = {rec.func, rec.inst, rec.chan, rec.param};
    int32_t type = oc.missing ? rec.ptype : e.type;
    // Set here although add_column sets it again, because set_fill chooses the fill value by it.
    c.type = oc.type;
    // A column gets a fill value only if one can be written to it, that is, when it has no data or
    // a mask is on. Otherwise a real value equal to the fill would be taken for a missing one.
    if (oc.missing || r.o.mask != 0) set_fill(c);
    c.attributes = {h5_text("long_name", name), h5_numbers("key", H5Type::I32, key, 4),
                    h5_text("type", param_type_name(type) != nullptr ? param_type_name(type) : "")};
    if (d != nullptr && !d->unit.empty()) c.attributes.push_back(h5_text("units", d->unit));
    if (d != nullptr && !d->description.empty())
      c.attributes.push_back(h5_text("description", d->description));
    if (d != nullptr && !d->values.empty()) {
      c.attributes.push_back(h5_text("labels", labels_text(d->values, "")));
      // The numeric flag attributes need values of the column's own type, so a float or text
      // column has only the `labels` text. The label numbers are 32-bit patterns: 4294967295
      // stands for -1 in an I32 column.
      if (oc.type == H5Type::I32 || oc.type == H5Type::U32) {
        std::vector<uint32_t> values;
        std::string meanings;
        for (const DictLabel& l : d->values) {
          values.push_back(l.value);
          if (!meanings.empty()) meanings += ' ';
          meanings += flag_word(l.text);
        }
        c.attributes.push_back(h5_numbers("flag_values", oc.type, values.data(), uint32_t(values.size())));
        c.attributes.push_back(h5_text("flag_meanings", meanings));
      }
    }
    if (d != nullptr && !d->bits.empty())
      c.attributes.push_back(h5_text("bit_labels", labels_text(d->bits, "bit")));
    if (oc.missing)
      c.attributes.push_back(
          h5_text("missing", "the registry holds no readable value for this key: fill values"));
    if (r.o.mask != 0)
      c.attributes.push_back(h5_text("comment", r.o.mask == ~0u
                                                    ? "fill value where the status is not 0"
                                                    : "fill value where the buffer is not valid"));
    if (r.o.status) c.attributes.push_back(h5_text("ancillary_variables", status_name));
    c.attributes.push_back(h5_text("coordinates", coordinates));
    add_column(h, oc, c);
    if (!r.o.status) continue;
    H5Column s;
    s.name = unique_name(taken, status_name);
    s.attributes = {h5_text("long_name", "validity status of " + name),
                    h5_text("standard_name", "status_flag"),
                    h5_numbers("flag_masks", H5Type::U8, STATUS_MASKS, 6),
                    h5_numbers("flag_values", H5Type::U8, STATUS_VALUES, 6),
                    h5_text("flag_meanings", STATUS_MEANINGS),
                    h5_text("coordinates", coordinates)};
    add_column(h, {Source::STATUS, i, H5Type::U8}, s);
  }
}

std::string options_text(const ConvertRun& r) {
  const ConvertOptions& o = r.o;
  // Rebuilt from the parsed options, not copied from the command line, so the same settings give
  // the same text however they were typed. Layout, compression and times are written even at their
  // defaults, the others only when they change something.
  std::string t = "--hdf5-layout " + std::string(o.hdf5_table ? "table" : "columns");
  t += " --compress " + std::to_string(o.compress);
  std::string cuts = cuts_text(o.from, o.to);
  if (!cuts.empty()) t += " " + cuts;
  if (o.every > 1) t += " --every " + std::to_string(o.every);
  if (o.changes) t += " --changes";
  if (!o.status) t += " --no-status";
  if (o.allow_missing) t += " --allow-missing";
  // All bits set is the mask for any status that is not 0; ~3u leaves out the two low bits, which
  // come from the Status parameter.
  if (o.mask == ~0u) t += " --mask-invalid";
  if (o.mask == ~3u) t += " --mask-buffer-invalid";
  if (o.byte_dump) t += " --byte-dump";
  if (o.ring == RING_CIRCULAR) t += " --ring circular";
  if (o.ring == RING_AUTO) t += " --ring auto";
  std::string times;
  if (o.time & TIME_IRIG) times += "irig";
  // The comma is added only after an earlier entry: IRIG with seconds gives "irig,seconds", ISO
  // alone gives "iso".
  if (o.time & TIME_ISO) times += times.empty() ? "iso" : ",iso";
  if (o.time & TIME_SECONDS) times += times.empty() ? "seconds" : ",seconds";
  t += " --time " + times;
  if (o.year != 0) t += " --year " + std::to_string(o.year);
  return t;
}

std::vector<H5Attribute> root_attributes(const ConvertRun& r) {
  std::vector<H5Attribute> a;
  a.push_back(h5_text("Conventions", "CF-1.8"));
  a.push_back(h5_text("title", std::string("nebtool convert of ") + r.o.recording));
  a.push_back(h5_text("source_recording", r.o.recording));
  std::string segments;
  for (uint32_t n = 0; n < uint32_t(r.set.segment_count); ++n) {
    char name[SEGMENT_NAME_FIELD];
    // The list ends at the first segment whose name cannot be formed, and the attribute keeps
    // those before it. Each segment has a line with its name and size.
    if (segment_file_name(r.set, r.set.first_segment + n, name) != 0) break;
    if (!segments.empty()) segments += '\n';
    segments += std::string(name) + " " + std::to_string(file_size_of(name));
  }
  a.push_back(h5_text("source_segments", segments));
  a.push_back(h5_text("registry", is_dataset_keyword(r.o.registry) ? "DATASET (embedded)" : r.o.registry));
  a.push_back(h5_text("registry_crc32", registry_crc32_text(r)));
  // Names the one file that decided the selection. The dictionary comes last, since it is the
  // source of the selection only when neither a selection file nor a list was given.
  const char* selection = r.o.select != nullptr ? r.o.select : r.o.list != nullptr ? r.o.list : r.o.dict;
  a.push_back(h5_text("selection", selection != nullptr ? selection : ""));
  std::string selection_crc;
  // A selection that cannot be read for its checksum only costs this attribute, not the
  // conversion.
  if (selection != nullptr && file_crc32_text(selection, selection_crc))
    a.push_back(h5_text("selection_crc32", selection_crc));
  if (r.o.dict != nullptr) a.push_back(h5_text("dictionary", r.o.dict));
  a.push_back(h5_text("nebtool_options", options_text(r)));
  a.push_back(h5_text("history", std::string("nebtool ") + NEBTOOL_VERSION + " convert"));
  return a;
}

// Attributes known once the rows are written: the rows and their span,
// and the reference of `time` (an appended file keeps its first row's).
std::vector<H5Attribute> late_attributes(const H5Run& h, bool append, std::string& time_units) {
  const ConvertRun& r = h.r;
  std::vector<H5Attribute> a;
  // In an appended file the count covers both parts: 1000 rows held and 200 written give 1200.
  uint64_t rows = h.rows_before + r.stats.rows;
  // Stored as a double, which holds whole numbers exactly up to 2 to the power 53.
  double rows_number = double(rows);
  a.push_back(h5_numbers("rows", H5Type::F64, &rows_number, 1));
  // Left out for an appended file, whose first row belongs to the run that created it.
  if (!append) a.push_back(h5_numbers("first_frame", H5Type::U32, &r.first_row, 1));
  a.push_back(h5_numbers("last_frame_read", H5Type::U32, &r.stats.ordered.last, 1));
  auto irig = [](const IrigTime& t) {
    char text[64];
    char* p = numfmt::put_int_zero(text, t.day, 3);
    *p++ = ':';
    return std::string(text, put_irig_time_of_day(p, t));
  };
  a.push_back(
      h5_text("span", "frames read from " + irig(r.stats.first_time) + " to " + irig(r.stats.last_time)));
  char text[64];
  char* end = put_iso_time(text, h.first_year, r.stats.first_time);
  // If the first IRIG time cannot be made into a date, the unit is plain seconds without a
  // reference.
  time_units = end != nullptr ? "seconds since " + std::string(text, end) : std::string("s");
  return a;
}

// ------------------------------------------------------------ the rows

FrameChoice choose_kept(void* context, uint32_t number, const IrigTime& time, FrameStamp& stamp) {
  H5Run& h = *static_cast<H5Run*>(context);
  ConvertRun& r = h.r;
  // Called for every frame offered, also for those that --every then drops, because it moves
  // r.track on, and the year and elapsed time below are read from there.
  FrameChoice choice = choose_frame(&r, number, time, stamp);
  if (!h.first_seen) {
    h.first_seen = true;
    h.first_year = r.track.year;
  }
  if (choice != FrameChoice::KEEP) return choice;
  // Counts only frames that passed the cuts: with --every 3 the kept frames numbered 0, 3 and 6
  // stay. The engine's own thinning is set to 1 later, or frames would be dropped twice.
  if (h.chosen++ % r.o.every != 0) return FrameChoice::SKIP;
  if (r.o.time & TIME_ISO) note_time_columns(r);
  std::lock_guard<std::mutex> lock(h.mutex);
  // Done only for a frame that is kept, after the last test that can skip it. An entry for a
  // skipped frame would shift the time of every later row.
  h.times.push_back({r.track.now_us - r.track.first_us, r.track.year});
  return FrameChoice::KEEP;
}

// With mask ~3u, status 8 is masked and status 1 is not; with ~0u both are; with 0 nothing is.
bool masked(const ConvertRun& r, uint32_t status) { return (status & r.o.mask) != 0; }

// --changes: the frames whose parameter values or statuses differ from
// the row before.
void pick_rows(H5Run& h, const TypedBatch& b) {
  ConvertRun& r = h.r;
  h.picked.clear();
  for (uint32_t f = 0; f < b.frames; ++f) {
    // Without --changes each frame gets a row, so `picked` is 0, 1, 2 and so on, which put_rows
    // recognises as one run.
    if (!r.o.changes) {
      h.picked.push_back(f);
      continue;
    }
    h.row_now.clear();
    for (size_t c = 0; c < r.engine.columns.size(); ++c) {
      const EngineColumn& e = r.engine.columns[c];
      const uint8_t* v = typed_value(b, r.engine, c, f);
      h.row_now.insert(h.row_now.end(), v, v + e.width);
      // Statuses take part in the comparison only if they are written; otherwise rows could appear
      // that look the same as the one before.
      if (r.o.status) {
        const uint8_t* s = reinterpret_cast<const uint8_t*>(b.status[c] + f);
        h.row_now.insert(h.row_now.end(), s, s + 4);
      }
    }
    // Values 5, 5, 6, 6 give rows for the first and third frames. The count test makes the first
    // frame of the run a row whatever last_row holds, and last_row carries over from batch to
    // batch. An appended run starts afresh and does not look at the last row in the file.
    if (r.stats.rows + h.picked.size() > 0 && h.row_now == h.last_row) continue;
    h.last_row = h.row_now;
    h.picked.push_back(f);
  }
}

void put_value(const ConvertRun& r, const OutColumn& oc, const TypedBatch& b, uint32_t f, uint8_t* to,
               const H5Column& col) {
  const size_t c = oc.param;
  const EngineColumn& e = r.engine.columns[c];
  uint32_t bytes = h5_type_bytes(oc.type, oc.length);
  // `missing` is tested first, since such a column has no data to look at; the fill value is
  // written whole, so nothing of the masked value stays in the output.
  if (oc.missing || (r.o.mask != 0 && masked(r, b.status[c][f]))) {
    if (oc.type == H5Type::CHAR || oc.type == H5Type::BYTES)
      memset(to, col.fill_value[0], bytes);
    else
      memcpy(to, col.fill_value, bytes);
    return;
  }
  const uint8_t* v = typed_value(b, r.engine, c, f);
  if (oc.hex) {
    // The field is cleared first because a shorter value does not fill it, and the rest has to be
    // zero bytes.
    memset(to, 0, bytes);
    put_hex_field(reinterpret_cast<char*>(to), v, std::min(oc.bytes, e.length), r.o.byte_dump);
    return;
  }
  if (oc.type == H5Type::CHAR || oc.type == H5Type::BYTES) {
    // A value shorter than the column is followed by zeros, so no bytes of an earlier row remain
    // behind it.
    uint32_t n = std::min(bytes, e.length);
    memcpy(to, v, n);
    memset(to + n, 0, bytes - n);
    return;
  }
  // The remaining parameter types, F32, I32 and U32, are all four bytes wide.
  memcpy(to, v, 4);
}

// Rows `picked[from, from + n)` of the batch into the group, column by
// column (the kind of column decided once per column, not per row).
void put_rows(H5Run& h, const TypedBatch& b, size_t from, uint32_t n) {
  const ConvertRun& r = h.r;
  const uint32_t* picked = h.picked.data() + from;
  // Every frame of the batch from picked[0] on (no --changes): the values
  // and statuses of the columns form are copied as runs.
  bool run = n > 0 && picked[n - 1] - picked[0] == n - 1;
  for (size_t k = 0; k < h.out.size(); ++k) {
    const OutColumn& oc = h.out[k];
    uint32_t stride = 0;
    // `stride` is the distance from one row to the next: the size of an element where a column
    // lies by itself, more where it is a field of a table record.
    uint8_t* to = h5_slot(*h.file, k, stride);
    // `picked` rises, so first and last alone show whether it has gaps: 4, 5, 6 is a run, as 6 - 4
    // = 2 = n - 1, while 4, 6, 7 is not. A stride of 4 shows that the target is packed too, so one
    // copy serves all rows.
    if (run && stride == 4 && (oc.plain || oc.source == Source::FRAME)) {
      const uint8_t* values = oc.source == Source::FRAME
                                  ? reinterpret_cast<const uint8_t*>(b.frame_numbers.data())
                                  : b.values[oc.param];
      memcpy(to, values + size_t(picked[0]) * 4, size_t(n) * 4);
      continue;
    }
    if (run && stride == 1 && oc.source == Source::STATUS) {
      const uint32_t* status = b.status[oc.param] + picked[0];
      // The engine keeps statuses in 32 bits and the file in one byte, which is enough for the
      // largest, 12 + 3 = 15.
      for (uint32_t i = 0; i < n; ++i) to[i] = uint8_t(status[i]);
      continue;
    }
    switch (oc.source) {
      case Source::FRAME:
        for (uint32_t i = 0; i < n; ++i, to += stride) memcpy(to, &b.frame_numbers[picked[i]], 4);
        break;
      case Source::TIME:
        for (uint32_t i = 0; i < n; ++i, to += stride) {
          // 1500000 microseconds become 1.5 seconds. The value is copied bytewise, so the slot
          // needs no alignment for a double.
          double s = double(h.batch_times[picked[i]].elapsed_us) / 1e6;
          memcpy(to, &s, 8);
        }
        break;
      case Source::IRIG_DAY:
        for (uint32_t i = 0; i < n; ++i, to += stride) memcpy(to, &b.times[picked[i]].day, 4);
        break;
      case Source::IRIG_TIME:
        for (uint32_t i = 0; i < n; ++i, to += stride) {
          double s = double(irig_time_of_day_us(b.times[picked[i]])) / 1e6;
          memcpy(to, &s, 8);
        }
        break;
      case Source::DATETIME:
        for (uint32_t i = 0; i < n; ++i, to += stride) {
          char text[64];
          char* end = put_iso_time(text, h.batch_times[picked[i]].year, b.times[picked[i]]);
          // A time that makes no date gives length 0, and the zeroed field then reads as an empty
          // text.
          size_t length = end != nullptr ? size_t(end - text) : 0;
          memset(to, 0, DATETIME_LENGTH);
          memcpy(to, text, std::min<size_t>(length, DATETIME_LENGTH));
        }
        break;
      case Source::STATUS: {
        const uint32_t* status = b.status[oc.param];
        for (uint32_t i = 0; i < n; ++i, to += stride) *to = uint8_t(status[picked[i]]);
        break;
      }
      case Source::VALUE:
        if (oc.plain) {
          const uint8_t* values = b.values[oc.param];
          for (uint32_t i = 0; i < n; ++i, to += stride) memcpy(to, values + size_t(picked[i]) * 4, 4);
          break;
        }
        for (uint32_t i = 0; i < n; ++i, to += stride)
          put_value(r, oc, b, picked[i], to, h.layout.columns[k]);
        break;
    }
  }
}

// Takes over each decoded batch: times first, then the choice of rows, then the rows in pieces
// that fit the chunk group. Returning false ends the run.
bool take_batch(void* context, const TypedBatch& b) {
  H5Run& h = *static_cast<H5Run*>(context);
  ConvertRun& r = h.r;
  h.batch_times.resize(b.frames);
  {
    // The lock covers only the removal of the times, so the decoding side can go on queueing while
    // the rows are built.
    std::lock_guard<std::mutex> lock(h.mutex);
    for (uint32_t f = 0; f < b.frames; ++f) {
      // Frames that --changes will drop are removed here as well, since choose_kept queued a time
      // for them. The queue must hold at least b.frames entries.
      h.batch_times[f] = h.times.front();
      h.times.pop_front();
    }
  }
  pick_rows(h, b);
  for (size_t at = 0; at < h.picked.size();) {
    // A batch may be larger than the room in the group: with 250 rows and room for 100 each time,
    // the pieces are 100, 100 and 50. The loop needs h5_room to give at least 1 after each
    // advance.
    uint32_t n = uint32_t(std::min<size_t>(h5_room(*h.file), h.picked.size() - at));
    put_rows(h, b, at, n);
    // Rows are counted after pick_rows has gone through the whole batch, because it adds
    // r.stats.rows to the rows it has picked so far.
    for (uint32_t i = 0; i < n; ++i) count_row(r, b.frame_numbers[h.picked[at + i]]);
    at += n;
    if (!h5_advance(*h.file, n, h.status)) {
      h.failed = true;
      return false;
    }
  }
  return stop_signal == 0;
}

// ------------------------------------------------------------ the file

int output_error(const ConvertRun& r, const H5Status& s) {
  // The library's own error number is preferred, with errno as the substitute. That is why errno
  // is set to 0 before the file is opened and before it is finished: an old value would be blamed
  // on HDF5.
  int error = s.error != 0 ? s.error : errno;
  // Making the datasets writes to the file: a full disk then is a failed write.
  bool write_error = error == ENOSPC || error == EFBIG || error == EIO
#if defined(EDQUOT)
                     || error == EDQUOT
#endif
      ;
  switch (s.code == H5_CANNOT_CREATE && write_error ? H5_WRITE_FAILED : s.code) {
    case H5_OTHER_COLUMNS:
      tool_error("%s: --append: the file holds other columns than this run writes (first: %s)", r.o.output,
                 s.detail.c_str());
      return TOOL_OUTPUT;
    case H5_NOT_HDF5:
      tool_error("%s: --append: not an HDF5 file written by nebtool convert", r.o.output);
      return TOOL_OUTPUT;
    case H5_CANNOT_CREATE:
      // `frames` is the compound dataset of the table form, so a failure there is put down to too
      // many fields. The count is two for each parameter with statuses, one without, plus frame
      // and time.
      if (r.o.hdf5_table && s.detail == "frames")
        tool_error(
            "%s: cannot be created: the table's record of %llu fields is more than an HDF5 compound type "
            "holds (a few thousand fields); --hdf5-layout columns takes any number",
            r.o.output, (unsigned long long)(r.engine.columns.size() * (r.o.status ? 2 : 1) + 2));
      else
        tool_error("%s: cannot be created (HDF5: %s)", r.o.output, s.detail.c_str());
      return TOOL_OUTPUT;
    case H5_NO_MEMORY:
      tool_error("%s: not enough memory for a chunk group", r.o.output);
      return TOOL_OUTPUT;
    default:
      tool_error("%s: write failed (HDF5: %s)%s%s", r.o.output, s.detail.c_str(), error != 0 ? ": " : "",
                 error != 0 ? strerror(error) : "");
      return TOOL_OUTPUT;
  }
}

// --append: the temporary file starts as a copy of the target.
bool copy_target(const char* target, FILE* to) {
  FILE* from = fopen(target, "rb");
  if (from == nullptr) return false;
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (size_t n; ok && (n = fread(buffer.data(), 1, buffer.size(), from)) > 0;)
    ok = fwrite(buffer.data(), 1, n, to) == n;
  // A read that returns nothing may be the end or an error, and ferror tells which. The flush is
  // needed because HDF5 opens the copy by name and would miss bytes still in this stream's buffer.
  ok = ok && !ferror(from) && fflush(to) == 0;
  fclose(from);
  return ok;
}

// Needs the engine to be open, since the parameter columns take their types and lengths from it.
void build_layout(H5Run& h) {
  ConvertRun& r = h.r;
  h.layout.table = r.o.hdf5_table;
  h.layout.compress = r.o.compress;
  uint32_t threads =
      r.engine.options.threads != 0 ? r.engine.options.threads : engine_threads_from_environment();
  h.layout.threads = threads;
  // NEBCSV_HDF5_CHUNK_ROWS=N sets the rows of a chunk (and of a group of
  // them); unset, they come from the row width.
  if (const char* rows = getenv("NEBCSV_HDF5_CHUNK_ROWS"))
    h.layout.chunk_rows = uint32_t(strtoul(rows, nullptr, 10));
  // NEBCSV_HDF5_GROUP_ROWS=N: the rows gathered before they go to the spill.
  if (const char* rows = getenv("NEBCSV_HDF5_GROUP_ROWS"))
    h.layout.group_rows = uint32_t(strtoul(rows, nullptr, 10));
  h.layout.expected_rows = r.stats.expected;
  h.layout.root = root_attributes(r);
  // These names are reserved in advance: `frames` is the table's dataset, so a parameter of that
  // name becomes frames~2.
  std::set<std::string> taken = {"row", "frames"};
  std::string coordinates = "time frame";
  // The order of these two calls is the order of the columns in the file, and it also gives the
  // time columns first claim to their names.
  add_time_columns(h, taken, coordinates);
  add_parameter_columns(h, taken, coordinates);
}

int stopped(ConvertRun& r, OutputReplacement& rep) {
  report_stop(r);
  abandon_replacement(rep);
  return stop_status();
}

}  // namespace

// Builds everything in a temporary file and puts it in place of the target with the commit at the
// end. The ways out before that abandon the temporary file once it has been made.
int convert_hdf5_and_finish(ConvertRun& r) {
  if (strcmp(r.o.output, "-") == 0 || platform_path_kind(r.o.output) == PATH_OTHER) {
    tool_error("%s: HDF5 output needs a regular file (not standard output, a device or a pipe)", r.o.output);
    return TOOL_USAGE;
  }
  // The filter threads' chunks are large blocks, made and freed a range at
  // a time: they go back to the system rather than staying in each
  // thread's heap.
  platform_keep_little_freed_memory(size_t(256) << 10);
  open_engine(r, engine_full_decode_from_environment(),
              r.columns.empty() ? 1 : engine_threads_from_environment());
  std::unique_ptr<H5Run> run(new H5Run(r));
  H5Run& h = *run;
  build_layout(h);
  OutputReplacement rep;
  // libhdf5 opens the file by its name: the temporary file is a named one.
  int status = begin_replacement(rep, r.o.output, &stop_signal, true);
  if (status != TOOL_OK) {
    // A stop during the opening is reported as a stop, not as a failure to create the output.
    if (stop_signal != 0) {
      report_stop(r);
      return stop_status();
    }
    return status;
  }
  std::string path = rep.temp;
  // --append to a target that does not exist yet is an ordinary creation, with first_frame and the
  // units of `time` written as for a new file.
  bool append = r.o.append && platform_path_kind(rep.final.c_str()) == PATH_REGULAR;
  if (append && !copy_target(rep.final.c_str(), rep.file)) {
    tool_error("%s: cannot be read for --append: %s", r.o.output, strerror(errno));
    abandon_replacement(rep);
    return TOOL_OUTPUT;
  }
  errno = 0;
  h.file = append ? h5_open_append(path.c_str(), h.layout, h.rows_before, h.status)
                  : h5_create(path.c_str(), h.layout, h.status);
  if (!h.file) {
    int failed = output_error(r, h.status);
    abandon_replacement(rep);
    return failed;
  }
  // The columns' attributes went to the file (or were checked against it).
  for (H5Column& c : h.layout.columns) std::vector<H5Attribute>().swap(c.attributes);
  if (stop_signal != 0) return stopped(r, rep);
  // Set only now that the file is open and `h` is complete, as the engine calls choose_kept with
  // `h` once it runs.
  r.engine.options.choose = choose_kept;
  r.engine.options.choose_context = &h;
  // choose_kept does the thinning itself, so that a time is queued for exactly the frames that
  // reach a batch.
  r.engine.options.every = 1;
  bool show = !r.o.quiet && (r.o.progress || platform_is_terminal(stderr));
  progress_start(r.progress, show, stderr, r.stats.expected);
  EngineSink sink;
  sink.context = &h;
  sink.take_typed = take_batch;
  r.engine_result = engine_run(r.engine, sink);
  progress_end(r.progress, r.stats.read);
  // The report on the reading is made only for a run that went to its end with cuts that fit;
  // after a failure, a stop or a bad cut it would describe a partial reading.
  if (!h.failed && stop_signal == 0 && r.cut_check == CUTS_FIT) report_reading(r);
  if (stop_signal != 0) return stopped(r, rep);
  if (h.failed) {
    // The message is made first, while errno still belongs to the failed write; closing the file
    // may change it.
    int failed = output_error(r, h.status);
    h.file.reset();
    abandon_replacement(rep);
    return failed;
  }
  // Besides cuts that do not fit the recording, this refuses cuts that leave no row although
  // frames were read. A run without cuts that has no rows goes on and writes an empty file.
  if (r.cut_check != CUTS_FIT ||
      (r.stats.rows == 0 && r.stats.read > 0 && (r.o.from.kind != Cut::NONE || r.o.to.kind != Cut::NONE))) {
    report_cuts(r, r.cut_check != CUTS_FIT ? r.cut_check : CUTS_KEEP_NOTHING, r.cut_outside);
    h.file.reset();
    abandon_replacement(rep);
    return TOOL_BAD_INPUT;
  }
  // Tested after the reading, so warnings that came up on the way count too and not just those
  // from the start.
  if (r.o.strict && r.warnings > 0) {
    tool_error("convert: %s not written: --strict and the warnings above", r.o.output);
    h.file.reset();
    abandon_replacement(rep);
    return TOOL_BAD_INPUT;
  }
  std::string units;
  std::vector<H5Attribute> late = late_attributes(h, append, units);
  std::vector<std::pair<size_t, H5Attribute>> column_late;
  // The units are attached to the `time` column by its index, and only in a new file. An appended
  // one keeps the reference of its first run.
  for (size_t k = 0; k < h.out.size() && !append; ++k)
    if (h.out[k].source == Source::TIME) column_late.emplace_back(k, h5_text("units", units));
  errno = 0;
  // h5_finish takes the file over, so h.file must not be used afterwards. What can still fail here
  // is an ordinary write error, and the temporary file is given up for it.
  if (!h5_finish(std::move(h.file), late, column_late, h.status)) {
    int failed = output_error(r, h.status);
    abandon_replacement(rep);
    return failed;
  }
  return commit_replacement(rep);
}

}  // namespace convert_run
