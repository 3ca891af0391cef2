// Parameter lists: parsing, completion against the registry, and the
// selection file they become.
#include "inputs.h"

#include <cctype>
#include <cstring>

#include "base.h"
#include "pdd.h"

// Turns parameter list text into entries and packs finished entries into the bytes of a selection
// file. parse_param_list takes the text line by line, splits each data line into CSV fields and
// lets parse_entry check them and fill one record. The has_ptype and has_dpsize flags tell a
// column left out from one given as zero, so entries need completing before selection_file_bytes
// packs them, since the packed record has no place for the flags. Parsing stops at the first bad
// line and reports its number.
const char PARAM_LIST_HEADER[] = "Func,Inst,Chan,Param,name,Ptype,PRate,DPADR,DPSIZE";

namespace {

constexpr size_t KEY_FIELDS = 5;  // Func, Inst, Chan, Param, name
constexpr size_t ALL_FIELDS = 9;
// The eight 4-byte numbers before the name take 32 bytes, so a 96-byte record leaves 64 for the
// name.
constexpr size_t NAME_BYTES = CONFIG_RECORD_SIZE - 32;
const char* const COLUMN_NAMES[ALL_FIELDS] = {"Func",  "Inst",  "Chan",  "Param", "name",
                                              "Ptype", "PRate", "DPADR", "DPSIZE"};

struct NumberField {
  const char* name;
  int64_t min, max;
};
// Key parts within their packed widths; DPSIZE within the value buffer that
// shows a byte value.
const NumberField KEY_RANGES[4] = {
    {"Func", 0, 0xFFFF}, {"Inst", 0, 0xFFFF}, {"Chan", 0, 0xFF}, {"Param", 0, 0xFFFFFF}};
const NumberField PRATE_RANGE = {"PRate", INT32_MIN, INT32_MAX};
const NumberField DPADR_RANGE = {"DPADR", 0, UINT32_MAX};
const NumberField DPSIZE_RANGE = {"DPSIZE", 0, VALUE_BUFFER_WORDS};

bool fail(ParamListError& error, int line, const std::string& message) {
  error.line = line;
  error.message = message;
  return false;
}

bool same_ignoring_case(const std::string& a, const char* b) {
  // Equal lengths are settled first, so the loop cannot index past the end of b.
  if (a.size() != strlen(b)) return false;
  // The casts matter because tolower is undefined for negative char values, which UTF-8 bytes can
  // be where char is signed.
  for (size_t i = 0; i < a.size(); ++i)
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A header line names the columns from Func on, in order.
bool is_header(const std::vector<std::string>& fields) {
  // The first field alone decides. A line starting with "func" whose other columns are wrong still
  // counts as a header, so the user hears about the column order and not that Func is not a
  // number.
  return !fields.empty() && same_ignoring_case(fields[0], COLUMN_NAMES[0]);
}

bool check_header(const std::vector<std::string>& fields, int line, ParamListError& error) {
  // A shorter header passes as long as its columns are a prefix of the full list, such as
  // "Func,Inst,Chan,Param,name". The size test also keeps the loop inside COLUMN_NAMES.
  bool ok = fields.size() <= ALL_FIELDS;
  for (size_t i = 0; ok && i < fields.size(); ++i) ok = same_ignoring_case(fields[i], COLUMN_NAMES[i]);
  if (ok) return true;
  return fail(error, line,
              std::string("the header line must name the columns ") + PARAM_LIST_HEADER + " in this order");
}

bool number_field(const std::string& text, const NumberField& f, int line, int64_t& out,
                  ParamListError& error) {
  if (parse_number(text.c_str(), f.min, f.max, out)) return true;
  // The second parse, over a far wider range, only picks the message: Chan 256 reads as a number
  // and is reported as out of range (0..255), while Chan x is reported as not a number.
  int64_t ignored = 0;
  if (parse_number(text.c_str(), INT64_MIN / 2, INT64_MAX / 2, ignored))
    return fail(error, line,
                std::string(f.name) + " " + text + " is out of range (" + std::to_string(f.min) + ".." +
                    std::to_string(f.max) + ")");
  return fail(error, line, std::string(f.name) + " '" + text + "' is not a number");
}

bool name_field(const std::string& name, int line, ConfigRecord& r, ParamListError& error) {
  if (name.empty()) return fail(error, line, "the name is empty");
  // The limit counts bytes, not characters, so a name with multi-byte UTF-8 letters reaches it
  // sooner.
  if (name.size() > NAME_BYTES)
    return fail(error, line,
                "the name '" + name + "' is " + std::to_string(name.size()) +
                    " bytes, a selection record holds " + std::to_string(NAME_BYTES));
  // Without the unsigned cast, UTF-8 bytes could be negative and would be refused as control
  // characters.
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return fail(error, line, "the name '" + name + "' holds a control character");
  // Clearing the whole array first leaves a NUL after the name even at the full 64 bytes, because
  // the array has one byte more than the record's field.
  memset(r.name, 0, sizeof r.name);
  memcpy(r.name, name.data(), name.size());
  return true;
}

bool parse_entry(const std::vector<std::string>& f, int line, ParamListEntry& e, ParamListError& error) {
  if (f.size() < KEY_FIELDS)
    return fail(
        error, line,
        "expected at least 5 fields (Func, Inst, Chan, Param, name), found " + std::to_string(f.size()));
  if (f.size() > ALL_FIELDS)
    return fail(error, line, "expected at most 9 fields, found " + std::to_string(f.size()));
  // Starting from a fresh entry means columns left out keep their defaults and nothing carries
  // over from the caller's object.
  e = ParamListEntry{};
  e.line = line;
  ConfigRecord& r = e.record;
  int64_t key[4];
  for (int k = 0; k < 4; ++k)
    if (!number_field(f[size_t(k)], KEY_RANGES[k], line, key[k], error)) return false;
  // KEY_RANGES has already bounded each part, the largest at 0xFFFFFF, so these casts lose
  // nothing.
  r.func = int32_t(key[0]);
  r.inst = int32_t(key[1]);
  r.chan = int32_t(key[2]);
  r.param = int32_t(key[3]);
  if (!name_field(f[4], line, r, error)) return false;
  // An empty field counts as left out, so "1,0,2,7,Temp,,5" sets PRate to 5 and leaves has_ptype
  // false.
  auto given = [&](size_t i) { return i < f.size() && !f[i].empty(); };
  int64_t v = 0;
  if (given(5)) {
    if (!parse_param_type(f[5].c_str(), r.ptype))
      return fail(error, line, "Ptype '" + f[5] + "' names no type");
    e.has_ptype = true;
  }
  if (given(6)) {
    if (!number_field(f[6], PRATE_RANGE, line, v, error)) return false;
    r.prate = int32_t(v);
  }
  if (given(7)) {
    if (!number_field(f[7], DPADR_RANGE, line, v, error)) return false;
    r.dpadr = uint32_t(v);
  }
  if (given(8)) {
    if (!number_field(f[8], DPSIZE_RANGE, line, v, error)) return false;
    r.dpsize = int32_t(v);
    // A DPSIZE written as 0 sets the flag too, so resolving keeps that 0 and does not choose a
    // size itself.
    e.has_dpsize = true;
  }
  return true;
}

bool is_skipped(const std::string& line) {
  size_t i = line.find_first_not_of(" \t");
  return i == std::string::npos || line[i] == '#';
}

// The line that starts at `at`, without its line end; `at` moves past it.
std::string next_line(const std::string& text, size_t& at) {
  size_t end = text.find('\n', at);
  if (end == std::string::npos) end = text.size();
  std::string line = text.substr(at, end - at);
  // For a last line without a newline this puts `at` one past the text size, which ends the
  // caller's loop.
  at = end + 1;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

bool parse_param_list(const std::string& text, std::vector<ParamListEntry>& entries, ParamListError& error) {
  // After a failure the entries parsed before the bad line are still here, so callers must go by
  // the return value.
  entries.clear();
  size_t at = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;  // byte-order mark of some spreadsheet exports
  bool first = true;
  std::vector<std::string> fields;
  // Skipped lines are counted as well, so reported numbers match what an editor shows.
  for (int line = 1; at < text.size(); ++line) {
    std::string current = next_line(text, at);
    if (is_skipped(current)) continue;
    // Numbers and names are read as C strings, which a NUL would cut short.
    if (current.find('\0') != std::string::npos) return fail(error, line, "a NUL byte in the line");
    if (!split_csv_line(current, fields)) return fail(error, line, "a quoted field is not closed properly");
    // Only the first line that is not skipped can be a header. A second header further down goes
    // to parse_entry and fails there as a bad entry.
    bool header = first && is_header(fields);
    first = false;
    if (header) {
      if (!check_header(fields, line, error)) return false;
      continue;
    }
    // Tested before the entry is added, so exactly MAX_CONFIG_RECORDS entries are accepted and the
    // next data line fails.
    if (entries.size() == size_t(MAX_CONFIG_RECORDS))
      return fail(error, line, "more than " + std::to_string(MAX_CONFIG_RECORDS) + " entries");
    ParamListEntry e;
    if (!parse_entry(fields, line, e, error)) return false;
    entries.push_back(e);
  }
  return true;
}

// Selection record layout: see decode_config_record (src/output).
void encode_config_record(const ConfigRecord& r, uint8_t* bytes) {
  store_u32le(bytes + 0, uint32_t(r.func));
  store_u32le(bytes + 4, uint32_t(r.inst));
  store_u32le(bytes + 8, uint32_t(r.chan));
  store_u32le(bytes + 12, uint32_t(r.param));
  store_u32le(bytes + 16, uint32_t(r.ptype));
  store_u32le(bytes + 20, uint32_t(r.prate));
  store_u32le(bytes + 24, r.dpadr);
  store_u32le(bytes + 28, uint32_t(r.dpsize));
  // The field is zeroed first so that a short name is padded with NULs. A name of 64 bytes fills
  // it with no terminator, which decode_config_record allows for.
  memset(bytes + 32, 0, NAME_BYTES);
  size_t length = strlen(r.name);
  memcpy(bytes + 32, r.name, length < NAME_BYTES ? length : NAME_BYTES);
}

std::vector<uint8_t> selection_file_bytes(const std::vector<ParamListEntry>& entries) {
  // A 4-byte count comes before the records, so two entries give 4 + 2 * 96 = 196 bytes, the exact
  // size looks_like_selection expects.
  std::vector<uint8_t> bytes(4 + entries.size() * CONFIG_RECORD_SIZE);
  store_u32le(bytes.data(), uint32_t(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i)
    encode_config_record(entries[i].record, bytes.data() + 4 + i * CONFIG_RECORD_SIZE);
  return bytes;
}

std::string param_list_line(const ConfigRecord& r) {
  std::string line;
  for (int32_t key : {r.func, r.inst, r.chan, r.param}) {
    line += std::to_string(key);
    line += ',';
  }
  // A name may hold a comma, which would shift every later column if it were written unquoted.
  append_csv_field(line, r.name);
  line += ',';
  line += param_type_text(r.ptype);
  line += ',';
  line += std::to_string(r.prate);
  line += ',';
  line += std::to_string(r.dpadr);
  line += ',';
  line += std::to_string(r.dpsize);
  return line;
}

std::string param_list_error_text(const std::string& file, const ParamListError& error) {
  if (error.line <= 0) return file + ": " + error.message;
  return file + ":" + std::to_string(error.line) + ": " + error.message;
}

bool looks_like_param_list(const uint8_t* bytes, size_t count, uint64_t file_size) {
  // Judges only the sample passed in: it needs a comma and no control characters beyond tab and
  // line ends. A selection file of 3 records starts with the byte 03 and is refused at once, while
  // UTF-8 bytes pass.
  if (file_size == 0 || count == 0) return false;
  bool comma = false;
  for (size_t i = 0; i < count; ++i) {
    uint8_t c = bytes[i];
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
    comma = comma || c == ',';
  }
  return comma;
}

bool parse_param_list(const uint8_t* bytes, size_t size, std::vector<ParamListEntry>& entries,
                      ParamListError& error) {
  // Passing the size keeps NUL bytes in the string, so the parser can report them.
  return parse_param_list(std::string(reinterpret_cast<const char*>(bytes), size), entries, error);
}
