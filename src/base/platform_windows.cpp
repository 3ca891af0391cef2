// The platform layer on Windows: the only place that calls the operating
// system there.
#if defined(_WIN32)

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base.h"
#include "platform_internal.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <string>
#include <thread>

// Wraps Win32 and C runtime calls so that callers see plain results: 0 or -1, a null stream, a
// bool or a count, in many cases with errno set from the Windows error. Most functions stand alone
// and keep no state. The output functions near the end share one scheme: files are opened with
// full sharing, and a lock on one far byte says who owns them. That lock lasts as long as the
// handle, so closing the handle or stream, or the end of the process, gives it up.
int64_t platform_filetime_now() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// A failed query and an empty file both give 0, so the result cannot tell a missing file from an
// empty one.
uint64_t platform_file_size(const char* path) {
  struct __stat64 st;
  if (_stat64(path, &st) != 0) return 0;
  return st.st_size < 0 ? 0 : uint64_t(st.st_size);
}

bool platform_file_modified(const char* path, int64_t& nanoseconds) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
  // 100-nanosecond intervals since 1601 to nanoseconds since 1970.
  int64_t ticks =
      int64_t((uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime);
  // The constant is 1970 counted in ticks from 1601, so that tick count gives 0 and one second
  // later (10000000 ticks more) gives 1000000000. Earlier times come out negative.
  nanoseconds = (ticks - 116444736000000000LL) * 100;
  return true;
}

int platform_seek(FILE* file, int64_t offset, int whence) {
  return _fseeki64(file, offset, whence) == 0 ? 0 : -1;
}

int64_t platform_tell(FILE* file) { return _ftelli64(file); }

bool platform_local_time(int64_t seconds, struct tm* out) {
  time_t t = time_t(seconds);
  // Catches a value cut short where time_t has 32 bits; it would otherwise convert to a wrong
  // date.
  if (int64_t(t) != seconds) return false;
  return localtime_s(out, &t) == 0;
}

// Each pass clears the lowest set bit of the mask, so 1011 goes to 1010, 1000 and 0 and counts 3
// cores. If the mask is unavailable or zero, the hardware count is used, and 1 if that is unknown
// too.
int platform_usable_cores() {
  int cores = 0;
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask))
    for (; process_mask != 0; process_mask &= process_mask - 1) ++cores;
  if (cores <= 0) cores = int(std::thread::hardware_concurrency());
  return cores > 0 ? cores : 1;
}

void platform_hold_stop_signals(bool hold) { (void)hold; }

int platform_install_stop_handler(int signal_number, void (*handler)(int), bool interrupt_calls) {
  (void)interrupt_calls;
  return signal(signal_number, handler) == SIG_ERR ? -1 : 0;
}

// The C runtime resets a signal to its default action before it calls the handler, so without this
// a second signal would not reach the handler.
void platform_rearm_stop_handler(int signal_number, void (*handler)(int)) { signal(signal_number, handler); }

// In text mode the runtime would write each \n as \r\n and change the bytes of the output.
void platform_binary_console() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

PathKind platform_path_kind(const char* path) {
  struct __stat64 st;
  if (_stat64(path, &st) != 0) return PATH_NONE;
  return (st.st_mode & _S_IFMT) == _S_IFREG ? PATH_REGULAR : PATH_OTHER;
}

int platform_replace_file(const char* from, const char* to) {
  // rename() refuses an existing target here.
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return -1;
}

bool platform_is_terminal(FILE* stream) { return _isatty(_fileno(stream)) != 0; }

int platform_terminal_width(FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (!GetConsoleScreenBufferInfo(handle, &info)) return 0;
  // Both window edges are inclusive: Left 0 and Right 119 make 120 columns. The 0 returned above
  // means that the stream is no console.
  return int(info.srWindow.Right - info.srWindow.Left + 1);
}

// ------------------------------------------------------------ regular files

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

// ---------------------------------------------------------------- raw output

