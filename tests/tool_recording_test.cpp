// nebtool recording: segments, frame numbering (gaps, backward jumps, a
// ring) and the per-buffer checks found by decoding, against recordings of
// the fixture writer and nebsynth's list of the faults it injected.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "fixture.h"
#include "pdd.h"
#include "recording_report.h"

using namespace fixture;

namespace {

using CsvReport = std::map<std::string, std::string>;  // "section/index/field" -> value

// Looking up a key that is not there gives an empty string and adds it to the map, so a missing
// field shows up as a failed comparison and not as a crash. Tests that ask whether a field exists
// use count() instead.
CsvReport report(const std::string& dir, const std::vector<std::string>& options) {
  std::vector<std::string> args = {"recording", "REC.01", "--csv"};
  args.insert(args.end(), options.begin(), options.end());
  ProgramRun run = run_program(NEBTOOL_EXE, dir, args);
  EXPECT_EQ(run.status, 0) << run.err;
  CsvReport r;
  std::stringstream in(run.out);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "section,index,field,value");
  while (std::getline(in, line)) {
    // Just the first three commas separate fields, so a value may hold commas itself.
    // "segment,1,frames,3" becomes the key "segment/1/frames" with value "3"; the recording
    // section has no index, hence the double slash in "recording//frames".
    size_t a = line.find(','), b = line.find(',', a + 1), c = line.find(',', b + 1);
    std::string key = line.substr(0, c);
    key[a] = key[b] = '/';
    r[key] = line.substr(c + 1);
  }
  return r;
}

// The directory name is fixed, so a test makes one such recording per temporary directory.
std::string nebsynth(const TempDir& tmp, const std::vector<std::string>& options) {
  std::string dir = tmp.file("data");
  std::vector<std::string> args = {"--out", dir,        "--buffers", "8",         "--params",
                                   "30",    "--select", "4",         "--expected"};
  args.insert(args.end(), options.begin(), options.end());
  ProgramRun run = run_program(NEBSYNTH_EXE, tmp.path, args);
  EXPECT_EQ(run.status, 0) << run.err;
  return dir;
}

// Puts the fields of one jump into a single line, so that one comparison covers them and a failure
// shows them together. Jumps count from 0 in reading order, gaps and backward jumps alike. The map
// is not const because looking up a field may add it.
std::string jump(CsvReport& r, int k) {
  std::string j = "jump/" + std::to_string(k) + "/";
  return r[j + "kind"] + " " + r[j + "from"] + " -> " + r[j + "to"] + ", segment " + r[j + "segment"] +
         " offset " + r[j + "offset"];
}

// `head` is a copy, so the caller's bytes stay as they were.
Bytes joined(Bytes head, const std::vector<Bytes>& frames) {
  for (const Bytes& f : frames) head.insert(head.end(), f.begin(), f.end());
  return head;
}

