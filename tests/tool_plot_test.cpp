// nebtool plot and nebtool recording --html over nebsynth recordings with
// known faults: the pages are well-formed, the shaded stretches are the
// frames whose status says so (and the bands the missing frame numbers),
// the health lanes lie at the injected gaps and checksum errors, the same
// inputs give the same bytes, and a headless browser draws both pages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <sstream>

#include "fixture.h"

using namespace fixture;

namespace {

// Any failure of stat counts as absent, so a file behind an unreadable directory reads as missing
// too. A directory counts as present.
bool exists(const std::string& path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0;
}

// Copies the bytes unchanged, line ends included, so comparing two results with EXPECT_EQ compares
// the files byte for byte.
std::string text_of(const std::string& path) {
  Bytes b = read_file(path);
  return std::string(b.begin(), b.end());
}

// Writes a recording into a new directory `name` under the temporary one and returns its path. A
// value-returning function cannot use ASSERT, so a failed run is recorded by EXPECT and the
// calling test goes on with whatever files there are.
std::string nebsynth(const TempDir& tmp, const std::string& name, const std::vector<std::string>& options) {
  std::string dir = tmp.file(name);
  std::vector<std::string> args = {"--out", dir,        "--buffers", "8",          "--params",
                                   "40",    "--select", "6",         "--expected", "--dict"};
  args.insert(args.end(), options.begin(), options.end());
  ProgramRun run = run_program(NEBSYNTH_EXE, tmp.path, args);
  EXPECT_EQ(run.status, 0) << run.err;
  return dir;
}

// Runs the tool through /usr/bin/env, so that a test can set one variable for the child without
// changing its own environment. With no `env` given, a placeholder assignment fills the slot: an
// empty argument there would be taken by env as the name of the program to run.
ProgramRun nebtool(const std::string& dir, const std::vector<std::string>& args,
                   const std::string& env = "") {
  std::vector<std::string> all = {env.empty() ? "NEBCSV_UNSET_=" : env, NEBTOOL_EXE};
  all.insert(all.end(), args.begin(), args.end());
  return run_program("/usr/bin/env", dir, all);
}

// The output name has to stay the last element: tests copy the list and replace args.back() to
// write another page. File names are relative to the recording's directory, where the tool runs.
const std::vector<std::string> PLOT = {"plot",     "REC.01",     "--registry", "DATASET",
                                       "--select", "select.cfg", "-o",         "plot.html"};

// GTEST_SKIP returns from this helper alone. Without xmllint the test is marked as skipped, yet
// its remaining checks still run and can still fail it.
void expect_well_formed(const std::string& dir, const std::string& page) {
  if (!exists("/usr/bin/xmllint")) GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
  ProgramRun run = run_program("/usr/bin/xmllint", dir, {"--noout", page});
  EXPECT_EQ(run.status, 0) << run.err;
  // A warning from xmllint can leave the status at 0, so its error output has to be empty as well.
  EXPECT_EQ(run.err, "");
}

// "class frames" of every mark in a piece of the page, in order.
std::vector<std::string> marks(const std::string& html) {
  std::vector<std::string> out;
  const std::string key = "data-class=\"";
  // For data-class="gap" data-frames="5-7" the result is "gap 5-7". The frames are looked for
  // after the class, so the page has to write the two attributes in that order; 13 is the length
  // of data-frames=" with its quote.
  for (size_t at = html.find(key); at != std::string::npos; at = html.find(key, at + 1)) {
    size_t a = at + key.size(), b = html.find('"', a);
    size_t f = html.find("data-frames=\"", b) + 13, g = html.find('"', f);
    out.push_back(html.substr(a, b - a) + " " + html.substr(f, g - f));
  }
  return out;
}

// The plot panels' SVG, one string each.
std::vector<std::string> panels(const std::string& html) {
  std::vector<std::string> out;
  // A piece runs from the role attribute to the next closing svg tag, so the start of the opening
  // tag is lost. That does no harm, as marks() looks for attributes and does not parse elements.
  // The pieces keep the page's order, which lets a test pair piece c with column c.
  for (size_t at = html.find("role=\"img\""); at != std::string::npos; at = html.find("role=\"img\"", at + 1))
    out.push_back(html.substr(at, html.find("</svg>", at) - at));
  return out;
}

// expected.csv's rows: frame number and, per selected parameter, its status.
struct Row {
  uint32_t frame;
  // Entry k belongs to the k-th selected parameter, and so to the k-th panel of the plot.
  std::vector<uint32_t> status;
};

// Expects rows from the first line on: a heading would make stoul throw.
std::vector<Row> expected_rows(const std::string& dir) {
  std::vector<Row> rows;
  std::stringstream in(text_of(dir + "/expected.csv"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> f;
    // Splits at comma and space. For the last field `comma` is npos and the count passed to substr
    // is huge, which substr cuts to the end of the line; the field is therefore stored before the
    // loop is left.
    for (size_t at = 0;;) {
      size_t comma = line.find(", ", at);
      f.push_back(line.substr(at, comma - at));
      if (comma == std::string::npos) break;
      at = comma + 2;
    }
    Row r{uint32_t(std::stoul(f[0])), {}};
    // Statuses are hexadecimal and stand in every second field from the fourth on: a line of six
    // fields gives two statuses, from fields 3 and 5 counted from 0.
    for (size_t k = 3; k < f.size(); k += 2) r.status.push_back(uint32_t(std::stoul(f[k], nullptr, 16)));
    rows.push_back(r);
  }
  return rows;
}

const char* kind_of(uint32_t status) {
  // The two bits are read together, since both set is a kind of its own and not stale plus
  // checksum. Status 0x0D gives 12 and so nodata, 0x06 gives 4 and so checksum, and 0x01 has
  // neither bit and ends as flagged. They win over the other bits, so a frame has one kind at
  // most.
  switch (status & 12) {
    case 12:
      return "nodata";
    case 8:
      return "stale";
    case 4:
      return "checksum";
  }
  return status != 0 ? "flagged" : nullptr;
}

// Writes frames the way the page's data-frames does: 5 and 5 give "5", 5 and 7 give "5-7".
std::string range(uint32_t a, uint32_t b) {
  return a == b ? std::to_string(a) : std::to_string(a) + "-" + std::to_string(b);
}

// The stretches of column `c` the rows give: runs of one kind over frames
// that follow each other, in the order they start; then the gaps.
std::vector<std::string> stretches_from_rows(const std::vector<Row>& rows, size_t c) {
  // Frames 4 and 5 stale, 6 checksum and 8 stale give "stale 4-5", "checksum 6", "stale 8". The
  // page must list its marks in the same order, because the test compares the two lists as they
  // stand.
  std::vector<std::string> out;
  std::map<std::string, std::pair<uint32_t, uint32_t>> open;  // kind -> first, last frame
  std::vector<std::pair<size_t, std::string>> order;
  // Where in `out` the latest run of a kind stands. A run is entered when it starts and its text
  // is rewritten there as it grows, which keeps the list in order of first frames.
  std::map<std::string, size_t> slot;
  for (const Row& r : rows) {
    const char* k = kind_of(r.status[c]);
    if (k == nullptr) continue;
    auto it = open.find(k);
    // A run goes on only if its last frame is the one just before. A good frame, a frame of
    // another kind or a hole in the numbering thus ends it, without any step that closes runs.
    if (it != open.end() && it->second.second + 1 == r.frame) {
      it->second.second = r.frame;
      out[slot[k]] = std::string(k) + " " + range(it->second.first, r.frame);
    } else {
      open[k] = {r.frame, r.frame};
      slot[k] = out.size();
      out.push_back(std::string(k) + " " + range(r.frame, r.frame));
    }
  }
  // Rows 4 and 7 next to each other give "gap 5-6". Gaps do not depend on the column, so each
  // panel is expected to repeat the same ones after its own stretches.
  for (size_t i = 1; i < rows.size(); ++i)
    if (rows[i].frame > rows[i - 1].frame + 1)
      out.push_back("gap " + range(rows[i - 1].frame + 1, rows[i].frame - 1));
  return out;
}

// The seed matters: the end of the test demands that checksum, stale, nodata and gap each turn up
// in some panel. Changing the seed, the frame count or the rates can break that demand although
// the page is right.
TEST(ToolPlot, ShadedStretchesAreTheFramesTheStatusesMark) {
  TempDir tmp;
  std::string dir = nebsynth(
      tmp, "faulty",
      {"--frames", "600", "--checksum-errors", "0.02", "--stale", "0.02", "--gaps", "3", "--seed", "7"});
  ProgramRun run = nebtool(dir, PLOT);
  ASSERT_EQ(run.status, 0) << run.err;
  // Gaps are reported as a warning on the error output, while the exit status stays 0.
  EXPECT_NE(run.err.find("3 gaps in the frame numbering"), std::string::npos) << run.err;
  expect_well_formed(dir, "plot.html");
  std::string html = text_of(dir + "/plot.html");
  std::vector<Row> rows = expected_rows(dir);
  std::vector<std::string> drawn = panels(html);
  // One panel per selected parameter. It is an ASSERT because the loop below uses the panel's
  // number as an index into the statuses of the rows.
  ASSERT_EQ(drawn.size(), rows[0].status.size());
  std::set<std::string> kinds;
  for (size_t c = 0; c < drawn.size(); ++c) {
    std::vector<std::string> want = stretches_from_rows(rows, c);
    EXPECT_EQ(marks(drawn[c]), want) << "panel " << c;
    for (const std::string& m : want) kinds.insert(m.substr(0, m.find(' ')));
  }
  // The recording has every kind the test looks for.
  for (const char* k : {"checksum", "stale", "nodata", "gap"}) EXPECT_EQ(kinds.count(k), 1u) << k;
  // The statistics: the share of frames with status 0.
  EXPECT_NE(html.find("<h2>Statistics</h2>"), std::string::npos);
}

TEST(ToolPlot, CleanRecordingHasNoShadingButTheStart) {
  TempDir tmp;
  std::string dir = nebsynth(tmp, "clean", {"--frames", "300"});
  ProgramRun run = nebtool(dir, PLOT);
  ASSERT_EQ(run.status, 0) << run.err;
  // With no faults injected there must be no warning either.
  EXPECT_EQ(run.err, "");
  std::string html = text_of(dir + "/plot.html");
  for (const std::string& panel : panels(html))
    for (const std::string& m : marks(panel)) {
      // Only the frames before a buffer's first check, or a Status
      // parameter's own word.
      EXPECT_TRUE(m.rfind("nodata 1", 0) == 0 || m.rfind("flagged ", 0) == 0) << m;
    }
  // These two searches cover the whole page, not just the panels, so a mark outside the drawings
  // would be found too.
  EXPECT_EQ(html.find("data-class=\"checksum\""), std::string::npos);
  EXPECT_EQ(html.find("data-class=\"gap\""), std::string::npos);
}

// The page made with one thread is the reference, and the others must equal it byte for byte. As
// they are written under other names, the page cannot contain its own file name either.
TEST(ToolPlot, SameInputsSameBytesOnAnyThreadCount) {
  TempDir tmp;
  std::string dir = nebsynth(
      tmp, "d", {"--frames", "2500", "--checksum-errors", "0.01", "--gaps", "2", "--frame-size", "0x6000"});
  ASSERT_EQ(nebtool(dir, PLOT, "NEBCSV_THREADS=1").status, 0);
  std::string one = text_of(dir + "/plot.html");
  std::vector<std::string> args = PLOT;
  args.back() = "again.html";
  ASSERT_EQ(nebtool(dir, args, "NEBCSV_THREADS=4").status, 0);
  EXPECT_EQ(text_of(dir + "/again.html"), one);
  // NEBCSV_FULL_DECODE may change how the frames are decoded, but not one byte of the result.
  args.back() = "full.html";
  ASSERT_EQ(nebtool(dir, args, "NEBCSV_FULL_DECODE=1").status, 0);
  EXPECT_EQ(text_of(dir + "/full.html"), one);
  // A dash as output name sends the page to standard output, where nothing else may be printed.
  args.back() = "-";
  ProgramRun out = nebtool(dir, args);
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, one);
}

TEST(ToolPlot, DictionaryUnitsLabelsPicksCutsAndIsoTime) {
  TempDir tmp;
  std::string dir = nebsynth(tmp, "d", {"--frames", "400"});
  // The two cuts are given in different forms, a frame number and a time with the day of the year;
  // day 123 of 2024 is 2 May. At 12.5 ms a frame, frame 100 lies 99 steps after frame 1, or 1.2375
  // s, shown as 1.237. Frame 241 lies 240 steps after it, exactly 3 s, and is kept, so --to
  // includes its own time.
  ProgramRun run = nebtool(dir, {"plot", "REC.01", "--registry", "DATASET", "--dict", "dictionary.csv",
                                 "--pick", "*STATUS*", "--pick", "*VERT_SPEED", "--from", "100", "--to",
                                 "123:14:05:03", "--time", "iso", "-o", "plot.html"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string html = text_of(dir + "/plot.html");
  EXPECT_NE(html.find("FCC1_VERT_SPEED <span class=\"unit\">[ft/min]</span>"), std::string::npos);
  EXPECT_NE(html.find(">NORMAL (0)</text>"), std::string::npos);               // an enumeration's axis
  // The first tick: the first round time after frame 100's (14:05:01.237),
  // 13 frames of 12.5 ms after it.
  EXPECT_NE(html.find(">2024-05-02T14:05:01.4</text>"), std::string::npos);
  EXPECT_NE(html.find(">frame 113</text>"), std::string::npos);
  // Ticks after the first are labelled with the time alone, without the date.
  EXPECT_NE(html.find(">14:05:02.0</text>"), std::string::npos);
  // 14:05:03 is frame 241's time: frames 100 to 241.
  EXPECT_NE(html.find("142 frames drawn, frame 100 at 2024-05-02T14:05:01.237 to frame 241<"),
            std::string::npos);
}

TEST(ToolPlot, ErrorsNameTheFileAndTheReasonAndLeaveTheTarget) {
  TempDir tmp;
  std::string dir = nebsynth(tmp, "d", {"--frames", "50"});
  // An older page stands at the target, so that each failing run can be shown to leave it as it
  // was.
  write_file(dir + "/plot.html", Bytes{'o', 'l', 'd'});
  // The directory lacks write permission, so no page can be created in it. Root is not held back
  // by that, which is why the check further down is left out for root.
  mkdir((dir + "/locked").c_str(), 0500);
  // A hard link gives an input a second name, so the tool has to compare the files and not their
  // names. The alias has no extension; a name ending in .cfg is refused earlier, for its ending.
  ASSERT_EQ(link((dir + "/select.cfg").c_str(), (dir + "/alias").c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    // In these cases 1 stands for a wrong command line and 2 for an input that cannot be used or
    // leaves nothing to draw; the locked directory below gives 3, for a page that cannot be
    // written.
    int status;
    std::string message;
  } cases[] = {
      {{"plot"}, 1, "plot: no recording given"},
      {{"plot", "REC.01", "--registry", "DATASET", "-o", "plot.html"}, 1, "give one of --select"},
      {{"plot", "REC.01", "--registry", "DATASET", "--select", "select.cfg"}, 1, "-o PLOT.html is needed"},
      {{"plot", "REC.01", "--registry", "DATASET", "--pick", "X*", "-o", "plot.html"},
       1,
       "--pick needs --dict"},
      {{"plot", "REC.01", "--registry", "DATASET", "--select", "select.cfg", "--time", "gps", "-o", "p.html"},
       1,
       "--time takes irig or iso, not 'gps'"},
      {{"plot", "REC.01", "--registry", "DATASET", "--select", "select.cfg", "-o", "select.cfg"},
       1,
       "plot: select.cfg: .cfg names no page: give -o NAME.html"},
      {{"plot", "REC.01", "--registry", "DATASET", "--select", "select.cfg", "-o", "alias"},
       1,
       "alias: is select.cfg, an input of this run"},
      {{"plot", "NONE.01", "--registry", "DATASET", "--select", "select.cfg", "-o", "plot.html"},
       2,
       "NONE.01"},
      {{"plot", "REC.01", "--registry", "select.cfg", "--select", "select.cfg", "-o", "plot.html"},
       2,
       "select.cfg looks like a selection file, not a registry"},
      {{"plot", "REC.01", "--registry", "DATASET", "--select", "select.cfg", "--from", "9000", "-o",
        "plot.html"},
       2,
       "plot: REC.01: --from 9000 keeps no frame"},
  };
  for (const Case& c : cases) {
    ProgramRun run = nebtool(dir, c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(text_of(dir + "/plot.html"), "old");
  }
  if (geteuid() != 0) {
    ProgramRun run = nebtool(
        dir, {"plot", "REC.01", "--registry", "DATASET", "--select", "select.cfg", "-o", "locked/plot.html"});
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("locked/plot.html"), std::string::npos) << run.err;
  }
  ProgramRun run = nebtool(dir, {"plot", "--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("Usage: nebtool plot REC.01"), std::string::npos);
}

// ------------------------------------------------------------ the health page

// Per buffer, the frames its lane marks with `kind`.
std::map<int, std::set<uint32_t>> lane_frames(const std::string& html, const std::string& kind) {
  std::map<int, std::set<uint32_t>> out;
  const std::string key = "<g data-buffer=\"";
  for (size_t at = html.find(key); at != std::string::npos; at = html.find(key, at + 1)) {
    // stoi stops at the quote that closes the attribute, so the text after the number does no
    // harm.
    int b = std::stoi(html.substr(at + key.size()));
    // The lane ends at the first closing g tag, so a lane must not hold groups of its own.
    std::string group = html.substr(at, html.find("</g>", at) - at);
    for (const std::string& m : marks(group)) {
      // The space after the kind makes it match as a whole word.
      if (m.rfind(kind + " ", 0) != 0) continue;
      std::string frames = m.substr(kind.size() + 1);
      size_t dash = frames.find('-');
      // stoul stops at the dash: "5-7" gives 5 here and 7 from the rest, and frames 5, 6 and 7 are
      // entered. Without a dash the first frame is also the last.
      uint32_t first = uint32_t(std::stoul(frames)),
               last = dash == std::string::npos ? first : uint32_t(std::stoul(frames.substr(dash + 1)));
      for (uint32_t f = first; f <= last; ++f) out[b].insert(f);
    }
  }
  return out;
}

TEST(ToolRecordingHtml, LanesLieAtTheInjectedGapsAndChecksumErrors) {
  TempDir tmp;
  std::string dir = nebsynth(
      tmp, "faulty",
      {"--frames", "600", "--checksum-errors", "0.02", "--stale", "0.02", "--gaps", "3", "--seed", "3"});
  // The same report without --html, to compare the standard output with.
  ProgramRun plain = nebtool(dir, {"recording", "REC.01", "--registry", "DATASET"});
  ProgramRun run = nebtool(dir, {"recording", "REC.01", "--registry", "DATASET", "--html", "health.html"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, plain.out);  // the report on standard output stays as it is
  expect_well_formed(dir, "health.html");
  std::string html = text_of(dir + "/health.html");

  // The numbering lane: the missing numbers of each gap nebsynth made.
  std::vector<std::string> gaps, want;
  // Cuts the page before the buffer section, so the marks of the buffer lanes do not mix with
  // those of the numbering.
  std::string numbering = html.substr(0, html.find("<h2>Message buffers"));
  for (const std::string& m : marks(numbering)) gaps.push_back(m);
  std::vector<Row> rows = expected_rows(dir);
  for (size_t i = 1; i < rows.size(); ++i)
    if (rows[i].frame > rows[i - 1].frame + 1)
      want.push_back("gap " + range(rows[i - 1].frame + 1, rows[i].frame - 1));
  EXPECT_EQ(gaps, want);
  // Guards against two empty lists that would agree with each other.
  ASSERT_EQ(want.size(), 3u);

  // The buffer lanes: a buffer's check finds the fault in the frame its
  // message arrives, which is at most a rate group's period (8 frames
  // here) before the frame its bad half is swapped in (faults.txt's frame).
  std::map<std::string, std::map<int, std::set<uint32_t>>> faults;
  std::stringstream in(text_of(dir + "/faults.txt"));
  std::string kind;
  while (in >> kind) {
    uint32_t frame = 0;
    int buffer = 0;
    in >> frame;
    // Gap lines have no buffer. Reading one would run into the next line's word, fail and end the
    // loop early, losing the faults after it.
    if (kind == "gap") continue;
    in >> buffer;
    faults[kind][buffer].insert(frame);
  }
  // The first 16 frame numbers from the end of a gap: after a gap that ends at 103, that is 104 to
  // 119. A mark there is accepted below even if faults.txt lists no fault for it.
  std::set<uint32_t> after_gap;
  for (const Row& r : rows)
    for (size_t i = 1; i < rows.size(); ++i)
      if (rows[i].frame > rows[i - 1].frame + 1 && r.frame >= rows[i].frame && r.frame < rows[i].frame + 16)
        after_gap.insert(r.frame);
  for (const std::string k : {"checksum", "stale"}) {
    std::map<int, std::set<uint32_t>> lanes = lane_frames(html, k);
    // With no faults listed, the loop over them would pass without checking anything.
    ASSERT_FALSE(faults[k].empty()) << k;
    for (const auto& [buffer, frames] : faults[k])
      for (uint32_t f : frames) {
        bool near = false;
        // A fault at frame 20 is satisfied by a mark from 12 to 20. The condition d < f stops the
        // unsigned subtraction at frame 1, so a fault at frame 3 looks at 3, 2 and 1.
        for (uint32_t d = 0; d <= 8 && d < f; ++d) near = near || lanes[buffer].count(f - d) != 0;
        EXPECT_TRUE(near) << k << " fault in buffer " << buffer << " at frame " << f;
      }
    // The other direction: a mark at frame 12 needs a fault of the same kind and buffer from 12 to
    // 20, or a gap shortly before it. Without this half, a page that marked every frame would
    // pass.
    for (const auto& [buffer, frames] : lanes)
      for (uint32_t f : frames) {
        bool near = after_gap.count(f) != 0;
        for (uint32_t d = 0; d <= 8; ++d) near = near || faults[k][buffer].count(f + d) != 0;
        EXPECT_TRUE(near) << k << " mark in buffer " << buffer << " at frame " << f << " without a fault";
      }
  }
}

TEST(ToolRecordingHtml, RingReturnAndTheRecordingWithoutRegistry) {
  TempDir tmp;
  std::string dir = nebsynth(tmp, "ring", {"--frames", "200", "--circular"});
  ProgramRun run = nebtool(dir, {"recording", "REC.01", "-c", "--html", "ring.html"});
  ASSERT_EQ(run.status, 0) << run.err;
  expect_well_formed(dir, "ring.html");
  std::string html = text_of(dir + "/ring.html");
  std::vector<std::string> m = marks(html);
  // The seam of the ring is the one mark; neither a gap nor a backward jump may be drawn beside
  // it.
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].rfind("ring ", 0), 0u) << m[0];
  EXPECT_EQ(html.find("<g data-buffer"), std::string::npos);  // no registry, no buffer lanes
  EXPECT_NE(html.find("(reading starts there)"), std::string::npos);
  // Read linearly, the ring's oldest frame is a backward jump.
  ASSERT_EQ(nebtool(dir, {"recording", "REC.01", "--ring", "linear", "--html", "linear.html"}).status, 0);
  m = marks(text_of(dir + "/linear.html"));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].rfind("backward ", 0), 0u) << m[0];
  // The page is not one of the inputs, by any name.
  run = nebtool(dir, {"recording", "REC.01", "--html", "REC.01"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("REC.01: .01 names no page: give --html NAME.html"), std::string::npos) << run.err;
  // The alias has no extension, so it gets past the check of the ending and reaches the comparison
  // of the files.
  ASSERT_EQ(link((dir + "/REC.01").c_str(), (dir + "/alias").c_str()), 0);
  run = nebtool(dir, {"recording", "REC.01", "--html", "alias"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("alias: is REC.01, an input of this run"), std::string::npos) << run.err;
}

// ------------------------------------------------------------ in a browser

// The share of a PNG's pixels that are not white, by /usr/bin/python3 with
// zlib alone (8-bit RGB or RGBA, not interlaced).
const char PNG_INK[] = R"(
import sys, zlib, struct
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
at, idat = 8, b''
while at < len(data):
    n, kind = struct.unpack('>I4s', data[at:at + 8])
    body = data[at + 8:at + 8 + n]
    if kind == b'IHDR':
        w, h, depth, colour = struct.unpack('>IIBB', body[:10])
    if kind == b'IDAT':
        idat += body
    at += 12 + n
bpp = {2: 3, 6: 4}[colour]
raw = zlib.decompress(idat)
stride = w * bpp
prev = bytearray(stride)
ink = 0
for y in range(h):
    f = raw[y * (stride + 1)]
    line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        if f == 1: line[i] = (line[i] + a) & 255
        elif f == 2: line[i] = (line[i] + b) & 255
        elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    for x in range(0, stride, bpp):
        if min(line[x:x + 3]) < 200:
            ink += 1
    prev = line
print(w, h, ink * 1000 // (w * h))
)";

// A script run by python3 unpacks each screenshot, undoes the PNG row filters and counts as ink
// the pixels with a colour channel below 200. It prints width, height and ink per thousand pixels.
TEST(ToolPages, ChromiumDrawsBothPages) {
  const char* chromium = exists("/usr/bin/chromium") ? "/usr/bin/chromium" : nullptr;
  if (chromium == nullptr) GTEST_SKIP() << "chromium is not installed (tools/setup.sh installs it)";
  TempDir tmp;
  std::string dir = nebsynth(tmp, "d", {"--frames", "400", "--checksum-errors", "0.02", "--gaps", "2"});
  ASSERT_EQ(nebtool(dir, PLOT).status, 0);
  ASSERT_EQ(nebtool(dir, {"recording", "REC.01", "--registry", "DATASET", "--html", "health.html"}).status,
            0);
  for (const char* page : {"plot", "health"}) {
    std::string png = dir + "/" + page + ".png";
    // The browser's profile lies in the temporary directory, so the run neither uses nor changes
    // the user's own.
    ProgramRun run =
        run_program(chromium, dir,
                    {"--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + tmp.file("profile"),
                     "--screenshot=" + png, "--window-size=600,400", "file://" + dir + "/" + page + ".html"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(exists(png)) << run.err;
    ProgramRun ink = run_program("/usr/bin/python3", dir, {"-c", PNG_INK, png});
    ASSERT_EQ(ink.status, 0) << ink.err;
    std::stringstream figures(ink.out);
    // If the script's output cannot be read, the figures stay 0 and the checks below fail.
    int w = 0, h = 0, per_mille = 0;
    figures >> w >> h >> per_mille;
    EXPECT_EQ(w, 600) << page;
    EXPECT_EQ(h, 400) << page;
    // The share is rounded down, so passing takes at least 11 per thousand: 2640 of the 240000
    // pixels.
    EXPECT_GT(per_mille, 10) << page << ": the page looks blank";
  }
}

}  // namespace
