// nebtool convert -o OUT.h5 over nebsynth datasets with faults, missing and
// mistyped entries, both frame sizes and a ring: every dataset read back
// with h5py equals the values and statuses of the CSV conversion of the
// same selection, xarray opens the file with `time` as a coordinate,
// pandas.read_hdf reads the table layout, two runs give the same bytes, a
// failed write or a stop leaves the target as it was, --append extends a
// file with the same columns and refuses one with others.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "convert_dataset.h"
#include "fixture.h"
#include "hdf5_file.h"

using namespace fixture;

namespace {

std::vector<std::string> with(std::vector<std::string> base, const std::vector<std::string>& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

bool python_has(const char* modules) {
  ProgramRun run = run_program("/usr/bin/python3", "/", {"-c", std::string("import ") + modules});
  return run.status == 0;
}

// Compares OUT.h5 (columns form) with OUT.csv, column by column, and opens
// it with xarray (when it is there); prints what differs, exits 1 then.
const char COMPARE_PY[] = R"PY(
import sys, h5py, numpy as np, pandas as pd
csv_path, h5_path, xr_wanted = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
c = pd.read_csv(csv_path, dtype=str, keep_default_na=False)
f = h5py.File(h5_path, "r")
bad = []
def check(name, ok):
    if not ok: bad.append(name)
def unescape(t):
    out, i = bytearray(), 0
    while i < len(t):
        if t[i] == "\\" and t[i+1] == "\\": out += b"\\"; i += 2
        elif t[i] == "\\" and t[i+1] == "x": out.append(int(t[i+2:i+4], 16)); i += 4
        else: out += t[i].encode(); i += 1
    return bytes(out)
check("frame", np.array_equal(c["frame"].astype(np.uint32).values, f["frame"][:]))
if "day" in c:
    check("irig_day", np.array_equal(c["day"].astype(np.int32).values, f["irig_day"][:]))
    tod = [int(h) * 3600 + int(m) * 60 + float(s) for h, m, s in (x.split(":") for x in c["time"])]
    check("irig_time", np.allclose(tod, f["irig_time"][:], rtol=0, atol=1e-7))
if "datetime" in c:
    iso = [bytes(row).rstrip(b"\0").decode() for row in f["datetime"][:].view(np.uint8)]
    check("datetime", list(c["datetime"].values) == iso)
if "seconds" in c:
    check("time", np.allclose(c["seconds"].astype(float).values, f["time"][:], rtol=0, atol=1e-7))
names = [n for n in c.columns if n.endswith(".status")]
for s in names:
    n = s[:-len(".status")]
    v, st = f[n], f[n + "_status"]
    check(s, np.array_equal(c[s].replace("", "0").astype(np.uint8).values, st[:]))
    kind = v.attrs["type"].decode()
    text = c[n].values
    data = v[:]
    if "missing" in v.attrs:
        fill = v.attrs["_FillValue"]
        check(n, (text == "").all() and (data == np.asarray(fill, dtype=data.dtype).reshape(-1)[0]).all()); continue
    if kind == "Float":
        check(n, np.array_equal(np.array([np.float32(x) for x in text]).view(np.uint32), data.view(np.uint32)))
    elif kind in ("Int", "Status"):
        check(n, np.array_equal(text.astype(np.int64), data.astype(np.int64)))
    elif kind in ("Unsigned Int", "Enumerated"):
        check(n, np.array_equal(text.astype(np.int64), data.astype(np.int64)))
    elif kind in ("Binary", "Bitfield"):
        check(n, all(bytes.fromhex(t[2:])[::-1] == bytes(row) for t, row in zip(text, data)))
    elif kind == "Text":
        check(n, all(unescape(t) == bytes(row).rstrip(b"\0") for t, row in zip(text, data.view(np.uint8))))
    else:
        bad.append(n + " of type " + kind)
if xr_wanted:
    import xarray
    ds = xarray.open_dataset(h5_path)
    check("xarray time coordinate", "time" in ds.coords and ds.sizes["row"] == len(c))
if bad:
    print("differ:", ", ".join(bad)); sys.exit(1)
print("same")
)PY";

const char TABLE_PY[] = R"PY(
import sys, numpy as np, pandas as pd
csv_path, h5_path = sys.argv[1], sys.argv[2]
c = pd.read_csv(csv_path)
t = pd.read_hdf(h5_path, "frames")
assert len(t) == len(c), (len(t), len(c))
assert t["frame"].dtype == np.uint32 and np.array_equal(t["frame"].values, c["frame"].values)
for s in [n for n in c.columns if n.endswith(".status")]:
    assert t[s.replace(".status", "_status")].dtype == np.uint8
    assert np.array_equal(t[s.replace(".status", "_status")].values, c[s].values), s
part = pd.read_hdf(h5_path, "frames", start=5, stop=17)
assert np.array_equal(part["frame"].values, c["frame"].values[5:17])
pieces = sum(len(p) for p in pd.read_hdf(h5_path, "frames", chunksize=7, iterator=True))
assert pieces == len(c), pieces
print("same")
)PY";

