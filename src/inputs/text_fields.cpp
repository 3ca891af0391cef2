// Numbers, type names and CSV fields.
#include "inputs.h"

#include <cctype>
#include <cstring>

#include "pdd.h"

namespace {

// Converts text to integers and parameter type codes, turns codes back into text, and splits and
// builds CSV fields. Both parsers return false on bad input and then leave their output argument
// untouched. Type lookup tries a number before any name, and the CSV writer quotes whatever the
// splitter would otherwise trim or cut.
int digit_value(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < base ? v : -1;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Lower case without blanks: "Unsigned Int" and "unsignedint" compare equal.
std::string folded(const char* text) {
  std::string out;
  for (; *text; ++text)
    if (!is_blank(*text)) out += char(tolower(static_cast<unsigned char>(*text)));
  return out;
}

struct TypeAlias {
  const char* name;
  int32_t code;
};
const TypeAlias TYPE_ALIASES[] = {{"uint", PARAM_UINT}, {"enum", PARAM_ENUM}};

}  // namespace

bool parse_number(const char* text, int64_t min, int64_t max, int64_t& out) {
  const char* p = text;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int base = 10;
  // The prefix is looked for after the sign, so "-0x10" gives -16; a plain leading zero stays
  // decimal, so "010" gives 10.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  // Rejects empty text, a lone sign and a bare "0x".
  if (*p == '\0') return false;
  // Stops well above every range asked for, before the sum can overflow.
  constexpr uint64_t LIMIT = uint64_t(1) << 58;
  uint64_t value = 0;
  for (; *p; ++p) {
    int d = digit_value(*p, base);
    // A value of at most 2^58 passes, so one more hex digit gives at most 2^62 + 15, which int64_t
    // holds with either sign.
    if (d < 0 || value > LIMIT) return false;
    value = value * uint64_t(base) + uint64_t(d);
  }
  int64_t v = negative ? -int64_t(value) : int64_t(value);
  if (v < min || v > max) return false;
  out = v;
  return true;
}

bool parse_param_type(const char* text, int32_t& code) {
  int64_t number = 0;
  // Any 32-bit number is taken as a code, even one that PARAM_TYPES does not list.
  if (parse_number(text, INT32_MIN, INT32_MAX, number)) {
    code = int32_t(number);
    return true;
  }
  std::string name = folded(text);
  for (const ParamTypeInfo& t : PARAM_TYPES) {
    if (folded(t.name) == name) {
      code = t.code;
      return true;
    }
  }
  for (const TypeAlias& a : TYPE_ALIASES) {
    // Only the input is folded here, so alias names must be stored in lower case without blanks.
    if (name == a.name) {
      code = a.code;
      return true;
    }
  }
  return false;
}

std::string param_type_text(int32_t code) {
  const ParamTypeInfo* t = param_type_info(code);
  // An unlisted code becomes its decimal text, which parse_param_type reads back to the same code.
  return t != nullptr ? t->name : std::to_string(code);
}

// On false, `fields` still holds the fields completed before the error.
bool split_csv_line(const std::string& line, std::vector<std::string>& fields) {
  fields.clear();
  size_t i = 0, n = line.size();
  for (;;) {
    while (i < n && is_blank(line[i])) ++i;
    std::string field;
    if (i < n && line[i] == '"') {
      for (++i;; ++i) {
        if (i >= n) return false;  // the quote is never closed
        if (line[i] == '"') {
          if (i + 1 < n && line[i + 1] == '"') {
            field += '"';
            // Steps over the first quote of the pair and the loop over the second: "a""b" in
            // quotes yields a"b.
            ++i;
            continue;
          }
          ++i;
          break;
        }
        field += line[i];
      }
      while (i < n && is_blank(line[i])) ++i;
      if (i < n && line[i] != ',') return false;
    } else {
      size_t start = i;
      while (i < n && line[i] != ',') ++i;
      size_t end = i;
      while (end > start && is_blank(line[end - 1])) --end;
      field.assign(line, start, end - start);
    }
    fields.push_back(field);
    // Tested after the push, so an empty line gives one empty field and "a," gives two.
    if (i >= n) return true;
    ++i;  // the comma
  }
}

void append_csv_field(std::string& out, const std::string& field) {
  // Blanks at either end survive split_csv_line only inside quotes.
  bool quote = !field.empty() && (is_blank(field.front()) || is_blank(field.back()) || field.front() == '"');
  for (char c : field)
    if (c == ',' || c == '"' || c == '\n' || c == '\r') quote = true;
  if (!quote) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}
