// Frame source: opening a recording (dataset header, embedded registry),
// linear reading across segment files and circular reading with the wrap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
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

// Holds what one opened recording needs for as long as a test uses it. The header, image and
// source are on the heap, since the registry image alone takes 4194304 bytes.
struct Opened {
  int result = 0;
  std::string console;
  RecordingSet set{};
  std::unique_ptr<DatasetHeader> header = std::make_unique<DatasetHeader>();
  std::unique_ptr<RegistryImage> image = std::make_unique<RegistryImage>();
  std::unique_ptr<FrameSource> source = std::make_unique<FrameSource>();
  // The body runs before the members are destroyed, so source is still alive when it is closed. A
  // test can therefore return early from a failed assertion without leaving the file open.
  ~Opened() { close_recording(*source); }
};

// Finds the recording set (quietly) and opens the recording as the run does.
std::unique_ptr<Opened> open(const std::string& name, bool circular, const char* registry = "DATASET") {
  auto o = std::make_unique<Opened>();
  // The two steps are captured separately. The text of the first one is dropped, so console holds
  // just what the opening step prints.
  testing::internal::CaptureStdout();
  int found = steps::recording_set(name.c_str(), registry, o->set);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(found, 0);
  testing::internal::CaptureStdout();
  // Needs the set that the first step filled in: its frame size and segment count steer the
  // reading.
  o->result = steps::recording(name.c_str(), "sel.cfg", registry, circular, o->set, *o->header,
                              o->image->bytes, *o->source);
  fflush(stdout);
  o->console = fixture::without_stamps(testing::internal::GetCapturedStdout());
  return o;
}

// Runs the frame source as the conversion loop does and returns the frame
// numbers delivered. Each record must be whole: its last word repeats the number.
std::vector<uint32_t> read_all(FrameSource& source) {
  std::vector<uint32_t> numbers;
  // The limit ends the loop for a source that never finishes, so such a fault shows as a wrong
  // list and not as a hanging test.
  while (numbers.size() < 1000) {
    const uint8_t* record = next_frame(source);
    if (!record) break;
    uint32_t number = load_u32le(record);
    // The last word lies at frame_size - 4, offset 24572 of a 0x6000 record. A record put together
    // from two different frames would show two different numbers here.
    EXPECT_EQ(load_u32le(record + source.frame_size - 4), number);
    numbers.push_back(number);
    // The reading can end in two ways: next_frame has no further record, or frame_finished reports
    // after a record that it was the last. It must be called once for each record delivered, as it
    // is here.
    if (frame_finished(source)) break;
  }
  return numbers;
}

// For tests in which the registry's content does not matter. Although 16 bytes are given, the
// prefix has its full length of 4198400 bytes, so frames behind it start where they do in a real
// segment 1.
Bytes segment1_prefix() { return fixture::dataset_prefix(1394010423, Bytes(16)); }

}  // namespace

// ---------------------------------------------------------------- opening

TEST(OpenRecording, FirstSegmentMessagesAndEmbeddedRegistry) {
  // The creation time is expected as fixed text below, so the zone must be set before the
  // recording is opened.
  fixture::use_time_zone("UTC");
  TempDir dir;
  Bytes registry(1000);
  // Neighbouring bytes differ, so an image read from a shifted offset does not compare equal.
  for (size_t i = 0; i < registry.size(); ++i) registry[i] = uint8_t(i * 13 + 1);
  Bytes prefix = fixture::dataset_prefix(1394010423, registry);
  prefix[4096 + 4194303] = 0x5A;  // last byte of the image
  fixture::write_segment(dir.file("REC.01"), prefix, fixture::numbered_frames(0x6000, {1, 2}));

  // The embedded image is read from segment 1 even though another registry is named here.
  auto o = open(dir.file("REC.01"), false, "other.reg");
  ASSERT_EQ(o->result, 0);
  EXPECT_EQ(o->console,
            "\nPLAYBACK Parameters: Config File Name: sel.cfg   Registry: other.reg  "
            "\nPLAYBACK File Opened Successfully"
            "\nPLAYBACK: ASCB Data File Header Read OK: 1"
            "\nPLAYBACK: Dataset Creation Time: Wed Mar 05 09:07:03 2014"
            "\nPLAYBACK: ASCB Data File PDD Reg Read OK: 1");
  EXPECT_EQ(memcmp(o->image->bytes, prefix.data() + 4096, 4194304), 0);
  // The frames begin after the 4096-byte header and the 4194304-byte registry image.
  EXPECT_EQ(o->source->data_start, 4198400);
  EXPECT_EQ(read_all(*o->source), (std::vector<uint32_t>{1, 2}));
}

