// Time stamps, the message layout and the run log.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "base.h"
#include "fixture.h"

namespace {

std::string stamp_of(int64_t seconds) {
  char out[TIME_STAMP_BUFFER + 8];
  memset(out, 'z', sizeof out);
  format_time_stamp(seconds, out);
  EXPECT_EQ(out[24], '\0');
  EXPECT_EQ(out[25 + 1], 'z');  // nothing written past the buffer's 26 characters
  return out;
}

constexpr int64_t MAR_05_2014_090703_UTC = 1394010423;

TEST(TimeStamp, LocalTimeWithZeroPaddedDay) {
  fixture::use_time_zone("UTC");
  struct Case {
    int64_t seconds;
    const char* text;
  } cases[] = {
    {MAR_05_2014_090703_UTC, "Wed Mar 05 09:07:03 2014"},
    {0, "Thu Jan 01 00:00:00 1970"},
    {951782400, "Tue Feb 29 00:00:00 2000"},
    {1767225599, "Wed Dec 31 23:59:59 2025"},
    {INT32_MAX + int64_t(1), "Tue Jan 19 03:14:08 2038"},  // past 32-bit time
    {32535215999, "Wed Dec 31 23:59:59 3000"},
  // The Windows C library converts nothing past the year 3000 nor before 1970.
#if defined(_WIN32)
    {253402300799, INVALID_TIME_STAMP},
    {-1, INVALID_TIME_STAMP},
#else
    {253402300799, "Fri Dec 31 23:59:59 9999"},
    {-1, "Wed Dec 31 23:59:59 1969"},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(stamp_of(c.seconds), c.text) << c.seconds;

  fixture::use_time_zone("XST-3");  // three hours east of UTC, no daylight saving
  EXPECT_EQ(stamp_of(MAR_05_2014_090703_UTC), "Wed Mar 05 12:07:03 2014");
  fixture::use_time_zone("UTC");
}

TEST(TimeStamp, UnrepresentableValuesGiveTheFixedText) {
  fixture::use_time_zone("UTC");
  EXPECT_EQ(strlen(INVALID_TIME_STAMP), 24u);
  for (int64_t seconds :
       {int64_t(253402300800), INT64_MAX, INT64_MIN, int64_t(1) << 56, -(int64_t(1) << 56)}) {
    EXPECT_EQ(stamp_of(seconds), INVALID_TIME_STAMP) << seconds;
  }
}

TEST(TimeStamp, AlwaysTwentyFourCharacters) {
  fixture::use_time_zone("UTC");
  for (int64_t seconds = -86400 * 400; seconds < 253402300800; seconds += 86400 * 37 + 3671) {
    ASSERT_EQ(stamp_of(seconds).size(), 24u) << seconds;
  }
}

// The stop handler's stamp, made by arithmetic from an offset taken once,
// is the library's local time wherever the zone's offset is fixed.
TEST(TimeStamp, ArithmeticStampMatchesTheLocalTimeText) {
#if defined(_WIN32)
  // As far as the Windows C library converts: from 1970 to the year 3000.
  const int64_t first = 86400, last = 32535215999 - 86400;
#else
  const int64_t first = -86400 * 800 - 7, last = 253402300800 - 86400;
#endif
  for (const char* zone : {"UTC", "XST-3", "YST+9:30"}) {
    fixture::use_time_zone(zone);
    int64_t offset = local_utc_offset(MAR_05_2014_090703_UTC);
    for (int64_t seconds = first; seconds < last; seconds += 86400 * 37 + 3671) {
      char out[TIME_STAMP_BUFFER];
      format_time_stamp_at_offset(seconds, offset, out);
      ASSERT_EQ(std::string(out), stamp_of(seconds)) << zone << " " << seconds;
    }
    for (int64_t seconds : {int64_t(253402300800) + 86400, INT64_MAX, INT64_MIN}) {
      char out[TIME_STAMP_BUFFER];
      format_time_stamp_at_offset(seconds, offset, out);
      EXPECT_STREQ(out, INVALID_TIME_STAMP) << seconds;
    }
  }
  fixture::use_time_zone("UTC");
  EXPECT_EQ(local_utc_offset(0), 0);
}

// Runs `body` with the working directory inside a fresh temporary directory.
template <typename Body>
void in_temp_dir(Body body) {
  fixture::TempDir dir;
  const std::string previous = std::filesystem::current_path().string();
  ASSERT_TRUE(fixture::enter_directory(dir.path));
  body(dir);
  ASSERT_TRUE(fixture::enter_directory(previous));
}

bool is_stamp(const std::string& s) {
  char check[TIME_STAMP_BUFFER];
  // Shape "Www Mmm dd hh:mm:ss yyyy"; the digits are checked by position.
  if (s.size() != 24) return false;
  memcpy(check, s.data(), 24);
  const char* digits = "0123456789";
  for (int i : {8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 22, 23}) {
    if (!strchr(digits, check[i])) return false;
  }
  return check[3] == ' ' && check[7] == ' ' && check[10] == ' ' && check[13] == ':' && check[16] == ':' &&
         check[19] == ' ';
}

TEST(RunLog, EmptiedThenAppendedInMessageLayout) {
  in_temp_dir([](const fixture::TempDir& dir) {
    fixture::write_file(dir.file(RUN_LOG_NAME), fixture::Bytes{'o', 'l', 'd', '\n'});
    start_run_log();
    EXPECT_EQ(fixture::read_text(dir.file(RUN_LOG_NAME)), "");
    append_run_log("Missing Parameter(s)");
    append_run_log("Read %d config file entries from (CONSUME) NEB Config File", -1);
    std::string log = fixture::read_text(dir.file(RUN_LOG_NAME));
    const std::string first = "  Missing Parameter(s)";
    const std::string second = "  Read -1 config file entries from (CONSUME) NEB Config File";
    ASSERT_EQ(log.size(), 2 * 25 + first.size() + second.size());
    EXPECT_EQ(log[0], '\n');
    EXPECT_TRUE(is_stamp(log.substr(1, 24)));
    EXPECT_EQ(log.substr(25, first.size()), first);
    size_t next = 25 + first.size();
    EXPECT_EQ(log[next], '\n');
    EXPECT_TRUE(is_stamp(log.substr(next + 1, 24)));
    EXPECT_EQ(log.substr(next + 25), second);
    EXPECT_EQ(log.find('\r'), std::string::npos);
  });
}

TEST(RunLog, UnopenableLogIsSkippedQuietly) {
  in_temp_dir([](const fixture::TempDir& dir) {
    // A directory in the run log's place cannot be opened as a file.
    ASSERT_TRUE(std::filesystem::create_directory(dir.file(RUN_LOG_NAME)));
    start_run_log();
    append_run_log("Missing Parameter(s)");
    SUCCEED();
  });
}

}  // namespace
