// The run sequence that orders the start-up steps, and the conversion loop.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app.h"
#include "base.h"
#include "output.h"
#include "pdd.h"
#include "recording.h"

int32_t read_selection_file(const char* file_name, const Pdd& pdd, SelectionTable& table) {
  FILE* listing = fopen(CONFIG_LOG_NAME, "wb");
  int32_t result = SELECTION_LISTING_FAILED;
  if (listing != nullptr) {
    result = load_consume_config(file_name, pdd, table, listing);
    fclose(listing);
  }
  switch (result) {
    case SELECTION_LISTING_FAILED:
      say_text("\n\nCould not open log file (config_log.txt) Program Terminated");
      say_text("\nPlease check the permissions on this file.\n\n");
      break;
    case SELECTION_OPEN_FAILED:
      say_text("\n\nCould not open CONSUME Configuration file Specified, Program Terminated");
      say_text("\nPlease check the existance and/or permissions on this file.\n\n");
      break;
    case SELECTION_TOO_MANY:
      say_text("\n\nCONSUME Configuration file Specified contains more than %d entries, Program Terminated",
               MAX_CONFIG_RECORDS);
      say_text("\nPlease reduce the number of entries in the CONSUME configuration file.\n\n");
      break;
    case SELECTION_TRUNCATED:
      say_text("\n\nCONSUME Configuration file Specified ends before its last entry, Program Terminated");
      say_text("\nPlease check that the CONSUME configuration file is complete.\n\n");
      break;
    default:
      break;
  }
  return result;
}

static void say_stopped() {
  fputs("\n", stdout);
  say("Program CTRL-C SigTerm Exit\n");
  fflush(stdout);
}

// The large records of one run, allocated once and zeroed (the registry
// image must start all zero).
struct RunRecords {
  RunOptions options;
  RecordingSet set;
  DatasetHeader header;
  RegistryImage image;
  FrameSource source;
  Pdd pdd;
  SelectionTable selection;
  DecodeArea area;
  IrigTime time;
  CsvWriter csv;
  DecodePlan decode_plan;
  ReadPlan read_plan;
  bool pdd_started;  // pdd_init has run: its allocations are released at the end
};

