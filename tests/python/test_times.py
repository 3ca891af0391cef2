"""The frames' time on one track in every output: nebtool convert's CSV
seconds and datetimes, the HDF5 file's time (as h5py reads it and as xarray
decodes it) and the Python module's times agree to the microsecond over
thousands of frames across day 366 and the new year, with the year known and
without it; and the module's
start= and stop= in every form give the rows the command line's --from and
--to give. Inputs are made by nebsynth in a temporary folder."""
import csv
import datetime
import os
import subprocess
import tempfile
import unittest

import numpy

import nebcsv

NEBSYNTH = os.environ["NEBSYNTH"]
NEBTOOL = os.environ["NEBTOOL"]

try:
    import h5py
except ImportError:
    h5py = None
try:
    import xarray
except ImportError:
    xarray = None


def synth(folder, *options):
    os.makedirs(folder, exist_ok=True)
    subprocess.run([NEBSYNTH, "--out", folder, "--select", "3", *options], check=True, stdout=subprocess.DEVNULL)
    return folder


def convert(folder, out, *options):
    subprocess.run([NEBTOOL, "convert", "REC.01", "--registry", "DATASET", "--select", "select.cfg", "-o", out,
                    "--quiet", *options], cwd=folder, check=True, stderr=subprocess.DEVNULL)
    return os.path.join(folder, out)


def micros(seconds_text):
    """Microseconds of "12.345678" exactly (no float on the way)."""
    return int(seconds_text.replace(".", ""))


def csv_rows(path):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    return rows


