// Parameter access: the table of parameter types, lookup of a parameter by
// its four-part key, the buffer queries used by the selection loader, the
// safety check of a parameter row, row iteration, and the eight typed reads
// from the half of a buffer that decoding is not writing.
#include <cstring>

#include "base.h"
#include "pdd.h"
#include "pdd_internal.h"

namespace {

// Word `word` of row `row` of `table`. The caller keeps the row inside the
// image (rows_in_image, or a row pdd_param_is_safe has accepted).
inline uint32_t row_word(const RegistryTables& t, int table, uint32_t row, uint32_t word) {
  uint64_t at = uint64_t(t.table[table].offset) + uint64_t(row) * TABLE_ROW_BYTES[table] + 4u * word;
  return load_u32le(t.image->bytes + at);
}

uint32_t rows_in_image(const RegistryTables& t, int table) { return pdd_rows_in_image(t, table); }

constexpr uint32_t W_OFFSET = 2;  // byte_offset, in every parameter row

// The read half of buffer `b` and that half's status word.
inline const uint8_t* read_half_of(const Pdd& pdd, uint32_t b, uint32_t* half_status) {
  const BufferState& s = pdd.buffers[b];
  uint32_t h = read_half(pdd, s);
  *half_status = s.status[h];
  return s.data[h];
}

// (word AND mask) >> (shift mod 32), never sign-extended.
inline uint32_t masked_field(const Pdd& pdd, const ParamTypeInfo& t, uint32_t row, const uint8_t* half) {
  const RegistryTables& r = pdd.tables;
  uint32_t w = load_u32le(half + row_word(r, t.table, row, W_OFFSET));
  return (w & row_word(r, t.table, row, t.w_mask)) >> (row_word(r, t.table, row, t.w_shift) & 31u);
}

// Positions in PARAM_TYPES (lookup order), checked where the table stands.
enum : int { AT_STATUS, AT_BINARY, AT_BITFIELD, AT_ENUM, AT_FLOAT, AT_INT, AT_TEXT, AT_UINT };

const ParamTypeInfo& STATUS_TYPE = PARAM_TYPES[AT_STATUS];

// The converted value of Status row `row` and its half's status word.
inline uint8_t status_value(const Pdd& pdd, uint32_t row, uint32_t* half_status) {
  const ParamTypeInfo& t = STATUS_TYPE;
  uint32_t buffer = row_word(pdd.tables, t.table, row, t.w_buffer);
  const uint8_t* half = read_half_of(pdd, buffer, half_status);
  uint8_t v = uint8_t(masked_field(pdd, t, row, half));
  uint32_t encoding = row_word(pdd.tables, t.table, row, t.w_encoding);
  return convert_status(v, encoding);
}

// Validity of a value: its half's status word OR the low two bits of its
// Status parameter's converted value.
inline uint32_t value_validity(const Pdd& pdd, uint32_t half_status, uint32_t status_row) {
  uint32_t ignored;
  return half_status | (status_value(pdd, status_row, &ignored) & 3u);
}

// The read half of a row's buffer, and its validity (for all but Status).
struct RowRead {
  const uint8_t* half;
  uint32_t half_status;
};

inline RowRead open_row(const Pdd& pdd, const ParamTypeInfo& t, uint32_t row) {
  RowRead r;
  r.half = read_half_of(pdd, row_word(pdd.tables, t.table, row, t.w_buffer), &r.half_status);
  return r;
}

inline uint32_t row_validity(const Pdd& pdd, const ParamTypeInfo& t, uint32_t row, const RowRead& r) {
  return value_validity(pdd, r.half_status, row_word(pdd.tables, t.table, row, t.w_status_param));
}

void read_bytes(const Pdd& pdd, const ParamTypeInfo& t, int32_t row, void* dest, uint32_t* status) {
  uint32_t i = uint32_t(row);
  RowRead r = open_row(pdd, t, i);
  uint32_t length = row_word(pdd.tables, t.table, i, t.w_length);
  if (length > 0) memcpy(dest, r.half + row_word(pdd.tables, t.table, i, W_OFFSET), length);
  *status = row_validity(pdd, t, i, r);
}

// Sum raw + bias of an Int or Unsigned Int row, wrapping in 32 bits.
void read_int_word(const Pdd& pdd, const ParamTypeInfo& t, int32_t row, void* dest, uint32_t* status) {
  uint32_t i = uint32_t(row);
  RowRead r = open_row(pdd, t, i);
  uint32_t v = masked_field(pdd, t, i, r.half) + row_word(pdd.tables, t.table, i, t.w_bias);
  memcpy(dest, &v, 4);
  *status = row_validity(pdd, t, i, r);
}

// True when a row index lies inside its table and the image.
bool row_exists(const Pdd& pdd, int table, uint32_t row) { return row < rows_in_image(pdd.tables, table); }

// True when buffer row `b` exists, its rate group row exists with a group
// number that names one of the selectors, and bytes [offset, offset+length)
// lie inside its size: what the buffer states that pdd_setup_buffers makes
// from these rows hold, so the check can be made before they exist.
bool span_in_buffer(const Pdd& pdd, uint32_t b, uint32_t offset, uint64_t length) {
  if (!row_exists(pdd, TABLE_BUFFERS, b)) return false;
  BufferEntry e = buffer_entry(pdd.tables, b);
  if (!row_exists(pdd, TABLE_RATE_GROUPS, e.rate_group)) return false;
  if (rate_group(pdd.tables, e.rate_group).group_number >= GROUP_SELECTORS) return false;
  return uint64_t(offset) + length <= e.size;
}

}  // namespace

