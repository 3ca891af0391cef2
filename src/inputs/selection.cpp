// The CONSUME selection file: decoding its records, resolving each against
// the registry into the selection table, and the config_log.txt listing.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "base.h"
#include "inputs.h"
#include "pdd.h"

// Loads a binary selection file into the selection table, matching each record's key with the
// registry and building the listing text on the way. load_consume_config checks the count, then
// decodes each record and passes it to load_config_record, which fills the table slot of the same
// index. A record that cannot be used still takes its slot, with registry_index -1, and is noted
// in load.issues, so one bad record does not stop the load. The table's count is set only once all
// records are read.
const char CONFIG_LOG_NAME[] = "config_log.txt";

// Selection record, 96 bytes, little-endian:
//
//   0      4      8      12     16     20     24     28     32          96
//   +------+------+------+------+------+------+------+------+-----------+
//   | Func | Inst | Chan | Param| Ptype| PRate| DPADR|DPSIZE| name[64]  |
//   +------+------+------+------+------+------+------+------+-----------+
//
// The name ends at its first NUL byte or fills the whole field.
ConfigRecord decode_config_record(const uint8_t* bytes) {
  // The caller must supply a full 96-byte record, as no length is passed in to check.
  ConfigRecord r{};
  r.func = int32_t(load_u32le(bytes + 0));
  r.inst = int32_t(load_u32le(bytes + 4));
  r.chan = int32_t(load_u32le(bytes + 8));
  r.param = int32_t(load_u32le(bytes + 12));
  r.ptype = int32_t(load_u32le(bytes + 16));
  r.prate = int32_t(load_u32le(bytes + 20));
  r.dpadr = load_u32le(bytes + 24);
  r.dpsize = int32_t(load_u32le(bytes + 28));
  memcpy(r.name, bytes + 32, 64);
  // A name that fills all 64 bytes has no terminator in the file, so the extra byte of the array
  // supplies one.
  r.name[64] = '\0';
  return r;
}

bool looks_like_selection(const uint8_t* bytes, size_t count, uint64_t file_size) {
  if (count < 4) return false;
  uint32_t records = load_u32le(bytes);
  // The size must match exactly: a count of 2 needs 4 + 2 * 96 = 196 bytes, and a count of 0 needs
  // a file of just 4. The 64-bit arithmetic keeps the product from wrapping.
  return records <= uint32_t(MAX_CONFIG_RECORDS) &&
         file_size == 4 + uint64_t(records) * uint64_t(CONFIG_RECORD_SIZE);
}

namespace {

// Listing lines; a loader given no listing writes none.
void list(std::string* listing, const char* format, ...) NEB_PRINTF(2, 3);
void list(std::string* listing, const char* format, ...) {
  if (listing == nullptr) return;
  char line[512];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length < 0) return;
  // vsnprintf returns the length the whole text needs, without the NUL. A text of 511 bytes fits
  // the array, and one of 512 takes the longer path.
  if (size_t(length) < sizeof line) {
    listing->append(line, size_t(length));
    return;
  }
  std::string longer(size_t(length) + 1, '\0');
  // The first vsnprintf used up the argument list, so it has to be started again for the second
  // pass.
  va_start(args, format);
  vsnprintf(longer.data(), longer.size(), format, args);
  va_end(args);
  listing->append(longer.data(), size_t(length));
}

constexpr uint32_t COUNT_BYTES = 4;
constexpr uint32_t NAME_KEPT = 50;  // bytes of the name an entry keeps
constexpr uint32_t MAX_CHANNEL = 0x3FFF;

uint32_t channel_number(uint32_t dpadr) {
  // Drops the low three bits and caps the result: 0x28 gives channel 5, while 0x20000 would give
  // 0x4000 and is held at 0x3FFF.
  uint32_t channel = dpadr >> 3;
  return channel > MAX_CHANNEL ? MAX_CHANNEL : channel;
}

// Bytes a Binary, Bitfield or Text read delivers into the value buffer (0
// for the types whose read delivers a fixed width).
uint32_t registry_length(const Pdd& pdd, int32_t type, int32_t row) {
  ParamRow r;
  // Types without a length word return 0, which lets them pass the size test in resolve.
  if (!pdd_param_row(pdd, type, uint32_t(row), r) || r.info->w_length == NO_WORD) return 0;
  return r.length;
}

bool is_bytes_type(int32_t type) {
  const ParamTypeInfo* t = param_type_info(type);
  return t != nullptr && t->value_bytes == 0;
}

