// nebtool convert -o OUT.h5 over nebsynth datasets with faults, missing and
// mistyped entries, both frame sizes and a ring: every dataset read back
// with h5py equals the values and statuses of the CSV conversion of the
// same selection, xarray opens the file with `time` as a coordinate,
// pandas.read_hdf reads the table layout with its fields' attributes, two
// runs give the same bytes, a failed write or a stop leaves the target as
// it was, --append extends a file with the same columns (warning of rows
// that overlap it) and refuses one with others; Bitfields, names that are
// no dataset or field names, the table's limit, and nebtool info over
// damaged files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include "convert_dataset.h"
#include "fixture.h"
#include "hdf5_file.h"
#include "inputs.h"
#include "pdd.h"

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
def micros(text):  # "-12.345678": exactly, without a float
    return int(text.replace(".", ""))
check("frame", np.array_equal(c["frame"].astype(np.uint32).values, f["frame"][:]))
check("time int64", f["time"].dtype == np.int64)
if "irig_day" in c:
    check("irig_day", np.array_equal(c["irig_day"].astype(np.int32).values, f["irig_day"][:]))
    tod = [int(h) * 3600 + int(m) * 60 + float(s) for h, m, s in (x.split(":") for x in c["irig_time"])]
    check("irig_time", np.allclose(tod, f["irig_time"][:], rtol=0, atol=1e-7))
if "datetime" in c:
    iso = [bytes(row).rstrip(b"\0").decode() for row in f["datetime"][:].view(np.uint8)]
    check("datetime", list(c["datetime"].values) == iso)
if "time" in c:
    check("time", [micros(t) for t in c["time"]] == f["time"][:].tolist())
names = [n for n in c.columns if n.endswith("_status") and n[:-len("_status")] in c.columns]
check("status columns to compare", len(names) > 0)
for s in names:
    n = s[:-len("_status")]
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
    elif kind == "Bitfield" and data.ndim == 1:
        # A Bitfield of up to 4 bytes: the number the CSV's hex spells.
        check(n, data.dtype == np.uint32 and [int(t, 16) for t in text] == data.tolist())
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
    if "datetime" in c:
        check("xarray datetimes", np.array_equal(ds["time"].values, pd.to_datetime(c["datetime"]).values))
if bad:
    print("differ:", ", ".join(bad)); sys.exit(1)
print("same")
)PY";

const char TABLE_PY[] = R"PY(
import sys, h5py, numpy as np, pandas as pd
csv_path, h5_path = sys.argv[1], sys.argv[2]
c = pd.read_csv(csv_path)
t = pd.read_hdf(h5_path, "frames")
assert len(t) == len(c), (len(t), len(c))
assert t["frame"].dtype == np.uint32 and np.array_equal(t["frame"].values, c["frame"].values)
assert t["time"].dtype == np.int64
names = [n for n in c.columns if n.endswith("_status")]
assert names
for s in names:
    assert t[s].dtype == np.uint8
    assert np.array_equal(t[s].values, c[s].values), s
part = pd.read_hdf(h5_path, "frames", start=5, stop=17)
assert np.array_equal(part["frame"].values, c["frame"].values[5:17])
pieces = sum(len(p) for p in pd.read_hdf(h5_path, "frames", chunksize=7, iterator=True))
assert pieces == len(c), pieces
# Each field's attributes are the table's FIELD_NAME.
a = h5py.File(h5_path, "r")["frames"].attrs
for s in names:
    n = s[:-len("_status")]
    assert a[n + "_long_name"].decode() == n and len(a[n + "_key"]) == 4, n
    assert a[s + "_flag_meanings"].decode().startswith("no_checked_data"), s
assert a["time_units"].decode().startswith("microseconds since ")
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
  // Every dataset of the two files alike, `time` too: the appended rows
  // count from the file's first frame.
  const char script[] = R"PY(
