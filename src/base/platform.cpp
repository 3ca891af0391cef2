// The platform layer: the only place that calls the operating system.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <string>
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

bool platform_file_modified(const char* path, int64_t& nanoseconds) {
#if defined(_WIN32)
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
  // 100-nanosecond intervals since 1601 to nanoseconds since 1970.
  int64_t ticks =
      int64_t((uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime);
  nanoseconds = (ticks - 116444736000000000LL) * 100;
#else
  struct stat st;
  if (stat(path, &st) != 0) return false;
  nanoseconds = int64_t(st.st_mtim.tv_sec) * 1000000000LL + int64_t(st.st_mtim.tv_nsec);
#endif
  return true;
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
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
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

void platform_keep_little_freed_memory(size_t) {}

int platform_open_scratch(const char* folder) {
  // A unique name, deleted by the system when the last handle closes.
  char name[MAX_PATH];
  if (GetTempFileNameA(folder[0] != '\0' ? folder : ".", "neb", 0, name) == 0) {
    errno = EACCES;
    return -1;
  }
  HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DeleteFileA(name);
    errno = EACCES;
    return -1;
  }
  int fd = _open_osfhandle(intptr_t(handle), _O_RDWR | _O_BINARY);
  if (fd < 0) CloseHandle(handle);
  return fd;
}

namespace {

bool transfer_at(int handle, void* bytes, size_t length, int64_t offset, bool write) {
  HANDLE h = HANDLE(_get_osfhandle(handle));
  char* p = static_cast<char*>(bytes);
  while (length > 0) {
    DWORD part = DWORD(length > 0x40000000u ? 0x40000000u : length), done = 0;
    OVERLAPPED at{};
    at.Offset = DWORD(uint64_t(offset) & 0xffffffffu);
    at.OffsetHigh = DWORD(uint64_t(offset) >> 32);
    BOOL ok = write ? WriteFile(h, p, part, &done, &at) : ReadFile(h, p, part, &done, &at);
    if (!ok || done == 0) {
      errno = write ? ENOSPC : EIO;
      return false;
    }
    p += done, length -= done, offset += done;
  }
  return true;
}

}  // namespace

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

void platform_keep_little_freed_memory(size_t bytes) {
#if defined(__GLIBC__)
  int limit = int(std::min<size_t>(bytes, 1u << 30));
  mallopt(M_TRIM_THRESHOLD, limit);
  mallopt(M_MMAP_THRESHOLD, std::min(limit, 1 << 25));
#else
  (void)bytes;
#endif
}

int platform_open_scratch(const char* folder) {
  const char* at = folder[0] != '\0' ? folder : ".";
#if defined(O_TMPFILE)
  int fd = open(at, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  // No unnamed files here: a unique name, removed as soon as it is open.
  std::string name = std::string(at) + "/.nebcsv-scratch-XXXXXX";
  int fd2 = mkstemp(name.data());
  if (fd2 < 0) return -1;
  unlink(name.c_str());
  fcntl(fd2, F_SETFD, FD_CLOEXEC);
  return fd2;
}

namespace {

// pwrite or pread until all `length` bytes are done.
bool transfer_at(int handle, void* bytes, size_t length, int64_t offset, bool write) {
  char* p = static_cast<char*>(bytes);
  while (length > 0) {
    ssize_t n = write ? pwrite(handle, p, length, off_t(offset)) : pread(handle, p, length, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = write ? ENOSPC : EIO;
      return false;
    }
    p += n, length -= size_t(n), offset += n;
  }
  return true;
}

}  // namespace

#endif

bool platform_write_at(int handle, const void* bytes, size_t length, int64_t offset) {
  return transfer_at(handle, const_cast<void*>(bytes), length, offset, true);
}

bool platform_read_at(int handle, void* bytes, size_t length, int64_t offset) {
  return transfer_at(handle, bytes, length, offset, false);
}

// ------------------------------------------------------------ file identity

#if defined(_WIN32)

bool platform_file_id(const char* path, FileId& id) {
  // No access rights asked for: the handle only answers the query. Backup
  // semantics let it open a folder too; symbolic links are followed.
  HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!known) return false;
  id.volume = uint64_t(info.dwVolumeSerialNumber);
  id.index = uint64_t(info.nFileIndexHigh) << 32 | uint64_t(info.nFileIndexLow);
  return true;
}

size_t platform_name_start(const char* path) {
  size_t start = 0;
  for (size_t i = 0; path[i] != '\0'; ++i)
    if (path[i] == '/' || path[i] == '\\' || (i == 1 && path[i] == ':')) start = i + 1;
  return start;
}

bool platform_same_entry_name(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? char(*a - 'A' + 'a') : *a;
    char y = *b >= 'A' && *b <= 'Z' ? char(*b - 'A' + 'a') : *b;
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

#else

bool platform_file_id(const char* path, FileId& id) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  id.volume = uint64_t(st.st_dev);
  id.index = uint64_t(st.st_ino);
  return true;
}

size_t platform_name_start(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? size_t(slash - path) + 1 : 0;
}

bool platform_same_entry_name(const char* a, const char* b) { return strcmp(a, b) == 0; }

#endif

// ------------------------------------------------------- replacing a file

void platform_sleep_ms(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int platform_remove(const char* path) { return remove(path) == 0 ? 0 : -1; }

#if defined(_WIN32)

namespace {

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Windows locks are mandatory for the bytes they cover: the lock byte lies
// far past any data, so that it holds back no read or write of the file.
bool lock_far_byte(HANDLE handle) {
  OVERLAPPED at{};
  at.OffsetHigh = 0x7FFFFFFF;
  return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

FILE* stream_of(HANDLE handle) {
  int fd = _open_osfhandle(intptr_t(handle), 0);
  if (fd < 0) {
    CloseHandle(handle);
    errno = EIO;
    return nullptr;
  }
  FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) _close(fd);
  return file;
}

HANDLE handle_of(FILE* file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); }

}  // namespace

std::string platform_final_path(const char* path) { return path; }

int platform_may_write(const char* path) { return _access(path, 2) == 0 ? 0 : -1; }

int platform_lock_output(const char* target, const char* lock_path, bool wait,
                         const volatile sig_atomic_t* stop, PlatformLock& lock) {
  (void)target;
  for (;;) {
    // Deleted when its last handle closes, so that a run that ends in any
    // way leaves no lock file behind.
    HANDLE handle = CreateFileA(lock_path, GENERIC_READ | GENERIC_WRITE | DELETE, SHARE_ALL, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    bool busy = false;
    if (handle == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      // A lock file whose holder has closed it while others wait on it is
      // being deleted and cannot be opened until they close it too.
      busy = error == ERROR_ACCESS_DENIED && GetFileAttributesA(lock_path) != INVALID_FILE_ATTRIBUTES;
      if (!busy) {
        errno = errno_of(error);
        return LOCK_FAILED;
      }
    } else if (lock_far_byte(handle)) {
      lock.handle = intptr_t(handle);
      lock.remove.clear();
      return LOCK_TAKEN;
    } else {
      DWORD error = GetLastError();
      CloseHandle(handle);
      if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
        errno = errno_of(error);
        return LOCK_FAILED;
      }
    }
    if (!wait) return LOCK_BUSY;
    if (stop != nullptr && *stop != 0) return LOCK_STOPPED;
    platform_sleep_ms(20);
  }
}

void platform_unlock_output(PlatformLock& lock) {
  if (lock.handle != -1) CloseHandle(reinterpret_cast<HANDLE>(lock.handle));
  lock.handle = -1;
}

FILE* platform_open_unnamed(const char* folder) {
  (void)folder;
  errno = ENOSYS;
  return nullptr;
}

int platform_link_unnamed(FILE* file, const char* path) {
  (void)file;
  (void)path;
  errno = ENOSYS;
  return -1;
}

int platform_set_environment(const char* name, const char* value) {
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

FILE* platform_create_locked(const char* path) {
  HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errno_of(GetLastError());
    return nullptr;
  }
  if (!lock_far_byte(handle)) {
    errno = errno_of(GetLastError());
    CloseHandle(handle);
    DeleteFileA(path);
    return nullptr;
  }
  FILE* file = stream_of(handle);
  if (file == nullptr) DeleteFileA(path);
  return file;
}

int platform_remove_if_unlocked(const char* path) {
  HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) return 0;
    errno = errno_of(error);
    return -1;
  }
  bool unlocked = lock_far_byte(handle);
  CloseHandle(handle);
  if (!unlocked) return 0;
  if (DeleteFileA(path)) return 1;
  errno = errno_of(GetLastError());
  return -1;
}

