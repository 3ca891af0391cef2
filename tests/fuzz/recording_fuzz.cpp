// Property: any bytes as the segment files of a recording, read linearly and
// as a ring, give a frame source that ends, never delivers more records than
// the files hold, and never reaches outside memory while the records' frame
// numbers, payloads and IRIG times are taken apart.
//
// Input: byte 0 holds the layout: bit 3 set, the recording starts at
// segment 00, else bit 0 set, at segment 01, else at 02; bits 2-1 + 1
// segment files. Segment 01 gets its dataset prefix as a hole of zeros in
// front of its data, with the data's first 8 bytes as creation time. Bytes
// 1-4 are two 16-bit cut points (a fraction of the rest each), the rest is
// the files' data.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "base.h"
#include "fuzz_support.h"
#include "pdd.h"
#include "recording.h"

namespace {

struct RecordingRun {
  std::unique_ptr<RegistryImage> image = std::make_unique<RegistryImage>();
  std::unique_ptr<DatasetHeader> header = std::make_unique<DatasetHeader>();
  std::unique_ptr<FrameSource> source = std::make_unique<FrameSource>();
  std::unique_ptr<DecodeArea> area = std::make_unique<DecodeArea>();
};

RecordingRun& run_state() {
  static RecordingRun* run = new RecordingRun();
  return *run;
}

// Reads the recording to its end in one mode; `records_held` bounds the
// records the files can hold.
void read_recording(RecordingRun& r, const std::string& name, const char* registry, bool circular,
                    uint64_t records_held) {
  RecordingSet set;
  RecordingSetResult found;
  if (find_recording_set(name.c_str(), registry, set, found) != SET_FOUND) return;
  r.source = std::make_unique<FrameSource>();
  if (open_recording(name.c_str(), circular, set, *r.header, r.image->bytes, *r.source) != 0) return;
  uint64_t delivered = 0;
  while (const uint8_t* record = next_frame(*r.source)) {
    if (++delivered > records_held) fuzz::broken("more records delivered than the files hold");
    fill_decode_area(record, set.frame_size, *r.area);
    IrigTime time;
    decode_record_irig_time(record, time);
    char seconds[64];
    format_irig_seconds(time.seconds, seconds);
    if (frame_finished(*r.source)) break;
  }
  close_recording(*r.source);
}

std::string segment_path(uint32_t segment) {
  char name[32];
  snprintf(name, sizeof name, "rec.%02u", segment);
  return fuzz::work_file(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::enter_workdir();
  if (size < 5) return 0;
  RecordingRun& r = run_state();
  uint32_t first = (data[0] & 8) ? 0 : (data[0] & 1) ? 1 : 2;
  int files = ((data[0] >> 1) & 3) % 3 + 1;
  const uint8_t* rest = data + 5;
  size_t left = size - 5;
  size_t cuts[2] = {left * (data[1] | data[2] << 8) / 65536, left * (data[3] | data[4] << 8) / 65536};
  if (cuts[0] > cuts[1]) std::swap(cuts[0], cuts[1]);
  size_t bounds[4] = {0, files > 1 ? cuts[0] : left, files > 2 ? cuts[1] : left, left};

  // No file of an earlier input may join this recording.
  for (uint32_t segment = 0; segment <= 4; ++segment) remove(segment_path(segment).c_str());
  uint64_t records_held = 0;
  for (int i = 0; i < files; ++i) {
    uint32_t segment = first + uint32_t(i);
    std::string path = segment_path(segment);
    size_t length = bounds[i + 1] - bounds[i];
    int64_t hole = segment == 1 ? DATASET_PREFIX_SIZE : 0;
    fuzz::write_bytes(path, rest + bounds[i], length, hole);
    if (segment == 1 && length >= 8) fuzz::write_at(path, 0, rest + bounds[i], 8);
    records_held += length / FRAME_SIZE_SHORT + 1;
  }
  std::string name = segment_path(first);
  const char* registry = first == 1 ? "DATASET" : "registry.bin";
  read_recording(r, name, registry, false, records_held);
  read_recording(r, name, registry, true, records_held);
  return 0;
}