// A creation time that cannot be turned into a calendar date does not stop the opening; a fixed
// text is printed in its place.
TEST(OpenRecording, UnrepresentableCreationTime) {
  TempDir dir;
  Bytes prefix = fixture::dataset_prefix(INT64_MIN, Bytes(16));
  fixture::write_segment(dir.file("REC.01"), prefix, fixture::numbered_frames(0x6000, {1, 2}));
  auto o = open(dir.file("REC.01"), false);
  ASSERT_EQ(o->result, 0);
  EXPECT_NE(o->console.find(std::string("\nPLAYBACK: Dataset Creation Time: ") + INVALID_TIME_STAMP + "\n"),
            std::string::npos);
}

TEST(OpenRecording, LaterSegmentHasNoPrefix) {
  TempDir dir;
  fixture::write_segment(dir.file("REC.03"), {}, fixture::numbered_frames(0x6200, {5, 6}));
  auto o = open(dir.file("REC.03"), false, "reg.bin");
  ASSERT_EQ(o->result, 0);
  // After the opened message come no header, creation time or registry lines, because those parts
  // are read from segment 1 alone. Frames therefore start at offset 0.
  EXPECT_EQ(o->console,
            "\nPLAYBACK Parameters: Config File Name: sel.cfg   Registry: reg.bin  "
            "\nPLAYBACK File Opened Successfully");
  EXPECT_EQ(o->source->data_start, 0);
}

TEST(OpenRecording, Failures) {
  TempDir dir;
  RecordingSet set{};
  ASSERT_EQ(parse_recording_name(dir.file("REC.01").c_str(), set), 0);
  // The set is filled in by hand because the step that normally does it would already refuse a
  // missing or empty file, and the opening step would not be reached.
  set.frame_size = 0x6000;
  set.segment_count = 1;
  struct Case {
    const char* what;
    int64_t size;  // -1: no file
    std::string last_message;
  };
  // The sizes lie around the two reads: 4095 is one byte short of the header, and 4198399
  // completes the header but is one byte short of the registry image.
  const Case cases[] = {
      {"missing file", -1, "\nPLAYBACK Error: Playback filename open error "},
      {"empty file", 0, "\nPLAYBACK: ASCB Data File Header Read Error"},
      {"header cut short", 4095, "\nPLAYBACK: ASCB Data File Header Read Error"},
      {"registry cut short", 4096 + 100, "\nPLAYBACK: ASCB Data File PDD Reg Read Error"},
      {"registry one byte short", 4198399, "\nPLAYBACK: ASCB Data File PDD Reg Read Error"},
  };
  auto header = std::make_unique<DatasetHeader>();
  auto image = std::make_unique<RegistryImage>();
  // One source serves all the cases, so each opening starts from what the failure before it left
  // behind.
  auto source = std::make_unique<FrameSource>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = dir.file("REC.01");
    // Removes the file of the previous case, so that a size of -1 really means no file.
    remove(name.c_str());
    if (c.size >= 0) fixture::write_file(name, Bytes(size_t(c.size)));
    testing::internal::CaptureStdout();
    int result =
        steps::recording(name.c_str(), "sel.cfg", "reg.bin", false, set, *header, image->bytes, *source);
    fflush(stdout);
    std::string out = fixture::without_stamps(testing::internal::GetCapturedStdout());
    EXPECT_EQ(result, -1);
    ASSERT_GE(out.size(), c.last_message.size());
    EXPECT_EQ(out.substr(out.size() - c.last_message.size()), c.last_message);
    // A failed opening must leave no file in the source, whether it failed at the open or at a
    // later read.
    EXPECT_EQ(source->file, nullptr);
  }
}

