// Frame decoding: schedule slot, continuity test, segment copies into the
// write halves, checksums, and the sequence/checksum check at a buffer's end.
#include <new>
#include <utility>
#include <vector>

#include "base.h"
#include "checksum.h"
#include "pdd.h"
#include "pdd_internal.h"

namespace {

void reach_to(std::vector<uint32_t>& reach, uint32_t buffer, uint64_t end) {
  if (buffer < reach.size() && end > reach[buffer]) reach[buffer] = uint32_t(end);
}

// How far into each buffer decoding writes and the typed reads read: the
// furthest end of a copy descriptor with bytes for it, and of every
// parameter row that pdd_param_is_safe accepts (with its Status parameter's
// word). Copies that end past their buffer are left out: pdd_open_tables
// refuses those that decoding reaches, and the others are never made.
std::vector<uint32_t> buffer_reach(const Pdd& pdd, uint32_t count) {
  std::vector<uint32_t> reach(count, 0);
  uint32_t copies = pdd_rows_in_image(pdd.tables, TABLE_COPY_DESCRIPTORS);
  for (uint32_t i = 0; i < copies; ++i) {
    CopyDescriptor c = copy_descriptor(pdd.tables, i);
    if (c.length == 0 || c.buffer >= count) continue;
    uint64_t end = uint64_t(c.buffer_offset) + c.length;
    if (end <= buffer_entry(pdd.tables, c.buffer).size) reach_to(reach, c.buffer, end);
  }
  for (const ParamTypeInfo& t : PARAM_TYPES) {
    uint32_t rows = pdd_param_rows(pdd, t.code);
    for (uint32_t i = 0; i < rows; ++i) {
      ParamRow p;
      if (!pdd_param_is_safe(pdd, t.code, int32_t(i)) || !pdd_param_row(pdd, t.code, i, p)) continue;
      reach_to(reach, p.buffer, uint64_t(p.byte_offset) + (t.w_length != NO_WORD ? p.length : 4));
      ParamRow s;
      if (t.w_status_param != NO_WORD && pdd_param_row(pdd, PARAM_STATUS, p.status_param, s))
        reach_to(reach, s.buffer, uint64_t(s.byte_offset) + 4);
    }
  }
  return reach;
}

void set_up_state(BufferState& b, const BufferEntry& e, const RateGroup& g, uint8_t* block, uint32_t reserved) {
  b.data[0] = block;
  b.data[1] = block + reserved;
  b.divisor = g.divisor;
  b.group_number = g.group_number;
  b.checksum_kind = e.checksum_kind;
  b.size = e.size;
  b.reserved = reserved;
  b.sum_a = CHECKSUM_SEED;
  b.sum_b = 0;
  b.last_seq = 0;
  b.prev_seq = 0;
  b.status[0] = STATUS_NO_DATA;
  b.status[1] = STATUS_NO_DATA;
  b.rate_group = e.rate_group;
}

}  // namespace

// One state per buffer row; both halves of a buffer come from one zeroed
// block, as long as the buffer's reach. On a failed allocation everything
// made so far is released.
int pdd_setup_buffers(Pdd& pdd) {
  pdd_release(pdd);
  uint32_t count = pdd.tables.table[TABLE_BUFFERS].count;
  if (count == 0) return PDD_OK;
  pdd.buffers.reset(new (std::nothrow) BufferState[count]());
  if (pdd.buffers == nullptr) {
    pdd_set_failure(pdd, "No Memory For Buffers Table Row %u Field size", 0u);
    return PDD_OUT_OF_MEMORY;
  }
  std::vector<uint32_t> reach = buffer_reach(pdd, count);
  pdd.buffer_memory.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    BufferEntry e = buffer_entry(pdd.tables, i);
    uint64_t bytes = 2 * uint64_t(reach[i]);
    ZeroedBytes block = bytes < SIZE_MAX ? zeroed_bytes(size_t(bytes) + 1) : nullptr;
    if (block == nullptr) {
      pdd_set_failure(pdd, "No Memory For Buffers Table Row %u Field size", i);
      pdd_release(pdd);
      return PDD_OUT_OF_MEMORY;
    }
    pdd.buffer_count = i + 1;
    set_up_state(pdd.buffers[i], e, rate_group(pdd.tables, e.rate_group), block.get(), reach[i]);
    pdd.buffer_memory.push_back(std::move(block));
  }
  return PDD_OK;
}

void pdd_swap_rate_groups(Pdd& pdd, uint32_t frame_number) {
  for (uint32_t i = pdd.tables.table[TABLE_RATE_GROUPS].count; i-- > 0;) {
    if (frame_number % rate_group(pdd.tables, i).divisor == 0) {
      for (uint32_t g = 0; g <= i; ++g) pdd.selectors[g] ^= 1;
      return;
    }
  }
}

uint8_t* pdd_write_half(Pdd& pdd, const CopyDescriptor& copy) {
  BufferState& b = pdd.buffers[copy.buffer];
  return b.data[pdd.selectors[b.rate_group]];
}

