// What the platform layer's files share besides base.h: the one positional
// read and write loop each system has of its own.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes (`write`) or reads all `length` bytes at `offset` of the raw
// handle, going on after short transfers. False with errno.
bool platform_transfer_at(int handle, void* bytes, size_t length, int64_t offset, bool write);
