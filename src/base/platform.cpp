// The platform layer: the only place that calls the operating system.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>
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

void platform_hold_stop_signals(bool hold) {
#if defined(_WIN32)
  (void)hold;
#else
  // Letting them through again restores the mask as it was before, so
  // signals that were already blocked stay blocked.
  static thread_local sigset_t before;
  if (!hold) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, &before);
#endif
}

int platform_install_stop_handler(int signal_number, void (*handler)(int), bool interrupt_calls) {
#if defined(_WIN32)
  (void)interrupt_calls;
  return signal(signal_number, handler) == SIG_ERR ? -1 : 0;
#else
  // Not signal(): the C library installs its handlers with SA_RESTART, so
  // a blocked open() or read() would be taken up again and never return.
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = interrupt_calls ? 0 : SA_RESTART;
  return sigaction(signal_number, &action, nullptr) == 0 ? 0 : -1;
#endif
}

void platform_rearm_stop_handler(int signal_number, void (*handler)(int)) {
#if defined(_WIN32)
  signal(signal_number, handler);
#else
  // A sigaction handler stays installed, with its flags.
  (void)signal_number;
  (void)handler;
#endif
}

void platform_binary_console() {
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
}

PathKind platform_path_kind(const char* path) {
#if defined(_WIN32)
  struct __stat64 st;
  if (_stat64(path, &st) != 0) return PATH_NONE;
  return (st.st_mode & _S_IFMT) == _S_IFREG ? PATH_REGULAR : PATH_OTHER;
#else
  struct stat st;
  if (stat(path, &st) != 0) return PATH_NONE;
  return S_ISREG(st.st_mode) ? PATH_REGULAR : PATH_OTHER;
#endif
}

int platform_replace_file(const char* from, const char* to) {
#if defined(_WIN32)
  // rename() refuses an existing target here.
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return 0;
  errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return -1;
#else
  return rename(from, to) == 0 ? 0 : -1;
#endif
}

bool platform_is_terminal(FILE* stream) {
#if defined(_WIN32)
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

int platform_terminal_width(FILE* stream) {
#if defined(_WIN32)
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (!GetConsoleScreenBufferInfo(handle, &info)) return 0;
  return int(info.srWindow.Right - info.srWindow.Left + 1);
#else
  struct winsize size;
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return int(size.ws_col);
#endif
}

// ------------------------------------------------------------ regular files

#if defined(_WIN32)

FILE* platform_open_regular(const char* path, int* status) {
  struct __stat64 st;
  if (_stat64(path, &st) != 0) {
    *status = OPEN_FAILED;
    return nullptr;
  }
  if ((st.st_mode & _S_IFMT) != _S_IFREG) {
    *status = OPEN_NOT_REGULAR;
    return nullptr;
  }
  FILE* file = fopen(path, "rb");
  *status = file ? 0 : OPEN_FAILED;
  return file;
}

#else

FILE* platform_open_regular(const char* path, int* status) {
  struct stat st;
  if (stat(path, &st) != 0) {
    *status = OPEN_FAILED;
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    *status = OPEN_NOT_REGULAR;
    return nullptr;
  }
  // Without waiting, should the name have become a FIFO since the query.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *status = OPEN_FAILED;
    return nullptr;
  }
  bool queried = fstat(fd, &st) == 0;
  bool regular = queried && S_ISREG(st.st_mode);
  FILE* file = nullptr;
  if (regular) {
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) file = fdopen(fd, "rb");
  }
  if (!file) {
    close(fd);
    *status = queried && !regular ? OPEN_NOT_REGULAR : OPEN_FAILED;
    return nullptr;
  }
  *status = 0;
  return file;
}

#endif

// ---------------------------------------------------------------- raw output

#if defined(_WIN32)

size_t platform_write(int handle, const void* bytes, size_t length) {
  const char* p = static_cast<const char*>(bytes);
  size_t done = 0;
  while (done < length) {
    size_t part = length - done;
    if (part > 0x40000000u) part = 0x40000000u;
    int n = _write(handle, p + done, unsigned(part));
    if (n <= 0) break;
    done += size_t(n);
  }
  return done;
}

int platform_open_append(const char* path, int64_t* size) {
  int handle = _open(path, _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (handle < 0) return -1;
  struct __stat64 st;
  *size = (_fstat64(handle, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG) ? int64_t(st.st_size) : 0;
  return handle;
}

int platform_truncate(int handle, int64_t length) { return _chsize_s(handle, length) == 0 ? 0 : -1; }

int platform_close(int handle) { return _close(handle) == 0 ? 0 : -1; }

#else

size_t platform_write(int handle, const void* bytes, size_t length) {
  const char* p = static_cast<const char*>(bytes);
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(handle, p + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  return done;
}

int platform_open_append(const char* path, int64_t* size) {
  int handle = open(path, O_WRONLY | O_CREAT | O_APPEND, 0666);
  if (handle < 0) return -1;
  struct stat st;
  *size = (fstat(handle, &st) == 0 && S_ISREG(st.st_mode)) ? int64_t(st.st_size) : 0;
  return handle;
}

int platform_truncate(int handle, int64_t length) { return ftruncate(handle, off_t(length)) == 0 ? 0 : -1; }

int platform_close(int handle) { return close(handle) == 0 ? 0 : -1; }

#endif
