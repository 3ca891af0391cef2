// The HDF5 output's layout: the datasets (or table fields) of the time
// columns and of each parameter with their CF attributes, and the file's
// attributes: where it came from, how it was made.
//
// Columns form: `frame`, `time` (int64 microseconds since the first frame,
// as --time seconds counts them), `irig_day` and `irig_time` (seconds of
// the day) with --time irig, `datetime` with --time iso, then per parameter
// a dataset named after its column and `NAME_status`. Table form: the same
// as the fields of one compound dataset `frames`, Binary and the longer
// Bitfields as hex text, each field's attributes on the table as
// FIELD_NAME. Every name and text is valid UTF-8 (netCDF readers decode
// them), escaped as the CSV escapes its fields.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "hdf5_sink.h"
#include "number_format.h"

namespace {

// ------------------------------------------------------------ names

// A name as the CSV header writes it (without its quotes): valid UTF-8,
// a control byte or a byte of no UTF-8 sequence \xNN, a backslash \\.
std::string valid_name(const std::string& raw) {
  std::vector<char> room(text_field_room(raw.size()));
  char* end = put_text_field(room.data(), reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
  std::string text(room.data(), end);
  if (raw.find_first_of(",\"") == std::string::npos || text.size() < 2) return text;
  std::string plain;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    plain += text[i];
    if (text[i] == '"') ++i;  // a quote is doubled inside the quotes
  }
  return plain;
}

// A text attribute made valid UTF-8: a byte of no UTF-8 sequence is
// written \xNN, everything else stays (a valid text is kept as it is).
std::string valid_text(const std::string& raw) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(raw.data());
  std::string out;
  for (size_t i = 0; i < raw.size();) {
    size_t n = b[i] < 0x80 ? 1 : utf8_sequence_length(b + i, raw.size() - i);
    if (n == 0) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", b[i]);
      out += hex;
      n = 1;
    } else {
      out.append(raw, i, n);
    }
    i += n;
  }
  return out;
}

