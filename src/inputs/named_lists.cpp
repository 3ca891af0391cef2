// Parameter lists made of dictionary names: a list whose lines give a name
// alone, and the names matching globs, as the keyed lists they stand for.
#include "inputs.h"

namespace {

bool is_ignored_line(const std::string& line) {
  size_t i = line.find_first_not_of(" \t\r");
  return i == std::string::npos || line[i] == '#';
}

std::string strip_line_end(const std::string& line) {
  return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

bool is_name_header(const std::string& field) {
  static const char NAME[] = "name";
  if (field.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i)
    if ((field[i] | 0x20) != NAME[i]) return false;
  return true;
}

}  // namespace

bool expand_named_list(const std::string& text, const Dictionary& dictionary, const char* dictionary_path,
                       std::string& out, ParamListError& error) {
  out.clear();
  size_t at = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;
  bool first = true;
  std::vector<std::string> fields;
  for (int line = 1; at <= text.size(); ++line) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string raw = text.substr(at, end - at);
    at = end + 1;
    bool last = at > text.size();
    std::string content = strip_line_end(raw);
    std::string replaced = raw;
    if (!is_ignored_line(content) && content.find('\0') != std::string::npos) {
      error = {line, "a NUL byte in the line"};
      return false;
    }
    if (!is_ignored_line(content) && split_csv_line(content, fields) && fields.size() == 1) {
      if (first && is_name_header(fields[0])) {
        replaced.assign(1, '#');  // the header of a list of names
      } else {
        const DictEntry* e = dict_find_name(dictionary, fields[0]);
        if (e == nullptr) {
          error = {line, "name " + fields[0] + " is not in the dictionary " + dictionary_path};
          return false;
        }
        replaced.clear();
        for (int32_t part : {e->func, e->inst, e->chan, e->param}) replaced += std::to_string(part) + ",";
        append_csv_field(replaced, e->name);
      }
    }
    if (!is_ignored_line(content)) first = false;
    out += replaced;
    if (!last) out += '\n';
  }
  return true;
}

namespace {

// Line `number` of the text (from 1), without its line end.
std::string line_of(const std::string& text, int number) {
  size_t at = 0;
  for (int line = 1; line < number && at != std::string::npos; ++line) {
    at = text.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos || at > text.size()) return "";
  return strip_line_end(text.substr(at, text.find('\n', at) - at));
}

// A list refused without a dictionary: a dictionary given as the list is
// named so, and a line of a name alone points to the dictionary it needs.
void explain_without_dictionary(const std::string& text, ParamListError& error) {
  Dictionary other;
  DictError unused;
  if (parse_dictionary(reinterpret_cast<const uint8_t*>(text.data()), text.size(), other, unused)) {
    error = {0, "is a parameter dictionary, not a parameter list (give it with --dict, and a list of names or "
                "--pick)"};
    return;
  }
  std::string line = line_of(text, error.line);
  if (error.line == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
  std::vector<std::string> fields;
  if (error.line > 0 && split_csv_line(line, fields) && fields.size() == 1)
    error.message += "; a name alone takes its key from a parameter dictionary (--dict FILE)";
}

}  // namespace

bool param_list_entries(const std::string& text, const Dictionary* dictionary, const char* dictionary_path,
                        std::vector<ParamListEntry>& entries, ParamListError& error) {
  entries.clear();
  std::string keyed;
  if (dictionary != nullptr && !expand_named_list(text, *dictionary, dictionary_path, keyed, error)) return false;
  if (parse_param_list(dictionary != nullptr ? keyed : text, entries, error)) return true;
  if (dictionary == nullptr) explain_without_dictionary(text, error);
  return false;
}

bool picked_list(const Dictionary& dictionary, const std::vector<std::string>& patterns, std::string& out,
                 ParamListError& error, std::vector<std::string>* unmatched) {
  out.clear();
  for (const std::string& pattern : patterns)
    if (unmatched != nullptr && dict_pick(dictionary, {pattern}).empty()) unmatched->push_back(pattern);
  if (dict_pick(dictionary, patterns).empty()) {
    error = {0, "no parameter name matches the --pick patterns"};
    return false;
  }
  // Line n of the list is line n of the dictionary, so the list's messages
  // point into the dictionary.
  int line = 1;
  for (const DictEntry* e : dict_pick(dictionary, patterns)) {
    for (; line < e->line; ++line) out += '\n';
    for (int32_t part : {e->func, e->inst, e->chan, e->param}) out += std::to_string(part) + ",";
    append_csv_field(out, e->name);
  }
  return true;
}