// Standard output is fully buffered: the progress line is written for every
// frame and must not cost a system call each time. The buffer stays with the
// C library until the process ends.
static void buffer_standard_output() {
  static char buffer[1 << 16];
  setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

static int csv_write_failed() {
  say("PLAYBACK: Error writing CSV file");
  return -1;
}

// A stop signal seen inside the loop: every row written so far is whole.
static int stop_in_loop(RunRecords& r) {
  say_stopped();
  bool closed = csv_close(r.csv);
  if (!closed) {
    say("PLAYBACK: Error writing CSV file");
    return -1;
  }
  return 0;
}

static void print_progress(const RunRecords& r, uint32_t frame_number, const Progress& progress) {
  char seconds_text[64];
  format_irig_seconds(r.time.seconds, seconds_text);
  char line[PROGRESS_LINE_CAPACITY];
  int length = format_progress_line(line, sizeof line, frame_number, r.time.day, r.time.hours, r.time.minutes,
                                    seconds_text, progress);
  fwrite(line, 1, size_t(length), stdout);
}

// ------------------------------------------------------------ the rows
//
// Frames are decoded in order on one thread. Each frame's rows are made
// either from the buffers right after its decode (write_csv_row, the
// reference), or from a frame capture (the read plan), on this thread or on
// worker threads. Whatever makes them, the rows, the progress lines and the
// stop checks come out here in frame order, one frame at a time.

// What happens after one frame's row.
enum class After { NEXT, STOP, WRITE_FAILED };

struct LoopState {
  int32_t start;
  uint64_t frames_done;
};

// The row is in the file (or the writer's buffer): the progress line, then
// the stop check.
static After row_written(RunRecords& r, LoopState& loop, uint32_t frame_number, const IrigTime& time) {
  ++loop.frames_done;
  r.time = time;
  int32_t elapsed = int32_t(uint32_t(wall_clock_now()) - uint32_t(loop.start));
  print_progress(r, frame_number, measure_progress(loop.frames_done, r.set.total_frames, elapsed));
  return stop_requested() ? After::STOP : After::NEXT;
}

// Rows from the buffers, one frame at a time.
static After rows_from_buffers(RunRecords& r, uint32_t entry_count, LoopState& loop) {
  for (;;) {
    const uint8_t* record = next_frame(r.source);
    if (record == nullptr) return After::NEXT;
    pdd_decode_record(r.pdd, r.decode_plan, record, r.area);
    IrigTime time;
    decode_record_irig_time(record, time);
    uint32_t frame_number = load_u32le(record);
    if (!write_csv_row(r.csv, r.selection, entry_count, r.pdd, frame_number, time))
      return After::WRITE_FAILED;
    After after = row_written(r, loop, frame_number, time);
    if (after != After::NEXT) return after;
    if (frame_finished(r.source)) return After::NEXT;
  }
}

// A heap block left uninitialised: a batch's room is touched only as far as
// its rows reach.
template <typename T>
static std::unique_ptr<T[]> room_of(size_t count) {
  return std::unique_ptr<T[]>(new T[count]);
}

// Rows from captures on this thread.
static After rows_from_captures(RunRecords& r, LoopState& loop) {
  const ReadPlan& plan = r.read_plan;
  std::unique_ptr<uint64_t[]> capture = room_of<uint64_t>(plan.capture_bytes / 8 + 1);
  std::unique_ptr<char[]> row = room_of<char>(size_t(plan.row_bytes_max));
  uint8_t* frame = reinterpret_cast<uint8_t*>(capture.get());
  for (;;) {
    const uint8_t* record = next_frame(r.source);
    if (record == nullptr) return After::NEXT;
    pdd_decode_record(r.pdd, r.decode_plan, record, r.area);
    IrigTime time;
    decode_record_irig_time(record, time);
    uint32_t frame_number = load_u32le(record);
    read_plan_capture(plan, r.pdd, frame_number, time, frame);
    uint32_t length = read_plan_row(plan, frame, row.get());
    if (!csv_write_text(r.csv, row.get(), length)) return After::WRITE_FAILED;
    After after = row_written(r, loop, frame_number, time);
    if (after != After::NEXT) return after;
    if (frame_finished(r.source)) return After::NEXT;
  }
}

// ------------------------------------------------- rows on worker threads

// Captures of consecutive frames and, once a worker has made them, their rows.
struct Batch {
  uint64_t number = 0;
  uint32_t frames = 0;
  bool made = false;
  std::unique_ptr<uint64_t[]> captures;
  std::unique_ptr<char[]> text;
  std::unique_ptr<uint64_t[]> row_end;  // end of each frame's row in `text`
};

struct Pipeline {
  explicit Pipeline(const ReadPlan& read_plan) : plan(read_plan) {}
  const ReadPlan& plan;
  uint32_t frames_per_batch = 1;
  std::vector<std::unique_ptr<Batch>> batches;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Batch*> free;     // for the decoder
  std::deque<Batch*> to_make;  // for the workers
  std::vector<Batch*> made;    // by batch number modulo the pool
  uint64_t batch_count = 0;    // batches the decoder has handed on
  bool decoded_all = false;
  std::atomic<bool> cancel{false};
};

// Memory all batches may take together, and the largest one batch may.
constexpr uint64_t BATCH_MEMORY = 40u << 20;
constexpr uint64_t BATCH_BYTES_MAX = 2u << 20;
constexpr uint32_t BATCH_FRAMES_MAX = 4096;

static void make_batches(Pipeline& p, uint32_t workers) {
  uint64_t frame_bytes = p.plan.capture_bytes + p.plan.row_bytes_max;
  uint64_t pool = uint64_t(workers) + 3;
  if (pool * frame_bytes > BATCH_MEMORY) pool = std::max<uint64_t>(3, BATCH_MEMORY / frame_bytes);
  uint64_t per_batch = std::min<uint64_t>(BATCH_MEMORY / pool, BATCH_BYTES_MAX) / frame_bytes;
  p.frames_per_batch = uint32_t(std::clamp<uint64_t>(per_batch, 1, BATCH_FRAMES_MAX));
  for (uint64_t i = 0; i < pool; ++i) {
    auto b = std::make_unique<Batch>();
    b->captures = room_of<uint64_t>(size_t(p.frames_per_batch) * (p.plan.capture_bytes / 8) + 1);
    b->text = room_of<char>(size_t(p.frames_per_batch * p.plan.row_bytes_max));
    b->row_end = room_of<uint64_t>(p.frames_per_batch);
    p.free.push_back(b.get());
    p.batches.push_back(std::move(b));
  }
  p.made.assign(p.batches.size(), nullptr);
}

static uint8_t* capture_of(const Pipeline& p, Batch& b, uint32_t frame) {
  return reinterpret_cast<uint8_t*>(b.captures.get()) + size_t(frame) * p.plan.capture_bytes;
}

// The decoder: frames in order into batches, until the recording ends or
// the run is cancelled.
static void decode_frames(RunRecords& r, Pipeline& p) {
  bool more = true;
  while (more) {
    Batch* b = nullptr;
    {
      std::unique_lock<std::mutex> lock(p.mutex);
      p.changed.wait(lock, [&] { return !p.free.empty() || p.cancel; });
      if (p.cancel) break;
      b = p.free.front();
      p.free.pop_front();
    }
    b->frames = 0;
    while (b->frames < p.frames_per_batch && !p.cancel) {
      const uint8_t* record = next_frame(r.source);
      if (record == nullptr) {
        more = false;
        break;
      }
      pdd_decode_record(r.pdd, r.decode_plan, record, r.area);
      IrigTime time;
      decode_record_irig_time(record, time);
      read_plan_capture(p.plan, r.pdd, load_u32le(record), time, capture_of(p, *b, b->frames));
      b->frames += 1;
      if (frame_finished(r.source)) {
        more = false;
        break;
      }
    }
    std::lock_guard<std::mutex> lock(p.mutex);
    if (b->frames == 0) {
      p.free.push_back(b);
    } else {
      b->number = p.batch_count++;
      b->made = false;
      p.to_make.push_back(b);
    }
    p.changed.notify_all();
  }
  std::lock_guard<std::mutex> lock(p.mutex);
  p.decoded_all = true;
  p.changed.notify_all();
}

static void make_rows(Pipeline& p) {
  for (;;) {
    Batch* b = nullptr;
    {
      std::unique_lock<std::mutex> lock(p.mutex);
      p.changed.wait(lock, [&] { return !p.to_make.empty() || p.cancel || p.decoded_all; });
      if (p.cancel || p.to_make.empty()) return;
      b = p.to_make.front();
      p.to_make.pop_front();
    }
    uint64_t at = 0;
    for (uint32_t f = 0; f < b->frames; ++f) {
      at += read_plan_row(p.plan, capture_of(p, *b, f), b->text.get() + at);
      b->row_end[f] = at;
    }
    std::lock_guard<std::mutex> lock(p.mutex);
    b->made = true;
    p.made[b->number % p.made.size()] = b;
    p.changed.notify_all();
  }
}

// The next batch in frame order once its rows are made; nullptr after the
// last one.
static Batch* next_made(Pipeline& p, uint64_t number) {
  std::unique_lock<std::mutex> lock(p.mutex);
  size_t slot = number % p.made.size();
  p.changed.wait(lock, [&] {
    return (p.made[slot] != nullptr && p.made[slot]->number == number) ||
           (p.decoded_all && number >= p.batch_count);
  });
  Batch* b = p.made[slot];
  if (b == nullptr || b->number != number || !b->made) return nullptr;
  p.made[slot] = nullptr;
  return b;
}

static void recycle(Pipeline& p, Batch* b) {
  std::lock_guard<std::mutex> lock(p.mutex);
  p.free.push_back(b);
  p.changed.notify_all();
}

static After emit_batch(RunRecords& r, LoopState& loop, const Pipeline& p, Batch& b) {
  uint64_t at = 0;
  for (uint32_t f = 0; f < b.frames; ++f) {
    const uint8_t* capture = capture_of(p, b, f);
    if (!csv_write_text(r.csv, b.text.get() + at, size_t(b.row_end[f] - at))) return After::WRITE_FAILED;
    at = b.row_end[f];
    After after = row_written(r, loop, capture_frame_number(capture), capture_time(capture));
    if (after != After::NEXT) return after;
  }
  return After::NEXT;
}

static After rows_on_workers(RunRecords& r, LoopState& loop, uint32_t workers) {
  Pipeline p(r.read_plan);
  make_batches(p, workers);
  std::vector<std::thread> threads;
  threads.emplace_back(decode_frames, std::ref(r), std::ref(p));
  for (uint32_t i = 0; i < workers; ++i) threads.emplace_back(make_rows, std::ref(p));
  After after = After::NEXT;
  for (uint64_t number = 0; after == After::NEXT; ++number) {
    Batch* b = next_made(p, number);
    if (b == nullptr) break;
    after = emit_batch(r, loop, p, *b);
    recycle(p, b);
  }
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    p.cancel = true;
    p.changed.notify_all();
  }
  for (std::thread& t : threads) t.join();
  return after;
}

