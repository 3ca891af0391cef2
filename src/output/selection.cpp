// The CONSUME selection file: decoding its records, resolving each against
// the registry into the selection table, and the config_log.txt listing.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base.h"
#include "output.h"
#include "pdd.h"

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
  r.name[64] = '\0';
  return r;
}

bool looks_like_selection(const uint8_t* bytes, size_t count, uint64_t file_size) {
  if (count < 4) return false;
  uint32_t records = load_u32le(bytes);
  return records <= uint32_t(MAX_CONFIG_RECORDS) &&
         file_size == 4 + uint64_t(records) * uint64_t(CONFIG_RECORD_SIZE);
}

namespace {

// Listing lines; a loader given no listing writes none.
void list(FILE* listing, const char* format, ...) NEB_PRINTF(2, 3);
void list(FILE* listing, const char* format, ...) {
  if (listing == nullptr) return;
  va_list args;
  va_start(args, format);
  vfprintf(listing, format, args);
  va_end(args);
}

constexpr uint32_t COUNT_BYTES = 4;
constexpr uint32_t NAME_KEPT = 50;  // bytes of the name an entry keeps
constexpr uint32_t MAX_CHANNEL = 0x3FFF;

uint32_t channel_number(uint32_t dpadr) {
  uint32_t channel = dpadr >> 3;
  return channel > MAX_CHANNEL ? MAX_CHANNEL : channel;
}

// Bytes a Binary, Bitfield or Text read delivers into the value buffer (0
// for the types whose read delivers a fixed width).
uint32_t registry_length(const Pdd& pdd, int32_t type, int32_t row) {
  ParamRow r;
  if (!pdd_param_row(pdd, type, uint32_t(row), r) || r.info->w_length == NO_WORD) return 0;
  return r.length;
}

bool is_bytes_type(int32_t type) {
  const ParamTypeInfo* t = param_type_info(type);
  return t != nullptr && t->value_bytes == 0;
}

void set_buffer_fields_unknown(DMapEntry& e) {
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
    e.registry_index = -1;
    set_buffer_fields_unknown(e);
    return why;
  }
  e.registry_index = index;
  fill_buffer_fields(pdd, e, buffer);
  *found_type = type;
  return ENTRY_USABLE;
}

void report_unusable(FILE* listing, SelectionProblem why, const char* name) {
  switch (why) {
    case ENTRY_NOT_FOUND:
      list(listing, "\nFailure: %s Not Found in Oxbrim Registry\n", name);
      append_run_log("Failure: %s Not Found in Oxbrim Registry ", name);
      break;
    case ENTRY_OUTSIDE_BUFFER:
      list(listing, "\nFailure: %s Lies Outside its Buffer in Oxbrim Registry\n", name);
      append_run_log("Failure: %s Lies Outside its Buffer in Oxbrim Registry ", name);
      break;
    case ENTRY_TOO_LARGE:
      list(listing, "\nFailure: %s Size too large for the value buffer\n", name);
      append_run_log("Failure: %s Size too large for the value buffer ", name);
      break;
    case ENTRY_USABLE:
      break;
  }
}

void report_type_mismatch(FILE* listing, const char* name, int32_t config_type, int32_t registry_type) {
  list(listing, "\nFailure: %s Data Type in Oxbrim Registry different than .cfg file\n", name);
  list(listing, "Config File Type:  %s     Registry Type:  %s\n", param_type_name(config_type),
       param_type_name(registry_type));
  append_run_log("Failure: %s Data Type in Oxbrim Registry different than .cfg file ", name);
}

// The file ended before its count of records was read: listed and logged,
// and no entry is filled from the partial record.
void report_short_count(FILE* listing, const char* file_name) {
  list(listing, "\nFailure: CONSUME Configuration File ends before its count of entries\n");
  append_run_log(
      "Failure: KEM/NEB CONSUME Configuration File %s ends before its count of "
      "config file entries",
      file_name);
}