class TimeTrack(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        # 80 frames a second, so 160 frames span the step into day 1.
        cls.cases = {
            # The year known: 2024 has 366 days.
            "known 366": ("366:23:59:59", "1735689599", 2024),
            # No creation time: the year passed is as long as its days show.
            "unknown 366": ("366:23:59:59", "0", None),
        }
        cls.dirs = {}
        for name, (start, created, _) in cls.cases.items():
            cls.dirs[name] = synth(os.path.join(cls.tmp.name, name.replace(" ", "_")), "--frames", "3000",
                                   "--start-time", start, "--creation-time", created)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_csv_hdf5_and_module_agree_across_the_new_year(self):
        for name, (start, _, year) in self.cases.items():
            with self.subTest(case=name):
                folder = self.dirs[name]
                times = ["--time", "irig,seconds"] if year is None else ["--time", "irig,iso,seconds"]
                rows = csv_rows(convert(folder, "out.csv", *times))
                seconds = [float(r["time"]) for r in rows]
                # The step into day 1 is one frame's time, as every other step.
                steps = numpy.diff(numpy.array(seconds))
                self.assertTrue(numpy.allclose(steps, 1 / 80), steps)
                self.assertIn("1", [r["irig_day"] for r in rows])

                arrays = nebcsv.open(os.path.join(folder, "REC.01")).read(select=os.path.join(folder, "select.cfg"))
                t = arrays["time"]
                self.assertEqual(t.dtype, numpy.dtype("M8[us]" if year else "m8[us]"))
                elapsed = (t - t[0]).astype("m8[us]").astype("int64")
                self.assertEqual(elapsed.tolist(), [micros(r["time"]) for r in rows])
                if year:
                    self.assertEqual([str(x) for x in t], [r["datetime"] for r in rows])
                else:
                    # Since the start of the first frame's year: its day and time of day.
                    day = int(start.split(":")[0])
                    self.assertEqual(int(t[0].astype("int64")), ((day - 1) * 86400 + 23 * 3600 + 59 * 60 + 59) * 10**6)

                if h5py is None:
                    continue
                path = convert(folder, "out.h5", *times)
                with h5py.File(path, "r") as f:
                    self.assertEqual(f["time"].dtype, numpy.int64)
                    self.assertEqual(f["time"][:].tolist(), [micros(r["time"]) for r in rows])
                    self.assertEqual(f["irig_day"][:].tolist(), [int(r["irig_day"]) for r in rows])
                    self.assertEqual(f.attrs["rows"], len(rows))
                    self.assertEqual(f.attrs["rows"].dtype.kind, "u")
                    offset = None if year else int(f["time"].attrs["first_frame_since_year_start"])
                if xarray is None:
                    continue
                # xarray decodes `time` exactly: the module's datetimes and the
                # CSV's, or without the year a timedelta since the first frame,
                # which the first frame's place in its year makes the module's.
                with xarray.open_dataset(path) as ds:
                    decoded = ds["time"].values
                if year:
                    self.assertEqual(decoded.dtype, numpy.dtype("M8[ns]"))
                    self.assertTrue(numpy.array_equal(decoded, t.astype("M8[ns]")))
                    self.assertTrue(numpy.array_equal(decoded, numpy.array([r["datetime"] for r in rows], "M8[ns]")))
                else:
                    self.assertEqual(decoded.dtype, numpy.dtype("m8[ns]"))
                    self.assertEqual((decoded.astype("int64") // 1000).tolist(), [micros(r["time"]) for r in rows])
                    self.assertTrue(numpy.array_equal(decoded + numpy.timedelta64(offset, "us"), t.astype("m8[ns]")))


class CutForms(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        # 2024-05-02 14:05:00 UTC: day 123; 80 frames a second.
        cls.dir = synth(os.path.join(cls.tmp.name, "d"), "--frames", "400", "--start-time", "123:14:05:00",
                        "--creation-time", "1714658700")
        cls.rec = nebcsv.open(os.path.join(cls.dir, "REC.01"))

    @classmethod
    def tearDownClass(cls):
        cls.rec.close()
        cls.tmp.cleanup()

    def frames(self, start, stop, every=1):
        return self.rec.read(select=os.path.join(self.dir, "select.cfg"), start=start, stop=stop, every=every,
                             status=False)["frame"].tolist()

    def cli_frames(self, frm, to, *more):
        rows = csv_rows(convert(self.dir, "cut.csv", "--from", frm, "--to", to, *more))
        return [int(r["frame"]) for r in rows]

    def test_every_form_of_start_and_stop_gives_the_rows_of_from_and_to(self):
        t0 = datetime.datetime(2024, 5, 2, 14, 5, 0)
        cases = [
            ("frame numbers", 40, 120, "40", "120"),
            ("IRIG times with the day", "123:14:05:00.5", "123:14:05:02", "123:14:05:00.5", "123:14:05:02"),
            ("IRIG times of day", "14:05:01", "14:05:03.25", "14:05:01", "14:05:03.25"),
            ("ISO datetimes", "2024-05-02T14:05:00.25", "2024-05-02 14:05:01", "2024-05-02T14:05:00.25",
             "2024-05-02 14:05:01"),
            ("seconds", "0.5s", "2s", "0.5s", "2s"),
            ("datetime", t0 + datetime.timedelta(seconds=1), t0 + datetime.timedelta(seconds=2.5),
             "2024-05-02T14:05:01", "2024-05-02T14:05:02.5"),
            ("numpy.datetime64", numpy.datetime64("2024-05-02T14:05:01.125"),
             numpy.datetime64("2024-05-02T14:05:02"), "2024-05-02T14:05:01.125", "2024-05-02T14:05:02"),
            ("timedelta", datetime.timedelta(seconds=0.75), datetime.timedelta(seconds=3), "0.75s", "3s"),
            ("float seconds", 1.5, 4.0, "1.5s", "4s"),
        ]
        for what, start, stop, frm, to in cases:
            with self.subTest(form=what):
                got = self.frames(start, stop)
                self.assertTrue(got, what)
                self.assertEqual(got, self.cli_frames(frm, to))
        self.assertEqual(self.frames(100, 200, every=7), self.cli_frames("100", "200", "--every", "7"))

    def test_a_cut_that_keeps_no_frame_is_refused_as_on_the_command_line(self):
        with self.assertRaises(nebcsv.InputError) as caught:
            self.frames("14:06:00", None)
        self.assertIn("--from 14:06:00 keeps no frame", str(caught.exception))
        with self.assertRaises(TypeError):
            self.frames(True, None)


if __name__ == "__main__":
    unittest.main()
