// nebtool convert's --from/--to: every form a time column writes selects
// the rows of the equivalent frame cut; a cut that keeps no frame, or a
// time that is none of the recording, is refused with the recording's span
// and leaves the target as it was; --append warns of rows that overlap the
// file's; --changes without parameter columns writes one row.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "run.h"
#include "sink.h"
#include "tool_run.h"
#include "convert_dataset.h"
#include "fixture.h"
#include "inputs.h"

using namespace fixture;

namespace {

// Extra options go after the fixed ones. The names are relative to the dataset folder, where the
// tests read the result back as d.dir + "/" + out.
std::vector<std::string> base_args(const std::vector<std::string>& more, const std::string& out = "out.csv") {
  std::vector<std::string> args = {"REC.01", "--registry", "DATASET", "--select", "select.cfg", "-o", out};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

using Record = std::vector<std::string>;

// The first `count` fields of every line: the frame and time columns,
// which hold no comma and no quote.
std::vector<Record> leading_fields(const std::string& text, size_t count) {
  // The header line becomes rows[0], so rows[n] is the n-th row of data. Reading stops after
  // `count` fields, so commas in later columns do no harm; a line with fewer fields gives a
  // shorter record.
  std::vector<Record> rows;
  std::stringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    Record row;
    std::stringstream fields(line);
    std::string field;
    while (row.size() < count && std::getline(fields, field, ',')) row.push_back(field);
    rows.push_back(row);
  }
  return rows;
}

// Finds ".tmp" anywhere in a name, so numbered temporary files count as well. Subfolders are not
// searched.
bool has_temp_file(const std::string& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().find(".tmp") != std::string::npos) return true;
  return false;
}

