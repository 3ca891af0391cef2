// The parameters of a run: the dictionary, the records from a selection
// file, a parameter list, picks, names, keys or the whole registry, each
// resolved against the registry into a column with its name.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "run.h"
#include "run_steps.h"

namespace {

bool fail(Run& r, RunFault fault, const std::string& file, const std::string& reason) {
  return run_fail(r.issue, fault, file, reason);
}

bool list_failed(Run& r, const std::string& file, const ParamListError& error) {
  return fail(r, RunFault::BAD_INPUT, "", param_list_error_text(file, error));
}

// ------------------------------------------------------------ the dictionary

bool load_dictionary(Run& r) {
  if (r.q.dict.empty()) return true;
  if (!load_dictionary_file(r.q.dict.c_str(), r.dict, r.issue)) return false;
  r.has_dict = true;
  return true;
}

// ------------------------------------------------------------ records

ParamListEntry entry_of(int32_t f, int32_t i, int32_t c, int32_t p, const std::string& name, int line) {
  ParamListEntry e{};
  e.line = line;
  e.record.func = f, e.record.inst = i, e.record.chan = c, e.record.param = p;
  size_t n = std::min(name.size(), sizeof e.record.name - 1);
  memcpy(e.record.name, name.data(), n);
  e.record.name[n] = '\0';
  return e;
}

std::string key_name(int32_t f, int32_t i, int32_t c, int32_t p) {
  char name[64];
  snprintf(name, sizeof name, "p%d_%d_%d_%d", int(f), int(i), int(c), int(p));
  return name;
}

std::string name_of_key(const Run& r, int32_t f, int32_t i, int32_t c, int32_t p) {
  const DictEntry* e = r.has_dict ? dict_find_key(r.dict, f, i, c, p) : nullptr;
  return e != nullptr ? e->name : key_name(f, i, c, p);
}

bool records_of_entries(Run& r, std::vector<ParamListEntry>& entries, const std::string& source) {
  if (entries.size() > size_t(MAX_CONFIG_RECORDS))
    return fail(r, RunFault::BAD_INPUT, source,
                "names " + std::to_string(entries.size()) + " parameters, more than " +
                    std::to_string(MAX_CONFIG_RECORDS));
  ParamListError error;
  if (!resolve_param_list(entries, &r.pdd, r.q.allow_missing, error)) return list_failed(r, source, error);
  for (const ParamListEntry& e : entries) {
    RunColumn c;
    c.record = e.record;
    r.columns.push_back(c);
  }
  return true;
}

bool from_selection_file(Run& r) {
  std::vector<ConfigRecord> records;
  if (!read_selection_records(r.q.select.c_str(), &r.q.hints, records, r.issue)) return false;
  for (const ConfigRecord& record : records) {
    RunColumn c;
    c.record = record;
    r.columns.push_back(c);
  }
  return true;
}

bool from_list(Run& r) {
  const char* path = r.q.list.c_str();
  if (refuse_other_kind(path, INPUT_PARAM_LIST, r.q.hints, r.issue)) return false;
  std::vector<uint8_t> bytes;
  if (!read_input_bytes(path, SIZE_MAX, bytes, r.issue)) return false;
  std::string text(bytes.begin(), bytes.end());
  ParamListError error;
  std::vector<ParamListEntry> entries;
  if (!param_list_entries(text, r.has_dict ? &r.dict : nullptr, r.q.dict.c_str(), entries, error))
    return list_failed(r, path, error);
  return records_of_entries(r, entries, path);
}

// A pattern that matches no name is a warning; none matching at all ends
// the run.
bool from_picks(Run& r) {
  const std::string& dict = r.q.dict;
  for (const std::string& pattern : r.q.picks)
    if (dict_pick(r.dict, {pattern}).empty()) run_warn(r, dict + ": no parameter name matches --pick " + pattern);
  std::vector<const DictEntry*> picked = dict_pick(r.dict, r.q.picks);
  if (picked.empty()) return fail(r, RunFault::BAD_INPUT, dict, "no parameter name matches the --pick patterns");
  std::vector<ParamListEntry> entries;
  for (const DictEntry* e : picked) entries.push_back(entry_of(e->func, e->inst, e->chan, e->param, e->name, e->line));
  if (!records_of_entries(r, entries, dict)) return false;
  for (size_t i = 0; i < picked.size(); ++i) r.columns[i].name = picked[i]->name;
  return true;
}

bool from_names(Run& r) {
  std::vector<ParamListEntry> entries;
  for (const std::string& name : r.q.names) {
    const DictEntry* e = dict_find_name(r.dict, name);
    if (e == nullptr) return fail(r, RunFault::BAD_INPUT, r.q.dict, "name " + name + " is not in the dictionary");
    entries.push_back(entry_of(e->func, e->inst, e->chan, e->param, e->name, e->line));
  }
  if (!records_of_entries(r, entries, r.q.dict)) return false;
  for (size_t i = 0; i < r.q.names.size(); ++i) r.columns[i].name = r.q.names[i];
  return true;
}

bool from_keys(Run& r) {
  std::vector<ParamListEntry> entries;
  for (const auto& k : r.q.keys)
    entries.push_back(entry_of(k[0], k[1], k[2], k[3], name_of_key(r, k[0], k[1], k[2], k[3]), int(entries.size()) + 1));
  return records_of_entries(r, entries, r.registry_label);
}

// Every parameter row of the registry, type by type; a key the registry
// holds twice is read once, as the registry finds it.
bool from_registry(Run& r) {
  std::vector<ParamListEntry> entries;
  for (const ParamTypeInfo& t : PARAM_TYPES) {
    uint32_t rows = pdd_param_rows(r.pdd, t.code);
    for (uint32_t i = 0; i < rows; ++i) {
      ParamRow p;
      if (!pdd_param_row(r.pdd, t.code, i, p)) continue;
      int32_t f = key_func(p.func_inst), n = key_inst(p.func_inst), c = key_chan(p.chan_param),
              q = key_param(p.chan_param);
      int32_t type = 0, buffer = 0;
      if (pdd_find_param(r.pdd, f, n, c, q, &type, &buffer) < 0 || type != t.code) continue;
      entries.push_back(entry_of(f, n, c, q, name_of_key(r, f, n, c, q), int(entries.size()) + 1));
    }
  }
  return records_of_entries(r, entries, r.registry_label);
}

// The selection file as nebcsv loads it into the table, with its listing.
// An open or a read that a stop signal ended is a stop.
bool from_listed_selection(Run& r) {
  r.table = std::make_unique<SelectionTable>();
  int32_t count = read_listed_selection(r.q.select.c_str(), r.pdd, *r.table, r.load, r.selection_opened,
                                        r.selection_interrupted);
  if (r.selection_interrupted) return fail(r, RunFault::STOPPED, r.q.select, "stopped");
  if (count < 0) return fail(r, RunFault::BAD_INPUT, r.q.select, r.selection_opened ? "refused" : "cannot be opened");
  for (int32_t i = 0; i < count; ++i) {
    RunColumn c;
    c.record = r.load.records[size_t(i)];
    const DMapEntry& e = r.table->entries[i];
    if (e.registry_index >= 0) c.info = param_type_info(e.param_type), c.row = e.registry_index;
    c.name = c.record.name;
    r.columns.push_back(c);
  }
  return true;
}

bool gather_records(Run& r) {
  switch (r.q.params) {
    case RunParams::SELECT:
      r.params_source = r.q.select;
      return from_selection_file(r);
    case RunParams::LIST:
      r.params_source = r.q.list;
      return from_list(r);
    case RunParams::PICK:
      r.params_source = r.q.dict;
      return from_picks(r);
    case RunParams::NAMES:
      r.params_source = r.q.dict;
      return from_names(r);
    case RunParams::KEYS:
      r.params_source = r.registry_label;
      return from_keys(r);
    case RunParams::REGISTRY:
      r.params_source = r.registry_label;
      return from_registry(r);
    case RunParams::NONE:
    case RunParams::LISTED:
      break;
  }
  return true;
}

// ------------------------------------------------------------ resolution

uint32_t registry_bytes(const Pdd& pdd, int32_t type, int32_t row) {
  ParamRow p;
  if (!pdd_param_row(pdd, type, uint32_t(row), p) || p.info->w_length == NO_WORD) return 0;
  return p.length;
}

std::string key_text(const ConfigRecord& rec) {
  return "(Func " + std::to_string(rec.func) + " Inst " + std::to_string(rec.inst) + " Chan " +
         std::to_string(rec.chan) + " Param " + std::to_string(rec.param) + ")";
}

// A parameter that cannot be read, or that the selection gives another
// type than the registry, is an error unless --allow-missing: then the first
// gets empty columns and the second is read as the registry says, each with
// a warning that --strict lets pass.
void complain(Run& r, std::vector<std::string>& refused, const std::string& text) {
  if (r.q.allow_missing) {
    if (r.observer.warning != nullptr) r.observer.warning(r.observer.context, text);
  } else {
    refused.push_back(text);
  }
}

void resolve_column(Run& r, uint32_t i, std::vector<std::string>& refused) {
  RunColumn& c = r.columns[i];
  const ConfigRecord& rec = c.record;
  const std::string& source = r.params_source;
  DMapEntry& e = r.table->entries[i];
  SelectionProblem problem = load_config_record(r.pdd, rec, i, e, nullptr);
  if (problem != ENTRY_USABLE) {
    complain(r, refused, source + ": " + rec.name + " " + key_text(rec) + ": " + selection_problem_text(problem));
    return;
  }
  c.info = param_type_info(e.param_type);
  c.row = e.registry_index;
  if (rec.ptype != e.param_type)
    complain(r, refused,
             source + ": " + rec.name + ": the selection names it " + param_type_name(rec.ptype) +
                 ", the registry holds it as " + param_type_name(e.param_type));
  if (c.info->value_bytes != 0) return;
  c.bytes = registry_bytes(r.pdd, e.param_type, e.registry_index);
  if (r.q.registry_bytes && int64_t(rec.dpsize) != (int64_t(c.bytes) + 3) / 4)
    run_warn(r, source + ": " + rec.name + ": the selection gives " + std::to_string(rec.dpsize) +
                    " words, the registry " + std::to_string(c.bytes) + " bytes; the registry's bytes are written");
}

bool resolve_columns(Run& r) {
  r.table = std::make_unique<SelectionTable>();
  r.table->count = uint32_t(r.columns.size());
  std::vector<std::string> refused;
  for (uint32_t i = 0; i < r.columns.size(); ++i) resolve_column(r, i, refused);
  if (refused.empty()) return true;
  r.issue = RunIssue{};
  r.issue.fault = RunFault::BAD_INPUT;
  r.issue.details = refused;
  r.issue.file = r.params_source;
  r.issue.reason = std::to_string(refused.size()) + " parameter" + (refused.size() == 1 ? "" : "s") +
                   " cannot be read as selected (--allow-missing writes empty columns for the missing and "
                   "reads the mistyped as the registry says)";
  return false;
}

// The column names: the dictionary's where the parameters were picked by
// name, or with --dict-names, or where the selection names none.
void name_columns(Run& r) {
  for (RunColumn& c : r.columns) {
    const ConfigRecord& rec = c.record;
    c.entry = r.has_dict ? dict_find_key(r.dict, rec.func, rec.inst, rec.chan, rec.param) : nullptr;
    if (!c.name.empty()) continue;
    bool from_dict = c.entry != nullptr && (r.q.dict_names || rec.name[0] == '\0');
    c.name = from_dict ? c.entry->name : std::string(rec.name);
  }
}

// A dictionary label of a bit or a value that the column's registry type
// cannot show (bit 40 of a 4-byte Bitfield, 300 of an Enumerated) is an
// error of the dictionary's line: the dictionary alone does not know the
// width.
bool labels_fit(Run& r) {
  for (const RunColumn& c : r.columns) {
    std::string reason;
    if (c.entry == nullptr || c.info == nullptr || dict_labels_fit(*c.entry, c.info->code, c.bytes, reason))
      continue;
    return fail(r, RunFault::BAD_INPUT, "", param_list_error_text(r.q.dict, ParamListError{c.entry->line, reason}));
  }
  return true;
}

// The bytes a Binary, Bitfield or Text column shows: all its registry read
// delivers, in whole words (at most the value buffer).
void size_columns(Run& r) {
  r.shown.assign(r.columns.size(), 0);
  for (size_t i = 0; i < r.columns.size(); ++i) {
    const RunColumn& c = r.columns[i];
    if (c.info != nullptr && c.info->value_bytes == 0)
      r.shown[i] = uint32_t(std::min<uint64_t>((uint64_t(c.bytes) + 3) / 4 * 4, uint64_t(VALUE_BUFFER_WORDS) * 4));
  }
}

}  // namespace

