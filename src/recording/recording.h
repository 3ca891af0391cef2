// Recording access: the segment files of a recording and their frame size,
// the dataset header with the embedded registry, the reading order of linear
// and circular recordings, and the frame record with its IRIG time.
//
// Functions here return status codes and result records and print nothing;
// the programs make their messages from them and decide when to end.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr int32_t FRAME_SIZE_SHORT = 0x6000;  // 24576 bytes, payload in two halves
constexpr int32_t FRAME_SIZE_LONG = 0x6200;   // 25088 bytes, one payload block
constexpr int64_t DATASET_HEADER_SIZE = 4096;
constexpr int64_t EMBEDDED_REGISTRY_SIZE = 4194304;
constexpr int64_t DATASET_PREFIX_SIZE = DATASET_HEADER_SIZE + EMBEDDED_REGISTRY_SIZE;  // 4198400
constexpr int32_t DECODE_AREA_SIZE = 40000;
constexpr int BASE_NAME_FIELD = 256;     // at most 255 characters
constexpr int SEGMENT_NAME_FIELD = 260;  // at most 259 characters

// True when `registry_name` begins with the seven letters DATASET.
bool is_dataset_keyword(const char* registry_name);

// ------------------------------------------------------------ recording set

struct RecordingSet {
  char base_name[BASE_NAME_FIELD];  // name up to and including the segment dot
  uint32_t first_segment;
  int32_t frame_size;     // FRAME_SIZE_SHORT or FRAME_SIZE_LONG
  int32_t segment_count;  // consecutive segment files from first_segment on
  uint64_t total_frames;
  uint64_t total_bytes;
};

// Finds the segment dot and number.
// 0: ok; -1: no segment dot or no number after it; -2: base_name too long.
int parse_recording_name(const char* recording_name, RecordingSet& set);

// Builds base_name + "%02d" of int32_t(segment) into `out` (SEGMENT_NAME_FIELD chars).
// 0: ok; -1: the name would be longer than 259 characters.
int segment_file_name(const RecordingSet& set, uint32_t segment, char* out);

// Results of probe_frame_size other than a frame size.
constexpr int32_t PROBE_FORMAT_ERROR = 0;
constexpr int32_t PROBE_CANNOT_OPEN = -1;
constexpr int32_t PROBE_NOT_REGULAR = -2;  // a FIFO, device or directory: never opened

// 0x6000, 0x6200 or one of the PROBE_ results. Opens and closes the file.
int32_t probe_frame_size(const char* file_name, uint32_t segment);

// True when a file of `file_size` bytes whose first `count` bytes are
// `bytes` looks like a recording segment: a frame record's marker at its
// start (a segment after the first), or right after the dataset prefix (a
// first segment, when `count` reaches that far), with a whole frame record
// of the shorter size there. Nothing is opened or printed.
bool looks_like_recording(const uint8_t* bytes, size_t count, uint64_t file_size);

// 64-bit size of a file; 0 when the query fails.
uint64_t file_size_of(const char* file_name);

// Counts the segment files from first_segment on, filling segment_count,
// total_frames and total_bytes. The first segment that cannot be opened ends
// the count. 0: ok; -1: a segment name would not fit; COUNT_NOT_REGULAR:
// the count ended at a segment that is not a regular file (number
// first_segment + segment_count).
constexpr int COUNT_NOT_REGULAR = 1;
int count_segments(RecordingSet& set);

// How finding a recording set ended (RecordingSetResult::status).
enum RecordingSetStatus : int {
  SET_FOUND = 0,
  SET_NO_SEGMENT_NUMBER = 1,      // no segment dot, or no number after it
  SET_BASE_NAME_TOO_LONG = 2,     // the name up to the dot exceeds BASE_NAME_FIELD - 1
  SET_DATASET_NOT_FIRST = 3,      // DATASET named with a segment other than 1
  SET_PROBE_FAILED = 4,           // see RecordingSetResult::probe
  SET_SEGMENT_NAME_TOO_LONG = 5,  // a segment name exceeds SEGMENT_NAME_FIELD - 1
};