class ToolConvertHdf5 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!h5_built_in()) GTEST_SKIP() << "built without libhdf5";
    if (!python_has("h5py, numpy, pandas")) GTEST_SKIP() << "h5py, numpy or pandas cannot be imported";
  }
};

ProgramRun python(const Dataset& d, const char* script, const std::vector<std::string>& args) {
  write_file(d.dir + "/check.py", Bytes(script, script + strlen(script)));
  std::vector<std::string> all = {"check.py"};
  all.insert(all.end(), args.begin(), args.end());
  return run_program("/usr/bin/python3", d.dir, all);
}

bool has_temp_file(const std::string& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().find(".tmp") != std::string::npos) return true;
  return false;
}

const std::vector<std::string> SELECT = {"REC.01", "--registry", "DATASET", "--select", "select.cfg"};

}  // namespace

TEST_F(ToolConvertHdf5, DatasetsEqualTheCsvOfTheSameSelection) {
  bool xr = python_has("xarray, netCDF4");
  struct Case {
    const char* what;
    std::vector<std::string> synth, options;
    const char* env = nullptr;
  };
  const Case cases[] = {
      {"faults, missing and mistyped entries, 0x6000 frames",
       {"--frames", "700", "--frame-size", "0x6000", "--select", "40", "--missing", "2", "--mistyped", "2",
        "--checksum-errors", "0.05", "--stale", "0.05", "--gaps", "3"},
       {"--allow-missing", "--time", "irig,seconds"}},
      {"0x6200 frames in three segments, cut and decimated",
       {"--frames", "900", "--segments", "3", "--select", "30", "--seed", "7"},
       {"--from", "50", "--to", "700", "--every", "3", "--time", "irig,iso,seconds"}},
      {"a ring read with -c, only changed rows",
       {"--frames", "600", "--circular", "--select", "20"},
       {"-c", "--changes", "--time", "seconds"}},
      {"groups of 61 rows, written behind the rows, deflate 4",
       {"--frames", "800", "--select", "30", "--stale", "0.05", "--gaps", "2"},
       {"--compress", "4"},
       "NEBCSV_HDF5_CHUNK_ROWS=61"},
      {"chunks of 61 rows gathered 7 at a time through the spill file",
       {"--frames", "800", "--select", "30", "--stale", "0.05", "--gaps", "2"},
       {"--time", "seconds"},
       "NEBCSV_HDF5_CHUNK_ROWS=61 NEBCSV_HDF5_GROUP_ROWS=7"},
      {"chunks that end with the rows, fewer rows than the recording's frames",
       {"--frames", "400", "--select", "20"},
       {"--to", "200"},
       "NEBCSV_HDF5_CHUNK_ROWS=50 NEBCSV_HDF5_GROUP_ROWS=20"},
      {"the same on one thread, no compression",
       {"--frames", "500", "--select", "25", "--checksum-errors", "0.05"},
       {"--compress", "0"},
       "NEBCSV_HDF5_CHUNK_ROWS=100 NEBCSV_HDF5_GROUP_ROWS=30 NEBCSV_THREADS=1"},
  };
  for (const Case& c : cases) {
    Dataset d;
    generate(d, c.synth);
    if (HasFatalFailure()) return;
    std::vector<std::string> csv_options;  // without the options of HDF5 alone
    for (size_t i = 0; i < c.options.size(); ++i)
      if (c.options[i] == "--compress" || c.options[i] == "--hdf5-layout")
        ++i;
      else
        csv_options.push_back(c.options[i]);
    ProgramRun csv = convert(d, with(with(SELECT, csv_options), {"-o", "out.csv"}));
    ASSERT_EQ(csv.status, 0) << c.what << "\n" << csv.err;
    ProgramRun h5 = convert(d, with(with(SELECT, c.options), {"-o", "out.h5"}), c.env);
    ASSERT_EQ(h5.status, 0) << c.what << "\n" << h5.err;
    EXPECT_EQ(h5.err, csv.err) << c.what << ": the same warnings";
    ProgramRun check = python(d, COMPARE_PY, {"out.csv", "out.h5", xr ? "1" : "0"});
    EXPECT_EQ(check.status, 0) << c.what << "\n" << check.out << check.err;
    // The same inputs and options give the same bytes.
    ProgramRun again = convert(d, with(with(SELECT, c.options), {"-o", "again.h5"}), c.env);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(read_file(d.dir + "/out.h5") == read_file(d.dir + "/again.h5")) << c.what;
  }
}

