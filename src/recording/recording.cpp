// The recording file set: segment names, the frame-size probe and the
// segment count.
#include "recording.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "base.h"

// A recording is NAME.01, NAME.02, ... Segment 1 starts with the dataset
// prefix (4096-byte header + 4 MiB registry image); every segment then holds
// frame records back to back.

static const char FRAME_MARKER[9] = {'e', 'A', 'S', 'C', 'B', ' ', ' ', ' ', '\0'};
constexpr int MARKER_OFFSET = 32;
constexpr int PROBE_FIRST_BLOCK = 512;
constexpr int PROBE_SECOND_BLOCK = 1024;

bool is_dataset_keyword(const char* registry_name) { return strncmp(registry_name, "DATASET", 7) == 0; }

// ------------------------------------------------------------ name parsing

static bool is_scan_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads an unsigned decimal number the way "%lu" does with a 32-bit long:
// leading white space, an optional sign, at least one digit; a value too
// large saturates at 0xFFFFFFFF and a minus sign negates modulo 2^32.
static bool scan_segment_number(const char* text, uint32_t& out) {
  while (is_scan_space(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  if (*text < '0' || *text > '9') return false;
  uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + uint64_t(*text - '0');
    if (value > 0xFFFFFFFFu) value = 0x100000000u;  // saturated; stays above the limit
  }
  uint32_t v = value > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(value);
  out = negative ? uint32_t(0u - v) : v;
  return true;
}

// The segment dot is the first '.' after position 0 with no '.' on either
// side (the terminator counts as a non-dot). Only that dot is tried.
static int64_t find_segment_dot(const char* name) {
  size_t length = strlen(name);
  for (size_t i = 1; i < length; ++i) {
    if (name[i] == '.' && name[i - 1] != '.' && name[i + 1] != '.') return int64_t(i);
  }
  return -1;
}

int parse_recording_name(const char* recording_name, RecordingSet& set) {
  int64_t dot = find_segment_dot(recording_name);
  if (dot < 0) return -1;
  uint32_t number = 0;
  if (!scan_segment_number(recording_name + dot + 1, number)) return -1;
  if (dot + 1 > BASE_NAME_FIELD - 1) return -2;
  memset(set.base_name, 0, sizeof set.base_name);
  memcpy(set.base_name, recording_name, size_t(dot + 1));
  set.first_segment = number;
  return 0;
}

int segment_file_name(const RecordingSet& set, uint32_t segment, char* out) {
  // The number is printed as a signed 32-bit value, at least two digits.
  int length = snprintf(out, SEGMENT_NAME_FIELD, "%s%02" PRId32, set.base_name, int32_t(segment));
  if (length < 0 || length > SEGMENT_NAME_FIELD - 1) {
    out[0] = '\0';
    return -1;
  }
  return 0;
}

// ------------------------------------------------------------- frame size

static bool has_marker(const uint8_t* block) {
  return memcmp(block + MARKER_OFFSET, FRAME_MARKER, sizeof FRAME_MARKER) == 0;
}

// Looks at the first frame record and at the 1024 bytes 0x6000 further on:
// a second record starts either right there (0x6000 frames) or 0x200 bytes
// later (0x6200 frames).
static int32_t probe_open_file(FILE* file, uint32_t segment) {
  uint8_t first[PROBE_FIRST_BLOCK];
  uint8_t second[PROBE_SECOND_BLOCK];
  if (segment == 1 && platform_seek(file, DATASET_PREFIX_SIZE, SEEK_SET) != 0) return 0;
  if (fread(first, 1, sizeof first, file) != sizeof first) return 0;
  if (!has_marker(first)) return FRAME_SIZE_SHORT;
  if (platform_seek(file, FRAME_SIZE_SHORT - PROBE_FIRST_BLOCK, SEEK_CUR) != 0) return 0;
  if (fread(second, 1, sizeof second, file) != sizeof second) return 0;
  if (has_marker(second)) return FRAME_SIZE_SHORT;
  if (has_marker(second + (FRAME_SIZE_LONG - FRAME_SIZE_SHORT))) return FRAME_SIZE_LONG;
  return 0;
}

int32_t probe_frame_size(const char* file_name, uint32_t segment) {
  int status = 0;
  FileHandle file = platform_open_regular_owned(file_name, &status);
  if (!file) return status == OPEN_NOT_REGULAR ? PROBE_NOT_REGULAR : PROBE_CANNOT_OPEN;
  return probe_open_file(file.get(), segment);
}

uint64_t file_size_of(const char* file_name) { return platform_file_size(file_name); }

bool looks_like_recording(const uint8_t* bytes, size_t count, uint64_t file_size) {
  for (uint64_t start : {uint64_t(0), uint64_t(DATASET_PREFIX_SIZE)}) {
    if (file_size < start + uint64_t(FRAME_SIZE_SHORT)) continue;
    if (count >= start + MARKER_OFFSET + sizeof FRAME_MARKER && has_marker(bytes + start)) return true;
  }
  return false;
}

// Frames a segment contributes: its size less the dataset prefix for a
// segment 1 that holds one, divided by the frame size.
static uint64_t frames_in_segment(uint32_t segment, uint64_t size, int32_t frame_size) {
  if (segment == 1 && size >= uint64_t(DATASET_PREFIX_SIZE)) size -= uint64_t(DATASET_PREFIX_SIZE);
  return size / uint64_t(frame_size);
}

int count_segments(RecordingSet& set) {
  set.segment_count = 0;
  set.total_frames = 0;
  set.total_bytes = 0;
  char name[SEGMENT_NAME_FIELD];
  for (uint32_t n = set.first_segment;; ++n) {
    if (segment_file_name(set, n, name) != 0) return -1;
    int status = 0;
    if (!platform_open_regular_owned(name, &status)) return status == OPEN_NOT_REGULAR ? COUNT_NOT_REGULAR : 0;
    uint64_t size = file_size_of(name);
    set.total_bytes += size;
    set.total_frames += frames_in_segment(n, size, set.frame_size);
    set.segment_count += 1;
    if (n == 0xFFFFFFFFu) return 0;  // no segment number beyond this one
  }
}

// ------------------------------------------------ the files a run reads

// A segment number as segment_file_name prints it: an optional minus sign
// and decimal digits of a signed 32-bit value. Whether the text is exactly
// that print is left to the comparison of the whole names.
static bool scan_printed_number(const char* text, uint32_t& out) {
  bool negative = *text == '-';
  if (negative) ++text;
  int64_t value = 0;
  int digits = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (++digits > 10) return false;
    value = value * 10 + (*text - '0');
  }
  if (digits == 0 || *text != '\0') return false;
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return false;
  out = uint32_t(int32_t(value));
  return true;
}

