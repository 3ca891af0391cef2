// nebtool convert -o OUT.mat over nebsynth datasets with faults, missing and
// mistyped entries, a ring, cuts and names that are no MATLAB identifiers:
// what Octave's load and scipy.io.loadmat read of the version 7 file, and
// h5py of the 7.3 file, equals the values and statuses of the CSV
// conversion of the same selection, variable by variable (class, size,
// values); the structs name each variable's parameter; two runs give the
// same bytes; a variable past the version 7 limit is refused; a failed
// write or a stop leaves the target as it was.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "convert_dataset.h"
#include "fixture.h"
#include "mat_file.h"

using namespace fixture;

namespace {

// `base` comes by value, so a shared list such as SELECT is copied and stays as it was for the
// next call. The additions go behind it in their order, which lets a call add options after an
// `-o` that is already there.
std::vector<std::string> with(std::vector<std::string> base, const std::vector<std::string>& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

// The import runs in a child interpreter, and its exit status is the answer. The text goes
// unchanged behind `import `, so "numpy, pandas" is true only when both load. The path is the one
// the check scripts run with, so a module found here is found there too.
bool python_has(const char* modules) {
  return run_program("/usr/bin/python3", "/", {"-c", std::string("import ") + modules}).status == 0;
}

// `command -v` is built into the shell and no program of its own, hence the call through sh. It
// searches PATH, as /usr/bin/env does when compare() starts octave-cli.
bool octave_found() { return run_program("/bin/sh", "/", {"-c", "command -v octave-cli"}).status == 0; }

// Octave loads OUT.mat and writes every variable as a line: name, class,
// size and its elements' bytes in hex (by column, as MATLAB keeps them;
// characters by their codes), and for the struct `names` each variable's
// parameter name, key and type.
const char DUMP_M[] = R"M(
x = load(argv(){1});
fid = fopen(argv(){2}, 'w');
n = fieldnames(x);
for i = 1:numel(n)
  v = x.(n{i});
  if isstruct(v) || iscell(v)
    fprintf(fid, '%s %s\n', n{i}, class(v));
    continue;
  end
  if ischar(v), b = uint8(double(v(:))); else, b = typecast(v(:), 'uint8'); end
  fprintf(fid, '%s %s %dx%d %s\n', n{i}, class(v), size(v, 1), size(v, 2), sprintf('%02x', b));
end
f = fieldnames(x.names);
for i = 1:numel(f)
  e = x.names.(f{i});
  fprintf(fid, '@names %s %s|%s|%s\n', f{i}, sprintf('%d,', e.key), e.type, e.name);
end
fclose(fid);
)M";

// Compares what each reader gives (the Octave dump, scipy.io.loadmat, or
// h5py of a 7.3 file) with OUT.csv; prints what differs, exits 1 then.
const char COMPARE_PY[] = R"PY(
import sys, numpy as np, pandas as pd
csv_path, mat_path, reader = sys.argv[1], sys.argv[2], sys.argv[3]
c = pd.read_csv(csv_path, dtype=str, keep_default_na=False)
KIND = {"uint32": np.uint32, "int32": np.int32, "single": np.float32, "double": np.float64, "uint8": np.uint8,
        "char": np.uint16}
vars, names = {}, {}  # name -> (class, array [rows, width]); variable -> (key, type, name)
if reader == "octave":
    for line in open(sys.argv[4], encoding="utf-8"):
        p = line.rstrip("\n").split(" ", 3)
        if p[0] == "@names":
            key, kind, name = line.rstrip("\n").split(" ", 2)[2].split("|", 2)
            names[p[1]] = (key.rstrip(","), kind, name); continue
        if len(p) < 4: vars[p[0]] = (p[1], None); continue
        rows, width = map(int, p[2].split("x"))
        data = np.frombuffer(bytes.fromhex(p[3]), dtype=np.uint8)
        if p[1] != "char": data = data.view(KIND[p[1]])
        vars[p[0]] = (p[1], data.reshape((rows, width), order="F"))
elif reader == "scipy":
    import scipy.io
    m = scipy.io.loadmat(mat_path, chars_as_strings=False)
    for k, v in m.items():
        if k.startswith("__"): continue
        if v.dtype.kind == "U": vars[k] = ("char", v.astype("U1").view(np.uint32).astype(np.uint16).reshape(v.shape[0], -1)); continue
        if v.dtype.names or v.dtype == object: vars[k] = ("struct", None); continue
        cls = {np.dtype(t): n for n, t in KIND.items() if n != "char"}[v.dtype]
        vars[k] = (cls, v)
    for k in m["names"].dtype.names:
        e = m["names"][k][0, 0]
        text = lambda a: "".join(a.ravel())
        names[k] = (",".join(str(x) for x in e["key"][0, 0].ravel()), text(e["type"][0, 0]), text(e["name"][0, 0]))
else:
    import h5py
    f = h5py.File(mat_path, "r")
    for k in f:
        if k == "#refs#": continue
        cls = f[k].attrs["MATLAB_class"].decode()
        if cls == "struct": vars[k] = ("struct", None); continue
        vars[k] = (cls, f[k][()].T)
    for k in f["names"]:
        e = f["names"][k]
        text = lambda d: "".join(chr(x) for x in d[()].ravel())
        names[k] = (",".join(str(x) for x in e["key"][()].ravel()), text(e["type"]), text(e["name"]))
bad = []
def check(name, ok):
    if not ok: bad.append(name)
def var(name, cls, width=1):
    got = vars.get(name)
    if got is None or got[0] != cls or got[1].shape != (len(c), width):
        bad.append("%s: %s, not %s [%d x %d]" % (name, None if got is None else (got[0], got[1].shape), cls, len(c), width))
        return None
    return got[1]
def unescape(t):
    out, i = bytearray(), 0
    while i < len(t):
        if t[i] == "\\" and t[i+1] == "\\": out += b"\\"; i += 2
        elif t[i] == "\\" and t[i+1] == "x": out.append(int(t[i+2:i+4], 16)); i += 4
        else: out += t[i].encode(); i += 1
    return bytes(out)
v = var("frame", "uint32")
if v is not None: check("frame", np.array_equal(c["frame"].astype(np.uint32).values, v[:, 0]))
v = var("time", "double")
if v is not None and "time" in c:
    check("time", np.array_equal(np.round(c["time"].astype(float).values * 1e6), np.round(v[:, 0] * 1e6)))
if "irig_day" in c:
    v = var("irig_day", "int32")
    if v is not None: check("irig_day", np.array_equal(c["irig_day"].astype(np.int32).values, v[:, 0]))
    tod = [int(h) * 3600e6 + int(m) * 60e6 + round(float(s) * 1e6) for h, m, s in (x.split(":") for x in c["irig_time"])]
    v = var("irig_time", "double")
    if v is not None: check("irig_time", np.array_equal(np.array(tod), np.round(v[:, 0] * 1e6)))
if "datetime" in c:
    v = var("datetime", "char", 26)
    if v is not None: check("datetime", list(c["datetime"]) == ["".join(map(chr, r)).rstrip("\0") for r in v])
by_name = {e[2]: k for k, e in names.items()}
params = [n for n in c.columns if n not in ("frame", "time", "irig_day", "irig_time", "datetime") and not
          (n.endswith("_status") and n[:-7] in c.columns)]
check("names struct: one entry per parameter", sorted(by_name) == sorted(params))
with_status = any(n.endswith("_status") for n in c.columns)
check("status variables", with_status == any(k.endswith("_status") for k in vars))
for n in params:
    if n not in by_name: continue
    k = by_name[n]
    key, kind, _ = names[k]
    text = c[n].values
    # --mask-invalid empties every value field whose status is not 0; the
    # MAT file keeps the value (but a float's) and its status says it.
    masked = (text == "") & (c[n + "_status"].values != "0") if with_status else np.zeros(len(c), bool)
    if with_status:
        s = var(k + "_status", "uint8")
        if s is not None: check(k + "_status", np.array_equal(c[n + "_status"].replace("", "255").astype(int).values, s[:, 0]))
    got = vars.get(k)
    if got is None: bad.append(k + ": no variable"); continue
    cls, data = got
    if (text == "").all() and with_status and (c[n + "_status"] == "").all():  # cannot be read
        check(k + " (missing)", (np.isnan(data) if cls == "single" else data == 0).all()); continue
    if kind == "Float":
        v = var(k, "single")
        if v is None: continue
        want = np.array([np.float32(x) if x != "" else np.float32("nan") for x in text])
        check(k, np.array_equal(want.view(np.uint32), v[:, 0].view(np.uint32)) or
                 np.array_equal(want, v[:, 0], equal_nan=True))
    elif kind in ("Int", "Status"):
        v = var(k, "int32")
        if v is not None: check(k, all(t == "" or int(t) == x for t, x in zip(text, v[:, 0])))
    elif kind in ("Unsigned Int", "Enumerated"):
        v = var(k, "uint32")
        if v is not None: check(k, all(t == "" or int(t) == x for t, x in zip(text, v[:, 0])))
    elif kind in ("Binary", "Bitfield"):
        width = max((len(t) - 2) // 2 for t in text)
        if kind == "Bitfield" and width <= 4:
            v = var(k, "uint32")
            if v is not None: check(k, all(m or int(t, 16) == x for t, x, m in zip(text, v[:, 0], masked)))
        else:
            v = var(k, "uint8", width)
            if v is not None: check(k, all(m or bytes.fromhex(t[2:])[::-1] == bytes(r) for t, r, m in zip(text, v, masked)))
    elif kind == "Text":
        if cls != "char": bad.append(k + " is " + cls); continue
        check(k, all(m or unescape(t) == bytes(r.astype(np.uint8)).rstrip(b"\0") for t, r, m in zip(text, data, masked)))
    else:
        bad.append(n + " of type " + kind)
if bad:
    print(reader, "differ:", "; ".join(bad)); sys.exit(1)
print(reader, "same")
)PY";

// Holds what every test here needs before its body runs. A skip in SetUp() keeps the body from
// running at all, so the tests ask only for the further readers they use themselves.
class ToolConvertMat : public ::testing::Test {
 protected:
  // numpy and pandas are what COMPARE_PY imports whichever reader it is given. Octave, scipy and
  // h5py are left to the single tests, since lacking one of them need not stop the others.
  void SetUp() override {
    if (!mat_built_in()) GTEST_SKIP() << "built without libmatio";
    if (!python_has("numpy, pandas")) GTEST_SKIP() << "numpy or pandas cannot be imported";
  }
};

// Writes the script into the dataset's directory and runs it there, so that the scripts can name
// out.csv, out.mat or dictionary.csv without a path. `name` becomes the program's first argument
// and `args` follow, so sys.argv[1] is args[0]. A second call with the same name overwrites the
// first script.
ProgramRun run_script(const Dataset& d, const char* name, const char* script, const char* program,
                      const std::vector<std::string>& args) {
  // strlen leaves the literal's closing NUL out of the file; sizeof would write it behind the last
  // line of the script.
  write_file(d.dir + "/" + name, Bytes(script, script + strlen(script)));
  return run_program(program, d.dir, with({name}, args));
}

// The readers of the version 7 file there are: Octave, scipy.
std::vector<std::string> readers() {
  // The list may come back empty. The caller has to skip then, because compare() with no readers
  // checks nothing and passes.
  std::vector<std::string> r;
  if (octave_found()) r.push_back("octave");
  if (python_has("scipy.io")) r.push_back("scipy");
  return r;
}

// Every reader's view of `mat` against `csv`.
void compare(const Dataset& d, const std::string& csv, const std::string& mat, const std::vector<std::string>& with_readers,
             const std::string& what) {
  // Each reader is checked by itself against the same two files, so a failure names the reader
  // that saw the difference.
  for (const std::string& reader : with_readers) {
    // Only Octave needs a step before the check: dump.m turns the MAT file into dump.txt, which
    // COMPARE_PY then parses. The Python readers open the MAT file inside the script.
    if (reader == "octave") {
      write_file(d.dir + "/dump.m", Bytes(DUMP_M, DUMP_M + strlen(DUMP_M)));
      ProgramRun dump =
          run_program("/usr/bin/env", d.dir, {"octave-cli", "--no-gui", "--quiet", "dump.m", mat, "dump.txt"});
      // A fatal assertion returns from compare() only, not from the test that called it. Going on
      // would let the check read a dump.txt that is absent or left from an earlier run.
      ASSERT_EQ(dump.status, 0) << what << "\n" << dump.out << dump.err;
    }
    // dump.txt is passed to every reader, but the script opens it for "octave" alone. Times are
    // compared in whole microseconds: an irig_time of 01:02:03.5 becomes 3723500000. An empty
    // status field counts as 255, and a Binary field of 0x0102 must be the bytes 02 01, since the
    // text is turned round before it is compared.
    ProgramRun check = run_script(d, "check.py", COMPARE_PY, "/usr/bin/python3", {csv, mat, reader, "dump.txt"});
    // The script gathers every difference before it exits with 1, so its output lists them all.
    // EXPECT lets the next reader run as well.
    EXPECT_EQ(check.status, 0) << what << "\n" << check.out << check.err;
  }
}

// nebsynth's dictionary with some names that are no MATLAB identifiers: a
// digit first, a keyword, blanks and signs, two that become the same, one
// longer than 63 characters, one that is not ASCII.
void odd_names(const Dataset& d) {
  // None of the names holds a comma or a quote, so each can stand as a bare CSV field. The last is
  // UTF-8, and its \xa9 escape ends where it should because `m` is no hex digit.
  const char* odd[] = {"1st stage.temp", "end", "ALT ft/min", "a-b", "a_b",
                       "a_very_long_parameter_name_that_goes_on_past_what_matlab_takes_as_a_name", "T\xc3\xa9mp"};
  std::string text = read_text(d.dir + "/dictionary.csv"), out;
  size_t line = 0, used = 0;
  // `end` is the newline, or the text's end when the last line has none; `at` then lies past the
  // size and the loop stops. Every line is written back with a newline, whether it had one or not.
  for (size_t at = 0, end; at < text.size(); at = end + 1, ++line) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(at, end - at);
    size_t comma = 0;
    // Four steps put `comma` on the fourth comma, so the field behind it is the fifth. In
    // "1,2,3,4,NAME,unit" it goes 1, 3, 5, 7 and NAME starts at 8. A line with fewer commas ends
    // at npos and is kept as it is.
    for (int k = 0; k < 4 && comma != std::string::npos; ++k) comma = l.find(',', comma + 1);
    if (line > 0 && line % 3 == 0 && used < std::size(odd) && comma != std::string::npos) {
      size_t next = l.find(',', comma + 1);
      // The tail starts at the comma after the name, so the fields behind it keep their places.
      // This relies on the name not being the last field: substr() throws when `next` is npos.
      l = l.substr(0, comma + 1) + odd[used++] + l.substr(next);
    }
    out += l + "\n";
  }
  write_file(d.dir + "/dictionary.csv", Bytes(out.begin(), out.end()));
}

