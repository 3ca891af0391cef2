// End-to-end: bad command lines and recordings that end the run before the
// registry, the selection file and the CSV file are touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

// Compared in full with the masked output, so spacing counts, as does the single line that ends in
// \r\n among lines ending in \n. Runs refused for their arguments print this alone, without the
// banner.
const char USAGE[] =
    "\n\nInvalid Parameter(s)\n\n"
    "Usage: nebcsv <-cx> <Config Filename> <Registry Filename> <Recording Filename> <CSV Filename>\n\n"
    "   where: -x                 = Optional flag indicating to eXclude the group status from the\n"
    "                               CSV output.\n"
    "          -c                 = Optional flag indicating that the specified recording file was\n"
    "                               recorded using Wendrake's Circular Recording Mode.\n"
    "          Config Filename    = Filename of the NEB Configuration File.\n"
    "          Registry Filename  = Filename of the OXBRIM registry to use for ASCB data decoding,\n"
    "                               or the word DATASET to use the registry embedded in the\n"
    "                               recording.\r\n"
    "          Recording Filename = Filename of the ASCB recording. Note that non-.01 filenames can\n"
    "                               be specified, but the DATASET keyword cannot be used for the\n"
    "                               registry in this case.\n"
    "          CSV Filename       = Filename of the CSV output file.\n\n";

// <BUILD> here and <T> in the messages below are the marks left by mask_console, since the
// expected texts are compared with masked output.
const char BANNER[] = "\nNEB/KEM Dataset Parameter Extraction to CSV file utility V2.70  Build: <BUILD>";

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// Both tests run the same cases; the one against the Windows build uses only the label and the
// arguments, as its answers come from the other program.
struct Case {
  const char* label;
  std::vector<std::string> args;
  std::string out;  // masked standard output
  std::string log;  // NEB_log.txt, masked
};

// What every run past the arguments prints before the recording step.
std::string start(const std::string& config, const std::string& registry, const std::string& recording) {
  // The names appear as the program holds them after reading its arguments: a recording typed as "
  // REC.01" is expected here without its leading blanks.
  return std::string(BANNER) + "\n\n<T>  Parameters: KEM READ Config File Name: " + config +
         "   Registry: " + registry + "\n<T>  Playback of ASCB-D Data: " + recording +
         "\n<T>  ASCB-D mode is PLAYBACK, Reading Header Information";
}

// The base is the name up to and including the dot before the segment number, so REC.01 gives
// "REC.".
std::string named(const std::string& recording, const std::string& base) {
  return "\n<T>  PLAYBACK: Playback Filename: " + recording + "\n<T>  PLAYBACK: base_name: " + base;
}

// A run log left by an earlier run must be emptied first of all.
void write_old_log(const fixture::TempDir& dir) {
  // The content matches no expected log, so a run that left the file alone or appended to it would
  // fail the comparison.
  fixture::write_file(dir.file("NEB_log.txt"), fixture::Bytes{'o', 'l', 'd', '\n'});
}

void make_inputs(const fixture::TempDir& dir) {
  // A first segment too short for its prefix and one frame probe.
  fixture::write_file(dir.file("SHORT.01"), fixture::Bytes(4198400 + 100, 0));
  // Zero bytes are enough for the registry and the selection, because each case ends before either
  // is read.
  fixture::write_file(dir.file("reg.bin"), fixture::Bytes(64, 0));
  fixture::write_file(dir.file("sel.cfg"), fixture::Bytes(4, 0));
  write_old_log(dir);
}