// "14:05:03.500000" -> "14:05:03.5", "1.000000" -> "1".
std::string without_trailing_zeros(std::string text) {
  // Without this test a whole number would lose digits that matter: "100" would become "1".
  if (text.find('.') == std::string::npos) return text;
  // The search stops at the point at the latest, so it always finds a character: "1.000000"
  // becomes "1.", and the next line drops the point.
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

// ------------------------------------------------------------ forms

TEST(ToolConvertCuts, ParseEveryForm) {
  // 50700 seconds in microseconds is 50,700,000,000, more than 32 bits hold, hence the LL.
  const int64_t T = (14 * 3600 + 5 * 60) * 1000000LL;  // 14:05:00
  struct Case {
    const char* text;
    Cut::Kind kind;
    Cut::Form form;
    // A day of -1 and a year of 0 mean that the text did not give them.
    int32_t day, year;
    int64_t us;  // time of day, or seconds since the first frame
  };
  // Dates turn into the day of the year: 2 May 2024 is 31 + 29 + 31 + 30 + 2 = 123. The year ends
  // and 1 March check the leap day from both sides. Fractions may have one to six digits, so
  // ".0125" is 12500 microseconds.
  const Case cases[] = {
      {"2024-05-02T14:05:00.0125", Cut::TIME, Cut::ISO, 123, 2024, T + 12500},
      {"2024-05-02 14:05:00", Cut::TIME, Cut::ISO, 123, 2024, T},
      {"2024-12-31T23:59:59.999999", Cut::TIME, Cut::ISO, 366, 2024, 86400000000LL - 1},
      {"2023-12-31T00:00:00", Cut::TIME, Cut::ISO, 365, 2023, 0},
      {"2024-03-01T00:00:00", Cut::TIME, Cut::ISO, 61, 2024, 0},
      {"12.5s", Cut::TIME, Cut::SECONDS, -1, 0, 12500000},
      {"0s", Cut::TIME, Cut::SECONDS, -1, 0, 0},
      {"3.000001s", Cut::TIME, Cut::SECONDS, -1, 0, 3000001},
      {"-0.25s", Cut::TIME, Cut::SECONDS, -1, 0, -250000},
      {"123:14:05:00", Cut::TIME, Cut::IRIG, 123, 0, T},
      {"14:05:00", Cut::TIME, Cut::IRIG, -1, 0, T},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Cut cut;
    ASSERT_TRUE(parse_cut(c.text, cut));
    EXPECT_EQ(cut.kind, c.kind);
    EXPECT_EQ(cut.form, c.form);
    EXPECT_EQ(cut.day, c.day);
    EXPECT_EQ(cut.year, c.year);
    // The one field serves both meanings: the time of day for ISO and IRIG forms, and a signed
    // offset from the first frame for seconds, so "-0.25s" gives -250000.
    EXPECT_EQ(cut.tod_us, c.us);
    EXPECT_EQ(cut.text, c.text);
  }
  // Most of these differ from a valid form in one detail, such as a day the month does not have, a
  // one-digit month, seconds left out, a seventh decimal or a blank before the "s". Accepting one
  // would turn a typing error into a cut at some other place.
  for (const char* bad :
       {"2024-02-30T00:00:00", "2023-02-29T00:00:00", "2024-5-02T14:05:00", "2024-05-02T14:05", "2024-05-02",
        "2024-05-02X14:05:00", "2024-05-02T24:00:00", "2024-05-02T123:14:05:00", "1969-12-31T00:00:00",
        "2024-13-01T00:00:00", "s", "1.s", "1.1234567s", "1ss", "--1s", "0x10s", "12.5 s"}) {
    Cut cut;
    EXPECT_FALSE(parse_cut(bad, cut)) << bad;
  }

  // --from after --to where the two are comparable as given.
  struct Order {
    const char *from, *to;
    bool in_order;
  };
  // The answer is false only if the two texts alone prove the wrong order. Different forms, or a
  // time without a day, count as in order here and are settled later against the recording. Day
  // 124 before 123 is wrong, but 366 before 001 is a recording that runs over the new year.
  const Order orders[] = {
      {"9", "3", false},
      {"3", "3", true},
      {"123:14:05:03", "123:14:05:01", false},
      {"124:00:00:00", "123:23:00:00", false},
      {"366:23:59:59", "001:00:00:01", true},  // the new year
      {"2024-05-02T14:05:03", "2024-05-02 14:05:01", false},
      {"2023-12-31T23:00:00", "2024-01-01T01:00:00", true},
      {"3s", "1s", false},
      {"-1s", "0s", true},
      {"14:10:00", "14:06:00", true},  // placed from the recording
      {"123:14:00:00", "14:00:00", true},
      {"500", "1s", true},
  };
  for (const Order& o : orders) {
    Cut from, to;
    ASSERT_TRUE(parse_cut(o.from, from) && parse_cut(o.to, to));
    EXPECT_EQ(cuts_in_order(from, to), o.in_order) << o.from << " " << o.to;
  }

  // A time of day at its first occurrence at or after the reference.
  const int64_t DAY = MICROS_PER_DAY, H = 3600000000LL;
  struct After {
    int64_t ref, tod, at;
  };
  // At 23:00 on day 5, the next 01:00 is on day 6. At 01:00 the next 23:00 is still on day 5. A
  // time equal to the reference stays where it is and does not move on a day.
  const After afters[] = {
      {5 * DAY + 23 * H, 1 * H, 6 * DAY + 1 * H},
      {5 * DAY + 1 * H, 23 * H, 5 * DAY + 23 * H},
      {5 * DAY + 1 * H, 1 * H, 5 * DAY + 1 * H},
  };
  for (const After& a : afters) {
    Cut cut;
    cut.kind = Cut::TIME;
    cut.tod_us = a.tod;
    place_cut_after(cut, a.ref);
    EXPECT_EQ(cut.at_us, a.at);
  }
}

// Each form of the same two rows, at --from and at --to, keeps the rows of
// the frame cut, which are those of the full conversion.
TEST(ToolConvertCuts, EveryFormKeepsTheRowsOfTheFrameCut) {
  struct Recording {
    const char* what;
    // `synth` goes to the generator and `options` to each conversion; a dataset made with
    // --circular is converted with -c.
    std::vector<std::string> synth;
    std::vector<std::string> options;
  };
  const Recording recordings[] = {
      {"three segments", {"--frames", "400", "--segments", "3", "--select", "6"}, {}},
      {"ring", {"--frames", "400", "--circular", "--select", "6"}, {"-c"}},
  };
  for (const Recording& rec : recordings) {
    SCOPED_TRACE(rec.what);
    Dataset d;
    generate(d, rec.synth);
    // A fatal failure inside generate only returns from generate, so the test has to stop by
    // itself.
    if (HasFatalFailure()) return;
    std::vector<std::string> options = rec.options;
    // With these columns the fields of a row are 0 frame, 1 day, 2 time of day, 3 ISO time and 4
    // seconds; forms() below relies on that order.
    for (const char* a : {"--time", "irig,iso,seconds", "--no-status"}) options.push_back(a);
    ASSERT_EQ(convert(d, base_args(options)).status, 0);
    std::string full = read_text(d.dir + "/out.csv");
    std::vector<Record> rows = leading_fields(full, 5);
    // Rows 81 and 281 are indexed below, so the conversion must have written enough of them.
    ASSERT_GT(rows.size(), 300u);
    // Row 81 lies on a whole second (80 frames a second from 14:05:00).
    auto forms = [&](const Record& r) {
      std::string iso = without_trailing_zeros(r[3]);
      // Character 10 is the "T" between the date and the time.
      iso[10] = ' ';
      // By index: 0 frame number, 1 day and time, 2 time without a day, 3 ISO with "T", 4 ISO with
      // a blank and no trailing zeros, 5 seconds, 6 seconds without trailing zeros. The checks and
      // the loop below use these indexes.
      return std::vector<std::string>{
          r[0], r[1] + ":" + r[2], r[2], r[3], iso, r[4] + "s", without_trailing_zeros(r[4]) + "s"};
    };
    const std::vector<std::string> from = forms(rows[81]), to = forms(rows[281]);
    // If row 81 were not on a whole second, the short forms would keep a fraction and the forms
    // without one would go untested.
    ASSERT_EQ(from[4], "2024-05-02 14:05:01");
    ASSERT_EQ(from[6], "1s");

    std::vector<std::string> args = options;
    for (const std::string& a : {std::string("--from"), from[0], std::string("--to"), to[0]})
      args.push_back(a);
    ASSERT_EQ(convert(d, base_args(args)).status, 0);
    std::string by_frame = read_text(d.dir + "/out.csv");
    std::string want = full.substr(0, full.find('\n') + 1);
    std::stringstream lines(full);
    std::string line;
    for (size_t i = 0; std::getline(lines, line); ++i)
      if (i >= 81 && i <= 281) want += line + "\n";
    // Once the frame cut is shown to match the full conversion, it can serve as the reference for
    // all the other forms.
    ASSERT_EQ(by_frame, want);

    // Each form against itself, against the next one, and against a --to
    // without a day (placed from --from's frame).
    for (size_t f = 0; f < from.size(); ++f) {
      // For f = 0 the --to forms are 0, 1 and 2; for the last one, f = 6, they are 6, 0 and 2.
      // Index 2 is the time without a day.
      for (size_t t : {f, (f + 1) % to.size(), size_t(2)}) {
        SCOPED_TRACE("--from " + from[f] + " --to " + to[t]);
        args = options;
        for (const std::string& a : {std::string("--from"), from[f], std::string("--to"), to[t]})
          args.push_back(a);
        ProgramRun run = convert(d, base_args(args));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // EXPECT_TRUE with == keeps a failure from printing both files in full.
        EXPECT_TRUE(read_text(d.dir + "/out.csv") == by_frame);
      }
    }
  }
}

// ------------------------------------------------------------ refused cuts

TEST(ToolConvertCuts, CutsThatKeepNoFrameAreRefusedWithTheSpan) {
  Dataset d;
  generate(d, {"--frames", "400", "--segments", "2", "--select", "4"});
  if (HasFatalFailure()) return;
  // Frame 1 is at 14:05:00 and there are 80 frames a second, so frame 400 comes 399 / 80 = 4.9875
  // seconds later.
  const std::string span =
      " (the recording runs from frame 1 at 123:14:05:00.000000 to frame 400 at 123:14:05:04.987500)";
  struct Case {
    std::vector<std::string> cuts;
    int status;
    std::string message;  // status 0: the first and last frame written, "1-400"
  };
  // Status 1 is for two cuts that contradict each other as typed; status 2 needs the recording to
  // tell, so its message carries the span. That is why 123:14:05:03 to 123:14:05:01 gives 1, but
  // the same times without the day give 2. In the accepted cases a cut may reach past the
  // recording, and a bound equal to a frame's time keeps that frame: -1s to 0s leaves frame 1
  // alone.
  const Case cases[] = {
      {{"--from", "14:10:00", "--to", "14:06:00"}, 2, "--from 14:10:00 --to 14:06:00 keeps no frame" + span},
      {{"--from", "14:00:00", "--to", "14:01:00"}, 2, "--from 14:00:00 --to 14:01:00 keeps no frame" + span},
      {{"--from", "401"}, 2, "--from 401 keeps no frame" + span},  // found at the end of the run
      {{"--from", "5.5s"}, 2, "--from 5.5s keeps no frame" + span},
      {{"--from", "2024-05-03T00:00:00"}, 2, "--from 2024-05-03T00:00:00 keeps no frame" + span},
      {{"--to", "0"}, 2, "--to 0 keeps no frame" + span},
      {{"--from", "300", "--to", "123:14:05:01"}, 2, "--from 300 --to 123:14:05:01 keeps no frame" + span},
      // A time of day before the first frame, or after the last.
      {{"--to", "13:00:00"}, 2, "--to 13:00:00 lies outside the recording" + span},
      {{"--to", "14:06:00"}, 2, "--to 14:06:00 lies outside the recording" + span},
      // Placed at --from's frame, during the run.
      {{"--from", "400", "--to", "14:05:00.5"}, 2, "--to 14:05:00.5 lies outside the recording" + span},
      // A day that is not one of the recording.
      {{"--from", "122:23:00:00"}, 2, "--from 122:23:00:00 lies outside the recording" + span},
      {{"--from", "2024-05-01T10:00:00"}, 2, "--from 2024-05-01T10:00:00 lies outside the recording" + span},
      {{"--from", "300", "--to", "20"}, 1, "--from 300 lies after --to 20"},
      {{"--from", "123:14:05:03", "--to", "123:14:05:01"}, 1, "--from 123:14:05:03 lies after --to 123:14:05:01"},
      {{"--from", "2024-05-02T14:05:03", "--to", "2024-05-02 14:05:01"},
       1,
       "--from 2024-05-02T14:05:03 lies after --to 2024-05-02 14:05:01"},
      {{"--from", "3s", "--to", "1s"}, 1, "--from 3s lies after --to 1s"},
      // Times without a day: --to comes before --from within the recording.
      {{"--from", "14:05:03", "--to", "14:05:01"}, 2, "--from 14:05:03 lies after --to 14:05:01" + span},
      {{"--from", "123:00:00:00", "--to", "123:23:00:00"}, 0, "1-400"},
      {{"--to", "14:05:04.9875"}, 0, "1-400"},
      {{"--from", "-1s", "--to", "0s"}, 0, "1-1"},
  };
  const std::string old_text = "old\n";
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.cuts) line += a + " ";
    SCOPED_TRACE(line);
    // Written afresh for each case, because an accepted cut replaces the file.
    write_file(d.dir + "/old.csv", Bytes(old_text.begin(), old_text.end()));
    ProgramRun run = convert(d, base_args(c.cuts, "old.csv"));
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status == 0) {
      std::vector<Record> rows = leading_fields(read_text(d.dir + "/old.csv"), 1);
      ASSERT_GT(rows.size(), 1u);
      // rows[0] is the header, so this joins the first and the last frame number, as in "1-400".
      EXPECT_EQ(rows[1][0] + "-" + rows.back()[0], c.message);
      continue;
    }
    // Only errors found with the recording at hand name it; those about the command line go
    // straight to the message.
    EXPECT_NE(run.err.find("nebtool: convert: " + std::string(c.status == 2 ? "REC.01: " : "") + c.message),
              std::string::npos)
        << run.err;
    EXPECT_EQ(read_text(d.dir + "/old.csv"), old_text);
    // A new target is not made.
    run = convert(d, base_args(c.cuts, "new.csv"));
    // The same cut is run again with a target that does not exist yet, since a refusal could leave
    // an old file alone and still create an empty new one.
    EXPECT_EQ(run.status, c.status);
    EXPECT_FALSE(std::filesystem::exists(d.dir + "/new.csv"));
    EXPECT_FALSE(has_temp_file(d.dir));
  }
  // A datetime needs the year, as --time iso does.
  ProgramRun run = convert(d, {"REC.02", "--registry", "registry.bin", "--select", "select.cfg", "-o",
                               "o.csv", "--from", "2024-05-02T14:05:00"});
  // The registry is given here as a plain file. The runs above, which name DATASET instead, take
  // the same kind of datetime without --year.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("give --year YYYY for a datetime in --from/--to"), std::string::npos) << run.err;
}