// Looks for the marks anywhere in a name, in this directory only and not below it. A file a test
// adds to the dataset must therefore have neither ".tmp" nor ".part" in its name, or the check
// fails for the wrong reason.
bool has_temp_file(const std::string& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.find(".tmp") != std::string::npos || name.find(".part") != std::string::npos) return true;
  }
  return false;
}

// The start of every conversion here. Its paths are relative to the dataset's directory, and
// "REC.01" and "select.cfg" are also the very texts the `meta` struct is expected to hold.
const std::vector<std::string> SELECT = {"REC.01", "--registry", "DATASET", "--select", "select.cfg"};

}  // namespace

TEST_F(ToolConvertMat, VariablesEqualTheCsvOfTheSameSelection) {
  std::vector<std::string> with_readers = readers();
  if (with_readers.empty()) GTEST_SKIP() << "neither octave-cli nor scipy.io";
  // `synth` makes the dataset, `options` go to both the CSV and the MAT conversion, and `env` goes
  // to the first MAT run alone. `env` stands last with a default so that a case can leave it out.
  struct Case {
    const char* what;
    std::vector<std::string> synth, options;
    const char* env = nullptr;
  };
  // The second case must have more rows than the held groups take. Every third frame from 50 to
  // 700 is about 217 rows, or 31 groups of 7, against two held. One env string can carry several
  // settings, parted by a blank.
  const Case cases[] = {
      {"faults, missing and mistyped entries, names that are no identifiers, every time column",
       {"--frames", "700", "--select", "40", "--missing", "2", "--mistyped", "2", "--checksum-errors", "0.05",
        "--stale", "0.05", "--gaps", "3", "--dict", "--params", "120"},
       {"--allow-missing", "--dict", "dictionary.csv", "--dict-names", "--time", "irig,iso,seconds"}},
      {"three 0x6000 segments, cut and decimated, groups of 7 rows, two held, the rest spilled",
       {"--frames", "900", "--segments", "3", "--frame-size", "0x6000", "--select", "30", "--seed", "7"},
       {"--from", "50", "--to", "700", "--every", "3", "--time", "seconds"},
       "NEBCSV_MAT_GROUP_ROWS=7 NEBCSV_MAT_HELD_GROUPS=2"},
      {"a ring read with -c, only changed rows, no status, one thread",
       {"--frames", "600", "--circular", "--select", "20"},
       {"-c", "--changes", "--no-status"},
       "NEBCSV_THREADS=1"},
      {"values masked where the status is not 0",
       {"--frames", "500", "--select", "30", "--checksum-errors", "0.1", "--stale", "0.05"},
       {"--mask-invalid", "--time", "irig,seconds"}},
  };
  for (const Case& c : cases) {
    Dataset d;
    generate(d, c.synth);
    // A fatal assertion inside a helper ends only the helper, so the test has to ask. The question
    // covers the whole test: a fatal failure in compare() for an earlier case also ends the loop
    // here.
    if (HasFatalFailure()) return;
    // The renaming has to come before the first conversion, so that the CSV and both MAT files are
    // made with the same dictionary. Only datasets generated with --dict are given to it.
    if (std::find(c.synth.begin(), c.synth.end(), "--dict") != c.synth.end()) odd_names(d);
    // This run is the reference. It gets the same selection and options as the MAT runs but none
    // of the case's environment settings.
    ProgramRun csv = convert(d, with(with(SELECT, c.options), {"-o", "out.csv"}));
    ASSERT_EQ(csv.status, 0) << c.what << "\n" << csv.err;
    ProgramRun mat = convert(d, with(with(SELECT, c.options), {"-o", "out.mat"}), c.env);
    ASSERT_EQ(mat.status, 0) << c.what << "\n" << mat.err;
    // Whatever one conversion reports about the input, the other has to report in the same words;
    // only the name of the output differs between the two command lines.
    EXPECT_EQ(mat.err, csv.err) << c.what << ": the same warnings";
    compare(d, "out.csv", "out.mat", with_readers, c.what);
    // The same inputs and options give the same bytes, on any number of threads.
    ProgramRun again = convert(d, with(with(SELECT, c.options), {"-o", "again.mat"}), "NEBCSV_THREADS=3");
    ASSERT_EQ(again.status, 0) << again.err;
    // The second run also leaves out the case's own settings. For the spilling case this means
    // that a file made from groups of 7 rows must equal one made with the default groups, byte for
    // byte.
    EXPECT_TRUE(read_file(d.dir + "/out.mat") == read_file(d.dir + "/again.mat")) << c.what;
    EXPECT_FALSE(has_temp_file(d.dir)) << c.what;
  }
}