uint32_t pdd_rows_in_image(const RegistryTables& t, int table) {
  const TableView& v = t.table[table];
  if (t.image == nullptr || v.count == 0 || v.offset >= REGISTRY_BYTES) return 0;
  uint64_t fit = (uint64_t(REGISTRY_BYTES) - v.offset) / TABLE_ROW_BYTES[table];
  return fit < v.count ? uint32_t(fit) : v.count;
}

// Row layouts (words after the two key words and the byte offset):
//
//   Binary/Bitfield/Text (24): length status_param buffer
//   Enum (28):                 mask shift status_param buffer
//   Float (36):                mask shift bias scale status_param buffer
//   Int/Uint (32):             mask shift bias status_param buffer
//   Status (32):               mask shift encoding (unused) buffer
constexpr uint8_t N = NO_WORD;
constexpr ParamTypeInfo PARAM_TYPES[PARAM_TYPE_COUNT] = {
    // code, name, table; kind, op, value bytes; mask, shift, bias, scale, length, encoding, status, buffer
    {PARAM_STATUS, TABLE_NAMES[TABLE_STATUS], TABLE_STATUS, ValueKind::SIGNED, RowOp::STATUS, 1, 3, 4, N, N,
     N, 5, N, 7, pdd_get_status},
    {PARAM_BINARY, TABLE_NAMES[TABLE_BINARY], TABLE_BINARY, ValueKind::HEX_BYTES, RowOp::HEX, 0, N, N, N, N,
     3, N, 4, 5, pdd_get_binary},
    {PARAM_BITFIELD, TABLE_NAMES[TABLE_BITFIELD], TABLE_BITFIELD, ValueKind::HEX_BYTES, RowOp::HEX, 0, N, N,
     N, N, 3, N, 4, 5, pdd_get_bitfield},
    {PARAM_ENUM, TABLE_NAMES[TABLE_ENUM], TABLE_ENUM, ValueKind::UNSIGNED, RowOp::ENUM, 1, 3, 4, N, N, N, N,
     5, 6, pdd_get_enum},
    {PARAM_FLOAT, TABLE_NAMES[TABLE_FLOAT], TABLE_FLOAT, ValueKind::FLOAT, RowOp::FLOAT, 4, 3, 4, 5, 6, N, N,
     7, 8, pdd_get_float},
    {PARAM_INT, TABLE_NAMES[TABLE_INT], TABLE_INT, ValueKind::SIGNED, RowOp::INT, 4, 3, 4, 5, N, N, N, 6, 7,
     pdd_get_int},
    {PARAM_TEXT, TABLE_NAMES[TABLE_TEXT], TABLE_TEXT, ValueKind::TEXT_BYTES, RowOp::TEXT, 0, N, N, N, N, 3, N,
     4, 5, pdd_get_text},
    {PARAM_UINT, TABLE_NAMES[TABLE_UINT], TABLE_UINT, ValueKind::UNSIGNED, RowOp::UINT, 4, 3, 4, 5, N, N, N,
     6, 7, pdd_get_uint},
};

static_assert(PARAM_TYPES[AT_STATUS].code == PARAM_STATUS && PARAM_TYPES[AT_BINARY].code == PARAM_BINARY &&
              PARAM_TYPES[AT_BITFIELD].code == PARAM_BITFIELD && PARAM_TYPES[AT_ENUM].code == PARAM_ENUM &&
              PARAM_TYPES[AT_FLOAT].code == PARAM_FLOAT && PARAM_TYPES[AT_INT].code == PARAM_INT &&
              PARAM_TYPES[AT_TEXT].code == PARAM_TEXT && PARAM_TYPES[AT_UINT].code == PARAM_UINT);

