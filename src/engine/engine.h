// The conversion engine: one frame loop under every output. A conversion is
// opened from an open recording (FrameSource), a loaded and checked registry
// (Pdd) and a selection (SelectionTable); it describes its columns and hands
// the kept frames, in order, to a sink.
//
// The frames are read and decoded in order on one thread. A sink either
// makes text (its rows are made from frame captures on worker threads and
// taken in frame order on the calling thread), or takes typed batches (per
// column a contiguous array of values and one of statuses, no text made:
// a worker fills a whole batch from its captures, and the calling thread
// hands the batches on in frame order; on one thread the batches are filled
// there). Where captures cannot serve (the
// full-decode reference mode, rows the read plan cannot make), a text sink
// makes its rows from the buffers, one frame at a time on the calling thread,
// and a typed sink gets its values from the registry's typed reads.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inputs.h"
#include "pdd.h"
#include "recording.h"

// ------------------------------------------------------------- read plan
//
// What the rows of a run read, resolved once from the selection table: the
// buffers the rows read, the bytes of each buffer's read half they need
// (copied out once per frame into a frame capture), and one step per entry
// that makes its columns from the capture alone. Rows made from captures are
// the bytes write_csv_row makes from the buffers, so captures can be turned
// into rows on any thread, in any order, and typed values taken from them
// are those the registry's typed reads give.

// What the frame filter tells of a kept frame's time, handed on with it:
// on the run's time track, the microseconds since the first frame, since
// 1970 (or the start of the first frame's year when the year is not known;
// FRAME_NOT_A_TIME for an IRIG time that is no time of day) and the year.
struct FrameStamp {
  int64_t elapsed_us = 0;
  int64_t epoch_us = 0;
  int32_t year = 0;
};

constexpr int64_t FRAME_NOT_A_TIME = INT64_MIN;

// Frame capture layout (native byte order for the header, the buffers'
// own bytes after it):
//   0  frame number      4 day      8 hours      12 minutes
//   16 seconds (double)  24 zero word (the validity bits of a Status entry)
//   28 unused
//   32 the frame's stamp: elapsed_us (i64), 40 epoch_us (i64), 48 year (i32)
//   52 unused
//   56 one status word per captured buffer half, then the validity bits of
//      each Status parameter the entries name, then the copied byte runs
constexpr uint32_t CAPTURE_HEADER_BYTES = 56;
constexpr uint32_t CAPTURE_ZERO_WORD = 24;
constexpr uint32_t CAPTURE_STAMP = 32;

struct RowStep {
  RowOp op;
  uint8_t encoding;      // Status: 1..3 convert raw values 0..3, others none
  uint32_t at;           // capture offset of the value word or bytes
  uint32_t mask, shift;  // masked types; shift already taken mod 32
  uint32_t int_bias;     // Int, Unsigned Int
  float scale, bias;     // Float
  uint32_t shown;        // Binary, Bitfield, Text: bytes shown
  uint32_t copied;       // of them, bytes from the buffer; the rest read 0
  uint32_t half_status;  // capture offset of the half's status word
  uint32_t status_bits;  // capture offset of the Status parameter's bits
};

struct CaptureRun {
  uint32_t half;  // index in ReadPlan::halves
  uint32_t from;  // byte offset in the half
  uint32_t length;
  uint32_t to;  // capture offset
};

// A Status parameter named by entries: its word in the capture and the
// validity bits (converted value AND 3) stored once per frame.
struct StatusSource {
  uint32_t at, mask, shift, encoding;
  uint32_t out;
};

struct ReadPlan {
  bool group_status = true;
  // A frame's capture holds every value the steps read: it is no larger
  // than READ_PLAN_CAPTURE_LIMIT. Otherwise the values come from the buffers.
  bool captured = false;
  // Also every row a text sink shows can be made from the capture: no entry
  // shows bytes of the value buffer that its own read does not write (bytes
  // that earlier reads left there).
  bool from_captures = false;
  std::vector<uint8_t> read;     // per buffer row: some entry reads it
  std::vector<uint32_t> halves;  // buffer of each captured read half
  std::vector<CaptureRun> runs;
  std::vector<StatusSource> sources;
  std::vector<RowStep> steps;
  uint32_t capture_bytes = CAPTURE_HEADER_BYTES;  // one frame's capture, a multiple of 8
};