TEST_F(ToolConvertMat, Version73ReadsWithH5py) {
  if (!python_has("h5py")) GTEST_SKIP() << "h5py cannot be imported";
  Dataset d;
  // At one row a frame, 600 rows in pieces of 64 make nine full pieces and a last one of 24, so
  // the append of a short piece is covered too.
  generate(d, {"--frames", "600", "--select", "30", "--missing", "1", "--checksum-errors", "0.05", "--gaps", "2"});
  if (HasFatalFailure()) return;
  ASSERT_EQ(convert(d, with(SELECT, {"--allow-missing", "-o", "out.csv"})).status, 0);
  // Pieces of 64 rows through the library's append.
  ProgramRun run = convert(d, with(SELECT, {"--allow-missing", "--mat-version", "7.3", "-o", "out.mat"}),
                           "NEBCSV_MAT_GROUP_ROWS=64");
  ASSERT_EQ(run.status, 0) << run.err;
  // h5py is named directly, as readers() lists only those for version 7. It shows MATLAB's arrays
  // with their dimensions reversed, and the script transposes them back to rows by width before it
  // compares.
  compare(d, "out.csv", "out.mat", {"h5py"}, "7.3");
  ProgramRun info = run_program(NEBTOOL_EXE, d.dir, {"info", "out.mat"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("# file: MAT version 7.3"), std::string::npos) << info.out;
}

TEST_F(ToolConvertMat, StructsAndInfoTellWhereTheFileCameFrom) {
  if (!python_has("scipy.io")) GTEST_SKIP() << "scipy.io cannot be imported";
  Dataset d;
  generate(d, {"--frames", "300", "--select", "24", "--dict", "--gaps", "2"});
  if (HasFatalFailure()) return;
  ProgramRun run = convert(d, with(SELECT, {"--dict", "dictionary.csv", "--dict-names", "-o", "out.mat"}));
  ASSERT_EQ(run.status, 0) << run.err;
  // Structs are loaded as objects, so meta.counters.rows reads as an attribute. A labels text
  // "0=OFF;1=ON" must come back as the pairs ("0", "OFF") and ("1", "ON"); texts that start with
  // "bit" are passed over. A failed assert ends Python with status 1 and its message on stderr.
  const char script[] = R"PY(
import csv, scipy.io, numpy as np
m = scipy.io.loadmat("out.mat", squeeze_me=True, struct_as_record=False)
d = {r["name"]: r for r in csv.DictReader(l for l in open("dictionary.csv") if not l.startswith("#"))}
names = m["names"]
for v in names._fieldnames:
    e = d[getattr(names, v).name]
    assert list(getattr(names, v).key) == [int(e[k]) for k in ("Func", "Inst", "Chan", "Param")], v
    assert getattr(m["units"], v) == e["unit"] or (e["unit"] == "" and len(getattr(m["units"], v)) == 0), v
    labels = e["labels"]
    if labels and "=" in labels and not labels.startswith("bit"):
        cell = getattr(m["labels"], v).values
        want = [tuple(x.split("=", 1)) for x in labels.split(";")]
        assert [(str(int(a)), b) for a, b in cell] == want, (v, cell, want)
meta = m["meta"]
assert meta.recording == "REC.01" and meta.selection == "select.cfg" and meta.dictionary == "dictionary.csv"
assert meta.counters.rows == len(m["frame"]) == 300 and meta.counters.gaps == 2
assert meta.gaps.shape == (2, 2), meta.gaps
assert m["time_start"].startswith("2024-05-02T14:05:00"), m["time_start"]
print(meta.registry_crc32)
)PY";
  ProgramRun check = run_script(d, "check.py", script, "/usr/bin/python3", {});
  ASSERT_EQ(check.status, 0) << check.out << check.err;
  // The script prints nothing but the CRC, so the first eight characters are its hex digits
  // without the newline. They must appear in the summary file beside the MAT file as well.
  std::string crc = check.out.substr(0, 8);
  EXPECT_NE(read_text(d.dir + "/out.mat.summary.json").find("\"crc32\": \"" + crc + "\""), std::string::npos)
      << crc;
  // The MAT 5 header carries no time of its own.
  std::string head = read_text(d.dir + "/out.mat").substr(0, 116);
  // A MAT 5 file opens with 116 bytes of descriptive text. rfind with position 0 can match only at
  // the start, so this asks whether the text begins with the prefix.
  EXPECT_EQ(head.rfind("MATLAB 5.0 MAT-file, nebtool ", 0), 0u) << head;
  ProgramRun info = run_program(NEBTOOL_EXE, d.dir, {"info", "out.mat"});
  EXPECT_EQ(info.status, 0) << info.err;
  // The newline at the end of each text pins the whole value: "# rows: 300" alone would also match
  // 3000.
  for (const char* line : {"# rows: 300\n", "# meta.recording: REC.01\n", "# meta.counters.gaps: 2\n",
                           "name,class,size\n", "frame,uint32,300x1\n", "meta,struct,1x1\n"})
    EXPECT_NE(info.out.find(line), std::string::npos) << line << info.out;
  EXPECT_EQ(run_program(NEBTOOL_EXE, d.dir, {"info", "REC.mat"}).status, 2);
}

