// nebtool convert with a parameter dictionary: the parameters picked by
// name, the column names, the value fields shaped by --labels and
// --mask-invalid, and the OUT.csv.json sidecar that describes every column.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "convert_run.h"
#include "json_writer.h"
#include "tool_dictionary.h"

namespace convert_run {

// ------------------------------------------------------------ dictionary

int load_dictionary(ConvertRun& r) { return load_tool_dictionary(r.o.dict, r.dict); }

// Stops at the first match, as only the question whether a pattern is idle matters here; dict_pick
// does the choosing.
bool matches_any_name(const Dictionary& d, const std::string& pattern) {
  for (const DictEntry& e : d.entries)
    if (glob_match(pattern.c_str(), e.name.c_str())) return true;
  return false;
}

// Turns the --pick patterns into r.records. Patterns that match nothing are warned about one by
// one, and it is an error only when all of them together pick nothing.
int pick_records(ConvertRun& r) {
  for (const std::string& pattern : r.o.picks)
    if (!matches_any_name(r.dict, pattern))
      warn(r, "%s: no parameter name matches --pick %s", r.o.dict, pattern.c_str());
  std::vector<const DictEntry*> picked = dict_pick(r.dict, r.o.picks);
  if (picked.empty()) {
    tool_error("%s: no parameter name matches the --pick patterns", r.o.dict);
    return TOOL_BAD_INPUT;
  }
  // Checked before the entries are built, so a broad pattern such as * on a large dictionary is
  // refused by count and not cut short.
  if (picked.size() > size_t(MAX_CONFIG_RECORDS)) {
    tool_error("%s: --pick picks %llu parameters, more than %d", r.o.dict, (unsigned long long)picked.size(),
               MAX_CONFIG_RECORDS);
    return TOOL_BAD_INPUT;
  }
  // As the lines of a parameter list that give only the key and the name.
  std::vector<ParamListEntry> entries;
  for (const DictEntry* e : picked) {
    // Value initialisation zeroes the fields that the dictionary does not give, such as type and
    // size, before resolve_param_list works on the entry. `line` is the dictionary's line, so an
    // error points there.
    ParamListEntry p{};
    p.line = e->line;
    p.record.func = e->func, p.record.inst = e->inst, p.record.chan = e->chan, p.record.param = e->param;
    // One byte is kept for the terminator: in a field of N bytes a longer name is cut to its first
    // N - 1. name_columns takes the column name from the dictionary under --pick, so the cut does
    // not show there.
    size_t length = std::min(e->name.size(), sizeof p.record.name - 1);
    memcpy(p.record.name, e->name.data(), length);
    p.record.name[length] = '\0';
    entries.push_back(p);
  }
  ParamListError error;
  if (!resolve_param_list(entries, &r.pdd, r.o.allow_missing, error)) {
    tool_error("%s", param_list_error_text(r.o.dict, error).c_str());
    return TOOL_BAD_INPUT;
  }
  for (const ParamListEntry& e : entries) r.records.push_back(e.record);
  return TOOL_OK;
}

// The longest value field the entry's labels can make.
size_t label_room(const DictEntry& e) {
  // A value shows one label, so the longest counts, while a bit field can show all its names at
  // once, so they add up with one character each for a separator. Bit names of 3 and 5 characters
  // give 4 + 6 = 10, before the room that quoting needs.
  size_t longest = 0, bits = 0;
  for (const DictLabel& l : e.values) longest = std::max(longest, l.text.size());
  for (const DictLabel& l : e.bits) bits += l.text.size() + 1;
  return text_field_room(std::max(longest, bits));
}

// Fills `names` and `entries` in step with r.records, one each per record, with nullptr for a key
// the dictionary lacks. r.columns must have as many elements already, as its labels are set here.
void name_columns(ConvertRun& r) {
  r.names.clear();
  r.entries.assign(r.records.size(), nullptr);
  for (size_t i = 0; i < r.records.size(); ++i) {
    const ConfigRecord& rec = r.records[i];
    const DictEntry* e =
        r.o.dict != nullptr ? dict_find_key(r.dict, rec.func, rec.inst, rec.chan, rec.param) : nullptr;
    r.entries[i] = e;
    // The dictionary's name wins when it is asked for, when the parameters were picked by name, or
    // when the selection entry has none; otherwise the selection's name stays.
    bool from_dict = e != nullptr && (r.o.dict_names || !r.o.picks.empty() || rec.name[0] == '\0');
    r.names.push_back(from_dict ? e->name : std::string(rec.name));
    ParameterColumn& c = r.columns[i];
    if (!r.o.labels || e == nullptr || c.info == nullptr) continue;
    bool integer = c.info->kind == ValueKind::SIGNED || c.info->kind == ValueKind::UNSIGNED;
    bool bytes = c.info->kind == ValueKind::HEX_BYTES;
    // Value labels apply to integers and bit labels to byte values. A Float, Text or unreadable
    // parameter keeps its plain form even if the dictionary has labels for it.
    if ((integer && !e->values.empty()) || (bytes && !e->bits.empty())) {
      c.labels = e;
      c.label_room = label_room(*e);
    }
  }
}

// ------------------------------------------------------------ value fields

char* put_shaped_value(char* p, const ParameterColumn& c, uint32_t mask, uint32_t status, bool integer,
                       uint32_t value, const uint8_t* bytes, size_t count) {
  // Returning `p` unchanged means an empty field, whereas nullptr means that nothing was shaped
  // and the plain form is still to be written. With mask ~3u, status 4 gives an empty field and
  // status 2 does not, as its bits lie outside the mask.
  if ((status & mask) != 0) return p;
  if (c.labels == nullptr) return nullptr;
  if (integer) {
    const char* label = c.labels->values.empty() ? nullptr : dict_value_label(*c.labels, value);
    // A value without a label falls back to the number, which is why the sidecar calls the format
    // "label or decimal".
    if (label == nullptr) return nullptr;
    return put_text_field(p, reinterpret_cast<const uint8_t*>(label), strlen(label));
  }
  if (c.labels->bits.empty()) return nullptr;
  std::string names = dict_bit_names(*c.labels, bytes, count);
  return put_text_field(p, reinterpret_cast<const uint8_t*>(names.data()), names.size());
}

// ------------------------------------------------------------ sidecar

bool sidecar_wanted(const ConvertRun& r) {
  if ((r.o.dict == nullptr && !r.o.meta) || r.o.hdf5) return false;  // an HDF5 file holds its own
  if (strcmp(r.o.output, "-") == 0) return false;
  return platform_path_kind(r.o.output) != PATH_OTHER;
}

std::string sidecar_path(const ConvertRun& r) { return std::string(r.o.output) + ".json"; }

// The column's name as a CSV reader gives it back from the header line:
// the header field without its quotes.
std::string header_text(const std::string& name) {
  // Writing the name through put_text_field gives the same quoting as the header line has, and the
  // quoting is then undone. The field "a""b" with its quotes is six characters: the loop runs over
  // positions 1 to 4, skips the second of the doubled quotes and yields a"b.
  std::vector<char> field(text_field_room(name.size()));
  char* end = put_text_field(field.data(), reinterpret_cast<const uint8_t*>(name.data()), name.size());
  std::string text(field.data(), end);
  if (text.empty() || text[0] != '"') return text;
  std::string plain;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    plain += text[i];
    if (text[i] == '"') ++i;  // a doubled quote
  }
  return plain;
}