// True when `place` is, by folder and name, the segment file of a number
// from set.first_segment on, existing or not.
static bool is_later_segment_name(const RecordingSet& set, const FilePlace& place, char* segment) {
  if (!place.folder_known) return false;
  FilePlace base;
  locate_file(set.base_name, base);  // the folder, and the name up to the segment dot
  if (!base.folder_known || !same_file_id(base.folder, place.folder)) return false;
  if (place.name.size() <= base.name.size()) return false;
  uint32_t number = 0;
  if (!scan_printed_number(place.name.c_str() + base.name.size(), number)) return false;
  if (number < set.first_segment) return false;
  if (segment_file_name(set, number, segment) != 0) return false;
  return platform_same_entry_name(segment + platform_name_start(segment), place.name.c_str());
}

SegmentRelation recording_segment_at(const RecordingSet& set, const char* recording_name, bool linear,
                                     const FilePlace& place, char* segment) {
  segment[0] = '\0';
  if (place.exists) {
    FileId id;
    if (platform_file_id(recording_name, id) && same_file_id(id, place.file)) {
      snprintf(segment, SEGMENT_NAME_FIELD, "%s", recording_name);
      return PRESENT_SEGMENT;
    }
    for (int32_t k = 0; k < set.segment_count; ++k) {
      if (segment_file_name(set, set.first_segment + uint32_t(k), segment) != 0) break;
      if (platform_file_id(segment, id) && same_file_id(id, place.file)) return PRESENT_SEGMENT;
    }
    segment[0] = '\0';
  }
  if (linear && is_later_segment_name(set, place, segment)) return LATER_SEGMENT;
  segment[0] = '\0';
  return NOT_A_SEGMENT;
}

bool find_run_input(const char* output, const RunInputs& inputs, std::string& input) {
  FilePlace out;
  locate_file(output, out);
  for (const char* file : inputs.files) {
    if (file == nullptr) continue;
    FilePlace place;
    locate_file(file, place);
    if (same_place(out, place)) {
      input = file;
      return true;
    }
  }
  if (inputs.recording == nullptr) return false;
  if (inputs.set == nullptr) {
    // The named file alone: no counted segments, no later ones.
    FilePlace place;
    locate_file(inputs.recording, place);
    if (!same_place(out, place)) return false;
    input = inputs.recording;
    return true;
  }
  char segment[SEGMENT_NAME_FIELD];
  if (recording_segment_at(*inputs.set, inputs.recording, inputs.linear, out, segment) == NOT_A_SEGMENT)
    return false;
  input = segment;
  return true;
}

// --------------------------------------------------------- the whole step

int find_recording_set(const char* recording_name, const char* registry_name, RecordingSet& set,
                       RecordingSetResult& result) {
  memset(&set, 0, sizeof set);
  result = RecordingSetResult{};
  int parsed = parse_recording_name(recording_name, set);
  if (parsed != 0) {
    result.status = parsed == -2 ? SET_BASE_NAME_TOO_LONG : SET_NO_SEGMENT_NUMBER;
    return result.status;
  }
  if (registry_name != nullptr && set.first_segment != 1 && is_dataset_keyword(registry_name)) {
    result.status = SET_DATASET_NOT_FIRST;
    return result.status;
  }
  errno = 0;
  set.frame_size = probe_frame_size(recording_name, set.first_segment);
  result.open_error = errno;
  if (set.frame_size <= 0) {
    result.status = SET_PROBE_FAILED;
    return result.status;
  }
  int counted = count_segments(set);
  if (counted == COUNT_NOT_REGULAR) {
    result.ends_before_not_regular = true;
    segment_file_name(set, set.first_segment + uint32_t(set.segment_count), result.not_regular);
  } else if (counted != 0) {
    result.status = SET_SEGMENT_NAME_TOO_LONG;
  }
  return result.status;
}