int platform_copy_mode(FILE* file, const char* like) {
  // No permission bits here; a read-only file is refused before.
  (void)file;
  (void)like;
  return 0;
}

int platform_sync_file(FILE* file) {
  if (fflush(file) != 0) return -1;
  if (FlushFileBuffers(handle_of(file))) return 0;
  errno = errno_of(GetLastError());
  return -1;
}

void platform_start_writeback(FILE* file, int64_t offset, int64_t length) {
  (void)file;
  (void)offset;
  (void)length;
}

int platform_sync_folder(const char* folder) {
  (void)folder;
  return 0;
}

#else

namespace {

std::string folder_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int open_to_lock(const char* path, bool create) {
  if (create) return open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0 && errno == EACCES) fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  return fd;
}

int lock_descriptor(int fd, bool wait, const volatile sig_atomic_t* stop) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return LOCK_TAKEN;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return LOCK_FAILED;
    if (!wait) return LOCK_BUSY;
    if (stop != nullptr && *stop != 0) return LOCK_STOPPED;
    // Not a blocking flock: a stop handler installed with signal() restarts
    // it, and the run could not be stopped while it waits.
    platform_sleep_ms(20);
  }
}

}  // namespace

std::string platform_final_path(const char* path) {
  std::string at = path;
  for (int hop = 0; hop < 40; ++hop) {  // the kernel's own limit of links in a row
    char link[4096];
    ssize_t n = readlink(at.c_str(), link, sizeof link);
    if (n <= 0 || size_t(n) >= sizeof link) break;
    std::string to(link, size_t(n));
    at = to[0] == '/' ? to : folder_of(at) + to;
  }
  return at;
}

