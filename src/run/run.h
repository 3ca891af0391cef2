// A run of a conversion, the same under every front end: the description a
// front end fills from its own options (RunRequest), the opening that judges
// every input once (run_open), the frame filter with its time track, cuts
// and tally, and the finish that puts the output in place (run_execute).
// Nothing here prints: each step leaves a verdict (RunIssue) or warnings in
// the run, and an observer hears of each step as it happens, so each front
// end says them in its own words and places.
#pragma once

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base.h"
#include "engine.h"
#include "inputs.h"
#include "pdd.h"
#include "recording.h"

// ------------------------------------------------------------ time columns

enum TimeColumns : unsigned { TIME_IRIG = 1, TIME_ISO = 2, TIME_SECONDS = 4 };

// The frame number and the time columns of `columns` (TimeColumns), with
// commas between them: at most TIME_TEXT_MAX bytes. A datetime that is no
// date is left empty.
constexpr size_t TIME_TEXT_MAX = 160;
char* put_time_fields(char* p, unsigned columns, uint32_t frame_number, const IrigTime& time, int32_t year,
                      int64_t elapsed_us);

// ------------------------------------------------------------ cuts

// A --from/--to argument: a frame number (decimal or 0x...), or a time as
// the time columns write it: an IRIG time DDD:hh:mm:ss[.ffffff] or
// hh:mm:ss[.ffffff], a date and time YYYY-MM-DDThh:mm:ss[.ffffff] (a blank
// for the T too), or seconds since the first frame with an s (12.5s).
struct Cut {
  enum Kind { NONE, FRAME, TIME } kind = NONE;
  enum Form { IRIG, ISO, SECONDS } form = IRIG;  // of a TIME cut
  uint32_t frame = 0;
  int32_t day = -1;    // IRIG: day of year, -1 not given; ISO: day of year
  int32_t year = 0;    // ISO
  int64_t tod_us = 0;  // IRIG, ISO: time of day; SECONDS: microseconds since the first frame
  int64_t at_us = 0;   // on the track's scale, once placed
  bool placed = false;
  bool unplaceable = false;  // placed, but on no day the track can name (an ISO cut without a year)
  std::string text;          // as given
};

bool parse_cut(const char* text, Cut& cut);

// The message for a --from/--to value parse_cut refuses, without the
// option's name.
std::string cut_syntax_error(const char* text);

// False when --from lies after --to as they are given: two frame numbers,
// two IRIG times that both carry a day (a day late in the year before one
// early in the year is a new year, in order), two date-times, two seconds.
// Other pairs are compared once placed.
bool cuts_in_order(const Cut& from, const Cut& to);

// Puts a time cut on the track's scale once the track is anchored: a cut
// without a day takes the anchor's day (the next day when that time of day
// had passed at the anchor); a day early in the year below an anchor day
// late in the year is taken in the next year.
void resolve_cut(Cut& cut, const TimeTrack& track);

// Places the time cuts not yet placed from an anchored track (its year is
// that of the anchor): --from first, at its first occurrence at or after
// the anchor when it has no day, then --to, without a day at its first
// occurrence at or after --from (or the anchor). A --to without a day after
// a --from frame number waits for place_cut_after.
void place_cuts(Cut& from, Cut& to, const TimeTrack& track);

// A time of day without a day at its first occurrence at or after `ref_us`
// (the track's scale).
void place_cut_after(Cut& cut, int64_t ref_us);

// The recording's first and last frame in reading order, and the instants
// the cuts are checked against.
struct CutSpan {
  bool known = false;  // the ends were read (before the run, or as read by it)
  uint32_t first_frame = 0, last_frame = 0;
  IrigTime first_time{}, last_time{};
  bool start_timed = false;  // start_us: the anchor (the first frame with a valid time)
  bool end_timed = false;    // end_us: the last frame, whose time is valid and not before the start
  int64_t start_us = 0, end_us = 0;
};