// ------------------------------------------------------------ --append

TEST(ToolConvertCuts, AppendWarnsOfRowsThatOverlapTheFile) {
  Dataset linear, ring;
  generate(linear, {"--frames", "200", "--select", "4"});
  generate(ring, {"--frames", "200", "--circular", "--select", "4"});
  if (HasFatalFailure()) return;
  struct Case {
    // Points to one of the two datasets above, which are generated once and shared by the cases.
    // `first` makes the target and `second` is then appended to it.
    const Dataset* d;
    std::vector<std::string> first, second;
    const char* warning;  // nullptr: none
  };
  // Frame 61 after a last row of 80 overlaps, while 81 follows on directly and gives no warning.
  // The ring is tested both ways too. "header only" is a mark for the loop below, not an option of
  // the tool.
  const Case cases[] = {
      {&linear,
       {"--to", "80"},
       {"--from", "61"},
       "out.csv: its last row is frame 80; the new rows start at frame 61 (they overlap)"},
      {&linear,
       {"--to", "80"},
       {"--to", "80"},
       "out.csv: its last row is frame 80; the new rows start at frame 1 (they overlap)"},
      {&linear, {"--to", "80"}, {"--from", "81"}, nullptr},
      {&ring,
       {"-c"},
       {"-c"},
       "out.csv: its last row is frame 200; the new rows start at frame 1 (they overlap)"},
      {&ring, {"-c", "--to", "120"}, {"-c", "--from", "121"}, nullptr},
      {&linear, {"header only"}, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first[0] + " then " + (c.second.empty() ? "all" : c.second[0]));
    const std::string target = c.d->dir + "/out.csv";
    // Converts a single row and cuts the file after its first line feed. With no last row to
    // compare with, appending the whole recording must not warn.
    if (c.first[0] == "header only") {
      ASSERT_EQ(convert(*c.d, base_args({"--to", "1"})).status, 0);
      std::string text = read_text(target);
      text.resize(text.find('\n') + 1);
      write_file(target, Bytes(text.begin(), text.end()));
    } else {
      ASSERT_EQ(convert(*c.d, base_args(c.first)).status, 0);
    }
    std::string before = read_text(target);
    std::vector<std::string> second = c.second;
    second.push_back("--append");
    ProgramRun run = convert(*c.d, base_args(second));
    EXPECT_EQ(run.status, 0) << run.err;
    // Nothing at all may be on the error output in these cases, so an unrelated warning fails them
    // too.
    if (c.warning == nullptr) {
      EXPECT_EQ(run.err, "");
      continue;
    }
    EXPECT_NE(run.err.find(std::string("nebtool: warning: ") + c.warning), std::string::npos) << run.err;
    EXPECT_GT(read_text(target).size(), before.size()) << "the rows are added all the same";
    // --strict: an error, the file as it was.
    write_file(target, Bytes(before.begin(), before.end()));
    // The first append has already added its rows, so the file is put back to `before` first;
    // otherwise the strict run would start from a different last row.
    second.push_back("--strict");
    run = convert(*c.d, base_args(second));
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
    // With --strict the overlap has to be found before the target is changed.
    EXPECT_EQ(read_text(target), before);
    EXPECT_FALSE(has_temp_file(c.d->dir));
  }
}

