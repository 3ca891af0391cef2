// The ring decision: whether a recording is read as a ring, and for `auto`
// the scan of the named file's frame numbers it is decided from.
#include <memory>

#include "base.h"
#include "recording.h"

void scan_number(NumberScan& scan, uint32_t number) {
  if (scan.any && number < scan.last) ++scan.descents;
  if (!scan.any) scan.first = number;
  scan.any = true;
  scan.last = number;
}

bool looks_like_ring(const NumberScan& scan) { return scan.descents == 1 && scan.last < scan.first; }

namespace {

// The embedded registry the scan's open reads and nobody looks at.
struct ScratchRegistry {
  uint8_t bytes[EMBEDDED_REGISTRY_SIZE];
};

// The frame numbers of the named file's first and last whole records into
// `scan`, read where they lie; false when the file holds fewer than two
// records or they cannot be read (the whole scan then decides).
bool read_ends(const char* recording_name, FrameSource& source, NumberScan& scan) {
  const int64_t size = int64_t(platform_file_size(recording_name));
  const int64_t records = source.frame_size > 0 ? (size - source.data_start) / source.frame_size : 0;
  if (records < 2 || source.file == nullptr) return false;
  uint8_t first[4], last[4];
  const int64_t last_at = source.data_start + (records - 1) * int64_t(source.frame_size);
  if (platform_seek(source.file, source.data_start, SEEK_SET) != 0 || fread(first, 4, 1, source.file) != 1 ||
      platform_seek(source.file, last_at, SEEK_SET) != 0 || fread(last, 4, 1, source.file) != 1)
    return false;
  scan.any = true;
  scan.first = load_u32le(first);
  scan.last = load_u32le(last);
  return true;
}

}  // namespace

int decide_ring_order(RingMode mode, const char* recording_name, const RecordingSet& set,
                      const volatile std::sig_atomic_t* stop, RingDecision& decision) {
  decision = RingDecision{};
  decision.circular = mode == RING_CIRCULAR;
  // A ring is one file: a recording of several is read linearly unscanned.
  if (mode != RING_AUTO || set.segment_count > 1) return 0;
  RecordingSet one = set;
  one.segment_count = 1;
  std::unique_ptr<FrameSource> source(new FrameSource());
  std::unique_ptr<ScratchRegistry> scratch(new ScratchRegistry());
  std::unique_ptr<DatasetHeader> header(new DatasetHeader());
  decision.status = open_recording(recording_name, false, one, *header, scratch->bytes, *source);
  if (decision.status < 0) return decision.status;
  decision.scanned = true;
  // A ring ends below where it began: a file whose last number is not below
  // its first is no ring, and its two ends decide it.
  if (read_ends(recording_name, *source, decision.scan) && decision.scan.last >= decision.scan.first) {
    close_recording(*source);
    return 0;
  }
  decision.scan = NumberScan{};
  close_recording(*source);
  decision.status = open_recording(recording_name, false, one, *header, scratch->bytes, *source);
  if (decision.status < 0) return decision.status;
  while (const uint8_t* record = next_frame(*source)) {
    scan_number(decision.scan, load_u32le(record));
    if (stop != nullptr && *stop != 0) {
      decision.stopped = true;
      break;
    }
  }
  close_recording(*source);
  decision.circular = set.segment_count <= 1 && looks_like_ring(decision.scan);
  return 0;
}