// A column's entry, its name and role first.
Json column_entry(const std::string& name, const char* role) {
  Json entry = Json::object();
  entry["name"] = name;
  entry["role"] = role;
  return entry;
}

Json labels_of(const char* number, const std::vector<DictLabel>& labels) {
  Json list = Json::array();
  for (const DictLabel& label : labels) {
    Json e = Json::object();
    e[number] = label.value;
    e["text"] = label.text;
    list.push_back(e);
  }
  return list;
}

// How the value field shows the parameter.
const char* value_format(const ConvertRun& r, const ParameterColumn& c) {
  if (c.info == nullptr) return "empty";
  switch (c.info->kind) {
    case ValueKind::FLOAT:
      return "float";
    case ValueKind::SIGNED:
    case ValueKind::UNSIGNED:
      return c.labels != nullptr ? "label or decimal" : "decimal";
    case ValueKind::HEX_BYTES:
      if (c.labels != nullptr) return "set bit names";
      return r.o.byte_dump ? "hex bytes in memory order" : "hex";
    case ValueKind::TEXT_BYTES:
      return "text";
  }
  return "";
}

Json plain_column(const char* name, const char* role, const char* type, const char* unit,
                  const char* description) {
  Json entry = column_entry(name, role);
  entry["type"] = type;
  entry["unit"] = unit;
  entry["description"] = description;
  return entry;
}