// The span of the ends: start and end on the scale of a track that starts
// at the first frame with `year` (0: not known).
CutSpan span_of_ends(const RecordingEnds& ends, int32_t year);

enum CutCheck {
  CUTS_FIT,           // as far as the span tells
  CUTS_KEEP_NOTHING,  // --from after the last frame or after --to, --to before the first frame
  CUT_OUTSIDE,        // a time without a day that does not occur in the span, or a day not of the span
  CUTS_OUT_OF_ORDER,  // --to, a time without a day, occurs in the span before --from
};

// The placed cuts against the span; for CUT_OUTSIDE `*which` is the cut.
CutCheck check_cuts(const Cut& from, const Cut& to, const CutSpan& span, const Cut** which);

// "--from X --to Y" as given (the ones given).
std::string cuts_text(const Cut& from, const Cut& to);
// "the recording runs from frame F at DDD:hh:mm:ss.ffffff to frame L at ..."
std::string span_text(const CutSpan& span);

// ------------------------------------------------------------ verdicts

// What ends a run, and the exit status a command line gives it.
enum class RunFault : uint8_t {
  NONE,
  USAGE,      // the request contradicts itself or the files (1)
  BAD_INPUT,  // an input that cannot be used, or a warning under --strict (2)
  OUTPUT,     // an output that cannot be written (3)
  STOPPED,    // a stop signal (128 + the signal)
};

struct RunIssue {
  RunFault fault = RunFault::NONE;
  std::string file;    // the file it is about; empty: none
  std::string reason;  // what is wrong, in words
  int error = 0;       // errno of a failed open or write; 0 for content
  bool named = false;  // the message names the command first ("convert: REC.02: ...")
  // Lines said before the reason, one for each of the things it counts
  // (each parameter that cannot be read).
  std::vector<std::string> details;
};

inline bool run_failed(const RunIssue& issue) { return issue.fault != RunFault::NONE; }

// Sets the issue; false, for the callers that fail with it.
bool run_fail(RunIssue& issue, RunFault fault, const std::string& file, const std::string& reason, int error = 0);

// "FILE: REASON" (or the reason alone), with "COMMAND: " first for a named
// issue.
std::string run_issue_text(const RunIssue& issue, const char* command);

// Where a front end takes each kind of file, for the message about a file
// of another kind: "--select takes a selection file" (nullptr: it takes
// none, or only as its first argument, which `recording` then names: "nebtool
// convert takes a recording segment such as REC.01").
struct InputHints {
  const char* option[INPUT_KINDS] = {};
  const char* recording = nullptr;
};

// The verdict on a file given where a `wanted` is expected, from its first
// bytes: true, with the issue ("PATH looks like a X, not a Y (HINT)"), when
// it does not look like one but like another kind. False when it looks
// right, or like nothing known, or cannot be read (its loader then says why).
bool refuse_other_kind(const char* path, InputKind wanted, const InputHints& hints, RunIssue& issue);
bool refuse_other_kind_bytes(const char* path, const uint8_t* bytes, size_t count, uint64_t file_size,
                             InputKind wanted, const InputHints& hints, RunIssue& issue);

// A regular file's bytes, at most `limit`; false with the issue (the file,
// the reason and errno) when it cannot be opened or read. A FIFO, device or
// folder is "not a regular file".
bool read_input_bytes(const char* path, size_t limit, std::vector<uint8_t>& bytes, RunIssue& issue);

// The records of a selection file as nebcsv loads them: the count, then
// that many whole records. False with the issue: it cannot be read, ends
// before its count or its last entry, holds more entries than nebcsv
// accepts, or (with hints) looks like a file of another kind.
bool read_selection_records(const char* path, const InputHints* hints, std::vector<ConfigRecord>& records,
                            RunIssue& issue);
bool selection_records_of_bytes(const uint8_t* bytes, size_t size, const char* name,
                                std::vector<ConfigRecord>& records, RunIssue& issue);