void report_truncated(FILE* listing, const char* file_name, uint32_t read, uint32_t count) {
  list(listing, "\nFailure: CONSUME Configuration File ends after %" PRIu32 " of %" PRIu32 " entries\n", read,
       count);
  append_run_log("Failure: KEM/NEB CONSUME Configuration File %s ends after %" PRIu32 " of %" PRIu32
                 " config file entries",
                 file_name, read, count);
}

// After a short read: true (and the file closed) when a signal ended it.
bool read_interrupted(FILE* file) {
  if (!ferror(file) || errno != EINTR) return false;
  fclose(file);
  return true;
}

}  // namespace

SelectionProblem load_config_record(const Pdd& pdd, const ConfigRecord& r, uint32_t i, DMapEntry& e,
                                    FILE* listing) {
  memset(e.name, 0, sizeof e.name);
  size_t kept = strlen(r.name);
  memcpy(e.name, r.name, kept < NAME_KEPT ? kept : NAME_KEPT);

  list(listing, "\nChan: %04" PRId32 "  Index: %06" PRId32 "  %-50s :  ", int32_t(channel_number(r.dpadr)),
       int32_t(i), r.name);
  int32_t registry_type = 0;
  SelectionProblem why = resolve(pdd, r, e, &registry_type);
  list(listing, "CONSUMED: ");
  list(listing, "Func: %" PRId32 "  Inst: %" PRId32 "  Chan: %" PRId32 "  Param: %" PRId32 "  ", r.func,
       r.inst, r.chan, r.param);
  list(listing, "IDX: %" PRId32 " GRP IDX: %" PRId32 " ", e.registry_index, e.buffer);

  e.param_type = r.ptype;
  e.rate = r.prate;
  e.dp_address = r.dpadr;
  e.dp_size = r.dpsize;
  list(listing, "Ptype: %" PRId32 "  PRate: %" PRId32 "  DPADR: %" PRId32 "  DPSIZE: %" PRId32 "  ", r.ptype,
       r.prate, int32_t(r.dpadr), r.dpsize);

  if (why != ENTRY_USABLE) {
    report_unusable(listing, why, r.name);
  } else if (registry_type != e.param_type) {
    report_type_mismatch(listing, r.name, e.param_type, registry_type);
    e.param_type = registry_type;
  }
  return why;
}

int32_t load_consume_config(const char* file_name, const Pdd& pdd, SelectionTable& table, FILE* listing) {
  FILE* file = fopen(file_name, "rb");
  bool interrupted = file == nullptr && errno == EINTR;
  list(listing, "KEM/NEB CONSUME Configuration File: %s\n", file_name);
  if (interrupted) return SELECTION_INTERRUPTED;
  if (file == nullptr) {
    append_run_log("Failure during open of KEM/NEB CONSUME Configuration File: %s", file_name);
    return SELECTION_OPEN_FAILED;
  }

  uint8_t record[CONFIG_RECORD_SIZE];
  if (fread(record, 1, COUNT_BYTES, file) != COUNT_BYTES) {
    if (read_interrupted(file)) return SELECTION_INTERRUPTED;
    report_short_count(listing, file_name);
    fclose(file);
    return SELECTION_TRUNCATED;
  }
  uint32_t count = load_u32le(record);
  list(listing, "\nDMap Entries: %" PRId32 "  MAX_CONFIG_RECORDS: %d\n\n", int32_t(count),
       MAX_CONFIG_RECORDS);
  if (count > uint32_t(MAX_CONFIG_RECORDS)) {
    fclose(file);
    return SELECTION_TOO_MANY;
  }

  for (uint32_t i = 0; i < count; ++i) {
    if (fread(record, 1, CONFIG_RECORD_SIZE, file) != CONFIG_RECORD_SIZE) {
      if (read_interrupted(file)) return SELECTION_INTERRUPTED;
      report_truncated(listing, file_name, i, count);
      fclose(file);
      return SELECTION_TRUNCATED;
    }
    load_config_record(pdd, decode_config_record(record), i, table.entries[i], listing);
  }
  fclose(file);
  table.count = count;
  append_run_log("Read %" PRId32 " config file entries from (CONSUME) NEB Config File", int32_t(count));
  return int32_t(count);
}