Json value_column(const ConvertRun& r, size_t i, const std::string& name) {
  static const std::vector<DictLabel> none;
  const ConfigRecord& rec = r.records[i];
  const ParameterColumn& c = r.columns[i];
  // `entries` may be shorter than the records when name_columns has not filled it; such columns
  // get empty unit, description and label lists.
  const DictEntry* e = i < r.entries.size() ? r.entries[i] : nullptr;
  Json entry = column_entry(name, "value");
  entry["func"] = rec.func;
  entry["inst"] = rec.inst;
  entry["chan"] = rec.chan;
  entry["param"] = rec.param;
  // The registry's type is given where the parameter was found, the selection's own where it was
  // not.
  entry["type"] = param_type_name(c.info != nullptr ? c.info->code : rec.ptype);
  entry["format"] = value_format(r, c);
  entry["unit"] = e != nullptr ? e->unit : std::string();
  entry["description"] = e != nullptr ? e->description : std::string();
  entry["values"] = labels_of("value", e != nullptr ? e->values : none);
  entry["bits"] = labels_of("bit", e != nullptr ? e->bits : none);
  return entry;
}

std::string sidecar_json(const ConvertRun& r) {
  Json sidecar = Json::object();
  sidecar["labels"] = r.o.labels;
  sidecar["mask_invalid"] = r.o.mask == 0 ? "off" : r.o.mask == ~0u ? "any status" : "buffer status";
  // The columns are appended in the order of the CSV: frame, the chosen time columns, then each
  // value followed by its status if statuses are written. Readers that go by position depend on
  // this matching the header line.
  Json& columns = sidecar["columns"] = Json::array();
  columns.push_back(plain_column("frame", "frame", "unsigned", "", "frame number"));
  if (r.o.time & TIME_IRIG) {
    columns.push_back(plain_column("day", "time", "unsigned", "", "IRIG day of the year"));
    columns.push_back(plain_column("time", "time", "text", "", "IRIG time of day, hh:mm:ss.ffffff"));
  }
  if (r.o.time & TIME_ISO)
    columns.push_back(plain_column("datetime", "time", "text", "", "YYYY-MM-DDThh:mm:ss.ffffff"));
  if (r.o.time & TIME_SECONDS)
    columns.push_back(plain_column("seconds", "time", "float", "s", "seconds since the first frame"));
  for (size_t i = 0; i < r.records.size(); ++i) {
    std::string name = header_text(r.names[i]);
    columns.push_back(value_column(r, i, name));
    if (!r.o.status) continue;
    Json status = column_entry(header_text(r.names[i] + ".status"), "status");
    status["of"] = name;
    status["type"] = "unsigned";
    status["description"] =
        "12 no checked data yet or a frame gap, 8 stale, 4 checksum mismatch, 0 valid; "
        "plus 0-3 from the Status parameter";
    columns.push_back(status);
  }
  return json_text(sidecar, 2);  // each column on a line of its own
}

int begin_sidecar(ConvertRun& r) {
  // Without a replacement of the main output there is none for the sidecar either, so that both
  // can be committed or abandoned.
  if (!sidecar_wanted(r) || !r.out.replacing) return TOOL_OK;
  std::string path = sidecar_path(r);
  if (int status = begin_replacement(r.sidecar, path.c_str(), &stop_signal)) return status;
  // Set as soon as the replacement exists, because abandon_sidecar does nothing while it is false
  // and the write error below counts on it.
  r.sidecar_open = true;
  std::string json = sidecar_json(r);
  // The flush brings out a failure that buffering would hide until later, while both files can
  // still be given up.
  if (fwrite(json.data(), 1, json.size(), r.sidecar.file) != json.size() || fflush(r.sidecar.file) != 0) {
    tool_error("%s: write failed: %s", path.c_str(), strerror(errno));
    abandon_sidecar(r);
    return TOOL_OUTPUT;
  }
  return TOOL_OK;
}

int commit_sidecar(ConvertRun& r) {
  if (!r.sidecar_open) return TOOL_OK;
  // Cleared before the commit, so a later abandon_sidecar on the way out cannot touch a
  // replacement that has already been dealt with.
  r.sidecar_open = false;
  return commit_replacement(r.sidecar);
}

void abandon_sidecar(ConvertRun& r) {
  if (!r.sidecar_open) return;
  r.sidecar_open = false;
  abandon_replacement(r.sidecar);
}

}  // namespace convert_run