import h5py, numpy as np
a, b = h5py.File("whole.h5", "r"), h5py.File("part.h5", "r")
for n in a:
    if n.startswith("length_") or n == "row": continue
    assert a[n].shape == b[n].shape and np.array_equal(a[n][:], b[n][:]), n
print("ok")
)PY";
  // Chunks of the whole first part, and chunks of 50 rows, whose last,
  // partial one (24 rows) is read back and written again with the new rows.
  struct Case {
    const char* layout;
    const char* env;
  };
  const Case cases[] = {{"columns", nullptr},
                        {"columns", "NEBCSV_HDF5_CHUNK_ROWS=50"},
                        {"columns", "NEBCSV_HDF5_CHUNK_ROWS=50 NEBCSV_HDF5_GROUP_ROWS=9"},
                        {"table", nullptr},
                        {"table", "NEBCSV_HDF5_CHUNK_ROWS=50"}};
  ProgramRun run;
  for (const Case& c : cases) {
    std::string what = std::string(c.layout) + " " + (c.env ? c.env : "");
    std::vector<std::string> layout = {"--hdf5-layout", c.layout, "--time", "irig,seconds"};
    std::filesystem::remove(d.dir + "/part.h5");
    ASSERT_EQ(convert(d, with(with(SELECT, layout), {"-o", "whole.h5"}), c.env).status, 0);
    ASSERT_EQ(convert(d, with(with(SELECT, layout), {"--to", "123", "-o", "part.h5"}), c.env).status, 0);
    run = convert(d, with(with(SELECT, layout), {"--from", "124", "--append", "-o", "part.h5"}), c.env);
    ASSERT_EQ(run.status, 0) << what << "\n" << run.err;
    EXPECT_EQ(run.err.find("overlap"), std::string::npos) << what << "\n" << run.err;
    ProgramRun check = python(d, script, {});
    EXPECT_EQ(check.status, 0) << what << "\n" << check.out << check.err;
  }
  std::vector<uint8_t> before = read_file(d.dir + "/part.h5");
  run = convert(d, with(SELECT, {"--no-status", "--append", "-o", "part.h5"}));
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_NE(run.err.find("holds other columns"), std::string::npos) << run.err;
  EXPECT_TRUE(read_file(d.dir + "/part.h5") == before);

  // Without the year the appended time counts from the file's first frame
  // too (by its place in its year); a run with the year cannot be put on
  // that scale, and says so.
  Dataset y;
  generate(y, {"--frames", "300", "--select", "3", "--creation-time", "0"});
  if (HasFatalFailure()) return;
  ASSERT_EQ(convert(y, with(SELECT, {"-o", "whole.h5"})).status, 0);
  ASSERT_EQ(convert(y, with(SELECT, {"--to", "100", "-o", "part.h5"})).status, 0);
  run = convert(y, with(SELECT, {"--from", "101", "--append", "-o", "part.h5"}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("one scale"), std::string::npos) << run.err;
  ProgramRun check = python(y, script, {});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  run = convert(y, with(SELECT, {"--from", "290", "--year", "2024", "--append", "-o", "part.h5"}));
  EXPECT_NE(run.err.find("part.h5: --append: the file's time and this run's cannot be put on one scale (the "
                         "year is known for one of them only)"),
            std::string::npos)
      << run.err;
}

