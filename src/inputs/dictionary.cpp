// The parameter dictionary: a CSV file with a header line, one parameter a
// line, read from bytes into entries with indexes by key and by name.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "inputs.h"

namespace {

// Turns the bytes of a CSV file into dictionary entries and answers lookups on them.
// parse_dictionary moves one reader forward through the bytes: the header fixes where each column
// stands, each record is then split, checked and appended, and the indexes are built last, over
// the complete list. A failure ends the parse with its line and reason. Lookups by key or name
// search the sorted indexes, globs pick entries by name, and the label functions put values and
// bits into words or check them against a registry type. Found entries are pointers into the
// dictionary, valid only while its entry list stays unchanged.
constexpr uint32_t MAX_BIT_NUMBER = 65535;

// The order carries meaning: the four key columns come first because read_entry uses their numbers
// as indexes into its key array, and the required columns stand before the optional ones.
enum Column : int {
  COL_FUNC,
  COL_INST,
  COL_CHAN,
  COL_PARAM,
  COL_NAME,
  COL_UNIT,
  COL_DESCRIPTION,
  COL_LABELS,
  COLUMNS
};
// Indexed by Column, so both lists must change together.
const char* const COLUMN_NAMES[COLUMNS] = {"Func", "Inst", "Chan",        "Param",
                                           "name", "unit", "description", "labels"};
// Columns 0 to 4, Func to name, must be in the header; the rest may be absent.
constexpr int REQUIRED_COLUMNS = COL_NAME + 1;

// A position in bytes the caller owns. Whoever moves `at` past a line feed must also raise `line`,
// or later errors name the wrong line.
struct CsvReader {
  const uint8_t* bytes;
  size_t size;
  size_t at = 0;
  int line = 1;  // line of the next byte
};

// Returns false so that a parser can record an error and leave in one statement.
bool fail(DictError& error, int line, std::string message) {
  error.line = line;
  error.message = std::move(message);
  return false;
}

// ASCII letters only and independent of the locale; the bytes of a multi-byte UTF-8 character pass
// through unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The lengths are compared first, so the loop never reads past the end of either text.
bool same_ignoring_case(const std::string& a, const char* b) {
  size_t n = std::char_traits<char>::length(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; i++)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Strips blanks and tabs only; a text of nothing else gives an empty string.
std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) b++;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) e--;
  return s.substr(b, e - b);
}

// Skips blank lines and '#' comment lines at the reader's position.
void skip_ignored_lines(CsvReader& r) {
  while (r.at < r.size) {
    size_t end = r.at;
    while (end < r.size && r.bytes[end] != '\n') end++;
    bool blank = true;
    for (size_t i = r.at; i < end; i++)
      if (r.bytes[i] != ' ' && r.bytes[i] != '\t' && r.bytes[i] != '\r') blank = false;
    // Only a '#' in the very first column starts a comment; after a blank it is ordinary text.
    // Line ends inside quotes never get here, because read_record consumes them with their field.
    bool comment = r.at < end && r.bytes[r.at] == '#';
    if (!blank && !comment) return;
    // A last line without a line feed leaves `at` at the size, which ends the loop.
    r.at = end < r.size ? end + 1 : end;
    r.line++;
  }
}

// A NUL byte would end the text early wherever it is used as a C string (a
// column name, a CSV field, an HDF5 attribute), so it is refused.
const char NUL_IN_TEXT[] = "a NUL byte in the text";

