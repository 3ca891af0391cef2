// Truncated recordings: segment files cut inside the dataset prefix, inside
// the frame-size probe's reach and inside frame records, read linearly and
// as a ring. The frame source must end and hand out exactly the whole
// records the files hold, each read in one piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base.h"
#include "fixture.h"
#include "pdd.h"
#include "recording.h"
#include "report.h"
#include "nebcsv_steps.h"

using fixture::Bytes;
using fixture::TempDir;

namespace {

// A segment file: the dataset prefix as a hole of zeros (segment 1 only),
// then the record bytes, cut to `length` bytes in all.
void write_cut_segment(const std::string& path, int64_t prefix, const Bytes& records, int64_t length) {
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  int64_t data = std::max<int64_t>(0, std::min<int64_t>(length - prefix, int64_t(records.size())));
  if (length > 0) {
    ASSERT_EQ(platform_seek(file, std::min(prefix, length), SEEK_SET), 0);
    if (data > 0) {
      ASSERT_EQ(fwrite(records.data(), 1, size_t(data), file), size_t(data));
    }
    if (length <= prefix) {  // the hole alone: its last byte makes the length
      ASSERT_EQ(platform_seek(file, length - 1, SEEK_SET), 0);
      fputc(0, file);
    }
  }
  fclose(file);
}

Bytes joined(const std::vector<Bytes>& frames) {
  Bytes out;
  for (const Bytes& f : frames) out.insert(out.end(), f.begin(), f.end());
  return out;
}

struct Reader {
  RecordingSet set{};
  std::unique_ptr<DatasetHeader> header = std::make_unique<DatasetHeader>();
  std::unique_ptr<RegistryImage> image = std::make_unique<RegistryImage>();
  std::unique_ptr<FrameSource> source = std::make_unique<FrameSource>();
  ~Reader() { close_recording(*source); }
};

// Frame numbers delivered, or nothing when a start-up step refuses the
// recording. Every record must be whole: its last word repeats its number.
std::vector<uint32_t> read_numbers(const std::string& name, bool circular, bool* opened) {
  Reader r;
  std::vector<uint32_t> numbers;
  testing::internal::CaptureStdout();
  *opened = steps::recording_set(name.c_str(), "DATASET", r.set) == 0 &&
            steps::recording(name.c_str(), "sel.cfg", "DATASET", circular, r.set, *r.header, r.image->bytes,
                            *r.source) == 0;
  while (*opened && numbers.size() < 100) {
    const uint8_t* record = next_frame(*r.source);
    if (!record) break;
    uint32_t number = load_u32le(record);
    EXPECT_EQ(load_u32le(record + r.set.frame_size - 4), number);
    numbers.push_back(number);
    if (frame_finished(*r.source)) break;
  }
  testing::internal::GetCapturedStdout();
  return numbers;
}

}  // namespace

TEST(RobustRecording, CutSegmentsDeliverExactlyTheirWholeRecords) {
  TempDir dir;
  const std::string first = dir.file("REC.01"), second = dir.file("REC.02");
  const int64_t P = DATASET_PREFIX_SIZE;
  for (int32_t size : {FRAME_SIZE_SHORT, FRAME_SIZE_LONG}) {
    // The ring's oldest record is the last of segment 1.
    const std::vector<uint32_t> numbers1 = {7, 8, 2}, numbers2 = {9, 10};
    Bytes records1 = joined(fixture::numbered_frames(size, numbers1));
    Bytes records2 = joined(fixture::numbered_frames(size, numbers2));
    const int64_t probe_end = P + FRAME_SIZE_SHORT + 1024;  // the probe's last byte read
    const int64_t end1 = P + int64_t(records1.size()), two = P + 2 * int64_t(size);
    const int64_t cuts1[] = {0,       1,        4095,          4096,      P - 1,        P,
                             P + 511, P + 512,  probe_end - 1, probe_end, P + size - 1, P + size,
                             two + 5, end1 - 1, end1};
    const int64_t cuts2[] = {0, 1, size - 1, size, size + 4, int64_t(records2.size())};
    for (int64_t cut1 : cuts1) {
      for (int64_t cut2 : cuts2) {
        SCOPED_TRACE("frame size " + std::to_string(size) + ", segment 1 cut at " + std::to_string(cut1) +
                     ", segment 2 at " + std::to_string(cut2));
        write_cut_segment(first, P, records1, cut1);
        write_cut_segment(second, 0, records2, cut2);
        size_t whole1 = size_t(std::max<int64_t>(0, cut1 - P) / size);
        size_t whole2 = size_t(cut2 / size);

        bool opened = false;
        std::vector<uint32_t> linear = read_numbers(first, false, &opened);
        if (!opened) {
          // Refused at the probe or the prefix: only when segment 1 cannot
          // show its frame size.
          EXPECT_LT(cut1, probe_end);
          continue;
        }
        std::vector<uint32_t> expected(numbers1.begin(), numbers1.begin() + long(whole1));
        expected.insert(expected.end(), numbers2.begin(), numbers2.begin() + long(whole2));
        EXPECT_EQ(linear, expected);

        std::vector<uint32_t> ring = read_numbers(first, true, &opened);
        std::vector<uint32_t> held(numbers1.begin(), numbers1.begin() + long(whole1));
        std::rotate(held.begin(), std::min_element(held.begin(), held.end()), held.end());
        EXPECT_EQ(ring, held);
      }
    }
  }
}