void set_buffer_fields_unknown(DMapEntry& e) {
  // The entry is a slot in the caller's table, so each field is overwritten to keep values from an
  // earlier use from showing through.
  e.buffer = -1;
  e.buffer_size = -1;
  e.checksum_kind = -1;
  e.rate_group = -1;
  e.buffer_status_param = -1;
  e.group_status_param = -1;
}

void fill_buffer_fields(const Pdd& pdd, DMapEntry& e, int32_t buffer) {
  BufferEntry b = pdd_buffer_info(pdd, buffer);
  e.buffer = buffer;
  e.buffer_size = int32_t(b.size);
  e.checksum_kind = int32_t(b.checksum_kind);
  e.rate_group = int32_t(b.rate_group);
  e.buffer_status_param = int32_t(b.status_param);
  e.group_status_param = pdd_group_status_param(pdd, buffer);
}

// Resolves the record's key. A found row whose reads would leave its buffer
// (or whose bytes could not fit the value buffer) is kept out of the
// conversion like a key that is not in the registry.
SelectionProblem resolve(const Pdd& pdd, const ConfigRecord& r, DMapEntry& e, int32_t* found_type) {
  int32_t type = 0, buffer = 0;
  int32_t index = pdd_find_param(pdd, r.func, r.inst, r.chan, r.param, &type, &buffer);
  SelectionProblem why = ENTRY_USABLE;
  // The order of these tests matters: the buffer check needs a valid row index, and
  // registry_length reads the row only after that check has passed.
  if (index < 0) {
    why = ENTRY_NOT_FOUND;
  } else if (!pdd_param_is_safe(pdd, type, index)) {
    why = ENTRY_OUTSIDE_BUFFER;
  } else if (is_bytes_type(type) && (r.dpsize > int32_t(VALUE_BUFFER_WORDS) ||
                                     registry_length(pdd, type, index) > VALUE_BUFFER_WORDS * 4)) {
    // Either the row shown or the bytes the read delivers would not fit.
    why = ENTRY_TOO_LARGE;
  }
  if (why != ENTRY_USABLE) {
    // The row may exist, yet its index is withheld, so a refused row looks the same in the table
    // as a missing key. Only the returned reason tells them apart.
    e.registry_index = -1;
    set_buffer_fields_unknown(e);
    return why;
  }
  e.registry_index = index;
  fill_buffer_fields(pdd, e, buffer);
  *found_type = type;
  // found_type is written on this path alone, so callers must check the result before using it.
  return ENTRY_USABLE;
}

void list_unusable(std::string* listing, SelectionProblem why, const char* name) {
  switch (why) {
    case ENTRY_NOT_FOUND:
      list(listing, "\nFailure: %s Not Found in Oxbrim Registry\n", name);
      break;
    case ENTRY_OUTSIDE_BUFFER:
      list(listing, "\nFailure: %s Lies Outside its Buffer in Oxbrim Registry\n", name);
      break;
    case ENTRY_TOO_LARGE:
      list(listing, "\nFailure: %s Size too large for the value buffer\n", name);
      break;
    case ENTRY_USABLE:
      break;
  }
}

void list_type_mismatch(std::string* listing, const char* name, int32_t config_type, int32_t registry_type) {
  list(listing, "\nFailure: %s Data Type in Oxbrim Registry different than .cfg file\n", name);
  list(listing, "Config File Type:  %s     Registry Type:  %s\n", param_type_name(config_type),
       param_type_name(registry_type));
}

void note_issue(SelectionLoad& load, uint32_t index, SelectionProblem problem, const ConfigRecord& r) {
  SelectionIssue issue{};
  // A problem of ENTRY_USABLE is valid here and stands for a type mismatch, which
  // selection_problem_text turns into words.
  issue.index = index;
  issue.problem = problem;
  // Copies as many bytes as the issue's field holds, so that field must not be larger than r.name.
  memcpy(issue.name, r.name, sizeof issue.name);
  load.issues.push_back(issue);
}

}  // namespace

