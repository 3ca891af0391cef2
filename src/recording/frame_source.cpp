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

static int read_dataset_prefix(FILE* file, DatasetHeader& header, uint8_t* registry) {
  size_t records = fread(header.bytes, sizeof header.bytes, 1, file);
  if (records != 1) {
    say("PLAYBACK: ASCB Data File Header Read Error");
    return -1;
  }
  say("PLAYBACK: ASCB Data File Header Read OK: %d", int(records));

  char created[TIME_STAMP_BUFFER];
  format_time_stamp(int64_t(load_u64le(header.bytes)), created);
  say("PLAYBACK: Dataset Creation Time: %s", created);

  records = fread(registry, size_t(EMBEDDED_REGISTRY_SIZE), 1, file);
  if (records != 1) {
    say("PLAYBACK: ASCB Data File PDD Reg Read Error");
    return -1;
  }
  say("PLAYBACK: ASCB Data File PDD Reg Read OK: %d", int(records));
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

int open_recording(const char* recording_name, const char* config_name, const char* registry_name,
                   bool circular, const RecordingSet& set, DatasetHeader& header,
                   uint8_t (&registry)[EMBEDDED_REGISTRY_SIZE], FrameSource& source) {
  say("PLAYBACK Parameters: Config File Name: %s   Registry: %s  ", config_name, registry_name);
  int status = 0;
  source.file = open_segment(recording_name, &status);
  if (!source.file) {
    if (status == OPEN_NOT_REGULAR) say("PLAYBACK Error: Not a regular file: %s", recording_name);
    say("PLAYBACK Error: Playback filename open error ");
    return -1;
  }
  say("PLAYBACK File Opened Successfully");
  start_reading_state(circular, set, source);

  if (set.first_segment == 1 && read_dataset_prefix(source.file, header, registry) != 0) {
    close_recording(source);
    return -1;
  }
  if (circular) {
    // The scan of a large ring takes a while: show the messages so far.
    FILE* console = message_target().console;
    if (console != nullptr) fflush(console);
    if (!find_circular_start(source)) return RECORDING_STOPPED;
  }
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
  say("PLAYBACK: Circular Lowest Frame Number: 0x%08" PRIX32, source.lowest_frame);
  say("PLAYBACK: Circular Processing Start Offset: 0x%08llX", (unsigned long long)source.start_offset);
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

void close_recording(FrameSource& source) {
  if (source.file) fclose(source.file);
  source.file = nullptr;
}
