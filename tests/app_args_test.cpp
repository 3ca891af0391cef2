// Command-line rules: flags word, the four names, "%s"-style name extraction.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "app.h"

namespace {

// Checks how parse_arguments reads a command line and how the stop signals behave. Each row of the
// table goes through parse, which adds a program name and a null end as main would get them, and
// the names and flags are compared when the line is accepted. The signal tests work on
// process-wide state: the first clears the stop request before each signal and at the end, and the
// one that ends the process runs its steps in a child.
struct ArgsCase {
  const char* label;
  std::vector<std::string> args;  // after the program's name
  int result;
  const char* config;  // expected names and flags when result is ARGS_OK
  const char* recording;
  const char* csv;
  int circular;
  int group_status;
};

int parse(const std::vector<std::string>& args, RunOptions& options) {
  std::vector<const char*> argv{"nebcsv"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  // The null end is not counted in argc, as in a real argv.
  argv.push_back(nullptr);
  return parse_arguments(int(argv.size()) - 1, argv.data(), options);
}

TEST(ParseArguments, TableOfCommandLines) {
  // One character over the limit and the longest name that fits: 300 are refused, 299 accepted.
  const std::string long_name(300, 'n');
  const std::string longest_name(299, 'n');
  // With four arguments there is no flags word, so "-c" is then a name; from five on, the first is
  // the flags word and must start with '-'. `c` sets circular to 1, `x` sets group_status to 0,
  // and repeating a letter changes nothing.
  const ArgsCase cases[] = {
      {"none", {}, ARGS_MISSING, "", "", "", 0, 1},
      {"three", {"a", "b", "c"}, ARGS_MISSING, "", "", "", 0, 1},
      {"four plain", {"sel", "reg", "REC.01", "out.csv"}, ARGS_OK, "sel", "REC.01", "out.csv", 0, 1},
      {"four, first -c is a name",
       {"-c", "reg", "REC.01", "out.csv"},
       ARGS_OK,
       "-c",
       "REC.01",
       "out.csv",
       0,
       1},
      {"-c", {"-c", "sel", "reg", "REC.01", "out.csv"}, ARGS_OK, "sel", "REC.01", "out.csv", 1, 1},
      {"-x", {"-x", "sel", "reg", "REC.01", "out.csv"}, ARGS_OK, "sel", "REC.01", "out.csv", 0, 0},
      {"-xc", {"-xc", "sel", "reg", "REC.01", "out.csv"}, ARGS_OK, "sel", "REC.01", "out.csv", 1, 0},
      {"-cxx", {"-cxx", "sel", "reg", "REC.01", "out.csv"}, ARGS_OK, "sel", "REC.01", "out.csv", 1, 0},
      {"lone -", {"-", "sel", "reg", "REC.01", "out.csv"}, ARGS_OK, "sel", "REC.01", "out.csv", 0, 1},
      {"flags word without -", {"c", "sel", "reg", "REC.01", "out.csv"}, ARGS_INVALID, "", "", "", 0, 1},
      {"upper-case letter", {"-cX", "sel", "reg", "REC.01", "out.csv"}, ARGS_INVALID, "", "", "", 0, 1},
      {"other letter after good ones",
       {"-cxq", "sel", "reg", "REC.01", "out.csv"},
       ARGS_INVALID,
       "",
       "",
       "",
       0,
       1},
      {"six and more: rest ignored",
       {"-c", "sel", "reg", "REC.01", "out.csv", "extra", "-zz"},
       ARGS_OK,
       "sel",
       "REC.01",
       "out.csv",
       1,
       1},
      {"leading blanks skipped",
       {"  \tsel", "reg", "   REC.01", "out.csv"},
       ARGS_OK,
       "sel",
       "REC.01",
       "out.csv",
       0,
       1},
      {"inner blank ends the name",
       {"sel", "reg", "REC.01", "my out.csv"},
       ARGS_OK,
       "sel",
       "REC.01",
       "my",
       0,
       1},
      {"empty and blank-only names", {"", "reg", " ", "out.csv"}, ARGS_OK, "", "", "out.csv", 0, 1},
      {"299 characters fit",
       {longest_name, "reg", "REC.01", "out.csv"},
       ARGS_OK,
       longest_name.c_str(),
       "REC.01",
       "out.csv",
       0,
       1},
      {"300 characters refused", {"sel", "reg", long_name, "out.csv"}, ARGS_INVALID, "", "", "", 0, 1},
      {"long text after a blank is not part of the name",
       {"sel", "reg", "REC.01 " + long_name, "o"},
       ARGS_OK,
       "sel",
       "REC.01",
       "o",
       0,
       1},
  };
  for (const ArgsCase& c : cases) {
    SCOPED_TRACE(c.label);
    RunOptions options;
    memset(&options, 0x55, sizeof options);  // defaults must be set by the parser
    int result = parse(c.args, options);
    EXPECT_EQ(result, c.result);
    // A refused line has no names to compare; the empty strings in those rows are only fillers.
    if (result != ARGS_OK) continue;
    EXPECT_STREQ(options.config_name, c.config);
    // Every accepted row names its registry "reg", so the table has no column for it.
    EXPECT_STREQ(options.registry_name, "reg");
    EXPECT_STREQ(options.recording_name, c.recording);
    EXPECT_STREQ(options.csv_name, c.csv);
    EXPECT_EQ(options.circular, c.circular);
    EXPECT_EQ(options.group_status, c.group_status);
  }
}

// Every stop signal of the platform (Ctrl+Break in a Windows console too).
const int STOP_SIGNALS[] = {SIGTERM, SIGINT,
#if defined(SIGBREAK)
                            SIGBREAK
#endif
};

TEST(StopSignals, HandlerOnlyRecordsTheFirstSignal) {
  ASSERT_EQ(install_stop_handlers(), 0);
  for (int number : STOP_SIGNALS) {
    SCOPED_TRACE(number);
    // The request stays set once raised. Clearing it makes each signal a first one; otherwise the
    // next raise would count as the second, which ends the process.
    clear_stop_request();
    EXPECT_FALSE(stop_requested());
    raise(number);
    EXPECT_TRUE(stop_requested());
  }
  clear_stop_request();
}

// The status names the second signal: 128 + its number, as a shell reports
// a process ended by that signal. Also the same signal twice, as the Windows
// C library resets a handler to the default action when it runs.
TEST(StopSignalsDeathTest, SecondSignalEndsTheProcessAtOnceWithItsStatus) {
  // This style starts the test program anew for the child instead of only forking, so the child
  // doesn't inherit state from other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int pairs[][2] = {
    {SIGTERM, SIGINT},
    {SIGINT, SIGTERM},
    {SIGINT, SIGINT},
#if defined(SIGBREAK)
    {SIGBREAK, SIGBREAK},
#endif
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair[1]);
    // The second raise must not return. If it did, the text on standard error would break the "^$"
    // pattern and exit(3) would give the wrong status. For SIGTERM then SIGINT the expected status
    // is 128 + 2 = 130.
    EXPECT_EXIT(
        {
          install_stop_handlers();
          raise(pair[0]);
          raise(pair[1]);
          fprintf(stderr, "still running");
          exit(3);
        },
        testing::ExitedWithCode(128 + pair[1]), "^$");
  }
}

}  // namespace
