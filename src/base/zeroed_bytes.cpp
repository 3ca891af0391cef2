// Zeroed memory blocks (see ZeroedBytes in base.h).
#include <cstdlib>

#include "base.h"

void ZeroedBytesFree::operator()(uint8_t* bytes) const noexcept { free(bytes); }

ZeroedBytes zeroed_bytes(size_t count) {
  return ZeroedBytes(static_cast<uint8_t*>(calloc(count > 0 ? count : 1, 1)));
}
