// Dataset layout: buffers and their parameters, the schedule that carries
// them, the registry tables that describe it, the selection file entries and
// the recorded frame numbers.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "synth.h"

namespace {

// splitmix64: small, fast and the same on every platform.
struct Rng {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return uint32_t(next() % n); }
  double unit() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
};

const uint32_t DIVISORS[SYNTH_GROUPS] = {1, 2, 4, 8};

// The mix of value types; every type occurs in each run of the pattern.
const int TYPE_PATTERN[] = {PARAM_FLOAT,  PARAM_INT,      PARAM_UINT, PARAM_FLOAT, PARAM_ENUM,
                            PARAM_BINARY, PARAM_FLOAT,    PARAM_TEXT, PARAM_UINT,  PARAM_STATUS,
                            PARAM_FLOAT,  PARAM_BITFIELD, PARAM_INT,  PARAM_FLOAT};
const uint32_t TYPE_PATTERN_LEN = sizeof(TYPE_PATTERN) / sizeof(TYPE_PATTERN[0]);

const char* type_tag(int type) {
  switch (type) {
    case PARAM_FLOAT:
      return "FLT";
    case PARAM_BINARY:
      return "BIN";
    case PARAM_INT:
      return "INT";
    case PARAM_TEXT:
      return "TXT";
    case PARAM_UINT:
      return "UNS";
    case PARAM_STATUS:
      return "STS";
    case PARAM_ENUM:
      return "ENM";
    default:
      return "BFD";
  }
}

bool is_byte_type(int type) { return type == PARAM_BINARY || type == PARAM_TEXT || type == PARAM_BITFIELD; }

uint32_t field_mask(uint32_t width, uint32_t shift) {
  uint32_t ones = width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u);
  return ones << shift;
}

void place_field(Rng& rng, SynthParam& p, uint32_t width) {
  p.width = width;
  p.shift = width >= 32 ? 0 : rng.below(32 - width + 1);
  p.mask = field_mask(width, p.shift);
  // The stored shift counts modulo 32; now and then store it with bit 5 set.
  p.stored_shift = p.shift + (rng.below(16) == 0 ? 32 : 0);
  p.max_raw = std::ldexp(1.0, int(width)) - 1.0;
}

void shape_numeric(Rng& rng, SynthParam& p) {
  p.wave = int(rng.below(3));  // sine, ramp or triangle
  p.period_s = 2.0 + rng.unit() * 28.0;
  p.phase = rng.unit();
  switch (p.type) {
    case PARAM_FLOAT: {
      static const uint32_t widths[] = {12, 16, 20, 24};
      place_field(rng, p, widths[rng.below(4)]);
      p.center = std::round((rng.unit() * 2000.0 - 1000.0));
      p.amplitude = 1.0 + std::round(rng.unit() * 500.0);
      double max_raw = std::ldexp(1.0, int(p.width)) - 1.0;
      p.fbias = float(p.center - p.amplitude * 1.05);
      p.scale = float(p.amplitude * 2.1 / max_raw);
      p.inverse_scale = 1.0 / double(p.scale);
      break;
    }
    case PARAM_INT: {
      uint32_t width = rng.below(2) ? 16 : 32;
      place_field(rng, p, width);
      double half = width == 32 ? 1000000.0 : 30000.0;
      p.ibias = width == 32 ? 0 : -32768;
      p.center = std::round((rng.unit() - 0.5) * half * 0.5);
      p.amplitude = std::round(half * (0.2 + 0.3 * rng.unit()));
      break;
    }
    case PARAM_UINT: {
      static const uint32_t widths[] = {8, 12, 16, 24, 32};
      place_field(rng, p, widths[rng.below(5)]);
      p.ibias = rng.below(2) ? 1000 : 0;
      double max_raw = std::ldexp(1.0, int(p.width)) - 1.0;
      p.center = p.ibias + std::floor(max_raw / 2);
      p.amplitude = std::floor(max_raw * 0.45);
      break;
    }
    case PARAM_ENUM:
      place_field(rng, p, 4);
      p.wave = WAVE_STEPS;
      p.steps = 3 + rng.below(6);
      break;
    case PARAM_STATUS:
      place_field(rng, p, 2);
      p.wave = WAVE_STEPS;
      p.steps = 4;
      p.encoding = rng.below(4);
      break;
  }
}