const ParamTypeInfo* param_type_info(int32_t type) {
  // Position in PARAM_TYPES by type code (1..8); asked for every value a
  // row reads from the buffers.
  static constexpr int8_t AT_OF_CODE[PARAM_TYPE_COUNT + 1] = {
      -1, AT_FLOAT, AT_BINARY, AT_INT, AT_TEXT, AT_UINT, AT_STATUS, AT_ENUM, AT_BITFIELD};
  return type >= 1 && type <= PARAM_TYPE_COUNT ? &PARAM_TYPES[AT_OF_CODE[type]] : nullptr;
}

const char* param_type_name(int32_t type) {
  const ParamTypeInfo* t = param_type_info(type);
  return t == nullptr ? "Unknown" : t->name;
}

bool row_op_shows(RowOp op, ValueKind kind) {
  for (const ParamTypeInfo& t : PARAM_TYPES)
    if (t.op == op) return t.kind == kind;
  return false;
}

ValueKind row_op_kind(RowOp op) {
  for (const ParamTypeInfo& t : PARAM_TYPES)
    if (t.op == op) return t.kind;
  return ValueKind::UNSIGNED;
}

bool param_type_is_hex(int32_t type) {
  const ParamTypeInfo* t = param_type_info(type);
  return t != nullptr && t->op == RowOp::HEX;
}

uint32_t pack_chan_param(int32_t chan, int32_t param) {
  return (uint32_t(chan) & 0xFFu) << 24 | (uint32_t(param) & 0xFFFFFFu);
}

uint32_t pack_func_inst(int32_t func, int32_t inst) {
  return (uint32_t(func) & 0xFFFFu) << 16 | (uint32_t(inst) & 0xFFFFu);
}

int32_t pdd_find_param(const Pdd& pdd, int32_t func, int32_t inst, int32_t chan, int32_t param, int32_t* type,
                       int32_t* buffer) {
  uint32_t chan_param = pack_chan_param(chan, param);
  uint32_t func_inst = pack_func_inst(func, inst);
  for (const ParamTypeInfo& t : PARAM_TYPES) {
    uint32_t rows = rows_in_image(pdd.tables, t.table);
    for (uint32_t i = 0; i < rows; ++i) {
      if (row_word(pdd.tables, t.table, i, 0) != chan_param) continue;
      if (row_word(pdd.tables, t.table, i, 1) != func_inst) continue;
      *type = t.code;
      *buffer = int32_t(row_word(pdd.tables, t.table, i, t.w_buffer));
      return int32_t(i);
    }
  }
  return -1;
}

BufferEntry pdd_buffer_info(const Pdd& pdd, int32_t buffer) {
  return buffer_entry(pdd.tables, uint32_t(buffer));
}

int32_t pdd_group_status_param(const Pdd& pdd, int32_t buffer) {
  uint32_t b = uint32_t(buffer);
  uint32_t chan = row_word(pdd.tables, TABLE_BUFFERS, b, 0) & 0xFF000000u;
  uint32_t func_inst = row_word(pdd.tables, TABLE_BUFFERS, b, 1);
  uint32_t rows = rows_in_image(pdd.tables, TABLE_MESSAGE_HEADERS);
  for (uint32_t i = 0; i < rows; ++i) {
    if ((row_word(pdd.tables, TABLE_MESSAGE_HEADERS, i, 0) & 0xFF000000u) != chan) continue;
    if (row_word(pdd.tables, TABLE_MESSAGE_HEADERS, i, 1) != func_inst) continue;
    return int32_t(row_word(pdd.tables, TABLE_MESSAGE_HEADERS, i, 2));
  }
  return 0;
}

bool pdd_param_is_safe(const Pdd& pdd, int32_t type, int32_t row) {
  const ParamTypeInfo* t = param_type_info(type);
  if (t == nullptr || row < 0 || !row_exists(pdd, t->table, uint32_t(row))) return false;
  uint32_t r = uint32_t(row);
  uint32_t buffer = row_word(pdd.tables, t->table, r, t->w_buffer);
  uint32_t offset = row_word(pdd.tables, t->table, r, W_OFFSET);
  // A masked value is read as a whole 32-bit word.
  uint64_t length = t->w_length != NO_WORD ? row_word(pdd.tables, t->table, r, t->w_length) : 4;
  if (!span_in_buffer(pdd, buffer, offset, length)) return false;
  if (t->w_status_param == NO_WORD) return true;

  // Every other read also reads its Status parameter's value word.
  uint32_t status_row = row_word(pdd.tables, t->table, r, t->w_status_param);
  const ParamTypeInfo& s = STATUS_TYPE;
  if (!row_exists(pdd, s.table, status_row)) return false;
  return span_in_buffer(pdd, row_word(pdd.tables, s.table, status_row, s.w_buffer),
                        row_word(pdd.tables, s.table, status_row, W_OFFSET), 4);
}

