// Registry: the registry image and its checks, the sixteen tables inside it,
// the decoding of each frame's bus messages into double-buffered message
// buffers, parameter lookup by key and the typed value reads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base.h"
#include "recording.h"

// ------------------------------------------------------------------ image

constexpr uint32_t REGISTRY_WORDS = 0x100000;  // 1048576 words
constexpr uint32_t REGISTRY_BYTES = REGISTRY_WORDS * 4;
constexpr uint32_t REGISTRY_ENDIAN_MARKER = 0xFFFE0100;
constexpr uint32_t REGISTRY_TERMINATOR = 0x21412654;
constexpr uint32_t REGISTRY_MAX_SIZE = 0x400000;

// The registry as 1048576 little-endian 32-bit words, kept as the bytes
// stored in the file; read words with registry_word().
struct RegistryImage {
  alignas(64) uint8_t bytes[REGISTRY_BYTES];
};
// A recording embeds a whole image; open_recording reads it into `bytes`.
static_assert(REGISTRY_BYTES == EMBEDDED_REGISTRY_SIZE);

uint32_t registry_word(const RegistryImage& image, uint32_t index);

// Registry header, the start of the image (little-endian):
//   0x00 endian_marker      0xFFFE0100
//   0x04 registry_size      bytes, at most 0x400000
//   0x08 registry_version
//   0x0C directory_offset   byte offset of the table directory
//   0x10 generation_id
//   0x14 module_location    b24 pilot, b25 co-pilot, b23-16 host ID,
//                           b15-8 user slot, b7-0 UIC buffer number
//   0x18 server_version, 0x1C ascb_data_version, 0x20 config_data_version,
//   0x24 tool_data_version  four bytes a.b.c.d, a in bits 31-24
//   0x28 (not read)
//   0x2C part_number[32], 0x4C project_name[32], 0x6C configuration_name[32],
//   0x8C unit_name[16], 0x9C module_name[16]   text, NUL-ended or full
struct RegistryHeader {
  uint32_t endian_marker;
  uint32_t registry_size;
  uint32_t registry_version;
  uint32_t directory_offset;
  uint32_t generation_id;
  uint32_t module_location;
  uint32_t server_version;
  uint32_t ascb_data_version;
  uint32_t config_data_version;
  uint32_t tool_data_version;
  char part_number[33];
  char project_name[33];
  char configuration_name[33];
  char unit_name[17];
  char module_name[17];
};

RegistryHeader registry_header(const RegistryImage& image);

// Loads a registry file's bytes word by word from image word 0 on (a
// trailing partial word is not stored). Returns the words stored (0 or
// more), or -2 when they fill the whole image (1048576 words or more).
int32_t pdd_load_registry_bytes(RegistryImage& image, const uint8_t* bytes, size_t size);

// ----------------------------------------------------------------- tables

enum TableIndex : int {
  TABLE_SCHEDULE = 0,
  TABLE_SLOT_MESSAGES = 1,
  TABLE_MESSAGES = 2,
  TABLE_SEGMENTS = 3,
  TABLE_MESSAGE_HEADERS = 4,
  TABLE_RATE_GROUPS = 5,
  TABLE_COPY_DESCRIPTORS = 6,
  TABLE_BUFFERS = 7,
  TABLE_BINARY = 8,
  TABLE_BITFIELD = 9,
  TABLE_ENUM = 10,
  TABLE_FLOAT = 11,
  TABLE_INT = 12,
  TABLE_STATUS = 13,
  TABLE_TEXT = 14,
  TABLE_UINT = 15,
  TABLE_COUNT = 16
};

// Row sizes in bytes, by TableIndex.
inline constexpr uint32_t TABLE_ROW_BYTES[TABLE_COUNT] = {16, 8,  12, 12, 12, 12, 12, 24,
                                                          24, 24, 28, 36, 32, 32, 24, 32};