int platform_may_write(const char* path) { return faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0 ? 0 : -1; }

int platform_lock_output(const char* target, const char* lock_path, bool wait,
                         const volatile sig_atomic_t* stop, PlatformLock& lock) {
  for (;;) {
    struct stat st;
    bool exists = stat(target, &st) == 0 && S_ISREG(st.st_mode);
    const char* path = exists ? target : lock_path;
    int fd = open_to_lock(path, !exists);
    if (fd < 0) {
      if (exists && errno == ENOENT) continue;  // gone since the query
      return LOCK_FAILED;
    }
    int got = lock_descriptor(fd, wait, stop);
    if (got != LOCK_TAKEN) {
      int error = errno;
      close(fd);
      errno = error;
      return got;
    }
    // The holder before may have replaced the target or removed the lock
    // file: then the lock is on a file that no longer has the name.
    struct stat held, named;
    bool same = fstat(fd, &held) == 0 && stat(path, &named) == 0 && same_file(held, named);
    bool target_came = !exists && stat(target, &st) == 0;
    if (same && !target_came) {
      lock.handle = fd;
      lock.remove = exists ? std::string() : std::string(lock_path);
      return LOCK_TAKEN;
    }
    if (same) unlink(lock_path);
    close(fd);
  }
}

void platform_unlock_output(PlatformLock& lock) {
  if (lock.handle == -1) return;
  // Removed while still held: a run waiting on it finds it gone and retries.
  if (!lock.remove.empty()) unlink(lock.remove.c_str());
  close(int(lock.handle));
  lock.handle = -1;
  lock.remove.clear();
}

FILE* platform_open_unnamed(const char* folder) {
#if defined(O_TMPFILE)
  int fd = open(folder[0] != '\0' ? folder : ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  // It is named at the end through /proc, which must be there.
  char proc[64];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  FILE* file = nullptr;
  if (access(proc, F_OK) == 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) file = fdopen(fd, "wb");
  if (file == nullptr) {
    int error = errno;
    close(fd);
    errno = error;
  }
  return file;
#else
  (void)folder;
  errno = ENOSYS;
  return nullptr;
#endif
}

int platform_link_unnamed(FILE* file, const char* path) {
  char proc[64];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fileno(file));
  return linkat(AT_FDCWD, proc, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0 ? 0 : -1;
}

int platform_set_environment(const char* name, const char* value) { return setenv(name, value, 1); }

FILE* platform_create_locked(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return nullptr;
  FILE* file = flock(fd, LOCK_EX | LOCK_NB) == 0 ? fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    int error = errno;
    close(fd);
    unlink(path);
    errno = error;
  }
  return file;
}

int platform_remove_if_unlocked(const char* path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  int removed = 0;
  if (fstat(fd, &st) != 0) {
    removed = -1;
  } else if (S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
    removed = unlink(path) == 0 ? 1 : -1;
  } else if (S_ISREG(st.st_mode) && errno != EWOULDBLOCK) {
    removed = -1;
  }
  int error = errno;
  close(fd);
  errno = error;
  return removed;
}

int platform_copy_mode(FILE* file, const char* like) {
  struct stat st;
  if (stat(like, &st) != 0) return -1;
  int fd = fileno(file);
  // Owner and group where this user may give them (the owner only root,
  // the group a member of it); before the mode, as a change of owner
  // clears the set-user-ID and set-group-ID bits.
  if (fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, uid_t(-1), st.st_gid) != 0) {
  }
  return fchmod(fd, st.st_mode & 07777) == 0 ? 0 : -1;
}

int platform_sync_file(FILE* file) {
  if (fflush(file) != 0) return -1;
  return fsync(fileno(file)) == 0 ? 0 : -1;
}

void platform_start_writeback(FILE* file, int64_t offset, int64_t length) {
#if defined(__linux__)
  if (fflush(file) == 0) sync_file_range(fileno(file), off_t(offset), off_t(length), SYNC_FILE_RANGE_WRITE);
#else
  (void)file;
  (void)offset;
  (void)length;
#endif
}

int platform_sync_folder(const char* folder) {
  int fd = open(folder[0] != '\0' ? folder : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  // Some file systems cannot flush a folder and say so with EINVAL.
  int synced = fsync(fd) == 0 || errno == EINVAL ? 0 : -1;
  int error = errno;
  close(fd);
  errno = error;
  return synced;
}

#endif