TEST_F(ToolConvertHdf5, OptionsShapeTheDatasets) {
  Dataset d;
  generate(d, {"--frames", "300", "--select", "12", "--dict", "--checksum-errors", "0.1"});
  if (HasFatalFailure()) return;
  ProgramRun run = convert(d, with(SELECT, {"--dict", "dictionary.csv", "--dict-names", "--no-status",
                                            "--mask-invalid", "--compress", "0", "-o", "out.h5"}));
  ASSERT_EQ(run.status, 0) << run.err;
  const char script[] = R"PY(
import h5py, numpy as np
f = h5py.File("out.h5", "r")
names = [n for n in f if "key" in f[n].attrs]
assert names and not any(n.endswith("_status") for n in f), list(f)
assert any("units" in f[n].attrs for n in names)
assert all("_FillValue" in f[n].attrs for n in names)
assert not any(f[n].compression for n in names)
assert f.attrs["nebtool_options"].decode().find("--mask-invalid") >= 0
print("ok")
)PY";
  ProgramRun check = python(d, script, {});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  // nebtool info names the columns without HDF5 tools.
  ProgramRun info = run_program(NEBTOOL_EXE, d.dir, {"info", "out.h5"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("# source_recording: REC.01"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("name,type,rows,long_name"), std::string::npos) << info.out;
  EXPECT_EQ(run_program(NEBTOOL_EXE, d.dir, {"info", "select.cfg"}).status, 2);
  // The run summary is written for an HDF5 output too, and a rerun with
  // the same inputs and options is skipped.
  // The file's CRC-32s of the registry and the selection are the summary's.
  std::string summary = read_text(d.dir + "/out.h5.summary.json");
  for (const char* attribute : {"# registry_crc32: ", "# selection_crc32: "}) {
    size_t at = info.out.find(attribute);
    ASSERT_NE(at, std::string::npos) << info.out;
    std::string crc = info.out.substr(at + strlen(attribute), 8);
    EXPECT_NE(summary.find("\"crc32\": \"" + crc + "\""), std::string::npos) << attribute << crc << summary;
  }
  ProgramRun again =
      convert(d, with(SELECT, {"--dict", "dictionary.csv", "--dict-names", "--no-status", "--mask-invalid",
                               "--compress", "0", "-o", "out.h5", "--skip-if-done"}));
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("is up to date"), std::string::npos) << again.err;
}