// Larger captures are not made: a row of them is read from the buffers.
constexpr uint64_t READ_PLAN_CAPTURE_LIMIT = 4u << 20;

// Resolves the first `count` entries of `table` against the registry. The
// tables must be open; buffers need not be set up yet.
void read_plan_build(const Pdd& pdd, const SelectionTable& table, uint32_t count, bool group_status,
                     ReadPlan& plan);

// The same, with the bytes each Binary, Bitfield or Text entry shows given
// per entry (`shown`, `count` of them) instead of taken from its word count.
void read_plan_build_shown(const Pdd& pdd, const SelectionTable& table, uint32_t count, bool group_status,
                           const uint32_t* shown, ReadPlan& plan);

// Copies what the plan's rows read from the buffers' read halves, with the
// frame number and time, into `out` (plan.capture_bytes, 8-byte aligned);
// the stamp is left zero.
void read_plan_capture(const ReadPlan& plan, const Pdd& pdd, uint32_t frame_number, const IrigTime& time,
                       uint8_t* out);

// The frame number, time and stamp of a capture.
uint32_t capture_frame_number(const uint8_t* capture);
IrigTime capture_time(const uint8_t* capture);
FrameStamp capture_stamp(const uint8_t* capture);
void capture_put_stamp(uint8_t* capture, const FrameStamp& stamp);

// What the typed read of a step's entry delivers, from a capture: the
// masked word (Int and Unsigned Int add int_bias; Enumerated keeps its low
// byte), the scaled Float, the converted Status value, and the status the
// row shows beside the value. Binary, Bitfield and Text bytes lie at the
// step's `at`.
inline uint32_t read_plan_masked(const uint8_t* capture, const RowStep& s) {
  return (load_u32le(capture + s.at) & s.mask) >> s.shift;
}

inline float read_plan_float(const uint8_t* capture, const RowStep& s) {
  // Each step rounds to double on its own, then the sum to float.
  double product = double(read_plan_masked(capture, s)) * double(s.scale);
  double sum = product + double(s.bias);
  return float(sum);
}

inline uint8_t read_plan_status_value(const uint8_t* capture, const RowStep& s) {
  return convert_status(uint8_t(read_plan_masked(capture, s)), s.encoding);
}

inline uint32_t read_plan_step_status(const uint8_t* capture, const RowStep& s) {
  uint32_t half_status, bits;
  memcpy(&half_status, capture + s.half_status, 4);
  memcpy(&bits, capture + s.status_bits, 4);
  return half_status | bits;
}

// ------------------------------------------------------------ row pipeline
//
// Rows on every core: one thread takes the frames in order and fills one
// capture per row (what the row needs of the frame, with its own layout);
// worker threads turn batches of captures into row text; the calling thread
// takes the rows in frame order. Batches are sized by bytes, so the memory
// of all of them stays within a fixed budget at any row width.

struct RowPipeline {
  uint32_t capture_bytes = 8;     // one capture, a multiple of 8
  uint64_t row_bytes_max = 0;     // the longest row text make_row can write
  uint32_t batch_frames_max = 0;  // most frames in one batch; 0: sized by bytes alone
  void* context = nullptr;
  // On the capture thread, in frame order: fills `capture` (8-byte
  // aligned) for the next row; false when there are no more rows.
  bool (*capture)(void* context, uint8_t* capture) = nullptr;
  // On worker `worker` (0 .. workers-1): the row text of a capture into
  // `out`; returns its length and sets `reach` (handed on to take_row).
  uint32_t (*make_row)(const void* context, uint32_t worker, const uint8_t* capture, char* out,
                       uint64_t* reach) = nullptr;
  // On the calling thread, in frame order; false ends the run (the capture
  // thread stops at its next row).
  bool (*take_row)(void* context, const uint8_t* capture, const char* text, uint32_t length,
                   uint64_t reach) = nullptr;
  // Instead of make_row and take_row, whole batches: on a worker, the
  // output of `frames` consecutive captures (capture_bytes apart) into `out`
  // (room for frames * row_bytes_max bytes), in a layout of its own; then on
  // the calling thread, in frame order. false ends the run.
  void (*make_batch)(const void* context, uint32_t worker, const uint8_t* captures, uint32_t frames,
                     char* out) = nullptr;
  bool (*take_batch)(void* context, const uint8_t* captures, uint32_t frames, const char* out) = nullptr;
};

