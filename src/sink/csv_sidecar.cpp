// The CSV table's sidecar, OUT.csv.json: per column its name as the header
// gives it, its role (frame, time, value, status), for a parameter its key,
// registry type, value format, unit, description and labels, keys in a
// fixed order, so the same inputs give the same bytes and a reader finds
// the units without a second header line.
#include <vector>

#include "csv_table.h"
#include "summary.h"

namespace {

// The column's name as a CSV reader gives it back from the header line:
// the header field without its quotes.
std::string header_text(const std::string& name) {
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
const char* value_format(const SinkOptions& o, const CsvColumn& c) {
  if (c.info == nullptr) return "empty";
  switch (c.info->kind) {
    case ValueKind::FLOAT:
      return "float";
    case ValueKind::SIGNED:
    case ValueKind::UNSIGNED:
      return c.labels != nullptr ? "label or decimal" : "decimal";
    case ValueKind::HEX_BYTES:
      if (c.labels != nullptr) return "set bit names";
      return o.byte_dump ? "hex bytes in memory order" : "hex";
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

Json value_column(const Run& r, const SinkOptions& o, const CsvColumn& c, size_t i, const std::string& name) {
  static const std::vector<DictLabel> none;
  const ConfigRecord& rec = r.columns[i].record;
  const DictEntry* e = r.columns[i].entry;
  Json entry = column_entry(name, "value");
  entry["func"] = rec.func;
  entry["inst"] = rec.inst;
  entry["chan"] = rec.chan;
  entry["param"] = rec.param;
  entry["type"] = param_type_name(c.info != nullptr ? c.info->code : rec.ptype);
  entry["format"] = value_format(o, c);
  entry["unit"] = e != nullptr ? e->unit : std::string();
  entry["description"] = e != nullptr ? e->description : std::string();
  entry["values"] = labels_of("value", e != nullptr ? e->values : none);
  entry["bits"] = labels_of("bit", e != nullptr ? e->bits : none);
  return entry;
}

}  // namespace

std::string csv_sidecar_json(const Run& r, const SinkOptions& o, const std::vector<CsvColumn>& csv,
                             const CsvNames& names) {
  Json sidecar = Json::object();
  sidecar["labels"] = o.labels;
  sidecar["mask_invalid"] = o.mask == 0 ? "off" : o.mask == ~0u ? "any status" : "buffer status";
  Json& columns = sidecar["columns"] = Json::array();
  columns.push_back(plain_column("frame", "frame", "unsigned", "", "frame number"));
  if (r.q.time & TIME_IRIG) {
    columns.push_back(plain_column(names.irig_day, "time", "unsigned", "", "IRIG day of the year"));
    columns.push_back(plain_column(names.irig_time, "time", "text", "", "IRIG time of day, hh:mm:ss.ffffff"));
  }
  if (r.q.time & TIME_ISO)
    columns.push_back(plain_column(names.datetime, "time", "text", "", "YYYY-MM-DDThh:mm:ss.ffffff"));
  if (r.q.time & TIME_SECONDS)
    columns.push_back(plain_column(names.seconds, "time", "float", "s", "seconds since the first frame"));
  for (size_t i = 0; i < r.columns.size(); ++i) {
    std::string name = header_text(r.columns[i].name);
    columns.push_back(value_column(r, o, csv[i], i, name));
    if (!r.q.status) continue;
    Json status = column_entry(header_text(r.columns[i].name + names.status), "status");
    status["of"] = name;
    status["type"] = "unsigned";
    status["description"] =
        "12 no checked data yet or a frame gap, 8 stale, 4 checksum mismatch, 0 valid; "
        "plus 0-3 from the Status parameter";
    columns.push_back(status);
  }
  return json_text(sidecar, 2);  // each column on a line of its own
}

