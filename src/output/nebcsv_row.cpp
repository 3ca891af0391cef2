// nebcsv's rows made from frame captures: the bytes write_csv_row makes
// from the buffers, from the read plan's copies alone, so they can be made
// on any thread in any order.
#include <algorithm>
#include <cstring>

#include "base.h"
#include "engine.h"
#include "number_format.h"
#include "output.h"
#include "pdd.h"
#include "recording.h"
#include "row_text.h"

using namespace rowtext;

namespace {

inline char* put_separator(char* p) {
  *p++ = ',';
  *p++ = ' ';
  return p;
}

}  // namespace

void nebcsv_rows_plan(const ReadPlan& plan, NebcsvRowPlan& rows) {
  rows = NebcsvRowPlan{};
  rows.row_bytes_max = PREFIX_MAX;
  for (const RowStep& s : plan.steps) {
    // Room for two texts is counted even without group_status, when nebcsv_row_of_capture writes
    // only one.
    uint64_t room = 2 * NOT_FOUND_LENGTH;
    if (s.op != RowOp::NOT_FOUND) room = entry_room(row_op_kind(s.op), s.shown);
    // The clamp never affects a row that gets made: an entry above UINT32_MAX bytes also takes
    // row_bytes_max, summed from the unclamped room, past NEBCSV_ROW_LIMIT, and from_captures ends
    // false.
    rows.room.push_back(uint32_t(std::min<uint64_t>(room, UINT32_MAX)));
    rows.row_bytes_max += room;
  }
  rows.from_captures = plan.from_captures && rows.row_bytes_max <= NEBCSV_ROW_LIMIT;
}

uint32_t nebcsv_row_of_capture(const ReadPlan& plan, const NebcsvRowPlan& rows, const uint8_t* capture, char* out,
                               uint64_t* reach) {
  char* p = put_prefix(out, capture_frame_number(capture), capture_time(capture));
  const bool group_status = plan.group_status;
  uint64_t most = PREFIX_MAX;
  for (size_t k = 0; k < plan.steps.size(); ++k) {
    const RowStep& s = plan.steps[k];
    // A step counts with its whole room from where the row stands, even if its text turns out
    // shorter, so this is a running maximum and not the row's length: 100 bytes made and a room of
    // 40 raise it to at least 140.
    most = std::max<uint64_t>(most, uint64_t(p - out) + rows.room[k]);
    switch (s.op) {
      case RowOp::NOT_FOUND:
        p = put_text(p, NOT_FOUND, NOT_FOUND_LENGTH);
        // The second text takes the place of the status column; the continue skips put_separator
        // and put_status_column below.
        if (group_status) p = put_text(p, NOT_FOUND, NOT_FOUND_LENGTH);
        continue;
      case RowOp::FLOAT:
        p = numfmt::put_float_fixed10(p, read_plan_float(capture, s));
        break;
      case RowOp::INT:
        p = numfmt::put_int_left(p, int32_t(read_plan_masked(capture, s) + s.int_bias), 10);
        break;
      case RowOp::UINT:
        p = numfmt::put_uint_left(p, read_plan_masked(capture, s) + s.int_bias, 10);
        break;
      case RowOp::ENUM:
        // Only the low byte is printed: 0x103 would come out as 3.
        p = numfmt::put_uint_left(p, uint8_t(read_plan_masked(capture, s)), 10);
        break;
      case RowOp::STATUS:
        p = numfmt::put_int_left(p, read_plan_status_value(capture, s), 10);
        break;
      case RowOp::HEX:
        p = put_hex_bytes(p, capture + s.at, s.copied);
        // Zero bytes keep the column at its planned width: copied 2 and shown 4 give two captured
        // bytes and two zeros.
        for (uint32_t i = s.copied; i < s.shown; ++i) p = numfmt::put_hex_byte(p, 0);
        break;
      case RowOp::TEXT: {
        const uint8_t* bytes = capture + s.at;
        for (uint32_t i = 0; i < s.copied; ++i) *p++ = text_byte(bytes[i]);
        for (uint32_t i = s.copied; i < s.shown; ++i) *p++ = text_byte(0);
        break;
      }
    }
    p = put_separator(p);
    if (group_status) p = put_status_column(p, read_plan_step_status(capture, s));
  }
  *reach = most;
  return uint32_t(p - out);
}