SelectionProblem load_config_record(const Pdd& pdd, const ConfigRecord& r, uint32_t i, DMapEntry& e,
                                    std::string* listing) {
  // Clearing first gives shorter names their zero padding. The table keeps at most 50 bytes, so a
  // 64-byte name loses its last 14 there, while the listing prints it in full.
  memset(e.name, 0, sizeof e.name);
  size_t kept = strlen(r.name);
  memcpy(e.name, r.name, kept < NAME_KEPT ? kept : NAME_KEPT);

  list(listing, "\nChan: %04" PRId32 "  Index: %06" PRId32 "  %-50s :  ", int32_t(channel_number(r.dpadr)),
       int32_t(i), r.name);
  int32_t registry_type = 0;
  // Must run before the IDX and GRP IDX output below, which prints the fields it sets, both -1 for
  // an unusable record.
  SelectionProblem why = resolve(pdd, r, e, &registry_type);
  list(listing, "CONSUMED: ");
  list(listing, "Func: %" PRId32 "  Inst: %" PRId32 "  Chan: %" PRId32 "  Param: %" PRId32 "  ", r.func,
       r.inst, r.chan, r.param);
  list(listing, "IDX: %" PRId32 " GRP IDX: %" PRId32 " ", e.registry_index, e.buffer);

  // The file's own values are stored even for an unusable record, whose type therefore stays as
  // the file gave it.
  e.param_type = r.ptype;
  e.rate = r.prate;
  e.dp_address = r.dpadr;
  e.dp_size = r.dpsize;
  list(listing, "Ptype: %" PRId32 "  PRate: %" PRId32 "  DPADR: %" PRId32 "  DPSIZE: %" PRId32 "  ", r.ptype,
       r.prate, int32_t(r.dpadr), r.dpsize);

  if (why != ENTRY_USABLE) {
    list_unusable(listing, why, r.name);
  } else if (registry_type != e.param_type) {
    list_type_mismatch(listing, r.name, e.param_type, registry_type);
    // The registry's type wins, but only after the mismatch has been listed, since the message
    // needs both. The record still counts as usable.
    e.param_type = registry_type;
  }
  return why;
}

int32_t load_consume_config(const uint8_t* bytes, size_t size, const Pdd& pdd, SelectionTable& table,
                            SelectionLoad& load) {
  std::string* listing = &load.listing;
  // Only the count fields are reset here. Issues and listing text are appended to what the load
  // already holds, so a caller that reuses one must empty them.
  load.count_read = false;
  load.count = 0;
  load.read = 0;
  // count_read stays false on this path, which tells a file too short for its count from one that
  // holds a count of 0.
  if (size < COUNT_BYTES) {
    load.status = SELECTION_TRUNCATED;
    return load.status;
  }
  uint32_t count = load_u32le(bytes);
  load.count_read = true;
  load.count = count;
  list(listing, "\nDMap Entries: %" PRId32 "  MAX_CONFIG_RECORDS: %d\n\n", int32_t(count),
       MAX_CONFIG_RECORDS);
  // The count comes from the file and bounds the index into table.entries, so it is checked before
  // the loop. The listing line above has already recorded the refused value.
  if (count > uint32_t(MAX_CONFIG_RECORDS)) {
    load.status = SELECTION_TOO_MANY;
    return load.status;
  }
  const uint8_t* at = bytes + COUNT_BYTES;
  size_t left = size - COUNT_BYTES;
  for (uint32_t i = 0; i < count; ++i, at += CONFIG_RECORD_SIZE, left -= CONFIG_RECORD_SIZE) {
    // Testing before each record keeps the unsigned `left` from wrapping when the loop subtracts.
    // With a count of 3 and 200 bytes after it, two records load, 8 bytes remain and the load ends
    // as truncated with load.read at 2. Bytes beyond the last counted record are ignored.
    if (left < CONFIG_RECORD_SIZE) {
      load.status = SELECTION_TRUNCATED;
      return load.status;
    }
    ConfigRecord r = decode_config_record(at);
    DMapEntry& e = table.entries[i];
    SelectionProblem why = load_config_record(pdd, r, i, e, listing);
    // A usable record is noted too when load_config_record replaced its type, which shows as a
    // difference from the decoded record.
    if (why != ENTRY_USABLE || e.param_type != r.ptype) note_issue(load, i, why, r);
    load.read = i + 1;
  }
  // An early return leaves the old table.count in place although some entries may already be
  // overwritten, so callers must look at the status first.
  table.count = count;
  load.status = int32_t(count);
  return load.status;
}

const char* selection_problem_text(SelectionProblem problem) {
  switch (problem) {
    case ENTRY_NOT_FOUND:
      return "not in the registry";
    case ENTRY_OUTSIDE_BUFFER:
      return "the registry places it (or its status) outside its message buffer";
    case ENTRY_TOO_LARGE:
      return "too large for the value buffer";
    case ENTRY_USABLE:
      break;
  }
  // Reached for ENTRY_USABLE, since a usable record gets an issue only when its type differs from
  // the registry's.
  return "the selection names another type than the registry holds";
}
