// Parameter access: lookup of a parameter by its four-part key, the buffer
// queries used by the selection loader, the safety check of a parameter row,
// and the eight typed reads from the half of a buffer that decoding is not
// writing.
#include <cstring>

#include "base.h"
#include "pdd.h"

namespace {

// Row sizes of the parameter-side tables, by TableIndex.
constexpr uint32_t ROW_BYTES[TABLE_COUNT] = {16, 8, 12, 12, 12, 12, 12, 24, 24, 24, 28, 36, 32, 32, 24, 32};

// Word `word` of row `row` of `table`. The caller keeps the row inside the
// image (rows_in_image, or a row pdd_param_is_safe has accepted).
inline uint32_t row_word(const RegistryTables& t, int table, uint32_t row, uint32_t word) {
  uint64_t at = uint64_t(t.table[table].offset) + uint64_t(row) * ROW_BYTES[table] + 4u * word;
  return load_u32le(t.image->bytes + at);
}

// Number of leading rows of `table` that lie wholly inside the image: the row
// count, cut where a corrupt offset or count would run past the image's end.
uint32_t rows_in_image(const RegistryTables& t, int table) {
  const TableView& v = t.table[table];
  if (t.image == nullptr || v.count == 0 || v.offset >= REGISTRY_BYTES) return 0;
  uint64_t fit = (uint64_t(REGISTRY_BYTES) - v.offset) / ROW_BYTES[table];
  return fit < v.count ? uint32_t(fit) : v.count;
}

// Fixed word positions inside the parameter rows.
//
//   Binary/Bitfield/Text (24): key key offset length status_param buffer
//   Enum (28):                 key key offset mask shift status_param buffer
//   Float (36):                key key offset mask shift bias scale status_param buffer
//   Int/Uint (32):             key key offset mask shift bias status_param buffer
//   Status (32):               key key offset mask shift encoding (unused) buffer
constexpr uint32_t W_OFFSET = 2, W_MASK = 3, W_SHIFT = 4;

struct SearchStep {
  int table;
  ParamType type;
  uint32_t buffer_word;
};

// Lookup order: Status first, then the others alphabetically.
constexpr SearchStep SEARCH_ORDER[8] = {
    {TABLE_STATUS, PARAM_STATUS, 7}, {TABLE_BINARY, PARAM_BINARY, 5}, {TABLE_BITFIELD, PARAM_BITFIELD, 5},
    {TABLE_ENUM, PARAM_ENUM, 6},     {TABLE_FLOAT, PARAM_FLOAT, 8},   {TABLE_INT, PARAM_INT, 7},
    {TABLE_TEXT, PARAM_TEXT, 5},     {TABLE_UINT, PARAM_UINT, 7},
};

const SearchStep* step_of_type(int32_t type) {
  for (const SearchStep& s : SEARCH_ORDER)
    if (s.type == type) return &s;
  return nullptr;
}

// Position of the status_param word in a row of the type's table (none for
// Status rows, which do not name one).
uint32_t status_param_word(ParamType type) {
  switch (type) {
    case PARAM_FLOAT:
      return 7;
    case PARAM_INT:
    case PARAM_UINT:
      return 6;
    case PARAM_ENUM:
      return 5;
    default:
      return 4;  // Binary, Bitfield, Text
  }
}

bool is_bytes_type(int32_t type) {
  return type == PARAM_BINARY || type == PARAM_BITFIELD || type == PARAM_TEXT;
}

// The read half of buffer `b` and that half's status word.
inline const uint8_t* read_half(const Pdd& pdd, uint32_t b, uint32_t* half_status) {
  const BufferState& s = pdd.buffers[b];
  uint32_t h = (pdd.selectors[s.group_number] ^ 1u) & 1u;
  *half_status = s.status[h];
  return s.data[h];
}

// (word AND mask) >> (shift mod 32), never sign-extended.
inline uint32_t masked_field(const Pdd& pdd, int table, uint32_t row, const uint8_t* half) {
  const RegistryTables& t = pdd.tables;
  uint32_t w = load_u32le(half + row_word(t, table, row, W_OFFSET));
  return (w & row_word(t, table, row, W_MASK)) >> (row_word(t, table, row, W_SHIFT) & 31u);
}

// Status conversion by encoding 1, 2, 3 for raw values 0..3.
constexpr uint8_t ENCODINGS[3][4] = {{1, 0, 0, 0}, {3, 1, 2, 0}, {0, 1, 2, 3}};

// The converted value of Status row `row` and its half's status word.
inline uint8_t status_value(const Pdd& pdd, uint32_t row, uint32_t* half_status) {
  uint32_t buffer = row_word(pdd.tables, TABLE_STATUS, row, 7);
  const uint8_t* half = read_half(pdd, buffer, half_status);
  uint8_t v = uint8_t(masked_field(pdd, TABLE_STATUS, row, half));
  uint32_t encoding = row_word(pdd.tables, TABLE_STATUS, row, 5);
  // Raw values above 3 have no table entry and pass through unchanged.
  if (encoding >= 1 && encoding <= 3 && v <= 3) v = ENCODINGS[encoding - 1][v];
  return v;
}

// Validity of a value in buffer `buffer`: its half's status word OR the low
// two bits of its Status parameter's converted value.
inline uint32_t value_validity(const Pdd& pdd, uint32_t half_status, uint32_t status_row) {
  uint32_t ignored;
  return half_status | (status_value(pdd, status_row, &ignored) & 3u);
}

void read_bytes(const Pdd& pdd, int table, int32_t row, void* dest, uint32_t* status) {
  uint32_t r = uint32_t(row);
  uint32_t half_status;
  const uint8_t* half = read_half(pdd, row_word(pdd.tables, table, r, 5), &half_status);
  uint32_t length = row_word(pdd.tables, table, r, 3);
  if (length > 0) memcpy(dest, half + row_word(pdd.tables, table, r, W_OFFSET), length);
  *status = value_validity(pdd, half_status, row_word(pdd.tables, table, r, 4));
}

// Sum raw + bias of an Int or Unsigned Int row, wrapping in 32 bits.
uint32_t read_int_word(const Pdd& pdd, int table, int32_t row, uint32_t* status) {
  uint32_t r = uint32_t(row);
  uint32_t half_status;
  const uint8_t* half = read_half(pdd, row_word(pdd.tables, table, r, 7), &half_status);
  uint32_t v = masked_field(pdd, table, r, half) + row_word(pdd.tables, table, r, 5);
  *status = value_validity(pdd, half_status, row_word(pdd.tables, table, r, 6));
  return v;
}

// True when a row index lies inside its table and the image.
bool row_exists(const Pdd& pdd, int table, uint32_t row) { return row < rows_in_image(pdd.tables, table); }

// True when buffer `b` has a state with halves of `size` bytes and a group
// number that names one of the selectors, and bytes [offset, offset+length)
// lie inside it.
bool span_in_buffer(const Pdd& pdd, uint32_t b, uint32_t offset, uint64_t length) {
  if (pdd.buffers == nullptr || b >= pdd.buffer_count) return false;
  if (b >= rows_in_image(pdd.tables, TABLE_BUFFERS)) return false;  // pdd_buffer_info reads it
  const BufferState& s = pdd.buffers[b];
  if (s.group_number >= GROUP_SELECTORS || s.data[0] == nullptr || s.data[1] == nullptr) return false;
  return uint64_t(offset) + length <= s.size;
}

}  // namespace