// One record (a quoted field may hold line ends) into `fields`; false with
// the error when a quote is left open, stray text follows a closing quote
// or a NUL byte is met (on the line it stands on).
bool read_record(CsvReader& r, std::vector<std::string>& fields, DictError& error) {
  fields.clear();
  // Kept because a quoted field can move r.line on: an unclosed quote is reported where the record
  // starts, not at the end of the file.
  int start_line = r.line;
  std::string field;
  bool quoted_field = false;
  for (;;) {
    if (r.at >= r.size) break;
    char c = static_cast<char>(r.bytes[r.at]);
    // A quote opens a quoted field only when nothing but blanks came before it; in a"b it is an
    // ordinary character.
    if (c == '"' && trim(field).empty() && !quoted_field) {
      field.clear();
      quoted_field = true;
      r.at++;
      for (;;) {
        if (r.at >= r.size) return fail(error, start_line, "a quoted field is not closed");
        char q = static_cast<char>(r.bytes[r.at++]);
        if (q == '\0') return fail(error, r.line, NUL_IN_TEXT);
        if (q == '"') {
          // A doubled quote is one quote of the text, so "a""b" gives a"b; a single one closes the
          // field.
          if (r.at < r.size && r.bytes[r.at] == '"') {
            field += '"';
            r.at++;
            continue;
          }
          break;
        }
        if (q == '\n') r.line++;
        field += q;
      }
      while (r.at < r.size && (r.bytes[r.at] == ' ' || r.bytes[r.at] == '\t')) r.at++;
      if (r.at < r.size && r.bytes[r.at] != ',' && r.bytes[r.at] != '\n' && r.bytes[r.at] != '\r')
        return fail(error, start_line, "text after a closing quote");
      // What follows is a comma, a line end or the end of the bytes, and the outer loop handles
      // each of these as it does for an unquoted field.
      continue;
    }
    r.at++;
    if (c == '\0') return fail(error, r.line, NUL_IN_TEXT);
    if (c == ',') {
      // Quoted text keeps its outer blanks, unquoted text loses them.
      fields.push_back(quoted_field ? field : trim(field));
      field.clear();
      quoted_field = false;
    } else if (c == '\n') {
      r.line++;
      break;
    } else if (c == '\r' && (r.at >= r.size || r.bytes[r.at] == '\n')) {
      // CR LF line end: the LF ends the record
    } else {
      // Reached by a lone CR after a closing quote, which the check above lets through but which
      // ends no record.
      if (quoted_field) return fail(error, start_line, "text after a closing quote");
      field += c;
    }
  }
  // The last field has no comma after it, so it is added here, whether a line feed or the end of
  // the bytes closed the record. "a," therefore gives two fields, the second empty.
  fields.push_back(quoted_field ? field : trim(field));
  return true;
}

// Decodes each character and checks the code point as well as the byte pattern. E2 82 AC, for
// example, starts with 2, becomes 0x82 and then 0x20AC, which is at least 0x800 and so valid for
// three bytes.
bool valid_utf8(const std::string& s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    auto c = static_cast<uint8_t>(s[i]);
    size_t more;
    uint32_t cp;
    if (c < 0x80) {
      i++;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      more = 1;
      cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2;
      cp = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3;
      cp = c & 0x07u;
    } else {
      return false;
    }
    // The last continuation byte stands at i + more and must lie inside the text, or the loop
    // below would read past it.
    if (i + more >= n) return false;
    for (size_t k = 1; k <= more; k++) {
      auto b = static_cast<uint8_t>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    // Smallest code point for each count of continuation bytes. It refuses overlong forms: C0 80
    // decodes to 0, below the 0x80 a two-byte character must reach. The test below also refuses
    // surrogates and anything above 0x10FFFF.
    static const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += more + 1;
  }
  return true;
}

// Decimal (an optional '-') or 0x hexadecimal (at most 0xFFFFFFFF; for a
// signed range, the 32-bit pattern), within low..high.
bool parse_number(const std::string& text, int64_t low, int64_t high, int64_t& out) {
  if (text.empty()) return false;
  size_t i = 0;
  bool negative = false;
  uint64_t v = 0;
  // A bare "0x" fails this test and is then refused as decimal because of its 'x'. A sign before
  // hexadecimal is refused the same way.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    for (i = 2; i < text.size(); i++) {
      char c = text[i];
      uint32_t d;
      if (c >= '0' && c <= '9')
        d = static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = static_cast<uint32_t>(c - 'A' + 10);
      else
        return false;
      v = v * 16 + d;
      // Checked after each digit, so v is below 2^32 before the next multiplication and cannot
      // overflow 64 bits.
      if (v > 0xFFFFFFFFu) return false;
    }
    out = static_cast<int64_t>(v);
    if (high <= INT32_MAX) out = static_cast<int32_t>(static_cast<uint32_t>(v));  // signed: the bit pattern
    // For a key part, 0xFFFFFFFF has become -1 by now and is in range; for a bit number the same
    // -1 falls below the low end of 0.
    return out >= low && out <= high;
  }
  if (text[0] == '-') {
    negative = true;
    i = 1;
    if (text.size() == 1) return false;
  }
  for (; i < text.size(); i++) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
    // A coarse limit that keeps v from overflowing on long digit strings; the exact range is
    // tested after the sign is applied.
    if (v > 0x100000000ull) return false;
  }
  out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return out >= low && out <= high;
}