// Runs the pipeline with `workers` worker threads until capture has no more
// rows or take_row returns false. false when it could not be set up (no
// memory, no threads); then capture was never called. The stop signals are
// held on the threads it starts, so they reach the calling thread.
bool run_row_pipeline(const RowPipeline& pipeline, uint32_t workers);


// ------------------------------------------------------------ options

// What a program's frame filter decides for a frame, from its number and
// time, before it is decoded: a row, no row (the frame is still decoded),
// or the end of the reading (the frame is not decoded). For a row it fills
// the frame's stamp.
enum class FrameChoice : uint8_t { KEEP, SKIP, END };

struct EngineOptions {
  // Worker threads for the captures: 0 takes NEBCSV_THREADS (one per usable
  // processor when unset), 1 runs everything on the calling thread.
  uint32_t threads = 0;
  // The reference mode: every buffer decoded by walking the tables, every
  // row made from the buffers on the calling thread.
  bool full_decode = false;
  // The group-status columns of nebcsv's rows (the read plan's row room).
  bool group_status = true;
  // Of the frames the filter keeps, every Nth gets a row (the first does).
  uint32_t every = 1;
  // Most frames in one batch (of the workers, and a typed sink's); 0: sized
  // by bytes alone.
  uint32_t batch_frames = 0;
  FrameChoice (*choose)(void* context, uint32_t frame_number, const IrigTime& time, FrameStamp& stamp) = nullptr;
  void* choose_context = nullptr;
  // Looked at after each frame's decode: set, the reading ends there.
  const volatile std::sig_atomic_t* stop = nullptr;
  // After each decoded frame, on the decoding thread.
  void (*progress)(void* context, uint64_t frames_decoded) = nullptr;
  void* progress_context = nullptr;
};

// The options the environment sets: NEBCSV_THREADS and NEBCSV_FULL_DECODE=1.
// The threads: NEBCSV_THREADS when it is a whole number from 1; otherwise,
// under a scheduler that grants a number of processors (SLURM_CPUS_PER_TASK),
// that many in all, the decode thread included, within the processors the
// affinity mask allows; otherwise one worker per usable processor.
uint32_t engine_threads_from_environment();

// The rule itself, from the two settings (nullptr: unset) and the usable
// processors: the worker threads to start (1: everything on one thread).
uint32_t engine_thread_rule(const char* threads, const char* scheduler_cpus, uint32_t usable);
bool engine_full_decode_from_environment();

// ------------------------------------------------------------ columns

// How a column's value reaches a typed sink.
enum class EngineValue : uint8_t {
  NONE,     // cannot be read: no value, status 0
  FLOAT32,  // Float
  INT32,    // Int; Status (the converted value)
  UINT32,   // Unsigned Int; Enumerated (its low byte)
  BYTES,    // Binary, Bitfield: `bytes` bytes in memory order
  TEXT      // Text: `bytes` bytes
};

struct EngineColumn {
  std::string name;
  int32_t func = 0, inst = 0, chan = 0, param = 0;  // 0: the key was not given
  int32_t type = -1;                                // registry type code; -1: cannot be read
  ValueKind kind = ValueKind::UNSIGNED;             // how a text sink shows it
  EngineValue value = EngineValue::NONE;
  uint32_t width = 0;   // bytes per value in a typed batch: 4, or `bytes`
  uint32_t bytes = 0;   // Binary, Bitfield, Text: the bytes the column shows
  uint32_t length = 0;  // of them, the bytes the registry's read delivers; the rest read 0
};