const char* param_type_name(int32_t type) {
  switch (type) {
    case PARAM_FLOAT:
      return "Float";
    case PARAM_BINARY:
      return "Binary";
    case PARAM_INT:
      return "Int";
    case PARAM_TEXT:
      return "Text";
    case PARAM_UINT:
      return "Unsigned Int";
    case PARAM_STATUS:
      return "Status";
    case PARAM_ENUM:
      return "Enumerated";
    case PARAM_BITFIELD:
      return "Bitfield";
    default:
      return "Unknown";
  }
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
  for (const SearchStep& s : SEARCH_ORDER) {
    uint32_t rows = rows_in_image(pdd.tables, s.table);
    for (uint32_t i = 0; i < rows; ++i) {
      if (row_word(pdd.tables, s.table, i, 0) != chan_param) continue;
      if (row_word(pdd.tables, s.table, i, 1) != func_inst) continue;
      *type = s.type;
      *buffer = int32_t(row_word(pdd.tables, s.table, i, s.buffer_word));
      return int32_t(i);
    }
  }
  return -1;
}

int32_t pdd_buffer_info(const Pdd& pdd, int32_t buffer, uint32_t* chan_param, uint32_t* func_inst,
                        uint32_t* size, uint32_t* checksum_kind, uint32_t* rate_group,
                        uint32_t* status_param) {
  uint32_t b = uint32_t(buffer);
  *chan_param = row_word(pdd.tables, TABLE_BUFFERS, b, 0);
  *func_inst = row_word(pdd.tables, TABLE_BUFFERS, b, 1);
  *size = row_word(pdd.tables, TABLE_BUFFERS, b, 2);
  *checksum_kind = row_word(pdd.tables, TABLE_BUFFERS, b, 3);
  *rate_group = row_word(pdd.tables, TABLE_BUFFERS, b, 4);
  *status_param = row_word(pdd.tables, TABLE_BUFFERS, b, 5);
  return 0;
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
  const SearchStep* s = step_of_type(type);
  if (s == nullptr || row < 0 || !row_exists(pdd, s->table, uint32_t(row))) return false;
  uint32_t r = uint32_t(row);
  uint32_t buffer = row_word(pdd.tables, s->table, r, s->buffer_word);
  uint32_t offset = row_word(pdd.tables, s->table, r, W_OFFSET);
  uint64_t length = is_bytes_type(type) ? row_word(pdd.tables, s->table, r, 3) : 4;
  if (!span_in_buffer(pdd, buffer, offset, length)) return false;
  if (type == PARAM_STATUS) return true;

  // Every other read also reads its Status parameter's value word.
  uint32_t status_row = row_word(pdd.tables, s->table, r, status_param_word(s->type));
  if (!row_exists(pdd, TABLE_STATUS, status_row)) return false;
  return span_in_buffer(pdd, row_word(pdd.tables, TABLE_STATUS, status_row, 7),
                        row_word(pdd.tables, TABLE_STATUS, status_row, W_OFFSET), 4);
}