// The facts of the recording-set step, for the program's messages.
struct RecordingSetResult {
  int status = SET_FOUND;
  int open_error = 0;  // errno after the probe (SET_PROBE_FAILED with PROBE_CANNOT_OPEN)
  // The count ended before a later segment that is not a regular file.
  bool ends_before_not_regular = false;
  char not_regular[SEGMENT_NAME_FIELD] = {};
};

// The whole recording-set step: parses the name, applies the DATASET rule
// (a registry name beginning with DATASET needs segment 1; no rule when
// `registry_name` is nullptr), probes the frame size (into set.frame_size:
// a PROBE_ result when that failed) and counts the segments. Returns
// result.status. Nothing is printed.
int find_recording_set(const char* recording_name, const char* registry_name, RecordingSet& set,
                       RecordingSetResult& result);

// ------------------------------------------------ the files a run reads

struct FilePlace;  // src/base/base.h

// How a path stands to a recording's segment files.
enum SegmentRelation : int {
  NOT_A_SEGMENT = 0,
  PRESENT_SEGMENT = 1,  // the named file, or one of the segments counted from it
  LATER_SEGMENT = 2,    // a segment name that linear reading may still open
};

// Compares `place` by identity with the named file `recording_name` and the
// set.segment_count segments counted from set.first_segment, and, for a
// linear recording, by folder and name with every segment name from
// set.first_segment on, whether that file exists or not: reading goes on to
// the next segment file, and a later run counts whatever file has its name.
// Sets `segment` (SEGMENT_NAME_FIELD chars) to the name matched: the named
// file as given, or the segment name segment_file_name makes. Prints nothing.
SegmentRelation recording_segment_at(const RecordingSet& set, const char* recording_name, bool linear,
                                     const FilePlace& place, char* segment);

// The inputs of one run, by the names the user gave.
struct RunInputs {
  static constexpr int MAX_FILES = 4;
  const char* files[MAX_FILES] = {};  // registry, selection or list files; nullptr: none
  const char* recording = nullptr;    // the named segment; nullptr: no recording
  const RecordingSet* set = nullptr;  // its counted segments; nullptr: the named file alone
  bool linear = true;                 // reading may go on to later segments
};

// Whether writing `output` would write over one of the run's inputs (the
// files by identity, the recording as recording_segment_at sees it); when
// it would, `input` is set to that input's name. Prints nothing.
bool find_run_input(const char* output, const RunInputs& inputs, std::string& input);

// ------------------------------------------------------------- frame record
//
// Frame record (little-endian), 0x6000 or 0x6200 bytes:
//   0      4  frame number
//   4     12  not interpreted
//   16     4  IRIG word 0: 10^-3 .. 10^-6 s        (BCD, low 16 bits)
//   20     4  IRIG word 1: tens, units, 1/10, 1/100 s
//   24     4  IRIG word 2: tens/units of hours, tens/units of minutes
//   28     4  IRIG word 3: hundreds, tens, units of days
//   32     9  marker "eASCB   " and a zero byte
//   512       payload: 0x6000 bytes (long frames), or two halves of 0x2F00
//             bytes at 512 and 0x3100 (short frames)

// The 40000-byte work area the decoder addresses by offset:
//   0          frame number
//   0x3000     first payload block (0x6000 bytes, or 0x2F00 + 0x100 zero)
//   0x6000     second half of a short frame (0x2F00 + 0x100 zero)
//   all else   zero
struct DecodeArea {
  alignas(64) uint8_t bytes[DECODE_AREA_SIZE];
  // Frame size whose zero regions `bytes` already holds (0: not known), so
  // consecutive frames of one size only copy. Anything that writes into the
  // zero regions must reset it.
  int32_t zeroed_for = 0;
};

struct IrigTime {
  int32_t day;
  int32_t hours;
  int32_t minutes;
  double seconds;
};

// Microseconds since midnight of an IRIG time (digits above 9 counted with
// their value, as the decoder does).
int64_t irig_time_of_day_us(const IrigTime& time);

// Year of the first frame from the dataset creation time (seconds since
// 1970): of the years around the creation, the one that puts the first
// frame's day and time nearest to it. 0 when the time is not usable.
int32_t year_near_creation(int64_t creation_seconds, const IrigTime& first);