void shape_bytes(Rng& rng, SynthParam& p) {
  if (p.type == PARAM_BINARY) p.length = rng.below(2) ? 8 : 4;
  if (p.type == PARAM_BITFIELD) p.length = 4;
  if (p.type == PARAM_TEXT) p.length = 8 + 4 * rng.below(3);
  p.period_s = 1.0;
}

// Parameters of one buffer: word 0 holds the buffer's own Status field, the
// values follow (some numeric words deliberately unaligned), and the data
// area is rounded up to whole words before the sequence and checksum words.
void lay_out_buffer(Rng& rng, uint32_t b, uint32_t count, uint32_t& type_counter, SynthLayout& layout) {
  SynthBuffer& buf = layout.buffers[b];
  uint32_t cursor = 0;
  for (uint32_t i = 0; i < count; ++i) {
    SynthParam p;
    p.buffer = b;
    p.own_status = i == 0;
    p.type = p.own_status ? PARAM_STATUS : TYPE_PATTERN[type_counter++ % TYPE_PATTERN_LEN];
    if (!is_byte_type(p.type) && i > 0 && rng.below(8) == 0) cursor += 1 + rng.below(3);
    p.offset = cursor;
    if (is_byte_type(p.type)) {
      shape_bytes(rng, p);
      cursor += p.length;
    } else {
      shape_numeric(rng, p);
      cursor += 4;
    }
    if (p.own_status) p.encoding = rng.below(4);
    p.chan = buf.chan;
    p.func = buf.func;
    p.inst = 1 + uint32_t(layout.params.size() % 4);
    p.param = uint32_t(layout.params.size()) + 1;
    char name[64];
    snprintf(name, sizeof name, "SYN_B%03u_%s%02u", b, p.own_status ? "HEALTH" : type_tag(p.type), i);
    p.name = name;
    buf.params.push_back(uint32_t(layout.params.size()));
    if (p.own_status) buf.own_status = uint32_t(layout.params.size());
    layout.params.push_back(p);
  }
  uint32_t data = (cursor + 3) & ~3u;
  buf.size = data + 8;
  buf.pieces = 1;
  buf.piece_start[0] = 0;
  buf.piece_start[1] = buf.size;
  // Slower groups may send a buffer in two pieces in consecutive frames; the
  // split lies on a value boundary.
  if (buf.divisor >= 2 && count >= 4 && rng.below(3) == 0) {
    buf.pieces = 2;
    buf.piece_start[1] = layout.params[buf.params[count / 2]].offset;
    buf.piece_start[2] = buf.size;
  }
  for (uint32_t index : buf.params) {
    SynthParam& p = layout.params[index];
    p.piece = (buf.pieces == 2 && p.offset >= buf.piece_start[1]) ? 1 : 0;
  }
}

void make_buffers(const SynthOptions& o, Rng& rng, SynthLayout& layout) {
  layout.buffers.resize(o.buffers);
  uint32_t type_counter = uint32_t(o.seed % TYPE_PATTERN_LEN);
  for (uint32_t b = 0; b < o.buffers; ++b) {
    SynthBuffer& buf = layout.buffers[b];
    buf.group = b < SYNTH_GROUPS ? b : rng.below(SYNTH_GROUPS);
    buf.divisor = DIVISORS[buf.group];
    buf.kind = (b + uint32_t(o.seed)) % 3 == 0 ? 1 : ((b + uint32_t(o.seed)) % 3 == 1 ? 2 : 0);
    buf.chan = 0x10 + b % 0xE0;
    buf.func = 0x0A00 + b;
    buf.inst = 1;
    buf.key_param = 0x800000 | b;
    uint32_t count = o.params / o.buffers + (b < o.params % o.buffers ? 1 : 0);
    lay_out_buffer(rng, b, count, type_counter, layout);
  }
}

// A piece of a buffer with divisor d and phase p travels in the frames whose
// number n has n mod d == p + j; frame n carries schedule slot (n + 8 - 2)
// mod 8, so these are the slots s with (s + 2) mod d == p + j.
bool piece_in_slot(const SynthBuffer& buf, uint32_t piece, uint32_t slot) {
  return (slot + 2) % buf.divisor == (buf.phase + piece) % buf.divisor;
}