// A dataset name: '/' separates groups and a leading '.' is refused, so
// both are written %2F and %2E (and '%' itself %25); an empty name is
// "unnamed".
std::string dataset_name(const std::string& name) {
  std::string out;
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

// netCDF reads names of at most 255 bytes (longer ones are read past their
// end): a longer name is cut to 240 at a character, leaving room for ~N
// and _status; long_name keeps it whole.
constexpr size_t NAME_BYTES_MAX = 240;

std::string short_name(const std::string& name) {
  if (name.size() <= NAME_BYTES_MAX) return name;
  size_t cut = NAME_BYTES_MAX;
  while (cut > 0 && (uint8_t(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

// A table field name: a dataset name without dots (PyTables warns about
// them, and pandas finds no table behind a '/').
std::string field_name(const std::string& name) {
  std::string out = dataset_name(name);
  std::replace(out.begin(), out.end(), '.', '_');
  return out;
}

// A name taken already gets ~2, ~3, ... In the table a field's attributes
// are FIELD_NAME, so a field F_bit would give its `labels` the name of F's
// `bit_labels`: the two are kept apart the same way.
std::string unique_name(std::set<std::string>& taken, const std::string& name, bool table = false) {
  auto clashes = [&](const std::string& n) {
    if (taken.count(n) != 0) return true;
    if (!table) return false;
    bool bit = n.size() > 4 && n.compare(n.size() - 4, 4, "_bit") == 0;
    return taken.count(n + "_bit") != 0 || (bit && taken.count(n.substr(0, n.size() - 4)) != 0);
  };
  std::string n = name;
  for (int k = 2; clashes(n); ++k) n = name + "~" + std::to_string(k);
  taken.insert(n);
  return n;
}

// The name attributes of a column named `raw`: `long_name` valid, and the
// original bytes when they are not.
void add_name_attributes(std::vector<H5Attribute>& a, const std::string& raw, const std::string& valid) {
  a.push_back(h5_text("long_name", valid));
  if (valid != raw) a.push_back(h5_numbers("name_bytes", H5Type::U8, raw.data(), uint32_t(raw.size())));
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
      break;
  }
  return H5Type::U32;
}

// A parameter that cannot be read takes the type its selection entry names.
void missing_type(const ConfigRecord& rec, H5Type& type, uint32_t& length) {
  const ParamTypeInfo* info = param_type_info(rec.ptype);
  length = uint32_t(std::max<int32_t>(rec.dpsize, 1)) * 4;
  type = H5Type::U32;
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
      c.fill_value[0] = 0;
  }
}

std::string labels_text(const std::vector<DictLabel>& labels, const char* prefix) {
  std::string text;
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

void add_column(H5Sink& h, const OutColumn& oc, H5Column c) {
  c.type = oc.type;
  c.length = oc.length;
  h.out.push_back(oc);
  OutColumn& o = h.out.back();
  o.plain = o.source == Source::VALUE && !o.missing && h.options.mask == 0 && !o.hex && !o.bits &&
            h5_type_bytes(o.type, o.length) == 4;
  h.layout.columns.push_back(std::move(c));
}

void add_time_columns(H5Sink& h, std::set<std::string>& taken, const std::string& coordinates) {
  const Run& r = h.r;
  const bool table = h.layout.table;
  auto named = [&](const char* name) {
    H5Column c;
    c.name = unique_name(taken, name, table);
    return c;
  };
  H5Column frame = named("frame");
  frame.attributes = {h5_text("long_name", "frame number")};
  add_column(h, {Source::FRAME, 0, H5Type::U32}, frame);
  H5Column time = named("time");
  time.attributes = {h5_text("long_name", "time since the first frame"), h5_text("standard_name", "time")};
  add_column(h, {Source::TIME, 0, H5Type::I64}, time);
  if (r.q.time & TIME_IRIG) {
    H5Column day = named("irig_day");
    day.attributes = {h5_text("long_name", "IRIG day of the year"), h5_text("coordinates", coordinates)};
    add_column(h, {Source::IRIG_DAY, 0, H5Type::I32}, day);
    H5Column tod = named("irig_time");
    tod.attributes = {h5_text("long_name", "IRIG time of day"), h5_text("units", "s"),
                      h5_text("coordinates", coordinates)};
    add_column(h, {Source::IRIG_TIME, 0, H5Type::F64}, tod);
  }
  if (r.q.time & TIME_ISO) {
    H5Column iso = named("datetime");
    iso.attributes = {h5_text("long_name", "date and time (ISO 8601), empty where the IRIG time is no date"),
                      h5_text("coordinates", coordinates)};
    add_column(h, {Source::DATETIME, 0, H5Type::CHAR, DATETIME_LENGTH}, iso);
  }
}

const uint8_t STATUS_MASKS[] = {12, 12, 12, 3, 3, 3};
const uint8_t STATUS_VALUES[] = {12, 8, 4, 1, 2, 3};
const char STATUS_MEANINGS[] =
    "no_checked_data_or_frame_gap stale_sequence_word checksum_mismatch status_word_1 status_word_2 "
    "status_word_3";

// What the dictionary says of a column: its unit, description and labels
// (an integer column's as CF flag values and meanings, a Bitfield's bits
// of a uint32 column as CF flag masks and meanings).
void add_dictionary_attributes(H5Column& c, const DictEntry& d, const OutColumn& oc) {
  if (!d.unit.empty()) c.attributes.push_back(h5_text("units", d.unit));
  if (!d.description.empty()) c.attributes.push_back(h5_text("description", d.description));
  if (!d.values.empty()) {
    c.attributes.push_back(h5_text("labels", labels_text(d.values, "")));
    if (!oc.bits && (oc.type == H5Type::I32 || oc.type == H5Type::U32)) {
      std::vector<uint32_t> values;
      std::string meanings;
      for (const DictLabel& l : d.values) {
        values.push_back(l.value);
        if (!meanings.empty()) meanings += ' ';
        meanings += flag_word(l.text);
      }
      c.attributes.push_back(h5_numbers("flag_values", oc.type, values.data(), uint32_t(values.size())));
      c.attributes.push_back(h5_text("flag_meanings", meanings));
    }
  }
  if (d.bits.empty()) return;
  c.attributes.push_back(h5_text("bit_labels", labels_text(d.bits, "bit")));
  std::vector<uint32_t> masks;
  std::string meanings;
  for (const DictLabel& l : d.bits) {
    if (!oc.bits || l.value >= 8 * oc.bytes) continue;
    masks.push_back(1u << l.value);
    if (!meanings.empty()) meanings += ' ';
    meanings += flag_word(l.text);
  }
  if (masks.empty()) return;
  c.attributes.push_back(h5_numbers("flag_masks", H5Type::U32, masks.data(), uint32_t(masks.size())));
  c.attributes.push_back(h5_text("flag_meanings", meanings));
}

// How column i's values are stored: the engine's type, or the one its
// selection entry names when it cannot be read; a Bitfield of up to 4
// bytes as a number, in the table Binary and the longer Bitfields as hex.
OutColumn value_column(const H5Sink& h, size_t i) {
  const EngineColumn& e = h.r.engine.columns[i];
  const ConfigRecord& rec = h.r.columns[i].record;
  OutColumn oc{Source::VALUE, i};
  oc.missing = e.value == EngineValue::NONE;
  if (oc.missing) {
    missing_type(rec, oc.type, oc.length);
  } else {
    oc.type = value_type(e.value);
    oc.length = std::max<uint32_t>(e.length, 1);
  }
  if (oc.type == H5Type::BYTES && (oc.missing ? rec.ptype : e.type) == PARAM_BITFIELD && oc.length <= 4) {
    oc.bits = true;
    oc.bytes = oc.length;
    oc.type = H5Type::U32;
  }
  if (h.layout.table && oc.type == H5Type::BYTES) {
    oc.hex = true;
    oc.bytes = oc.length;
    oc.type = H5Type::CHAR;
    oc.length = 2 + 2 * oc.bytes;
  }
  if (oc.type != H5Type::CHAR && oc.type != H5Type::BYTES) oc.length = 1;
  return oc;
}

void add_parameter_column(H5Sink& h, size_t i, std::set<std::string>& taken, const std::string& coordinates) {
  const Run& r = h.r;
  const bool table = h.layout.table;
  const EngineColumn& e = r.engine.columns[i];
  const ConfigRecord& rec = r.columns[i].record;
  const DictEntry* d = r.columns[i].entry;
  const std::string& raw = r.columns[i].name;
  const std::string name = valid_name(raw);
  OutColumn oc = value_column(h, i);
  H5Column c;
  c.name = unique_name(taken, short_name(table ? field_name(name) : dataset_name(name)), table);
  H5Column s;
  if (r.q.status) s.name = unique_name(taken, c.name + "_status", table);
  int32_t key[4] = {rec.func, rec.inst, rec.chan, rec.param};
  int32_t type = oc.missing ? rec.ptype : e.type;
  c.type = oc.type;
  if (oc.missing || h.options.mask != 0) set_fill(c);
  add_name_attributes(c.attributes, raw, name);
  c.attributes.push_back(h5_numbers("key", H5Type::I32, key, 4));
  c.attributes.push_back(h5_text("type", param_type_name(type) != nullptr ? param_type_name(type) : ""));
  if (d != nullptr) add_dictionary_attributes(c, *d, oc);
  if (oc.missing)
    c.attributes.push_back(h5_text("missing", "the registry holds no readable value for this key: fill values"));
  if (h.options.mask != 0)
    c.attributes.push_back(h5_text("comment", h.options.mask == ~0u ? "fill value where the status is not 0"
                                                                    : "fill value where the buffer is not valid"));
  if (r.q.status) c.attributes.push_back(h5_text("ancillary_variables", s.name));
  c.attributes.push_back(h5_text("coordinates", coordinates));
  add_column(h, oc, c);
  if (!r.q.status) return;
  s.attributes = {h5_text("long_name", "validity status of " + name),
                  h5_text("standard_name", "status_flag"),
                  h5_numbers("flag_masks", H5Type::U8, STATUS_MASKS, 6),
                  h5_numbers("flag_values", H5Type::U8, STATUS_VALUES, 6),
                  h5_text("flag_meanings", STATUS_MEANINGS),
                  h5_text("coordinates", coordinates)};
  add_column(h, {Source::STATUS, i, H5Type::U8}, s);
}

std::vector<H5Attribute> root_attributes(const H5Sink& h) {
  const Run& r = h.r;
  std::vector<H5Attribute> a;
  a.push_back(h5_text("Conventions", "CF-1.8"));
  a.push_back(h5_text("title", "nebtool convert of " + r.q.recording));
  a.push_back(h5_text("source_recording", r.q.recording));
  std::string segments;
  for (uint32_t n = 0; n < uint32_t(r.set.segment_count); ++n) {
    char name[SEGMENT_NAME_FIELD];
    if (segment_file_name(r.set, r.set.first_segment + n, name) != 0) break;
    if (!segments.empty()) segments += '\n';
    segments += std::string(name) + " " + std::to_string(file_size_of(name));
  }
  a.push_back(h5_text("source_segments", segments));
  bool embedded = is_dataset_keyword(r.q.registry.c_str());
  a.push_back(h5_text("registry", embedded ? "DATASET (embedded)" : r.q.registry));
  a.push_back(h5_text("registry_crc32", run_registry_crc32(r)));
  const std::string& selection = r.params_source;
  a.push_back(h5_text("selection", selection));
  std::string selection_crc;
  if (!selection.empty() && file_crc32_text(selection.c_str(), selection_crc))
    a.push_back(h5_text("selection_crc32", selection_crc));
  if (!r.q.dict.empty()) a.push_back(h5_text("dictionary", r.q.dict));
  a.push_back(h5_text("nebtool_options", h.options.options_text));
  a.push_back(h5_text("history", "nebtool " + h.options.tool_version + " convert"));
  return a;
}

// Every text valid UTF-8: paths, options and the dictionary's words may
// hold any bytes.
void make_texts_valid(std::vector<H5Attribute>& list) {
  for (H5Attribute& a : list)
    if (a.count == 0) a.text = valid_text(a.text);
}

// ------------------------------------------------------------ time

// "YYYY-MM-DD hh:mm:ss.ffffff" of microseconds since 1970.
std::string epoch_text(int64_t us) {
  int64_t days = us / MICROS_PER_DAY, tod = us % MICROS_PER_DAY;
  int64_t year = CALENDAR_FIRST_YEAR;
  while (days_to_year(year + 1) <= days) ++year;
  int32_t day = int32_t(days - days_to_year(year)), month = 0;
  for (; month < 11 && day >= days_in_month(year, month); ++month) day -= days_in_month(year, month);
  char text[64];
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06d", int(year), month + 1, day + 1,
           int(tod / 3600000000), int(tod / 60000000 % 60), int(tod / 1000000 % 60), int(tod % 1000000));
  return text;
}

// Microseconds since 1970 of "YYYY-MM-DD hh:mm:ss.ffffff"; false for any other text.
bool parse_epoch_text(const char* text, int64_t& us) {
  int y, mo, d, h, mi, sec, micros, used = 0;
  if (sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d.%6d%n", &y, &mo, &d, &h, &mi, &sec, &micros, &used) != 7 ||
      text[used] != '\0' || y < CALENDAR_FIRST_YEAR || y > CALENDAR_LAST_YEAR || mo < 1 || mo > 12 || d < 1 ||
      d > days_in_month(y, mo - 1))
    return false;
  int64_t days = days_to_year(y) + d - 1;
  for (int m = 0; m < mo - 1; ++m) days += days_in_month(y, m);
  us = days * MICROS_PER_DAY + ((int64_t(h) * 60 + mi) * 60 + sec) * 1000000 + micros;
  return true;
}

const char UNITS_SINCE[] = "microseconds since ";
const char IN_YEAR_ATTRIBUTE[] = "first_frame_since_year_start";

}  // namespace

const std::vector<std::string>& hdf5_root_attribute_names() {
  static const std::vector<std::string> names = {
      "Conventions", "title",          "source_recording", "source_segments", "registry",
      "registry_crc32", "selection",   "selection_crc32",  "dictionary",      "nebtool_options",
      "history",     "rows",           "first_frame",      "last_frame_read", "span"};
  return names;
}

const std::vector<std::string>& hdf5_column_attribute_names() {
  static const std::vector<std::string> names = {"long_name", "units",  "key",       "type",
                                                 "description", "labels", "bit_labels"};
  return names;
}

void build_h5_layout(H5Sink& h) {
  Run& r = h.r;
  h.layout.table = h.options.hdf5_table;
  h.layout.compress = h.options.compress;
  h.layout.threads = r.threads;
  // NEBCSV_HDF5_CHUNK_ROWS=N sets the rows of a chunk (and of a group of
  // them); unset, they come from the row width.
  if (const char* rows = getenv("NEBCSV_HDF5_CHUNK_ROWS")) h.layout.chunk_rows = uint32_t(strtoul(rows, nullptr, 10));
  // NEBCSV_HDF5_GROUP_ROWS=N: the rows gathered before they go to the spill.
  if (const char* rows = getenv("NEBCSV_HDF5_GROUP_ROWS")) h.layout.group_rows = uint32_t(strtoul(rows, nullptr, 10));
  h.layout.expected_rows = r.frames.expected;
  h.layout.root = root_attributes(h);
  make_texts_valid(h.layout.root);
  std::set<std::string> taken = {"row", "frames"};
  std::string coordinates = "time frame";
  add_time_columns(h, taken, coordinates);
  for (size_t i = 0; i < r.engine.columns.size(); ++i) add_parameter_column(h, i, taken, coordinates);
  for (H5Column& c : h.layout.columns) make_texts_valid(c.attributes);
}

bool check_h5_limits(H5Sink& h) {
  if (!h.layout.table) return true;
  uint64_t bytes = h5_table_type_bytes(h.layout);
  if (bytes <= H5_MESSAGE_MAX) return true;
  return run_fail(h.r.issue, RunFault::BAD_INPUT, h.target,
                  "--hdf5-layout table: the record type of its " + std::to_string(h.layout.columns.size()) +
                      " fields (their names and types) takes " + std::to_string(bytes) + " bytes, more than the " +
                      std::to_string(H5_MESSAGE_MAX) +
                      " an HDF5 object header message holds; fewer parameters, or --hdf5-layout columns, "
                      "which takes any number");
}

TimeReference run_time_reference(const Run& r) {
  const IrigTime& t = r.frames.tally.first_time;
  int64_t tod = irig_time_of_day_us(t);
  TimeReference ref;
  if (!valid_irig_day(t.day) || t.hours > 23 || t.minutes > 59 || tod < 0 || tod >= MICROS_PER_DAY) return ref;
  ref.us = int64_t(t.day - 1) * MICROS_PER_DAY + tod;
  ref.kind = TimeReference::IN_YEAR;
  if (r.first_year != 0 && iso_date_valid(r.first_year, t)) {
    ref.us += days_to_year(r.first_year) * MICROS_PER_DAY;
    ref.kind = TimeReference::EPOCH;
  }
  return ref;
}

void read_file_time(H5Sink& h) {
  H5Attribute a;
  H5Status ignored;
  h.file_time = TimeReference{};
  const size_t time = 1;  // the columns start with frame and time
  if (h5_read_attribute(*h.file, time, "units", a, ignored) && a.count == 0 &&
      a.text.compare(0, strlen(UNITS_SINCE), UNITS_SINCE) == 0 &&
      parse_epoch_text(a.text.c_str() + strlen(UNITS_SINCE), h.file_time.us)) {
    h.file_time.kind = TimeReference::EPOCH;
  } else if (h5_read_attribute(*h.file, time, IN_YEAR_ATTRIBUTE, a, ignored) && a.count == 1 &&
             a.type == H5Type::I64) {
    memcpy(&h.file_time.us, a.data.data(), 8);
    h.file_time.kind = TimeReference::IN_YEAR;
  }
}

void place_appended_time(H5Sink& h) {
  h.time_placed = true;
  TimeReference ours = run_time_reference(h.r);
  if (ours.kind != TimeReference::NONE && ours.kind == h.file_time.kind) {
    h.time_shift = ours.us - h.file_time.us;
    return;
  }
  run_warn(h.r, h.target + ": --append: the file's time and this run's cannot be put on one scale (" +
                    (h.file_time.kind == TimeReference::EPOCH || ours.kind == TimeReference::EPOCH
                         ? "the year is known for one of them only"
                         : "the first frame's IRIG time is no time of the year") +
                    "): the new rows' time counts from this run's first frame");
}

std::vector<H5Attribute> late_h5_attributes(const H5Sink& h, std::vector<H5Attribute>& time) {
  const Run& r = h.r;
  const bool append = h.append;
  std::vector<H5Attribute> a;
  uint64_t rows = h.rows_before + r.frames.rows;
  a.push_back(h5_numbers("rows", H5Type::U64, &rows, 1));
  if (!append) a.push_back(h5_numbers("first_frame", H5Type::U32, &r.frames.first_row, 1));
  a.push_back(h5_numbers("last_frame_read", H5Type::U32, &r.frames.tally.last_frame, 1));
  auto irig = [](const IrigTime& t) {
    char text[64];
    char* p = numfmt::put_int_zero(text, t.day, 3);
    *p++ = ':';
    return std::string(text, put_irig_time_of_day(p, t));
  };
  a.push_back(
      h5_text("span", "frames read from " + irig(r.frames.tally.first_time) + " to " + irig(r.frames.tally.last_time)));
  // An appended file keeps the reference of its first run.
  if (append) return a;
  TimeReference ref = run_time_reference(r);
  if (ref.kind == TimeReference::EPOCH) {
    time.push_back(h5_text("units", UNITS_SINCE + epoch_text(ref.us)));
    return a;
  }
  time.push_back(h5_text("units", "microseconds"));
  if (ref.kind == TimeReference::IN_YEAR) {
    time.push_back(h5_numbers(IN_YEAR_ATTRIBUTE, H5Type::I64, &ref.us, 1));
    time.push_back(h5_text("comment", "the year is not known: microseconds since the first frame, which lies " +
                                          std::to_string(ref.us) + " microseconds after the start of its year"));
  }
  return a;
}