// Days from 1970-01-01 to January 1st of `year` (proleptic Gregorian).
int64_t days_to_year(int64_t year);

constexpr int64_t MICROS_PER_DAY = 86400000000LL;
// The years the calendar arithmetic is made for.
constexpr int64_t CALENDAR_FIRST_YEAR = 1970, CALENDAR_LAST_YEAR = 9999;

bool is_leap_year(int64_t year);
int32_t days_in_year(int64_t year);
// Days of month `month` (0: January) of `year`.
int32_t days_in_month(int64_t year, int month);
// A day of year 1..366 is a valid IRIG day.
bool valid_irig_day(int32_t day);
// The new year is a step from one of the last days to one of the first (a
// few frames may be missing between them).
constexpr int32_t IRIG_LATE_DAY = 360;
constexpr int32_t IRIG_EARLY_DAY = 6;
bool is_new_year(int32_t last_day, int32_t day);

// ------------------------------------------------------------- time track
//
// The frames' time on one scale: IRIG day and time of day, with the days of
// the years already passed added at each new year. Where the year is known
// the year passed has its calendar length; where it is not, the length its
// days show (366 when day 366 was seen, else 365).
struct TimeTrack {
  bool started = false;
  int32_t year = 0;        // calendar year of the current frame; 0: not known
  int64_t day_base = 0;    // days added by new years
  int32_t last_day = 0;    // last valid day of year seen
  int32_t max_day = 0;     // highest valid day of year in the current year
  int64_t first_us = 0;    // time of the first frame
  int64_t now_us = 0;      // time of the current frame
  bool now_valid = false;  // the current frame's IRIG time is a day of the year and a time of day
  // The first frame whose time is valid: the calendar year and the time
  // cuts are placed from it (frames before it may carry no time yet).
  bool anchored = false;
  int32_t anchor_day = 0;  // its day of year
  int64_t anchor_tod_us = 0;
  int64_t anchor_day_base = 0;
};

// Moves the track on to this frame's time.
void track_time(TimeTrack& track, const IrigTime& time);

// The current frame's time in microseconds: since 1970 when `first_year`
// (the year of the first frame) is known, otherwise since the start of
// the first frame's year.
int64_t track_epoch_us(const TimeTrack& track, int32_t first_year);

// The IRIG time is a date and time of `year` (0: the year is not known).
bool iso_date_valid(int32_t year, const IrigTime& time);

// "YYYY-MM-DDThh:mm:ss.ffffff" of an IRIG time in `year`; nullptr when it is
// no date and time of that year.
char* put_iso_time(char* p, int32_t year, const IrigTime& time);

// "hh:mm:ss.ffffff" of the IRIG time, as nebcsv writes it (the seconds
// with at least two integer digits).
char* put_irig_time_of_day(char* p, const IrigTime& time);

// Seconds since the first frame (`us`: the track's now_us - first_us), six
// decimals.
char* put_elapsed_seconds(char* p, int64_t us);

// Makes `area` hold exactly this frame: frame number, payload, zero elsewhere.
void fill_decode_area(const uint8_t* record, int32_t frame_size, DecodeArea& area);

// Where the decode-area bytes from `area_offset` on come from for frames of
// `frame_size`: returns how many bytes from there on lie in one stretch of
// the layout above (0 at or past the area's end), and sets `record_offset`
// to the record offset of the first of them, or -1 for a zero region.
uint32_t decode_area_stretch(int32_t frame_size, uint32_t area_offset, int64_t* record_offset);

void decode_irig_time(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, IrigTime& time);

// Decodes the four IRIG words at record offsets 16, 20, 24 and 28.
void decode_record_irig_time(const uint8_t* record, IrigTime& time);

// "0%2.6f" below 10 s, "%2.6f" otherwise; `out` holds at least 64 chars.
// Returns the text's length.
int format_irig_seconds(double seconds, char* out);

// ------------------------------------------------- dataset and frame source

// First 4096 bytes of segment 1; bytes 0-7 are the creation time
// (signed 64-bit seconds since 1970).
struct DatasetHeader {
  uint8_t bytes[DATASET_HEADER_SIZE];
};

