// Registry checks beyond the header: everything the buffer set-up and the
// frame decoder read, so that a registry can never make them reach outside
// the image, the decode area or a buffer, or divide by zero. Rows that
// nothing reaches are not judged. All sums are taken in 64 bits.
#include <algorithm>
#include <vector>

#include "pdd.h"
#include "pdd_internal.h"
#include "recording.h"

namespace {

struct Checker {
  Pdd& pdd;
  const RegistryTables& t;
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

using Runs = std::vector<std::pair<uint64_t, uint64_t>>;  // [first, end) row runs

// Calls `visit` once for every row covered by at least one run.
template <typename Visit>
int for_each_covered_row(Runs& runs, Visit visit) {
  std::sort(runs.begin(), runs.end());
  uint64_t done = 0;  // rows below this are visited
  for (const auto& run : runs) {
    for (uint64_t r = std::max(run.first, done); r < run.second; ++r)
      if (int s = visit(uint32_t(r))) return s;
    done = std::max(done, run.second);
  }
  return PDD_OK;
}

// Furthest byte past its message's start that each reached segment row reads
// (0 for empty segments, which are not copied), with maxima over row ranges.
// Messages may share long runs of segments, so a range query keeps the check
// near-linear in the table sizes.
struct SegmentReach {
  size_t n = 0;
  std::vector<uint64_t> tree;  // bottom-up range-maximum tree, leaves at n..2n-1
  explicit SegmentReach(size_t rows) : n(rows), tree(2 * rows, 0) {}
  void set(size_t row, uint64_t value) { tree[n + row] = value; }
  void build() {
    for (size_t i = n; i-- > 1;) tree[i] = std::max(tree[2 * i], tree[2 * i + 1]);
  }
  uint64_t max_over(size_t first, size_t end) const {
    uint64_t m = 0;
    for (size_t l = first + n, r = end + n; l < r; l /= 2, r /= 2) {
      if (l & 1) m = std::max(m, tree[l++]);
      if (r & 1) m = std::max(m, tree[--r]);
    }
    return m;
  }
};

int check_segment(Checker& c, uint32_t row, SegmentReach& reach) {
  MessageSegment seg = message_segment(c.t, row);
  if (int s = check_index(c, TABLE_SEGMENTS, row, "copy", seg.copy, TABLE_COPY_DESCRIPTORS)) return s;
  if (int s = check_copy(c, seg.copy)) return s;
  uint32_t length = copy_descriptor(c.t, seg.copy).length;
  reach.set(row, length > 0 ? uint64_t(seg.message_offset) + length : 0);
  return PDD_OK;
}

// The messages that the reached slot messages name, their segment runs, every
// segment and copy in them, and the decode-area reach of each slot message.
int check_messages(Checker& c, Runs& slot_message_runs) {
  std::vector<uint32_t> messages;
  if (int s = for_each_covered_row(slot_message_runs, [&](uint32_t r) {
        SlotMessage sm = slot_message(c.t, r);
        messages.push_back(sm.message);
        return check_index(c, TABLE_SLOT_MESSAGES, r, "message", sm.message, TABLE_MESSAGES);
      }))
    return s;
  std::sort(messages.begin(), messages.end());
  messages.erase(std::unique(messages.begin(), messages.end()), messages.end());
  Runs segment_runs;
  uint64_t segment_rows = 0;
  for (uint32_t m : messages) {
    BusMessage bm = bus_message(c.t, m);
    if (int s = check_run(c, TABLE_MESSAGES, m, "segment_count", bm.first_segment, bm.segment_count,
                          TABLE_SEGMENTS))
      return s;
    if (bm.segment_count == 0) continue;
    uint64_t end = uint64_t(bm.first_segment) + bm.segment_count;
    segment_runs.emplace_back(bm.first_segment, end);
    segment_rows = std::max(segment_rows, end);  // inside the image: under 2^20 rows
  }
  SegmentReach reach{size_t(segment_rows)};
  if (int s = for_each_covered_row(segment_runs, [&](uint32_t r) { return check_segment(c, r, reach); }))
    return s;
  reach.build();
  return for_each_covered_row(slot_message_runs, [&](uint32_t r) {
    SlotMessage sm = slot_message(c.t, r);
    BusMessage bm = bus_message(c.t, sm.message);
    if (bm.segment_count == 0) return PDD_OK;
    uint64_t extent = reach.max_over(bm.first_segment, uint64_t(bm.first_segment) + bm.segment_count);
    if (extent > 0 && uint64_t(sm.area_offset) + extent > uint64_t(DECODE_AREA_SIZE)) {
      pdd_set_failure(c.pdd,
                      "Slot Messages Table Row %u Field area_offset: Messages Table Row %u Reads "
                      "Past The Decode Area",
                      r, sm.message);
      return PDD_COPY_OUTSIDE_AREA;
    }
    return PDD_OK;
  });
}

// Every slot's run of slot messages and all that hangs from them; each row
// reached is checked once, however many slots or messages share it.
int check_schedule(Checker& c) {
  uint32_t slots = count_of(c, TABLE_SCHEDULE);
  if (slots == 0) {
    pdd_set_failure(c.pdd, "Schedule Table Of 0 Rows");
    return PDD_NO_SCHEDULE;
  }
  if (int s = check_rows_inside(c, TABLE_SCHEDULE, slots)) return s;
  Runs runs;
  for (uint32_t i = 0; i < slots; ++i) {
    ScheduleSlot slot = schedule_slot(c.t, i);
    if (int s = check_run(c, TABLE_SCHEDULE, i, "message_count", slot.first_message, slot.message_count,
                          TABLE_SLOT_MESSAGES))
      return s;
    if (slot.message_count > 0)
      runs.emplace_back(slot.first_message, uint64_t(slot.first_message) + slot.message_count);
  }
  return check_messages(c, runs);
}

}  // namespace

int pdd_check_reachable(Pdd& pdd) {
  Checker c{pdd, pdd.tables};
  if (int s = check_schedule(c)) return s;
  if (int s = check_rate_groups(c)) return s;
  if (int s = check_buffers(c)) return s;
  return check_rows_inside(c, TABLE_MESSAGE_HEADERS, count_of(c, TABLE_MESSAGE_HEADERS));
}