namespace {

// Reads up to `want` more bytes of the selection file into `bytes`. false
// when a stop signal ended a read (a FIFO); a short read is left to the
// parser to find.
bool read_more(FILE* file, size_t want, std::vector<uint8_t>& bytes) {
  size_t stored = bytes.size();
  bytes.resize(stored + want);
  size_t got = fread(bytes.data() + stored, 1, want, file);
  bytes.resize(stored + got);
  return got == want || !ferror(file) || errno != EINTR;
}

// Reads the count and then that many records, as far as the file holds
// them, and no byte more (the writer of a FIFO need not close it first).
// false when a stop signal ended a read.
bool read_selection_stream(FILE* file, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (!read_more(file, 4, bytes)) return false;
  if (bytes.size() < 4) return true;
  uint32_t count = load_u32le(bytes.data());
  if (count > uint32_t(MAX_CONFIG_RECORDS)) return true;
  return read_more(file, size_t(count) * CONFIG_RECORD_SIZE, bytes);
}

}  // namespace

int32_t read_listed_selection(const char* path, const Pdd& pdd, SelectionTable& table, SelectionLoad& load,
                              bool& opened, bool& interrupted) {
  table.count = 0;
  load = SelectionLoad{};
  FileHandle file(fopen(path, "rb"));
  interrupted = !file && errno == EINTR;
  opened = bool(file);
  if (!file) return interrupted ? SELECTION_INTERRUPTED : SELECTION_OPEN_FAILED;
  std::vector<uint8_t> bytes;
  bool read = read_selection_stream(file.get(), bytes);
  file.close();
  int32_t count = load_consume_config(bytes.data(), bytes.size(), pdd, table, load);
  // A read ended by a stop signal: the records before it are listed, and
  // the end of the bytes is no failure of the file.
  interrupted = !read && count == SELECTION_TRUNCATED;
  if (interrupted) return SELECTION_INTERRUPTED;
  for (int32_t i = 0; i < count; ++i)
    load.records.push_back(decode_config_record(bytes.data() + 4 + size_t(i) * CONFIG_RECORD_SIZE));
  return count;
}