// Appended rows must come after the file's last row, as the CSV's must:
// frames 1500-2500 onto a file of frames 1-1000 go on, the same again
// overlap (a warning; with --strict exit 2 and the file as it was).
TEST_F(ToolConvertHdf5, AppendWarnsOfRowsThatDoNotComeAfterTheFile) {
  Dataset d;
  generate(d, {"--frames", "2600", "--select", "4"});
  if (HasFatalFailure()) return;
  for (const char* layout : {"columns", "table"}) {
    for (const char* out : {"out.csv", "out.h5"}) {
      std::string what = std::string(layout) + " " + out;
      std::filesystem::remove(d.dir + "/" + out);
      bool h5 = std::string(out) == "out.h5";  // --hdf5-layout is HDF5's alone
      std::vector<std::string> base =
          h5 ? with(SELECT, {"--hdf5-layout", layout, "-o", out}) : with(SELECT, {"-o", out});
      ASSERT_EQ(convert(d, with(base, {"--to", "1000"})).status, 0) << what;
      std::vector<std::string> later = with(base, {"--from", "1500", "--to", "2500", "--append"});
      ProgramRun run = convert(d, later);
      EXPECT_EQ(run.status, 0) << what << "\n" << run.err;
      EXPECT_EQ(run.err.find("overlap"), std::string::npos) << what << "\n" << run.err;
      std::vector<uint8_t> before = read_file(d.dir + "/" + out);
      run = convert(d, with(later, {"--strict"}));
      EXPECT_EQ(run.status, 2) << what << "\n" << run.err;
      EXPECT_NE(run.err.find(std::string(out) + ": its last row is frame 2500; the new rows start at frame 1500 "
                                                "(they overlap)"),
                std::string::npos)
          << what << "\n" << run.err;
      EXPECT_TRUE(read_file(d.dir + "/" + out) == before) << what;
      run = convert(d, later);
      EXPECT_EQ(run.status, 0) << what << "\n" << run.err;
      EXPECT_NE(run.err.find("(they overlap)"), std::string::npos) << what << "\n" << run.err;
      EXPECT_FALSE(has_temp_file(d.dir)) << what;
      if (std::string(out) == "out.csv") break;  // the CSV has no layout
    }
  }
}

// Bitfields of up to 4 bytes are uint32 numbers (the CSV's hex read as a
// number), with the dictionary's bits as CF flag masks; longer ones stay
// uint8 [row, length] in the columns form and hex text in the table.
TEST_F(ToolConvertHdf5, BitfieldsOfUpToFourBytesAreNumbers) {
  TempDir tmp;
  RegistrySpec desc = robust_registry();
  std::vector<SelectionRecord> selection = robust_selection();
  SelectionRecord wide = selection[0];
  wide.chan = 3, wide.param = 27, wide.ptype = PARAM_BITFIELD, wide.dpsize = 2, wide.name = "WIDE";
  desc.add_bytes_param(TABLE_BITFIELD, key_chan_param(3, 27), key_func_inst(wide.func, wide.inst), 24, 8, 0, 2);
  selection.push_back(wide);
  std::vector<Bytes> frames;
  for (uint32_t f = 1; f <= 40; ++f) {
    Bytes area = robust_area(desc, f);
    Bytes frame = make_frame(0x6200, f, irig_words(123, 14, 5, 0, int(f) * 12500));
    put_area_bytes(frame, 0x6200, 0x3000, &area[0x3000], 0x400);
    frames.push_back(frame);
  }
  write_segment(tmp.file("REC.01"), dataset_prefix(1714658700, build_registry(desc)), frames);
  write_file(tmp.file("select.cfg"), build_selection(selection));
  std::string key = std::to_string(wide.func) + "," + std::to_string(wide.inst);
  std::string dictionary = "Func,Inst,Chan,Param,name,unit,description,labels\n" + key +
                           ",2,25,NARROW,,,bit0=WOW;bit3=ON GROUND;bit31=TOP\n" + key + ",3,27,WIDE,,,bit0=A;bit40=B\n";
  write_file(tmp.file("dict.csv"), Bytes(dictionary.begin(), dictionary.end()));
  Dataset d;
  d.dir = tmp.path;
  std::vector<std::string> args = {"REC.01", "--registry", "DATASET", "--select", "select.cfg", "--dict",
                                   "dict.csv", "--dict-names", "--allow-missing"};
  ASSERT_EQ(convert(d, with(args, {"-o", "out.csv"})).status, 0);
  ASSERT_EQ(convert(d, with(args, {"-o", "columns.h5"})).status, 0);
  ASSERT_EQ(convert(d, with(args, {"--hdf5-layout", "table", "-o", "table.h5"})).status, 0);
  const char script[] = R"PY(
import h5py, numpy as np, pandas as pd
c = pd.read_csv("out.csv", dtype=str)
f, t = h5py.File("columns.h5", "r"), h5py.File("table.h5", "r")["frames"]
n, w = f["NARROW"], f["WIDE"]
assert n.dtype == np.uint32 and n.ndim == 1 and n.attrs["type"] == b"Bitfield"
assert n[:].tolist() == [int(x, 16) for x in c["NARROW"]] and len(set(n[:].tolist())) > 1
assert n.attrs["flag_masks"].tolist() == [1, 8, 1 << 31] and n.attrs["flag_masks"].dtype == np.uint32
assert n.attrs["flag_meanings"] == b"WOW ON_GROUND TOP"
assert w.dtype == np.uint8 and w.shape == (len(c), 8) and "flag_masks" not in w.attrs
assert [bytes(r)[::-1].hex() for r in w[:]] == [x[2:] for x in c["WIDE"]]
assert t.dtype["NARROW"] == np.uint32 and t["NARROW"].tolist() == n[:].tolist()
assert t.attrs["NARROW_flag_masks"].tolist() == [1, 8, 1 << 31]
assert [x.decode() for x in t["WIDE"]] == list(c["WIDE"])
print("ok")
)PY";
  ProgramRun check = python(d, script, {});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// Names with a '/', a dot or bytes that are not UTF-8 (from the selection)