// A selection file as nebcsv reads it: from a FIFO too, the count and then
// as many records as the file holds of them and no byte more, loaded into
// `table` with its listing (load_consume_config). Returns the entry count,
// or SELECTION_OPEN_FAILED, SELECTION_INTERRUPTED (a stop signal ended the
// open or a read: `interrupted`), SELECTION_TOO_MANY, SELECTION_TRUNCATED;
// `load.records` holds the records read.
int32_t read_listed_selection(const char* path, const Pdd& pdd, SelectionTable& table, SelectionLoad& load,
                              bool& opened, bool& interrupted);

// A registry file read as nebcsv reads it: at most REGISTRY_BYTES bytes (a
// file that reaches that size is refused by the loader anyway), from a FIFO
// too. PDD_OK, PDD_FILE_NOT_FOUND when it cannot be opened, or
// PDD_INTERRUPTED when a stop signal ended the open or a read.
int read_registry_stream(const char* registry_name, std::vector<uint8_t>& bytes);

// A dictionary file read and parsed; false with the issue ("FILE:LINE:
// reason" for a line it refuses).
bool load_dictionary_file(const char* path, Dictionary& dictionary, RunIssue& issue);

// ------------------------------------------------------------ registries

// Where a registry comes from: a registry file, or the registry embedded in
// a recording's first segment.
struct RegistryRequest {
  std::string file;     // empty: the embedded one
  std::string dataset;  // the first segment holding it (file empty)
  // The buffer states too, for decoding.
  bool buffers = false;
  const InputHints* hints = nullptr;
};

struct OpenRegistry {
  std::unique_ptr<RegistryImage> image;
  Pdd pdd;
  std::string label;  // the file, or "REC.01 (embedded registry)"
  int status = PDD_OK;
};

// Loads a registry file (refusing a file of another kind) or the embedded
// one, checks it and opens its tables (with `buffers` the buffer states). A
// registry file shorter than its own size word, or failing a check, is
// refused: it is never completed from another image. False with the issue.
bool open_registry(const RegistryRequest& request, OpenRegistry& registry, RunIssue& issue);

// The reason a registry is refused, for a pdd status other than PDD_OK.
std::string registry_refusal(const Pdd& pdd, int status);

// ------------------------------------------------------------ the request

// Where the parameters come from.
enum class RunParams : uint8_t {
  NONE,     // no parameters: the frames (and with a registry every buffer's checks)
  SELECT,   // a selection file
  LIST,     // a parameter list (names alone with a dictionary)
  PICK,     // the dictionary's names matching globs
  NAMES,    // dictionary names
  KEYS,      // keys
  REGISTRY,  // every parameter of the registry
  // A selection file as nebcsv loads it: from a FIFO too, with its listing,
  // every entry kept (one that cannot be read shows NOT FOUND, a type other
  // than the registry's is read as the registry says).
  LISTED
};

// How the registry file is read: as nebcsv reads it (its words over the
// embedded image, a FIFO allowed), or judged whole (refused when it is
// shorter than its own size or of another kind).
enum class RegistryReading : uint8_t { JUDGED, OVER_EMBEDDED };

struct RunRequest {
  const char* command = "convert";  // as the messages name it
  std::string recording;
  RingMode ring = RING_AUTO;
  // A registry file, "DATASET" for the embedded one, or empty: none (the
  // frames are read but not decoded).
  std::string registry;
  RegistryReading registry_reading = RegistryReading::JUDGED;
  // Every input is recognised from its first bytes before it is read, so a
  // file of another kind is named as such (nebcsv's reading does not).
  bool kinds_judged = true;

  RunParams params = RunParams::NONE;
  std::string select, list, dict;
  std::vector<std::string> picks, names;
  std::vector<std::array<int32_t, 4>> keys;
  bool allow_missing = false;
  bool dict_names = false;  // column names from the dictionary also where the selection has one
  bool labels = false;      // values shown by their dictionary labels (a sink's part)