uint32_t message_bytes(const SynthBuffer& buf, uint32_t piece) {
  return 4 + buf.piece_start[piece + 1] - buf.piece_start[piece];
}

// Chooses each buffer's phase so that the slots stay evenly loaded.
void choose_phases(SynthLayout& layout) {
  std::vector<uint32_t> order(layout.buffers.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return layout.buffers[a].size > layout.buffers[b].size; });
  uint64_t load[SYNTH_SLOTS] = {};
  for (uint32_t b : order) {
    SynthBuffer& buf = layout.buffers[b];
    uint64_t best = UINT64_MAX;
    uint32_t best_phase = 0;
    for (uint32_t phase = 0; phase + buf.pieces <= buf.divisor; ++phase) {
      buf.phase = phase;
      uint64_t worst = 0;
      for (uint32_t s = 0; s < SYNTH_SLOTS; ++s) {
        uint64_t l = load[s];
        for (uint32_t j = 0; j < buf.pieces; ++j)
          if (piece_in_slot(buf, j, s)) l += message_bytes(buf, j);
        worst = std::max(worst, l);
      }
      if (worst < best) best = worst, best_phase = phase;
    }
    buf.phase = best_phase;
    for (uint32_t s = 0; s < SYNTH_SLOTS; ++s)
      for (uint32_t j = 0; j < buf.pieces; ++j)
        if (piece_in_slot(buf, j, s)) load[s] += message_bytes(buf, j);
  }
}

// Places the messages of every slot in the decode area. A 0x6000-byte frame
// feeds two areas (0x3000 and 0x6000, 0x2F00 bytes each); a message never
// straddles them. Each area starts with 16 unused bytes.
std::string place_messages(const SynthOptions& o, SynthLayout& layout) {
  struct Area {
    uint32_t begin, end;
  };
  std::vector<Area> areas;
  if (o.frame_size == 0x6200)
    areas = {{0x3010, 0x9000}};
  else
    areas = {{0x3010, 0x5F00}, {0x6010, 0x8F00}};
  for (uint32_t s = 0; s < SYNTH_SLOTS; ++s) {
    std::vector<uint32_t> cursor;
    for (const Area& a : areas) cursor.push_back(a.begin);
    for (uint32_t b = 0; b < layout.buffers.size(); ++b) {
      const SynthBuffer& buf = layout.buffers[b];
      for (uint32_t j = 0; j < buf.pieces; ++j) {
        if (!piece_in_slot(buf, j, s)) continue;
        uint32_t bytes = message_bytes(buf, j);
        size_t a = 0;
        while (a < areas.size() && cursor[a] + bytes > areas[a].end) ++a;
        if (a == areas.size())
          return "the buffers do not fit into the frames; use fewer buffers or parameters";
        layout.slots[s].push_back({b, j, cursor[a]});
        cursor[a] += (bytes + 3) & ~3u;
      }
    }
  }
  return "";
}

