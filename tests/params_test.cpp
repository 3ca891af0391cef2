// Parameter lookup by key, the buffer queries, the safety check and the
// typed reads with their validity status.
#include <gtest/gtest.h>

#include <cstring>

#include "fixture.h"
#include "pdd.h"

using fixture::Bytes;
using fixture::RegistrySpec;

namespace {

// Rows and the keys expected of them are both built through this and fi, so a test compares like
// with like. The first argument is the Chan, the second the Param.
uint32_t cp(uint32_t chan, uint32_t param) { return fixture::key_chan_param(chan, param); }
uint32_t fi(uint32_t func, uint32_t inst) { return fixture::key_func_inst(func, inst); }

// Ties the fixture's set-up and release to a scope, so the release also runs when a failed ASSERT
// leaves the test early. Rows must be added to the spec before this is built from it.
struct HandPdd {
  Pdd pdd;
  explicit HandPdd(const RegistrySpec& desc) { fixture::setup_hand_pdd(pdd, desc); }
  ~HandPdd() { fixture::release_hand_pdd(pdd); }
};

// One word in the form put_half_bytes takes, so tests can place a value at a byte offset of a
// buffer half.
Bytes word_bytes(uint32_t w) {
  Bytes b;
  fixture::put_u32(b, 0, w);
  return b;
}

// Copies the bit pattern instead of converting the number: 0x3F800000 gives 1.0f, where a cast
// would give 1065353216.0f.
float as_float(uint32_t bits) {
  float f;
  memcpy(&f, &bits, 4);
  return f;
}

// The inverse of as_float. It lets a Float result sit in the same uint32_t column as the integer
// results and be compared bit for bit.
uint32_t bits_of(float f) {
  uint32_t b;
  memcpy(&b, &f, 4);
  return b;
}

// The Chan keeps 8 bits above a 24-bit Param, so 0x1FF becomes 0xFF and 0x1000005 becomes 5. Func
// and Inst keep 16 bits each, so 0x12345 becomes 0x2345. Without the cut, a high Param bit would
// spill into the Chan.
TEST(KeyPacking, DropsHighBitsOfEachPart) {
  EXPECT_EQ(pack_chan_param(0x1FF, 0x1000005), 0xFF000005u);
  EXPECT_EQ(pack_chan_param(-1, -1), 0xFFFFFFFFu);
  EXPECT_EQ(pack_func_inst(-1, 7), 0xFFFF0007u);
  EXPECT_EQ(pack_func_inst(0x12345, -1), 0x2345FFFFu);
}

// The position in the list is the type code. Codes 0 and 9 lie just outside the valid ones and
// must give the same word as -1, which is checked apart because it cannot index the list.
TEST(ParamTypeName, NamesEveryCodeAndUnknown) {
  const char* names[] = {"Unknown",      "Float",  "Binary",     "Int",      "Text",
                         "Unsigned Int", "Status", "Enumerated", "Bitfield", "Unknown"};
  for (int t = 0; t <= 9; ++t) EXPECT_STREQ(param_type_name(t), names[t]) << t;
  EXPECT_STREQ(param_type_name(-1), "Unknown");
}

// What the type table says of each type holds together: the step of each
// type shows what the type's value kind shows (convert relies on one kind
// per step), nebcsv writes exactly the HEX steps as hex digits, and each
// type is named as its registry table is.
TEST(ParamTypes, StepKindHexAndTableNameAgree) {
  // The loop below tries all five kinds on each type's step, so a step has to show its own kind
  // and also deny the other four.
  const ValueKind kinds[] = {ValueKind::FLOAT, ValueKind::SIGNED, ValueKind::UNSIGNED, ValueKind::HEX_BYTES,
                             ValueKind::TEXT_BYTES};
  for (const ParamTypeInfo& t : PARAM_TYPES) {
    // Compares addresses, not contents: the lookup has to return this very element. If two
    // elements shared a code, the later one would fail here.
    EXPECT_EQ(param_type_info(t.code), &t) << t.name;
    EXPECT_STREQ(t.name, TABLE_NAMES[t.table]);
    EXPECT_NE(t.op, RowOp::NOT_FOUND) << t.name;
    for (ValueKind k : kinds) EXPECT_EQ(row_op_shows(t.op, k), k == t.kind) << t.name << " " << int(k);
    EXPECT_EQ(param_type_is_hex(t.code), t.kind == ValueKind::HEX_BYTES) << t.name;
  }
  for (ValueKind k : kinds) EXPECT_FALSE(row_op_shows(RowOp::NOT_FOUND, k));
  // Zero and PARAM_TYPE_COUNT + 1 are the codes next to the valid range on either side. They must
  // answer false and not index past the type table.
  for (int32_t code : {0, PARAM_TYPE_COUNT + 1, -1}) EXPECT_FALSE(param_type_is_hex(code)) << code;
}

// Every field of every type's row comes back from the row iteration, and a
// row past the table is refused.
TEST(ParamRows, IterationGivesEveryFieldOfEveryType) {
  // One row goes into each type's table, so row 0 is the row to check and row 1 is the first one
  // past the end. Offsets and keys differ between the types, so a row taken from the wrong table
  // shows up.
  RegistrySpec s;
  s.add_status_param(cp(1, 1), fi(1, 1), 8, 0x30, 4, 2, 3);
  s.add_bytes_param(TABLE_BINARY, cp(2, 2), fi(2, 2), 12, 16, 0, 1);
  s.add_enum_param(cp(3, 3), fi(3, 3), 16, 0xFF, 33, 0, 2);
  s.add_float_param(cp(4, 4), fi(4, 4), 20, 0xFFFF, 0, -1.5f, 0.25f, 0, 1);
  s.add_int_param(TABLE_INT, cp(5, 5), fi(5, 5), 24, 0xFFFF0000u, 16, -7, 0, 1);
  s.add_int_param(TABLE_UINT, cp(6, 6), fi(6, 6), 28, 0xF, 0, 9, 0, 1);
  s.add_bytes_param(TABLE_TEXT, cp(7, 7), fi(7, 7), 32, 8, 0, 1);
  s.add_bytes_param(TABLE_BITFIELD, cp(8, 8), fi(8, 8), 36, 4, 0, 1);
  HandPdd h(s);

  ParamRow r;
  // ASSERT and not EXPECT, because the checks that follow read fields of r, which mean nothing if
  // the call refused.
  ASSERT_TRUE(pdd_param_row(h.pdd, PARAM_STATUS, 0, r));
  EXPECT_EQ(r.info->table, TABLE_STATUS);
  EXPECT_EQ(r.chan_param, cp(1, 1));
  EXPECT_EQ(r.byte_offset, 8u);
  EXPECT_EQ(r.mask, 0x30u);
  EXPECT_EQ(r.shift, 4u);
  EXPECT_EQ(r.encoding, 2u);
  EXPECT_EQ(r.buffer, 3u);
  ASSERT_TRUE(pdd_param_row(h.pdd, PARAM_FLOAT, 0, r));
  // The bias has its own field for Float and for Int, so -1.5 here and -7 below both come back
  // without conversion. Both fractions are exact in binary, so plain equality is enough.
  EXPECT_EQ(r.float_bias, -1.5f);
  EXPECT_EQ(r.scale, 0.25f);
  EXPECT_EQ(r.mask, 0xFFFFu);
  ASSERT_TRUE(pdd_param_row(h.pdd, PARAM_INT, 0, r));
  EXPECT_EQ(r.int_bias, -7);
  EXPECT_EQ(r.shift, 16u);
  ASSERT_TRUE(pdd_param_row(h.pdd, PARAM_ENUM, 0, r));
  // The row gives the shift as stored, 33. Reducing it to 1 belongs to the value read, which
  // MaskedValueForms checks.
  EXPECT_EQ(r.shift, 33u);
  EXPECT_EQ(r.buffer, 2u);
  for (int32_t type : {PARAM_BINARY, PARAM_TEXT, PARAM_BITFIELD}) {
    ASSERT_TRUE(pdd_param_row(h.pdd, type, 0, r)) << type;
    // r still held the Enum row's mask 0xFF before this loop, so zero shows that the call clears
    // fields a byte type does not have instead of leaving old ones.
    EXPECT_EQ(r.mask, 0u);
    EXPECT_GT(r.length, 0u);
    // The three byte rows were built with equal parts, such as cp(2, 2) and fi(2, 2), so one
    // comparison fits them all without a list of expected keys.
    EXPECT_EQ(key_chan(r.chan_param), key_param(r.chan_param));
    EXPECT_EQ(key_func(r.func_inst), key_inst(r.func_inst));
  }
  for (const ParamTypeInfo& t : PARAM_TYPES) {
    EXPECT_EQ(pdd_param_rows(h.pdd, t.code), 1u) << t.name;
    EXPECT_FALSE(pdd_param_row(h.pdd, t.code, 1, r)) << t.name;
  }
  // Codes that name no type count as having no rows, and asking for a row of one is refused.
  EXPECT_EQ(pdd_param_rows(h.pdd, 9), 0u);
  EXPECT_FALSE(pdd_param_row(h.pdd, 0, 0, r));
}

// One row per typed table, all with distinct keys, plus the tie cases.
RegistrySpec lookup_registry() {
  // Row numbers count from 0 within each table, so an index means something only together with its
  // type. The last argument is the buffer, and it differs between rows that share a key, so the
  // buffer found also tells which row matched.
  RegistrySpec s;
  s.add_rate_group(0, 1);
  s.add_buffer(cp(3, 0), fi(1, 1), 64, 0, 0, 0);
  s.add_buffer(cp(4, 0), fi(2, 2), 64, 0, 0, 0);
  s.add_status_param(cp(9, 1), fi(1, 1), 0, 3, 0, 0, 1);                     // status row 0
  s.add_status_param(cp(9, 2), fi(1, 1), 0, 3, 0, 0, 0);                     // status row 1: also Float
  s.add_bytes_param(8, cp(9, 3), fi(1, 1), 0, 4, 0, 1);                      // binary 0
  s.add_bytes_param(9, cp(9, 4), fi(1, 1), 0, 4, 0, 0);                      // bitfield 0
  s.add_enum_param(cp(9, 5), fi(1, 1), 0, 0xFF, 0, 0, 1);                    // enum 0
  s.add_float_param(cp(9, 6), fi(1, 1), 0, ~0u, 0, 0, 1, 0, 0);              // float 0
  s.add_float_param(cp(9, 2), fi(1, 1), 0, ~0u, 0, 0, 1, 0, 1);              // float 1: same key as status 1
  s.add_int_param(12, cp(9, 7), fi(1, 1), 0, ~0u, 0, 0, 0, 0);               // int 0
  s.add_int_param(12, cp(0xFF, 5), fi(0xFFFF, 0xFFFF), 0, ~0u, 0, 0, 0, 1);  // int 1
  s.add_int_param(12, cp(0xFF, 5), fi(0xFFFF, 0xFFFF), 0, ~0u, 0, 0, 0, 0);  // int 2: duplicate
  s.add_bytes_param(14, cp(9, 8), fi(1, 1), 0, 4, 0, 1);                     // text 0
  s.add_int_param(15, cp(9, 9), fi(1, 1), 0, ~0u, 0, 0, 0, 0);               // uint 0
  s.add_int_param(15, cp(9, 10), fi(1, 1), 0, ~0u, 0, 0, 0, 1);              // uint 1
  return s;
}

// The packed case searches with Func -1, Inst -1, Chan 0x1FF and Param 0x1000005. These pack to
// 0xFFFF, 0xFFFF, 0xFF and 5, the key of int rows 1 and 2, and the answer must be row 1 with its
// buffer 1.
TEST(FindParam, SearchOrderTieBreaksAndPacking) {
  HandPdd h(lookup_registry());
  struct Case {
    int32_t func, inst, chan, param;
    int32_t index, type, buffer;
  } cases[] = {
      {1, 1, 9, 1, 0, PARAM_STATUS, 1},
      {1, 1, 9, 2, 1, PARAM_STATUS, 0},  // Status wins over Float
      {1, 1, 9, 3, 0, PARAM_BINARY, 1},
      {1, 1, 9, 4, 0, PARAM_BITFIELD, 0},
      {1, 1, 9, 5, 0, PARAM_ENUM, 1},
      {1, 1, 9, 6, 0, PARAM_FLOAT, 0},
      {1, 1, 9, 7, 0, PARAM_INT, 0},
      {-1, -1, 0x1FF, 0x1000005, 1, PARAM_INT, 1},  // packed parts; lower row of a duplicate
      {1, 1, 9, 8, 0, PARAM_TEXT, 1},
      {1, 1, 9, 10, 1, PARAM_UINT, 1},
  };
  for (const Case& c : cases) {
    // Neither output may start as an answer that could be right. Zero is a real buffer number, so
    // a lookup that failed to store the buffer would go unseen if it started at 0.
    int32_t type = -7, buffer = -7;
    EXPECT_EQ(pdd_find_param(h.pdd, c.func, c.inst, c.chan, c.param, &type, &buffer), c.index) << c.param;
    EXPECT_EQ(type, c.type) << c.param;
    EXPECT_EQ(buffer, c.buffer) << c.param;
  }
}

// A caller may keep its own defaults in the outputs and test only for -1. The second search has
// the Chan and Param of status row 0 but another Inst, so both key words must match.
TEST(FindParam, MissingKeyLeavesOutputsUntouched) {
  HandPdd h(lookup_registry());
  int32_t type = 1234, buffer = 5678;
  EXPECT_EQ(pdd_find_param(h.pdd, 1, 1, 9, 99, &type, &buffer), -1);
  EXPECT_EQ(pdd_find_param(h.pdd, 1, 2, 9, 1, &type, &buffer), -1);  // func_inst differs
  EXPECT_EQ(type, 1234);
  EXPECT_EQ(buffer, 5678);
}

TEST(FindParam, EmptyAndCorruptTablesAreNotRead) {
  RegistrySpec s;
  s.add_int_param(12, cp(1, 1), fi(1, 1), 0, ~0u, 0, 0, 0, 0);
  HandPdd h(s);
  // Empty tables keep offsets that point anywhere; a count running past
  // the image is cut at its end.
  h.pdd.tables.table[TABLE_STATUS] = {0xFFFFFFF0u, 0};
  h.pdd.tables.table[TABLE_BINARY] = {REGISTRY_BYTES - 24, 0xFFFFFFFFu};
  int32_t type = 0, buffer = 0;
  // Int row 0 is still found, so the two altered tables neither give a false match nor end the
  // search early.
  EXPECT_EQ(pdd_find_param(h.pdd, 1, 1, 1, 1, &type, &buffer), 0);
  EXPECT_EQ(type, PARAM_INT);
}

TEST(BufferQueries, BufferInfoAndGroupStatusParam) {
  RegistrySpec s;
  s.add_rate_group(0, 1);
  // After the two keys come the size, checksum kind, rate group and status parameter. They are
  // read back below as 96, 2, 0 and 17.
  s.add_buffer(cp(3, 0x111), fi(1, 2), 96, 2, 0, 17);
  s.add_buffer(cp(5, 0), fi(1, 2), 32, 1, 0, 4);
  s.add_buffer(cp(6, 0), fi(7, 7), 32, 1, 0, 4);
  s.add_message_header(cp(5, 1), fi(1, 2), 11);    // Chan 5 only
  s.add_message_header(cp(3, 999), fi(1, 2), 22);  // differs from buffer 0 in Param only
  s.add_message_header(cp(3, 0), fi(1, 2), 33);    // later match: not used
  HandPdd h(s);

  BufferEntry b = pdd_buffer_info(h.pdd, 0);
  EXPECT_EQ(b.chan_param, cp(3, 0x111));
  EXPECT_EQ(b.func_inst, fi(1, 2));
  EXPECT_EQ(b.size, 96u);
  EXPECT_EQ(b.checksum_kind, 2u);
  EXPECT_EQ(b.rate_group, 0u);
  EXPECT_EQ(b.status_param, 17u);

  // For buffer 0 the search passes over the Chan 5 header and stops at the first header with Chan
  // 3 and the same func_inst, so the result is 22 and not 33.
  EXPECT_EQ(pdd_group_status_param(h.pdd, 0), 22);
  EXPECT_EQ(pdd_group_status_param(h.pdd, 1), 11);
  // Zero is the answer for "no header", so a caller cannot tell it from a header that stores 0.
  EXPECT_EQ(pdd_group_status_param(h.pdd, 2), 0);  // no header with Chan 6 and func_inst 7/7
}

// ------------------------------------------------------------ typed reads

// Buffer 0 (group 0) holds the value word at 0 and the validity Status word
// at 8; status row 0 reads that word whole (mask 0xFF, no encoding).
struct ReadSetup {
  // Left open for more rows: a test adds its own before it builds a HandPdd. Status row 0 is taken
  // here, so the first Status row a test adds is row 1, and a value row whose status row is 0 gets
  // its validity from offset 8.
  RegistrySpec desc;
  ReadSetup() {
    desc.add_rate_group(0, 1);
    desc.add_rate_group(1, 2);
    desc.add_buffer(cp(1, 0), fi(1, 1), 64, 0, 0, 0);
    desc.add_buffer(cp(2, 0), fi(1, 1), 64, 0, 1, 0);
    desc.add_status_param(cp(1, 100), fi(1, 1), 8, 0xFF, 0, 0, 0);
  }
};

// One read in numbers: mask the word, shift it, then apply the bias and scale or the encoding. The
// two bits columns change meaning with the table, so a case must be filled in for its own type.
struct MaskedCase {
  const char* what;
  int table;  // TABLE_FLOAT, TABLE_INT, TABLE_UINT, TABLE_ENUM, TABLE_STATUS
  uint32_t word, mask, shift;
  uint32_t bias_bits, scale_bits;  // Float: float bits; Int/Uint: bias; Status: encoding
  uint32_t expected;               // word delivered (Float bits; one byte for Enum/Status)
};

// Builds a new registry for each case, so no row, buffer content or status carries over from the
// one before.
uint32_t read_masked(const MaskedCase& c) {
  ReadSetup r;
  RegistrySpec& s = r.desc;
  uint32_t row = 0;
  switch (c.table) {
    case TABLE_FLOAT:
      row = s.add_float_param(cp(1, 1), fi(1, 1), 0, c.mask, c.shift, as_float(c.bias_bits),
                              as_float(c.scale_bits), 0, 0);
      break;
    case TABLE_INT:
    case TABLE_UINT:
      row = s.add_int_param(c.table, cp(1, 1), fi(1, 1), 0, c.mask, c.shift, int32_t(c.bias_bits), 0, 0);
      break;
    case TABLE_ENUM:
      row = s.add_enum_param(cp(1, 1), fi(1, 1), 0, c.mask, c.shift, 0, 0);
      break;
    case TABLE_STATUS:
      // For a Status row the bias_bits column carries the encoding. The row number returned is 1,
      // since ReadSetup has already added row 0, so the read below must use row and not 0.
      row = s.add_status_param(cp(1, 1), fi(1, 1), 0, c.mask, c.shift, c.bias_bits, 0);
      break;
  }
  HandPdd h(s);
  // Goes into half 1, because reads take the half that the group's selector does not name, and the
  // selector has not been changed here.
  fixture::put_half_bytes(h.pdd, 0, 1, 0, word_bytes(c.word));
  // The pattern shows how much was written: after a one-byte read the other three bytes must still
  // be 0xAA.
  uint32_t dest = 0xAAAAAAAA, status = 0;
  switch (c.table) {
    case TABLE_FLOAT:
      pdd_get_float(h.pdd, int32_t(row), &dest, &status);
      break;
    case TABLE_INT:
      pdd_get_int(h.pdd, int32_t(row), &dest, &status);
      break;
    case TABLE_UINT:
      pdd_get_uint(h.pdd, int32_t(row), &dest, &status);
      break;
    case TABLE_ENUM:
      pdd_get_enum(h.pdd, int32_t(row), &dest, &status);
      break;
    case TABLE_STATUS:
      pdd_get_status(h.pdd, int32_t(row), &dest, &status);
      break;
  }
  if (c.table == TABLE_ENUM || c.table == TABLE_STATUS) {
    EXPECT_EQ(dest & 0xFFFFFF00u, 0xAAAAAA00u) << c.what << ": only one byte is written";
    // Takes the low byte as the one at the address passed, which holds on a little-endian machine.
    return dest & 0xFF;
  }
  return dest;
}

// Worked example: 0x56781234 masked with 0xFFFF0000 is 0x56780000, and shifted by 16 it is 0x5678,
// or 22136. A shift of 33 counts modulo 32, so 0x10 becomes 8. With bias -65536, 65535 becomes -1,
// the pattern 0xFFFFFFFF.
TEST(TypedReads, MaskedValueForms) {
  // Float bias and scale travel as bits. The case of 3 with scale 0.5 and bias -1 gives 3 * 0.5 -
  // 1 = 0.5, so the scale applies before the bias.
  const uint32_t one = bits_of(1.0f), half = bits_of(0.5f), minus_one = bits_of(-1.0f);
  const MaskedCase cases[] = {
      {"int high half", TABLE_INT, 0x56781234, 0xFFFF0000, 16, 0, 0, 22136},
      {"int sixteen ones", TABLE_INT, 0xFFFF, 0xFFFF, 0, 0, 0, 65535},
      {"int bias -65536", TABLE_INT, 0xFFFF, 0xFFFF, 0, uint32_t(-65536), 0, 0xFFFFFFFF},
      {"int shift 33 acts as 1", TABLE_INT, 0x10, 0xFFFFFFFF, 33, 0, 0, 8},
      {"int top bit not sign-extended", TABLE_INT, 0x80000000, 0x80000000, 4, 0, 0, 0x08000000},
      {"uint wraps", TABLE_UINT, 0xFFFFFFFF, 0xFFFFFFFF, 0, 1, 0, 0},
      {"float 3*0.5-1", TABLE_FLOAT, 3, 0xFF, 0, minus_one, half, bits_of(0.5f)},
      {"float raw unsigned", TABLE_FLOAT, 0x80000000, 0xFFFFFFFF, 0, 0, one, bits_of(2147483648.0f)},
      // 16777217 + 0.5 in double rounds to 16777218 as float; float steps
      // would give 16777216.
      {"float widened to double", TABLE_FLOAT, 16777217, 0xFFFFFFFF, 0, half, one, bits_of(16777218.0f)},
      {"enum low byte", TABLE_ENUM, 0x1FF, 0xFFFF, 0, 0, 0, 0xFF},
      {"status enc 2 raw 0", TABLE_STATUS, 0, 3, 0, 2, 0, 3},
      {"status enc 2 raw 3", TABLE_STATUS, 3, 3, 0, 2, 0, 0},
      {"status enc 2 raw 1", TABLE_STATUS, 1, 3, 0, 2, 0, 1},
      {"status enc 1 raw 0", TABLE_STATUS, 0, 3, 0, 1, 0, 1},
      {"status enc 1 raw 1", TABLE_STATUS, 1, 3, 0, 1, 0, 0},
      {"status enc 1 raw 2", TABLE_STATUS, 2, 3, 0, 1, 0, 0},
      {"status enc 1 raw 3", TABLE_STATUS, 3, 3, 0, 1, 0, 0},
      {"status enc 3 raw 2", TABLE_STATUS, 2, 3, 0, 3, 0, 2},
      {"status enc 0 raw 2", TABLE_STATUS, 2, 3, 0, 0, 0, 2},
      {"status enc 4 raw 2", TABLE_STATUS, 2, 3, 0, 4, 0, 2},
      {"status enc 1 raw above 3 unchanged", TABLE_STATUS, 5, 0xFF, 0, 1, 0, 5},
      {"status low byte of raw", TABLE_STATUS, 0x302, 0xFFFF, 0, 0, 0, 2},
  };
  for (const MaskedCase& c : cases) EXPECT_EQ(read_masked(c), c.expected) << c.what;
}

TEST(TypedReads, ValidityCombinesHalfStatusAndStatusParam) {
  ReadSetup r;
  uint32_t row = r.desc.add_float_param(cp(1, 1), fi(1, 1), 0, ~0u, 0, 0, 1, 0, 0);
  uint32_t status_row = r.desc.add_status_param(cp(1, 2), fi(1, 1), 0, ~0u, 0, 0, 0);
  HandPdd h(r.desc);
  // The expected status is the half's own word with the low two bits of the Status value added by
  // OR. For 8 and 0xFD those bits are 1, giving 9; using the whole value would give 0xFD.
  struct Case {
    uint32_t half_status, status_word, expected;
  } cases[] = {{4, 3, 7}, {4, 6, 6}, {12, 0, 12}, {0, 1, 1}, {8, 0xFD, 9}};
  for (const Case& c : cases) {
    // Both the half's word and the Status value must be set on half 1, the half the read takes.
    h.pdd.buffers[0].status[1] = c.half_status;
    fixture::put_half_bytes(h.pdd, 0, 1, 8, word_bytes(c.status_word));
    uint32_t dest, status = 0xDEAD;
    pdd_get_float(h.pdd, int32_t(row), &dest, &status);
    EXPECT_EQ(status, c.expected) << c.half_status << " " << c.status_word;
  }
  // A Status read reports its half's word alone, whatever its value.
  fixture::put_half_bytes(h.pdd, 0, 1, 0, word_bytes(3));
  h.pdd.buffers[0].status[1] = 4;
  uint32_t dest = 0, status = 0;
  // Were the value 3 mixed into the status as for other types, this would report 7 and not 4.
  pdd_get_status(h.pdd, int32_t(status_row), &dest, &status);
  EXPECT_EQ(dest & 0xFF, 3u);
  EXPECT_EQ(status, 4u);
}

TEST(TypedReads, HalfFollowsEachBuffersOwnSelector) {
  ReadSetup r;
  // Value in buffer 0 (group 0), its Status parameter in buffer 1 (group 1).
  uint32_t status_row = r.desc.add_status_param(cp(2, 1), fi(1, 1), 0, 3, 0, 0, 1);
  // The value row points at status_row, not at the usual row 0, so value and validity come from
  // buffers in different rate groups.
  uint32_t row = r.desc.add_int_param(12, cp(1, 1), fi(1, 1), 4, ~0u, 0, 0, status_row, 0);
  HandPdd h(r.desc);
  // The four words all differ, so a result names the half it was read from: 100 or 200 for the
  // value, 1 or 2 for the validity.
  fixture::put_half_bytes(h.pdd, 0, 0, 4, word_bytes(100));
  fixture::put_half_bytes(h.pdd, 0, 1, 4, word_bytes(200));
  fixture::put_half_bytes(h.pdd, 1, 0, 0, word_bytes(1));
  fixture::put_half_bytes(h.pdd, 1, 1, 0, word_bytes(2));
  h.pdd.buffers[0].status[0] = 0;
  h.pdd.buffers[0].status[1] = 4;

  int32_t value = 0;
  uint32_t status = 0;
  pdd_get_int(h.pdd, int32_t(row), &value, &status);
  EXPECT_EQ(value, 200);
  // The 4 is the word of buffer 0's half 1 and the 2 is the Status value in buffer 1's half 1.
  EXPECT_EQ(status, 4u | 2u);

  h.pdd.selectors[0] = 1;  // group 0 now writes half 1: reads see half 0
  pdd_get_int(h.pdd, int32_t(row), &value, &status);
  EXPECT_EQ(value, 100);
  EXPECT_EQ(status, 0u | 2u);  // Status parameter still from buffer 1's half 1

  // Now group 1 also reads half 0. The validity value there is 1, and buffer 0's half 0 adds 0, so
  // the status is 1.
  h.pdd.selectors[1] = 1;
  pdd_get_int(h.pdd, int32_t(row), &value, &status);
  EXPECT_EQ(status, 1u);
}

TEST(TypedReads, ByteValuesCopyLengthBytes) {
  ReadSetup r;
  // Starts at offset 1 with length 3, so from "xabcy" it must deliver "abc" without the bytes on
  // either side.
  uint32_t text = r.desc.add_bytes_param(14, cp(1, 1), fi(1, 1), 1, 3, 0, 0);
  uint32_t empty = r.desc.add_bytes_param(8, cp(1, 2), fi(1, 1), 1, 0, 0, 0);
  uint32_t bits = r.desc.add_bytes_param(9, cp(1, 3), fi(1, 1), 0, 5, 0, 0);
  HandPdd h(r.desc);
  fixture::put_half_bytes(h.pdd, 0, 1, 0, Bytes{'x', 'a', 'b', 'c', 'y'});
  // A half without data carries a non-zero word of its own. Clearing it leaves the Status value 2,
  // stored at offset 8 below, as the only source of the status.
  h.pdd.buffers[0].status[1] = 0;
  fixture::put_half_bytes(h.pdd, 0, 1, 8, word_bytes(2));

  uint8_t dest[8];
  uint32_t status = 0;
  memset(dest, 0xEE, sizeof dest);
  pdd_get_text(h.pdd, int32_t(text), dest, &status);
  // The fourth byte still holds the fill, so the copy stops at its length and adds no terminator.
  EXPECT_EQ(Bytes(dest, dest + 4), (Bytes{'a', 'b', 'c', 0xEE}));
  EXPECT_EQ(status, 2u);

  memset(dest, 0xEE, sizeof dest);
  pdd_get_binary(h.pdd, int32_t(empty), dest, &status);
  EXPECT_EQ(dest[0], 0xEE);  // length 0 writes nothing
  // The status is still reported when there are no bytes to copy.
  EXPECT_EQ(status, 2u);

  pdd_get_bitfield(h.pdd, int32_t(bits), dest, &status);
  // No new fill is needed before this read, since the empty read left dest as it was. The sixth
  // byte shows the copy ended after five.
  EXPECT_EQ(Bytes(dest, dest + 6), (Bytes{'x', 'a', 'b', 'c', 'y', 0xEE}));
}

// Nothing is decoded, so the raw word is 0 and the value is 0 * 3.0 + 2.5 = 2.5. A caller has to
// look at the status, 12, to know that this is not a measurement.
TEST(TypedReads, UntouchedBuffersReadAsBiasWithNoDataStatus) {
  ReadSetup r;
  uint32_t row = r.desc.add_float_param(cp(1, 1), fi(1, 1), 0, ~0u, 0, 2.5f, 3.0f, 0, 0);
  HandPdd h(r.desc);
  float value = 0;
  uint32_t status = 0;
  pdd_get_float(h.pdd, int32_t(row), &value, &status);
  EXPECT_EQ(value, 2.5f);
  EXPECT_EQ(status, 12u);
}

// ------------------------------------------------------------ safety check

TEST(ParamIsSafe, ValueAndStatusSpansMustLieInsideTheirBuffers) {
  // A row is usable only if its own bytes and its status row's word both lie in existing buffers
  // with a usable group number. The rows below mostly break one of these conditions at a time.
  RegistrySpec s;
  s.add_rate_group(0, 1);
  s.add_rate_group(7, 1);                                          // group number past the selectors
  s.add_buffer(cp(1, 0), fi(1, 1), 64, 0, 0, 0);                   // buffer 0
  s.add_buffer(cp(2, 0), fi(1, 1), 64, 0, 1, 0);                   // buffer 1: bad group number
  // A word at 60 ends at 60 + 4 = 64, exactly the buffer's size, and is accepted. At 61 it would
  // end at 65.
  s.add_status_param(cp(1, 1), fi(1, 1), 60, ~0u, 0, 0, 0);        // 0: last word
  s.add_status_param(cp(1, 2), fi(1, 1), 61, ~0u, 0, 0, 0);        // 1: one byte out
  s.add_status_param(cp(1, 3), fi(1, 1), 0, ~0u, 0, 0, 5);         // 2: no such buffer
  s.add_status_param(cp(1, 4), fi(1, 1), 0, ~0u, 0, 0, 1);         // 3: bad group number
  s.add_int_param(12, cp(1, 5), fi(1, 1), 60, ~0u, 0, 0, 0, 0);    // int 0: fine
  s.add_int_param(12, cp(1, 6), fi(1, 1), 61, ~0u, 0, 0, 0, 0);    // int 1: value out
  s.add_int_param(12, cp(1, 7), fi(1, 1), 0, ~0u, 0, 0, 1, 0);     // int 2: status value out
  s.add_int_param(12, cp(1, 8), fi(1, 1), 0, ~0u, 0, 0, 9, 0);     // int 3: no such status row
  s.add_int_param(12, cp(1, 9), fi(1, 1), 0, ~0u, 0, 0, 2, 0);     // int 4: status buffer missing
  s.add_bytes_param(14, cp(2, 1), fi(1, 1), 60, 4, 0, 0);          // text 0: ends at size
  s.add_bytes_param(14, cp(2, 2), fi(1, 1), 60, 5, 0, 0);          // text 1: one past
  // 1 + 0xFFFFFFFF is 0 in 32 bits and would seem to lie inside the 64 bytes, so the end has to be
  // worked out in a wider type or by subtraction.
  s.add_bytes_param(14, cp(2, 3), fi(1, 1), 1, 0xFFFFFFFF, 0, 0);  // text 2: wraps in 32 bits
  s.add_bytes_param(14, cp(2, 4), fi(1, 1), 64, 0, 0, 0);          // text 3: empty at the end
  // The value itself lies in buffer 0 and fits. The refusal comes only from status row 3, whose
  // buffer has the bad group number.
  s.add_float_param(cp(3, 1), fi(1, 1), 0, ~0u, 0, 0, 1, 3, 0);    // float 0: status bad group
  s.add_enum_param(cp(3, 2), fi(1, 1), 0, ~0u, 0, 0, 1);           // enum 0: bad group
  HandPdd h(s);
  struct Case {
    int32_t type, row;
    bool safe;
  } cases[] = {
      {PARAM_STATUS, 0, true},
      {PARAM_STATUS, 1, false},
      {PARAM_STATUS, 2, false},
      {PARAM_STATUS, 3, false},
      {PARAM_STATUS, 4, false},
      {PARAM_STATUS, -1, false},
      {PARAM_INT, 0, true},
      {PARAM_INT, 1, false},
      {PARAM_INT, 2, false},
      {PARAM_INT, 3, false},
      {PARAM_INT, 4, false},
      {PARAM_INT, 5, false},
      {PARAM_TEXT, 0, true},
      {PARAM_TEXT, 1, false},
      {PARAM_TEXT, 2, false},
      {PARAM_TEXT, 3, true},
      {PARAM_FLOAT, 0, false},
      {PARAM_ENUM, 0, false},
      {PARAM_UINT, 0, false},
      {9, 0, false},
      {0, 0, false},
  };
  // The list also asks for rows that do not exist: -1, the row just past the end of the Status and
  // Int tables, row 0 of the empty Uint table, and the codes 9 and 0, which are no types. All must
  // answer false without reading a row.
  for (const Case& c : cases)
    EXPECT_EQ(pdd_param_is_safe(h.pdd, c.type, c.row), c.safe) << c.type << " row " << c.row;
}

}  // namespace