void pdd_checksum_update(Pdd& pdd, uint32_t buffer, const uint8_t* bytes, uint32_t count, bool final) {
  BufferState& b = pdd.buffers[buffer];
  switch (b.checksum_kind) {
    case 1:
      running_sums(b.sum_a, b.sum_b, bytes, count);
      if (final) b.sum_a = (b.sum_b << 8) + b.sum_a;
      break;
    case 2:
      b.sum_a = crc32_raw(b.sum_a, bytes, count);
      break;
    default:
      b.sum_a = CHECKSUM_SEED;
      b.sum_b = 0;
      break;
  }
}

void pdd_end_message(Pdd& pdd, uint32_t buffer, uint32_t sequence) {
  BufferState& b = pdd.buffers[buffer];
  b.sum_a = CHECKSUM_SEED;
  b.sum_b = 0;
  b.prev_seq = b.last_seq;
  b.last_seq = sequence;
}

// The last 8 bytes of the half just written: sequence word, checksum word.
void pdd_validate_buffer(Pdd& pdd, uint32_t buffer) {
  BufferState& b = pdd.buffers[buffer];
  uint32_t h = pdd.selectors[b.rate_group];
  const uint8_t* end = b.data[h] + b.size;
  uint32_t sequence = load_u32le(end - 8);
  uint32_t checksum = load_u32le(end - 4);
  uint32_t status = 0;
  if (sequence <= b.last_seq || sequence <= b.prev_seq) status |= STATUS_STALE;
  if (b.sum_a != checksum) status |= STATUS_CHECKSUM;
  b.status[h] = status;
  b.checks += 1;
  b.checksum_mismatches += (status & STATUS_CHECKSUM) != 0;
  b.stale_words += (status & STATUS_STALE) != 0;
  pdd_end_message(pdd, buffer, sequence);
}

static void mark_all_no_data(Pdd& pdd) {
  for (uint32_t i = 0; i < pdd.buffer_count; ++i) {
    pdd.buffers[i].status[0] = STATUS_NO_DATA;
    pdd.buffers[i].status[1] = STATUS_NO_DATA;
  }
}

// Folds a segment just copied to `dest` into its buffer's checksum. The
// segment that reaches the buffer's size closes it: its last 4 bytes are
// the checksum word and stay outside the sum.
static void check_copied(Pdd& pdd, uint32_t buffer, const uint8_t* dest, uint32_t length, bool closes) {
  if (closes) {
    pdd_checksum_update(pdd, buffer, dest, length - 4, true);
    pdd_validate_buffer(pdd, buffer);
  } else {
    pdd_checksum_update(pdd, buffer, dest, length, false);
  }
}

static void copy_segment(Pdd& pdd, const uint8_t* source, const CopyDescriptor& copy) {
  uint8_t* dest = pdd_write_half(pdd, copy) + copy.buffer_offset;
  memcpy(dest, source, copy.length);
  const BufferState& b = pdd.buffers[copy.buffer];
  check_copied(pdd, copy.buffer, dest, copy.length, uint64_t(copy.buffer_offset) + copy.length == b.size);
}

static void decode_message(Pdd& pdd, const uint8_t* area, uint32_t area_offset, uint32_t message,
                           const uint8_t* read) {
  BusMessage m = bus_message(pdd.tables, message);
  for (uint32_t k = 0; k < m.segment_count; ++k) {
    MessageSegment seg = message_segment(pdd.tables, m.first_segment + k);
    CopyDescriptor copy = copy_descriptor(pdd.tables, seg.copy);
    // An empty segment that does not end its buffer changes nothing; its
    // offsets are not judged by pdd_init and are not used.
    if (copy.length == 0) continue;
    if (read != nullptr && read[copy.buffer] == 0) continue;
    copy_segment(pdd, area + uint64_t(area_offset) + seg.message_offset, copy);
  }
}

// The continuity test and the rate-group swaps of frame `f`: true, with the
// schedule slot, when the frame continues the numbering; otherwise every
// buffer is marked as holding no checked data.
static bool begin_frame(Pdd& pdd, uint32_t f, uint32_t* slot) {
  uint32_t n = pdd.tables.table[TABLE_SCHEDULE].count;
  if (n == 0) return false;  // pdd_init refuses such a registry
  *slot = (f + n - 2) % n;
  bool continues = f > pdd.last_frame && f > pdd.prev_frame && f == pdd.last_frame + 1;
  pdd.prev_frame = pdd.last_frame;
  pdd.last_frame = f;
  if (!continues) {
    mark_all_no_data(pdd);
    return false;
  }
  pdd_swap_rate_groups(pdd, f);
  return true;
}

void pdd_decode_frame_of(Pdd& pdd, const uint8_t* area, const uint8_t* read) {
  uint32_t slot = 0;
  if (!begin_frame(pdd, load_u32le(area), &slot)) return;
  ScheduleSlot s = schedule_slot(pdd.tables, slot);
  for (uint32_t k = 0; k < s.message_count; ++k) {
    SlotMessage sm = slot_message(pdd.tables, s.first_message + k);
    decode_message(pdd, area, sm.area_offset, sm.message, read);
  }
}

