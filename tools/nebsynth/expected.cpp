// The CSV rows nebcsv should write for a generated dataset, derived from the
// dataset's own schedule rather than from its bytes: a small model of the
// receiving side tracks, per buffer half, which transmission period each
// piece holds and the validity status that the last check left, and follows
// the frame numbering, the rate-group half swaps, the checksum and sequence
// checks and the injected faults.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "base.h"
#include "synth.h"

namespace {

// Each divisor divides the ones after it, and receive_frame() relies on that: a frame due for one
// group is also due for all groups before it.
const uint32_t DIVISORS[SYNTH_GROUPS] = {1, 2, 4, 8};

struct HalfModel {
  // Both failure bits are set, 4 for the checksum and 8 for the sequence, until a check has passed
  // on this half.
  uint32_t status = 12;
  int64_t piece_period[2] = {-1, -1};  // -1: never written (zero bytes)
  uint32_t fault = 0;                  // injected bits not yet seen by a read
};

// The checksum and sequence memory belongs to the buffer and not to a half, so it carries on when
// the halves swap.
struct BufferModel {
  HalfModel half[2];
  bool sum_clean = true;   // nothing folded into the checksum since the last check
  bool sum_valid = false;  // folded pieces so far are 0, 1, ... of one transmission
  uint32_t sum_period = 0, sum_next = 0;
  uint32_t last_seq = 0, prev_seq = 0;
};

// The selector of a group names the half being written; readers take the other one.
struct ReceiverModel {
  uint32_t selector[SYNTH_GROUPS] = {};
  uint32_t last_frame = 0, prev_frame = 0;
  std::vector<BufferModel> buffers;
};

void check_buffer(const SynthOptions& o, const SynthBuffer& buf, uint32_t b, uint32_t period, BufferModel& m,
                  HalfModel& half) {
  bool checksum_fault = has_checksum_fault(o, b, period);
  // Only kinds 1 and 2 depend on the pieces received. They need an unbroken run from piece 0 to
  // the last, all of one period.
  bool sums_ok = buf.kind != 1 && buf.kind != 2 ? true : (m.sum_valid && m.sum_next == buf.pieces);
  uint32_t q = sequence_word(o, b, period);
  // A sequence word must exceed both of the last two, so one step back fails two checks. After 8
  // and 9, a 3 fails, then 4 fails against the remembered 9, and 5 passes.
  uint32_t status = (q <= m.last_seq || q <= m.prev_seq) ? 8 : 0;
  if (!sums_ok || checksum_fault) status |= 4;
  half.status = status;
  // Only injected faults are noted, not failures that follow from lost frames. A stale fault
  // counts only if the sequence check really failed.
  half.fault = (checksum_fault ? 4 : 0) | (has_stale_fault(o, b, period) && (status & 8) ? 8 : 0);
  // The older word must be saved before last_seq is overwritten, or both would hold the same
  // value.
  m.prev_seq = m.last_seq;
  m.last_seq = q;
  m.sum_clean = true;
}

void receive_piece(const SynthOptions& o, const SynthLayout& layout, ReceiverModel& r, const SlotPiece& piece,
                   uint32_t frame) {
  const SynthBuffer& buf = layout.buffers[piece.buffer];
  BufferModel& m = r.buffers[piece.buffer];
  // Whole division gives all frames of one transmission the same period: with divisor 4, frames 8
  // to 11 are period 2.
  uint32_t period = frame / buf.divisor;
  HalfModel& half = m.half[r.selector[buf.group]];
  half.piece_period[piece.piece] = period;
  // The first piece after a check opens a new sum, which is valid only if it is piece 0. If piece
  // 0 of two was lost, piece 1 opens the sum as invalid and its own check then sets bit 4.
  if (m.sum_clean) {
    m.sum_valid = piece.piece == 0;
    m.sum_period = period;
    m.sum_clean = false;
  } else {
    m.sum_valid = m.sum_valid && m.sum_period == period && m.sum_next == piece.piece;
  }
  m.sum_next = piece.piece + 1;
  // The last piece triggers the check whether or not the earlier ones arrived.
  if (piece.piece + 1 == buf.pieces) check_buffer(o, buf, piece.buffer, period, m, half);
}

// Returns false for a frame that breaks the numbering (and is not decoded).
bool receive_frame(const SynthOptions& o, const SynthLayout& layout, ReceiverModel& r, uint32_t f) {
  // A jump ahead costs one frame: after 10, frame 12 is refused and 13 accepted. A jump back costs
  // two: after 20, frame 5 is refused, 6 fails against the remembered 20, and 7 is accepted.
  bool continues = f > r.last_frame && f > r.prev_frame && f == r.last_frame + 1;
  r.prev_frame = r.last_frame;
  r.last_frame = f;
  if (!continues) {
    // The status of both halves is reset, but the piece periods stay, so rows after a gap still
    // show the old values, marked as failed. No half is swapped for such a frame.
    for (BufferModel& m : r.buffers)
      for (HalfModel& h : m.half) h.status = 12, h.fault = 0;
    return false;
  }
  // The search starts at the slowest group and stops at the first that is due, then swaps it and
  // all faster ones once. Frame 12 is not a multiple of 8 but is one of 4, so groups 0, 1 and 2
  // swap.
  for (int g = int(SYNTH_GROUPS) - 1; g >= 0; --g) {
    if (f % DIVISORS[g] != 0) continue;
    for (int i = 0; i <= g; ++i) r.selector[i] ^= 1;
    break;
  }
  for (const SlotPiece& piece : layout.slots[(f + SYNTH_SLOTS - 2) % SYNTH_SLOTS])
    receive_piece(o, layout, r, piece, f);
  return true;
}

uint32_t encode_status(uint32_t encoding, uint32_t raw) {
  static const uint32_t enc1[4] = {1, 0, 0, 0}, enc2[4] = {3, 1, 2, 0};
  // Values above 3 pass unchanged, which also keeps the table index in range.
  if (raw > 3) return raw;
  if (encoding == 1) return enc1[raw];
  if (encoding == 2) return enc2[raw];
  return raw;
}

const HalfModel& read_half(const ReceiverModel& r, const SynthLayout& layout, uint32_t b) {
  return r.buffers[b].half[r.selector[layout.buffers[b].group] ^ 1];
}

// A piece that was never written reads as zero bytes, and the test keeps the -1 from being turned
// into a huge period.
uint32_t numeric_raw(const SynthOptions& o, const SynthLayout& layout, const SynthParam& p, int64_t period) {
  return period < 0 ? 0 : param_raw(o, layout, p, uint32_t(period));
}

void append(std::string& out, const char* format, ...) NEB_PRINTF(2, 3);
void append(std::string& out, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  out += text;
}

// Value column(s) of one parameter, as nebcsv formats them.
void append_param(const SynthOptions& o, const SynthLayout& layout, const ReceiverModel& r,
                  const SynthParam& p, bool with_status, std::string& row) {
  const HalfModel& half = read_half(r, layout, p.buffer);
  int64_t period = half.piece_period[p.piece];
  uint32_t validity = half.status;
  if (p.type != PARAM_STATUS) {
    const SynthParam& s = layout.params[layout.buffers[p.buffer].own_status];
    // The buffer's own status is read from piece 0 and merged into the low two bits, clear of bits
    // 4 and 8. A stale half (8) with raw status 0 under encoding 2, which gives 3, shows 0x0b.
    validity |= encode_status(s.encoding, numeric_raw(o, layout, s, half.piece_period[0]) & 0xFF) & 3;
  }
  uint32_t raw = p.length ? 0 : numeric_raw(o, layout, p, period);
  switch (p.type) {
    case PARAM_FLOAT: {
      // The sum is formed in double and rounded to float once at the end; rounding after the
      // product as well could change the last digits.
      double product = double(raw) * double(p.scale);
      double sum = product + double(p.fbias);
      append(row, "%-14.10f, ", double(float(sum)));
      break;
    }
    case PARAM_INT:
      // The bias is added in unsigned arithmetic, where wrapping is defined: raw 2 with bias -3
      // gives 0xFFFFFFFF, printed as -1.
      append(row, "%-10d, ", int32_t(raw + uint32_t(p.ibias)));
      break;
    case PARAM_UINT:
      append(row, "%-10u, ", raw + uint32_t(p.ibias));
      break;
    case PARAM_STATUS:
      append(row, "%-10d, ", int32_t(encode_status(p.encoding, raw & 0xFF)));
      break;
    case PARAM_ENUM:
      append(row, "%-10u, ", raw & 0xFF);
      break;
    default: {
      // The block starts as zeros, which is what an unwritten piece shows. A parameter's length
      // must not exceed these 64 bytes.
      uint8_t bytes[64] = {};
      if (period >= 0) param_bytes(layout, p, uint32_t(period), bytes);
      if (p.type == PARAM_TEXT) {
        for (uint32_t i = 0; i < p.length; ++i) {
          // A comma would split the column, so it becomes an underscore, and bytes outside
          // printable ASCII become a dash. Unwritten text is therefore a row of dashes.
          uint8_t c = bytes[i] == ',' ? '_' : bytes[i];
          row += (c >= 32 && c <= 126) ? char(c) : '-';
        }
      } else {
        row += "0x";
        for (uint32_t i = 0; i < p.length; ++i) append(row, "%02x", bytes[i]);
      }
      if (with_status)
        append(row, ", 0x%02x, ", validity);
      else
        row += ", ";
      // This branch has already written its status, so it must not reach the shared append below
      // the switch.
      return;
    }
  }
  if (with_status) append(row, "0x%02x, ", validity);
}

// Row prefix: frame number and the IRIG time as the frame's BCD words give it.
void append_prefix(const SynthOptions& o, uint32_t f, std::string& row) {
  fixture::IrigWords w = frame_irig(o, f);
  // Picks the decimal digit k of a word, counted from its lowest four bits.
  auto d = [&](int word, int k) { return int((w.w[word] >> (4 * k)) & 0xF); };
  int day = d(3, 2) * 100 + d(3, 1) * 10 + d(3, 0);
  double seconds = d(1, 3) * 10 + d(1, 2) + d(1, 1) * 0.1 + d(1, 0) * 0.01 + d(0, 3) * 0.001 +
                   d(0, 2) * 0.0001 + d(0, 1) * 0.00001 + d(0, 0) * 0.000001;
  char text[64];
  // The width of 2 never pads a number with six decimals, so the leading zero is written out: 7.5
  // becomes 07.500000.
  snprintf(text, sizeof text, seconds < 10.0 ? "0%2.6f" : "%2.6f", seconds);
  // The line end comes before the row, so the file opens with an empty line and its last row has
  // no line end.
  append(row, "\n%d, %d %02d:%02d:%s, ", int32_t(f), day, d(2, 3) * 10 + d(2, 2), d(2, 1) * 10 + d(2, 0),
         text);
}

void append_row(const SynthOptions& o, const SynthLayout& layout, const ReceiverModel& r, uint32_t f,
                bool with_status, std::string& row) {
  append_prefix(o, f, row);
  for (const SelectionEntry& e : layout.selection) {
    // An entry that was not found still fills its one or two columns, which keeps the later ones
    // in place.
    if (e.param < 0)
      row += with_status ? "NOT FOUND, NOT FOUND, " : "NOT FOUND, ";
    else
      append_param(o, layout, r, layout.params[size_t(e.param)], with_status, row);
  }
}

void note_faults(const SynthLayout& layout, ReceiverModel& r, uint32_t f, FILE* faults) {
  for (uint32_t b = 0; b < r.buffers.size(); ++b) {
    // This is the half that readers see, so a fault is logged at the first frame that exposes it.
    // Clearing it afterwards keeps it from being logged again while the same half stays readable.
    HalfModel& half = r.buffers[b].half[r.selector[layout.buffers[b].group] ^ 1];
    if (half.fault & 4) fprintf(faults, "checksum %u %u\n", f, b);
    if (half.fault & 8) fprintf(faults, "stale %u %u\n", f, b);
    half.fault = 0;
  }
}

}  // namespace