  Cut from, to;
  uint32_t every = 1;
  bool changes = false;
  int32_t year = 0;           // of the first frame; 0: from the dataset creation time
  unsigned time = TIME_IRIG;  // the time columns (TimeColumns)
  bool status = true;         // the status columns
  bool strict = false;        // every warning is an error
  // Bytes of a Binary, Bitfield or Text column: all the registry's read
  // delivers (rounded up to words), or the selection's word count (nebcsv).
  bool registry_bytes = true;

  // The files the run writes, which must be none of its inputs.
  std::vector<std::string> outputs;
  // A name for each output, for nebcsv's words ("CSV file"); empty: none.
  std::vector<std::string> output_kinds;

  InputHints hints;
  const volatile std::sig_atomic_t* stop = nullptr;
  uint32_t threads = 0;  // worker threads; 0: the rule (engine_threads_from_environment)
  bool full_decode = false;
};

// ------------------------------------------------------------ the opened run

// One parameter column.
struct RunColumn {
  ConfigRecord record;              // as selected (type and size completed from the registry)
  std::string name;                 // the column's name
  const DictEntry* entry = nullptr;  // its dictionary entry; nullptr: none
  const ParamTypeInfo* info = nullptr;  // the registry's type; nullptr: cannot be read
  int32_t row = -1;                 // its registry row
  uint32_t bytes = 0;               // Binary, Bitfield, Text: the bytes the registry's read delivers
};

// The frames as the filter sees them, every one in reading order.
struct RunFrames {
  uint64_t expected = 0;  // frames the segments held at the start
  uint64_t read = 0;
  uint64_t chosen = 0;    // frames the cuts kept, for --every
  uint64_t kept = 0;      // rows the filter kept (before --changes)
  uint64_t rows = 0;      // rows the sink took
  uint32_t first_row = 0;  // frame number of the first row
  FrameTally tally;       // gaps, backward jumps and where they lie
  uint64_t untimed = 0;   // left out of a time range: no time of day
  uint64_t bad_times = 0;  // kept frames whose IRIG time is no date (for ISO time columns)
  uint64_t cut_short_records = 0;  // segments whose last frame record is cut short (not read)
  bool ended_by_cut = false;
  // The ring watch: the named file's numbers read linearly, and read as a
  // ring, the frames on either side of the return to the data start.
  NumberScan named;
  bool wrap_seen = false;
  uint32_t before_wrap = 0, after_wrap = 0;
  uint32_t last_segment = 0;  // where the frame read last lies
  int64_t last_offset = 0;
  uint32_t segment_after_gap = 0;   // a segment beyond the first missing one; 0: none
  bool segments_end_early = false;  // at a later segment that is not a regular file
};

// The steps of an opening, for the observer.
// The steps of the opening, then two of the finish: FINISH ends once the
// sink has finished and every companion (the run summary, the sidecar) is
// written beside the output, none of them in place yet; PLACED once the
// output is in place, when the run has succeeded whatever comes after.
enum class RunStep : uint8_t { RECORDING_SET, OUTPUTS, RECORDING, RING_START, REGISTRY, SELECTION, CUTS, FINISH, PLACED };

struct Run;

struct RunObserver {
  void* context = nullptr;
  // Each warning as it is found (all are also kept in Run::warnings).
  void (*warning)(void* context, const std::string& text) = nullptr;
  // A word on what the run is waiting for ("waiting for another run
  // writing OUT.csv").
  void (*note)(void* context, const std::string& text) = nullptr;
  // Before and after each step of the opening and the finish; `run.issue`
  // says how it went.
  void (*step)(void* context, Run& run, RunStep step, bool after) = nullptr;
  // After each frame read, on the decoding thread.
  void (*progress)(void* context, uint64_t frames_read, uint64_t frames_expected) = nullptr;
};

