// The CSV row writer: one row per frame, built in the output buffer behind
// the rows still waiting there, and written out in whole rows. Numbers are
// formatted by number_format.h, byte for byte as printf would format them.
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "base.h"
#include "number_format.h"
#include "output.h"
#include "pdd.h"
#include "recording.h"
#include "row_text.h"

namespace {

using namespace rowtext;

// Writes `length` bytes from the output buffer. `ends_row`: they end at a
// row boundary. A write that fails part-way is undone back to the end of the
// last whole row in the file, and the writer is marked failed.
bool emit(CsvWriter& w, const char* bytes, uint32_t length, bool ends_row) {
  size_t done = platform_write(w.file, bytes, length);
  int64_t start = w.file_end;
  w.file_end += int64_t(done);
  if (done == length) {
    if (ends_row) w.row_end = w.file_end;
    return true;
  }
  // Every row begins with its line feed and holds no other, so the last line
  // feed at or before `done` begins the first row that is not whole.
  for (size_t i = done + 1; i-- > 0;) {
    if (bytes[i] == '\n') {
      w.row_end = start + int64_t(i);
      break;
    }
  }
  if (platform_truncate(w.file, w.row_end) == 0) w.file_end = w.row_end;
  w.failed = true;
  return false;
}

// Whether `need` more bytes fit after `used` within the buffer's own size.
// The decisions go by CSV_BUFFER_BYTES, not by what the buffer has grown
// to for one large entry, so that they stay the same from row to row and
// for the rows handed over as text.
bool fits(uint32_t used, uint64_t need) { return uint64_t(used) + need <= CSV_BUFFER_BYTES; }

// Grows the buffer, if need be, to hold `need` more bytes after `used`;
// false when memory ran out.
bool grow(CsvWriter& w, uint32_t used, uint64_t need) {
  uint64_t capacity = w.row_capacity;
  if (uint64_t(used) + need <= capacity) return true;
  while (capacity < uint64_t(used) + need) capacity *= 2;
  if (capacity > UINT32_MAX) return false;
  std::unique_ptr<char[]> grown(new (std::nothrow) char[size_t(capacity)]);
  if (grown == nullptr) return false;
  memcpy(grown.get(), w.row.get(), used);
  w.row = std::move(grown);
  w.row_capacity = uint32_t(capacity);
  return true;
}

// Writes the whole rows waiting at the start of the buffer and moves the
// row being built (up to `used`) to the front.
bool write_waiting_rows(CsvWriter& w, uint32_t& used) {
  if (!emit(w, w.row.get(), w.pending, true)) return false;
  memmove(w.row.get(), w.row.get() + w.pending, used - w.pending);
  used -= w.pending;
  w.pending = 0;
  return true;
}

// Makes room for `need` more bytes after `used`, the end of the row being
// built. When the row would not fit behind the waiting rows, these are
// written first and the row moves to the front. A row that does not fit
// the buffer even alone is written in pieces as it is made: the part built
// so far goes out (the row is then split, see write_csv_row) and the buffer
// grows only for one entry larger than itself, so memory stays bounded at
// any selection width; the bytes in the file are the same. false when a
// write failed (w.failed is set) or memory ran out.
bool reserve(CsvWriter& w, uint32_t& used, uint64_t need) {
  if (fits(used, need)) return true;
  if (w.pending > 0) {
    if (!write_waiting_rows(w, used)) return false;
    if (fits(used, need)) return true;
  }
  if (used > 0) {
    w.row_split = true;  // before the write: see CsvWriter
    if (!emit(w, w.row.get(), used, false)) return false;
    used = 0;
  }
  return grow(w, used, need);
}

// Text bytes: a comma becomes an underscore in the value buffer; printable
// ASCII (32..126) is shown as it is, every other byte as '-'.
char* put_text_bytes(char* p, uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (bytes[i] == ',') bytes[i] = '_';  // kept in the value buffer
    *p++ = text_byte(bytes[i]);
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

// Appends one entry's columns at `used` and moves `used` past them; false
// when there was no room (see reserve).
bool put_entry(CsvWriter& w, const Pdd& pdd, const DMapEntry& e, uint32_t& used) {
  uint32_t status = 0;
  const ParamTypeInfo* t = e.registry_index < 0 ? nullptr : read_value(pdd, e, csv_values(w), &status);
  if (t == nullptr) {
    if (!reserve(w, used, 2 * NOT_FOUND_LENGTH)) return false;
    char* p = put_text(w.row.get() + used, NOT_FOUND, NOT_FOUND_LENGTH);
    if (w.group_status) p = put_text(p, NOT_FOUND, NOT_FOUND_LENGTH);
    used = uint32_t(p - w.row.get());
    return true;
  }
  uint32_t count = t->value_bytes == 0 ? shown_bytes(e.dp_size) : 0;
  if (!reserve(w, used, entry_room(t->kind, count))) return false;
  char* p = w.row.get() + used;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(w.values.get());
  switch (t->kind) {
    case ValueKind::HEX_BYTES:
      p = put_bytes_tail(put_hex_bytes(p, bytes, count), status, w.group_status);
      break;
    case ValueKind::TEXT_BYTES:
      p = put_bytes_tail(put_text_bytes(p, bytes, count), status, w.group_status);
      break;
    default:
      p = put_numeric(p, t->kind, csv_values(w), status, w.group_status);
      break;
  }
  used = uint32_t(p - w.row.get());
  return true;
}

}  // namespace

bool csv_open(CsvWriter& writer, const char* csv_name, bool group_status) {
  writer = CsvWriter{};
  writer.group_status = group_status;
  writer.values = zeroed_bytes(size_t(VALUE_BUFFER_WORDS) * 4);
  writer.row.reset(new (std::nothrow) char[CSV_BUFFER_BYTES]);
  writer.row_capacity = CSV_BUFFER_BYTES;
  int64_t size = 0;
  if (writer.values != nullptr && writer.row != nullptr) writer.file = platform_open_append(csv_name, &size);
  if (writer.file < 0) {
    writer = CsvWriter{};
    return false;
  }
  writer.file_end = size;
  writer.row_end = size;
  return true;
}

bool write_csv_row(CsvWriter& writer, const SelectionTable& table, uint32_t count, const Pdd& pdd,
                   uint32_t frame_number, const IrigTime& time) {
  if (writer.failed || writer.file < 0) return false;
  if (count > uint32_t(MAX_CONFIG_RECORDS)) count = MAX_CONFIG_RECORDS;
  uint32_t used = writer.pending;
  // The buffer always holds a prefix once the waiting rows are out.
  if (!reserve(writer, used, PREFIX_MAX)) return false;
  used = uint32_t(put_prefix(writer.row.get() + used, frame_number, time) - writer.row.get());
  for (uint32_t i = 0; i < count; ++i) {
    if (put_entry(writer, pdd, table.entries[i], used)) continue;
    if (writer.failed) return false;
    // No memory for the entry (the waiting rows are out by now): write
    // what is built and go on in pieces.
    writer.row_split = true;
    if (!emit(writer, writer.row.get(), used, false)) return false;
    used = 0;
    if (!put_entry(writer, pdd, table.entries[i], used)) {
      writer.failed = true;
      return false;
    }
  }
  if (writer.row_split) {
    bool written = emit(writer, writer.row.get(), used, true);
    writer.row_split = false;  // after the write: row_end now ends this row
    return written;
  }
  writer.pending = used;
  return true;
}

bool csv_write_row_text(CsvWriter& writer, const char* text, uint32_t length, uint64_t reach) {
  if (writer.failed || writer.file < 0) return false;
  uint32_t used = writer.pending;
  if (reach < length) reach = length;
  // The same decisions as write_csv_row's: the waiting rows go out when
  // the row would not fit behind them, and a row that does not fit the
  // buffer alone is written at once, which write_csv_row does in pieces.
  if (!fits(used, reach)) {
    if (used > 0 && !write_waiting_rows(writer, used)) return false;
    if (!fits(used, reach)) return emit(writer, text, length, true);
  }
  memcpy(writer.row.get() + used, text, length);
  writer.pending = used + length;
  return true;
}

bool csv_close(CsvWriter& writer) {
  if (writer.file >= 0) {
    if (!writer.failed && writer.pending > 0) emit(writer, writer.row.get(), writer.pending, true);
    if (platform_close(writer.file) != 0) writer.failed = true;
  }
  bool ok = !writer.failed;
  writer = CsvWriter{};
  return ok;
}

// The prefix must fit the output buffer before any entry is added.
static_assert(PREFIX_MAX < CSV_BUFFER_BYTES);
