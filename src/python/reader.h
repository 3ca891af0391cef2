// The Python module's reading core, free of the interpreter: a recording
// opened by name, the selection a call asks for, and the frames of a
// conversion gathered into whole arrays (one per column) in bounded chunks.
// The arrays are plain heap blocks the module hands to numpy without a copy.
#pragma once

#include <array>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"
#include "output.h"
#include "recording.h"

// A refused input: the file and the reason. `error` is the errno of a
// failed open (ENOENT, EACCES, ...), 0 for content that cannot be used.
struct ReadFailure {
  std::string file;
  std::string reason;
  int error = 0;
};

// Thrown by the functions below; the module turns it into an exception.
struct ReadError {
  ReadFailure failure;
};

[[noreturn]] void fail_input(const std::string& file, const std::string& reason, int error = 0);

// The bytes of a regular file.
std::vector<uint8_t> read_input_file(const std::string& path);

struct RecordingFacts {
  bool circular = false;
  uint64_t frames = 0;  // frame records in the reading
  std::vector<std::string> segments;
  bool ends_known = false;
  RecordingEnds ends;
  int32_t year = 0;  // of the first frame; 0: not known
  int64_t created = 0;
};

struct Recording {
  std::string path;
  RingMode ring = RING_AUTO;
  bool embedded = true;
  std::string registry_name;
  std::vector<uint8_t> registry;
  bool has_dictionary = false;
  std::string dictionary_name;
  Dictionary dictionary;
  // Opened without a selection: the registry's tables for the parameter
  // rows and the checks; every reading opens a conversion of its own.
  std::unique_ptr<OpenConversion> base;
  RecordingFacts facts;
  bool closed = false;
};

// Opens the recording, its registry (a file, or "DATASET": the embedded
// one) and the dictionary (empty: none). Throws ReadError.
void open_recording_object(Recording& rec, const std::string& path, const std::string& registry,
                           const std::string& ring, const std::string& dictionary);

// ------------------------------------------------------------ selection

struct SelectionRequest {
  std::string select;  // a selection file; empty: none
  bool has_names = false, has_keys = false, has_pick = false;
  std::vector<std::string> names;
  std::vector<std::array<int32_t, 4>> keys;
  std::vector<std::string> pick;
};

struct ReadColumn {
  std::string name;  // the array's key
  EngineColumn engine;
  uint32_t out_width = 4;  // bytes per value in the array
  std::string unit, description;
};

// ------------------------------------------------------------ reading

struct ReadRequest {
  SelectionRequest selection;
  bool has_start = false, has_stop = false;
  uint32_t start = 0, stop = 0;
  uint32_t every = 1;
  bool status = true;
  uint64_t rows = 0;       // rows a chunk holds at most; 0: no limit
  uint64_t max_bytes = 0;  // bytes of two chunks' arrays at most; 0: no limit
  uint32_t threads = 0;
};

// One chunk's arrays, filled in place; the module takes the blocks over.
struct Chunk {
  uint64_t rows = 0, capacity = 0;
  std::vector<uint8_t*> blocks;  // frame, time, then per column its values and (status) its statuses
  ~Chunk();
};

struct Reading {
  Recording* rec = nullptr;
  ReadRequest request;
  std::unique_ptr<OpenConversion> conversion;
  std::vector<ReadColumn> columns;
  bool time_is_date = false;  // the times are datetimes (the year is known)
  uint64_t row_bytes = 0;
  uint64_t chunk_rows = 0;  // 0: one chunk of every row
  // The time of day track: the year of the current frame and the days added
  // at each new year.
  int32_t first_year = 0, year = 0;
  int64_t day_base = 0;
  int32_t last_day = 0;
  // Chunk hand-over between the engine's thread and the caller.
  std::mutex lock;
  std::condition_variable changed;
  std::unique_ptr<Chunk> filling, ready;
  bool wanted = false;  // the caller waits for the next chunk
  bool finished = false;
  bool out_of_memory = false;  // the engine's thread could not make a chunk
  uint64_t frames_expected = 0;
  uint64_t rows_handed = 0;  // rows of the chunks handed over
  volatile std::sig_atomic_t stop = 0;
  EngineResult result;
  std::thread engine_thread;
  ~Reading();
};

// Opens the conversion of a reading and sizes its chunks. Throws ReadError.
void start_reading(Reading& reading, Recording& rec, const ReadRequest& request);

// The whole reading as one chunk, on the calling thread (and the engine's).
std::unique_ptr<Chunk> read_all(Reading& reading);

// The next chunk, decoded on the engine's threads with the decoder's state
// kept from the chunk before; nullptr after the last one (and throws
// std::bad_alloc then when the reading ended for want of memory).
std::unique_ptr<Chunk> next_chunk(Reading& reading);

// Ends a chunked reading early and waits for its thread.
void end_reading(Reading& reading);

// Per column, the numpy type of its array: "f4", "i4", "u4", "u1" (bytes
// [n, width]) or "S<width>".
std::string column_dtype(const ReadColumn& column);

// ------------------------------------------------------------ health

// What a whole reading of the frames shows: their numbering and, per
// message buffer, its checks over a full decode (no columns).
struct RecordingHealth {
  FrameTally tally;
  EngineResult result;
  std::vector<uint32_t> buffer_rate_groups;
};

// Reads every frame of the recording once, until *stop is set. Throws ReadError.
void recording_health(Recording& rec, RecordingHealth& health, const volatile std::sig_atomic_t* stop);
