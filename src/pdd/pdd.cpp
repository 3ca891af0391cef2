// Registry image: loading from a file's bytes, the header checks and set-up.
#include "pdd.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "base.h"
#include "pdd_internal.h"

// Takes registry bytes to a state that frames can be decoded from, in four steps that pdd_init
// runs in order: load, header check, table directory with row checks, buffer set-up. Each step
// relies on what the earlier ones stored or checked, and the first code other than PDD_OK stops
// the chain. The steps share one Pdd, whose internal record holds the failure text. The two
// looks_like functions stand apart: they judge a file from its leading bytes and need no Pdd.
static void release_buffers(Pdd& pdd);

uint32_t registry_word(const RegistryImage& image, uint32_t index) {
  // The index wraps at the image's end, so word 0x100000 reads word 0 instead of memory past the
  // image.
  return load_u32le(image.bytes + size_t(index % REGISTRY_WORDS) * 4);
}

// `out` needs width + 1 bytes: a field that fills its width has no NUL, so the terminator lands at
// out[width].
static void copy_text(char* out, const uint8_t* field, size_t width) {
  size_t n = 0;
  while (n < width && field[n] != 0) ++n;
  memcpy(out, field, n);
  out[n] = '\0';
}

// Registry header layout: see RegistryHeader in pdd.h.
RegistryHeader registry_header(const RegistryImage& image) {
  const uint8_t* b = image.bytes;
  RegistryHeader h;
  h.endian_marker = load_u32le(b + 0x00);
  h.registry_size = load_u32le(b + 0x04);
  h.registry_version = load_u32le(b + 0x08);
  h.directory_offset = load_u32le(b + 0x0C);
  h.generation_id = load_u32le(b + 0x10);
  h.module_location = load_u32le(b + 0x14);
  h.server_version = load_u32le(b + 0x18);
  h.ascb_data_version = load_u32le(b + 0x1C);
  h.config_data_version = load_u32le(b + 0x20);
  h.tool_data_version = load_u32le(b + 0x24);
  copy_text(h.part_number, b + 0x2C, 32);
  copy_text(h.project_name, b + 0x4C, 32);
  copy_text(h.configuration_name, b + 0x6C, 32);
  copy_text(h.unit_name, b + 0x8C, 16);
  copy_text(h.module_name, b + 0x9C, 16);
  return h;
}

// Stores whole 4-byte words into the image from word 0 on; a trailing group
// of 1 to 3 bytes is not stored, so the image word it would fill keeps its
// value. Bytes that reach the image's size fill it and are refused.
int32_t pdd_load_registry_bytes(RegistryImage& image, const uint8_t* bytes, size_t size) {
  size_t whole = size & ~size_t(3);
  if (whole >= REGISTRY_BYTES) {
    memcpy(image.bytes, bytes, REGISTRY_BYTES);
    return PDD_TOO_MANY_ENTRIES;
  }
  if (whole > 0) memcpy(image.bytes, bytes, whole);
  return int32_t(whole / 4);
}

// The image checks that every registry must pass: byte order, size, and the
// table terminator as the last whole word inside registry_size.
static int check_header(const RegistryImage& image) {
  if (registry_word(image, 0) != REGISTRY_ENDIAN_MARKER) return PDD_BAD_ENDIAN;
  uint32_t size = registry_word(image, 1);
  if (size > REGISTRY_MAX_SIZE) return PDD_BAD_SIZE;
  // Below 4 bytes, size / 4 - 1 would wrap to 0xFFFFFFFF and the modulo in registry_word would
  // test the image's last word.
  if (size < 4) return PDD_BAD_TERMINATOR;
  // A size that is no multiple of 4 rounds down: 10 gives word 1, bytes 4 to 7.
  if (registry_word(image, size / 4 - 1) != REGISTRY_TERMINATOR) return PDD_BAD_TERMINATOR;
  return PDD_OK;
}

Pdd::Pdd() = default;
Pdd::~Pdd() = default;
Pdd::Pdd(Pdd&&) noexcept = default;
Pdd& Pdd::operator=(Pdd&&) noexcept = default;

PddInternal& pdd_internal(Pdd& pdd) {
  if (!pdd.internal) pdd.internal = std::make_unique<PddInternal>();
  return *pdd.internal;
}

void pdd_set_failure(Pdd& pdd, const char* format, ...) {
  PddInternal& in = pdd_internal(pdd);
  va_list args;
  va_start(args, format);
  // Longer texts are cut to 199 characters plus the NUL.
  vsnprintf(in.failure_text, sizeof in.failure_text, format, args);
  va_end(args);
}