// Names a key in the message about a repeated one.
std::string key_text(const DictEntry& e) {
  return "Func " + std::to_string(e.func) + " Inst " + std::to_string(e.inst) + " Chan " +
         std::to_string(e.chan) + " Param " + std::to_string(e.param);
}

// "0=OFF;1=ON;bit3=FAULT" into the entry's values and bits, each sorted.
bool parse_labels(const std::string& text, DictEntry& e, int line, DictError& error) {
  size_t at = 0;
  // `at` becomes one past the size after the last item, which ends the loop. Empty items are
  // skipped, so a trailing ';' or an empty text is no error.
  while (at <= text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    std::string item = trim(text.substr(at, end - at));
    at = end + 1;
    if (item.empty()) continue;
    // The first '=' divides the item, so a label may itself contain one: "1=A=B" labels 1 as
    // "A=B".
    size_t eq = item.find('=');
    if (eq == std::string::npos) return fail(error, line, "label \"" + item + "\" has no '='");
    std::string number = trim(item.substr(0, eq));
    std::string label = trim(item.substr(eq + 1));
    if (label.empty()) return fail(error, line, "label \"" + item + "\" has no text");
    // More than three characters are required, so "bit" without a number is treated as a value and
    // refused.
    bool bit =
        number.size() > 3 && lower(number[0]) == 'b' && lower(number[1]) == 'i' && lower(number[2]) == 't';
    int64_t v = 0;
    if (bit) {
      std::string digits = number.substr(3);
      // The '-' is refused separately because "bit-0" would otherwise parse as 0 and pass the
      // range.
      if (digits[0] == '-' || !parse_number(digits, 0, MAX_BIT_NUMBER, v))
        return fail(error, line, "label \"" + item + "\": bad bit number");
    } else if (!parse_number(number, INT32_MIN, UINT32_MAX, v)) {
      return fail(error, line, "label \"" + item + "\": bad value");
    }
    // Labels are compared and looked up as 32-bit patterns, so -1 and 4294967295 are the same
    // value and count as given twice. The number as written is kept in the label for
    // dict_labels_fit.
    auto value = static_cast<uint32_t>(v);
    std::vector<DictLabel>& list = bit ? e.bits : e.values;
    for (const DictLabel& l : list)
      if (l.value == value)
        return fail(error, line, "label \"" + item + "\": " + (bit ? "bit" : "value") + " given twice");
    bool hex = number.size() > 2 && number[0] == '0' && lower(number[1]) == 'x';
    list.push_back(DictLabel{value, label, v, hex});
  }
  auto by_value = [](const DictLabel& a, const DictLabel& b) { return a.value < b.value; };
  std::stable_sort(e.values.begin(), e.values.end(), by_value);
  std::stable_sort(e.bits.begin(), e.bits.end(), by_value);
  return true;
}

// Orders by func, then inst, chan and param. The index sort and the binary search must both use
// this order.
bool key_less(const DictEntry& a, const DictEntry& b) {
  return std::tie(a.func, a.inst, a.chan, a.param) < std::tie(b.func, b.inst, b.chan, b.param);
}

// Exact comparison, needed because a lower bound may land on the next larger key.
bool same_key(const DictEntry& a, int32_t func, int32_t inst, int32_t chan, int32_t param) {
  return a.func == func && a.inst == inst && a.chan == chan && a.param == param;
}

}  // namespace

