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
