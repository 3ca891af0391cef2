// The platform layer's calls that are the same on every system; the rest
// are in platform_posix.cpp and platform_windows.cpp.
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "base.h"
#include "platform_internal.h"

#include <chrono>
#include <thread>

int64_t platform_time_now() { return int64_t(time(nullptr)); }

// ------------------------------------------------------------ regular files

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    FileHandle gone(file_);
    file_ = other.release();
  }
  return *this;
}

FileHandle::~FileHandle() {
  // Not on the error path's errno: the caller may be about to report it.
  if (file_ == nullptr) return;
  int error = errno;
  fclose(file_);
  errno = error;
}

bool FileHandle::close() noexcept {
  FILE* file = release();
  return file == nullptr || fclose(file) == 0;
}

FileHandle platform_open_regular_owned(const char* path, int* status) {
  return FileHandle(platform_open_regular(path, status));
}

// ---------------------------------------------------------------- raw output

bool platform_write_at(int handle, const void* bytes, size_t length, int64_t offset) {
  return platform_transfer_at(handle, const_cast<void*>(bytes), length, offset, true);
}

bool platform_read_at(int handle, void* bytes, size_t length, int64_t offset) {
  return platform_transfer_at(handle, bytes, length, offset, false);
}

// ------------------------------------------------------- replacing a file

void platform_sleep_ms(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int platform_remove(const char* path) { return remove(path) == 0 ? 0 : -1; }
