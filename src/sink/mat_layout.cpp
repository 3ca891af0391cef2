// The MATLAB output's layout: one column variable per time column and per
// parameter (with NAME_status beside it), named as MATLAB identifiers, and
// the structs after them: `names` (each parameter's variable to its name
// and key), `units`, `descriptions`, `labels` and `meta` (where the file
// came from, how it was made, what the run counted).
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

#include "mat_sink.h"
#include "number_format.h"

namespace {

// ------------------------------------------------------------ names

constexpr size_t NAME_LENGTH_MAX = 63;  // namelengthmax
const char STATUS_SUFFIX[] = "_status";
// sizeof counts the closing zero, so 1 comes off: the suffix is 7 characters.
constexpr size_t STATUS_SUFFIX_LENGTH = sizeof STATUS_SUFFIX - 1;

const char* const KEYWORDS[] = {"break",     "case",   "catch",  "classdef", "continue", "else",
                                "elseif",    "end",    "for",    "function", "global",   "if",
                                "otherwise", "parfor", "persistent", "return", "spmd",    "switch",
                                "try",       "while"};

// The names the file's own variables take.
const char* const RESERVED[] = {"frame", "time",   "time_start", "irig_day",     "irig_time", "datetime",
                                "names", "units",  "labels",     "descriptions", "meta"};

// The match is exact and case counts: `end` is a keyword, `End` is not.
bool is_keyword(const std::string& name) {
  for (const char* k : KEYWORDS)
    if (name == k) return true;
  return false;
}

// A free name for a parameter: its identifier, or with _2, _3, ... (its
// status variable's name free too).
std::string free_name(std::set<std::string>& taken, const std::string& name, bool status) {
  // With a status variable the name may take only 63 - 7 = 56 characters, so that the name with
  // `_status` added still fits in 63.
  size_t length = NAME_LENGTH_MAX - (status ? STATUS_SUFFIX_LENGTH : 0);
  std::string base = mat_identifier(name, length);
  std::string n = base;
  // Both names must be free in the same round. A parameter called `time` meets the reserved name
  // and becomes `time_2`; if `time_2` or `time_2_status` were taken as well, it would become
  // `time_3`.
  for (int k = 2; taken.count(n) != 0 || (status && taken.count(n + STATUS_SUFFIX) != 0); ++k) {
    std::string suffix(1, '_');
    suffix += std::to_string(k);
    // The base gives up characters for the suffix, so the limit holds here too: a base of 56
    // characters keeps 54 before `_2`. A short base stays whole. Each try starts from `base`, not
    // from the last `n`, so suffixes don't pile up.
    n = base.substr(0, length - suffix.size()) + suffix;
  }
  taken.insert(n);
  // The status name is claimed too. After parameter `A` with its status, a parameter really named
  // `A_status` gets `A_status_2` instead of a second variable of the same name.
  if (status) taken.insert(n + STATUS_SUFFIX);
  return n;
}

// ------------------------------------------------------------ the columns

void add(MatSink& m, const std::string& name, MatClass type, uint32_t width, MatVariable v) {
  // The layout's column and its MatVariable are pushed together, here only, so one index serves
  // both vectors. A width of 0 is raised to 1.
  m.layout.columns.push_back({name, type, std::max<uint32_t>(width, 1)});
  m.variables.push_back(v);
}

// `frame` and `time` are in each file; the IRIG pair and `datetime` depend on the run's time
// flags. The names are fixed and stand in RESERVED, so free_name never gives them to a parameter.
void add_time_columns(MatSink& m) {
  add(m, "frame", MatClass::UINT32, 1, {MatSource::FRAME});
  add(m, "time", MatClass::DOUBLE, 1, {MatSource::TIME});
  if (m.r.q.time & TIME_IRIG) {
    add(m, "irig_day", MatClass::INT32, 1, {MatSource::IRIG_DAY});
    add(m, "irig_time", MatClass::DOUBLE, 1, {MatSource::IRIG_TIME});
  }
  if (m.r.q.time & TIME_ISO) add(m, "datetime", MatClass::CHAR, MAT_DATETIME_LENGTH, {MatSource::DATETIME});
}

// The class and width of a parameter that cannot be read: from its
// selection entry's type and size.
void missing_class(const ConfigRecord& rec, MatClass& type, uint32_t& width) {
  const ParamTypeInfo* info = param_type_info(rec.ptype);
  width = 1;
  type = MatClass::SINGLE;
  // An unknown type stays a single of width 1.
  if (info == nullptr) return;
  // The selection entry's size counts 4-byte words, and 0 or less is taken as one word: a size of
  // 3 gives 12 bytes.
  uint32_t bytes = uint32_t(std::max<int32_t>(rec.dpsize, 1)) * 4;
  switch (info->kind) {
    case ValueKind::FLOAT:
      return;
    case ValueKind::SIGNED:
      type = MatClass::INT32;
      return;
    case ValueKind::UNSIGNED:
      type = MatClass::UINT32;
      return;
    case ValueKind::HEX_BYTES:
      // The same limit as for a readable Bitfield in add_parameter: up to 4 bytes it is one
      // uint32, beyond that a row of uint8.
      if (rec.ptype == PARAM_BITFIELD && bytes <= 4) {
        type = MatClass::UINT32;
        return;
      }
      type = MatClass::UINT8, width = bytes;
      return;
    case ValueKind::TEXT_BYTES:
      type = MatClass::CHAR, width = bytes;
      return;
  }
}

// Adds the value's variable and, when the run writes statuses, the one beside it. `name` must come
// from free_name called with the same status flag, since that call also reserved the name with the
// suffix.
void add_parameter(MatSink& m, size_t i, const std::string& name) {
  const EngineColumn& e = m.r.engine.columns[i];
  MatVariable v{MatSource::VALUE, i};
  MatClass type = MatClass::UINT32;
  uint32_t width = 1;
  switch (e.value) {
    case EngineValue::NONE:
      v.missing = true;
      // The engine has no type for this column, so the class comes from the selection's record;
      // the variable is still written and the parameter keeps its place.
      missing_class(m.r.columns[i].record, type, width);
      break;
    case EngineValue::FLOAT32:
      // Only singles can be masked, as integer classes have no NaN to stand for a masked value.
      type = MatClass::SINGLE, v.word = true, v.maskable = m.options.mask != 0;
      break;
    case EngineValue::INT32:
      type = MatClass::INT32, v.word = true;
      break;
    case EngineValue::UINT32:
      type = MatClass::UINT32, v.word = true;
      break;
    case EngineValue::BYTES:
      v.bitfield = e.type == PARAM_BITFIELD && e.bytes <= 4;
      // A short Bitfield keeps the uint32 of width 1 set at the top; other byte values become
      // uint8, one element per byte.
      if (!v.bitfield) type = MatClass::UINT8, width = e.width;
      break;
    case EngineValue::TEXT:
      type = MatClass::CHAR, width = e.width;
      break;
  }
  add(m, name, type, width, v);
  if (m.r.q.status) add(m, name + STATUS_SUFFIX, MatClass::UINT8, 1, {MatSource::STATUS, i, v.missing});
}

// ------------------------------------------------------------ the structs

MatValue key_of(const ConfigRecord& rec) {
  // The four numbers are laid out as a single row: func, inst, chan, param.
  MatValue key = mat_numbers({double(rec.func), double(rec.inst), double(rec.chan), double(rec.param)}, MatClass::INT32);
  key.rows = 1;
  return key;
}

// Labels as an n x 2 cell array: the numbers in the first column, the
// texts in the second.
MatValue label_cell(const std::vector<DictLabel>& labels) {
  MatValue cell;
  cell.kind = MatValue::CELL;
  cell.rows = labels.size();
  // MATLAB stores arrays column by column, so the numbers all go in before the first text. Labels
  // 0 = OFF and 1 = ON give the items 0, 1, OFF, ON with 2 rows.
  for (const DictLabel& l : labels) cell.items.push_back(mat_number(double(l.value)));
  for (const DictLabel& l : labels) cell.items.push_back(mat_text(l.text));
  return cell;
}

// The fields are named by the parameters' variables, so build_mat_layout must have filled `names`.
// Index i means the same parameter in `names`, the run's columns and the engine's columns.
void add_parameter_structs(const MatSink& m, std::vector<MatNamed>& out) {
  MatValue names = mat_struct(), units = mat_struct(), descriptions = mat_struct(), labels = mat_struct();
  for (size_t i = 0; i < m.names.size(); ++i) {
    const RunColumn& c = m.r.columns[i];
    const std::string& v = m.names[i];
    MatValue entry = mat_struct();
    mat_field(entry, "name", mat_text(c.name));
    mat_field(entry, "key", key_of(c.record));
    // Without type information the engine column has no usable type, and the one in the
    // selection's record is shown.
    int32_t type = c.info != nullptr ? m.r.engine.columns[i].type : c.record.ptype;
    const char* type_name = param_type_name(type);
    mat_field(entry, "type", mat_text(type_name != nullptr ? type_name : ""));
    mat_field(names, v, entry);
    const DictEntry* d = c.entry;
    // A parameter without a dictionary entry gets empty texts, so `units` and `descriptions` have
    // a field for each parameter. `labels` has one only where there are value labels or bit names.
    mat_field(units, v, mat_text(d != nullptr ? d->unit : ""));
    mat_field(descriptions, v, mat_text(d != nullptr ? d->description : ""));
    if (d == nullptr || (d->values.empty() && d->bits.empty())) continue;
    MatValue l = mat_struct();
    if (!d->values.empty()) mat_field(l, "values", label_cell(d->values));
    if (!d->bits.empty()) mat_field(l, "bits", label_cell(d->bits));
    mat_field(labels, v, l);
  }
  out.push_back({"names", names});
  out.push_back({"units", units});
  out.push_back({"descriptions", descriptions});
  out.push_back({"labels", labels});
}

std::string irig_text(const IrigTime& t) {
  char text[64];
  char* p = numfmt::put_int_zero(text, t.day, 3);
  *p++ = ':';
  return std::string(text, put_irig_time_of_day(p, t));
}

// The recording's segments: an n x 2 cell of names and sizes.
MatValue segments_of(const Run& r) {
  std::vector<std::string> names;
  std::vector<double> sizes;
  for (uint32_t n = 0; n < uint32_t(r.set.segment_count); ++n) {
    char name[SEGMENT_NAME_FIELD];
    // The list ends at the first segment whose name cannot be made. Name and size are added
    // together, so both columns stay equally long.
    if (segment_file_name(r.set, r.set.first_segment + n, name) != 0) break;
    names.push_back(name);
    sizes.push_back(double(file_size_of(name)));
  }
  MatValue cell;
  cell.kind = MatValue::CELL;
  cell.rows = names.size();
  for (const std::string& n : names) cell.items.push_back(mat_text(n));
  for (double s : sizes) cell.items.push_back(mat_number(s));
  return cell;
}

MatValue counters_of(const Run& r) {
  const FrameTally& t = r.frames.tally;
  BufferCounts sum;
  // The checks are counted per buffer; the file shows their sums over the buffers.
  for (const BufferCounts& b : r.result.buffers) {
    sum.checks += b.checks;
    sum.checksum_mismatches += b.checksum_mismatches;
    sum.stale_words += b.stale_words;
  }
  MatValue c = mat_struct();
  mat_field(c, "frames_read", mat_number(double(r.frames.read)));
  mat_field(c, "rows", mat_number(double(r.frames.rows)));
  mat_field(c, "gaps", mat_number(double(t.gaps)));
  mat_field(c, "frames_missing", mat_number(double(t.missing)));
  mat_field(c, "backward_jumps", mat_number(double(t.backward)));
  mat_field(c, "buffer_checks", mat_number(double(sum.checks)));
  mat_field(c, "checksum_mismatches", mat_number(double(sum.checksum_mismatches)));
  mat_field(c, "stale_words", mat_number(double(sum.stale_words)));
  return c;
}

// The gaps in the frame numbering the tally kept: after frame `after`,
// `missing` numbers left out (an n x 2 double; a backward jump is not one).
MatValue gaps_of(const FrameTally& t) {
  std::vector<double> after, missing;
  for (const FrameJump& j : t.jumps) {
    // Leaving out backward jumps first also keeps the subtraction below from going under zero. A
    // jump from 10 to 14 gives after = 10, missing = 3 (11, 12 and 13).
    if (j.to <= j.from) continue;
    after.push_back(double(j.from));
    missing.push_back(double(j.to - j.from - 1));
  }
  MatValue g = mat_numbers(after);
  // The second column follows the first whole, as MATLAB stores it; `rows` is then the number of
  // gaps, half of the numbers held. No gaps give 0 rows.
  g.numbers.insert(g.numbers.end(), missing.begin(), missing.end());
  g.rows = after.size();
  return g;
}

// Reads the run's tally, row count and buffer results, so it gives the final figures only after
// the last row.
MatValue meta_of(const MatSink& m) {
  const Run& r = m.r;
  MatValue meta = mat_struct();
  mat_field(meta, "recording", mat_text(r.q.recording));
  mat_field(meta, "segments", segments_of(r));
  bool embedded = is_dataset_keyword(r.q.registry.c_str());
  mat_field(meta, "registry", mat_text(embedded ? "DATASET (embedded)" : r.q.registry));
  mat_field(meta, "registry_crc32", mat_text(run_registry_crc32(r)));
  const std::string& selection = r.params_source;
  mat_field(meta, "selection", mat_text(selection));
  std::string crc;
  // An empty text stands for no selection file, or for one whose checksum could not be had.
  mat_field(meta, "selection_crc32",
            mat_text(!selection.empty() && file_crc32_text(selection.c_str(), crc) ? crc : ""));
  mat_field(meta, "dictionary", mat_text(r.q.dict));
  mat_field(meta, "options", mat_text(m.options.options_text));
  // This comes from the rows written, while `last_frame_read` and `span` come from the tally of
  // frames read.
  mat_field(meta, "first_frame", mat_number(r.frames.first_row, MatClass::UINT32));
  mat_field(meta, "last_frame_read", mat_number(r.frames.tally.last_frame, MatClass::UINT32));
  mat_field(meta, "span", mat_text("frames read from " + irig_text(r.frames.tally.first_time) + " to " +
                                   irig_text(r.frames.tally.last_time)));
  mat_field(meta, "gaps", gaps_of(r.frames.tally));
  mat_field(meta, "counters", counters_of(r));
  mat_field(meta, "tool", mat_text("nebtool " + m.options.tool_version));
  return meta;
}

}  // namespace

