// The CSV row writer: one row per frame, built in one buffer and written
// with one call. Numbers are formatted by number_format.h, byte for byte as
// printf would format them.
#include <cstdlib>
#include <cstring>

#include "number_format.h"
#include "output.h"
#include "pdd.h"
#include "recording.h"
#include "row_text.h"

namespace {

using namespace rowtext;

constexpr uint32_t INITIAL_ROW_CAPACITY = 1 << 16;

// Makes room for `need` more bytes after `used`; false when memory runs out.
bool reserve(CsvWriter& w, uint32_t used, uint64_t need) {
  if (uint64_t(used) + need <= w.row_capacity) return true;
  uint64_t capacity = w.row_capacity;
  while (capacity < uint64_t(used) + need) capacity *= 2;
  if (capacity > UINT32_MAX) return false;
  char* grown = static_cast<char*>(realloc(w.row, size_t(capacity)));
  if (grown == nullptr) return false;
  w.row = grown;
  w.row_capacity = uint32_t(capacity);
  return true;
}

// Text bytes: a comma becomes an underscore in the value buffer; printable
// ASCII (32..126) is shown as it is, every other byte as '-'.
char* put_text_bytes(char* p, uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (bytes[i] == ',') bytes[i] = '_';
    uint8_t b = bytes[i];
    *p++ = (b >= 32 && b <= 126) ? char(b) : '-';
  }
  return p;
}

// Reads one entry into the value buffer; nullptr for a type with no read.
// A read that delivers fewer than four bytes finds the first word zeroed, so
// a one-byte value reads back as a number from 0 to 255.
const ParamTypeInfo* read_value(const Pdd& pdd, const DMapEntry& e, uint32_t* values, uint32_t* status) {
  const ParamTypeInfo* t = param_type_info(e.param_type);
  if (t == nullptr) return nullptr;
  if (t->value_bytes != 4) values[0] = 0;
  t->read(pdd, e.registry_index, values, status);
  return t;
}

// Appends one entry's columns at `used`; returns the new length, or -1 when
// the row buffer could not grow.
int64_t put_entry(CsvWriter& w, const Pdd& pdd, const DMapEntry& e, uint32_t used) {
  uint32_t status = 0;
  const ParamTypeInfo* t = e.registry_index < 0 ? nullptr : read_value(pdd, e, w.values, &status);
  if (t == nullptr) {
    if (!reserve(w, used, 2 * NOT_FOUND_LENGTH)) return -1;
    char* p = put_text(w.row + used, NOT_FOUND, NOT_FOUND_LENGTH);
    if (w.group_status) p = put_text(p, NOT_FOUND, NOT_FOUND_LENGTH);
    return p - w.row;
  }
  uint32_t count = t->value_bytes == 0 ? shown_bytes(e.dp_size) : 0;
  if (!reserve(w, used, entry_room(t->kind, count))) return -1;
  char* p = w.row + used;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(w.values);
  switch (t->kind) {
    case ValueKind::HEX_BYTES:
      p = put_bytes_tail(put_hex_bytes(p, bytes, count), status, w.group_status);
      break;
    case ValueKind::TEXT_BYTES:
      p = put_bytes_tail(put_text_bytes(p, bytes, count), status, w.group_status);
      break;
    default:
      p = put_numeric(p, t->kind, w.values, status, w.group_status);
      break;
  }
  return p - w.row;
}

bool write_all(CsvWriter& w, const char* bytes, size_t length) {
  if (fwrite(bytes, 1, length, w.file) != length || ferror(w.file)) w.failed = true;
  return !w.failed;
}

}  // namespace

bool csv_open(CsvWriter& writer, const char* csv_name, bool group_status) {
  writer = CsvWriter{};
  writer.group_status = group_status;
  writer.values = static_cast<uint32_t*>(calloc(VALUE_BUFFER_WORDS, sizeof(uint32_t)));
  writer.row = static_cast<char*>(malloc(INITIAL_ROW_CAPACITY));
  writer.row_capacity = INITIAL_ROW_CAPACITY;
  if (writer.values != nullptr && writer.row != nullptr) writer.file = fopen(csv_name, "ab");
  if (writer.file == nullptr) {
    free(writer.values);
    free(writer.row);
    writer = CsvWriter{};
    return false;
  }
  return true;
}

bool write_csv_row(CsvWriter& writer, const SelectionTable& table, uint32_t count, const Pdd& pdd,
                   uint32_t frame_number, const IrigTime& time) {
  if (writer.failed || writer.file == nullptr) return false;
  if (count > uint32_t(MAX_CONFIG_RECORDS)) count = MAX_CONFIG_RECORDS;
  // The initial capacity always holds the prefix.
  uint32_t used = uint32_t(put_prefix(writer.row, frame_number, time) - writer.row);
  for (uint32_t i = 0; i < count; ++i) {
    int64_t next = put_entry(writer, pdd, table.entries[i], used);
    if (next < 0) {
      // The row cannot be held: write what is built and go on in pieces.
      if (!write_all(writer, writer.row, used)) return false;
      used = 0;
      next = put_entry(writer, pdd, table.entries[i], 0);
      if (next < 0) {
        writer.failed = true;
        return false;
      }
    }
    used = uint32_t(next);
  }
  return write_all(writer, writer.row, used);
}

bool csv_write_text(CsvWriter& writer, const char* text, size_t length) {
  if (writer.failed || writer.file == nullptr) return false;
  return write_all(writer, text, length);
}

bool csv_close(CsvWriter& writer) {
  if (writer.file != nullptr) {
    if (fflush(writer.file) != 0 || ferror(writer.file)) writer.failed = true;
    if (fclose(writer.file) != 0) writer.failed = true;
  }
  free(writer.values);
  free(writer.row);
  bool ok = !writer.failed;
  writer = CsvWriter{};
  return ok;
}

// The prefix must fit the row buffer before any entry is added.
static_assert(PREFIX_MAX < INITIAL_ROW_CAPACITY);
