// The platform layer on POSIX systems: the only place that calls the
// operating system there.
#if !defined(_WIN32)

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base.h"
#include "platform_internal.h"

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

#include <algorithm>
#include <string>
#include <thread>

int64_t platform_filetime_now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // 116444736000000000 intervals lie between 1601-01-01 and 1970-01-01.
  return int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + 116444736000000000LL;
}

uint64_t platform_file_size(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return 0;
  return st.st_size < 0 ? 0 : uint64_t(st.st_size);
}

bool platform_file_modified(const char* path, int64_t& nanoseconds) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  nanoseconds = int64_t(st.st_mtim.tv_sec) * 1000000000LL + int64_t(st.st_mtim.tv_nsec);
  return true;
}

int platform_seek(FILE* file, int64_t offset, int whence) {
  return fseeko(file, off_t(offset), whence) == 0 ? 0 : -1;
}

int64_t platform_tell(FILE* file) { return int64_t(ftello(file)); }

bool platform_local_time(int64_t seconds, struct tm* out) {
  time_t t = time_t(seconds);
  if (int64_t(t) != seconds) return false;
  return localtime_r(&t, out) != nullptr;
}

int platform_usable_cores() {
  int cores = 0;
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
#endif
  if (cores <= 0) cores = int(std::thread::hardware_concurrency());
  return cores > 0 ? cores : 1;
}

void platform_hold_stop_signals(bool hold) {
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
}

int platform_install_stop_handler(int signal_number, void (*handler)(int), bool interrupt_calls) {
  // Not signal(): the C library installs its handlers with SA_RESTART, so
  // a blocked open() or read() would be taken up again and never return.
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = interrupt_calls ? 0 : SA_RESTART;
  return sigaction(signal_number, &action, nullptr) == 0 ? 0 : -1;
}

void platform_rearm_stop_handler(int signal_number, void (*handler)(int)) {
  // A sigaction handler stays installed, with its flags.
  (void)signal_number;
  (void)handler;
}

// Streams here pass their bytes through untranslated already.
void platform_binary_console() {}

PathKind platform_path_kind(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return PATH_NONE;
  return S_ISREG(st.st_mode) ? PATH_REGULAR : PATH_OTHER;
}

int platform_replace_file(const char* from, const char* to) { return rename(from, to) == 0 ? 0 : -1; }

bool platform_is_terminal(FILE* stream) { return isatty(fileno(stream)) != 0; }

int platform_terminal_width(FILE* stream) {
  struct winsize size;
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return int(size.ws_col);
}

// ------------------------------------------------------------ regular files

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

// ---------------------------------------------------------------- raw output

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

std::string platform_handle_name(int handle) {
#if defined(__linux__)
  std::string name = "/proc/self/fd/" + std::to_string(handle);
  struct stat st;
  if (stat(name.c_str(), &st) == 0) return name;
#else
  (void)handle;
#endif
  return std::string();
}

// pwrite or pread until all `length` bytes are done.
bool platform_transfer_at(int handle, void* bytes, size_t length, int64_t offset, bool write) {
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

// ------------------------------------------------------------ file identity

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

// ------------------------------------------------------- replacing a file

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
    // A regular target that came since the query is locked itself; one
    // that is no regular file (a folder) is left to the rename to refuse.
    bool target_came = !exists && stat(target, &st) == 0 && S_ISREG(st.st_mode);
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

#endif  // !defined(_WIN32)