TEST(ToolRecording, SegmentsTruncatedRecordGapsAndBackwardJumps) {
  TempDir tmp;
  // Read in order, the three segments give frames 1 2 3, 4 7 8 and 9 5. That holds one gap, from 4
  // to 7 with 5 and 6 missing, and one step back, from 9 to 5; the steps from 3 to 4 and from 8 to
  // 9 cross a file boundary and are no jumps.
  Bytes rec1 = joined(dataset_prefix(0, {}), numbered_frames(0x6000, {1, 2, 3}));
  // Adds 100 zero bytes, too few for a record of 24576 bytes. They must be reported as left over
  // and not counted as a fourth frame.
  rec1.resize(rec1.size() + 100);
  write_file(tmp.file("REC.01"), rec1);
  write_segment(tmp.file("REC.02"), {}, numbered_frames(0x6000, {4, 7, 8}));
  write_segment(tmp.file("REC.03"), {}, numbered_frames(0x6000, {9, 5}));
  ASSERT_EQ(mkdir(tmp.file("REC.04").c_str(), 0700), 0);  // ends the recording, as in nebcsv

  CsvReport r = report(tmp.path, {});
  EXPECT_EQ(r["recording//frame_size"], "24576");
  EXPECT_EQ(r["recording//segments"], "3");
  EXPECT_EQ(r["segment/1/frames"], "3");
  EXPECT_EQ(r["segment/1/leftover_bytes"], "100");
  EXPECT_EQ(r["segment/2/frames_read"], "3");
  EXPECT_EQ(r["recording//frames"], "8");
  EXPECT_EQ(r["recording//first_frame"], "1");
  // The last frame is the last one read, not the highest number, which is 9.
  EXPECT_EQ(r["recording//last_frame"], "5");
  EXPECT_EQ(r["recording//gaps"], "1");
  EXPECT_EQ(r["recording//missing_frames"], "2");
  EXPECT_EQ(r["recording//backward_jumps"], "1");
  EXPECT_EQ(r["recording//looks_like_ring"], "0");  // three segments
  EXPECT_EQ(r["unreadable/0/reason"], "REC.04: not a regular file");
  // The offset is that of the frame after the jump, counted in its own file. Both jumps lead to a
  // file's second record, and these files have no prefix, so the offset is one frame size, 0x6000
  // or 24576.
  EXPECT_EQ(jump(r, 0), "gap 4 -> 7, segment 2 offset 24576");
  EXPECT_EQ(jump(r, 1), "backward 9 -> 5, segment 3 offset 24576");

  ProgramRun text = run_program(NEBTOOL_EXE, tmp.path, {"recording", "REC.01"});
  ASSERT_EQ(text.status, 0) << text.err;
  // The size adds up from the prefix of 4198400 bytes, three frames of 24576 and the 100 bytes
  // left over: 4272228.
  for (const char* line :
       {"REC.01       4272228 bytes: dataset prefix, 3 frames, truncated last record of 100 bytes (not "
        "read)\n",
        "Gaps           1 (2 frame numbers missing)\n", "  gap      frame 4 -> 7 in REC.02 at offset 24576\n",
        "  backward frame 9 -> 5 in REC.03 at offset 24576\n", "Ring           no\n",
        "  unreadable   REC.04: not a regular file\n"})
    EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;
}

// Lines "checksum FRAME BUFFER" and "stale FRAME BUFFER" per buffer.
std::map<std::string, int> injected(const std::string& dir) {
  // Keys are "kind/buffer", as in "stale/3". Reading line by line keeps a line without a buffer
  // from taking the first word of the next one.
  std::map<std::string, int> counts;
  std::stringstream in(read_text(dir + "/faults.txt"));
  for (std::string line; std::getline(in, line);) {
    std::stringstream words(line);
    std::string kind, frame, buffer;
    words >> kind >> frame >> buffer;
    counts[kind + "/" + buffer] += 1;
  }
  return counts;
}

TEST(ToolRecording, BufferChecksCountTheInjectedChecksumFaultsAndStaleWords) {
  TempDir tmp;
  std::string dir = nebsynth(tmp, {"--frames", "400", "--checksum-errors", "0.1", "--stale", "0.1"});
  std::map<std::string, int> faults = injected(dir);
  // The same registry is read from inside the recording and from a file of its own, and either way
  // the counts must fit the list of faults.
  for (const char* registry : {"DATASET", "registry.bin"}) {
    CsvReport r = report(dir, {"--registry", registry});
    int total = 0;
    for (int b = 0; b < 8; ++b) {
      std::string k = "buffer/" + std::to_string(b) + "/";
      EXPECT_GT(std::stoi(r[k + "checked"]), 0) << b;
      // faults.txt lists a fault when a read sees it; the recording can end
      // before the half with its last check is read, hence one more.
      for (const char* kind : {"checksum", "stale"}) {
        // The report's fields are named differently from the kinds in faults.txt; the first letter
        // is enough to tell the two apart.
        int counted = std::stoi(r[k + (kind[0] == 'c' ? "checksum_mismatches" : "stale_words")]);
        // A buffer without a listed fault gives 0 here, and the report may then count one at most.
        int listed = faults[std::string(kind) + "/" + std::to_string(b)];
        EXPECT_GE(counted, listed) << kind << " buffer " << b;
        EXPECT_LE(counted, listed + 1) << kind << " buffer " << b;
        total += listed;
      }
    }
    // Makes sure that enough faults were injected for the comparisons to mean something; with
    // none, a report that counted nothing would pass.
    EXPECT_GT(total, 20);
  }
}