TEST_F(ToolConvertHdf5, TableLayoutReadsWithPandas) {
  if (!python_has("tables")) GTEST_SKIP() << "PyTables cannot be imported";
  Dataset d;
  generate(d, {"--frames", "400", "--select", "25", "--stale", "0.05"});
  if (HasFatalFailure()) return;
  ASSERT_EQ(convert(d, with(SELECT, {"-o", "out.csv"})).status, 0);
  ProgramRun run = convert(d, with(SELECT, {"--hdf5-layout", "table", "-o", "out.hdf5"}));
  ASSERT_EQ(run.status, 0) << run.err;
  ProgramRun check = python(d, TABLE_PY, {"out.csv", "out.hdf5"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST_F(ToolConvertHdf5, FailedWriteAndStopLeaveTheTarget) {
  Dataset d;
  // Long enough (a second or more) for a progress line before the end.
  generate(d, {"--frames", "12000", "--buffers", "200", "--params", "3000", "--select", "2000"});
  if (HasFatalFailure()) return;
  const std::string target = d.dir + "/out.h5";
  write_file(target, Bytes{'x', '\n'});
  ProgramControl full;
  full.file_size_limit = 1 << 20;
  ProgramRun run = run_program(NEBTOOL_EXE, d.dir, with({"convert"}, with(SELECT, {"-o", "out.h5"})), full);
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_NE(run.err.find("out.h5: write failed"), std::string::npos) << run.err;
  EXPECT_TRUE(read_text(target) == "x\n");
  EXPECT_FALSE(has_temp_file(d.dir));
  ProgramControl stop;
  stop.stop_signals.push_back(SIGTERM);
  stop.stop_stream = 2;
  run =
      run_program(NEBTOOL_EXE, d.dir, with({"convert"}, with(SELECT, {"--progress", "-o", "out.h5"})), stop);
  EXPECT_EQ(run.status, 143) << run.err;
  EXPECT_TRUE(read_text(target) == "x\n");
  EXPECT_FALSE(has_temp_file(d.dir));
}

TEST_F(ToolConvertHdf5, AppendExtendsAFileWithTheSameColumns) {
  Dataset d;
  generate(d, {"--frames", "500", "--select", "15"});
  if (HasFatalFailure()) return;
  ASSERT_EQ(convert(d, with(SELECT, {"-o", "whole.h5"})).status, 0);
  const char script[] = R"PY(
import h5py, numpy as np
a, b = h5py.File("whole.h5", "r"), h5py.File("part.h5", "r")
for n in a:
    if n.startswith("length_") or n in ("row", "time"): continue
    assert a[n].shape == b[n].shape and np.array_equal(a[n][:], b[n][:]), n
print("ok")
)PY";
  // Chunks of the whole first part, and chunks of 50 rows, whose last,
  // partial one (24 rows) is read back and written again with the new rows.
  ProgramRun run;
  for (const char* env : {static_cast<const char*>(nullptr), "NEBCSV_HDF5_CHUNK_ROWS=50",
                          "NEBCSV_HDF5_CHUNK_ROWS=50 NEBCSV_HDF5_GROUP_ROWS=9"}) {
    std::filesystem::remove(d.dir + "/part.h5");
    ASSERT_EQ(convert(d, with(SELECT, {"--to", "123", "-o", "part.h5"}), env).status, 0);
    run = convert(d, with(SELECT, {"--from", "124", "--append", "-o", "part.h5"}), env);
    ASSERT_EQ(run.status, 0) << run.err;
    ProgramRun check = python(d, script, {});
    EXPECT_EQ(check.status, 0) << (env ? env : "") << "\n" << check.out << check.err;
  }
  std::vector<uint8_t> before = read_file(d.dir + "/part.h5");
  run = convert(d, with(SELECT, {"--no-status", "--append", "-o", "part.h5"}));
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_NE(run.err.find("holds other columns"), std::string::npos) << run.err;
  EXPECT_TRUE(read_file(d.dir + "/part.h5") == before);
}
