// Registry checks beyond the header: everything the buffer set-up and the
// frame decoder read, so that a registry can never make them reach outside
// the image, the decode area or a buffer, or divide by zero. Rows that
// nothing reaches are not judged. All sums are taken in 64 bits.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "pdd.h"
#include "pdd_internal.h"
#include "recording.h"

namespace {

const char* const TABLE_NAMES[TABLE_COUNT] = {"Schedule",
                                              "Slot Messages",
                                              "Messages",
                                              "Segments",
                                              "Message Headers",
                                              "Rate Groups",
                                              "Copy Descriptors",
                                              "Buffers",
                                              "Binary",
                                              "Bitfield",
                                              "Enumerated",
                                              "Float",
                                              "Int",
                                              "Status",
                                              "Text",
                                              "Unsigned Int"};

struct Checker {
  Pdd& pdd;
  const RegistryTables& t;
  std::unordered_map<uint32_t, uint64_t> message_extent;  // checked messages
};

uint32_t count_of(const Checker& c, int table) { return c.t.table[table].count; }

// Rows 0 .. rows-1 of `table` lie inside the image.
int check_rows_inside(Checker& c, int table, uint64_t rows) {
  if (rows == 0) return PDD_OK;
  uint64_t end = uint64_t(c.t.table[table].offset) + rows * TABLE_ROW_BYTES[table];
  if (end <= REGISTRY_BYTES) return PDD_OK;
  pdd_set_failure(c.pdd, "%s Table Row %u Outside The Image", TABLE_NAMES[table], uint32_t(rows - 1));
  return PDD_ROW_OUTSIDE_IMAGE;
}

// A stored row index that must name a row of `target`.
int check_index(Checker& c, int table, uint32_t row, const char* field, uint32_t index, int target) {
  if (index < count_of(c, target)) return check_rows_inside(c, target, uint64_t(index) + 1);
  pdd_set_failure(c.pdd, "%s Table Row %u Field %s Past The %s Table", TABLE_NAMES[table], row, field,
                  TABLE_NAMES[target]);
  return PDD_INDEX_PAST_TABLE;
}

// A run of `count` rows of `target` from `first`.
int check_run(Checker& c, int table, uint32_t row, const char* field, uint32_t first, uint32_t count,
              int target) {
  if (count == 0) return PDD_OK;
  uint64_t end = uint64_t(first) + count;
  if (end <= count_of(c, target)) return check_rows_inside(c, target, end);
  pdd_set_failure(c.pdd, "%s Table Row %u Field %s Past The %s Table", TABLE_NAMES[table], row, field,
                  TABLE_NAMES[target]);
  return PDD_INDEX_PAST_TABLE;
}

int check_rate_groups(Checker& c) {
  uint32_t count = count_of(c, TABLE_RATE_GROUPS);
  if (count > GROUP_SELECTORS) {
    pdd_set_failure(c.pdd, "Rate Groups Table Row %u Beyond The %u Group Selectors", GROUP_SELECTORS,
                    GROUP_SELECTORS);
    return PDD_TOO_MANY_GROUPS;
  }
  if (int s = check_rows_inside(c, TABLE_RATE_GROUPS, count)) return s;
  for (uint32_t i = 0; i < count; ++i) {
    if (rate_group(c.t, i).divisor == 0) {
      pdd_set_failure(c.pdd, "Rate Groups Table Row %u Field divisor Zero", i);
      return PDD_ZERO_DIVISOR;
    }
  }
  return PDD_OK;
}

int check_buffers(Checker& c) {
  uint32_t count = count_of(c, TABLE_BUFFERS);
  if (int s = check_rows_inside(c, TABLE_BUFFERS, count)) return s;
  for (uint32_t i = 0; i < count; ++i) {
    BufferEntry e = buffer_entry(c.t, i);
    if (int s = check_index(c, TABLE_BUFFERS, i, "rate_group", e.rate_group, TABLE_RATE_GROUPS)) return s;
    uint32_t group = rate_group(c.t, e.rate_group).group_number;
    if (group >= GROUP_SELECTORS) {
      pdd_set_failure(c.pdd, "Rate Groups Table Row %u Field group_number Above %u", e.rate_group,
                      GROUP_SELECTORS - 1);
      return PDD_TOO_MANY_GROUPS;
    }
  }
  return PDD_OK;
}

// A copy stays inside its buffer; the copy that ends the buffer leaves room
// for the sequence and checksum words and carries the whole checksum word.
int check_copy(Checker& c, uint32_t row) {
  CopyDescriptor copy = copy_descriptor(c.t, row);
  if (int s = check_index(c, TABLE_COPY_DESCRIPTORS, row, "buffer", copy.buffer, TABLE_BUFFERS)) return s;
  uint32_t size = buffer_entry(c.t, copy.buffer).size;
  uint64_t end = uint64_t(copy.buffer_offset) + copy.length;
  if (copy.length == 0 && end != size) return PDD_OK;  // the decoder skips it
  if (end > size) {
    pdd_set_failure(c.pdd, "Copy Descriptors Table Row %u Field length Past The End Of Buffer %u", row,
                    copy.buffer);
    return PDD_COPY_OUTSIDE_BUFFER;
  }
  if (end < size) return PDD_OK;
  if (size < 8) {
    pdd_set_failure(c.pdd, "Buffers Table Row %u Field size Below 8 Bytes", copy.buffer);
    return PDD_BUFFER_END_TOO_SHORT;
  }
  if (copy.length < 4) {
    pdd_set_failure(c.pdd,
                    "Copy Descriptors Table Row %u Field length Below 4 Bytes At The End Of "
                    "Buffer %u",
                    row, copy.buffer);
    return PDD_BUFFER_END_TOO_SHORT;
  }
  return PDD_OK;
}

// Checks a message's segments and copies once, remembering the furthest
// byte past the message start that its copies read.
int check_message(Checker& c, uint32_t row, uint64_t& extent) {
  auto known = c.message_extent.find(row);
  if (known != c.message_extent.end()) {
    extent = known->second;
    return PDD_OK;
  }
  BusMessage m = bus_message(c.t, row);
  if (int s = check_run(c, TABLE_MESSAGES, row, "segment_count", m.first_segment, m.segment_count,
                        TABLE_SEGMENTS))
    return s;
  extent = 0;
  for (uint32_t k = 0; k < m.segment_count; ++k) {
    uint32_t seg_row = m.first_segment + k;
    MessageSegment seg = message_segment(c.t, seg_row);
    if (int s = check_index(c, TABLE_SEGMENTS, seg_row, "copy", seg.copy, TABLE_COPY_DESCRIPTORS)) return s;
    if (int s = check_copy(c, seg.copy)) return s;
    uint32_t length = copy_descriptor(c.t, seg.copy).length;
    if (length > 0) extent = std::max(extent, uint64_t(seg.message_offset) + length);
  }
  c.message_extent.emplace(row, extent);
  return PDD_OK;
}

int check_slot_message(Checker& c, uint32_t row) {
  SlotMessage sm = slot_message(c.t, row);
  if (int s = check_index(c, TABLE_SLOT_MESSAGES, row, "message", sm.message, TABLE_MESSAGES)) return s;
  uint64_t extent = 0;
  if (int s = check_message(c, sm.message, extent)) return s;
  if (extent > 0 && uint64_t(sm.area_offset) + extent > uint64_t(DECODE_AREA_SIZE)) {
    pdd_set_failure(c.pdd,
                    "Slot Messages Table Row %u Field area_offset: Messages Table Row %u Reads "
                    "Past The Decode Area",
                    row, sm.message);
    return PDD_COPY_OUTSIDE_AREA;
  }
  return PDD_OK;
}

// Every slot's run of slot messages; each slot message reached is checked
// once, however many slots share it.
int check_schedule(Checker& c) {
  uint32_t slots = count_of(c, TABLE_SCHEDULE);
  if (slots == 0) {
    pdd_set_failure(c.pdd, "Schedule Table Of 0 Rows");
    return PDD_NO_SCHEDULE;
  }
  if (int s = check_rows_inside(c, TABLE_SCHEDULE, slots)) return s;
  std::vector<std::pair<uint32_t, uint64_t>> runs;
  for (uint32_t i = 0; i < slots; ++i) {
    ScheduleSlot slot = schedule_slot(c.t, i);
    if (int s = check_run(c, TABLE_SCHEDULE, i, "message_count", slot.first_message, slot.message_count,
                          TABLE_SLOT_MESSAGES))
      return s;
    if (slot.message_count > 0)
      runs.emplace_back(slot.first_message, uint64_t(slot.first_message) + slot.message_count);
  }
  std::sort(runs.begin(), runs.end());
  uint64_t done = 0;  // slot message rows below this are checked
  for (const auto& run : runs) {
    for (uint64_t r = std::max<uint64_t>(run.first, done); r < run.second; ++r)
      if (int s = check_slot_message(c, uint32_t(r))) return s;
    done = std::max(done, run.second);
  }
  return PDD_OK;
}

}  // namespace

int pdd_check_reachable(Pdd& pdd) {
  Checker c{pdd, pdd.tables, {}};
  if (int s = check_schedule(c)) return s;
  if (int s = check_rate_groups(c)) return s;
  if (int s = check_buffers(c)) return s;
  return check_rows_inside(c, TABLE_MESSAGE_HEADERS, count_of(c, TABLE_MESSAGE_HEADERS));
}