TEST(ToolRecording, GapsAcrossSegmentsAreTheInjectedOnes) {
  TempDir tmp;
  std::string dir = nebsynth(tmp, {"--frames", "300", "--segments", "3", "--gaps", "3"});
  std::vector<std::string> gap_frames;
  std::stringstream in(read_text(dir + "/faults.txt"));
  // Reads two words at a time, which fits because gaps are the only faults asked for. A checksum
  // or stale line has three words and would shift the pairs after it.
  for (std::string kind, frame; in >> kind >> frame;)
    if (kind == "gap") gap_frames.push_back(frame);
  ASSERT_EQ(gap_frames.size(), 3u);
  CsvReport r = report(dir, {});
  EXPECT_EQ(r["recording//segments"], "3");
  EXPECT_EQ(r["recording//frames"], "300");
  EXPECT_EQ(r["recording//gaps"], "3");
  EXPECT_EQ(r["recording//backward_jumps"], "0");
  // The span of the numbers less the frames present gives the missing ones: numbers 1 to 310 with
  // 300 frames would leave 10.
  EXPECT_EQ(std::stoll(r["recording//last_frame"]) - std::stoll(r["recording//first_frame"]) + 1 - 300,
            std::stoll(r["recording//missing_frames"]));
  // faults.txt names a gap by the first frame after it, which is the jump's "to". The comparison
  // also ties the order of the jumps to that of the list.
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(r["jump/" + std::to_string(k) + "/to"], gap_frames[k]);
  EXPECT_EQ(r["recording//frame_rate"], "80.000");  // frame numbers, missing ones included
}

TEST(ToolRecording, ARingIsRecognisedAndReadFromItsOldestFrame) {
  TempDir tmp;
  std::string dir = nebsynth(tmp, {"--frames", "100", "--circular"});
  // Read from the start of the file, the ring goes back once, where the newest frame is followed
  // by the oldest. That one step is also what makes it look like a ring.
  CsvReport linear = report(dir, {"--ring", "linear"});
  EXPECT_EQ(linear["recording//backward_jumps"], "1");
  EXPECT_EQ(linear["recording//looks_like_ring"], "1");

  CsvReport ring = report(dir, {"-c"});
  // Read from the oldest frame, the same file has no jump at all: the numbers run from 1 to 100
  // across the end of the file.
  EXPECT_EQ(ring["recording//backward_jumps"], "0");
  EXPECT_EQ(ring["recording//gaps"], "0");
  EXPECT_EQ(ring["recording//first_frame"], "1");
  EXPECT_EQ(ring["recording//last_frame"], "100");
  EXPECT_EQ(ring["recording//oldest_frame"], "1");
  size_t offset = std::stoul(ring["recording//oldest_offset"]);
  Bytes rec = read_file(dir + "/REC.01");
  // Checked before the read, so that a wrong offset fails the test and does not read past the end
  // of the bytes.
  ASSERT_LT(offset + 4, rec.size());
  // A frame starts with its number, so the offset must point straight at frame 1.
  EXPECT_EQ(get_u32(rec, offset), 1u);
  EXPECT_EQ(ring["recording//frame_rate"], "80.000");
}

