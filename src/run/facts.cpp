// Facts of a run that its records name: the CRC-32s of its registry and of
// its small input files.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "run.h"

// Reads small regular files whole and gives checksums as eight lowercase hex digits; failures come
// back as false or an empty string, with no issue recorded.
bool read_regular_quietly(const char* path, std::string& out, size_t limit) {
  int status = 0;
  FileHandle file = platform_open_regular_owned(path, &status);
  if (!file) return false;
  out.clear();
  char chunk[1 << 16];
  // The loop still reads at exactly limit bytes, so a longer file shows itself by going over and
  // is refused, not cut short.
  size_t got = 0;
  while (out.size() <= limit && (got = fread(chunk, 1, sizeof chunk, file.get())) > 0) out.append(chunk, got);
  return ferror(file.get()) == 0 && out.size() <= limit;
}

std::string run_registry_crc32(const Run& r) {
  if (!r.image) return std::string();
  // The length stored at offset 4 counts only up to REGISTRY_BYTES.
  uint32_t size = std::min<uint32_t>(load_u32le(r.image->bytes + 4), uint32_t(REGISTRY_BYTES));
  char crc[16];
  snprintf(crc, sizeof crc, "%08" PRIx32, crc32_of_bytes(r.image->bytes, size));
  return crc;
}

bool file_crc32_text(const char* path, std::string& crc) {
  std::string bytes;
  if (!read_regular_quietly(path, bytes)) return false;
  char text[16];
  snprintf(text, sizeof text, "%08" PRIx32, crc32_of_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  crc = text;
  return true;
}