struct Run {
  RunRequest q;
  RunIssue issue;
  std::vector<std::string> warnings;
  RunObserver observer;
  // An output that is an input: which of RunRequest::outputs, and the input
  // (as find_run_input names it).
  size_t clashing_output = SIZE_MAX;
  std::string clashing_input;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  // The recording.
  RecordingSet set{};
  RecordingSetResult set_result;
  RingDecision ring;
  RecordingOpen opened;
  bool circular = false;
  std::unique_ptr<DatasetHeader> header;
  std::unique_ptr<FrameSource> source;
  int32_t year = 0;  // of the first frame; 0: not known
  RecordingEnds ends;
  bool ends_known = false;

  // The registry.
  bool decoding = false;  // a registry was given
  std::unique_ptr<RegistryImage> image;
  Pdd pdd;
  std::string registry_label;
  std::vector<uint8_t> registry_file;  // the registry file's bytes as read
  int pdd_status = PDD_OK;

  // The parameters.
  Dictionary dict;
  bool has_dict = false;
  std::string params_source;  // the file the parameters came from (selection, list or dictionary)
  std::vector<RunColumn> columns;
  std::vector<ConfigRecord> records;  // the columns' records, for the engine
  std::unique_ptr<SelectionTable> table;
  SelectionLoad load;  // a listed selection file's listing and its records not read as given
  bool selection_opened = false;       // the listed selection file could be opened
  bool selection_interrupted = false;  // a stop signal ended its open or a read
  std::vector<uint32_t> shown;

  // The conversion.
  std::unique_ptr<DecodeArea> area;
  Engine engine;
  uint32_t threads = 1;  // worker threads, decided once
  TimeTrack track;
  int32_t first_year = 0;  // the track's year at its first valid time; 0: not known
  CutSpan span;
  CutCheck cut_check = CUTS_FIT;
  const Cut* cut_outside = nullptr;
  RunFrames frames;
  EngineResult result;
  std::vector<char> last_values;     // --changes: the text of the last row's values
  std::vector<uint8_t> last_typed;   // --changes: the last typed row's values and statuses

  Run();
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
};

// Opens the run: finds the recording and decides its reading order, checks
// the outputs against the inputs, opens the recording, places the cuts that
// its ends tell, loads the registry and the dictionary and resolves the
// parameters, telling the observer of each step. False with run.issue set;
// a stop during the opening is RunFault::STOPPED. Under `strict` a warning
// of the opening ends it too (BAD_INPUT).
bool run_open(Run& run, const RunRequest& request, const RunObserver& observer);

// A warning: kept, and told to the observer.
void run_warn(Run& run, const std::string& text);

// The worker threads of a run with `columns` parameter columns: the rule of
// the environment (NEBCSV_THREADS, SLURM_CPUS_PER_TASK, the usable
// processors), one without columns (nothing to share), or `asked`.
uint32_t run_thread_count(uint32_t asked, size_t columns);

// Frames of the named file (a ring is one file, read alone).
uint64_t frames_in_named_file(const RecordingSet& set, const char* name);

// The segments of the reading: the named file for a ring, else every
// segment counted from it.
std::vector<std::string> run_segment_names(const Run& run);

// ------------------------------------------------------------ the frame filter

// The engine's frame filter of a run (its context is the Run): the time
// track, the tally, the ring watch and the cuts; KEEP stamps the frame.
FrameChoice run_choose_frame(void* run, uint32_t number, const IrigTime& time, FrameStamp& stamp);

// The warnings about the reading, once the frames are read: fewer frames
// than the segments held, a segment missing in the numbering, gaps, a ring
// that does not look like one (or the reverse), backward steps, frames left
// out of a time range, times that are no date.
void run_report_reading(Run& run);

// A cut that keeps no frame (placed before the run or during it, or cuts
// that kept none of the frames read): true with the issue.
bool run_cuts_kept_nothing(Run& run);