// The ring decision and the ring warnings are those of convert.
TEST(ToolRecording, RingModesAndTheirWarnings) {
  TempDir tmp;
  std::string ring = nebsynth(tmp, {"--frames", "100", "--circular"});
  write_segment(tmp.file("REC.01"), dataset_prefix(0, {}), numbered_frames(0x6000, {1, 2}));
  // Together with the first file these make one recording of frames 1 to 8: files 2, 3 and 4 hold
  // 3 and 4, 5 and 6, 7 and 8.
  for (uint32_t k = 2; k <= 4; ++k)
    write_segment(tmp.file("REC.0" + std::to_string(k)), {}, numbered_frames(0x6000, {2 * k - 1, 2 * k}));
  // Goes back once, from 7 to 1, as a ring does, but its ends do not join: a ring starting at 5
  // would have to end at 4. Read from frame 1 the order is 1 2 9 5 6 7, which gives the gap of 6
  // numbers after 2 and the step back from 9 to 5, and so the three warnings expected below.
  write_segment(tmp.file("BAD.01"), dataset_prefix(0, {}), numbered_frames(0x6000, {5, 6, 7, 1, 2, 9}));
  const std::string look =
      "nebtool: warning: REC.01: the frame numbers look like a ring (they go back once, to the oldest "
      "frame); "
      "convert with -c or --ring auto\n";
  struct Case {
    std::string dir;
    std::vector<std::string> args;
    // An empty first_frame means that the case does not check it.
    std::string circular, first_frame;
    // The whole error output, not a part of it: an empty string demands that there be no warning.
    std::string warnings;
  };
  const Case cases[] = {
      {ring, {"REC.01", "--ring", "auto"}, "1", "1", ""},
      {ring, {"REC.01"}, "1", "1", ""},  // --ring auto
      {ring, {"REC.01", "--ring", "linear"}, "0", "", look},
      {tmp.path,
       {"REC.01", "-c"},
       "1",
       "1",
       "nebtool: warning: REC.01: read as a ring, so only this file is read (the recording has 4 "
       "segments)\n"},
      {tmp.path, {"REC.01", "--ring", "auto"}, "0", "1", ""},  // four files are no ring
      {tmp.path,
       {"BAD.01", "--ring", "circular"},
       "1",
       "1",
       "nebtool: warning: BAD.01: 1 gap in the frame numbering, 6 frame numbers missing (the first gap "
       "after frame 2, before frame 9)\n"
       "nebtool: warning: BAD.01: does not look like a ring: frame 5 at the start of the file does not "
       "follow frame 9 at its end (convert without -c)\n"
       "nebtool: warning: BAD.01: the frame numbers go back once\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"recording", "--csv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramRun run = run_program(NEBTOOL_EXE, c.dir, args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("recording,,circular," + c.circular + "\n"), std::string::npos) << run.out;
    if (!c.first_frame.empty()) {
      EXPECT_NE(run.out.find("recording,,first_frame," + c.first_frame + "\n"), std::string::npos) << run.out;
    }
    EXPECT_EQ(run.err, c.warnings) << c.args.back();
  }
  // The text report names the decision.
  ProgramRun text = run_program(NEBTOOL_EXE, ring, {"recording", "REC.01", "--ring=auto"});
  EXPECT_NE(text.out.find("Recording      REC.01 (ring, --ring auto)\n"), std::string::npos) << text.out;
}

TEST(ToolRecording, UnusableRecordingsAndRegistries) {
  TempDir tmp;
  // A first segment must hold the dataset header, which 5000 bytes cannot.
  write_file(tmp.file("TINY.01"), Bytes(5000, 0));
  // A segment number other than 1 means no header is expected, so the complaint is about the
  // missing frame marker and not about the header.
  write_file(tmp.file("RAW.02"), Bytes(100, 0));
  // The prefix holds an empty registry. The recording can be read without a registry, but asking
  // for the embedded one must fail.
  write_segment(tmp.file("REC.01"), dataset_prefix(0, {}), numbered_frames(0x6200, {1, 2}));
  // Later segments have no prefix and so no registry to offer.
  write_segment(tmp.file("REC.02"), {}, numbered_frames(0x6200, {3, 4}));
  // A registry file cut short, beside a recording whose embedded registry
  // is whole: the file's bytes are checked alone.
  Bytes whole = build_registry(robust_registry());
  write_segment(tmp.file("GOOD.01"), dataset_prefix(0, whole), numbered_frames(0x6200, {1, 2}));
  write_file(tmp.file("short.bin"), Bytes(whole.begin(), whole.begin() + 100));
  struct Case {
    std::vector<std::string> args;
    // In these cases 1 is a mistake in the command line and 2 an input that cannot be used.
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"recording", "NONE.01"}, 2, "NONE.01: cannot be opened: No such file or directory"},
      {{"recording", "TINY.01"}, 2, "TINY.01: 5000 bytes, shorter than the dataset header"},
      {{"recording", "RAW.02"}, 2, "RAW.02: not a recording: too short, or no frame marker"},
      {{"recording", "RECORDING"}, 2, "RECORDING: no segment number"},
      {{"recording", "REC.01", "--registry", "DATASET"},
       2,
       "REC.01 (embedded registry): registry refused: not a registry"},
      {{"recording", "REC.02", "--registry", "DATASET"}, 2, "--registry DATASET needs the first segment"},
      {{"recording", "REC.01", "--registry", "none.bin"}, 2, "none.bin: No such file or directory"},
      {{"recording", "GOOD.01", "--registry", "short.bin"},
       2,
       "short.bin: registry refused: the file ends after 100 bytes, before the end of its size"},
      {{"recording"}, 1, "give a recording segment"},
      {{"recording", "REC.01", "--registry"}, 1, "option --registry needs a value"},
  };
  for (const Case& c : cases) {
    ProgramRun run = run_program(NEBTOOL_EXE, tmp.path, c.args);
    EXPECT_EQ(run.status, c.status) << c.args.back() << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args.back() << ": " << run.err;
  }
}