// and one longer than netCDF reads: every reader opens the file, the names
// valid as the CSV header writes them, the whole name in long_name and the
// original bytes in name_bytes; the dictionary's units, descriptions and
// labels go with each column in both layouts, and nebtool info shows them.
TEST_F(ToolConvertHdf5, NamesAndTheirMetadataReachEveryReader) {
  if (!python_has("xarray, netCDF4, tables")) GTEST_SKIP() << "xarray, netCDF4 or PyTables cannot be imported";
  Dataset d;
  generate(d, {"--frames", "300", "--select", "6", "--dict"});
  if (HasFatalFailure()) return;
  Bytes cfg = read_file(d.dir + "/select.cfg");
  std::vector<SelectionRecord> records;
  const char* names[] = {"ALT/BARO", "ALT\xff\xfe", "A.B"};
  for (size_t at = 4, k = 0; at + CONFIG_RECORD_SIZE <= cfg.size(); at += CONFIG_RECORD_SIZE, ++k) {
    ConfigRecord r = decode_config_record(cfg.data() + at);
    SelectionRecord s;
    s.func = r.func, s.inst = r.inst, s.chan = r.chan, s.param = r.param, s.ptype = r.ptype;
    s.prate = r.prate, s.dpadr = r.dpadr, s.dpsize = r.dpsize;
    s.name = k < 3 ? names[k] : r.name;
    records.push_back(s);
  }
  write_file(d.dir + "/names.cfg", build_selection(records));
  const char script[] = R"PY(
import sys, h5py, xarray, warnings, pandas as pd
warnings.simplefilter("ignore")
cases = [("ALT/BARO", b"ALT/BARO", "ALT%2FBARO", "ALT%2FBARO"),
         ("ALT\\xff\\xfe", b"ALT\xff\xfe", "ALT\\xff\\xfe", "ALT\\xff\\xfe"),
         ("A.B", b"A.B", "A.B", "A_B")]
ds = xarray.open_dataset("columns.h5")
t = pd.read_hdf("table.h5", "frames")
a = h5py.File("table.h5", "r")["frames"].attrs
for long_name, raw, column, field in cases:
    v = ds[column]
    assert v.attrs["long_name"] == long_name, (column, v.attrs)
    assert "description" in v.attrs and field in t.columns, (v.attrs, list(t.columns))
    assert a[field + "_long_name"].decode() == long_name
    assert a[field + "_description"].decode() == v.attrs["description"]
    assert a.get(field + "_units", b"").decode() == v.attrs.get("units", "")
    if raw != long_name.encode():
        assert bytes(v.attrs["name_bytes"]) == raw and bytes(a[field + "_name_bytes"]) == raw
    else:
        assert "name_bytes" not in v.attrs
print(ds["ALT%2FBARO"].attrs.get("units", ""))
)PY";
  std::vector<std::string> args = {"REC.01", "--registry", "DATASET", "--select", "names.cfg",
                                   "--dict", "dictionary.csv"};
  ASSERT_EQ(convert(d, with(args, {"-o", "columns.h5"})).status, 0);
  ASSERT_EQ(convert(d, with(args, {"--hdf5-layout", "table", "-o", "table.h5"})).status, 0);
  ProgramRun check = python(d, script, {});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  for (const char* file : {"columns.h5", "table.h5"}) {
    ProgramRun info = run_program(NEBTOOL_EXE, d.dir, {"info", file});
    EXPECT_EQ(info.status, 0) << info.err;
    // name,type,rows,long_name,units,...: the units there too.
    std::string head = std::string(file) == "table.h5" ? "\nframes.ALT%2FBARO," : "\nALT%2FBARO,";
    size_t at = info.out.find(head);
    ASSERT_NE(at, std::string::npos) << info.out;
    std::string line = info.out.substr(at + 1, info.out.find('\n', at + 1) - at - 1);
    std::vector<std::string> fields;
    for (size_t from = 0, comma; fields.size() < 5; from = comma + 1)
      fields.push_back(line.substr(from, (comma = line.find(',', from)) - from));
    EXPECT_EQ(fields[3], "ALT/BARO") << line;
    EXPECT_EQ(fields[4] + "\n", check.out) << line;
    EXPECT_NE(info.out.find(",ALT\\xff\\xfe,"), std::string::npos) << info.out;
  }

  // A name of 70,000 bytes (the dictionary's) is cut to 240 for the
  // dataset and the field; xarray and pandas read the files.
  std::string dictionary = read_text(d.dir + "/dictionary.csv");
  size_t line = dictionary.find('\n') + 1, name = line;
  for (int comma = 0; comma < 4; ++comma) name = dictionary.find(',', name) + 1;
  std::string long_name = "LONG" + std::string(70000, 'x');
  dictionary.replace(name, dictionary.find(',', name) - name, long_name);
  write_file(d.dir + "/long.csv", Bytes(dictionary.begin(), dictionary.end()));
  std::vector<std::string> named = {"REC.01", "--registry", "DATASET", "--dict", "long.csv", "--pick", "LONG*"};
  ASSERT_EQ(convert(d, with(named, {"-o", "columns.h5"})).status, 0);
  ProgramRun table = convert(d, with(named, {"--hdf5-layout", "table", "-o", "table.h5"}));
  ASSERT_EQ(table.status, 0) << table.err;
  const char read_long[] = R"PY(
