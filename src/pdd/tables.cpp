// The sixteen registry tables: the directory that locates them and the row
// accessors of the tables that decoding walks (parameter rows are read
// through the type table in params.cpp). Every word is little-endian and read byte by byte, so rows may
// lie at any offset.
#include "base.h"
#include "pdd.h"

// Directory block at directory_offset (144 bytes):
//   0       16  not read
//   16+8k    4  table k: byte offset of row 0
//   20+8k    4  table k: row count
// pdd_init refuses a directory outside the image before calling this; an
// entry that would still lie outside reads as an empty table.
void pdd_setup_tables(const RegistryImage& image, RegistryTables& tables) {
  tables.image = &image;
  uint64_t directory = registry_word(image, 3);
  for (int k = 0; k < TABLE_COUNT; ++k) {
    uint64_t entry = directory + 16 + 8 * uint64_t(k);
    bool inside = entry + 8 <= REGISTRY_BYTES;
    tables.table[k].offset = inside ? load_u32le(image.bytes + entry) : 0;
    tables.table[k].count = inside ? load_u32le(image.bytes + entry + 4) : 0;
  }
}

static const uint8_t* row(const RegistryTables& t, int table, uint32_t i) {
  return t.image->bytes + t.table[table].offset + uint64_t(i) * TABLE_ROW_BYTES[table];
}

static uint32_t word(const uint8_t* r, int k) { return load_u32le(r + 4 * k); }

// Schedule slot: message_count, first_message, then two words not read.
ScheduleSlot schedule_slot(const RegistryTables& t, uint32_t i) {
  const uint8_t* r = row(t, TABLE_SCHEDULE, i);
  return {word(r, 0), word(r, 1)};
}

// Slot message: area_offset, message.
SlotMessage slot_message(const RegistryTables& t, uint32_t i) {
  const uint8_t* r = row(t, TABLE_SLOT_MESSAGES, i);
  return {word(r, 0), word(r, 1)};
}

// Bus message: header, segment_count, first_segment.
BusMessage bus_message(const RegistryTables& t, uint32_t i) {
  const uint8_t* r = row(t, TABLE_MESSAGES, i);
  return {word(r, 0), word(r, 1), word(r, 2)};
}

// Message segment: message_offset, copy, one word not read.
MessageSegment message_segment(const RegistryTables& t, uint32_t i) {
  const uint8_t* r = row(t, TABLE_SEGMENTS, i);
  return {word(r, 0), word(r, 1)};
}

// Rate group: group_number, one word not read, divisor.
RateGroup rate_group(const RegistryTables& t, uint32_t i) {
  const uint8_t* r = row(t, TABLE_RATE_GROUPS, i);
  return {word(r, 0), word(r, 2)};
}

// Copy descriptor: buffer_offset, length, buffer.
CopyDescriptor copy_descriptor(const RegistryTables& t, uint32_t i) {
  const uint8_t* r = row(t, TABLE_COPY_DESCRIPTORS, i);
  return {word(r, 0), word(r, 1), word(r, 2)};
}

// Buffer entry: chan_param, func_inst, size, checksum_kind, rate_group,
// status_param.
BufferEntry buffer_entry(const RegistryTables& t, uint32_t i) {
  const uint8_t* r = row(t, TABLE_BUFFERS, i);
  return {word(r, 0), word(r, 1), word(r, 2), word(r, 3), word(r, 4), word(r, 5)};
}
