// The CSV table's columns: the header line, the value fields shaped by
// --labels and --mask-invalid, and the caches of the fields that cost most.
#include <algorithm>
#include <cstring>
#include <set>

#include "csv_table.h"

namespace {

// The longest value field the entry's labels can make.
size_t label_room(const DictEntry& e) {
  size_t longest = 0, bits = 0;
  // A value shows one label, so the longest one counts. A set of bits can show several names at
  // once, so their lengths add up, with one more byte each: bit names of 3 and 5 bytes give 4 + 6
  // = 10.
  for (const DictLabel& l : e.values) longest = std::max(longest, l.text.size());
  for (const DictLabel& l : e.bits) bits += l.text.size() + 1;
  return text_field_room(std::max(longest, bits));
}

void put_name_field(TextBuffer& row, const std::string& name, const char* suffix) {
  // The suffix joins the name before quoting, so it ends up inside the quotes: a,b with _status
  // becomes "a,b_status".
  std::string text = name + suffix;
  row.put(',');
  row.advance(put_text_field(row.room(text_field_room(text.size())),
                             reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace

std::vector<CsvColumn> csv_columns_of(const Run& r, bool labels) {
  std::vector<CsvColumn> columns(r.columns.size());
  for (size_t i = 0; i < r.columns.size(); ++i) {
    const RunColumn& rc = r.columns[i];
    CsvColumn& c = columns[i];
    c.info = rc.info;
    c.row = rc.row;
    c.bytes = rc.bytes;
    const DictEntry* e = rc.entry;
    if (!labels || e == nullptr || c.info == nullptr) continue;
    bool integer = c.info->kind == ValueKind::SIGNED || c.info->kind == ValueKind::UNSIGNED;
    bool bytes = c.info->kind == ValueKind::HEX_BYTES;
    // Integer columns take labels from the entry's values only, byte columns from its bits only.
    // Float and text columns get none and stay plain.
    if ((integer && !e->values.empty()) || (bytes && !e->bits.empty())) {
      c.labels = e;
      c.label_room = label_room(*e);
    }
  }
  return columns;
}

// Three outcomes: p unchanged is an empty field (masked), a later pointer is the end of the label
// text, and nullptr tells the caller to write the plain field. The mask is tested first, so with
// mask ~0u a status of 4 empties even a labelled value.
char* put_shaped_value(char* p, const CsvColumn& c, uint32_t mask, uint32_t status, bool integer,
                       uint32_t value, const uint8_t* bytes, size_t count) {
  if ((status & mask) != 0) return p;
  if (c.labels == nullptr) return nullptr;
  if (integer) {
    const char* label = c.labels->values.empty() ? nullptr : dict_value_label(*c.labels, value);
    if (label == nullptr) return nullptr;
    return put_text_field(p, reinterpret_cast<const uint8_t*>(label), strlen(label));
  }
  if (c.labels->bits.empty()) return nullptr;
  std::string names = dict_bit_names(*c.labels, bytes, count);
  return put_text_field(p, reinterpret_cast<const uint8_t*>(names.data()), names.size());
}

char* put_cached_text(TextCache& cache, char* p, const uint8_t* value, size_t count) {
  if (count == 0) return p;
  // Only `count` bytes are compared, not the stored size, so one cache must serve a single column
  // whose count stays the same from row to row.
  if (cache.valid && memcmp(cache.value.data(), value, count) == 0) {
    // Text of zero bytes only makes an empty field; its cached text may have no storage to copy
    // from.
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

char* put_cached_float(FloatCache& cache, char* p, uint32_t word) {
  // The key is the float's bits, not its value: a NaN with the same bits hits the cache, while 0.0
  // and -0.0 count as different.
  if (!cache.valid || cache.word != word) {
    float f;
    memcpy(&f, &word, 4);
    cache.length = uint8_t(put_float_field(cache.text, f) - cache.text);
    cache.word = word;
    cache.valid = true;
  }
  // Copies the whole fixed-size field whatever its length, so the row needs FLOAT_FIELD_MAX bytes
  // of room at p; what follows overwrites the surplus.
  memcpy(p, cache.text, FLOAT_FIELD_MAX);
  return p + cache.length;
}

const CsvNames CSV_NAMES = {"irig_day", "irig_time", "datetime", "time", "_status"};
// Tried by the sink's begin when the existing file does not start with the CSV_NAMES header, so
// appended rows go on under the file's own names.
const CsvNames CSV_NAMES_BEFORE = {"day", "time", "datetime", "seconds", ".status"};

namespace {

// The time columns' names in the header's order.
std::vector<const char*> time_names(const Run& r, const CsvNames& n) {
  std::vector<const char*> names;
  names.reserve(4);
  if (r.q.time & TIME_IRIG) {
    names.push_back(n.irig_day);
    names.push_back(n.irig_time);
  }
  if (r.q.time & TIME_ISO) names.push_back(n.datetime);
  if (r.q.time & TIME_SECONDS) names.push_back(n.seconds);
  return names;
}

}  // namespace

// The result includes the line feed and is compared byte for byte with the start of an --append
// target, so any change here makes existing files fail that check.
std::string csv_header_line(const Run& r, const CsvNames& names) {
  TextBuffer h;
  h.put("frame", 5);
  for (const char* name : time_names(r, names)) {
    h.put(',');
    h.put(name, strlen(name));
  }
  for (const RunColumn& c : r.columns) {
    put_name_field(h, c.name, "");
    if (r.q.status) put_name_field(h, c.name, names.status);
  }
  h.put('\n');
  return std::string(h.bytes.data(), h.used);
}

void warn_repeated_column_names(Run& r, const CsvNames& names) {
  std::set<std::string> seen = {"frame"};
  for (const char* name : time_names(r, names)) seen.insert(name);
  for (const RunColumn& column : r.columns) {
    for (const char* suffix : {"", names.status}) {
      if (*suffix != '\0' && !r.q.status) continue;
      std::string name = column.name + suffix;
      // Only warns; the names stay as they are. With status on, columns a and a_status collide, as
      // a already brings its own a_status.
      if (!seen.insert(name).second)
        run_warn(r, r.params_source + ": the column name " + name +
                        " occurs more than once (CSV readers may rename the later one)");
    }
  }
}