uint32_t pdd_param_rows(const Pdd& pdd, int32_t type) {
  const ParamTypeInfo* t = param_type_info(type);
  return t == nullptr ? 0 : rows_in_image(pdd.tables, t->table);
}

bool pdd_param_row(const Pdd& pdd, int32_t type, uint32_t row, ParamRow& out) {
  const ParamTypeInfo* t = param_type_info(type);
  if (t == nullptr || !row_exists(pdd, t->table, row)) return false;
  auto field = [&](uint8_t w) { return w == NO_WORD ? 0u : row_word(pdd.tables, t->table, row, w); };
  ParamRow r{};
  r.info = t;
  r.row = row;
  r.chan_param = row_word(pdd.tables, t->table, row, 0);
  r.func_inst = row_word(pdd.tables, t->table, row, 1);
  r.byte_offset = row_word(pdd.tables, t->table, row, W_OFFSET);
  r.mask = field(t->w_mask);
  r.shift = field(t->w_shift);
  if (t->code == PARAM_FLOAT) {
    uint32_t bias = field(t->w_bias), scale = field(t->w_scale);
    memcpy(&r.float_bias, &bias, 4);
    memcpy(&r.scale, &scale, 4);
  } else {
    r.int_bias = int32_t(field(t->w_bias));
  }
  r.length = field(t->w_length);
  r.encoding = field(t->w_encoding);
  r.status_param = field(t->w_status_param);
  r.buffer = field(t->w_buffer);
  out = r;
  return true;
}

// ------------------------------------------------------------ typed reads

void pdd_get_float(const Pdd& pdd, int32_t row, void* dest, uint32_t* status) {
  const ParamTypeInfo& t = PARAM_TYPES[AT_FLOAT];
  uint32_t i = uint32_t(row);
  RowRead r = open_row(pdd, t, i);
  uint32_t raw = masked_field(pdd, t, i, r.half);
  float bias, scale;
  uint32_t bias_bits = row_word(pdd.tables, t.table, i, t.w_bias);
  uint32_t scale_bits = row_word(pdd.tables, t.table, i, t.w_scale);
  memcpy(&bias, &bias_bits, 4);
  memcpy(&scale, &scale_bits, 4);
  // Each step rounds to double on its own (the product is not fused with
  // the sum), then the sum is rounded to float.
  double product = double(raw) * double(scale);
  double sum = product + double(bias);
  float value = float(sum);
  memcpy(dest, &value, 4);
  *status = row_validity(pdd, t, i, r);
}

void pdd_get_int(const Pdd& pdd, int32_t row, void* dest, uint32_t* status) {
  read_int_word(pdd, PARAM_TYPES[AT_INT], row, dest, status);
}

void pdd_get_uint(const Pdd& pdd, int32_t row, void* dest, uint32_t* status) {
  read_int_word(pdd, PARAM_TYPES[AT_UINT], row, dest, status);
}

void pdd_get_status(const Pdd& pdd, int32_t row, void* dest, uint32_t* status) {
  uint8_t v = status_value(pdd, uint32_t(row), status);
  memcpy(dest, &v, 1);
}

void pdd_get_enum(const Pdd& pdd, int32_t row, void* dest, uint32_t* status) {
  const ParamTypeInfo& t = PARAM_TYPES[AT_ENUM];
  uint32_t i = uint32_t(row);
  RowRead r = open_row(pdd, t, i);
  uint8_t v = uint8_t(masked_field(pdd, t, i, r.half));
  memcpy(dest, &v, 1);
  *status = row_validity(pdd, t, i, r);
}

void pdd_get_binary(const Pdd& pdd, int32_t row, void* dest, uint32_t* status) {
  read_bytes(pdd, PARAM_TYPES[AT_BINARY], row, dest, status);
}

void pdd_get_text(const Pdd& pdd, int32_t row, void* dest, uint32_t* status) {
  read_bytes(pdd, PARAM_TYPES[AT_TEXT], row, dest, status);
}

void pdd_get_bitfield(const Pdd& pdd, int32_t row, void* dest, uint32_t* status) {
  read_bytes(pdd, PARAM_TYPES[AT_BITFIELD], row, dest, status);
}