// Names are compared by whole words, split at underscores or dots. Shared words at the start are
// taken first, as in FCC1_AIL, and otherwise those at the end, as in ENG2. If nothing is shared,
// the first name stands with the number of the others: three names give "and 2 more".
TEST(ToolRecording, BufferNamesAreTheWordsTheirParametersNamesShare) {
  struct Case {
    std::vector<std::string> names;
    std::string name;
  } cases[] = {
      {{"ADC1_BARO_ALT", "ADC1_CAS", "ADC1_MODE"}, "ADC1"},
      {{"EGT_ENG2", "N1_ENG2", "STATUS_ENG2"}, "ENG2"},
      {{"FCC1_AIL_POS", "FCC1_AIL_CMD"}, "FCC1_AIL"},
      {{"GEAR", "GEAR_DOWN"}, "GEAR"},
      {{"nav.gps.alt", "nav.gps.lat", "nav.ins.lat"}, "nav"},
      {{"PITCH_CMD"}, "PITCH_CMD"},
      {{"ADC1_CAS", "ADC10_CAS"}, "CAS"},  // ADC1 and ADC10 are other words
      {{"ADC1_X", "ADC10_Y", "IRU1_Z"}, "ADC1_X and 2 more"},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(shared_name(c.names), c.name) << c.name;
}

TEST(ToolRecording, DictionaryNamesTheBuffers) {
  TempDir tmp;
  std::string dir = nebsynth(tmp, {"--frames", "100", "--dict"});
  // The dictionary's names by buffer (its Chan and Func).
  std::map<std::string, std::vector<std::string>> names;
  std::stringstream dict(read_text(dir + "/dictionary.csv"));
  std::string line;
  // The first line holds the column headings and is dropped.
  std::getline(dict, line);
  while (std::getline(dict, line)) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    // Stops after five fields, because the ones needed are the first, third and fifth; commas
    // further along the line do not matter.
    for (std::string x; f.size() < 5 && std::getline(fields, x, ',');) f.push_back(x);
    // The key is channel then function, the reverse of their order in the file, to match the
    // lookup by the report's chan and func below.
    names[f[2] + "/" + f[0]].push_back(f[4]);
  }
  CsvReport r = report(dir, {"--registry", "DATASET", "--dict", "dictionary.csv"});
  std::set<std::string> seen;
  for (int b = 0; b < 8; ++b) {
    std::string k = "buffer/" + std::to_string(b) + "/";
    std::string name = r[k + "name"];
    // nebsynth names a buffer's parameters UNIT_SIGNAL or SIGNAL_UNIT: the
    // buffer's name is the unit, in every name of its parameters.
    EXPECT_TRUE(std::regex_match(name, std::regex("[A-Z]+[0-9]"))) << name;
    const std::vector<std::string>& of = names[r[k + "chan"] + "/" + r[k + "func"]];
    // An empty list would let the loop below pass without comparing a name.
    ASSERT_FALSE(of.empty()) << b;
    for (const std::string& n : of)
      EXPECT_TRUE(n.rfind(name + "_", 0) == 0 ||
                  (n.size() > name.size() &&
                   n.compare(n.size() - name.size() - 1, std::string::npos, "_" + name) == 0))
          << n << " in buffer " << name;
    seen.insert(name);
  }
  // Eight buffers with eight different names: a name shared by two buffers would make the set
  // smaller.
  EXPECT_EQ(seen.size(), 8u);
  // Without --dict no names; the text and the page carry them too.
  EXPECT_EQ(report(dir, {"--registry", "DATASET"}).count("buffer/0/name"), 0u);
  ProgramRun run = run_program(
      NEBTOOL_EXE, dir,
      {"recording", "REC.01", "--registry", "DATASET", "--dict", "dictionary.csv", "--html", "health.html"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string b0 = r["buffer/0/name"];
  // The heading of the last column appears in the text report when a dictionary is given.
  EXPECT_NE(run.out.find(" stale name\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" " + b0 + "\n"), std::string::npos) << run.out;
  std::string html = read_text(dir + "/health.html");
  EXPECT_NE(html.find(">" + b0 + " (buffer 0)<title>" + b0 + ": buffer 0 ("), std::string::npos);
  EXPECT_NE(html.find("<td>" + b0 + "</td></tr>"), std::string::npos);

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"--dict", "dictionary.csv"}, 1, "recording: --dict needs --registry"},
      {{"--registry", "DATASET", "--dict", "none.csv"}, 2, "none.csv: No such file or directory"},
      {{"--registry", "DATASET", "--dict", "select.cfg"}, 2, "select.cfg:1: "},
      {{"--registry", "DATASET", "--dict", "dictionary.csv", "--html", "dict.html"},
       1,
       "dict.html: is dictionary.csv, an input of this run"},
  };
  // The link ends in .html, so it passes as a page name and is refused for being the dictionary
  // itself. It is made after the run that writes health.html, and nothing may be written to it.
  ASSERT_EQ(link((dir + "/dictionary.csv").c_str(), (dir + "/dict.html").c_str()), 0);
  for (const Case& c : cases) {
    std::vector<std::string> args = {"recording", "REC.01"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramRun bad = run_program(NEBTOOL_EXE, dir, args);
    EXPECT_EQ(bad.status, c.status) << bad.err;
    EXPECT_NE(bad.err.find(c.message), std::string::npos) << bad.err;
  }
}

}  // namespace

// A buffer of a checksum kind other than 1 and 2 is checked against the seed
// word: frames sealed that way pass, and the report names the check so.
TEST(ToolRecording, BuffersOfOtherChecksumKindsAreCheckedAgainstTheSeedWord) {
  TempDir tmp;
  RegistrySpec desc = robust_registry();
  // Changed before the areas and the registry are built: both come from `desc`, so the frames are
  // sealed by the same rule that the recording's registry declares.
  desc.tables[TABLE_BUFFERS][2][3] = 5;  // B2: neither running sums nor CRC-32
  std::vector<Bytes> frames;
  for (uint32_t f = 1; f <= 6; ++f) {
    Bytes area = robust_area(desc, f);
    Bytes frame = make_frame(0x6200, f);
    // Copies the 0x400 bytes at 0x3000 of the area to the same place in the frame; the rest of the
    // frame stays as make_frame left it.
    put_area_bytes(frame, 0x6200, 0x3000, &area[0x3000], 0x400);
    frames.push_back(frame);
  }
  write_segment(tmp.file("REC.01"), dataset_prefix(0, build_registry(desc)), frames);

  CsvReport r = report(tmp.path, {"--registry", "DATASET"});
  EXPECT_EQ(r["buffer/2/checksum_kind"], "5");
  // Has to be checked along with the mismatches: a buffer that was skipped would show zero
  // mismatches too.
  EXPECT_NE(r["buffer/2/checked"], "0");
  EXPECT_EQ(r["buffer/2/checksum_mismatches"], "0");
  ProgramRun text = run_program(NEBTOOL_EXE, tmp.path, {"recording", "REC.01", "--registry", "DATASET"});
  ASSERT_EQ(text.status, 0) << text.err;
  // The three kinds of check appear side by side, as the change above touched just one buffer of
  // the registry.
  for (const char* label : {" running sums ", " CRC-32 ", " seed word "})
    EXPECT_NE(text.out.find(label), std::string::npos) << label << text.out;
  // No buffer may be listed as having no check.
  EXPECT_EQ(text.out.find(" none "), std::string::npos) << text.out;
}