TEST_F(ToolConvertMat, VariablePastTheVersion7LimitIsRefused) {
  Dataset d;
  generate(d, {"--frames", "400", "--select", "10"});
  if (HasFatalFailure()) return;
  const std::string target = d.dir + "/out.mat";
  // A marker in place of an earlier output. Finding it unchanged after a refused run shows that
  // the target was neither truncated nor replaced.
  write_file(target, Bytes{'x', '\n'});
  // Known from the frames before any row, and found as the rows come (a cut).
  for (const char* cut : {"--every", "--to"}) {
    // The limit of 2000 bytes is passed both ways by `time`, a double: 400 rows take 3200 bytes
    // and 300 rows take 2400. The `frame` column, at 4 bytes a row, would stay below it. The
    // std::string makes == compare the text and not two pointers.
    std::vector<std::string> options = with(SELECT, {cut, cut == std::string("--every") ? "1" : "300", "-o", "out.mat"});
    ProgramRun run = convert(d, options, "NEBCSV_MAT_VARIABLE_BYTES=2000");
    EXPECT_EQ(run.status, 2) << cut << run.err;
    EXPECT_NE(run.err.find("--mat-version 7.3 writes it"), std::string::npos) << run.err;
    EXPECT_TRUE(read_text(target) == "x\n");
    EXPECT_FALSE(has_temp_file(d.dir));
    // Same options, same limit, only the version differs: the limit must not hold for 7.3, and the
    // way out that the message names has to work.
    run = convert(d, with(options, {"--mat-version", "7.3"}), "NEBCSV_MAT_VARIABLE_BYTES=2000");
    EXPECT_EQ(run.status, 0) << run.err;
    // The run just before replaced the marker with a real file, so it is put back for the next
    // round.
    write_file(target, Bytes{'x', '\n'});
  }
  // Status 1 is for a command line that cannot be carried out, here an unknown version and a MAT
  // file to standard output. Status 2 above is for a request that was understood but does not fit
  // the data.
  EXPECT_EQ(convert(d, with(SELECT, {"--mat-version", "6", "-o", "out.mat"})).status, 1);
  EXPECT_EQ(convert(d, with(SELECT, {"-o", "-", "--format", "mat"})).status, 1);
}