// A const Pdd cannot create the record, so a missing one reads as empty text. The pointer belongs
// to `pdd`, and the next load clears the text behind it.
const char* pdd_init_failure_text(const Pdd& pdd) { return pdd.internal ? pdd.internal->failure_text : ""; }

int pdd_load(Pdd& pdd, const uint8_t* registry_file, size_t size) {
  release_buffers(pdd);
  pdd_internal(pdd).failure_text[0] = '\0';
  pdd.tables = RegistryTables{};
  // With selector 0, read_half gives half 1.
  for (uint32_t& s : pdd.selectors) s = 0;
  pdd.last_frame = 0;
  pdd.prev_frame = 0;
  if (pdd.image == nullptr) return PDD_FILE_NOT_FOUND;
  if (registry_file == nullptr) return PDD_OK;
  int32_t loaded = pdd_load_registry_bytes(*pdd.image, registry_file, size);
  // A word count is success here, but pdd_init goes on only with PDD_OK, so the count is dropped.
  return loaded < 0 ? loaded : PDD_OK;
}

int pdd_check_header(const Pdd& pdd) {
  if (pdd.image == nullptr) return PDD_FILE_NOT_FOUND;
  return check_header(*pdd.image);
}

int pdd_open_tables(Pdd& pdd) {
  uint64_t directory = registry_word(*pdd.image, 3);
  // The sum is 64-bit, so an offset near 2^32 cannot wrap past the test. The block takes 16 + 8 *
  // 16 = 144 bytes, making 0x3FFF70 the last offset accepted. This must come before
  // pdd_setup_tables, which checks nothing.
  if (directory + 16 + 8 * TABLE_COUNT > REGISTRY_BYTES) {
    pdd_set_failure(pdd, "Registry Header Field directory_offset 0x%08X Outside The Image",
                    uint32_t(directory));
    return PDD_BAD_DIRECTORY;
  }
  pdd_setup_tables(*pdd.image, pdd.tables);
  return pdd_check_reachable(pdd);
}

int pdd_init(Pdd& pdd) { return pdd_init(pdd, nullptr, 0); }

int pdd_init(Pdd& pdd, const uint8_t* registry_file, size_t size) {
  int status = pdd_load(pdd, registry_file, size);
  if (status == PDD_OK) status = pdd_check_header(pdd);
  if (status == PDD_OK) status = pdd_open_tables(pdd);
  if (status == PDD_OK) status = pdd_setup_buffers(pdd);
  return status;
}

const char* pdd_failure_reason(const Pdd& pdd, int status) {
  switch (status) {
    case PDD_OK:
      return "";
    case PDD_FILE_NOT_FOUND:
      return "File Not Found";
    case PDD_TOO_MANY_ENTRIES:
      return "Too Many Entires";
    case PDD_BAD_ENDIAN:
      return "incorrect ENDIAN check";
    case PDD_BAD_SIZE:
      return "incorrect SIZE check";
    case PDD_BAD_TERMINATOR:
      return "incorrect Table Terminator check";
    case PDD_INTERRUPTED:
      return "Interrupted";
    default:
      // The text comes from the last recorded failure, not from `status`.
      return pdd_init_failure_text(pdd);
  }
}

static void release_buffers(Pdd& pdd) {
  // The states go first because their data pointers lead into buffer_memory.
  pdd.buffers.reset();
  pdd.buffer_count = 0;
  pdd.buffer_memory.clear();
}

// The tables, the selectors and the caller's image stay as they are.
void pdd_release(Pdd& pdd) { release_buffers(pdd); }

// ------------------------------------------------------------ file kinds

bool looks_like_registry(const uint8_t* bytes, size_t count, uint64_t file_size) {
  if (count < 8 || load_u32le(bytes) != REGISTRY_ENDIAN_MARKER) return false;
  uint32_t size = load_u32le(bytes + 4);
  // The last word is read from `bytes`, so the size must fit in `count` as well as in the file.
  if (size < 8 || size > REGISTRY_MAX_SIZE || size > file_size || size > count) return false;
  return load_u32le(bytes + (size / 4 - 1) * 4) == REGISTRY_TERMINATOR;
}

bool looks_like_dataset_prefix(const uint8_t* bytes, size_t count, uint64_t file_size) {
  // A count above the header size also keeps the subtraction below from wrapping.
  if (file_size < uint64_t(DATASET_PREFIX_SIZE) || count <= size_t(DATASET_HEADER_SIZE)) return false;
  size_t image = count - size_t(DATASET_HEADER_SIZE);
  if (image > size_t(EMBEDDED_REGISTRY_SIZE)) image = size_t(EMBEDDED_REGISTRY_SIZE);
  return looks_like_registry(bytes + DATASET_HEADER_SIZE, image, uint64_t(EMBEDDED_REGISTRY_SIZE));
}
