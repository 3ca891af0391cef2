// Recording file set: segment names, the frame-size probe, segment counting
// and the console report of the whole step.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base.h"
#include "fixture.h"
#include "recording.h"
#include "report.h"
#include "nebcsv_steps.h"

using fixture::Bytes;
using fixture::TempDir;

namespace {

// Runs the whole step with stdout captured. The status comes back through result, set is filled in
// place, and the returned text has its stamps removed, so that tests can compare it with fixed
// strings whenever they run.
std::string run_find_recording_set(const std::string& name, const char* registry, RecordingSet& set,
                                   int& result) {
  testing::internal::CaptureStdout();
  result = steps::recording_set(name.c_str(), registry, set);
  fflush(stdout);
  return fixture::without_stamps(testing::internal::GetCapturedStdout());
}

// Joins the parts end to end in the order given, which lets the probe tests build a file image
// from a prefix, whole records and loose bytes. An empty part adds nothing.
Bytes concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace

// The name is split at its first lone dot, one that has no other dot beside it and is not at
// position 0. The number must follow that dot directly, apart from white space, and text after the
// digits is ignored. In ..\data\REC.03 the leading pair is passed over and the dot before 03
// splits the name, while in D:\my.run\REC.01 the dot before run is tried and the parse fails.
TEST(RecordingName, SegmentDotAndNumber) {
  struct Case {
    const char* name;
    int result;
    const char* base;
    uint32_t segment;
  };
  const Case cases[] = {
      {"REC.01", 0, "REC.", 1},
      {"..\\data\\REC.03", 0, "..\\data\\REC.", 3},
      {"D:\\flight\\REC.01", 0, "D:\\flight\\REC.", 1},
      {"\\\\server\\share\\REC.01", 0, "\\\\server\\share\\REC.", 1},
      {"D:REC.02", 0, "D:REC.", 2},
      {"C:/data/REC.05", 0, "C:/data/REC.", 5},
      {"REC.01.bak", 0, "REC.", 1},
      {"REC.1", 0, "REC.", 1},
      {"REC.001", 0, "REC.", 1},
      {"REC.100", 0, "REC.", 100},
      {"REC. 7", 0, "REC.", 7},                     // leading white space is allowed before the number
      {"REC.99999999999", 0, "REC.", 0xFFFFFFFFu},  // too large: saturates like a 32-bit %lu
      {"REC..01", -1, "", 0},
      {"D:\\my.run\\REC.01", -1, "", 0},  // only the first lone dot is tried
      {".01", -1, "", 0},                 // position 0 is never the segment dot
      {"REC.", -1, "", 0},
      {"REC.x1", -1, "", 0},
      {"REC", -1, "", 0},
      {"", -1, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSet set{};
    // A value that no case expects, so a parse that reports success without storing the number is
    // noticed.
    set.first_segment = 0xDEAD;
    ASSERT_EQ(parse_recording_name(c.name, set), c.result);
    // For a refused name just the result is checked; the base and segment in those rows are
    // fillers.
    if (c.result != 0) continue;
    EXPECT_STREQ(set.base_name, c.base);
    EXPECT_EQ(set.first_segment, c.segment);
  }
}

// The limit counts the dot: 254 letters and the dot make 255 characters and fit, one letter more
// makes 256 and is refused. That refusal is -2, so a caller can tell it from the -1 of a name that
// does not parse.
TEST(RecordingName, BaseNameLimitIs255Characters) {
  RecordingSet set{};
  std::string fits = std::string(254, 'a') + ".01";  // base_name of 255 characters
  ASSERT_EQ(parse_recording_name(fits.c_str(), set), 0);
  EXPECT_EQ(std::string(set.base_name), fits.substr(0, 255));

  std::string too_long = std::string(255, 'a') + ".01";
  // The field is filled up to its last byte before the refused call, so that call starts from a
  // full base name and not from an empty one.
  memset(set.base_name, 'x', sizeof set.base_name - 1);
  EXPECT_EQ(parse_recording_name(too_long.c_str(), set), -2);
}

// The number is padded to two digits and simply grows beyond that, so 1 gives 01 and 100 stays
// 100. The base already ends in its dot, and nothing is put between the two.
TEST(RecordingName, SegmentFileNames) {
  RecordingSet set{};
  strcpy(set.base_name, "dir/REC.");
  char out[SEGMENT_NAME_FIELD];
  const std::pair<uint32_t, const char*> cases[] = {
      {1, "dir/REC.01"},
      {12, "dir/REC.12"},
      {100, "dir/REC.100"},
      {0, "dir/REC.00"},
      {0x80000000u, "dir/REC.-2147483648"},  // printed as a signed 32-bit number
  };
  for (const auto& [segment, expected] : cases) {
    ASSERT_EQ(segment_file_name(set, segment, out), 0);
    EXPECT_STREQ(out, expected);
  }

  // With a base of 255 characters the four digits of 9999 bring the name to 259, the longest
  // accepted. The fifth digit of 10000 would make 260, and the call returns -1.
  std::string base(255, 'b');
  strcpy(set.base_name, base.c_str());
  ASSERT_EQ(segment_file_name(set, 9999, out), 0);  // 259 characters
  EXPECT_EQ(strlen(out), 259u);
  EXPECT_EQ(segment_file_name(set, 10000, out), -1);  // 260 would not fit
}

// The comparison stops after seven letters and minds the case, so a registry file called
// DATASETX.reg is also taken for the keyword, while a shorter or lower-case word is treated as a
// file name.
TEST(RecordingName, DatasetKeywordComparesSevenLetters) {
  EXPECT_TRUE(is_dataset_keyword("DATASET"));
  EXPECT_TRUE(is_dataset_keyword("DATASETX.reg"));
  EXPECT_FALSE(is_dataset_keyword("DATASE"));
  EXPECT_FALSE(is_dataset_keyword("dataset"));
  EXPECT_FALSE(is_dataset_keyword("registry.bin"));
}

// ------------------------------------------------------------------ probe

TEST(FrameSizeProbe, MarkerPositions) {
  TempDir dir;
  // A segment 1 file starts with this prefix, so its first frame is looked for behind it. The
  // cases with segment 2 start with a frame at offset 0.
  const Bytes prefix = fixture::dataset_prefix(0, Bytes(16));
  // The last argument leaves the marker out of the frame.
  Bytes no_marker = fixture::make_frame(0x6000, 1, {}, false);
  Bytes bad_terminator = fixture::make_frame(0x6000, 1);
  bad_terminator[40] = 'X';  // "eASCB   X": the text is longer than the marker
  Bytes long_then_plain = concat({fixture::make_frame(0x6200, 1), no_marker});
  Bytes short_then_ends = fixture::make_frame(0x6000, 1);
  // The two frame sizes differ by 512 bytes, so 1024 bytes read at 0x6000 cover the first 512
  // bytes of the next record for either size. With 1023 bytes there the read falls short and the
  // size stays unknown.
  short_then_ends.resize(0x6000 + 1023);  // 1 byte short of the second block
  Bytes first_block_only = fixture::make_frame(0x6000, 1);
  first_block_only.resize(512);

  struct Case {
    const char* what;
    uint32_t segment;
    Bytes content;
    // The frame size in bytes, or 0 when the file opens but its size cannot be told.
    int32_t expected;
  };
  // A first frame without a valid marker settles the size as 0x6000 at once, even with too little
  // data behind it for a second look: the first such case has just 600 bytes there. With a marker
  // in the first frame, the next marker decides, and finding it at neither 0x6000 nor 0x6200 gives
  // 0.
  const std::vector<Case> cases = {
      {"segment 1 holding only the prefix and 511 bytes", 1, concat({prefix, Bytes(511)}), 0},
      {"segment 1, two long frames after the prefix", 1,
       concat({prefix, concat(fixture::numbered_frames(0x6200, {1, 2}))}), 0x6200},
      {"first frame without marker", 2, concat({no_marker, Bytes(600)}), 0x6000},
      {"marker without its zero byte", 2, bad_terminator, 0x6000},
      {"marker again 0x6000 later", 2, concat(fixture::numbered_frames(0x6000, {1, 2})), 0x6000},
      {"marker again 0x6200 later", 2, concat(fixture::numbered_frames(0x6200, {1, 2})), 0x6200},
      {"marker in neither place", 2, long_then_plain, 0},
      {"file ends before the second block", 2, short_then_ends, 0},
      {"only the first block", 2, first_block_only, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.file("probe.bin");
    fixture::write_file(path, c.content);
    EXPECT_EQ(probe_frame_size(path.c_str(), c.segment), c.expected);
  }
  // A file that cannot be opened gives -1, which keeps it apart from the 0 of an unrecognised one.
  EXPECT_EQ(probe_frame_size(dir.file("missing.01").c_str(), 1), -1);
}

// --------------------------------------------------------------- counting

TEST(SegmentCount, StopsAtTheFirstGap) {
  TempDir dir;
  // REC.01 is exactly the prefix (no frames), REC.02 ends in a partial record.
  fixture::write_segment(dir.file("REC.01"), fixture::dataset_prefix(0, Bytes(16)), {});
  std::vector<Bytes> frames = fixture::numbered_frames(0x6000, {1, 2});
  // Too short for a record, so these bytes count towards total_bytes but add no frame.
  frames.push_back(Bytes(100));
  fixture::write_segment(dir.file("REC.02"), {}, frames);
  // REC.03 is missing, so counting ends before this file although it exists.
  fixture::write_segment(dir.file("REC.04"), {}, fixture::numbered_frames(0x6000, {9}));

  RecordingSet set{};
  ASSERT_EQ(parse_recording_name(dir.file("REC.01").c_str(), set), 0);
  // Neither the name parser nor the counting finds the frame size. Here it is set by hand in place
  // of the probe, and it must be there before count_segments works out the frames.
  set.frame_size = 0x6000;
  ASSERT_EQ(count_segments(set), 0);
  EXPECT_EQ(set.segment_count, 2);
  EXPECT_EQ(set.total_frames, 2u);
  // The prefix of REC.01 and the partial record are both included: 4198400 + 49152 + 100 = 4247652
  // bytes.
  EXPECT_EQ(set.total_bytes, uint64_t(4198400 + 2 * 0x6000 + 100));
}

// The segments found through the full path in the platform's own form: on
// Windows a drive letter and backslashes.
TEST(SegmentCount, NativeFullPath) {
  TempDir dir;
  fixture::write_segment(dir.file("REC.01"), fixture::dataset_prefix(0, Bytes(16)),
                         fixture::numbered_frames(0x6000, {1}));
  fixture::write_segment(dir.file("REC.02"), {}, fixture::numbered_frames(0x6000, {2, 3}));
  std::filesystem::path native = std::filesystem::absolute(std::filesystem::path(dir.path) / "REC.01");
  native.make_preferred();
  // The parser splits at the first lone dot of the whole path, folders included, so a dot in a
  // parent folder would make the parse below fail for a reason this test is not about.
  if (native.parent_path().string().find('.') != std::string::npos)
    GTEST_SKIP() << "a dot in the temporary directory's path would be taken for the segment dot";
  RecordingSet set{};
  ASSERT_EQ(parse_recording_name(native.string().c_str(), set), 0);
  // The base keeps the drive, folders and separators unchanged, so adding the two digits must give
  // back the very path that was parsed.
  EXPECT_EQ(std::string(set.base_name) + "01", native.string());
  set.frame_size = 0x6000;
  ASSERT_EQ(count_segments(set), 0);
  EXPECT_EQ(set.segment_count, 2);
  EXPECT_EQ(set.total_frames, 3u);
}

// The segment after 99 is looked up as REC.100, with the number widened and not wrapped or cut to
// two digits.
TEST(SegmentCount, SegmentNumbersGrowPastTwoDigits) {
  TempDir dir;
  fixture::write_segment(dir.file("REC.99"), {}, fixture::numbered_frames(0x6200, {1, 2}));
  fixture::write_segment(dir.file("REC.100"), {}, fixture::numbered_frames(0x6200, {3}));
  RecordingSet set{};
  ASSERT_EQ(parse_recording_name(dir.file("REC.99").c_str(), set), 0);
  set.frame_size = 0x6200;
  ASSERT_EQ(count_segments(set), 0);
  EXPECT_EQ(set.segment_count, 2);
  EXPECT_EQ(set.total_frames, 3u);
}

TEST(SegmentCount, NamedFormOnlyMattersForTheProbe) {
  TempDir dir;
  // REC.1 is probed as typed, but counting opens REC.01, which is absent.
  fixture::write_segment(dir.file("REC.2"), {}, fixture::numbered_frames(0x6000, {1}));
  RecordingSet set{};
  ASSERT_EQ(parse_recording_name(dir.file("REC.2").c_str(), set), 0);
  set.frame_size = 0x6000;
  // Finding no segment is not an error. The parse yields segment 2, the name built from it is
  // REC.02, and since that file is absent the call succeeds with zero counts.
  ASSERT_EQ(count_segments(set), 0);
  EXPECT_EQ(set.segment_count, 0);
  EXPECT_EQ(set.total_bytes, 0u);
}

// ----------------------------------------------------------- whole step

TEST(RecordingSetStep, ReportsTheSet) {
  TempDir dir;
  fixture::write_segment(dir.file("REC.02"), {}, fixture::numbered_frames(0x6200, {1, 2, 3}));
  fixture::write_segment(dir.file("REC.03"), {}, fixture::numbered_frames(0x6200, {4}));
  const std::string name = dir.file("REC.02");
  RecordingSet set;
  // Starts at a value other than success, so the 0 checked below must come from the step.
  int result = 1;
  std::string out = run_find_recording_set(name, "reg.bin", set, result);
  EXPECT_EQ(result, 0);
  // The whole text is compared, so the order of the messages matters too. The set starts at
  // segment 2 and has no prefix to add: 3 + 1 frames of 25088 bytes make 100352.
  EXPECT_EQ(out, "\nPlayback of ASCB-D Data: " + name +
                     "\nASCB-D mode is PLAYBACK, Reading Header Information"
                     "\nPLAYBACK: Playback Filename: " +
                     name + "\nPLAYBACK: base_name: " + dir.file("REC.") +
                     "\nPLAYBACK: Frame Size: 25088"
                     "\nPLAYBACK: Number of file segments: 2"
                     "\nPLAYBACK: Total Number of ASCB-D Frames: 4"
                     "\nPLAYBACK: Total Dataset Size in bytes: 100352");
  EXPECT_EQ(set.first_segment, 2u);
  EXPECT_EQ(set.frame_size, 0x6200);
}

// Each failure returns -1 after the introduction has been printed, and its own message is the last
// thing on the console.
TEST(RecordingSetStep, Failures) {
  TempDir dir;
  fixture::write_segment(dir.file("REC.02"), {}, fixture::numbered_frames(0x6000, {1}));
  // With 100 bytes the file is shorter than the first 512-byte block the probe needs, which leads
  // to the format error and not to the open error.
  fixture::write_file(dir.file("BAD.02"), Bytes(100));
  const std::string intro = "\nASCB-D mode is PLAYBACK, Reading Header Information";
  struct Case {
    std::string name;
    const char* registry;
    std::string last_message;
  };
  const std::vector<Case> cases = {
      {"REC..01", "reg.bin",
       "\nPLAYBACK Error: Unable to extract file extension. Must be in the form of .01, .02, "
       "etc.\n"},
      {dir.file("REC.02"), "DATASET", "\nPLAYBACK Error: Cannot use DATASET keyword with non-.01 files\n"},
      // Any form of segment 1 passes the DATASET rule; the file is then missing.
      {dir.file("REC.1"), "DATASET", "\nPLAYBACK Error: Unable to open Playback file "},
      {dir.file("BAD.02"), "reg.bin", "\nPLAYBACK Error: Playback file format error "},
      {std::string(300, 'a') + ".01", "reg.bin",
       "\nPLAYBACK Error: Playback base name longer than 255 characters\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSet set;
    int result = 0;
    std::string out = run_find_recording_set(c.name, c.registry, set, result);
    EXPECT_EQ(result, -1);
    // Without this check a shorter output would make the subtraction below wrap round, and substr
    // would throw instead of the test failing cleanly.
    ASSERT_GE(out.size(), c.last_message.size());
    EXPECT_EQ(out.substr(out.size() - c.last_message.size()), c.last_message);
    EXPECT_NE(out.find(intro), std::string::npos);
  }
}

TEST(RecordingSetStep, SegmentNameTooLongIsRefused) {
  // A base name of 255 characters fits, but its segment names beyond 9999 do not.
  TempDir dir;
  std::string base = dir.path + "/";
  // Pads the folder path with letters to 254 characters so that the dot is the 255th, the longest
  // base name the parser accepts.
  base += std::string(254 - base.size(), 'r') + ".";
  ASSERT_EQ(base.size(), 255u);
  std::string name = base + "99999";
  // Tries the long name first, so a file system that refuses it skips the test instead of failing
  // it.
  FILE* f = fopen(name.c_str(), "wb");
  if (!f) GTEST_SKIP() << "file system refuses long names";
  fclose(f);
  fixture::write_segment(name, {}, fixture::numbered_frames(0x6000, {1, 2}));
  RecordingSet set;
  int result = 0;
  std::string out = run_find_recording_set(name, "reg.bin", set, result);
  EXPECT_EQ(result, -1);
  // The probe opens the name as typed and reports the frame size. The refusal comes afterwards,
  // when the segment name is built: 255 characters and the five digits of 99999 make 260.
  EXPECT_NE(out.find("\nPLAYBACK: Frame Size: 24576"
                     "\nPLAYBACK Error: Segment file name longer than 259 characters\n"),
            std::string::npos)
      << out;
}

// ------------------------------------------------ the recording's own files

// Which paths are segments of REC.01 (REC.01 and REC.02 present): the
// present ones by identity under any name, the later ones by folder and
// name, whether they exist or not, and only for linear reading.
TEST(RecordingFiles, PathsThatAreSegments) {
  TempDir dir;
  namespace fs = std::filesystem;
  fixture::write_segment(dir.file("REC.01"), {}, fixture::numbered_frames(0x6000, {1}));
  fixture::write_segment(dir.file("REC.02"), {}, fixture::numbered_frames(0x6000, {2}));
  fixture::write_segment(dir.file("REC.04"), {}, fixture::numbered_frames(0x6000, {4}));
  fixture::write_segment(dir.file("other.bin"), {}, fixture::numbered_frames(0x6000, {5}));
  fs::create_directory(dir.file("sub"));
  // Creating links can fail for lack of support or rights. Each error is kept, and the loop leaves
  // out the cases that need that link.
  std::error_code hard_error, folder_error;
  fs::create_hard_link(dir.file("REC.02"), dir.file("sub/second"), hard_error);
  fs::create_directory_symlink(dir.path, dir.file("again"), folder_error);

  const std::string named = dir.file("REC.01");
  RecordingSet set{};
  ASSERT_EQ(parse_recording_name(named.c_str(), set), 0);
  set.frame_size = 0x6000;
  ASSERT_EQ(count_segments(set), 0);
  // REC.01 and REC.02 are the present segments; REC.04 lies beyond the gap and can match by folder
  // and name alone.
  ASSERT_EQ(set.segment_count, 2);

  struct Case {
    const char* path;  // in dir
    bool linear;
    SegmentRelation relation;
    const char* segment;  // in dir; "" for none
    bool needs_hard_link, needs_folder_link;
  };
#if defined(_WIN32)
  // Windows file names are compared without regard to case, so rec.07 is a later segment there and
  // is reported in the recording's own spelling.
  const SegmentRelation other_case = LATER_SEGMENT;
  const char* other_case_segment = "REC.07";
#else
  const SegmentRelation other_case = NOT_A_SEGMENT;
  const char* other_case_segment = "";
#endif
  const Case cases[] = {
      {"REC.01", true, PRESENT_SEGMENT, "REC.01", false, false},
      {"REC.02", false, PRESENT_SEGMENT, "REC.02", false, false},
      {"sub/second", true, PRESENT_SEGMENT, "REC.02", true, false},
      {"again/REC.02", false, PRESENT_SEGMENT, "REC.02", false, true},
      {"REC.03", true, LATER_SEGMENT, "REC.03", false, false},  // missing now: the reading stops before it
      {"REC.04", true, LATER_SEGMENT, "REC.04", false, false},  // beyond the gap
      {"REC.123", true, LATER_SEGMENT, "REC.123", false, false},
      {"again/REC.05", true, LATER_SEGMENT, "REC.05", false, true},
      {"rec.07", true, other_case, other_case_segment, false, false},
      {"REC.03", false, NOT_A_SEGMENT, "", false, false},  // a ring reads its own file alone
      {"REC.00", true, NOT_A_SEGMENT, "", false, false},   // before the named segment
      {"REC.3", true, NOT_A_SEGMENT, "", false, false},    // never a segment name: two digits at least
      {"REC.003", true, NOT_A_SEGMENT, "", false, false},
      {"REC.03x", true, NOT_A_SEGMENT, "", false, false},
      {"REC.", true, NOT_A_SEGMENT, "", false, false},
      {"RE.03", true, NOT_A_SEGMENT, "", false, false},
      {"sub/REC.03", true, NOT_A_SEGMENT, "", false, false},
      {"other.bin", true, NOT_A_SEGMENT, "", false, false},
  };
  for (const Case& c : cases) {
    if ((c.needs_hard_link && hard_error) || (c.needs_folder_link && folder_error)) continue;
    FilePlace place;
    locate_file(dir.file(c.path).c_str(), place);
    char segment[SEGMENT_NAME_FIELD];
    EXPECT_EQ(recording_segment_at(set, named.c_str(), c.linear, place, segment), c.relation)
        << c.path << (c.linear ? "" : " (ring)");
    // The name handed back is the recording's own one and not the path asked about: sub/second
    // yields REC.02. It is an empty string when the path is no segment.
    EXPECT_EQ(std::string(segment), c.segment[0] ? dir.file(c.segment) : "") << c.path;
  }
}