// Table names, by TableIndex, as the registry checks' failure texts name
// them; a parameter table's name is also its type's name (PARAM_TYPES).
inline constexpr const char* TABLE_NAMES[TABLE_COUNT] = {"Schedule",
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

struct TableView {
  uint32_t offset;  // byte offset of row 0 in the image
  uint32_t count;   // number of rows
};

// Directory block at directory_offset: 16 bytes not read, then for table k
// at 16 + 8k its row-0 offset and at 20 + 8k its row count.
struct RegistryTables {
  const RegistryImage* image = nullptr;
  TableView table[TABLE_COUNT]{};
};

// Row types. Every word little-endian, 32 bits.
struct ScheduleSlot {
  uint32_t message_count, first_message;
};  // 16 bytes
struct SlotMessage {
  uint32_t area_offset, message;
};  // 8
struct BusMessage {
  uint32_t header, segment_count, first_segment;
};  // 12
struct MessageSegment {
  uint32_t message_offset, copy;
};  // 12
struct RateGroup {
  uint32_t group_number, divisor;
};  // 12
struct CopyDescriptor {
  uint32_t buffer_offset, length, buffer;
};                    // 12
struct BufferEntry {  // 24
  uint32_t chan_param, func_inst, size, checksum_kind, rate_group, status_param;
};

// Reads the sixteen directory entries. Checks nothing.
void pdd_setup_tables(const RegistryImage& image, RegistryTables& tables);

// Row accessors of the tables that decoding walks: row `i` of the table,
// decoded from the image bytes. They do not check `i`; callers keep it below
// the row count (and pdd_init has checked that every row of the tables the
// decoder walks lies in the image). Parameter rows are read through their
// type's entry in PARAM_TYPES (pdd_param_row).
ScheduleSlot schedule_slot(const RegistryTables& t, uint32_t i);
SlotMessage slot_message(const RegistryTables& t, uint32_t i);
BusMessage bus_message(const RegistryTables& t, uint32_t i);
MessageSegment message_segment(const RegistryTables& t, uint32_t i);
RateGroup rate_group(const RegistryTables& t, uint32_t i);
CopyDescriptor copy_descriptor(const RegistryTables& t, uint32_t i);
BufferEntry buffer_entry(const RegistryTables& t, uint32_t i);

// ------------------------------------------------------------ buffer state

constexpr uint32_t CHECKSUM_SEED = 0x746D7361;
constexpr uint32_t STATUS_STALE = 8;
constexpr uint32_t STATUS_CHECKSUM = 4;
constexpr uint32_t STATUS_NO_DATA = STATUS_STALE | STATUS_CHECKSUM;  // 12
constexpr uint32_t GROUP_SELECTORS = 6;

// Buffer content: bytes 0 .. size-9 message data, size-8 sequence word,
// size-4 checksum word (both little-endian).
struct BufferState {
  // The two halves, `reserved` bytes each: as far into the buffer as a copy
  // writes or a parameter row reads. Bytes past that up to `size` are never
  // touched, so a size larger than the frames can fill costs no memory.
  uint8_t* data[2];
  uint32_t divisor;
  uint32_t group_number;
  uint32_t checksum_kind;  // 1 running sums, 2 CRC-32, other: none
  uint32_t size;
  uint32_t reserved;
  uint32_t sum_a;
  uint32_t sum_b;
  uint32_t last_seq;
  uint32_t prev_seq;
  uint32_t status[2];
  uint32_t rate_group;  // the BufferEntry's rate group row
  // Checks at the buffer's end so far, and how many found a checksum
  // mismatch or a stale sequence word (for reports; decoding ignores them).
  uint64_t checks;
  uint64_t checksum_mismatches;
  uint64_t stale_words;
};

struct PddInternal;  // last failure text

// All run-time state of the registry subsystem. One per run, created by the
// program's entry (or a test) and set up by pdd_init or its steps. It owns
// the buffer states and the memory behind their halves (released by
// pdd_release, by the next set-up or when it is destroyed); it can be moved
// but not copied, and a moved-from one is set up again before it is used.
struct Pdd {
  RegistryImage* image = nullptr;  // owned by the caller
  RegistryTables tables;
  std::unique_ptr<BufferState[]> buffers;  // one per buffer row
  uint32_t buffer_count = 0;
  std::vector<ZeroedBytes> buffer_memory;  // the blocks that buffers[i].data point into
  uint32_t selectors[GROUP_SELECTORS]{};   // half written, per rate group row
  uint32_t last_frame = 0;
  uint32_t prev_frame = 0;
  std::unique_ptr<PddInternal> internal;

  // Out of line, where PddInternal is complete; all of them the defaults.
  Pdd();
  ~Pdd();
  Pdd(Pdd&&) noexcept;
  Pdd& operator=(Pdd&&) noexcept;
};

// The half of `b` that the typed reads take: the one that decoding is not
// writing, as the selector numbered by the buffer's group_number names it.
//
// Decoding writes through the selector of the buffer's rate group row
// (BufferState::rate_group), and the swaps change selectors by rate group
// row, while the reads select through the group_number that the rate group
// row holds (copied into BufferState::group_number).
// The two are the same selector when every rate group's group_number is its
// row index. When a registry numbers its groups otherwise, the reads still
// follow group_number: a buffer is then read through another group's
// selector, so its reads change half on that group's swaps and may take the
// half that is being written. pdd_open_tables keeps group_number below
// GROUP_SELECTORS, so the index is always inside `selectors`.
inline uint32_t read_half(const Pdd& pdd, const BufferState& b) {
  return (pdd.selectors[b.group_number] ^ 1u) & 1u;
}

// What a file of `file_size` bytes whose first `count` bytes are `bytes`
// looks like, from those bytes alone (nothing is opened or printed):
//
// looks_like_registry: a whole registry file: the endian marker, a size
// word from 8 to REGISTRY_MAX_SIZE that the file holds, and the table
// terminator as the last word inside that size (within `count`).
// looks_like_dataset_prefix: a recording's first segment: at least the
// dataset prefix, with a registry image (as above) after the dataset header.
bool looks_like_registry(const uint8_t* bytes, size_t count, uint64_t file_size);
bool looks_like_dataset_prefix(const uint8_t* bytes, size_t count, uint64_t file_size);

// Status codes of pdd_init and its steps.
constexpr int PDD_OK = 0;
constexpr int PDD_FILE_NOT_FOUND = -1;
constexpr int PDD_TOO_MANY_ENTRIES = -2;
constexpr int PDD_BAD_ENDIAN = -3;
constexpr int PDD_BAD_SIZE = -4;
constexpr int PDD_BAD_TERMINATOR = -5;
// -6 and below: the registry would make decoding reach outside its memory,
// or the buffer halves could not be allocated; pdd_init_failure_text()
// says which table, row and field.
constexpr int PDD_BAD_DIRECTORY = -6;          // directory block outside the image
constexpr int PDD_ROW_OUTSIDE_IMAGE = -7;      // a row that is read lies outside the image
constexpr int PDD_INDEX_PAST_TABLE = -8;       // a stored row index or run past its table
constexpr int PDD_COPY_OUTSIDE_AREA = -9;      // a segment copy reads past the decode area
constexpr int PDD_COPY_OUTSIDE_BUFFER = -10;   // a segment copy writes past its buffer
constexpr int PDD_BUFFER_END_TOO_SHORT = -11;  // closed buffer < 8 bytes or closing segment < 4
constexpr int PDD_NO_SCHEDULE = -12;           // schedule of 0 slots
constexpr int PDD_ZERO_DIVISOR = -13;          // rate group divisor 0
constexpr int PDD_TOO_MANY_GROUPS = -14;       // more rate groups or a group_number than selectors
constexpr int PDD_OUT_OF_MEMORY = -15;         // buffer halves could not be allocated
// The open or a read of the registry file was ended by a signal (EINTR): a
// FIFO with no writer or no data, and a stop signal.
constexpr int PDD_INTERRUPTED = -16;

// The steps of pdd_init, for callers that need only some of them (a
// listing needs the tables but no buffers). Each returns PDD_OK or its
// failure code; `pdd.image` must point at the image.
//
// pdd_load: resets `pdd`, then, unless `registry_file` is nullptr (the
// image is used as it stands: the registry embedded in a recording), loads
// the registry file's `size` bytes into the image. PDD_FILE_NOT_FOUND (no
// image), PDD_TOO_MANY_ENTRIES. Opening and reading the file, with its
// failures PDD_FILE_NOT_FOUND and PDD_INTERRUPTED, is the program's part.
int pdd_load(Pdd& pdd, const uint8_t* registry_file, size_t size);
// pdd_check_header: endian marker, size, table terminator.
// PDD_BAD_ENDIAN, PDD_BAD_SIZE, PDD_BAD_TERMINATOR.
int pdd_check_header(const Pdd& pdd);
// pdd_open_tables: the table directory and the table views, and every row
// that decoding can reach. PDD_BAD_DIRECTORY .. PDD_TOO_MANY_GROUPS.
int pdd_open_tables(Pdd& pdd);
// pdd_setup_buffers: one buffer state with two zeroed halves per buffer
// row, each as long as the row's copies write and its parameter rows read
// (never more than its size). PDD_OUT_OF_MEMORY (nothing stays allocated
// then).
int pdd_setup_buffers(Pdd& pdd);

// All four steps in order; the first failure is returned. Without bytes,
// the image is used as it stands.
int pdd_init(Pdd& pdd, const uint8_t* registry_file, size_t size);
int pdd_init(Pdd& pdd);

// For codes -6 and below: the failure text of the last pdd_init ("..." in
// "PDD Initialization Failed with ... Status %d"). Empty otherwise.
const char* pdd_init_failure_text(const Pdd& pdd);

// Why a status code refused the registry, as the failure message names it:
// "File Not Found", "incorrect ENDIAN check", ..., or the failure text.
const char* pdd_failure_reason(const Pdd& pdd, int status);

// Releases the buffer states.
void pdd_release(Pdd& pdd);

// The standard CRC-32 (the one of zip and PNG: reflected, polynomial
// 0xEDB88320, register and result inverted) of `count` bytes.
uint32_t crc32_of_bytes(const uint8_t* bytes, size_t count);

// ------------------------------------------------------------- decoding

// Decodes one frame from the 40000-byte decode area (frame number in word 0):
// continuity test, rate-group swaps, segment copies into the write halves,
// checksums and the check at each buffer's end.
void pdd_decode_frame(Pdd& pdd, const uint8_t* area);

// The same, copying and checking only the buffers whose entry in `read` (one
// per buffer row) is non-zero. The continuity test and the rate-group swaps
// run as for every frame; the other buffers are never touched.
void pdd_decode_frame_of(Pdd& pdd, const uint8_t* area, const uint8_t* read);

// ------------------------------------------------------------ decode plan
//
// The segment copies of each schedule slot into the buffers a run reads,
// compiled once, with their sources translated from decode-area offsets to
// offsets in the frame record of one frame size. A copy whose source lies
// in one payload block reads the record; one that reaches a zero region of
// the area is put together piece by piece.

struct DecodePiece {
  uint32_t record_offset;  // NO_RECORD: zero bytes
  uint32_t length;
};
constexpr uint32_t NO_RECORD = 0xFFFFFFFFu;

struct DecodeCopy {
  uint32_t buffer;
  uint32_t buffer_offset;
  uint32_t length;
  uint32_t first_piece;  // pieces [first_piece, first_piece + piece_count)
  uint32_t piece_count;
  bool closes;  // reaches the buffer's size: checksum word and the check
};

struct DecodePlan {
  std::vector<uint8_t> read;  // per buffer row: copied and checked
  int32_t frame_size = 0;
  bool compiled = false;             // false: decode walks the tables (pdd_decode_frame_of)
  std::vector<uint32_t> slot_first;  // copies of slot s: [slot_first[s], slot_first[s + 1])
  std::vector<DecodeCopy> copies;
  std::vector<DecodePiece> pieces;
};

// Most copies a compiled plan holds; a schedule that would need more is
// decoded by walking the tables.
constexpr uint64_t DECODE_PLAN_MAX_COPIES = 1u << 16;

// Compiles the plan for frames of `frame_size` (FRAME_SIZE_SHORT or
// FRAME_SIZE_LONG) and the buffers marked in `read` (one entry per buffer
// row; nullptr: every buffer, the full decode). The tables must have passed
// pdd_open_tables.
void pdd_plan_decode(const Pdd& pdd, const uint8_t* read, int32_t frame_size, DecodePlan& plan);

// Decodes one frame record with the plan. A plan that is not compiled fills
// `area` from the record and walks the tables.
void pdd_decode_record(Pdd& pdd, const DecodePlan& plan, const uint8_t* record, DecodeArea& area);

// ------------------------------------------------------ parameter access

enum ParamType : int32_t {
  PARAM_FLOAT = 1,
  PARAM_BINARY = 2,
  PARAM_INT = 3,
  PARAM_TEXT = 4,
  PARAM_UINT = 5,
  PARAM_STATUS = 6,
  PARAM_ENUM = 7,
  PARAM_BITFIELD = 8
};

// How a value is shown: as a float, a signed or unsigned 32-bit integer, or
// its bytes (hexadecimal or as characters).
enum class ValueKind : uint8_t { FLOAT, SIGNED, UNSIGNED, HEX_BYTES, TEXT_BYTES };

// The operation that makes a value's columns from the bytes its read takes
// (the read plan's steps): the masked word converted as a Float, an Int, an
// Unsigned Int, an Enumerated or a Status value, or the bytes shown as hex
// digits or as characters. NOT_FOUND: an entry with no parameter row.
enum class RowOp : uint8_t { NOT_FOUND, FLOAT, INT, UINT, ENUM, STATUS, HEX, TEXT };

constexpr uint8_t NO_WORD = 0xFF;  // a row field that the type's rows lack

struct Pdd;
using TypedRead = void (*)(const Pdd& pdd, int32_t row, void* dest, uint32_t* status);

// Everything that differs between the parameter types: their registry
// table, the word of each field in their rows (every row starts with the two
// key words and the byte offset at word 2), what their read delivers, the
// read plan's step that makes their columns and how they are shown.
// PARAM_TYPES lists them in lookup order: Status first, then the tables in
// the order of their type names.
struct ParamTypeInfo {
  int32_t code;      // ParamType
  const char* name;  // "Float", "Binary", ...: TABLE_NAMES[table]
  TableIndex table;
  ValueKind kind;
  RowOp op;             // the read plan's step; nebcsv's columns show HEX as 0x and hex digits
  uint8_t value_bytes;  // bytes the read writes: 4, 1, or 0 for the row's `length`
  uint8_t w_mask, w_shift, w_bias, w_scale, w_length, w_encoding, w_status_param, w_buffer;
  TypedRead read;
};

constexpr int PARAM_TYPE_COUNT = 8;
extern const ParamTypeInfo PARAM_TYPES[PARAM_TYPE_COUNT];

// The entry of a type code, or nullptr for a code that names no type.
const ParamTypeInfo* param_type_info(int32_t type);

// "Float", "Binary", ..., "Unknown" for any other code.
const char* param_type_name(int32_t type);

// True when a step of `op` shows values of `kind`: the kind of the types
// whose step `op` is (they share one kind); false for NOT_FOUND.
bool row_op_shows(RowOp op, ValueKind kind);

// The kind of the values a step of `op` shows (UNSIGNED for NOT_FOUND).
ValueKind row_op_kind(RowOp op);

// True for a type whose values nebcsv writes as 0x and hex digits (its
// step is RowOp::HEX); false for an unknown code.
bool param_type_is_hex(int32_t type);

// One parameter row, every field its type has (the others 0; `info` says
// which exist).
struct ParamRow {
  const ParamTypeInfo* info;
  uint32_t row;  // index in the type's table
  uint32_t chan_param, func_inst;
  uint32_t byte_offset;
  uint32_t mask, shift;   // masked types
  float scale;            // Float
  float float_bias;       // Float
  int32_t int_bias;       // Int, Unsigned Int
  uint32_t length;        // Binary, Bitfield, Text
  uint32_t encoding;      // Status
  uint32_t status_param;  // all but Status
  uint32_t buffer;
};

// Rows of the type's table that can be read: the row count, cut where a
// corrupt offset or count would run past the image. 0 for an unknown type.
uint32_t pdd_param_rows(const Pdd& pdd, int32_t type);

// Row `row` of the type's table; false (and `out` untouched) when the type
// is unknown or the row lies past pdd_param_rows.
bool pdd_param_row(const Pdd& pdd, int32_t type, uint32_t row, ParamRow& out);

// Key parts of packed key words.
// A Status parameter's raw value converted by its encoding: encodings 1, 2
// and 3 convert the raw values 0..3; other encodings and raw values above 3
// pass through unchanged.
inline uint8_t convert_status(uint8_t raw, uint32_t encoding) {
  constexpr uint8_t TABLE[3][4] = {{1, 0, 0, 0}, {3, 1, 2, 0}, {0, 1, 2, 3}};
  return encoding >= 1 && encoding <= 3 && raw <= 3 ? TABLE[encoding - 1][raw] : raw;
}

inline int32_t key_chan(uint32_t chan_param) { return int32_t(chan_param >> 24); }
inline int32_t key_param(uint32_t chan_param) { return int32_t(chan_param & 0xFFFFFFu); }
inline int32_t key_func(uint32_t func_inst) { return int32_t(func_inst >> 16); }
inline int32_t key_inst(uint32_t func_inst) { return int32_t(func_inst & 0xFFFFu); }

// Key packing: chan_param = Chan(8) << 24 | Param(24); func_inst = Func(16) << 16 | Inst(16).
uint32_t pack_chan_param(int32_t chan, int32_t param);
uint32_t pack_func_inst(int32_t func, int32_t inst);

// Row index within the table of the type found, or -1 (outputs untouched).
int32_t pdd_find_param(const Pdd& pdd, int32_t func, int32_t inst, int32_t chan, int32_t param, int32_t* type,
                       int32_t* buffer);

// The BufferEntry row `buffer`; the index must be a buffer row that lies in
// the image (one that pdd_find_param delivered for a safe parameter).
BufferEntry pdd_buffer_info(const Pdd& pdd, int32_t buffer);

// status_param of the first message header with the buffer's Chan byte and
// func_inst, or 0.
int32_t pdd_group_status_param(const Pdd& pdd, int32_t buffer);

// True when the typed reads of row `row` of `type` stay inside memory: its
// buffer and status_param rows exist, its value (and its Status parameter's
// value word) lie inside their buffers' size.
bool pdd_param_is_safe(const Pdd& pdd, int32_t type, int32_t row);

// Typed reads from the half that decoding is not writing. Float, Int and
// Unsigned Int write 4 bytes, Status and Enumerated 1 byte, Binary, Text and
// Bitfield `length` bytes; `status` receives the validity status.
void pdd_get_float(const Pdd& pdd, int32_t row, void* dest, uint32_t* status);
void pdd_get_binary(const Pdd& pdd, int32_t row, void* dest, uint32_t* status);
void pdd_get_int(const Pdd& pdd, int32_t row, void* dest, uint32_t* status);
void pdd_get_text(const Pdd& pdd, int32_t row, void* dest, uint32_t* status);
void pdd_get_uint(const Pdd& pdd, int32_t row, void* dest, uint32_t* status);
void pdd_get_status(const Pdd& pdd, int32_t row, void* dest, uint32_t* status);
void pdd_get_enum(const Pdd& pdd, int32_t row, void* dest, uint32_t* status);
void pdd_get_bitfield(const Pdd& pdd, int32_t row, void* dest, uint32_t* status);