// The ring's warnings (without "warning: "; empty when there is none): a
// ring of several segments, whose later ones are not read.
std::string ring_segments_warning(const char* name, bool circular, const RecordingSet& set);
// The numbers of a linear reading of one file look like a ring.
bool reads_like_ring(bool circular, const RecordingSet& set, const NumberScan& named);

// ------------------------------------------------------------ replacing an output
//
// An output file is replaced by writing a temporary file in its folder and
// renaming that over it, under an advisory lock every run writing the file
// takes first. The temporary file is one without a name where the file
// system allows it, otherwise ".nebtool-HASH-N.tmp" in the target's folder
// (HASH from the target's name, N the first free number), locked while its
// run lives, so that a later run on the same target removes the ones of
// runs that have ended. The lock file of a target that does not exist yet
// is ".nebtool-HASH.lock". A symbolic link as target is kept: the file it
// names is replaced.
struct OutputReplacement {
  std::string target;  // as the user named it, for the messages
  std::string final;   // the file it names, links followed
  std::string folder;  // final's folder: "" (the working folder) or ending in '/'
  std::string stem;    // folder + ".nebtool-HASH"
  PlatformLock lock;
  FileHandle file;  // the temporary file, written by the caller
  std::string temp;      // its name; empty while it has none
};

// Takes the lock on `target` (a regular file, or a name not taken yet;
// another run holding it: `waiting` is called with "waiting for another run
// writing TARGET" and the call waits, ended early by *stop), refuses a
// target this user may not write, and opens the temporary file (`named`: a
// named one also where an unnamed one could be had, for a library that opens
// the file by its name; NEBCSV_NO_TMPFILE makes it named everywhere). False
// with the issue (OUTPUT, or STOPPED during the wait).
bool begin_replacement(OutputReplacement& r, const char* target, const volatile sig_atomic_t* stop, bool named,
                       const RunObserver* observer, RunIssue& issue);

// Puts the temporary file in place of the target: with the target's
// permission bits, flushed to the disk, renamed over it, the folder flushed;
// then the lock is let go. False with the issue and the target as it was.
bool commit_replacement(OutputReplacement& r, RunIssue& issue);

// Closes and removes the temporary file and lets the lock go; the target is
// as it was.
void abandon_replacement(OutputReplacement& r);

// Writes `bytes` to `path` through a replacement, so `path` is either the
// complete new file or as it was; a device or a pipe is written as it is.
// A stop recorded in *stop before the rename (or before a device or pipe is
// opened) leaves `path` as it was (STOPPED). False with the issue.
bool replace_file(const char* path, const std::vector<uint8_t>& bytes, const volatile sig_atomic_t* stop,
                  const RunObserver* observer, RunIssue& issue);

// ------------------------------------------------------------ sinks
//
// An output is a sink: it begins with the opened run (its columns and
// facts) and its output file, takes the rows in frame order (typed batches,
// or row text made from frame captures on the engine's workers), and
// finishes or is abandoned. The run opens the file, runs the frames and
// puts the file in place.

// How the finish opens a sink's output file.
enum class SinkFile : uint8_t {
  NONE,    // no file (arrays in memory), or one the sink keeps itself
  STREAM,  // a stream: a temporary file beside a regular target, or a device, pipe or "-" written directly
  NAMED,   // a named temporary file beside a regular target (a library opens it by its name)
};

// A file written beside the output and put in place just after it (a
// sidecar): its own temporary file, committed or dropped with the output.
struct RunCompanion {
  std::string path;
  OutputReplacement replacement;
  bool open = false;
};