std::string write_expected(const SynthOptions& o, const SynthLayout& layout) {
  std::string dir = o.out_dir + "/";
  FILE* with = fopen((dir + "expected.csv").c_str(), "wb");
  FILE* without = fopen((dir + "expected_x.csv").c_str(), "wb");
  FILE* faults = fopen((dir + "faults.txt").c_str(), "wb");
  FILE* columns = fopen((dir + "columns.txt").c_str(), "wb");
  if (!with || !without || !faults || !columns) return "cannot create the expected files in " + o.out_dir;
  for (size_t i = 0; i < layout.selection.size(); ++i) {
    const SelectionEntry& e = layout.selection[i];
    if (e.param < 0)
      fprintf(columns, "%zu -1 0 %s\n", i, e.record.name.c_str());
    else {
      const SynthParam& p = layout.params[size_t(e.param)];
      fprintf(columns, "%zu %u %d %s\n", i, p.buffer, p.type, p.name.c_str());
    }
  }
  ReceiverModel r;
  r.buffers.resize(layout.buffers.size());
  std::string row;
  for (uint32_t f : layout.frame_numbers) {
    // A frame that breaks the numbering is logged but still gets its rows. The frame must be
    // received first, since the fault log and both rows read the halves it has just swapped.
    if (!receive_frame(o, layout, r, f)) fprintf(faults, "gap %u\n", f);
    note_faults(layout, r, f, faults);
    row.clear();
    append_row(o, layout, r, f, true, row);
    fwrite(row.data(), 1, row.size(), with);
    row.clear();
    append_row(o, layout, r, f, false, row);
    fwrite(row.data(), 1, row.size(), without);
  }
  // Each fclose stands before the &&, so all four files are closed even when an earlier one fails.
  bool ok = fclose(with) == 0;
  ok = fclose(without) == 0 && ok;
  ok = fclose(faults) == 0 && ok;
  ok = fclose(columns) == 0 && ok;
  return ok ? "" : "cannot write the expected files in " + o.out_dir;
}