std::string mat_identifier(const std::string& name, size_t length) {
  std::string id;
  // The cast matters: isalnum is undefined for a negative char, which a non-ASCII byte can be.
  for (char c : name) id += isalnum((unsigned char)c) || c == '_' ? c : '_';
  // A leading digit or underscore gets an `x` before it: `1A-B` becomes `x1A_B`. The cut to
  // `length` follows, so the `x` counts towards it.
  if (id.empty() || !isalpha((unsigned char)id[0])) id = "x" + id;
  id.resize(std::min(id.size(), length));
  // Checked after the cut, which can itself leave a keyword. `end` becomes `end_`; a name already
  // at full length loses its last character to make room.
  if (is_keyword(id)) id = id.substr(0, length - 1) + "_";
  return id;
}

// Appends to the layout, `variables` and `names`, so it is to run once per MatSink, after the
// engine's columns are set up.
void build_mat_layout(MatSink& m) {
  Run& r = m.r;
  m.layout.version = m.options.mat73 ? MatVersion::V73 : MatVersion::V7;
  std::string from = "nebtool " + m.options.tool_version + " convert of " + r.q.recording;
  m.layout.header = (m.options.mat73 ? "MATLAB 7.3 MAT-file, " : "MATLAB 5.0 MAT-file, ") + from;
  m.layout.threads = r.threads;
  // NEBCSV_MAT_GROUP_ROWS=N: the rows gathered before they go to the spill.
  if (const char* rows = getenv("NEBCSV_MAT_GROUP_ROWS")) m.layout.group_rows = uint32_t(strtoul(rows, nullptr, 10));
  // NEBCSV_MAT_HELD_GROUPS=N: the full groups kept in memory before the spill.
  if (const char* held = getenv("NEBCSV_MAT_HELD_GROUPS")) m.layout.held_groups = atoi(held);
  add_time_columns(m);
  // All reserved names are taken from the start, even those of time columns this run leaves out: a
  // parameter `units` becomes `units_2`.
  std::set<std::string> taken(std::begin(RESERVED), std::end(RESERVED));
  for (size_t i = 0; i < r.engine.columns.size(); ++i) {
    m.names.push_back(free_name(taken, r.columns[i].name, r.q.status));
    add_parameter(m, i, m.names.back());
  }
}

// Called once the rows are written, as `time_start` and `meta` show what the run read.
std::vector<MatNamed> mat_structs(const MatSink& m) {
  const Run& r = m.r;
  std::vector<MatNamed> out;
  char text[64];
  // With no frame read there is no first time to show, and `time_start` is an empty text; so it is
  // when the time cannot be put as a date.
  char* end = r.frames.read > 0 ? put_iso_time(text, r.first_year, r.frames.tally.first_time) : nullptr;
  out.push_back({"time_start", mat_text(end != nullptr ? std::string(text, end) : std::string())});
  add_parameter_structs(m, out);
  out.push_back({"meta", meta_of(m)});
  return out;
}