struct RunOutput {
  std::string target;     // as named; "-": standard output
  FILE* file = nullptr;   // STREAM: where the bytes go; NAMED: the temporary file, open
  FileHandle direct_file;  // a device or pipe opened by name, written directly
  std::string path;       // NAMED: the temporary file's name
  bool direct = false;    // a device, a pipe or standard output, written as it is
  bool to_stdout = false;
  bool append = false;    // --append
  bool existing = false;  // --append to a regular target that exists: the sink starts from it
  // --append: the frame number of the existing output's last row, when it
  // has rows (the sink finds it at begin); the new rows must come after it.
  bool append_after = false;
  uint32_t append_last = 0;
  OutputReplacement replacement;
  std::vector<RunCompanion> companions;
};

// The rows of a typed batch: the engine's arrays and the frames of it that
// are rows (all of them, or with --changes those that differ from the row
// before), in order.
struct RunRows {
  const TypedBatch& batch;
  const Engine& engine;
  const uint32_t* frames;
  uint32_t count;
};

struct SinkOps {
  SinkFile file = SinkFile::NONE;
  // Once the output is open, before any frame: false with run.issue.
  bool (*begin)(void* sink, Run& run, RunOutput& out) = nullptr;
  // A typed sink: the rows, in frame order; false ends the run (run.issue
  // says why, or the stop flag does).
  bool (*take)(void* sink, Run& run, const RunRows& rows) = nullptr;
  // A text sink (take nullptr): the longest row its workers make from a
  // capture (0: the rows come from the buffers), each row on a worker, then
  // in frame order on the calling thread; or one row from the buffers.
  uint64_t (*row_bytes_max)(void* sink, const Run& run) = nullptr;
  uint32_t (*make_row)(const void* sink, uint32_t worker, const uint8_t* capture, char* out,
                       uint64_t* reach) = nullptr;
  bool (*take_row)(void* sink, Run& run, const uint8_t* capture, const char* text, uint32_t length,
                   uint64_t reach) = nullptr;
  bool (*row_from_buffers)(void* sink, Run& run, uint32_t number, const IrigTime& time,
                           const FrameStamp& stamp) = nullptr;
  // After the last row: completes the output before it is put in place.
  // False with run.issue.
  bool (*finish)(void* sink, Run& run, RunOutput& out) = nullptr;
  // The run failed or was stopped: drops what the sink holds of the output.
  void (*abandon)(void* sink, Run& run, RunOutput& out) = nullptr;
};

struct RunSink {
  const SinkOps* ops = nullptr;
  void* state = nullptr;
};

// What the finish does besides the output.
struct SummaryRequest;

struct RunFinish {
  std::string output;       // the target; "-" standard output; empty: none
  bool append = false;      // --append: the sink starts from the existing file
  const char* refuse_direct = nullptr;  // NAMED: why a device, pipe or "-" cannot be written
  // The run summary to put beside a regular output, or none.
  const SummaryRequest* summary = nullptr;
};

// Runs the opened run into the sink and puts its output in place: the
// output opened, the sink begun, every frame read through the frame filter,
// the reading's warnings, then a stop, a cut that kept nothing or --strict
// with warnings leave the target as it was; otherwise the sink finishes,
// the companions (the run summary among them) are written, and they and
// then the output replace their targets. A stop is heeded until the first
// of those renames and not after it. False with run.issue.
bool run_execute(Run& run, RunSink& sink, const RunFinish& finish);

// --changes for text rows: the values of this row (its parameter columns)
// against the last row written; true when they differ (and are kept as the
// last). Without parameter columns only the first row differs.
bool run_row_changed(Run& run, const char* values, size_t length);

// ------------------------------------------------------------ facts

// A regular file's bytes, read without a verdict; false when it is not a
// regular file, cannot be read or has more than `limit` bytes (the reading
// stops one block past the limit).
bool read_regular_quietly(const char* path, std::string& out, size_t limit = SIZE_MAX);

// CRC-32s as eight hex digits: of the registry the run read (over the bytes
// a registry file of it holds, embedded or not), and of a regular file's
// bytes (false when it cannot be read).
std::string run_registry_crc32(const Run& run);
bool file_crc32_text(const char* path, std::string& crc);