// Frame records are read several at a time into a chunk buffer and handed
// out in place; about 200 KiB per read keeps the copies inside the cache.
constexpr int32_t FRAMES_PER_CHUNK = 8;
constexpr int32_t CHUNK_BYTES = FRAMES_PER_CHUNK * FRAME_SIZE_LONG;

// Reading state of the conversion loop.
struct FrameSource {
  FILE* file = nullptr;
  bool circular = false;
  int32_t frame_size = 0;
  int32_t segment_count = 0;
  RecordingSet set{};
  int64_t data_start = 0;    // first frame record of the named file
  int64_t start_offset = 0;  // where reading begins (and, circular, ends)
  int64_t position = 0;      // circular: position of the next record
  uint32_t segment_number = 0;
  int32_t segments_opened = 0;
  uint32_t lowest_frame = 0;  // circular: result of the scan
  bool wrapped = false;       // circular: reading has gone back to the data start
  // Stop flag that the circular scan checks per record; none when null.
  const volatile sig_atomic_t* stop = nullptr;
  // A later segment that was not a regular file, so the reading ended
  // before it (empty: none). The reader may run ahead of the rows on
  // another thread, so the caller reports it once the rows are written.
  char not_regular[SEGMENT_NAME_FIELD] = {};
  // The frame record buffer: whole records of the open file from chunk_next on.
  int32_t chunk_fill = 0;  // bytes read into chunk
  int32_t chunk_next = 0;  // offset of the next record in chunk
  alignas(64) uint8_t chunk[CHUNK_BYTES];

  FrameSource() = default;
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;
  ~FrameSource();  // closes the open segment file
};

// Results of open_recording_file and open_recording.
constexpr int RECORDING_STOPPED = 1;                // *source.stop ended the circular scan
constexpr int RECORDING_OPEN_FAILED = -1;           // the named segment could not be opened
constexpr int RECORDING_HEADER_READ_FAILED = -2;    // segment 1 too short for the dataset header
constexpr int RECORDING_REGISTRY_READ_FAILED = -3;  // ... or for the embedded registry after it

// The facts of opening the named segment, for the program's messages.
struct RecordingOpen {
  int status = 0;            // 0 or a RECORDING_ failure
  bool not_regular = false;  // RECORDING_OPEN_FAILED: a FIFO, device or directory, never opened
  bool header_read = false;  // segment 1: the dataset header was read
  bool registry_read = false;
  int64_t created = 0;  // header_read: the dataset creation time, seconds since 1970
};

// Opens the named segment, reads a first segment's dataset header and
// embedded registry image (4194304 bytes, stored as read) into `registry`
// and sets the data start; the circular scan is left to the caller
// (find_circular_start). Returns opened.status; on a failure the file is
// closed again. Prints nothing.
int open_recording_file(const char* recording_name, bool circular, const RecordingSet& set,
                        DatasetHeader& header, uint8_t (&registry)[EMBEDDED_REGISTRY_SIZE],
                        FrameSource& source, RecordingOpen& opened);

// open_recording_file, then, in circular mode, find_circular_start. 0 on
// success; RECORDING_STOPPED when *source.stop ended the scan; otherwise a
// RECORDING_ failure.
int open_recording(const char* recording_name, bool circular, const RecordingSet& set, DatasetHeader& header,
                   uint8_t (&registry)[EMBEDDED_REGISTRY_SIZE], FrameSource& source);

// Scans a circular file from the data start for its lowest frame number and
// seeks to it (source.lowest_frame, source.start_offset). false when
// *source.stop was set during the scan.
bool find_circular_start(FrameSource& source);

// The next whole frame record, or nullptr when the recording is finished.
// The pointer points into source.chunk and stays valid until the next call.
const uint8_t* next_frame(FrameSource& source);

// Called after a delivered frame has been handled; true when the recording
// is finished (circular mode, back at the start offset).
bool frame_finished(FrameSource& source);

// Closes the open segment file.
void close_recording(FrameSource& source);

// ------------------------------------------------------- ring decision

// How a recording is read: from its named file on through the later
// segments (linear), as a ring of one file (circular), or as a ring when
// the named file's frame numbers look like one (auto).
enum RingMode { RING_LINEAR, RING_CIRCULAR, RING_AUTO };

