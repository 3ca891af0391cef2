// nebtool convert, end to end over nebsynth datasets: the CSV parses (with
// the RFC 4180 reader below) into the values and statuses nebcsv writes for
// the same selection; cuts, decimation and --changes give the full
// conversion's rows; the target is replaced only by a run that succeeds;
// every failure class has its exit status. The field writers, the time
// arithmetic and the progress line are also checked directly.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>

#include "run.h"
#include "sink.h"
#include "tool_run.h"
#include "fixture.h"
#include "output.h"
#include "inputs.h"
#include "recording.h"

using namespace fixture;

namespace {

// ------------------------------------------------------------ CSV reader

using Record = std::vector<std::string>;

// Strict RFC 4180 with LF line ends: every record ends with a line feed,
// quoted fields double their quotes, nothing follows a closing quote but a
// separator or the line end. Fails the test on anything else.
std::vector<Record> parse_csv(const std::string& text) {
  std::vector<Record> records;
  Record record;
  std::string field;
  bool quoted = false, after_quote = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
        after_quote = true;
      }
      continue;
    }
    if (c == ',' || c == '\n') {
      record.push_back(field);
      field.clear();
      after_quote = false;
      if (c == '\n') records.push_back(record), record.clear();
      continue;
    }
    EXPECT_FALSE(after_quote) << "text after a closing quote at byte " << i;
    EXPECT_NE(c, '\r') << "carriage return at byte " << i;
    if (c == '"' && field.empty()) {
      quoted = true;
      continue;
    }
    EXPECT_NE(c, '"') << "quote inside an unquoted field at byte " << i;
    field += c;
  }
  EXPECT_FALSE(quoted) << "file ends inside a quoted field";
  EXPECT_TRUE(field.empty() && record.empty()) << "last record has no line feed";
  return records;
}

// ------------------------------------------------------------ datasets

struct Dataset {
  TempDir tmp;
  std::string dir;
};

// With `expected`, nebsynth also writes columns.txt (and its expected rows).
void generate(Dataset& d, const std::vector<std::string>& options, bool expected = true) {
  d.dir = d.tmp.file("data");
  std::vector<std::string> args = {"--out", d.dir};
  if (expected) args.push_back("--expected");
  args.insert(args.end(), options.begin(), options.end());
  ProgramRun run = run_program(NEBSYNTH_EXE, d.tmp.path, args);
  ASSERT_EQ(run.status, 0) << run.err;
}

// nebtool convert in the dataset's directory; a stop signal is sent at its
// first standard error output, a file-size limit makes writes beyond it fail.
ProgramRun convert(const Dataset& d, const std::vector<std::string>& args, int stop_signal = 0,
                   int64_t file_size_limit = -1) {
  std::vector<std::string> all = {"convert"};
  all.insert(all.end(), args.begin(), args.end());
  ProgramControl control;
  if (stop_signal != 0) control.stop_signals.push_back(stop_signal);
  control.stop_stream = 2;
  control.file_size_limit = file_size_limit;
  return run_program(NEBTOOL_EXE, d.dir, all, control);
}