// ------------------------------------------------------------ the engine

struct EngineInputs {
  FrameSource* source = nullptr;
  // Loaded, tables open, buffers set up; nullptr: the frames are read and
  // filtered but not decoded (no columns, no counters; a text sink's
  // row_from_buffers is called for every kept frame).
  Pdd* pdd = nullptr;
  DecodeArea* area = nullptr;
  const SelectionTable* selection = nullptr;  // nullptr: no columns (the decode and its counters)
  uint32_t count = 0;                         // entries of `selection` converted
  const ConfigRecord* records = nullptr;      // their keys (nullptr: names from the table, no keys)
  // Per entry, the bytes a Binary, Bitfield or Text column shows; nullptr:
  // the word counts of the selection.
  const uint32_t* shown_bytes = nullptr;
};

// Counters of one message buffer's checks at its end, over the run.
struct BufferCounts {
  uint64_t checks = 0;
  uint64_t checksum_mismatches = 0;
  uint64_t stale_words = 0;
};

struct EngineResult {
  uint64_t frames_decoded = 0;
  uint64_t frames_kept = 0;  // handed to the sink
  bool sink_ended = false;   // the sink ended the run (a failed write, a stop)
  bool from_captures = false;
  uint32_t workers = 1;
  std::vector<BufferCounts> buffers;  // per buffer row
};

struct Engine {
  EngineInputs in;
  EngineOptions options;
  std::vector<EngineColumn> columns;
  ReadPlan reads;
  DecodePlan decode_plan;
  std::unique_ptr<SelectionTable> no_selection;  // the empty selection of a run without one
};

// Resolves the columns and plans the reads and the decode; nothing is read.
void engine_open(Engine& engine, const EngineInputs& inputs, const EngineOptions& options);

// ------------------------------------------------------------ sinks

// A typed batch: `frames` consecutive kept frames. Column c's values are
// frames * columns[c].width bytes (float, int32 or uint32 in native order,
// 4-byte aligned, or the bytes), its statuses one uint32 per frame. The
// arrays are valid during the take_typed call only.
struct TypedBatch {
  uint32_t frames = 0;
  std::vector<uint32_t> frame_numbers;  // at least `frames` of them
  std::vector<IrigTime> times;
  std::vector<FrameStamp> stamps;
  std::vector<const uint8_t*> values;
  std::vector<const uint32_t*> status;
};

struct EngineSink {
  void* context = nullptr;

  // A text sink. row_bytes_max 0: its rows cannot come from captures.
  uint64_t row_bytes_max = 0;
  // On worker `worker`: the row of a capture into `out`; its length, and
  // `reach` for take_row.
  uint32_t (*make_row)(const void* context, uint32_t worker, const uint8_t* capture, char* out,
                       uint64_t* reach) = nullptr;
  // On the calling thread in frame order; false ends the run.
  bool (*take_row)(void* context, const uint8_t* capture, const char* text, uint32_t length,
                   uint64_t reach) = nullptr;
  // The row of the frame just decoded, from the buffers; false ends the run.
  bool (*row_from_buffers)(void* context, uint32_t frame_number, const IrigTime& time,
                           const FrameStamp& stamp) = nullptr;

  // A typed sink (take_typed set: the text hooks are not used). On the
  // calling thread, batches in frame order; false ends the run.
  bool (*take_typed)(void* context, const TypedBatch& batch) = nullptr;
};

// Runs the conversion into the sink until the frames end, the filter ends
// the reading, the stop flag is set or the sink ends the run.
EngineResult engine_run(Engine& engine, const EngineSink& sink);

// The value of column `c` of frame `f` of a typed batch.
inline const uint8_t* typed_value(const TypedBatch& b, const Engine& e, size_t c, uint32_t f) {
  return b.values[c] + size_t(f) * e.columns[c].width;
}