// Frame numbers of a stretch of frames: how often they went back.
struct NumberScan {
  bool any = false;
  uint32_t first = 0, last = 0;
  uint64_t descents = 0;
};

void scan_number(NumberScan& scan, uint32_t number);

// The numbers, read from the start of a file, are those of a ring: they go
// back exactly once and end below where they began.
bool looks_like_ring(const NumberScan& scan);

// What the ring decision found.
struct RingDecision {
  bool circular = false;
  bool scanned = false;  // RING_AUTO: the named file's frame numbers were read
  bool stopped = false;  // the stop flag ended the scan early
  // The numbers of the scan, from the start of the file; when the last
  // whole record's number is not below the first's, those two alone (no
  // ring), with no descents counted.
  NumberScan scan;
  int status = 0;        // open_recording's status for the scan (below 0: cannot be opened, errno set)
};

// The decision for `mode`: with RING_AUTO the named file's first and last
// frame numbers are read and, when the last is below the first, every
// number once from its start (ending early when *stop is set, when `stop`
// is given), and a recording of one file whose numbers look like a ring is
// read as one. Returns decision.status. Nothing is printed.
int decide_ring_order(RingMode mode, const char* recording_name, const RecordingSet& set,
                      const volatile std::sig_atomic_t* stop, RingDecision& decision);

// ------------------------------------------------------- ends of the reading

// The first and the last frame record in reading order.
struct RecordingEnds {
  uint32_t first_number = 0, last_number = 0;
  IrigTime first_time{}, last_time{};
};

// Results of find_recording_ends besides 0 (found).
constexpr int ENDS_NO_FRAME = 1;     // no whole frame record in the files
constexpr int ENDS_UNKNOWN = 2;      // the reading goes past the counted segments (see open_next_segment)
constexpr int ENDS_READ_FAILED = 3;  // a file could not be opened or read again

// Reads the first and the last record the reading of an opened `source`
// delivers, from where they lie, without the frames between: linear, the
// first record of the named file and the last whole record of the last
// segment that holds one; circular, the record at the start offset and the
// one before it (the last of the file when the ring starts at its data
// start). The files are opened anew; `source` is not moved. Prints nothing.
int find_recording_ends(const char* recording_name, const FrameSource& source, RecordingEnds& ends);

// ------------------------------------------------------- frame numbering

// A jump in the frame numbering: a gap (numbers missing) or a step back,
// with where the frame it lands on lies.
struct FrameJump {
  bool backward = false;
  uint32_t from = 0, to = 0;  // the numbers before and at the jump
  uint32_t segment = 0;       // segment number of the frame at `to`
  int64_t offset = 0;         // its byte offset in that file
};

// The frame numbering of a reading, frame by frame: a frame continues it
// exactly when the decoder accepts it as the next one (one more than the
// last, without wrapping); a higher number is a gap, an equal or lower one
// a backward jump.
struct FrameTally {
  uint64_t frames = 0;
  uint32_t first_frame = 0, last_frame = 0;
  IrigTime first_time{}, last_time{};
  uint64_t gaps = 0, missing = 0, backward = 0;  // missing: the numbers the gaps leave out
  size_t jumps_kept = 10;                        // of each kind, the first this many are in `jumps`
  std::vector<FrameJump> jumps;                  // in reading order
  size_t gaps_listed = 0, backward_listed = 0;
  // Byte offsets of a linear reading: the segment of the last frame and
  // where the next frame in it lies.
  bool offset_started = false;
  uint32_t offset_segment = 0;
  int64_t next_offset = 0;
};

enum class FrameStep : uint8_t { FIRST, NEXT, GAP, BACKWARD };

// Counts a frame of `number` and `time` at `segment` and byte `offset`;
// returns how it follows the last one.
FrameStep tally_frame(FrameTally& tally, uint32_t number, const IrigTime& time, uint32_t segment,
                      int64_t offset);

// The byte offset, in its file, of the frame the source has just delivered
// (for the frame filter of a reading). A circular reading keeps the
// position itself; a linear one goes through each file from its data start
// (after the dataset prefix in segment 1).
int64_t frame_offset_in_file(FrameTally& tally, const FrameSource& source);
