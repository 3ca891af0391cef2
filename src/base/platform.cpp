// The platform layer: the only place that calls the operating system.
#include <ctime>

#include "base.h"

#if defined(_WIN32)
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>
#else
#include <sched.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#endif

#include <thread>

int64_t platform_filetime_now() {
#if defined(_WIN32)
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
#else
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // 116444736000000000 intervals lie between 1601-01-01 and 1970-01-01.
  return int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + 116444736000000000LL;
#endif
}

int64_t platform_time_now() { return int64_t(time(nullptr)); }

uint64_t platform_file_size(const char* path) {
#if defined(_WIN32)
  struct __stat64 st;
  if (_stat64(path, &st) != 0) return 0;
#else
  struct stat st;
  if (stat(path, &st) != 0) return 0;
#endif
  return st.st_size < 0 ? 0 : uint64_t(st.st_size);
}

int platform_seek(FILE* file, int64_t offset, int whence) {
#if defined(_WIN32)
  return _fseeki64(file, offset, whence) == 0 ? 0 : -1;
#else
  return fseeko(file, off_t(offset), whence) == 0 ? 0 : -1;
#endif
}

int64_t platform_tell(FILE* file) {
#if defined(_WIN32)
  return _ftelli64(file);
#else
  return int64_t(ftello(file));
#endif
}

bool platform_local_time(int64_t seconds, struct tm* out) {
  time_t t = time_t(seconds);
  if (int64_t(t) != seconds) return false;
#if defined(_WIN32)
  return localtime_s(out, &t) == 0;
#else
  return localtime_r(&t, out) != nullptr;
#endif
}

int platform_usable_cores() {
  int cores = 0;
#if defined(_WIN32)
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask))
    for (; process_mask != 0; process_mask &= process_mask - 1) ++cores;
#elif defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
#endif
  if (cores <= 0) cores = int(std::thread::hardware_concurrency());
  return cores > 0 ? cores : 1;
}
