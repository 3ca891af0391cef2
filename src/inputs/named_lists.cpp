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