void pdd_decode_frame(Pdd& pdd, const uint8_t* area) { pdd_decode_frame_of(pdd, area, nullptr); }

// ------------------------------------------------------------ decode plan

// The pieces of decode-area bytes [area_offset, area_offset + length).
static void add_pieces(DecodePlan& plan, uint32_t area_offset, uint32_t length) {
  while (length > 0) {
    int64_t record_offset = -1;
    uint32_t run = decode_area_stretch(plan.frame_size, area_offset, &record_offset);
    if (run == 0 || run > length) run = length;  // nothing lies past the area (pdd_open_tables)
    uint32_t from = record_offset < 0 ? NO_RECORD : uint32_t(record_offset);
    DecodePiece* last = plan.pieces.empty() ? nullptr : &plan.pieces.back();
    bool joins = last != nullptr && plan.copies.back().piece_count > 0 &&
                 ((from == NO_RECORD && last->record_offset == NO_RECORD) ||
                  (from != NO_RECORD && last->record_offset != NO_RECORD &&
                   uint64_t(last->record_offset) + last->length == from));
    if (joins) {
      last->length += run;
    } else {
      plan.pieces.push_back({from, run});
      plan.copies.back().piece_count += 1;
    }
    area_offset += run;
    length -= run;
  }
}

// Copies of one slot; false when the plan would grow past its limit.
static bool plan_slot(const Pdd& pdd, uint32_t slot, DecodePlan& plan) {
  const RegistryTables& t = pdd.tables;
  ScheduleSlot s = schedule_slot(t, slot);
  for (uint32_t k = 0; k < s.message_count; ++k) {
    SlotMessage sm = slot_message(t, s.first_message + k);
    BusMessage m = bus_message(t, sm.message);
    for (uint32_t j = 0; j < m.segment_count; ++j) {
      MessageSegment seg = message_segment(t, m.first_segment + j);
      CopyDescriptor copy = copy_descriptor(t, seg.copy);
      if (copy.length == 0 || plan.read[copy.buffer] == 0) continue;
      if (plan.copies.size() >= DECODE_PLAN_MAX_COPIES) return false;
      uint32_t size = buffer_entry(t, copy.buffer).size;
      DecodeCopy c{copy.buffer, copy.buffer_offset,
                   copy.length, uint32_t(plan.pieces.size()),
                   0,           uint64_t(copy.buffer_offset) + copy.length == size};
      plan.copies.push_back(c);
      // pdd_open_tables has checked that the copy lies inside the area.
      add_pieces(plan, uint32_t(uint64_t(sm.area_offset) + seg.message_offset), copy.length);
    }
  }
  return true;
}

void pdd_plan_decode(const Pdd& pdd, const uint8_t* read, int32_t frame_size, DecodePlan& plan) {
  uint32_t buffers = pdd.tables.table[TABLE_BUFFERS].count;
  plan = DecodePlan{};
  plan.frame_size = frame_size;
  plan.read.assign(buffers, 1);
  if (read != nullptr) plan.read.assign(read, read + buffers);
  uint32_t slots = pdd.tables.table[TABLE_SCHEDULE].count;
  plan.slot_first.reserve(size_t(slots) + 1);
  for (uint32_t s = 0; s < slots; ++s) {
    plan.slot_first.push_back(uint32_t(plan.copies.size()));
    if (!plan_slot(pdd, s, plan)) {
      plan.slot_first.clear();
      plan.copies.clear();
      plan.pieces.clear();
      return;  // not compiled: the tables are walked
    }
  }
  plan.slot_first.push_back(uint32_t(plan.copies.size()));
  plan.compiled = true;
}

void pdd_decode_record(Pdd& pdd, const DecodePlan& plan, const uint8_t* record, DecodeArea& area) {
  if (!plan.compiled) {
    fill_decode_area(record, plan.frame_size, area);
    pdd_decode_frame_of(pdd, area.bytes, plan.read.data());
    return;
  }
  uint32_t slot = 0;
  if (!begin_frame(pdd, load_u32le(record), &slot)) return;
  const DecodeCopy* copy = plan.copies.data() + plan.slot_first[slot];
  const DecodeCopy* end = plan.copies.data() + plan.slot_first[slot + 1];
  BufferState* const buffers = pdd.buffers.get();
  for (; copy < end; ++copy) {
    BufferState& b = buffers[copy->buffer];
    uint8_t* dest = b.data[pdd.selectors[b.rate_group]] + copy->buffer_offset;
    uint8_t* at = dest;
    const DecodePiece* piece = plan.pieces.data() + copy->first_piece;
    for (uint32_t k = 0; k < copy->piece_count; ++k, ++piece) {
      if (piece->record_offset == NO_RECORD)
        memset(at, 0, piece->length);
      else
        copy_short(at, record + piece->record_offset, piece->length);
      at += piece->length;
    }
    check_copied(pdd, copy->buffer, dest, copy->length, copy->closes);
  }
}
