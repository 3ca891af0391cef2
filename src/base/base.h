// Shared helpers of every subsystem: the platform layer (wall clock, 64-bit
// file sizes and positions, thread-safe local time), little-endian loads,
// the console/run-log message layout and the time stamp.
//
// Nothing outside src/base calls the operating system directly.
#pragma once

#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#if defined(__GNUC__)
#define NEB_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define NEB_PRINTF(f, a)
#endif

// ---------------------------------------------------------------- platform

// Wall clock as 100-nanosecond intervals since 1601-01-01 00:00:00 UTC.
int64_t platform_filetime_now();

// Current time as seconds since 1970-01-01 00:00:00 UTC (the C library's time()).
int64_t platform_time_now();

// Size of a file in bytes (64-bit); 0 when the query fails.
uint64_t platform_file_size(const char* path);

// Last modification time of a file, nanoseconds since 1970 (to the file
// system's resolution); false when the query fails.
bool platform_file_modified(const char* path, int64_t& nanoseconds);

// 64-bit absolute or relative seek (SEEK_SET, SEEK_CUR, SEEK_END) and tell.
// Seek returns 0 on success, -1 on failure; tell returns -1 on failure.
int platform_seek(FILE* file, int64_t offset, int whence);
int64_t platform_tell(FILE* file);

// Thread-safe local-time conversion of seconds since 1970; false when the
// value cannot be represented.
bool platform_local_time(int64_t seconds, struct tm* out);

// Number of processors this process may run on (at least 1).
int platform_usable_cores();

// Holds back (true) or lets through again (false) the stop signals SIGINT
// and SIGTERM for the calling thread; one that arrives meanwhile waits.
// Threads started while they are held keep them held, so a program that
// starts its threads that way gets every stop signal on its own thread.
// Each hold is followed by one release on the same thread, which restores
// the mask the hold found. Nothing on systems without signal masks.
void platform_hold_stop_signals(bool hold);

// Installs `handler` for the stop signal `signal_number` (SIGINT, SIGTERM,
// SIGBREAK). With `interrupt_calls`, a signal that arrives while the
// process is blocked in a call such as the open of a FIFO with no writer,
// or a read of one that has no data, ends that call (errno EINTR) after the
// handler has run; without it the call goes on once the handler returns.
// On Windows it is the C library's signal() either way, which resets the
// handler to the default action when it is called (see
// platform_rearm_stop_handler). 0 on success; -1 with errno set.
int platform_install_stop_handler(int signal_number, void (*handler)(int), bool interrupt_calls);

// Called by a stop handler: where the signal's handler was reset to the
// default action as it was called (Windows), installs it again so that a
// second signal reaches it too. Nothing elsewhere. Async-signal-safe.
void platform_rearm_stop_handler(int signal_number, void (*handler)(int));

// Makes standard output and standard error pass their bytes through
// untranslated, as they do on POSIX systems: a Windows console stream in
// its default text mode writes every "\n" as "\r\n" (and a "\r\n" as
// "\r\r\n"). Call before the first output.
void platform_binary_console();

// Renames file `from` to `to`, replacing a file `to` that exists. 0 on
// success; -1 on failure, with errno saying why.
int platform_replace_file(const char* from, const char* to);

// What a path names: PATH_NONE (nothing, or it cannot be queried), a
// regular file, or something else (a device, a pipe, a directory).
enum PathKind : int { PATH_NONE = 0, PATH_REGULAR = 1, PATH_OTHER = 2 };
PathKind platform_path_kind(const char* path);

// True when `stream` is a terminal; its width in columns, or 0 when it is
// not known.
bool platform_is_terminal(FILE* stream);
int platform_terminal_width(FILE* stream);

// Results of platform_open_regular besides a file.
constexpr int OPEN_FAILED = -1;       // missing, or not readable
constexpr int OPEN_NOT_REGULAR = -2;  // a FIFO, device, directory, ...

// Opens a regular file for reading in binary mode. The file type is queried
// before the open, so a FIFO or a device is never opened (an open of a FIFO
// waits for a writer), and again on the open file. nullptr on failure, with
// OPEN_FAILED or OPEN_NOT_REGULAR in `status`.
FILE* platform_open_regular(const char* path, int* status);