// ---------------------------------------------------------------- linear

TEST(LinearReading, AllCountedSegmentsInOrderSkippingPartialRecords) {
  TempDir dir;
  std::vector<Bytes> second = fixture::numbered_frames(0x6000, {3, 4, 5, 6, 7, 8});
  second.push_back(Bytes(0x5FFF, 0xAB));  // partial record at the end
  fixture::write_segment(dir.file("REC.01"), segment1_prefix(), fixture::numbered_frames(0x6000, {1, 2}));
  fixture::write_segment(dir.file("REC.02"), {}, second);
  fixture::write_segment(dir.file("REC.03"), {}, fixture::numbered_frames(0x6000, {9}));

  auto o = open(dir.file("REC.01"), false);
  ASSERT_EQ(o->result, 0);
  // The count is fixed from here on. REC.04 is written after it and would be found by name, but
  // the reading ends after three segments.
  EXPECT_EQ(o->set.segment_count, 3);
  EXPECT_EQ(o->set.total_frames, 9u);
  // A segment that appears after counting is never read.
  fixture::write_segment(dir.file("REC.04"), {}, fixture::numbered_frames(0x6000, {10}));
  EXPECT_EQ(read_all(*o->source), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(next_frame(*o->source), nullptr);  // stays finished
}

TEST(LinearReading, StartsAtTheNamedSegment) {
  TempDir dir;
  std::vector<Bytes> first = fixture::numbered_frames(0x6200, {30, 31});
  first.push_back(Bytes(100, 0xCD));
  fixture::write_segment(dir.file("REC.03"), {}, first);
  // An empty segment exists and is passed over, so the reading goes on to REC.05. A missing one
  // would end it.
  fixture::write_segment(dir.file("REC.04"), {}, {});  // empty segment
  fixture::write_segment(dir.file("REC.05"), {}, fixture::numbered_frames(0x6200, {50}));
  auto o = open(dir.file("REC.03"), false, "reg.bin");
  ASSERT_EQ(o->result, 0);
  EXPECT_EQ(read_all(*o->source), (std::vector<uint32_t>{30, 31, 50}));
}

TEST(LinearReading, SegmentMissingDuringTheRunEndsIt) {
  TempDir dir;
  fixture::write_segment(dir.file("REC.02"), {}, fixture::numbered_frames(0x6000, {1, 2}));
  fixture::write_segment(dir.file("REC.03"), {}, fixture::numbered_frames(0x6000, {3}));
  fixture::write_segment(dir.file("REC.04"), {}, fixture::numbered_frames(0x6000, {4}));
  auto o = open(dir.file("REC.02"), false, "reg.bin");
  ASSERT_EQ(o->result, 0);
  // Removed after the three segments were counted. The reading ends at the gap without an error
  // and does not jump to REC.04, which is still there.
  remove(dir.file("REC.03").c_str());
  EXPECT_EQ(read_all(*o->source), (std::vector<uint32_t>{1, 2}));
}

// REC.2 is read as named, but the count goes through REC.02 and finds none;
// reading goes on with REC.03 and stops at the first missing segment.
TEST(LinearReading, UncountedNamedFileIsFollowedByTheNextSegments) {
  TempDir dir;
  fixture::write_segment(dir.file("REC.2"), {}, fixture::numbered_frames(0x6000, {1, 2}));
  fixture::write_segment(dir.file("REC.03"), {}, fixture::numbered_frames(0x6000, {3}));
  auto o = open(dir.file("REC.2"), false, "reg.bin");
  ASSERT_EQ(o->result, 0);
  // A count of 0 does not mean an empty recording here: the named file is open and is read to its
  // end, then REC.03 follows, and the missing REC.04 ends the reading.
  EXPECT_EQ(o->set.segment_count, 0);
  EXPECT_EQ(read_all(*o->source), (std::vector<uint32_t>{1, 2, 3}));
}

// Segment 0, then segment 1 with its dataset prefix: the prefix is skipped,
// so exactly the counted frames are delivered.
TEST(LinearReading, SegmentOneReachedFromSegmentZeroSkipsItsPrefix) {
  TempDir dir;
  fixture::write_segment(dir.file("REC.00"), {}, fixture::numbered_frames(0x6000, {1, 2}));
  fixture::write_segment(dir.file("REC.01"), segment1_prefix(), fixture::numbered_frames(0x6000, {3}));
  auto o = open(dir.file("REC.00"), false, "reg.bin");
  ASSERT_EQ(o->result, 0);
  // If the prefix were not skipped, its 4198400 bytes would pass for 170 records of 0x6000 bytes,
  // and the real frame 3 would no longer start on a record boundary.
  std::vector<uint32_t> numbers = read_all(*o->source);
  EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(o->set.total_frames, numbers.size());
}

// -------------------------------------------------------------- circular

TEST(CircularReading, OldestFrameFirstThenWrap) {
  struct Case {
    const char* what;
    std::vector<uint32_t> in_file;
    uint32_t lowest;
    // The index in the file of the record with the lowest number, counted from 0.
    int64_t start_index;
    std::vector<uint32_t> delivered;
  };
  std::vector<uint32_t> long_ring;  // crosses several read chunks, wraps mid-chunk
  // Gives 110 to 122 in the first 13 places and then 100 to 109, so the oldest record has index
  // 13.
  for (uint32_t i = 0; i < 23; ++i) long_ring.push_back(100 + (i + 10) % 23);
  std::vector<uint32_t> long_order;
  for (uint32_t i = 0; i < 23; ++i) long_order.push_back(100 + i);
  // Delivery starts at the lowest number and follows the file order from there, wrapping at the
  // end; the records are not sorted. Of two equal lowest numbers the first in the file is the
  // start, so 5, 2, 9, 2, 7 comes out as 2, 9, 2, 7, 5. Read as signed, 0xFFFFFFF0 would be below
  // 1, which the unsigned case rules out.
  const std::vector<Case> cases = {
      {"ring", {7, 8, 9, 3, 4, 5, 6}, 3, 3, {3, 4, 5, 6, 7, 8, 9}},
      {"oldest first", {1, 2, 3}, 1, 0, {1, 2, 3}},
      {"unsigned comparison", {0xFFFFFFF0u, 1}, 1, 1, {1, 0xFFFFFFF0u}},
      {"equal lowest numbers", {5, 2, 9, 2, 7}, 2, 1, {2, 9, 2, 7, 5}},
      {"long ring", long_ring, 100, 13, long_order},
  };
  for (int32_t frame_size : {FRAME_SIZE_SHORT, FRAME_SIZE_LONG}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(frame_size));
      TempDir dir;
      std::vector<Bytes> frames = fixture::numbered_frames(frame_size, c.in_file);
      // A partial record at the end is passed over by the scan and the reading.
      frames.push_back(Bytes(size_t(frame_size) / 2, 0x11));
      fixture::write_segment(dir.file("RING.02"), {}, frames);
      auto o = open(dir.file("RING.02"), true, "reg.bin");
      ASSERT_EQ(o->result, 0);
      EXPECT_EQ(o->source->lowest_frame, c.lowest);
      // RING.02 has no prefix, so the offset is just the index times the frame size: index 3 with
      // 0x6000 gives 0x12000.
      EXPECT_EQ(o->source->start_offset, c.start_index * frame_size);
      EXPECT_EQ(read_all(*o->source), c.delivered);
    }
  }
}