TEST_F(ToolConvertMat, FailedWriteAndStopLeaveTheTarget) {
  Dataset d;
  // The output has to be far larger than the size limit below: 12000 rows of 2000 parameters, at 4
  // bytes a value, are about 96 MB before any compression.
  generate(d, {"--frames", "12000", "--buffers", "200", "--params", "3000", "--select", "2000"});
  if (HasFatalFailure()) return;
  const std::string target = d.dir + "/out.mat";
  for (const char* version : {"7", "7.3"}) {
    write_file(target, Bytes{'x', '\n'});
    ProgramControl full;
    // 1 MiB, so the write fails part of the way through and not at the opening of the file.
    full.file_size_limit = 1 << 20;
    // Called through run_program() and not convert(), because the control has to be passed along;
    // the subcommand therefore has to be put in front by hand.
    ProgramRun run = run_program(NEBTOOL_EXE, d.dir,
                                 with({"convert"}, with(SELECT, {"--mat-version", version, "-o", "out.mat"})), full);
    EXPECT_EQ(run.status, 3) << version << run.err;
    // The message must name the file the user asked for, whatever name the data was being written
    // under.
    EXPECT_NE(run.err.find("out.mat: write failed"), std::string::npos) << run.err;
    EXPECT_TRUE(read_text(target) == "x\n");
    EXPECT_FALSE(has_temp_file(d.dir));
  }
  ProgramControl stop;
  // Stream 2 is stderr. --progress is given in this run alone, and the size limit of the runs
  // above does not apply to it.
  stop.stop_signals.push_back(SIGTERM);
  stop.stop_stream = 2;
  ProgramRun run =
      run_program(NEBTOOL_EXE, d.dir, with({"convert"}, with(SELECT, {"--progress", "-o", "out.mat"})), stop);
  // 143 is 128 + 15, the shell's way of telling that SIGTERM ended a program.
  EXPECT_EQ(run.status, 143) << run.err;
  // The marker is still the one from the last round of the loop, as the failed write left it in
  // place; it is not written anew for this run.
  EXPECT_TRUE(read_text(target) == "x\n");
  EXPECT_FALSE(has_temp_file(d.dir));
}