bool load_dictionary_file(const char* path, Dictionary& dictionary, RunIssue& issue) {
  std::vector<uint8_t> text;
  if (!read_input_bytes(path, SIZE_MAX, text, issue)) return false;
  DictError error;
  if (parse_dictionary(text.data(), text.size(), dictionary, error)) return true;
  return run_fail(issue, RunFault::BAD_INPUT, "", param_list_error_text(path, ParamListError{error.line, error.message}));
}

bool selection_records_of_bytes(const uint8_t* bytes, size_t size, const char* name,
                                std::vector<ConfigRecord>& records, RunIssue& issue) {
  auto refuse = [&](const std::string& reason) { return run_fail(issue, RunFault::BAD_INPUT, name, reason); };
  if (size < 4) return refuse("the selection file ends before its count of entries");
  uint32_t count = load_u32le(bytes);
  if (count > uint32_t(MAX_CONFIG_RECORDS))
    return refuse("the selection file contains more than " + std::to_string(MAX_CONFIG_RECORDS) +
                  " entries (count " + std::to_string(count) + ")");
  size_t whole = (size - 4) / CONFIG_RECORD_SIZE;
  if (whole < count)
    return refuse("the selection file ends before its last entry (after " + std::to_string(whole) + " of " +
                  std::to_string(count) + " entries)");
  for (uint32_t i = 0; i < count; ++i)
    records.push_back(decode_config_record(bytes + 4 + size_t(i) * CONFIG_RECORD_SIZE));
  return true;
}

