// The HDF5 output's layout: the datasets (or table fields) of the time
// columns and of each parameter with their CF attributes, and the file's
// attributes: where it came from, how it was made.
//
// Columns form: `frame`, `time` (seconds since the first frame, as --time
// seconds writes them), `irig_day` and `irig_time` (seconds of the day) with
// --time irig, `datetime` with --time iso, then per parameter a dataset
// named after its column and `NAME_status`. Table form: the same as the
// fields of one compound dataset `frames`, Binary and Bitfield as hex text.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "hdf5_sink.h"
#include "number_format.h"

namespace {

// ------------------------------------------------------------ names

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

// A table field name: no dots (PyTables warns about them).
std::string field_name(const std::string& name) {
  std::string out = name;
  std::replace(out.begin(), out.end(), '.', '_');
  return out.empty() ? std::string("unnamed") : out;
}

// A name taken already gets ~2, ~3, ...
std::string unique_name(std::set<std::string>& taken, const std::string& name) {
  std::string n = name;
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
  o.plain = o.source == Source::VALUE && !o.missing && h.options.mask == 0 && !o.hex &&
            h5_type_bytes(o.type, o.length) == 4;
  h.layout.columns.push_back(std::move(c));
}

void add_time_columns(H5Sink& h, std::set<std::string>& taken, const std::string& coordinates) {
  const Run& r = h.r;
  auto named = [&](const char* name) {
    H5Column c;
    c.name = unique_name(taken, name);
    return c;
  };
  H5Column frame = named("frame");
  frame.attributes = {h5_text("long_name", "frame number")};
  add_column(h, {Source::FRAME, 0, H5Type::U32}, frame);
  H5Column time = named("time");
  time.attributes = {h5_text("long_name", "time since the first frame"), h5_text("standard_name", "time")};
  add_column(h, {Source::TIME, 0, H5Type::F64}, time);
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
// (an integer column's as CF flag values and meanings).
void add_dictionary_attributes(H5Column& c, const DictEntry& d, H5Type type) {
  if (!d.unit.empty()) c.attributes.push_back(h5_text("units", d.unit));
  if (!d.description.empty()) c.attributes.push_back(h5_text("description", d.description));
  if (!d.values.empty()) {
    c.attributes.push_back(h5_text("labels", labels_text(d.values, "")));
    if (type == H5Type::I32 || type == H5Type::U32) {
      std::vector<uint32_t> values;
      std::string meanings;
      for (const DictLabel& l : d.values) {
        values.push_back(l.value);
        if (!meanings.empty()) meanings += ' ';
        meanings += flag_word(l.text);
      }
      c.attributes.push_back(h5_numbers("flag_values", type, values.data(), uint32_t(values.size())));
      c.attributes.push_back(h5_text("flag_meanings", meanings));
    }
  }
  if (!d.bits.empty()) c.attributes.push_back(h5_text("bit_labels", labels_text(d.bits, "bit")));
}

void add_parameter_columns(H5Sink& h, std::set<std::string>& taken, const std::string& coordinates) {
  const Run& r = h.r;
  const bool table = h.layout.table;
  for (size_t i = 0; i < r.engine.columns.size(); ++i) {
    const EngineColumn& e = r.engine.columns[i];
    const ConfigRecord& rec = r.columns[i].record;
    const DictEntry* d = r.columns[i].entry;
    const std::string& name = r.columns[i].name;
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
      oc.length = 2 + 2 * oc.bytes;
    }
    if (oc.type != H5Type::CHAR && oc.type != H5Type::BYTES) oc.length = 1;
    H5Column c;
    c.name = unique_name(taken, table ? field_name(name) : dataset_name(name));
    std::string status_name = c.name + "_status";
    int32_t key[4] = {rec.func, rec.inst, rec.chan, rec.param};
    int32_t type = oc.missing ? rec.ptype : e.type;
    c.type = oc.type;
    if (oc.missing || h.options.mask != 0) set_fill(c);
    c.attributes = {h5_text("long_name", name), h5_numbers("key", H5Type::I32, key, 4),
                    h5_text("type", param_type_name(type) != nullptr ? param_type_name(type) : "")};
    if (d != nullptr) add_dictionary_attributes(c, *d, oc.type);
    if (oc.missing)
      c.attributes.push_back(
          h5_text("missing", "the registry holds no readable value for this key: fill values"));
    if (h.options.mask != 0)
      c.attributes.push_back(h5_text("comment", h.options.mask == ~0u
                                                    ? "fill value where the status is not 0"
                                                    : "fill value where the buffer is not valid"));
    if (r.q.status) c.attributes.push_back(h5_text("ancillary_variables", status_name));
    c.attributes.push_back(h5_text("coordinates", coordinates));
    add_column(h, oc, c);
    if (!r.q.status) continue;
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

}  // namespace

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
  std::set<std::string> taken = {"row", "frames"};
  std::string coordinates = "time frame";
  add_time_columns(h, taken, coordinates);
  add_parameter_columns(h, taken, coordinates);
}

std::vector<H5Attribute> late_h5_attributes(const H5Sink& h, std::string& time_units) {
  const Run& r = h.r;
  const bool append = h.append;
  std::vector<H5Attribute> a;
  uint64_t rows = h.rows_before + r.frames.rows;
  double rows_number = double(rows);
  a.push_back(h5_numbers("rows", H5Type::F64, &rows_number, 1));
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
  char text[64];
  char* end = put_iso_time(text, r.first_year, r.frames.tally.first_time);
  time_units = end != nullptr ? "seconds since " + std::string(text, end) : std::string("s");
  return a;
}