// Registry rows. Table rows are appended in the order the tables are read:
// slot -> slot messages -> message -> segments -> copy descriptor -> buffer.
void build_registry_spec(const SynthOptions& o, Rng& rng, SynthLayout& layout) {
  fixture::RegistrySpec desc;
  desc.project_name = "SYNTHETIC FLIGHT";
  desc.configuration_name = "NEBSYNTH SEED " + std::to_string(o.seed);
  desc.part_number = "SYN-0001";
  desc.unit_name = "NEBSYNTH";
  desc.module_name = "GEN";
  for (uint32_t g = 0; g < SYNTH_GROUPS; ++g) desc.add_rate_group(g, DIVISORS[g]);

  // Parameter rows first, so every Status row index is known.
  std::vector<uint32_t> status_row_of_buffer(layout.buffers.size());
  uint32_t rows[16] = {};
  static const int TABLE_OF_TYPE[9] = {0, 11, 8, 12, 14, 15, 13, 10, 9};
  for (SynthParam& p : layout.params) {
    p.row = rows[TABLE_OF_TYPE[p.type]]++;
    if (p.own_status) status_row_of_buffer[p.buffer] = p.row;
  }
  for (SynthParam& p : layout.params) {
    p.status_row = status_row_of_buffer[p.buffer];
    uint32_t cp = fixture::key_chan_param(p.chan, p.param), fi = fixture::key_func_inst(p.func, p.inst);
    switch (p.type) {
      case PARAM_FLOAT:
        desc.add_float_param(cp, fi, p.offset, p.mask, p.stored_shift, p.fbias, p.scale, p.status_row,
                             p.buffer);
        break;
      case PARAM_INT:
      case PARAM_UINT:
        desc.add_int_param(p.type == PARAM_INT ? 12 : 15, cp, fi, p.offset, p.mask, p.stored_shift, p.ibias,
                           p.status_row, p.buffer);
        break;
      case PARAM_STATUS:
        desc.add_status_param(cp, fi, p.offset, p.mask, p.stored_shift, p.encoding, p.buffer);
        break;
      case PARAM_ENUM:
        desc.add_enum_param(cp, fi, p.offset, p.mask, p.stored_shift, p.status_row, p.buffer);
        break;
      default:
        desc.add_bytes_param(TABLE_OF_TYPE[p.type], cp, fi, p.offset, p.length, p.status_row, p.buffer);
    }
  }

  // Buffers, one message header each, and one bus message per piece.
  std::vector<uint32_t> message_row(layout.buffers.size() * 2);
  for (uint32_t b = 0; b < layout.buffers.size(); ++b) {
    const SynthBuffer& buf = layout.buffers[b];
    uint32_t cp = fixture::key_chan_param(buf.chan, buf.key_param);
    uint32_t fi = fixture::key_func_inst(buf.func, buf.inst);
    desc.add_buffer(cp, fi, buf.size, buf.kind, buf.group, status_row_of_buffer[b]);
    uint32_t header = desc.add_message_header(cp, fi, status_row_of_buffer[b]);
    for (uint32_t j = 0; j < buf.pieces; ++j) {
      uint32_t begin = buf.piece_start[j], end = buf.piece_start[j + 1];
      // Split the piece into 1 to 3 segments of at least 4 bytes; the
      // segment that closes the buffer keeps at least 12.
      std::vector<uint32_t> cuts = {begin};
      uint32_t wanted = rng.below(3);
      for (uint32_t c = 0; c < wanted; ++c) {
        uint32_t lo = cuts.back() + 4, hi = end - (j + 1 == buf.pieces ? 12 : 4);
        if (lo >= hi) break;
        cuts.push_back(lo + rng.below(hi - lo));
      }
      cuts.push_back(end);
      uint32_t first = uint32_t(desc.tables[3].size());
      for (size_t c = 0; c + 1 < cuts.size(); ++c) {
        uint32_t copy = desc.add_copy(cuts[c], cuts[c + 1] - cuts[c], b);
        desc.add_segment(4 + cuts[c] - begin, copy);
      }
      message_row[2 * b + j] = desc.add_message(header, uint32_t(cuts.size() - 1), first);
    }
  }
  for (uint32_t s = 0; s < SYNTH_SLOTS; ++s) {
    uint32_t first = uint32_t(desc.tables[1].size());
    for (const SlotPiece& m : layout.slots[s])
      desc.add_slot_message(m.area_offset, message_row[2 * m.buffer + m.piece]);
    desc.add_slot(uint32_t(layout.slots[s].size()), first);
  }
  layout.registry = fixture::build_registry(desc);
}

fixture::SelectionRecord selection_record(const SynthParam& p, uint32_t index, uint32_t divisor) {
  fixture::SelectionRecord r;
  r.func = int32_t(p.func);
  r.inst = int32_t(p.inst);
  r.chan = int32_t(p.chan);
  r.param = int32_t(p.param);
  r.ptype = p.type;
  r.prate = int32_t(80 / divisor);
  r.dpadr = 8 * index;
  r.dpsize = is_byte_type(p.type) ? int32_t(p.length / 4) : 1;
  r.name = p.name;
  return r;
}

