// Opening the recording (dataset header, embedded registry) and the frame
// source: linear reading across segment files, circular reading with the wrap.
#include <cinttypes>
#include <cstring>

#include "base.h"
#include "recording.h"

// Segment 1:  0 .. 4095         dataset header (bytes 0-7: creation time,
//                               signed 64-bit seconds since 1970)
//             4096 .. 4198399   embedded registry image, 4194304 bytes
//             4198400 ..        frame records
// Other segments hold frame records from byte 0. A partial record at the
// end of a file is never delivered.

// ------------------------------------------------------------ chunk reader

static void reset_chunk(FrameSource& source) {
  source.chunk_fill = 0;
  source.chunk_next = 0;
}

// Segments must be regular files: a FIFO or a device is never opened (see
// platform_open_regular). Streams are unbuffered: fread then reads straight
// into the chunk, with no second copy through a stdio buffer.
static FILE* open_segment(const char* name, int* status) {
  FILE* file = platform_open_regular(name, status);
  if (file) setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

static bool seek_to(FrameSource& source, int64_t offset) {
  reset_chunk(source);
  clearerr(source.file);
  return platform_seek(source.file, offset, SEEK_SET) == 0;
}

// The next whole record of the open file, or nullptr at its end. A chunk
// comes back short only at the end of the file or on a read error; the
// stream's flags then stop further reads, so a record is never assembled
// from bytes on both sides of a failed read.
static const uint8_t* read_record(FrameSource& source) {
  const int32_t size = source.frame_size;
  if (source.chunk_fill - source.chunk_next >= size) {
    const uint8_t* record = source.chunk + source.chunk_next;
    source.chunk_next += size;
    return record;
  }
  reset_chunk(source);
  if (!source.file || size <= 0 || size > FRAME_SIZE_LONG) return nullptr;
  if (feof(source.file) || ferror(source.file)) return nullptr;
  size_t got = fread(source.chunk, 1, size_t(FRAMES_PER_CHUNK) * size_t(size), source.file);
  if (got < size_t(size)) return nullptr;
  source.chunk_fill = int32_t(got);
  source.chunk_next = size;
  return source.chunk;
}

// ------------------------------------------------------------ opening

static int read_dataset_prefix(FILE* file, DatasetHeader& header, uint8_t* registry, RecordingOpen& opened) {
  if (fread(header.bytes, sizeof header.bytes, 1, file) != 1) return RECORDING_HEADER_READ_FAILED;
  opened.header_read = true;
  opened.created = int64_t(load_u64le(header.bytes));
  if (fread(registry, size_t(EMBEDDED_REGISTRY_SIZE), 1, file) != 1) return RECORDING_REGISTRY_READ_FAILED;
  opened.registry_read = true;
  return 0;
}

static void start_reading_state(bool circular, const RecordingSet& set, FrameSource& source) {
  source.circular = circular;
  source.frame_size = set.frame_size;
  source.segment_count = set.segment_count;
  source.set = set;
  source.segment_number = set.first_segment;
  source.segments_opened = 1;
  source.lowest_frame = 0xFFFFFFFFu;
  source.wrapped = false;
  source.data_start = set.first_segment == 1 ? DATASET_PREFIX_SIZE : 0;
  source.start_offset = source.data_start;
  source.position = source.data_start;
  reset_chunk(source);
}

int open_recording_file(const char* recording_name, bool circular, const RecordingSet& set,
                        DatasetHeader& header, uint8_t (&registry)[EMBEDDED_REGISTRY_SIZE],
                        FrameSource& source, RecordingOpen& opened) {
  opened = RecordingOpen{};
  int status = 0;
  source.file = open_segment(recording_name, &status);
  if (!source.file) {
    opened.not_regular = status == OPEN_NOT_REGULAR;
    opened.status = RECORDING_OPEN_FAILED;
    return opened.status;
  }
  start_reading_state(circular, set, source);
  if (set.first_segment == 1) {
    opened.status = read_dataset_prefix(source.file, header, registry, opened);
    if (opened.status != 0) close_recording(source);
  }
  return opened.status;
}

int open_recording(const char* recording_name, bool circular, const RecordingSet& set, DatasetHeader& header,
                   uint8_t (&registry)[EMBEDDED_REGISTRY_SIZE], FrameSource& source) {
  RecordingOpen opened;
  int status = open_recording_file(recording_name, circular, set, header, registry, source, opened);
  if (status != 0) return status;
  if (circular && !find_circular_start(source)) return RECORDING_STOPPED;
  return 0;
}

// The oldest record of a ring is the one with the lowest frame number
// (unsigned; the first of equal lowest numbers wins).
bool find_circular_start(FrameSource& source) {
  source.lowest_frame = 0xFFFFFFFFu;
  source.start_offset = source.data_start;
  source.position = source.data_start;
  source.wrapped = false;
  if (source.file && seek_to(source, source.data_start)) {
    while (const uint8_t* record = read_record(source)) {
      if (source.stop && *source.stop) return false;
      uint32_t number = load_u32le(record);
      if (number < source.lowest_frame) {
        source.lowest_frame = number;
        source.start_offset = source.position;
      }
      source.position += source.frame_size;
    }
  }
  if (source.file) seek_to(source, source.start_offset);
  source.position = source.start_offset;
  return true;
}

// ------------------------------------------------------------ reading

// Circular: after the end of the file reading goes on from the data start,
// once; it ends when frame_finished is back at the start offset.
static bool wrap_around(FrameSource& source) {
  if (source.data_start == source.start_offset || source.wrapped) return false;
  source.wrapped = true;
  source.position = source.data_start;
  return seek_to(source, source.data_start);
}

// Linear: the next of the counted segment files, read from byte 0. Segment
// 1 reached from a recording that starts at segment 0 has its dataset
// prefix skipped, as the segment count leaves it out of the frame total.
// A named file that was not counted (REC.2 counts REC.02, REC.03, ...) gives
// a segment count of 0: reading then goes on through the following segment
// files (REC.03, ...) until one is missing, delivering more frames than were
// counted.
static bool open_next_segment(FrameSource& source) {
  if (source.segments_opened == source.segment_count) return false;
  source.segments_opened += 1;
  source.segment_number += 1;
  close_recording(source);
  char name[SEGMENT_NAME_FIELD];
  if (segment_file_name(source.set, source.segment_number, name) != 0) return false;
  int status = 0;
  source.file = open_segment(name, &status);
  if (!source.file) {
    if (status == OPEN_NOT_REGULAR) memcpy(source.not_regular, name, sizeof name);
    return false;
  }
  reset_chunk(source);
  if (source.segment_number == 1 && file_size_of(name) >= uint64_t(DATASET_PREFIX_SIZE))
    return seek_to(source, DATASET_PREFIX_SIZE);
  return true;
}

const uint8_t* next_frame(FrameSource& source) {
  while (source.file) {
    if (const uint8_t* record = read_record(source)) return record;
    bool more = source.circular ? wrap_around(source) : open_next_segment(source);
    if (!more) return nullptr;
  }
  return nullptr;
}

bool frame_finished(FrameSource& source) {
  if (!source.circular) return false;
  source.position += source.frame_size;
  return source.position == source.start_offset;
}

void close_recording(FrameSource& source) { FileHandle(source.file).close(), source.file = nullptr; }

FrameSource::~FrameSource() { close_recording(*this); }

// ------------------------------------------------------------ ends

namespace {

// The record at `offset` of file `name`: its number and IRIG time.
bool read_record_head(const char* name, int64_t offset, uint32_t& number, IrigTime& time) {
  int status = 0;
  FileHandle file = platform_open_regular_owned(name, &status);
  if (!file) return false;
  uint8_t head[32];  // the number, 12 bytes not interpreted, the four IRIG words
  if (platform_seek(file.get(), offset, SEEK_SET) != 0 || fread(head, sizeof head, 1, file.get()) != 1) return false;
  number = load_u32le(head);
  decode_record_irig_time(head, time);
  return true;
}

// Segment `n` of a linear reading: its file name (the named file for the
// first), where its records start and how many whole ones it holds.
struct SegmentRecords {
  char name[SEGMENT_NAME_FIELD];
  int64_t start = 0;
  int64_t records = 0;
};

bool segment_records(const char* recording_name, const FrameSource& source, uint32_t n, SegmentRecords& s) {
  if (n == source.set.first_segment) {
    snprintf(s.name, sizeof s.name, "%s", recording_name);
  } else if (segment_file_name(source.set, n, s.name) != 0) {
    return false;
  }
  uint64_t bytes = file_size_of(s.name);
  if (n == source.set.first_segment)
    s.start = source.data_start;
  else
    s.start = n == 1 && bytes >= uint64_t(DATASET_PREFIX_SIZE) ? DATASET_PREFIX_SIZE : 0;
  s.records =
      bytes > uint64_t(s.start) ? int64_t((bytes - uint64_t(s.start)) / uint64_t(source.frame_size)) : 0;
  return true;
}

}  // namespace

int find_recording_ends(const char* recording_name, const FrameSource& source, RecordingEnds& ends) {
  ends = RecordingEnds{};
  const int32_t size = source.frame_size;
  if (size <= 0) return ENDS_NO_FRAME;
  if (source.circular) {
    SegmentRecords s;
    if (!segment_records(recording_name, source, source.set.first_segment, s)) return ENDS_READ_FAILED;
    if (s.records == 0) return ENDS_NO_FRAME;
    int64_t last =
        source.start_offset > s.start ? source.start_offset - size : s.start + (s.records - 1) * size;
    if (!read_record_head(s.name, source.start_offset, ends.first_number, ends.first_time) ||
        !read_record_head(s.name, last, ends.last_number, ends.last_time))
      return ENDS_READ_FAILED;
    return 0;
  }
  if (source.segment_count <= 0) return ENDS_UNKNOWN;
  const uint32_t first = source.set.first_segment, end = first + uint32_t(source.segment_count);
  SegmentRecords s;
  uint32_t n = first;
  for (; n != end; ++n) {
    if (!segment_records(recording_name, source, n, s)) return ENDS_READ_FAILED;
    if (s.records > 0) break;
  }
  if (n == end) return ENDS_NO_FRAME;
  if (!read_record_head(s.name, s.start, ends.first_number, ends.first_time)) return ENDS_READ_FAILED;
  for (uint32_t m = end - 1; m != n - 1; --m) {
    if (!segment_records(recording_name, source, m, s)) return ENDS_READ_FAILED;
    if (s.records == 0) continue;
    if (!read_record_head(s.name, s.start + (s.records - 1) * size, ends.last_number, ends.last_time))
      return ENDS_READ_FAILED;
    return 0;
  }
  return ENDS_READ_FAILED;  // segment n held a record a moment ago
}