// An open stream with one owner, closed when the owner goes (errno is left
// as it was then, for an error being reported). Move-only. A writer whose
// bytes must be known to have reached the file calls close() itself.
struct FileHandle {
  FileHandle() = default;
  explicit FileHandle(FILE* file) noexcept : file_(file) {}
  FileHandle(FileHandle&& other) noexcept : file_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  FILE* get() const noexcept { return file_; }
  explicit operator bool() const noexcept { return file_ != nullptr; }
  // Gives the stream up to the caller, who closes it; the handle is empty.
  FILE* release() noexcept {
    FILE* file = file_;
    file_ = nullptr;
    return file;
  }
  // Closes the stream now and leaves the handle empty: false when fclose
  // failed (errno says why; buffered bytes may not have been written).
  // True for an empty handle.
  bool close() noexcept;

 private:
  FILE* file_ = nullptr;
};

// platform_open_regular with the stream owned: an empty handle on failure.
FileHandle platform_open_regular_owned(const char* path, int* status);

// Raw output: the operating system's unbuffered file handles. The standard
// output handle is PLATFORM_STDOUT. These calls are async-signal-safe.
constexpr int PLATFORM_STDOUT = 1;

// Writes all `length` bytes, going on after short writes (and interrupted
// calls). Returns the number of bytes written: `length`, or fewer when a
// write failed.
size_t platform_write(int handle, const void* bytes, size_t length);

// Opens (creating it if needed) a file for appending in binary mode and
// gives its size at the open (0 when it is not a regular file). -1 when it
// cannot be opened.
int platform_open_append(const char* path, int64_t* size);

// Cuts the file to `length` bytes; -1 when it cannot be done (not a
// regular file).
int platform_truncate(int handle, int64_t length);

// Closes a raw handle; -1 when the close reports an error.
int platform_close(int handle);

// Freed memory beyond `bytes` at the top of the heap goes back to the
// system at once, and large blocks are mapped of their own (glibc would
// otherwise raise both limits to the largest block freed so far and keep
// what a run's threads freed). Elsewhere nothing is done.
void platform_keep_little_freed_memory(size_t bytes);

// A scratch file: a new file without a name (or one removed at once) in
// `folder` ("" for the working folder), open for reading and writing at
// any offset, from several threads at once. It vanishes when it is closed
// or the process ends, however it ends. -1 with errno.
int platform_open_scratch(const char* folder);

// All `length` bytes at `offset` (positional: the handle has no position
// of its own in these calls). False with errno; a read past the end fails.
bool platform_write_at(int handle, const void* bytes, size_t length, int64_t offset);
bool platform_read_at(int handle, void* bytes, size_t length, int64_t offset);

// A name by which a library that opens files by name reaches the open file
// `handle` (a scratch file too), or "" where the system gives none (only
// Linux does: /proc/self/fd/N).
std::string platform_handle_name(int handle);

// What a file is, apart from the names it has: the device and inode number
// on POSIX systems, the volume serial number and file index on Windows. Two
// paths with one identity name one file (a hard link, a symbolic link, or
// another spelling of the same path).
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
};

inline bool same_file_id(const FileId& a, const FileId& b) {
  return a.volume == b.volume && a.index == b.index;
}

// The identity of the file (or folder) `path` names, following symbolic
// links. false when it names nothing or cannot be queried.
bool platform_file_id(const char* path, FileId& id);

// Where the last component of `path` starts: after its last folder
// separator ('/'; on Windows also '\\' and a drive's ':'), 0 when it has none.
size_t platform_name_start(const char* path);

// True when two names of entries in one folder name the same entry: the
// same bytes, or on Windows the same up to the case of ASCII letters.
bool platform_same_entry_name(const char* a, const char* b);

// ----------------------------------------------------------- file places

// Where a path leads: the file's identity when it exists, and in any case
// its folder's identity and its own name in that folder, so that a file
// that does not exist yet can be compared with the names other files will
// have.
struct FilePlace {
  bool exists = false;  // `file` is known
  FileId file;
  bool folder_known = false;  // `folder` is known
  FileId folder;
  std::string name;  // the last component of the path
};

// Fills `place` for `path` (nothing is opened for reading or writing).
void locate_file(const char* path, FilePlace& place);

// True when `a` and `b` are one existing file (one identity). A file that
// does not exist yet is compared by its folder and name instead, by the
// caller that knows which names matter (see recording_segment_at).
bool same_place(const FilePlace& a, const FilePlace& b);