size_t platform_write(int handle, const void* bytes, size_t length) {
  const char* p = static_cast<const char*>(bytes);
  size_t done = 0;
  while (done < length) {
    size_t part = length - done;
    // _write returns its count as an int, so a part must stay within that range. A request of
    // 0x90000000 bytes goes out as 0x40000000, 0x40000000 and 0x10000000.
    if (part > 0x40000000u) part = 0x40000000u;
    int n = _write(handle, p + done, unsigned(part));
    // An error ends the loop, and the caller learns of it from a returned count smaller than
    // length.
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
  // With 0 as the number, the call picks an unused name and creates an empty file under it. That
  // is why the open below uses CREATE_ALWAYS and not CREATE_NEW.
  if (GetTempFileNameA(folder[0] != '\0' ? folder : ".", "neb", 0, name) == 0) {
    errno = EACCES;
    return -1;
  }
  HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // No handle exists to delete the file on close, so the empty one made with the name is removed
    // by hand.
    DeleteFileA(name);
    errno = EACCES;
    return -1;
  }
  int fd = _open_osfhandle(intptr_t(handle), _O_RDWR | _O_BINARY);
  // On success the descriptor owns the handle and _close closes both; only on failure is the
  // handle still ours to close.
  if (fd < 0) CloseHandle(handle);
  return fd;
}

std::string platform_handle_name(int) { return std::string(); }

bool platform_transfer_at(int handle, void* bytes, size_t length, int64_t offset, bool write) {
  HANDLE h = HANDLE(_get_osfhandle(handle));
  char* p = static_cast<char*>(bytes);
  while (length > 0) {
    DWORD part = DWORD(length > 0x40000000u ? 0x40000000u : length), done = 0;
    OVERLAPPED at{};
    // The position is passed in two halves: offset 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    at.Offset = DWORD(uint64_t(offset) & 0xffffffffu);
    at.OffsetHigh = DWORD(uint64_t(offset) >> 32);
    BOOL ok = write ? WriteFile(h, p, part, &done, &at) : ReadFile(h, p, part, &done, &at);
    // A transfer of no bytes, as at the end of the file, counts as failure; the loop would
    // otherwise never end. True therefore means that the full length was moved.
    if (!ok || done == 0) {
      errno = write ? ENOSPC : EIO;
      return false;
    }
    p += done, length -= done, offset += done;
  }
  return true;
}

// ------------------------------------------------------------ file identity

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

// Gives the index just past the last separator: 6 for C:dir\a.csv, and the full length for a path
// that ends in a separator. A colon counts only at index 1, after a drive letter.
size_t platform_name_start(const char* path) {
  size_t start = 0;
  for (size_t i = 0; path[i] != '\0'; ++i)
    if (path[i] == '/' || path[i] == '\\' || (i == 1 && path[i] == ':')) start = i + 1;
  return start;
}

// Folds only the letters A to Z; other bytes, accented letters among them, must match exactly.
bool platform_same_entry_name(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? char(*a - 'A' + 'a') : *a;
    char y = *b >= 'A' && *b <= 'Z' ? char(*b - 'A' + 'a') : *b;
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

// ------------------------------------------------------- replacing a file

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

// With everything shared, an open by another process is not refused for sharing, and the byte lock
// alone decides who owns the file.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Windows locks are mandatory for the bytes they cover: the lock byte lies
// far past any data, so that it holds back no read or write of the file.
bool lock_far_byte(HANDLE handle) {
  OVERLAPPED at{};
  at.OffsetHigh = 0x7FFFFFFF;
  // Fails at once instead of blocking, so that callers can poll, or take a failure as "in use".
  return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

// Takes over the handle whatever the outcome: on failure it is already closed, and callers must
// not close it again. Once the descriptor exists, _close closes the handle with it.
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
      // Closed before the next try: a waiter that kept its handle would hold up the deletion of
      // the lock file. The error is read first because CloseHandle may change it.
      CloseHandle(handle);
      if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
        errno = errno_of(error);
        return LOCK_FAILED;
      }
    }
    if (!wait) return LOCK_BUSY;
    // Looked at only after a failed try, so a free lock is taken even when stop is already set.
    // While waiting, it is checked about every 20 ms.
    if (stop != nullptr && *stop != 0) return LOCK_STOPPED;
    platform_sleep_ms(20);
  }
}

void platform_unlock_output(PlatformLock& lock) {
  // Closing releases the byte lock and lets the system delete the lock file. The -1 set afterwards
  // makes a second call do nothing.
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

// CREATE_NEW refuses an existing file with EEXIST, so the deletions below only ever concern a file
// made here. The lock is held until the returned stream is closed.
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

// Returns 1 when the file was removed, 0 when it is in use and -1 with errno on an error. Taking
// the lock is the test: a process that has ended no longer holds its own, so its leftover file can
// go.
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
  // The stream's own buffer must go to the system first, since FlushFileBuffers writes out only
  // what the system already has.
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

#endif  // defined(_WIN32)