TEST(CircularReading, FirstSegmentStartsAfterThePrefixAndReportsTheScan) {
  TempDir dir;
  fixture::write_segment(dir.file("REC.01"), segment1_prefix(),
                         fixture::numbered_frames(0x6000, {7, 8, 9, 3, 4, 5, 6}));
  auto o = open(dir.file("REC.01"), true);
  ASSERT_EQ(o->result, 0);
  // The offset counts from the start of the file, prefix included: 0x401000 + 3 * 0x6000 =
  // 0x413000, the value printed in the message below.
  EXPECT_EQ(o->source->start_offset, 4198400 + 3 * 0x6000);
  const std::string tail =
      "\nPLAYBACK: ASCB Data File PDD Reg Read OK: 1"
      "\nPLAYBACK: Circular Lowest Frame Number: 0x00000003"
      "\nPLAYBACK: Circular Processing Start Offset: 0x00413000";
  ASSERT_GE(o->console.size(), tail.size());
  EXPECT_EQ(o->console.substr(o->console.size() - tail.size()), tail);
  EXPECT_EQ(read_all(*o->source), (std::vector<uint32_t>{3, 4, 5, 6, 7, 8, 9}));
}

TEST(CircularReading, RingWithoutCompleteRecordsDeliversNothing) {
  TempDir dir;
  // One byte short of a record, so the scan has no number to compare.
  fixture::write_segment(dir.file("REC.01"), segment1_prefix(), {Bytes(0x6000 - 1)});
  RecordingSet set{};
  ASSERT_EQ(parse_recording_name(dir.file("REC.01").c_str(), set), 0);
  set.frame_size = 0x6000;
  set.segment_count = 1;
  auto header = std::make_unique<DatasetHeader>();
  auto image = std::make_unique<RegistryImage>();
  auto source = std::make_unique<FrameSource>();
  testing::internal::CaptureStdout();
  ASSERT_EQ(steps::recording(dir.file("REC.01").c_str(), "sel.cfg", "DATASET", true, set, *header,
                            image->bytes, *source),
            0);
  std::string out = fixture::without_stamps(testing::internal::GetCapturedStdout());
  // With nothing scanned the lowest number stays at the highest 32-bit value and the start stays
  // at the first byte after the prefix. The opening still succeeds, and the first next_frame finds
  // nothing.
  EXPECT_NE(out.find("\nPLAYBACK: Circular Lowest Frame Number: 0xFFFFFFFF"
                     "\nPLAYBACK: Circular Processing Start Offset: 0x00401000"),
            std::string::npos);
  EXPECT_EQ(next_frame(*source), nullptr);
  // This test does not use Opened, so it has to close the source itself.
  close_recording(*source);
}

