// nebsynth --out DIR [options]: writes a synthetic dataset for nebcsv.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "synth.h"

namespace {

// This text goes to stdout for --help and to stderr after a complaint about the arguments. The
// defaults it quotes are plain text, so a changed default in SynthOptions has to be repeated here.
const char USAGE[] =
    "Usage: nebsynth --out DIR [options]\n"
    "Writes a synthetic recording with its registry and selection file into DIR:\n"
    "  DIR/NAME.01, NAME.02, ...  recording segments (NAME.01 starts with the dataset header\n"
    "                             and the embedded registry)\n"
    "  DIR/registry.bin           registry file (the same image as the embedded one)\n"
    "  DIR/select.cfg             CONSUME selection file\n"
    "Options:\n"
    "  --frames N           frames to record (default 400)\n"
    "  --name BASE          recording base name (default REC)\n"
    "  --frame-size S       0x6000 or 0x6200 (default 0x6200)\n"
    "  --segments N         split the frames evenly into N segment files (default 1)\n"
    "  --segment-frames N   at most N frames per segment file\n"
    "  --circular           one segment written as a ring, oldest frame in the middle (nebcsv -c)\n"
    "  --buffers N          message buffers (default 24)\n"
    "  --params N           parameters, at least one per buffer (default 200)\n"
    "  --select N           parameters named by the selection file (default 24)\n"
    "  --missing N          extra selection entries whose keys are not in the registry\n"
    "  --mistyped N         selection entries that state another type than the registry\n"
    "  --checksum-errors R  share (0..1) of buffer transmissions with a wrong checksum word\n"
    "  --stale R            share (0..1) of transmissions that repeat the last sequence word\n"
    "  --gaps N             forward jumps in the frame numbering\n"
    "  --seed S             seed of the layout and the values (default 1)\n"
    "  --start-time D:H:M:S IRIG day of year and time of the first frame (default 123:14:05:00)\n"
    "  --creation-time T    dataset creation time, seconds since 1970 (default 1714658700)\n"
    "  --expected           also write expected.csv, expected_x.csv (the rows nebcsv should\n"
    "                       append, with and without -x), faults.txt and columns.txt\n"
    "  --dict               also write dictionary.csv: a name, unit, description and value or bit\n"
    "                       labels for every parameter of the registry\n"
    "  --help               this text\n"
    "Frames are numbered from 1 and advance at 80 frames per second.\n";

// Base 0 lets the prefix choose the radix: "0x6200" gives 25088, "400" gives 400 and "010" gives
// 8. On failure `out` keeps its previous value.
bool parse_u32(const char* text, uint32_t& out) {
  char* end = nullptr;
  unsigned long long v = strtoull(text, &end, 0);
  // An empty string leaves *end at the terminator too, so it needs its own test. strtoull accepts
  // a minus sign and wraps the result, so "-18446744073709551615" would come back as 1 and pass
  // the range test. Overflowing input saturates and fails that test.
  if (!*text || *end || v > 0xFFFFFFFFull || text[0] == '-') return false;
  out = uint32_t(v);
  return true;
}

bool parse_rate(const char* text, double& out) {
  char* end = nullptr;
  double v = strtod(text, &end);
  // The range is written as a negated conjunction because strtod also accepts "nan": each
  // comparison with NaN is false, so the negation rejects it, while v < 0 || v > 1 would let it
  // through.
  if (!*text || *end || !(v >= 0.0 && v <= 1.0)) return false;
  out = v;
  return true;
}

bool parse_start(const char* text, SynthOptions& o) {
  int d, h, m, s;
  char tail;
  // The trailing %c converts only if something follows the seconds. "123:14:05:00" yields 4
  // conversions, "123:14:05:00x" yields 5 and is refused.
  if (sscanf(text, "%d:%d:%d:%d%c", &d, &h, &m, &s, &tail) != 4) return false;
  if (d < 1 || d > 366 || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return false;
  o.start_day = d, o.start_hour = h, o.start_minute = m, o.start_second = s;
  return true;
}

// Returns "" or the complaint about the arguments.
std::string parse_args(int argc, char** argv, SynthOptions& o, bool& help) {
  // Arguments are read left to right, and a repeated option overrides the earlier one. --help ends
  // the scan at once, so a mistake before it is still reported but one after it is not.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      help = true;
      return "";
    }
    if (a == "--circular") {
      o.circular = true;
      continue;
    }
    if (a == "--expected") {
      o.expected = true;
      continue;
    }
    if (a == "--dict") {
      o.dictionary = true;
      continue;
    }
    // The options left at this point take a value, so this test runs before the name is looked up;
    // an unknown option at the very end is therefore reported as lacking its value.
    if (i + 1 >= argc) return "missing value after " + a;
    const char* v = argv[++i];
    // Receives numbers whose field has another type than uint32_t. A failed parse leaves it 0 and
    // that 0 is stored, but `ok` then ends the run before the options are used.
    uint32_t n = 0;
    bool ok = true;
    if (a == "--out")
      o.out_dir = v;
    else if (a == "--name")
      o.name = v, ok = !o.name.empty();
    else if (a == "--frames")
      ok = parse_u32(v, o.frames);
    else if (a == "--frame-size")
      ok = parse_u32(v, n), o.frame_size = int32_t(n);
    else if (a == "--segments")
      ok = parse_u32(v, o.segments) && o.segments > 0;
    else if (a == "--segment-frames")
      ok = parse_u32(v, o.segment_frames) && o.segment_frames > 0;
    else if (a == "--buffers")
      ok = parse_u32(v, o.buffers);
    else if (a == "--params")
      ok = parse_u32(v, o.params);
    else if (a == "--select")
      ok = parse_u32(v, o.select);
    else if (a == "--missing")
      ok = parse_u32(v, o.missing);
    else if (a == "--mistyped")
      ok = parse_u32(v, o.mistyped);
    else if (a == "--gaps")
      ok = parse_u32(v, o.gaps);
    else if (a == "--checksum-errors")
      ok = parse_rate(v, o.checksum_errors);
    else if (a == "--stale")
      ok = parse_rate(v, o.stale);
    else if (a == "--seed")
      ok = parse_u32(v, n), o.seed = n;
    else if (a == "--start-time")
      ok = parse_start(v, o);
    else if (a == "--creation-time")
      ok = parse_u32(v, n), o.creation_time = int64_t(n);
    else
      return "unknown option " + a;
    // Only the form of a single value is judged here; limits that relate options to each other,
    // and the two legal frame sizes, are checked by layout_dataset.
    if (!ok) return "bad value for " + a + ": " + v;
  }
  // These tests wait until the loop is done, so the order of the options does not matter.
  if (o.out_dir.empty()) return "--out DIR is required";
  // write_dataset puts all frames of a ring into one segment and would ignore a segment size, so
  // the combination is refused. An explicit --segments 1 passes.
  if (o.circular && (o.segments > 1 || o.segment_frames)) return "--circular writes one segment";
  return "";
}

}  // namespace