// ------------------------------------------------------- replacing a file
//
// A file is replaced by writing a temporary file in its folder and renaming
// that over it, under an advisory lock that every run writing the file
// takes first. The policy (names, order, messages) is the caller's; these
// are the operating-system steps.

// The path of the file `path` names: symbolic links in its last component
// followed (a relative link from the link's folder). The path itself when
// it is no link, or cannot be read; links in folders above are left, a
// rename inside them goes to the same place.
std::string platform_final_path(const char* path);

// 0 when this process may write the existing file `path` (the operating
// system's own check, for the effective user); -1 with errno otherwise.
int platform_may_write(const char* path);

// The advisory lock of one run on the output `target`. On POSIX systems
// an existing regular target is locked itself (it is replaced by another
// file at the end, so a locker checks after locking that the name still
// names the file it locked); a target that does not exist yet is stood for
// by `lock_path`, a file created for the lock and removed while the lock is
// still held. On Windows `lock_path` is always used, opened to be deleted
// when its last handle closes.
struct PlatformLock {
  intptr_t handle = -1;
  std::string remove;  // the lock file to remove at the release; empty: none
};

enum LockResult : int { LOCK_TAKEN = 0, LOCK_BUSY = 1, LOCK_STOPPED = 2, LOCK_FAILED = -1 };

// Takes the lock. Without `wait` a lock held by another run gives
// LOCK_BUSY; with it the call waits until the lock is free, or until
// *stop is set (LOCK_STOPPED; stop may be nullptr). LOCK_FAILED with errno
// when the file cannot be opened or locked.
int platform_lock_output(const char* target, const char* lock_path, bool wait,
                         const volatile sig_atomic_t* stop, PlatformLock& lock);
void platform_unlock_output(PlatformLock& lock);

// Opens a new file without a name in `folder` ("" for the working folder),
// for writing in binary mode and locked like the named ones below; it
// vanishes whatever ends the process, unless platform_link_unnamed gives it
// a name. nullptr with errno when the system or its file system cannot
// (then a named temporary file is the way).
FILE* platform_open_unnamed(const char* folder);

// Gives the unnamed file `file` the name `path`. -1 with errno (EEXIST
// when the name is taken).
int platform_link_unnamed(FILE* file, const char* path);

// Sets an environment variable of this process for the libraries it
// loads (such as HDF5_USE_FILE_LOCKING). -1 with errno.
int platform_set_environment(const char* name, const char* value);

// Creates the new file `path` exclusively, for writing in binary mode, and
// locks it for as long as it is open, so that another run can tell it from
// the file of a run that has ended. nullptr with errno (EEXIST when the name
// is taken).
FILE* platform_create_locked(const char* path);

// Removes `path` when it is a file left by a run that has ended (nobody
// holds its lock): 1 removed, 0 held by a live run, -1 with errno.
int platform_remove_if_unlocked(const char* path);

// Gives the open file `file` the permission bits (and, where the user may,
// the owner and group) of the existing file `like`. -1 with errno.
int platform_copy_mode(FILE* file, const char* like);

// Writes the stream's buffer out and flushes the file's bytes to the disk.
// -1 with errno.
int platform_sync_file(FILE* file);

// Hands the stream's buffer to the system and asks it to start writing the
// `length` bytes from `offset` to the disk, without waiting for them, so a
// later platform_sync_file has less to wait for (Linux); nothing elsewhere.
void platform_start_writeback(FILE* file, int64_t offset, int64_t length);

// Flushes the folder's entries (a rename in it) to the disk; nothing on
// systems that have no such call. -1 with errno.
int platform_sync_folder(const char* folder);

// Removes the file `path`; -1 with errno.
int platform_remove(const char* path);

// Waits about `milliseconds`.
void platform_sleep_ms(int milliseconds);

// -------------------------------------------------------- little-endian data

inline uint32_t load_u32le(const void* p) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

inline uint64_t load_u64le(const void* p) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  return uint64_t(load_u32le(b)) | uint64_t(load_u32le(b + 4)) << 32;
}

// memcpy of `count` bytes between blocks that do not overlap, for the many
// short copies of the frame decoder: up to 64 bytes as two overlapping
// fixed-size moves instead of a library call.
template <size_t N>
inline void copy_ends(unsigned char* d, const unsigned char* s, size_t count) {
  unsigned char head[N], tail[N];
  memcpy(head, s, N);
  memcpy(tail, s + count - N, N);
  memcpy(d, head, N);
  memcpy(d + count - N, tail, N);
}