// ------------------------------------------------------------ --changes

// Without parameter columns every row is the same as the one before it:
// --changes writes the first row alone.
TEST(ToolConvertCuts, ChangesWithoutParameterColumnsWritesTheFirstRow) {
  Dataset d;
  generate(d, {"--frames", "120", "--select", "4"});
  if (HasFatalFailure()) return;
  write_file(d.dir + "/none.cfg", build_selection({}));
  // A list with nothing but its header line, the counterpart of the selection file with no
  // entries.
  std::string list = std::string(PARAM_LIST_HEADER) + "\n";
  write_file(d.dir + "/none.csv", Bytes(list.begin(), list.end()));
  const std::vector<std::string> sources[] = {{"--select", "none.cfg"}, {"--list", "none.csv"}};
  for (const std::vector<std::string>& source : sources) {
    // Both settings are passed to the tool's run, and the result has to be the same under each.
    for (const char* env : {"NEBCSV_FULL_DECODE=1", "NEBCSV_THREADS=2"}) {
      SCOPED_TRACE(source[1] + " " + env);
      std::vector<std::string> args = {"REC.01",  "--registry", "DATASET", source[0],
                                       source[1], "-o",         "out.csv"};
      ASSERT_EQ(convert(d, args, env).status, 0);
      std::string all = read_text(d.dir + "/out.csv");
      size_t header = all.find('\n') + 1;
      // Makes sure that no parameter column got in; otherwise a change in its values could add
      // rows below.
      ASSERT_EQ(all.substr(0, header), "frame,irig_day,irig_time\n");
      args.push_back("--changes");
      ProgramRun run = convert(d, args, env);
      ASSERT_EQ(run.status, 0) << run.err;
      // The expected text is the header and the first row with its line feed. Frame and time
      // differ from row to row, but must not count as a change.
      EXPECT_EQ(read_text(d.dir + "/out.csv"), all.substr(0, all.find('\n', header) + 1));
    }
  }
}