import xarray, warnings, pandas as pd
warnings.simplefilter("ignore")
v = [n for n in xarray.open_dataset("columns.h5").variables if n.startswith("LONG")]
assert sorted(len(n) for n in v) == [240, 247], v
assert len(xarray.open_dataset("columns.h5")[min(v)].attrs["long_name"]) == 70004
assert [len(n) for n in pd.read_hdf("table.h5", "frames").columns if n.startswith("LONG")] == [240, 247]
print("ok")
)PY";
  check = python(d, read_long, {});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// The table's record type holds at most 64 KiB of field names and types:
// more fields are refused before anything is written (bad input, exit 2),
// with that limit named; the columns form takes them.
TEST_F(ToolConvertHdf5, TooManyFieldsForTheTableAreBadInput) {
  Dataset d;
  generate(d, {"--frames", "50", "--params", "3000", "--select", "2500"});
  if (HasFatalFailure()) return;
  write_file(d.dir + "/out.h5", Bytes{'x'});
  ProgramRun run = convert(d, with(SELECT, {"--hdf5-layout", "table", "-o", "out.h5"}));
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("the record type of its 5004 fields"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("more than the 65535 an HDF5 object header message holds"), std::string::npos)
      << run.err;
  EXPECT_TRUE(read_text(d.dir + "/out.h5") == "x");
  EXPECT_FALSE(has_temp_file(d.dir));
}