namespace {

// The header line: where each column stands (-1: not given).
bool read_header(CsvReader& r, int (&column_of)[COLUMNS], size_t& header_fields, DictError& error) {
  std::vector<std::string> fields;
  skip_ignored_lines(r);
  if (r.at >= r.size) return fail(error, 0, "no header line");
  int header_line = r.line;
  if (!read_record(r, fields, error)) return false;
  for (int& c : column_of) c = -1;
  for (size_t i = 0; i < fields.size(); i++) {
    for (int c = 0; c < COLUMNS; c++) {
      // Header names that match no known column are passed over; their fields are still counted
      // and later ignored.
      if (!same_ignoring_case(fields[i], COLUMN_NAMES[c])) continue;
      if (column_of[c] >= 0)
        return fail(error, header_line, std::string("column ") + COLUMN_NAMES[c] + " given twice");
      column_of[c] = static_cast<int>(i);
    }
  }
  for (int c = 0; c < REQUIRED_COLUMNS; c++)
    if (column_of[c] < 0)
      return fail(error, header_line, std::string("no column ") + COLUMN_NAMES[c] + " in the header");
  header_fields = fields.size();
  return true;
}

// One parameter's line, its fields as the header places them.
bool read_entry(const std::vector<std::string>& fields, const int (&column_of)[COLUMNS], int line, DictEntry& e,
                DictError& error) {
  // Every field is checked, including those of columns that are otherwise ignored.
  for (const std::string& f : fields)
    if (!valid_utf8(f)) return fail(error, line, "text that is not UTF-8");
  e.line = line;
  // Safe to call only for a column the header gave, since -1 would index out of range. The
  // required ones were checked by read_header; the optional ones are tested before each use.
  auto field = [&](int c) -> const std::string& { return fields[static_cast<size_t>(column_of[c])]; };
  int32_t* key[4] = {&e.func, &e.inst, &e.chan, &e.param};
  for (int c = COL_FUNC; c <= COL_PARAM; c++) {
    const std::string& f = field(c);
    int64_t v = 0;
    if (f.empty()) return fail(error, line, std::string("no ") + COLUMN_NAMES[c]);
    // The signed range lets a key part be written as a bit pattern: 0xFFFFFFFE is stored as -2.
    if (!parse_number(f, INT32_MIN, INT32_MAX, v))
      return fail(error, line, std::string("bad ") + COLUMN_NAMES[c] + " \"" + f + "\"");
    *key[c] = static_cast<int32_t>(v);
  }
  e.name = field(COL_NAME);
  if (e.name.empty()) return fail(error, line, "no name");
  if (column_of[COL_UNIT] >= 0) e.unit = field(COL_UNIT);
  if (column_of[COL_DESCRIPTION] >= 0) e.description = field(COL_DESCRIPTION);
  return column_of[COL_LABELS] < 0 || parse_labels(field(COL_LABELS), e, line, error);
}

// The indexes by key and by name; a key or a name given twice is the
// error of the line that repeats it earliest in the file.
bool index_entries(Dictionary& out, DictError& error) {
  const std::vector<DictEntry>& es = out.entries;
  for (uint32_t i = 0; i < es.size(); i++) out.by_key.push_back(i);
  out.by_name = out.by_key;
  std::stable_sort(out.by_key.begin(), out.by_key.end(),
                   [&](uint32_t a, uint32_t b) { return key_less(es[a], es[b]); });
  std::stable_sort(out.by_name.begin(), out.by_name.end(),
                   [&](uint32_t a, uint32_t b) { return es[a].name < es[b].name; });
  // Sorted stably, so of equal neighbours the later one in the file comes
  // second; the repeat earliest in the file is the one reported.
  DictError repeat;
  for (size_t i = 1; i < out.by_key.size(); i++) {
    const DictEntry& a = es[out.by_key[i - 1]];
    const DictEntry& b = es[out.by_key[i]];
    if (!key_less(a, b) && (repeat.line == 0 || b.line < repeat.line))
      repeat = DictError{b.line, "key " + key_text(b) + " already given on line " + std::to_string(a.line)};
  }
  for (size_t i = 1; i < out.by_name.size(); i++) {
    const DictEntry& a = es[out.by_name[i - 1]];
    const DictEntry& b = es[out.by_name[i]];
    // The comparison is strict, so when one line repeats both a key and a name, the key is
    // reported.
    if (a.name == b.name && (repeat.line == 0 || b.line < repeat.line))
      repeat = DictError{b.line, "name " + b.name + " already given on line " + std::to_string(a.line)};
  }
  if (repeat.line == 0) return true;
  // The message holds its own copy of the text, so it outlives the entries cleared here.
  out = Dictionary();
  error = repeat;
  return false;
}

}  // namespace

// Resets both outputs first, so nothing from an earlier call mixes with this file.
bool parse_dictionary(const uint8_t* bytes, size_t size, Dictionary& out, DictError& error) {
  out = Dictionary();
  error = DictError();
  CsvReader r{bytes, size};
  // The byte-order mark must be stepped over, or it would become part of the first column's name
  // and that column would not be recognised.
  if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) r.at = 3;
  int column_of[COLUMNS];
  size_t header_fields = 0;
  if (!read_header(r, column_of, header_fields, error)) return false;
  std::vector<std::string> fields;
  for (;;) {
    skip_ignored_lines(r);
    if (r.at >= r.size) break;
    // Taken before reading, because a quoted field may span lines; errors and the entry's line
    // then refer to where the record starts.
    int line = r.line;
    if (!read_record(r, fields, error)) return false;
    if (fields.size() > header_fields)
      return fail(error, line,
                  std::to_string(fields.size()) + " fields, the header has " + std::to_string(header_fields));
    // A short line is filled up with empty fields, so every column number from the header is a
    // valid index. An optional field left out is then empty, and a missing required one is
    // reported by read_entry.
    fields.resize(header_fields);
    DictEntry e;
    if (!read_entry(fields, column_of, line, e, error)) return false;
    out.entries.push_back(std::move(e));
  }
  return index_entries(out, error);
}

