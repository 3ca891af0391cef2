// Property: any bytes as a dictionary are refused at a line they have with a reason, or give unique, findable, pickable entries whose picked list parses; named lists expand without harm.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz_support.h"
#include "inputs.h"

namespace {

size_t line_count(const std::string& text) { return 1 + size_t(std::count(text.begin(), text.end(), '\n')); }

const Dictionary& sample_dictionary() {
  static Dictionary* d = nullptr;
  if (d != nullptr) return *d;
  d = new Dictionary();
  DictError error;
  const auto* bytes = reinterpret_cast<const uint8_t*>(fuzz::SAMPLE_DICTIONARY);
  if (!parse_dictionary(bytes, strlen(fuzz::SAMPLE_DICTIONARY), *d, error))
    fuzz::broken("the sample dictionary is refused");
  return *d;
}

void check_labels(const DictEntry& e) {
  for (const std::vector<DictLabel>* list : {&e.values, &e.bits})
    for (size_t i = 0; i < list->size(); ++i) {
      const DictLabel& l = (*list)[i];
      if (l.text.empty() || (i > 0 && (*list)[i - 1].value >= l.value))
        fuzz::broken("labels empty, repeated or out of order");
    }
  for (const DictLabel& l : e.values)
    if (dict_value_label(e, l.value) != l.text.c_str()) fuzz::broken("a value label is not found");
}

void check_entries(const Dictionary& d, size_t lines) {
  std::set<std::tuple<int32_t, int32_t, int32_t, int32_t>> keys;
  std::set<std::string> names;
  int previous_line = 0;
  for (const DictEntry& e : d.entries) {
    if (e.name.empty()) fuzz::broken("an entry without a name");
    if (e.line <= previous_line || size_t(e.line) > lines) fuzz::broken("an entry's line is out of order");
    previous_line = e.line;
    if (!keys.insert({e.func, e.inst, e.chan, e.param}).second) fuzz::broken("a key given twice was taken");
    if (!names.insert(e.name).second) fuzz::broken("a name given twice was taken");
    if (dict_find_key(d, e.func, e.inst, e.chan, e.param) != &e) fuzz::broken("an entry is not found by key");
    if (dict_find_name(d, e.name) != &e) fuzz::broken("an entry is not found by name");
    check_labels(e);
  }
  std::vector<const DictEntry*> all = dict_pick(d, {"*"});
  if (all.size() != d.entries.size()) fuzz::broken("'*' does not pick every entry");
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] != &d.entries[i]) fuzz::broken("'*' picks out of dictionary order");
}

// The name as a pattern that matches it alone (up to ASCII case).
std::string literal_pattern(const std::string& name) {
  std::string pattern;
  for (const char* p = name.c_str(); *p != '\0'; ++p) {
    if (*p == '*' || *p == '?' || *p == '[')
      pattern.append(1, '[').append(1, *p).append(1, ']');
    else
      pattern += *p;
  }
  return pattern;
}

// A list line can hold the entry: key parts in their widths, a name of 1
// to 64 bytes without control characters.
bool fits_a_list(const DictEntry& e) {
  if (e.func < 0 || e.func > 0xFFFF || e.inst < 0 || e.inst > 0xFFFF || e.chan < 0 || e.chan > 0xFF ||
      e.param < 0 || e.param > 0xFFFFFF || e.name.empty() || e.name.size() > 64)
    return false;
  for (char c : e.name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

// The picked list parses to the picked entries on their dictionary lines,
// or is refused at the first one a list cannot hold; a pattern that matches
// no name is named as such, and none matching any is a refusal.
void check_picked(const Dictionary& d, const std::vector<std::string>& patterns) {
  std::string text;
  ParamListError error;
  std::vector<std::string> unmatched, none;
  for (const std::string& p : patterns)
    if (dict_pick(d, {p}).empty()) none.push_back(p);
  bool any = !dict_pick(d, patterns).empty();
  if (!picked_list(d, patterns, text, error, &unmatched)) {
    if (any || error.line != 0 || error.message.empty()) fuzz::broken("a pick is refused wrongly");
    return;
  }
  if (!any) fuzz::broken("patterns that match nothing were taken");
  if (unmatched != none) fuzz::broken("the patterns that match no name are not the ones named");
  std::vector<const DictEntry*> picked = dict_pick(d, patterns);
  int refused_at = 0;
  for (size_t i = 0; i < picked.size() && refused_at == 0; ++i)
    if (!fits_a_list(*picked[i]) || i == size_t(MAX_CONFIG_RECORDS)) refused_at = picked[i]->line;
  std::vector<ParamListEntry> entries;
  if (!parse_param_list(text, entries, error)) {
    if (error.line != refused_at) fuzz::broken("a picked list is refused at another line");
    return;
  }
  if (refused_at != 0 || entries.size() != picked.size()) fuzz::broken("a picked list gives other entries");
  for (size_t i = 0; i < picked.size(); ++i) {
    const DictEntry& e = *picked[i];
    const ConfigRecord& r = entries[i].record;
    if (entries[i].line != e.line || r.func != e.func || r.inst != e.inst || r.chan != e.chan ||
        r.param != e.param || e.name != r.name)
      fuzz::broken("a picked list entry differs from its dictionary entry");
  }
}

void check_picks(const Dictionary& d) {
  check_picked(d, {"*"});
  if (d.entries.empty()) return;
  std::string first = literal_pattern(d.entries.front().name);
  std::vector<const DictEntry*> self = dict_pick(d, {first});
  if (std::find(self.begin(), self.end(), &d.entries.front()) == self.end())
    fuzz::broken("a name as a literal pattern does not pick it");
  // The units double as patterns, so the globs see any text.
  std::vector<std::string> units;
  for (const DictEntry& e : d.entries)
    if (!e.unit.empty() && units.size() < 3) units.push_back(e.unit);
  units.push_back(first);
  check_picked(d, units);
}

// The text as a list of names against `d`: a refusal names one of its
// lines; the expansion keeps the lines and parse_param_list reads it.
void check_expansion(const std::string& text, const Dictionary& d) {
  std::string keyed;
  ParamListError error;
  if (!expand_named_list(text, d, "dictionary.csv", keyed, error)) {
    if (error.line < 1 || size_t(error.line) > line_count(text) || error.message.empty())
      fuzz::broken("an expansion is refused at no line of the list");
    return;
  }
  bool names_one_line = std::none_of(d.entries.begin(), d.entries.end(), [](const DictEntry& e) {
    return e.name.find('\n') != std::string::npos;
  });
  if (names_one_line && line_count(keyed) != line_count(text)) fuzz::broken("an expansion moves the lines");
  std::vector<ParamListEntry> entries;
  if (!parse_param_list(keyed, entries, error) &&
      (error.line < 1 || size_t(error.line) > line_count(keyed) || error.message.empty()))
    fuzz::broken("an expanded list is refused at no line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Dictionary d;
  DictError error;
  if (parse_dictionary(data, size, d, error)) {
    if (!error.message.empty()) fuzz::broken("a dictionary taken with an error");
    check_entries(d, line_count(text));
    check_picks(d);
    check_expansion(text, d);
  } else {
    if (error.line < 0 || size_t(error.line) > line_count(text) || error.message.empty())
      fuzz::broken("a refusal names no line of the dictionary or gives no reason");
    check_expansion(text, sample_dictionary());
  }
  return 0;
}