// ------------------------------------------------------------ typed reads

void pdd_get_float(const Pdd& pdd, int32_t row, void* dest, uint32_t* status) {
  uint32_t r = uint32_t(row);
  uint32_t half_status;
  const uint8_t* half = read_half(pdd, row_word(pdd.tables, TABLE_FLOAT, r, 8), &half_status);
  uint32_t raw = masked_field(pdd, TABLE_FLOAT, r, half);
  float bias, scale;
  uint32_t bias_bits = row_word(pdd.tables, TABLE_FLOAT, r, 5);
  uint32_t scale_bits = row_word(pdd.tables, TABLE_FLOAT, r, 6);
  memcpy(&bias, &bias_bits, 4);
  memcpy(&scale, &scale_bits, 4);
  // Each step rounds to double on its own (the product is not fused with
  // the sum), then the sum is rounded to float.
  double product = double(raw) * double(scale);
  double sum = product + double(bias);
  float value = float(sum);
  memcpy(dest, &value, 4);
  *status = value_validity(pdd, half_status, row_word(pdd.tables, TABLE_FLOAT, r, 7));
}

void pdd_get_int(const Pdd& pdd, int32_t row, void* dest, uint32_t* status) {
  uint32_t v = read_int_word(pdd, TABLE_INT, row, status);
  memcpy(dest, &v, 4);
}

void pdd_get_uint(const Pdd& pdd, int32_t row, void* dest, uint32_t* status) {
  uint32_t v = read_int_word(pdd, TABLE_UINT, row, status);
  memcpy(dest, &v, 4);
}

void pdd_get_status(const Pdd& pdd, int32_t row, void* dest, uint32_t* status) {
  uint8_t v = status_value(pdd, uint32_t(row), status);
  memcpy(dest, &v, 1);
}

void pdd_get_enum(const Pdd& pdd, int32_t row, void* dest, uint32_t* status) {
  uint32_t r = uint32_t(row);
  uint32_t half_status;
  const uint8_t* half = read_half(pdd, row_word(pdd.tables, TABLE_ENUM, r, 6), &half_status);
  uint8_t v = uint8_t(masked_field(pdd, TABLE_ENUM, r, half));
  memcpy(dest, &v, 1);
  *status = value_validity(pdd, half_status, row_word(pdd.tables, TABLE_ENUM, r, 5));
}

void pdd_get_binary(const Pdd& pdd, int32_t row, void* dest, uint32_t* status) {
  read_bytes(pdd, TABLE_BINARY, row, dest, status);
}

void pdd_get_text(const Pdd& pdd, int32_t row, void* dest, uint32_t* status) {
  read_bytes(pdd, TABLE_TEXT, row, dest, status);
}

void pdd_get_bitfield(const Pdd& pdd, int32_t row, void* dest, uint32_t* status) {
  read_bytes(pdd, TABLE_BITFIELD, row, dest, status);
}