// Exit status is 0 for success or --help, 2 for bad arguments and 1 when building or writing the
// dataset fails.
int main(int argc, char** argv) {
  SynthOptions options;
  bool help = false;
  std::string failure = parse_args(argc, argv, options, help);
  // Must come before the failure test and the real work: after --help parse_args returns ""
  // without having checked that --out was given.
  if (help) {
    fputs(USAGE, stdout);
    return 0;
  }
  if (!failure.empty()) {
    fprintf(stderr, "nebsynth: %s\n\n%s", failure.c_str(), USAGE);
    return 2;
  }
  auto started = std::chrono::steady_clock::now();
  SynthLayout layout;
  // Fills `layout`, which the writers below depend on. Each later step runs only while `failure`
  // is empty, and write_dataset goes first because it creates the output directory. Nothing is
  // removed after a failure, so files already written stay there.
  failure = layout_dataset(options, layout);
  if (failure.empty()) failure = write_dataset(options, layout);
  if (failure.empty() && options.expected) failure = write_expected(options, layout);
  if (failure.empty() && options.dictionary) failure = write_dictionary(options, layout);
  if (!failure.empty()) {
    fprintf(stderr, "nebsynth: %s\n", failure.c_str());
    return 1;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Computed from the options, not measured on disk: 400 frames of 0x6200 bytes give 10035200 +
  // 4198400 = 14233600, printed as 14.2 MB. Working in double keeps large frame counts from
  // overflowing 32 bits.
  double bytes = 4198400.0 + double(options.frames) * options.frame_size;
  printf(
      "nebsynth: %u frames of 0x%X bytes (%.1f MB) in %s/%s.01..., %zu buffers, %zu parameters, "
      "%zu selection entries, %.2f s\n",
      options.frames, unsigned(options.frame_size), bytes / 1e6, options.out_dir.c_str(),
      options.name.c_str(), layout.buffers.size(), layout.params.size(), layout.selection.size(), seconds);
  return 0;
}