bool read_selection_records(const char* path, const InputHints* hints, std::vector<ConfigRecord>& records,
                            RunIssue& issue) {
  if (hints != nullptr && refuse_other_kind(path, INPUT_SELECTION, *hints, issue)) return false;
  std::vector<uint8_t> bytes;
  if (!read_input_bytes(path, 4 + size_t(MAX_CONFIG_RECORDS) * CONFIG_RECORD_SIZE, bytes, issue)) return false;
  return selection_records_of_bytes(bytes.data(), bytes.size(), path, records, issue);
}

bool run_open_params(Run& r) {
  if (!load_dictionary(r)) return false;
  if (r.q.params == RunParams::NONE) return true;
  if (r.q.params == RunParams::LISTED) {
    if (!run_observe(r, RunStep::SELECTION, false)) return false;
    bool loaded = from_listed_selection(r);
    if (!run_observe(r, RunStep::SELECTION, true) || !loaded) return false;
    for (const RunColumn& c : r.columns) r.records.push_back(c.record);
    return true;
  }
  if (!gather_records(r) || !resolve_columns(r)) return false;
  name_columns(r);
  if (!labels_fit(r)) return false;
  size_columns(r);
  for (const RunColumn& c : r.columns) r.records.push_back(c.record);
  return true;
}