// NEBCSV_THREADS: the threads that make rows (1: everything on this one);
// by default one per processor the process may use.
static uint32_t row_threads() {
  const char* text = getenv("NEBCSV_THREADS");
  if (text != nullptr && *text != '\0') {
    char* end = nullptr;
    long n = strtol(text, &end, 10);
    if (*end == '\0' && n >= 1) return uint32_t(std::min(n, 256L));
  }
  return uint32_t(platform_usable_cores());
}

// NEBCSV_FULL_DECODE=1: every buffer decoded from the decode area and every
// row made from the buffers, the way the tables describe it, step by step;
// the reference the faster paths are compared with.
static bool full_decode_requested() {
  const char* text = getenv("NEBCSV_FULL_DECODE");
  return text != nullptr && strcmp(text, "1") == 0;
}

static After convert_frames(RunRecords& r, uint32_t entry_count, LoopState& loop) {
  read_plan_build(r.pdd, r.selection, entry_count, r.options.group_status != 0, r.read_plan);
  if (full_decode_requested()) {
    r.decode_plan = DecodePlan{};
    r.decode_plan.frame_size = r.set.frame_size;
    r.decode_plan.read.assign(r.pdd.buffer_count, 1);
    return rows_from_buffers(r, entry_count, loop);
  }
  pdd_plan_decode(r.pdd, r.read_plan.read.data(), r.set.frame_size, r.decode_plan);
  if (!r.read_plan.from_captures) return rows_from_buffers(r, entry_count, loop);
  uint32_t threads = row_threads();
  if (threads <= 1) return rows_from_captures(r, loop);
  return rows_on_workers(r, loop, threads);
}

