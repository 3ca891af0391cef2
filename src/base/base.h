// Shared helpers of every subsystem: the platform layer (wall clock, 64-bit
// file sizes and positions, thread-safe local time), little-endian loads,
// the console/run-log message layout and the time stamp.
//
// Nothing outside src/base calls the operating system directly.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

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

// Where the subsystems' messages go. The program sets it once, before any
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