// The selection names parameters of every type in turn (each type's list in
// a seeded order), with the entries that are missing from the registry
// spread over it and the first `mistyped` found entries given a wrong type.
void make_selection(const SynthOptions& o, Rng& rng, SynthLayout& layout) {
  std::vector<uint32_t> by_type[9];
  for (uint32_t i = 0; i < layout.params.size(); ++i) by_type[layout.params[i].type].push_back(i);
  for (auto& list : by_type)
    for (size_t i = list.size(); i > 1; --i) std::swap(list[i - 1], list[rng.below(uint32_t(i))]);
  std::vector<uint32_t> chosen;
  size_t taken[9] = {};
  while (chosen.size() < o.select) {
    for (int t = 1; t <= 8 && chosen.size() < o.select; ++t)
      if (taken[t] < by_type[t].size()) chosen.push_back(by_type[t][taken[t]++]);
  }
  uint32_t total = o.select + o.missing;
  uint32_t next_missing = 0, next_found = 0;
  for (uint32_t i = 0; i < total; ++i) {
    SelectionEntry e;
    bool missing_here =
        next_missing < o.missing && uint64_t(i + 1) * o.missing >= uint64_t(next_missing + 1) * total;
    if (missing_here || next_found == chosen.size()) {
      e.param = -1;
      e.record.func = 0x7F00;
      e.record.inst = 1;
      e.record.chan = 0x0F;
      e.record.param = int32_t(0x700000 + next_missing);
      e.record.ptype = PARAM_FLOAT;
      e.record.dpadr = 8 * i;
      char name[64];
      snprintf(name, sizeof name, "SYN_NOT_IN_REGISTRY_%02u", next_missing);
      e.record.name = name;
      ++next_missing;
    } else {
      e.param = int32_t(chosen[next_found]);
      const SynthParam& p = layout.params[chosen[next_found]];
      e.record = selection_record(p, i, layout.buffers[p.buffer].divisor);
      if (next_found < o.mistyped) e.record.ptype = p.type % 8 + 1;
      ++next_found;
    }
    e.ptype = e.record.ptype;
    e.dpsize = e.record.dpsize;
    layout.selection.push_back(e);
  }
}

// Recorded frame numbers: 1, 2, 3, ... with `gaps` forward jumps of 1 to 3
// missing numbers, spread over the recording after its first 40 frames.
void make_frame_numbers(const SynthOptions& o, SynthLayout& layout) {
  std::vector<uint32_t> gap_index;
  uint32_t first = std::max<uint32_t>(1, std::min<uint32_t>(40, o.frames / 4));  // frame 1 stays first
  for (uint32_t g = 0; g < o.gaps; ++g)
    gap_index.push_back(first + uint32_t(uint64_t(g + 1) * (o.frames - first) / (o.gaps + 1)));
  uint32_t number = 1;
  size_t next_gap = 0;
  for (uint32_t i = 0; i < o.frames; ++i) {
    if (next_gap < gap_index.size() && gap_index[next_gap] == i) {
      number += 1 + synth_hash(o.seed, i, 0, 0x6A7) % 3;
      layout.gap_frames.push_back(number);
      while (next_gap < gap_index.size() && gap_index[next_gap] == i) ++next_gap;
    }
    layout.frame_numbers.push_back(number++);
  }
}

}  // namespace

std::string layout_dataset(const SynthOptions& o, SynthLayout& layout) {
  if (o.buffers == 0) return "--buffers must be at least 1";
  if (o.params < o.buffers)
    return "--params must be at least --buffers (each buffer has its own Status word)";
  if (o.select > o.params) return "--select cannot name more parameters than --params";
  if (o.mistyped > o.select) return "--mistyped cannot exceed --select";
  if (o.select + o.missing > 16384) return "a selection file holds at most 16384 entries";
  if (o.frame_size != 0x6000 && o.frame_size != 0x6200) return "--frame-size must be 0x6000 or 0x6200";
  if (o.frames == 0) return "--frames must be at least 1";
  Rng rng{o.seed * 0x2545F4914F6CDD1Dull + 7};
  make_buffers(o, rng, layout);
  choose_phases(layout);
  std::string failure = place_messages(o, layout);
  if (!failure.empty()) return failure;
  build_registry_spec(o, rng, layout);
  if (layout.registry.size() >= REGISTRY_MAX_SIZE)
    return "the registry does not fit into 4 MiB; use fewer parameters";
  make_selection(o, rng, layout);
  make_frame_numbers(o, layout);
  return "";
}