inline void copy_short(void* to, const void* from, size_t count) {
  unsigned char* d = static_cast<unsigned char*>(to);
  const unsigned char* s = static_cast<const unsigned char*>(from);
  if (count > 64 || count < 8)
    memcpy(d, s, count);
  else if (count >= 32)
    copy_ends<32>(d, s, count);
  else if (count >= 16)
    copy_ends<16>(d, s, count);
  else
    copy_ends<8>(d, s, count);
}

// A heap block of `count` elements left uninitialised: memory is touched
// only as far as it is used. Throws std::bad_alloc.
template <typename T>
std::unique_ptr<T[]> room_of(size_t count) {
  return std::unique_ptr<T[]>(new T[count]);
}

// Asks for the cache lines of `count` bytes at `p` ahead of their use.
inline void prefetch_lines(const void* p, size_t count) {
#if defined(__GNUC__)
  const char* c = static_cast<const char*>(p);
  for (size_t at = 0; at < count; at += 64) __builtin_prefetch(c + at);
#else
  (void)p;
  (void)count;
#endif
}

inline void store_u32le(void* p, uint32_t v) {
  unsigned char* b = static_cast<unsigned char*>(p);
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
  b[2] = uint8_t(v >> 16);
  b[3] = uint8_t(v >> 24);
}

// ------------------------------------------------------------ zeroed memory

// An owned block of bytes that starts zeroed. The memory comes from the C
// library's zeroing allocator, which hands out fresh pages as the system's
// zero pages and commits them only when they are written: a buffer that a
// registry makes large but that decoding never fills costs no memory, and a
// request far beyond what the system can give fails at once instead of
// being filled byte by byte first.
struct ZeroedBytesFree {
  void operator()(uint8_t* bytes) const noexcept;
};
using ZeroedBytes = std::unique_ptr<uint8_t[], ZeroedBytesFree>;

// `count` zero bytes (at least one byte is allocated), or nullptr when the
// memory cannot be had.
ZeroedBytes zeroed_bytes(size_t count);

// ---------------------------------------------------------------- time stamp

// Callers' stamp buffers hold at least this many characters.
constexpr int TIME_STAMP_BUFFER = 26;

// Text shown for a time value that the local-time conversion cannot
// represent (a corrupt stored creation time). Always 24 characters.
extern const char INVALID_TIME_STAMP[];

// Writes the 24-character local-time text "Www Mmm dd hh:mm:ss yyyy" of
// `seconds` and a terminator into `out` (at least TIME_STAMP_BUFFER chars).
void format_time_stamp(int64_t seconds, char* out);

// format_time_stamp of the current time.
void fresh_time_stamp(char* out);

// Local time less UTC, in seconds, at the moment `seconds` (0 when the
// local-time conversion fails).
int64_t local_utc_offset(int64_t seconds);

// The same text as format_time_stamp, for the local time `seconds` +
// `utc_offset`, made by arithmetic alone: it calls no library function and
// may be used in a signal handler.
void format_time_stamp_at_offset(int64_t seconds, int64_t utc_offset, char* out);

// ---------------------------------------------------------------- messages

// The run log "NEB_log.txt" in the working directory.
extern const char RUN_LOG_NAME[];

// Where nebcsv's messages go (src/app makes them). The program sets it once, before any
// other step; the default is nebcsv's: the console on standard output and
// the run log NEB_log.txt.
struct MessageTarget {
  FILE* console;        // say(), say_with_stamp(), say_text(); nullptr: nowhere
  const char* run_log;  // start_run_log(), append_run_log(); nullptr: no run log
};

void set_message_target(const MessageTarget& target);
MessageTarget message_target();

// Prints one message to the console target in the common layout: a line
// feed, the time stamp left-justified in 25 characters, a blank, then the
// text. `stamp` is a time-stamp text; say() takes a fresh one.
void say(const char* format, ...) NEB_PRINTF(1, 2);
void say_with_stamp(const char* stamp, const char* format, ...) NEB_PRINTF(2, 3);

// Prints text without a stamp (usage, report continuation lines) to the
// console target.
void say_text(const char* format, ...) NEB_PRINTF(1, 2);

// Creates the run log or empties an existing one.
void start_run_log();

// Appends one message (same layout as say()) with a fresh stamp to the run
// log, opening and closing the file around it. A run log that cannot be
// opened is skipped silently.
void append_run_log(const char* format, ...) NEB_PRINTF(1, 2);