// Only a run with too few arguments leaves a line in the log; the others expect it empty, even
// where the console shows an error. The sixth argument of the DATASET case is ignored. SHORT.1 is
// not found although SHORT.01 exists, so the number is not padded. In my.run/REC.01 the dot of the
// directory is taken for the segment dot, and the name is refused.
std::vector<Case> start_cases() {
  const std::string long_name(300, 'r');
  const std::string extension_error =
      "\n<T>  PLAYBACK Error: Unable to extract file extension. Must be in the form of .01, .02, etc.\n";
  return {
      {"no arguments", {}, USAGE, "\n<T>  Missing Parameter(s)"},
      {"three arguments", {"sel.cfg", "reg.bin", "REC.01"}, USAGE, "\n<T>  Missing Parameter(s)"},
      {"flags word without '-'", {"c", "sel.cfg", "reg.bin", "REC.01", "out.csv"}, USAGE, ""},
      {"upper-case flag letter", {"-cX", "sel.cfg", "reg.bin", "REC.01", "out.csv"}, USAGE, ""},
      {"name of 300 characters", {"sel.cfg", "reg.bin", long_name, "out.csv"}, USAGE, ""},
      {"no lone segment dot",
       {"sel.cfg", "reg.bin", "REC..01", "out.csv"},
       start("sel.cfg", "reg.bin", "REC..01") + extension_error,
       ""},
      {"first lone dot in a directory name",
       {"sel.cfg", "reg.bin", "my.run/REC.01", "out.csv"},
       start("sel.cfg", "reg.bin", "my.run/REC.01") + extension_error,
       ""},
      {"DATASET with a later segment",
       {"-x", "sel.cfg", "DATASET", "REC.02", "out.csv", "ignored"},
       start("sel.cfg", "DATASET", "REC.02") + named("REC.02", "REC.") +
           "\n<T>  PLAYBACK Error: Cannot use DATASET keyword with non-.01 files\n",
       ""},
      {"recording not found",
       {"sel.cfg", "reg.bin", "  REC.01", "out.csv"},
       start("sel.cfg", "reg.bin", "REC.01") + named("REC.01", "REC.") +
           "\n<T>  PLAYBACK Error: Unable to open Playback file ",
       ""},
      {"segment named .1 is opened as typed",
       {"-c", "sel.cfg", "DATASET", "SHORT.1", "out.csv"},
       start("sel.cfg", "DATASET", "SHORT.1") + named("SHORT.1", "SHORT.") +
           "\n<T>  PLAYBACK Error: Unable to open Playback file ",
       ""},
      {"first segment shorter than prefix and probe",
       {"-c", "sel.cfg", "DATASET", "SHORT.01", "out.csv"},
       start("sel.cfg", "DATASET", "SHORT.01") + named("SHORT.01", "SHORT.") +
           "\n<T>  PLAYBACK Error: Playback file format error ",
       ""},
  };
}

TEST(EndToEndStart, RunsThatEndBeforeTheRegistry) {
  fixture::TempDir dir;
  make_inputs(dir);
  for (const Case& c : start_cases()) {
    SCOPED_TRACE(c.label);
    // Written again for each case, because the run before has emptied or replaced it.
    write_old_log(dir);
    fixture::ProgramRun run = fixture::run_program(NEBCSV_EXE, dir.path, c.args);
    // One exit status serves for wrong arguments and unusable recordings alike; only the text
    // tells them apart.
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(fixture::mask_console(run.out), c.out);
    // Errors are expected on standard output, so anything on standard error is a failure.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(fixture::mask_console(fixture::read_text(dir.file("NEB_log.txt"))), c.log);
    // Nothing clears the folder between cases, so an output file made by one run would fail the
    // later cases as well. Look at the first label reported.
    EXPECT_FALSE(exists(dir.file("out.csv")));
    EXPECT_FALSE(exists(dir.file("config_log.txt")));
  }
}

TEST(EndToEndStart, WindowsBuildGivesTheSameAnswers) {
  // Without a Windows build named in the environment the test counts as skipped, not as passed.
  if (!fixture::windows_build_given()) GTEST_SKIP() << "no Windows build named in the environment";
  for (const Case& c : start_cases()) {
    SCOPED_TRACE(c.label);
    // An empty string means that both programs agreed; otherwise the returned text shows up in the
    // failure message.
    EXPECT_EQ(fixture::compare_with_windows(NEBCSV_EXE, make_inputs, c.args), "");
  }
}

}  // namespace