const DictEntry* dict_find_key(const Dictionary& d, int32_t func, int32_t inst, int32_t chan, int32_t param) {
  // An index that does not cover every entry cannot be searched, so the entries are compared one
  // by one and the first match in file order wins.
  if (d.by_key.size() != d.entries.size()) {
    for (const DictEntry& e : d.entries)
      if (same_key(e, func, inst, chan, param)) return &e;
    return nullptr;
  }
  DictEntry probe;
  probe.func = func, probe.inst = inst, probe.chan = chan, probe.param = param;
  // Finds the first entry not less than the probe: the key itself or, when it is absent, its
  // successor or the end, which the test below tells apart.
  auto it = std::lower_bound(d.by_key.begin(), d.by_key.end(), probe,
                             [&](uint32_t i, const DictEntry& k) { return key_less(d.entries[i], k); });
  if (it == d.by_key.end() || !same_key(d.entries[*it], func, inst, chan, param)) return nullptr;
  return &d.entries[*it];
}

// Works as dict_find_key does, but case matters here, unlike in glob_match.
const DictEntry* dict_find_name(const Dictionary& d, const std::string& name) {
  if (d.by_name.size() != d.entries.size()) {
    for (const DictEntry& e : d.entries)
      if (e.name == name) return &e;
    return nullptr;
  }
  auto it = std::lower_bound(d.by_name.begin(), d.by_name.end(), name,
                             [&](uint32_t i, const std::string& n) { return d.entries[i].name < n; });
  if (it == d.by_name.end() || d.entries[*it].name != name) return nullptr;
  return &d.entries[*it];
}

namespace {

// The set "[...]" at pattern[*at] (just after '['): whether c is in it;
// *at moves past the ']'. false in *ok when the set is not closed.
bool glob_set(const char* pattern, size_t& at, char c, bool& ok) {
  size_t i = at;
  bool negate = pattern[i] == '!' || pattern[i] == '^';
  if (negate) i++;
  bool hit = false;
  // A ']' directly after the opening, or after the negation, belongs to the set: "[]a]" matches
  // ']' and 'a'.
  bool first = true;
  while (pattern[i] != '\0' && (first || pattern[i] != ']')) {
    first = false;
    char lo = lower(pattern[i]);
    char hi = lo;
    // A '-' before the closing ']' is no range, so "[a-]" matches 'a' and '-'.
    if (pattern[i + 1] == '-' && pattern[i + 2] != '\0' && pattern[i + 2] != ']') {
      hi = lower(pattern[i + 2]);
      i += 2;
    }
    if (c >= lo && c <= hi) hit = true;
    i++;
  }
  ok = pattern[i] == ']';
  at = ok ? i + 1 : i;
  return hit != negate;
}

}  // namespace

// Matches without recursion by remembering only the latest '*'. For "*ab" on "aab", the star first
// takes nothing and 'b' fails against the second 'a'; the star then takes one character and "ab"
// matches the rest.
bool glob_match(const char* pattern, const char* text) {
  size_t p = 0, t = 0;
  // SIZE_MAX means that no '*' has been met, so a mismatch is final.
  size_t star_p = SIZE_MAX, star_t = 0;
  for (;;) {
    if (pattern[p] == '*') {
      while (pattern[p] == '*') p++;
      star_p = p;
      star_t = t;
      continue;
    }
    if (text[t] == '\0') {
      if (pattern[p] == '\0') return true;
    } else if (pattern[p] != '\0') {
      char c = lower(text[t]);
      size_t next = p + 1;
      bool one = false;
      if (pattern[p] == '?') {
        one = true;
      } else if (pattern[p] == '[') {
        bool ok = true;
        size_t at = p + 1;
        bool in = glob_set(pattern, at, c, ok);
        if (ok) {
          one = in;
          next = at;
        } else {
          one = c == '[';  // an unclosed '[' stands for itself
        }
      } else {
        one = lower(pattern[p]) == c;
      }
      if (one) {
        p = next;
        t++;
        continue;
      }
    }
    // On a mismatch, or when one side ends early, the last '*' takes one more character and
    // matching resumes after it. Once it has taken the whole text there is nothing left to try.
    if (star_p == SIZE_MAX || text[star_t] == '\0') return false;
    star_t++;
    p = star_p;
    t = star_t;
  }
}