// The usual command for a dataset, with more options.
std::vector<std::string> base_args(const std::vector<std::string>& more, const std::string& out = "out.csv") {
  std::vector<std::string> args = {"REC.01", "--registry", "DATASET", "--select", "select.cfg", "-o", out};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::vector<Record> convert_rows(const Dataset& d, const std::vector<std::string>& more) {
  ProgramRun run = convert(d, base_args(more));
  EXPECT_EQ(run.status, 0) << run.err;
  return parse_csv(read_text(d.dir + "/out.csv"));
}

// nebcsv's rows (its full decode): frame, "day time", then the value and
// status columns.
std::vector<Record> nebcsv_rows(const Dataset& d, const std::string& flags) {
  std::vector<std::string> args;
  if (!flags.empty()) args.push_back(flags);
  for (const char* a : {"select.cfg", "DATASET", "REC.01", "nebcsv.csv"}) args.push_back(a);
  remove((d.dir + "/nebcsv.csv").c_str());  // nebcsv appends
  // The reference: every buffer decoded, every row made from the buffers.
  setenv("NEBCSV_FULL_DECODE", "1", 1);
  ProgramRun run = run_program(NEBCSV_EXE, d.dir, args);
  unsetenv("NEBCSV_FULL_DECODE");
  EXPECT_EQ(run.status, 0) << run.out;
  std::vector<Record> rows;
  std::stringstream lines(read_text(d.dir + "/nebcsv.csv"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    Record row;
    for (size_t at = 0, next; (next = line.find(", ", at)) != std::string::npos; at = next + 2) {
      std::string f = line.substr(at, next - at);
      row.push_back(f.substr(0, f.find_last_not_of(' ') + 1));
    }
    rows.push_back(row);
  }
  return rows;
}

// Every name in the folder, hidden ones too (the temporary and lock files
// are), sorted.
std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool has_temp_file(const std::string& dir) {
  for (const std::string& n : files_in(dir))
    if (n.find(".tmp") != std::string::npos) return true;
  return false;
}

// ------------------------------------------------------------ field mapping

// A text field's bytes: \\ and \xNN undone.
std::string unescape(const std::string& field) {
  std::string bytes;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && field[i + 1] == '\\') {
      bytes += '\\';
      ++i;
    } else if (field[i] == '\\' && field[i + 1] == 'x') {
      bytes += char(std::stoi(field.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      bytes += field[i];
    }
  }
  return bytes;
}

// Checked with the decoder's rules written out once more, byte by byte.
bool valid_utf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    uint32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      if ((c >> 6) != 2) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// nebcsv's text column from nebtool's field: escapes undone, the trailing
// NULs put back, then nebcsv's own mapping (comma to '_', bytes outside
// 32..126 to '-').
std::string as_nebcsv_text(const std::string& field, size_t length) {
  std::string bytes = unescape(field);
  bytes.resize(length, '\0');
  for (char& c : bytes) {
    unsigned char b = static_cast<unsigned char>(c);
    c = c == ',' ? '_' : (b >= 32 && b <= 126) ? c : '-';
  }
  return bytes;
}

// "0x" and the bytes in the other order.
std::string reversed_hex(const std::string& hex) {
  std::string out = "0x";
  for (size_t i = hex.size(); i > 2; i -= 2) out += hex.substr(i - 2, 2);
  return out;
}

// nebtool's value field as nebcsv shows it.
std::string as_nebcsv_value(const std::string& field, int type, size_t nebcsv_length, bool byte_dump) {
  switch (type) {
    case 1: {
      char text[80];
      snprintf(text, sizeof text, "%.10f", double(std::strtof(field.c_str(), nullptr)));
      return text;
    }
    case 2:
    case 8:
      return byte_dump ? field : reversed_hex(field);
    case 4:
      return as_nebcsv_text(field, nebcsv_length);
    default:
      return field;
  }
}

// Compares nebtool's rows (header first) with nebcsv's, field by field.
void expect_same_as_nebcsv(const std::vector<Record>& tool, const std::vector<Record>& neb,
                           const std::vector<SynthColumn>& columns, bool with_status, bool byte_dump) {
  ASSERT_EQ(tool.size(), neb.size() + 1) << "header and one row per frame";
  size_t per = with_status ? 2 : 1;
  Record header = {"frame", "irig_day", "irig_time"};
  for (const SynthColumn& c : columns) {
    header.push_back(c.name);
    if (with_status) header.push_back(c.name + "_status");
  }
  ASSERT_EQ(tool[0], header);
  for (size_t r = 0; r < neb.size(); ++r) {
    const Record &t = tool[r + 1], &n = neb[r];
    ASSERT_EQ(t.size(), 3 + per * columns.size());
    ASSERT_EQ(n.size(), 2 + per * columns.size());
    ASSERT_EQ(uint32_t(std::stoll(t[0])), uint32_t(std::stoll(n[0])));
    ASSERT_EQ(t[1] + " " + t[2], n[1]) << "frame " << t[0];
    for (size_t e = 0; e < columns.size(); ++e) {
      const std::string& tv = t[3 + per * e];
      const std::string& nv = n[2 + per * e];
      std::string where = "frame " + t[0] + ", " + columns[e].name;
      if (nv == "NOT FOUND") {
        ASSERT_EQ(tv, "") << where;
        if (with_status) {
          ASSERT_EQ(t[4 + per * e], "") << where;
        }
        continue;
      }
      ASSERT_EQ(as_nebcsv_value(tv, columns[e].type, nv.size(), byte_dump), nv) << where;
      if (with_status) {
        ASSERT_EQ(std::stoul(t[4 + per * e]), std::stoul(n[3 + per * e], nullptr, 16)) << where;
      }
    }
  }
}

}  // namespace

// ------------------------------------------------------------ values

TEST(ToolConvert, RowsCarryNebcsvValuesAndStatuses) {
  struct Case {
    const char* what;
    std::vector<std::string> synth;
    std::string nebcsv_flags;
    std::vector<std::string> tool;
  };
  const Case cases[] = {
      {"faults, missing and mistyped entries",
       {"--frames",  "300", "--buffers",  "12", "--params",          "96",   "--select", "60",
        "--missing", "2",   "--mistyped", "2",  "--checksum-errors", "0.05", "--stale",  "0.05",
        "--gaps",    "2",   "--seed",     "7"},
       "",
       {"--allow-missing"}},
      {"0x6000 frames in three segments",
       {"--frames", "240", "--frame-size", "0x6000", "--segments", "3", "--select", "40", "--seed", "5"},
       "",
       {}},
      {"ring", {"--frames", "200", "--circular", "--select", "30", "--seed", "9"}, "-c", {"-c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dataset d;
    generate(d, c.synth);
    if (HasFatalFailure()) return;
    std::vector<SynthColumn> columns = read_synth_columns(d.dir);
    expect_same_as_nebcsv(convert_rows(d, c.tool), nebcsv_rows(d, c.nebcsv_flags), columns, true, false);
    std::vector<std::string> dump = c.tool;
    for (const char* a : {"--no-status", "--byte-dump"}) dump.push_back(a);
    std::string x = c.nebcsv_flags.empty() ? "-x" : c.nebcsv_flags + "x";
    expect_same_as_nebcsv(convert_rows(d, dump), nebcsv_rows(d, x), columns, false, true);
  }
}

TEST(ToolConvert, FieldsQuoteEscapeAndRoundTrip) {
  struct TextCase {
    std::string bytes, field;
  };
  const TextCase texts[] = {
      {"ABC", "ABC"},
      {std::string("AB\0\0\0\0", 6), "AB"},  // padding left out
      {std::string("A\0B\0", 4), "A\\x00B"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"line\nfeed\r", "line\\x0afeed\\x0d"},
      {"back\\slash", "back\\\\slash"},
      {"\x7f\x01", "\\x7f\\x01"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},            // valid UTF-8 kept
      {"\xe9t\xc3", "\\xe9t\\xc3"},              // Latin-1 byte, cut sequence
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},       // surrogate
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // four-byte sequence
      {"\xc0\xaf", "\\xc0\\xaf"},                // overlong
  };
  for (const TextCase& t : texts) {
    char out[128];
    char* end = put_text_field(out, reinterpret_cast<const uint8_t*>(t.bytes.data()), t.bytes.size());
    std::string field(out, end);
    EXPECT_EQ(field, t.field);
    // The field reads back as one field with the unquoted text.
    std::vector<Record> back = parse_csv(field + ",x\n");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].size(), 2u) << t.field;
  }

  // Any bytes: the field is valid UTF-8, one CSV field, and its escapes
  // give the bytes back (without the trailing NULs).
  std::mt19937 random(12);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes(random() % 24, '\0');
    for (char& b : bytes)
      b = char(random() % 4 == 0 ? "\0,\"\\\xc3\xa9\x80\xf0"[random() % 8] : random() % 256);
    char out[128];
    std::string field(out, put_text_field(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    std::vector<Record> back = parse_csv(field + "\n");
    ASSERT_EQ(back.size(), 1u);
    ASSERT_EQ(back[0].size(), 1u) << field;
    std::string kept = bytes.substr(0, bytes.find_last_not_of('\0') + 1);  // npos + 1 is 0
    ASSERT_EQ(unescape(back[0][0]), kept) << field;
    ASSERT_TRUE(valid_utf8(field)) << field;
  }

  const uint8_t value[4] = {0x01, 0x00, 0x00, 0x00};
  char out[64];
  EXPECT_EQ(std::string(out, put_hex_field(out, value, 4, false)), "0x00000001");
  EXPECT_EQ(std::string(out, put_hex_field(out, value, 4, true)), "0x01000000");
  EXPECT_EQ(std::string(out, put_hex_field(out, value, 0, false)), "0x");

  for (float f : {0.1f, 1.0f / 3.0f, -1003.85f, 1e-45f, 3.4028235e38f, 16777216.0f, -0.0f}) {
    std::string text(out, put_float_field(out, f));
    float back = std::strtof(text.c_str(), nullptr);
    EXPECT_EQ(memcmp(&back, &f, 4), 0) << text;
    EXPECT_LE(text.size(), 15u);
  }
  EXPECT_EQ(std::string(out, put_float_field(out, 0.1f)), "0.1");
  EXPECT_EQ(std::string(out, put_float_field(out, std::nanf(""))), "nan");
  EXPECT_EQ(std::string(out, put_float_field(out, -INFINITY)), "-inf");
}

// A parameter list names the same parameters as the selection file made
// from it: the same bytes come out.
TEST(ToolConvert, ListGivesTheRowsOfTheSelectionFile) {
  Dataset d;
  generate(d, {"--frames", "100", "--select", "16", "--mistyped", "1", "--seed", "4"}, false);
  if (HasFatalFailure()) return;
  Bytes selection = read_file(d.dir + "/select.cfg");
  std::string list = std::string(PARAM_LIST_HEADER) + "\n";
  for (size_t at = 4; at + CONFIG_RECORD_SIZE <= selection.size(); at += CONFIG_RECORD_SIZE)
    list += param_list_line(decode_config_record(selection.data() + at)) + "\n";
  write_file(d.dir + "/list.csv", Bytes(list.begin(), list.end()));
  ASSERT_EQ(convert(d, base_args({"--allow-missing"})).status, 0);
  std::string by_file = read_text(d.dir + "/out.csv");
  std::vector<std::string> args = {"REC.01",   "--registry", "registry.bin", "--list",
                                   "list.csv", "-o",         "out.csv"};
  ProgramRun run = convert(d, args);
  EXPECT_EQ(run.status, 2) << "the mistyped entry";
  // FILE:LINE: as in consume make; the line of the mistyped entry, after the header.
  size_t at = run.err.find("nebtool: list.csv:");
  ASSERT_NE(at, std::string::npos) << run.err;
  EXPECT_TRUE(isdigit(static_cast<unsigned char>(run.err[at + 18]))) << run.err;
  args.push_back("--allow-missing");
  run = convert(d, args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_text(d.dir + "/out.csv"), by_file);

  write_file(d.dir + "/bad.csv", Bytes{'1', ',', '2', '\n'});
  run = convert(d, {"REC.01", "--registry", "DATASET", "--list", "bad.csv", "-o", "out.csv"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("nebtool: bad.csv:1: expected at least 5 fields"), std::string::npos) << run.err;
}

// ------------------------------------------------------------ rows kept

TEST(ToolConvert, CutsDecimationAndChangesKeepTheFullRows) {
  Dataset d;
  generate(d, {"--frames", "400", "--select", "20", "--gaps", "1", "--stale", "0.2", "--seed", "3"});
  if (HasFatalFailure()) return;
  std::vector<Record> full = convert_rows(d, {});
  ASSERT_GT(full.size(), 300u);
  auto frame = [](const Record& r) { return std::stoul(r[0]); };
  // IRIG time of the row on one scale, in microseconds.
  auto at = [](const Record& r) {
    int h, m;
    double s;
    sscanf(r[2].c_str(), "%d:%d:%lf", &h, &m, &s);
    return std::stoll(r[1]) * 86400000000LL + (h * 60 + m) * 60000000LL + std::llround(s * 1e6);
  };
  struct Case {
    std::vector<std::string> args;
    std::function<bool(size_t index, const Record& row)> keep;  // index among the full rows
  };
  const int64_t t1 = at(full[101]), t2 = at(full[250]);
  const Case cases[] = {
      {{"--from", "50", "--to", "0x78"},
       [&](size_t, const Record& r) { return frame(r) >= 50 && frame(r) <= 120; }},
      {{"--every", "7"}, [](size_t i, const Record&) { return (i - 1) % 7 == 0; }},
      {{"--from", full[101][1] + ":" + full[101][2], "--to", full[250][2]},
       [&](size_t, const Record& r) { return at(r) >= t1 && at(r) <= t2; }},
      {{"--from", full[10][0], "--every", "25", "--to", "123:23:00:00"},
       [](size_t i, const Record&) { return i >= 10 && (i - 10) % 25 == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<Record> want = {full[0]};
    for (size_t i = 1; i < full.size(); ++i)
      if (c.keep(i, full[i])) want.push_back(full[i]);
    std::vector<Record> got = convert_rows(d, c.args);
    ASSERT_GT(want.size(), 2u);
    EXPECT_EQ(got, want);
  }

  // --changes: a row whenever a value or status differs from the last row
  // written; the first row always. The Binary parameters change only
  // every few frames.
  Bytes all = read_file(d.dir + "/select.cfg");
  std::vector<SynthColumn> columns = read_synth_columns(d.dir);
  Bytes some(4, 0);
  for (size_t e = 0; e < columns.size(); ++e)
    if (columns[e].type == 2)
      some.insert(some.end(), all.begin() + 4 + 96 * e, all.begin() + 4 + 96 * (e + 1));
  put_u32(some, 0, uint32_t((some.size() - 4) / 96));
  ASSERT_GT(some.size(), 4u);
  write_file(d.dir + "/binary.cfg", some);
  std::vector<std::string> binary = {"REC.01",     "--registry", "DATASET", "--select",
                                     "binary.cfg", "-o",         "out.csv"};
  ASSERT_EQ(convert(d, binary).status, 0);
  full = parse_csv(read_text(d.dir + "/out.csv"));
  std::vector<Record> want = {full[0], full[1]};
  for (size_t i = 2; i < full.size(); ++i)
    if (!std::equal(full[i].begin() + 3, full[i].end(), want.back().begin() + 3)) want.push_back(full[i]);
  ASSERT_LT(want.size(), full.size() * 3 / 4);
  binary.push_back("--changes");
  ASSERT_EQ(convert(d, binary).status, 0);
  EXPECT_EQ(parse_csv(read_text(d.dir + "/out.csv")), want);
}

// The rows made from frame captures, on one thread and on several, are the
// bytes of the rows made from the buffers after a full decode, for every
// option that shapes a row or picks the rows, over datasets with faults.
TEST(ToolConvert, RowThreadsWriteTheBytesOfOneThread) {
  struct Case {
    const char* what;
    std::vector<std::string> dataset;
    std::vector<std::string> options;
  };
  const std::vector<std::string> faults = {"--checksum-errors", "0.04", "--stale",    "0.1", "--gaps", "3",
                                           "--missing",         "3",    "--mistyped", "4"};
  auto with_faults = [&](std::vector<std::string> options) {
    options.insert(options.end(), faults.begin(), faults.end());
    return options;
  };
  const Case cases[] = {
      {"status columns, missing parameters",
       with_faults({"--frames", "300", "--select", "80", "--seed", "41"}),
       {"--allow-missing"}},
      {"no status, byte dump, every time column",
       with_faults({"--frames", "300", "--frame-size", "0x6000", "--select", "80", "--seed", "42"}),
       {"--allow-missing", "--no-status", "--byte-dump", "--time", "irig,iso,seconds", "--year", "2026"}},
      {"cuts and decimation",
       with_faults({"--frames", "300", "--select", "40", "--seed", "43"}),
       {"--allow-missing", "--from", "20", "--to", "260", "--every", "3"}},
      {"changes", {"--frames", "300", "--select", "30", "--stale", "0.3", "--seed", "44"}, {"--changes"}},
      {"ring",
       with_faults({"--frames", "250", "--circular", "--select", "50", "--seed", "45"}),
       {"--allow-missing", "-c"}},
      {"many buffers",
       {"--frames", "80", "--buffers", "150", "--params", "2400", "--select", "2400", "--seed", "46"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dataset d;
    generate(d, c.dataset, false);
    if (HasFatalFailure()) return;
    std::string want;
    for (const char* threads :
         {"NEBCSV_FULL_DECODE=1", "NEBCSV_THREADS=1", "NEBCSV_THREADS=3", "NEBCSV_THREADS="}) {
      std::vector<std::string> args = {threads, NEBTOOL_EXE, "convert"};
      for (const std::string& a : base_args(c.options)) args.push_back(a);
      ProgramRun run = run_program("/usr/bin/env", d.dir, args);
      ASSERT_EQ(run.status, 0) << threads << run.err;
      std::string csv = read_text(d.dir + "/out.csv");
      if (want.empty()) {
        want = csv;
        ASSERT_GT(std::count(want.begin(), want.end(), '\n'), 20) << want;
      } else {
        EXPECT_TRUE(csv == want) << threads;
      }
    }
  }
}

// ------------------------------------------------------------ time

TEST(ToolConvert, IsoTimeAndSecondsAcrossTheNewYear) {
  Dataset d;
  // 2024-12-31 23:59:59 UTC; 2024 has 366 days, so day 366 is its last.
  generate(d, {"--frames", "200", "--select", "4", "--start-time", "366:23:59:59", "--creation-time",
               "1735689599"});
  if (HasFatalFailure()) return;
  std::vector<Record> rows = convert_rows(d, {"--time", "irig,iso,seconds", "--no-status"});
  ASSERT_EQ(rows.size(), 201u);
  EXPECT_EQ((Record{rows[0].begin(), rows[0].begin() + 5}),
            (Record{"frame", "irig_day", "irig_time", "datetime", "time"}));
  EXPECT_EQ((Record{rows[1].begin() + 1, rows[1].begin() + 5}),
            (Record{"366", "23:59:59.000000", "2024-12-31T23:59:59.000000", "0.000000"}));
  EXPECT_EQ((Record{rows[81].begin() + 1, rows[81].begin() + 5}),
            (Record{"1", "00:00:00.000000", "2025-01-01T00:00:00.000000", "1.000000"}));
  EXPECT_EQ(rows[200][4], "2.487500");

  // A time cut after the new year, given by its day.
  std::vector<Record> cut = convert_rows(d, {"--from", "001:00:00:01", "--time", "seconds", "--no-status"});
  ASSERT_GT(cut.size(), 1u);
  EXPECT_EQ(cut[1][1], "2.000000");

  // --year for a recording without a creation time (or to override it).
  rows = convert_rows(d, {"--time", "iso", "--year", "2020", "--no-status"});
  EXPECT_EQ(rows[1][1], "2020-12-31T23:59:59.000000");
  EXPECT_EQ(rows[81][1], "2021-01-01T00:00:00.000000");
}

TEST(ToolConvert, IsoTimeNeedsAYear) {
  Dataset d;
  generate(d, {"--frames", "40", "--segments", "2", "--select", "3"});
  if (HasFatalFailure()) return;
  std::vector<std::string> args = {"REC.02", "--registry", "registry.bin", "--select", "select.cfg",
                                   "-o",     "out.csv",    "--time",       "iso"};
  ProgramRun run = convert(d, args);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("REC.02: no dataset creation time"), std::string::npos) << run.err;
  args.insert(args.end(), {"--year", "2024"});
  run = convert(d, args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(parse_csv(read_text(d.dir + "/out.csv"))[1][1], "2024-05-02T14:05:00.250000");
}

TEST(ToolConvert, TimeArithmetic) {
  Cut cut;
  EXPECT_TRUE(parse_cut("123:14:05:00.25", cut));
  EXPECT_EQ(cut.kind, Cut::TIME);
  EXPECT_EQ(cut.day, 123);
  EXPECT_EQ(cut.tod_us, (14 * 3600 + 5 * 60) * 1000000LL + 250000);
  EXPECT_TRUE(parse_cut("23:59:59", cut));
  EXPECT_EQ(cut.day, -1);
  EXPECT_TRUE(parse_cut("0x10", cut));
  EXPECT_EQ(cut.kind, Cut::FRAME);
  EXPECT_EQ(cut.frame, 16u);
  EXPECT_TRUE(parse_cut("0100", cut));
  EXPECT_EQ(cut.frame, 100u) << "a leading zero is no octal";
  for (const char* bad : {"", "12:", "24:00:00", "1:2:3:4:5", "367:00:00:00", "10:60:00", "00:00:00.1234567",
                          "-5", "5x", "4294967296", "1:2:3.", "a:b:c"})
    EXPECT_FALSE(parse_cut(bad, cut)) << bad;

  // The year nearest the creation time: a recording made on the evening of
  // 31 December whose clock already shows day 1.
  IrigTime first{1, 0, 10, 0.0};
  EXPECT_EQ(year_near_creation(1735689599, first), 2025);
  first = IrigTime{366, 23, 0, 0.0};
  EXPECT_EQ(year_near_creation(1735689599, first), 2024);
  EXPECT_EQ(year_near_creation(1704067300, first), 2024) << "day 366 only in leap years";
  EXPECT_EQ(year_near_creation(0, first), 0);
}

// ------------------------------------------------------------ output safety

TEST(ToolConvert, TargetReplacedOnlyBySuccess) {
  Dataset d;
  generate(d, {"--frames", "300", "--select", "40", "--missing", "400"});
  if (HasFatalFailure()) return;
  const std::string target = d.dir + "/out.csv";
  const std::string old_text = "old,contents\n1,2\n";

  // Bad input: nothing replaced.
  write_file(target, Bytes(old_text.begin(), old_text.end()));
  ProgramRun run = convert(d, base_args({}));
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(read_text(target), old_text);

  // A write error half-way: the file-size limit makes writes fail.
  run = convert(d, base_args({"--allow-missing", "--quiet"}), 0, 64 * 1024);
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.err.find("write failed: File too large"), std::string::npos) << run.err;
  EXPECT_EQ(read_text(target), old_text);
  EXPECT_FALSE(has_temp_file(d.dir));

  // Stop signals: the first standard error output (the warnings about the
  // missing entries, more than the one-page pipe holds) blocks the run
  // until the signal is sent.
  for (int sig : {SIGTERM, SIGINT}) {
    run = convert(d, base_args({"--allow-missing"}), sig);
    EXPECT_EQ(run.status, 128 + sig) << run.err;
    EXPECT_NE(run.err.find("stopped by SIG"), std::string::npos) << run.err;
    EXPECT_EQ(read_text(target), old_text);
    EXPECT_FALSE(has_temp_file(d.dir));
  }

  // A device is written directly, and its write error reported.
  run = convert(d, base_args({"--allow-missing"}, "/dev/full"));
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.err.find("/dev/full: write failed: No space left on device"), std::string::npos) << run.err;

  run = convert(d, base_args({"--allow-missing"}, d.dir + "/no/such/dir/out.csv"));
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.err.find("its folder " + d.dir + "/no/such/dir does not exist"), std::string::npos) << run.err;

  // Success replaces the target.
  run = convert(d, base_args({"--allow-missing"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(parse_csv(read_text(target)).size(), 301u);
  EXPECT_FALSE(has_temp_file(d.dir));
}

TEST(ToolConvert, StopInsideTheLoopLeavesTheTarget) {
  Dataset d;
  // Wide rows: the loop runs for half a second or more on one thread and on
  // the row threads alike; the first progress line comes after a tenth of
  // one, and the signal with it.
  generate(d, {"--frames", "8000", "--buffers", "400", "--params", "6000", "--select", "6000"}, false);
  if (HasFatalFailure()) return;
  const std::string target = d.dir + "/out.csv";
  write_file(target, Bytes{'x', '\n'});
  for (const char* threads : {"NEBCSV_THREADS=1", "NEBCSV_THREADS=2"}) {
    std::vector<std::string> args = {threads, NEBTOOL_EXE, "convert"};
    for (const std::string& a : base_args({"--progress"})) args.push_back(a);
    ProgramControl control;
    control.stop_signals.push_back(SIGTERM);
    control.stop_stream = 2;
    ProgramRun run = run_program("/usr/bin/env", d.dir, args, control);
    EXPECT_EQ(run.status, 143) << threads << "\n" << run.err;
    EXPECT_NE(run.err.find("%"), std::string::npos) << "a progress line came first";
    EXPECT_EQ(run.err.find("100.0%"), std::string::npos) << threads << ": stopped before the end";
    EXPECT_EQ(read_text(target), "x\n");
    EXPECT_FALSE(has_temp_file(d.dir));
  }
}

TEST(ToolConvert, AppendAddsWholeRowsUnderTheSameHeader) {
  Dataset d;
  generate(d, {"--frames", "200", "--select", "10"});
  if (HasFatalFailure()) return;
  std::vector<Record> full = convert_rows(d, {});
  std::string full_text = read_text(d.dir + "/out.csv");
  ProgramRun to_stdout = convert(d, base_args({}, "-"));
  EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_TRUE(to_stdout.out == full_text) << "-o - writes the same bytes to standard output";
  remove((d.dir + "/out.csv").c_str());
  convert_rows(d, {"--to", "80", "--append"});  // a new file gets the header
  ProgramRun run = convert(d, base_args({"--from", "81", "--append"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_text(d.dir + "/out.csv"), full_text);

  // A file written in the earlier spelling (day, time, NAME.status) gets
  // more rows under its own header.
  std::string header = full_text.substr(0, full_text.find('\n') + 1);
  std::string before = header;
  before.replace(0, strlen("frame,irig_day,irig_time"), "frame,day,time");
  for (size_t at = 0; (at = before.find("_status", at)) != std::string::npos;) before.replace(at, 7, ".status");
  std::string old_rows = full_text.substr(header.size());
  remove((d.dir + "/out.csv").c_str());
  convert_rows(d, {"--to", "80", "--append"});
  std::string first_part = read_text(d.dir + "/out.csv");
  first_part.replace(0, header.size(), before);
  write_file(d.dir + "/out.csv", Bytes(first_part.begin(), first_part.end()));
  run = convert(d, base_args({"--from", "81", "--append"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_text(d.dir + "/out.csv"), before + old_rows);
  write_file(d.dir + "/out.csv", Bytes(full_text.begin(), full_text.end()));

  // Other columns, or a file that does not end with a whole row: refused,
  // the file as it was.
  run = convert(d, base_args({"--append", "--no-status"}));
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.err.find("--append needs the same columns"), std::string::npos) << run.err;
  std::string cut = full_text.substr(0, full_text.size() - 3);
  write_file(d.dir + "/out.csv", Bytes(cut.begin(), cut.end()));
  run = convert(d, base_args({"--append"}));
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(read_text(d.dir + "/out.csv"), cut);
  EXPECT_FALSE(has_temp_file(d.dir));
}

// ------------------------------------------------------------ replacing the target

// nebtool convert with VAR=VALUE settings (none: an empty list) before it.
ProgramRun convert_with(const Dataset& d, const std::vector<std::string>& env,
                        const std::vector<std::string>& args, const ProgramControl& control = {}) {
  std::vector<std::string> all = env;
  all.push_back(NEBTOOL_EXE);
  all.push_back("convert");
  all.insert(all.end(), args.begin(), args.end());
  return run_program("/usr/bin/env", d.dir, all, control);
}

// Both ways to the temporary file: unnamed where the file system has them,
// and the named one that the variable forces.
const std::vector<std::vector<std::string>> TEMP_KINDS = {{}, {"NEBCSV_NO_TMPFILE=1"}};

std::string kind_name(const std::vector<std::string>& env) { return env.empty() ? "unnamed" : env[0]; }

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The check is the system's own: root may write any file, so as root the
// program runs as the unprivileged user 65534, in a folder it may write.
TEST(ToolConvert, TargetThisUserMayNotWriteIsRefused) {
  Dataset d;
  generate(d, {"--frames", "30", "--select", "4"});
  if (HasFatalFailure()) return;
  write_file(d.dir + "/list.csv", {'1', ',', '2', ',', '3', ',', '4', ',', 'A', ',', 'I', 'n', 't', '\n'});
  ASSERT_EQ(chmod(d.tmp.path.c_str(), 0755), 0);
  ASSERT_EQ(chmod(d.dir.c_str(), 0777), 0);
  ProgramControl control;
  if (geteuid() == 0) control.run_as = 65534;
  ProgramRun probe = run_program(NEBTOOL_EXE, d.dir, {"--help"}, control);
  if (probe.status != 0) GTEST_SKIP() << "nebtool cannot run as user " << control.run_as;
  const std::string old_text = "old\n";
  const std::vector<std::string> commands[] = {
      {"convert", "REC.01", "--registry", "DATASET", "--select", "select.cfg", "-o", "out.csv"},
      {"consume", "make", "list.csv", "out.csv"},
      {"convert", "REC.01", "--registry", "DATASET", "--select", "select.cfg", "-o", "out.csv", "--append"},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0] + " " + command.back());
    write_file(d.dir + "/out.csv", Bytes(old_text.begin(), old_text.end()));
    ASSERT_EQ(chmod((d.dir + "/out.csv").c_str(), 0444), 0);
    const std::vector<std::string> before = files_in(d.dir);
    ProgramRun run = run_program(NEBTOOL_EXE, d.dir, command, control);
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("nebtool: out.csv: cannot be replaced: Permission denied"), std::string::npos)
        << run.err;
    EXPECT_EQ(read_text(d.dir + "/out.csv"), old_text);
    EXPECT_EQ(mode_of(d.dir + "/out.csv"), mode_t(0444));
    struct stat st {};
    ASSERT_EQ(stat((d.dir + "/out.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid()) << "the file is the one that was there";
    EXPECT_EQ(files_in(d.dir), before);
    remove((d.dir + "/out.csv").c_str());
  }
}

// A link as the target stays a link; the file it names (relative to the
// link's folder) gets the rows and keeps its permission bits.
TEST(ToolConvert, LinkedTargetStaysALinkAndTheFileKeepsItsMode) {
  Dataset d;
  generate(d, {"--frames", "50", "--select", "6"});
  if (HasFatalFailure()) return;
  convert_rows(d, {});
  const std::string expected = read_text(d.dir + "/out.csv");
  ASSERT_EQ(mkdir((d.dir + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d.dir + "/links").c_str(), 0755), 0);
  ASSERT_EQ(symlink("../sub/real.csv", (d.dir + "/links/link.csv").c_str()), 0);
  for (const std::vector<std::string>& env : TEMP_KINDS) {
    SCOPED_TRACE(kind_name(env));
    write_file(d.dir + "/sub/real.csv", {'o', 'l', 'd', '\n'});
    ASSERT_EQ(chmod((d.dir + "/sub/real.csv").c_str(), 0640), 0);
    ProgramRun run = convert_with(d, env, base_args({}, "links/link.csv"));
    EXPECT_EQ(run.status, 0) << run.err;
    char link[256] = {};
    EXPECT_EQ(readlink((d.dir + "/links/link.csv").c_str(), link, sizeof link - 1), 15) << "still a link";
    EXPECT_STREQ(link, "../sub/real.csv");
    EXPECT_TRUE(read_text(d.dir + "/sub/real.csv") == expected);
    EXPECT_EQ(mode_of(d.dir + "/sub/real.csv"), mode_t(0640));
    EXPECT_FALSE(has_temp_file(d.dir + "/sub"));
    // The run's summary goes beside the name the output was given.
    EXPECT_EQ(files_in(d.dir + "/links"), (std::vector<std::string>{"link.csv", "link.csv.summary.json"}));
  }
  // A link to a file not there yet: the file is made, the link kept.
  remove((d.dir + "/sub/real.csv").c_str());
  ProgramRun run = convert(d, base_args({"--append"}, "links/link.csv"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(read_text(d.dir + "/sub/real.csv") == expected);
  EXPECT_EQ(files_in(d.dir + "/sub"), std::vector<std::string>{"real.csv"});
}

// The temporary and lock names are short whatever the target's length.
TEST(ToolConvert, TargetNameOfTheLongestLengthIsWritten) {
  Dataset d;
  generate(d, {"--frames", "20", "--select", "3"});
  if (HasFatalFailure()) return;
  const std::string name = std::string(251, 'n') + ".csv";
  for (const std::vector<std::string>& env : TEMP_KINDS) {
    SCOPED_TRACE(kind_name(env));
    // A new file, then the rows added to it.
    for (const std::vector<std::string>& more : {std::vector<std::string>{"--to", "10"}, {"--append"}}) {
      ProgramRun run = convert_with(d, env, base_args(more, name));
      EXPECT_EQ(run.status, 0) << run.err;
    }
    EXPECT_EQ(parse_csv(read_text(d.dir + "/" + name)).size(), 1u + 10 + 20);
    remove((d.dir + "/" + name).c_str());
    EXPECT_FALSE(has_temp_file(d.dir));
  }
}

// Two runs adding rows to one file at once: the second waits for the first
// and reads the file the first has made, so no row is lost; the same onto a
// file that neither found.
TEST(ToolConvert, ConcurrentAppendsKeepEveryRow) {
  Dataset d;
  generate(d, {"--frames", "20000", "--select", "10"}, false);
  if (HasFatalFailure()) return;
  const std::string target = d.dir + "/out.csv";
  convert_rows(d, {});
  const std::string full = read_text(target);
  const std::string rows = full.substr(full.find('\n') + 1);
  const std::vector<std::string> names = files_in(d.dir);
  // One shell starts both and gives their statuses.
  const std::string one =
      std::string(NEBTOOL_EXE) + " convert REC.01 --registry DATASET --select select.cfg -o out.csv --append";
  const std::string script = one + " & a=$!; " + one + " & b=$!; wait $a; x=$?; wait $b; echo $x $?";
  for (bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "onto the file" : "onto no file");
    if (!existing) remove(target.c_str());
    ProgramRun run = run_program("/bin/sh", d.dir, {"-c", script});
    EXPECT_EQ(run.out, "0 0\n") << run.err;
    const std::string expected = existing ? full + rows + rows : full + rows;
    const std::string got = read_text(target);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(files_in(d.dir), names);
  }
}

// A run that finds the target locked says so once and waits; a stop signal
// ends the wait with the target as it was.
TEST(ToolConvert, RunWaitsForTheLockAndIsStoppedWhileItWaits) {
  Dataset d;
  generate(d, {"--frames", "30", "--select", "4"});
  if (HasFatalFailure()) return;
  const std::string target = d.dir + "/out.csv";
  write_file(target, {'o', 'l', 'd', '\n'});
  int held = open(target.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  ProgramRun run = convert(d, base_args({}), SIGTERM);  // sent at the first message
  close(held);
  EXPECT_EQ(run.status, 143) << run.err;
  EXPECT_EQ(run.err.rfind("nebtool: waiting for another run writing out.csv\n", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("stopped by SIGTERM; out.csv left as it was"), std::string::npos) << run.err;
  EXPECT_EQ(read_text(target), "old\n");
  EXPECT_FALSE(has_temp_file(d.dir));
  run = convert(d, base_args({}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

// Whatever ends a run, no temporary file outlives it: an unnamed one
// vanishes with the process, a named one is removed by the next run.
TEST(ToolConvert, KilledRunLeavesNoTemporaryFileBehind) {
  Dataset d;
  // Long enough that the first progress line, and the kill with it, comes
  // inside the loop (see StopInsideTheLoopLeavesTheTarget).
  generate(d, {"--frames", "8000", "--buffers", "400", "--params", "6000", "--select", "6000"}, false);
  if (HasFatalFailure()) return;
  const std::string target = d.dir + "/out.csv";
  write_file(target, Bytes{'x', '\n'});
  const std::vector<std::string> names = files_in(d.dir);
  for (const std::vector<std::string>& env : TEMP_KINDS) {
    SCOPED_TRACE(kind_name(env));
    ProgramControl control;
    control.stop_signals.push_back(SIGKILL);
    control.stop_stream = 2;
    ProgramRun run = convert_with(d, env, base_args({"--progress"}), control);
    EXPECT_EQ(run.status, 128 + SIGKILL) << run.err;
    EXPECT_EQ(read_text(target), "x\n");
    if (env.empty()) {
      EXPECT_EQ(files_in(d.dir), names);
      continue;
    }
    EXPECT_TRUE(has_temp_file(d.dir)) << "the killed run's named temporary file";
    run = convert_with(d, env, base_args({"--to", "2"}));
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> with_summary = names;
    with_summary.push_back("out.csv.summary.json");
    std::sort(with_summary.begin(), with_summary.end());
    EXPECT_EQ(files_in(d.dir), with_summary);
  }
}

// ------------------------------------------------------------ failures

TEST(ToolConvert, EveryFailureHasItsStatusAndNamesTheFile) {
  Dataset d;
  generate(d, {"--frames", "60", "--select", "5", "--missing", "1", "--mistyped", "1", "--segments", "2"});
  if (HasFatalFailure()) return;
  write_file(d.dir + "/garbage.bin", Bytes(4096, 0x55));
  write_file(d.dir + "/short.cfg", build_selection({SelectionRecord{}, SelectionRecord{}}, 3));
  write_file(d.dir + "/zeros.01", Bytes(5000000, 0));  // frames without markers: 0x6000 frames
  write_file(d.dir + "/short.01", Bytes(DATASET_PREFIX_SIZE + 100, 0));
  ASSERT_EQ(mkfifo((d.dir + "/fifo.01").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const std::string allow = "--allow-missing";
  const Case cases[] = {
      {{}, 1, "no recording given"},
      {{"REC.01", "--registry", "DATASET", "--select", "select.cfg"}, 1, "-o OUT.csv is needed"},
      {base_args({"--list", "l.csv"}), 1, "give one of --select"},
      {base_args({"--bogus"}), 1, "unknown option '--bogus'"},
      {base_args({"--every", "0"}), 1, "--every takes"},
      {base_args({"--from", "25:00:00"}), 1, "bad frame number or IRIG time"},
      {base_args({"--ring", "maybe"}), 1, "--ring takes"},
      {base_args({"--from", "9", "--to", "3"}), 1, "--from 9 lies after --to 3"},
      {{"NOPE.01", "--registry", "DATASET", "--select", "select.cfg", "-o", "o.csv"},
       2,
       "NOPE.01: cannot be opened: No such file or directory"},
      {{"REC", "--registry", "DATASET", "--select", "select.cfg", "-o", "o.csv"},
       2,
       "REC: no segment number"},
      {{"REC.02", "--registry", "DATASET", "--select", "select.cfg", "-o", "o.csv"},
       2,
       "needs the first segment"},
      {{"short.01", "--registry", "DATASET", "--select", "select.cfg", "-o", "o.csv"},
       2,
       "short.01: not a recording"},
      {{"fifo.01", "--registry", "DATASET", "--select", "select.cfg", "-o", "o.csv"},
       2,
       "fifo.01: not a regular file"},
      {{"zeros.01", "--registry", "DATASET", "--select", "select.cfg", "-o", "o.csv"},
       2,
       "zeros.01 (embedded registry): registry refused: not a registry"},
      {{"REC.01", "--registry", "none.bin", "--select", "select.cfg", "-o", "o.csv"},
       2,
       "none.bin: No such file or directory"},
      {{"REC.01", "--registry", "garbage.bin", "--select", "select.cfg", "-o", "o.csv"},
       2,
       "garbage.bin: registry refused: not a registry"},
      {{"REC.01", "--registry", "DATASET", "--select", "none.cfg", "-o", "o.csv"},
       2,
       "none.cfg: No such file or directory"},
      {{"REC.01", "--registry", "DATASET", "--select", "short.cfg", "-o", "o.csv", allow},
       2,
       "short.cfg: the selection file ends before its last entry (after 2 of 3"},
      {base_args({}), 2, "select.cfg: 2 parameters cannot be read as selected"},
      {base_args({}), 2, "the selection names it Binary, the registry holds it as Float"},
      {base_args({}), 2, "(Func 32512 Inst 1 Chan 15 Param 7340032): not in the registry"},
      {base_args({allow, "--strict"}, "o.csv"), 0, ""},
      {base_args({allow}, d.dir + "/none/o.csv"), 3,
       "none/o.csv: its folder "},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    ProgramRun run = convert(d, c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    if (c.status != 0) {
      EXPECT_EQ(run.err.rfind("nebtool: ", 0), 0u) << run.err;
    }
  }
  EXPECT_FALSE(has_temp_file(d.dir));
}

// Ring and numbering reports: warnings by default, errors with --strict.
TEST(ToolConvert, ReadingReportsAndStrict) {
  Dataset ring;
  generate(ring, {"--frames", "200", "--circular", "--select", "8", "--seed", "9"});
  Dataset gaps;
  generate(gaps, {"--frames", "200", "--select", "8", "--gaps", "3"});
  Dataset hole;
  generate(hole, {"--frames", "300", "--segments", "3", "--select", "8"});
  Dataset segments;
  generate(segments, {"--frames", "100", "--segments", "2", "--select", "8"});
  Dataset directory;
  generate(directory, {"--frames", "300", "--segments", "3", "--select", "8"});
  if (HasFatalFailure()) return;
  remove((hole.dir + "/REC.02").c_str());
  remove((directory.dir + "/REC.02").c_str());
  ASSERT_EQ(mkdir((directory.dir + "/REC.02").c_str(), 0700), 0);

  struct Case {
    const Dataset* d;
    std::vector<std::string> args;
    const char* warning;  // nullptr: none
    bool at_start;        // given before any row is written
  };
  const Case cases[] = {
      {&ring, {"--ring", "linear"}, "look like a ring", false},
      {&ring, {"-c"}, nullptr, false},
      {&ring, {}, nullptr, false},  // --ring auto
      {&gaps, {}, "3 gaps in the frame numbering", false},
      {&segments, {"-c"}, "read as a ring, so only this file is read (the recording has 2 segments)", true},
      {&hole, {}, "segment REC.02 is missing, so REC.03", false},
      {&directory, {}, "REC.02: not a regular file, so the recording ends before it", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "auto" : c.args.back());
    ProgramRun run = convert(*c.d, base_args(c.args));
    EXPECT_EQ(run.status, 0) << run.err;
    if (c.warning == nullptr) {
      EXPECT_EQ(run.err, "");
      continue;
    }
    EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
    std::string rows = read_text(c.d->dir + "/out.csv");
    remove((c.d->dir + "/out.csv").c_str());
    std::vector<std::string> strict = c.args;
    strict.push_back("--strict");
    run = convert(*c.d, base_args(strict));
    EXPECT_EQ(run.status, 2) << run.err;
    std::vector<std::string> names = files_in(c.d->dir);
    EXPECT_EQ(std::count(names.begin(), names.end(), "out.csv"), 0);
    // Standard output cannot be left untouched: it keeps every row written
    // before the warning.
    run = convert(*c.d, base_args(strict, "-"));
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(run.out == (c.at_start ? std::string() : rows)) << run.out.size() << " of " << rows.size();
  }
  // Fewer frames read than counted: the named REC.1 is a shorter copy of
  // REC.01, which the count went by.
  Bytes first = read_file(segments.dir + "/REC.01");
  first.resize(size_t(DATASET_PREFIX_SIZE) + 3 * FRAME_SIZE_LONG);
  write_file(segments.dir + "/REC.1", first);
  ProgramRun short_run =
      convert(segments, {"REC.1", "--registry", "DATASET", "--select", "select.cfg", "-o", "out.csv"});
  EXPECT_EQ(short_run.status, 0) << short_run.err;
  EXPECT_NE(short_run.err.find("REC.1: read 53 of the 100 frames its segments held at the start"),
            std::string::npos)
      << short_run.err;

  // A segment that is not a regular file is reported as such, not as missing.
  ProgramRun run = convert(directory, base_args({}));
  EXPECT_EQ(run.err.find("missing"), std::string::npos) << run.err;
  // --ring auto reads the ring as -c does.
  convert(ring, base_args({"-c"}));
  std::string by_flag = read_text(ring.dir + "/out.csv");
  convert(ring, base_args({"--ring", "auto"}));
  EXPECT_EQ(read_text(ring.dir + "/out.csv"), by_flag);
}

// A file whose numbers go back once, read with -c, does not go on across
// the end of the file: not a ring. Frames with IRIG time zero have no date.
TEST(ToolConvert, RingThatDoesNotContinueAndTimesWithoutADate) {
  Dataset d;
  d.dir = d.tmp.path;
  write_segment(d.tmp.file("REC.01"), dataset_prefix(1714658700, build_registry(robust_registry())),
                numbered_frames(FRAME_SIZE_LONG, {5, 6, 7, 1, 2, 3}));
  write_file(d.tmp.file("select.cfg"), build_selection({}));
  ProgramRun run = convert(d, base_args({"-c"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(
      run.err.find("does not look like a ring: frame 5 at the start of the file does not follow frame 3"),
      std::string::npos)
      << run.err;
  run = convert(d, base_args({"--ring", "linear", "--time", "iso"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("look like a ring"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("6 frames have an IRIG time that is not a date"), std::string::npos) << run.err;
  std::vector<Record> rows = parse_csv(read_text(d.tmp.file("out.csv")));
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[1], (Record{"5", ""}));
  // Names that occur twice as columns.
  SelectionRecord a, b;
  a.name = b.name = "A";
  SelectionRecord t;
  t.name = "irig_time";
  write_file(d.tmp.file("dup.cfg"), build_selection({a, b, t}));
  run = convert(
      d, {"REC.01", "--registry", "DATASET", "--select", "dup.cfg", "-o", "out.csv", "--allow-missing"});
  EXPECT_EQ(run.status, 0) << run.err;
  for (const char* name : {"A ", "A_status ", "irig_time "})
    EXPECT_NE(run.err.find(std::string("the column name ") + name + "occurs more than once"),
              std::string::npos)
        << run.err;

  // Such frames lie in no time range, and do not end the reading either:
  // the cut keeps none of them, which is an error that leaves the file.
  std::string before = read_text(d.tmp.file("out.csv"));
  run = convert(d, base_args({"--ring", "linear", "--to", "23:00:00"}));
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("6 frames with an IRIG time that is no time of day were left out"),
            std::string::npos)
      << run.err;
  EXPECT_NE(
      run.err.find("--to 23:00:00 keeps no frame (the recording runs from frame 5 at 000:00:00:00.000000 "
                   "to frame 3 at 000:00:00:00.000000)"),
      std::string::npos)
      << run.err;
  EXPECT_EQ(read_text(d.tmp.file("out.csv")), before);

  // A first frame without a time (the clock not yet locked): the year and
  // a cut without a day are placed from the first frame that has one.
  write_segment(d.tmp.file("REC.01"), dataset_prefix(1714658700, build_registry(robust_registry())),
                {make_frame(FRAME_SIZE_LONG, 1), make_frame(FRAME_SIZE_LONG, 2, irig_words(100, 10, 0, 0, 0)),
                 make_frame(FRAME_SIZE_LONG, 3, irig_words(100, 11, 0, 0, 0))});
  run = convert(d, base_args({"--time", "iso", "--from", "10:30:00"}));
  EXPECT_EQ(run.status, 0) << run.err;
  rows = parse_csv(read_text(d.tmp.file("out.csv")));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], (Record{"3", "2024-04-09T11:00:00.000000"}));
}

// The Windows build (run through Wine, see tools/test-windows.sh) writes the
// same CSV and the same messages.
TEST(ToolConvert, WindowsBuildWritesTheSameBytes) {
  if (!windows_build_given()) GTEST_SKIP() << "no Windows build named in the environment";
  Dataset d;
  generate(d, {"--frames", "200", "--select", "30", "--missing", "1", "--gaps", "1", "--seed", "6"}, false);
  if (HasFatalFailure()) return;
  auto copy_dataset = [&d](const TempDir& to) {
    std::filesystem::copy(
        d.dir, to.path,
        std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);
    write_file(to.file("old.csv"), Bytes{'x', '\n'});
    EXPECT_TRUE(std::filesystem::exists(to.file("REC.01")));
  };
  const std::vector<std::string> cases[] = {
      {"--allow-missing"},
      {"--allow-missing", "--time", "iso,seconds", "--every", "3", "--byte-dump", "-o", "old.csv"},
      {"--from", "123:14:05:01", "--changes", "--no-status", "-o", "old.csv"},  // refused: old.csv stays
  };
  for (const std::vector<std::string>& more : cases) {
    std::vector<std::string> args = {"convert"};
    for (const std::string& a : base_args(more)) args.push_back(a);
    EXPECT_EQ(compare_with_windows(NEBTOOL_EXE, copy_dataset, args, {"out.csv", "old.csv"}), "") << more[0];
  }
}

// ------------------------------------------------------------ progress

TEST(ToolConvert, ProgressLineFitsAndIsNotPerFrame) {
  std::string wide = progress_line(450, 1000, 2.0, 200);
  EXPECT_EQ(wide, " 45.0%  450/1000 frames  225 frames/s  0:02 left");
  std::string narrow = progress_line(450, 1000, 2.0, 24);
  EXPECT_EQ(narrow, " 45.0%  0:02 left");
  EXPECT_LT(progress_line(450, 1000, 2.0, 8).size(), 8u);
  EXPECT_EQ(progress_line(1200, 1000, 2.0, 200), "100.0%  1200/1000 frames  600 frames/s  0:00 left");
  EXPECT_EQ(progress_line(10, 1000000, 0.1, 80), "  0.0%  10/1000000 frames  100 frames/s  2:46:40 left");

  Dataset d;
  generate(d, {"--frames", "300", "--select", "6"});
  if (HasFatalFailure()) return;
  // Not a terminal: nothing unless asked for; then a few redraws at most.
  ProgramRun run = convert(d, base_args({}));
  EXPECT_EQ(run.err, "");
  run = convert(d, base_args({"--progress"}));
  EXPECT_LE(std::count(run.err.begin(), run.err.end(), '\r'), 3) << run.err;
  EXPECT_NE(run.err.find("100.0%  300/300 frames"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.back(), '\n');
  run = convert(d, base_args({"--progress", "--quiet"}));
  EXPECT_EQ(run.err, "");
}