// nebtool info over damaged copies of a small output: one bit flipped at
// offsets all through the file, and cuts. Each either shows what the
// undamaged file shows or is refused (exit 2, nothing on standard output,
// the reason on standard error); never a crash. A FIFO or a directory is
// refused at once, and so is an HDF5 file that nebtool did not write.
TEST_F(ToolConvertHdf5, InfoRefusesDamagedFilesAndShowsNothingOfThem) {
  Dataset d;
  generate(d, {"--frames", "40", "--select", "6", "--dict"});
  if (HasFatalFailure()) return;
  for (const char* layout : {"columns", "table"}) {
    ASSERT_EQ(convert(d, with(SELECT, {"--dict", "dictionary.csv", "--hdf5-layout", layout, "-o", "out.h5"})).status,
              0);
    ProgramRun whole = run_program(NEBTOOL_EXE, d.dir, {"info", "out.h5"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const Bytes good = read_file(d.dir + "/out.h5");
    struct Damage {
      size_t offset;  // a bit flipped there, or
      size_t cut;     // the file cut to this size (0: no cut)
    };
    std::vector<Damage> damages;
    for (size_t at = 0; at < good.size(); at += 113) damages.push_back({at, 0});
    for (size_t cut : {size_t(8), size_t(100), size_t(4096), good.size() / 2, good.size() - 1})
      damages.push_back({0, cut});
    size_t refused = 0;
    for (const Damage& damage : damages) {
      Bytes bad = good;
      if (damage.cut != 0)
        bad.resize(damage.cut);
      else
        bad[damage.offset] ^= uint8_t(1u << (damage.offset % 8));
      write_file(d.dir + "/bad.h5", bad);
      ProgramRun info = run_program(NEBTOOL_EXE, d.dir, {"info", "bad.h5"});
      std::string what = std::string(layout) + (damage.cut ? " cut to " : " bit flipped at ") +
                         std::to_string(damage.cut ? damage.cut : damage.offset) + "\n" + info.err;
      if (info.status == 0) {
        EXPECT_EQ(info.out, whole.out) << what;
        continue;
      }
      ++refused;
      EXPECT_EQ(info.status, 2) << what;
      EXPECT_EQ(info.out, "") << what;
      EXPECT_TRUE(info.err.find("bad.h5: damaged, nothing shown: ") != std::string::npos ||
                  info.err.find("bad.h5: not an HDF5 file") != std::string::npos)
          << what;
    }
    EXPECT_GT(refused, damages.size() / 4) << layout;
  }
  ASSERT_EQ(mkfifo((d.dir + "/fifo.h5").c_str(), 0600), 0);
  std::filesystem::create_directory(d.dir + "/folder.h5");
  for (const char* name : {"fifo.h5", "folder.h5"}) {
    ProgramRun info = run_program(NEBTOOL_EXE, d.dir, {"info", name});
    EXPECT_EQ(info.status, 2) << name;
    EXPECT_NE(info.err.find(std::string(name) + ": not a regular file"), std::string::npos) << info.err;
  }
  const char foreign[] = R"PY(
import h5py
with h5py.File("out.h5", "a") as f: del f.attrs["nebtool_columns"]
)PY";
  ASSERT_EQ(python(d, foreign, {}).status, 0);
  ProgramRun info = run_program(NEBTOOL_EXE, d.dir, {"info", "out.h5"});
  EXPECT_EQ(info.status, 2);
  EXPECT_NE(info.err.find("out.h5: an HDF5 file, but not one nebtool convert wrote"), std::string::npos)
      << info.err;
}