// --ring auto: a file whose last whole record's number lies below its
// first is scanned whole, and is a ring when its numbers go back once; any
// other file is decided by its two ends.
TEST(RingDecision, AutoReadsTheEndsThenTheNumbersOfAPossibleRing) {
  struct Case {
    const char* what;
    std::vector<uint32_t> numbers;
    bool cut_short;  // half a record after the last whole one
    bool circular;
    // How often a record's number is below that of the record before it, as counted by the full
    // scan. It stays 0 when the two ends already decide.
    uint64_t descents;
  };
  // In 10, 11, 5, 12 the last number is not below the first, so the file counts as linear and its
  // one step back is never counted. In 7, 8, 9, 3, 4, 5, 6 the 6 is below 7, the scan finds the
  // single step from 9 to 3, and the file is a ring. In 7, 2, 9, 3 the scan finds two steps back,
  // which rules a ring out.
  const Case cases[] = {
      {"ascending", {1, 2, 3, 4}, false, false, 0},
      {"back once, ending above the start", {10, 11, 5, 12}, false, false, 0},
      {"a ring", {7, 8, 9, 3, 4, 5, 6}, false, true, 1},
      {"a ring cut short after its last record", {7, 8, 9, 3, 4}, true, true, 1},
      {"back twice, ending below the start", {7, 2, 9, 3}, false, false, 2},
      {"one record", {5}, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::vector<Bytes> frames = fixture::numbered_frames(0x6000, c.numbers);
    // Taken for the last record, these bytes would give the number 0x01010101, which is above the
    // first one, and the ring would pass for a linear file.
    if (c.cut_short) frames.push_back(Bytes(0x3000, 0x01));
    fixture::write_segment(dir.file("REC.01"), segment1_prefix(), frames);
    RecordingSet set{};
    ASSERT_EQ(parse_recording_name(dir.file("REC.01").c_str(), set), 0);
    set.frame_size = 0x6000;
    set.segment_count = 1;
    RingDecision d;
    ASSERT_EQ(decide_ring_order(RING_AUTO, dir.file("REC.01").c_str(), set, nullptr, d), 0);
    // The flag is set in the cases decided by the two ends as well, so it does not tell that the
    // numbers were read in full.
    EXPECT_TRUE(d.scanned);
    EXPECT_EQ(d.circular, c.circular);
    EXPECT_EQ(d.scan.descents, c.descents);
  }
}

// ------------------------------------------------------------------ ends

// The two records read from where they lie are the first and the last one
// the reading itself delivers.
TEST(RecordingEnds, AreTheFirstAndLastFramesOfTheReading) {
  struct Segment {
    const char* name;
    bool prefix;
    std::vector<uint32_t> numbers;
    bool partial;  // a partial record at the end
  };
  struct Case {
    const char* what;
    std::vector<Segment> segments;
    bool circular;
    // 0 when both ends were found. ENDS_NO_FRAME means the segments hold no whole record, and
    // ENDS_UNKNOWN that the named file is not among the counted segments.
    int result;
  };
  // In linear order the ends may lie in any segment, so empty ones must be passed over from both
  // sides: with REC.03 and REC.05 empty, 30 and 31 both come from REC.04. In a ring the last frame
  // is the record just before the oldest, 6 before 3 in the first ring, or the last whole record
  // of the file when the oldest comes first.
  const Case cases[] = {
      {"three segments",
       {{"REC.01", true, {1, 2}, false}, {"REC.02", false, {3, 4, 5}, true}, {"REC.03", false, {9}, true}},
       false,
       0},
      {"empty last segment, empty named one",
       {{"REC.03", false, {}, true}, {"REC.04", false, {30, 31}, true}, {"REC.05", false, {}, false}},
       false,
       0},
      {"segment 0, then 1 with its prefix",
       {{"REC.00", false, {1, 2}, false}, {"REC.01", true, {3}, false}},
       false,
       0},
      {"ring", {{"REC.01", true, {7, 8, 9, 3, 4, 5, 6}, true}}, true, 0},
      {"ring, oldest first", {{"REC.01", true, {1, 2, 3}, true}}, true, 0},
      {"ring, newest first", {{"REC.02", false, {9, 1, 2}, false}}, true, 0},
      {"no whole record", {{"REC.02", false, {}, true}, {"REC.03", false, {}, false}}, false, ENDS_NO_FRAME},
      {"named file not counted",
       {{"REC.2", false, {1, 2}, false}, {"REC.03", false, {3}, false}},
       false,
       ENDS_UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const Segment& s : c.segments) {
      std::vector<Bytes> frames = fixture::numbered_frames(0x6000, s.numbers);
      if (s.partial) frames.push_back(Bytes(0x6000 - 8, 0x22));
      fixture::write_segment(dir.file(s.name), s.prefix ? segment1_prefix() : Bytes(), frames);
    }
    auto o = open(dir.file(c.segments[0].name), c.circular, "reg.bin");
    ASSERT_EQ(o->result, 0);
    RecordingEnds ends;
    // Called on the opened source before any frame is read. The reading below must still begin at
    // the first frame, so looking up the ends may not move its position.
    ASSERT_EQ(find_recording_ends(dir.file(c.segments[0].name).c_str(), *o->source, ends), c.result);
    if (c.result != 0) continue;
    std::vector<uint32_t> delivered = read_all(*o->source);
    // Stops here if nothing was delivered, since front and back must not be called on an empty
    // vector.
    ASSERT_FALSE(delivered.empty());
    EXPECT_EQ(ends.first_number, delivered.front());
    EXPECT_EQ(ends.last_number, delivered.back());
  }
}