std::vector<const DictEntry*> dict_pick(const Dictionary& d, const std::vector<std::string>& patterns) {
  std::vector<const DictEntry*> picked;
  for (const DictEntry& e : d.entries) {
    for (const std::string& pattern : patterns) {
      if (glob_match(pattern.c_str(), e.name.c_str())) {
        picked.push_back(&e);
        // Stops at the first matching pattern, so an entry that several patterns match is listed
        // once.
        break;
      }
    }
  }
  return picked;
}

// Compares 32-bit patterns, so a label written as -1 is found for 0xFFFFFFFF. The returned text
// belongs to the entry.
const char* dict_value_label(const DictEntry& e, uint32_t value) {
  for (const DictLabel& l : e.values)
    if (l.value == value) return l.text.c_str();
  return nullptr;
}

std::string dict_bit_names(const DictEntry& e, const uint8_t* bytes, size_t count) {
  std::string names;
  for (const DictLabel& l : e.bits) {
    // Bit 11, for example, is bit 3 of byte 1. A bit beyond the given bytes counts as not set.
    size_t byte = l.value / 8;
    if (byte >= count || ((bytes[byte] >> (l.value % 8)) & 1) == 0) continue;
    if (!names.empty()) names += '|';
    names += l.text;
  }
  return names;
}

namespace {

// Shows the number in the base the file used, so that the message can be matched to the label.
std::string label_text(const DictLabel& l, bool bit) {
  std::string number = bit ? "bit" + std::to_string(l.value) : std::to_string(l.written);
  if (!bit && l.hex) {
    char hex[16];
    snprintf(hex, sizeof hex, "0x%X", unsigned(l.value));
    number = hex;
  }
  return "label " + number + "=" + l.text;
}

// What a read of the type gives, for the values it can show: false for a
// type whose values are not labelled (Float, the byte types).
bool value_range(const ParamTypeInfo& t, int64_t& low, int64_t& high) {
  if (t.kind != ValueKind::SIGNED && t.kind != ValueKind::UNSIGNED) return false;
  // Tested before the sign, because a one-byte type ranges over 0 to 255 whichever of the two
  // kinds it has.
  if (t.value_bytes == 1) {
    low = 0, high = UINT8_MAX;
  } else if (t.kind == ValueKind::SIGNED) {
    low = INT32_MIN, high = INT32_MAX;
  } else {
    low = 0, high = UINT32_MAX;
  }
  return true;
}

}  // namespace

bool dict_labels_fit(const DictEntry& e, int32_t type, uint32_t bytes, std::string& reason) {
  const ParamTypeInfo* t = param_type_info(type);
  // A type code without type information gives nothing to check against, so the labels pass.
  if (t == nullptr) return true;
  // A type without a fixed size takes its width from the caller's byte count: 6 bytes give bits 0
  // to 47. With 0 bytes any bit label fails.
  uint64_t bits = uint64_t(t->value_bytes != 0 ? t->value_bytes : bytes) * 8;
  std::string holds = "the registry holds " + e.name + " as " + t->name;
  if (t->value_bytes == 0) holds += " of " + std::to_string(bytes) + " bytes";
  for (const DictLabel& l : e.bits) {
    if (l.value < bits) continue;
    reason = label_text(l, true) + ": " + holds +
             (bits == 0 ? ", which has no bits" : ", whose bits are 0 to " + std::to_string(bits - 1));
    return false;
  }
  int64_t low = 0, high = 0;
  if (!value_range(*t, low, high)) return true;
  for (const DictLabel& l : e.values) {
    // A hex value is a bit pattern: any 32-bit one is an Int's value.
    bool fits = (l.hex && t->value_bytes == 4) || (l.written >= low && l.written <= high);
    if (fits) continue;
    reason = label_text(l, false) + ": " + holds + ", whose values are " + std::to_string(low) + " to " +
             std::to_string(high);
    return false;
  }
  return true;
}