static int conversion_loop(RunRecords& r, uint32_t entry_count) {
  say("PROCESSING: Entering Main Coversion Loop");
  if (!csv_open(r.csv, r.options.csv_name, r.options.group_status != 0)) {
    say("PLAYBACK: Error opening CSV file");
    return -1;
  }
  fputs("\n\n", stdout);
  LoopState loop{wall_clock_now(), 0};
  After after = convert_frames(r, entry_count, loop);
  if (after == After::WRITE_FAILED) {
    csv_close(r.csv);
    return csv_write_failed();
  }
  if (after == After::STOP) return stop_in_loop(r);
  // The DONE message only once every row is safely in the file.
  if (!csv_close(r.csv)) return csv_write_failed();
  fputs("\n", stdout);
  say("PROCESSING: Exiting Main Conversion routine normally ... DONE\n\n");
  return 0;
}

// Checked between the start-up steps; nothing but the recording is open,
// and run_nebcsv closes it.
static bool stopped_during_start() {
  if (!stop_requested()) return false;
  say_stopped();
  return true;
}

static int start_and_convert(RunRecords& r) {
  RunOptions& o = r.options;
  fputs("\n", stdout);
  say("Parameters: KEM READ Config File Name: %s   Registry: %s", o.config_name, o.registry_name);
  if (install_stop_handlers() != 0) return 0;
  if (stopped_during_start()) return 0;
  if (find_recording_set(o.recording_name, o.registry_name, r.set) != 0) return -1;
  if (stopped_during_start()) return 0;
  if (open_recording(o.recording_name, o.config_name, o.registry_name, o.circular != 0, r.set, r.header,
                     r.image.bytes, r.source) != 0) {
    return -1;
  }
  if (stopped_during_start()) return 0;
  r.pdd.image = &r.image;
  r.pdd_started = true;
  int status = pdd_init(r.pdd, o.registry_name);
  if (report_pdd_init(r.pdd, status, o.registry_name) != 0) return 0;
  if (stopped_during_start()) return 0;
  int32_t entries = read_selection_file(o.config_name, r.pdd, r.selection);
  if (entries < 0) return 0;
  if (stopped_during_start()) return 0;
  return conversion_loop(r, uint32_t(entries));
}

int run_nebcsv(int argc, const char* const* argv) {
  buffer_standard_output();
  start_run_log();
  std::unique_ptr<RunRecords> records(new RunRecords());
  int parsed = parse_arguments(argc, argv, records->options);
  if (parsed == ARGS_MISSING) append_run_log("Missing Parameter(s)");
  if (parsed != ARGS_OK) {
    print_usage();
    return -1;
  }
  print_banner();
  int status = start_and_convert(*records);
  if (records->pdd_started) pdd_release(records->pdd);
  if (records->source.file != nullptr) close_recording(records->source);
  fflush(stdout);
  return status;
}
