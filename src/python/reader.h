// The Python module's reading core, free of the interpreter: its keyword
// arguments as a run's request (src/run), the run's verdicts as the
// failures the module raises, and the readings into arrays (src/sink).
#pragma once

#include <array>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "run.h"
#include "sink.h"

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

// Throws the run's verdict as a ReadError.
[[noreturn]] void fail_run(const RunIssue& issue);

struct RecordingFacts {
  bool circular = false;
  uint64_t frames = 0;  // frame records in the reading
  std::vector<std::string> segments;
  bool ends_known = false;
  RecordingEnds ends;
  int32_t year = 0;  // of the first frame; 0: not known
};

struct Recording {
  std::string path;
  RingMode ring = RING_AUTO;
  std::string registry;    // a file, or "DATASET"
  std::string dictionary;  // empty: none
  // Opened without parameters: the registry's tables for the parameter
  // rows, the dictionary and the facts; every reading opens a run of its own.
  std::unique_ptr<Run> base;
  RecordingFacts facts;
  std::vector<std::string> warnings;  // of the last opening or reading, for the module to issue
  std::set<std::string> warned;       // those issued already: a fact of the recording is told once
  bool closed = false;
};

// Opens the recording, its registry (a file, or "DATASET": the embedded
// one) and the dictionary (empty: none). Throws ReadError, or
// std::invalid_argument for a ring mode that is none.
void open_recording_object(Recording& rec, const std::string& path, const std::string& registry,
                           const std::string& ring, const std::string& dictionary);

// What a reading asks for.
struct ReadRequest {
  std::string select;  // a selection file; empty: none
  bool has_names = false, has_keys = false, has_pick = false;
  std::vector<std::string> names;
  std::vector<std::array<int32_t, 4>> keys;
  std::vector<std::string> pick;
  // --from and --to as the command line takes them (empty: none).
  std::string start, stop;
  uint32_t every = 1;
  bool changes = false;
  bool status = true;
  bool text_ucs4 = true;   // Text columns as code points (numpy U), else as bytes (S)
  uint64_t rows = 0;       // rows a chunk holds at most; 0: no limit
  uint64_t max_bytes = 0;  // bytes a chunked reading takes at its peak; 0: no limit
  // What that peak takes: the chunk the caller holds (in the form it is
  // given, arrays or a DataFrame) and the next one while it is filled and
  // made into that form; empty: two chunks' arrays.
  std::function<ChunkCost(const ArrayReading&)> peak;
  uint32_t threads = 0;
};

struct Reading {
  Recording* rec = nullptr;
  ReadRequest request;
  std::unique_ptr<Run> run;
  ArrayReading arrays;
  // The times are datetimes (the year is known).
  bool time_is_date() const;
};

// Opens the run of a reading and sizes its chunks. Throws ReadError, or
// std::invalid_argument for a request that contradicts itself.
void start_reading(Reading& reading, Recording& rec, const ReadRequest& request);

// The whole reading as one chunk. Throws ReadError.
std::unique_ptr<ArrayChunk> read_all(Reading& reading);

// The next chunk; nullptr after the last one. Throws ReadError (the run
// failed) or std::bad_alloc (it ended for want of memory).
std::unique_ptr<ArrayChunk> next_chunk(Reading& reading);

// Ends a chunked reading early and waits for its thread.
void end_reading(Reading& reading);

// What a whole reading of the frames shows: their numbering and, per
// message buffer, its checks over a full decode (no columns).
struct RecordingHealth {
  FrameTally tally;
  HealthReport report;
  std::vector<uint32_t> buffer_rate_groups;
};

// Reads every frame of the recording once, until *stop is set. Throws ReadError.
void recording_health(Recording& rec, RecordingHealth& health, volatile std::sig_atomic_t* stop);
