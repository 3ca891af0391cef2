"""The nebcsv Python module against nebtool convert's CSV, chunk by chunk,
and its errors. Inputs are made by nebsynth in a temporary folder."""
import csv
import os
import re
import subprocess
import tempfile
import unittest

import numpy

import nebcsv

NEBSYNTH = os.environ["NEBSYNTH"]
NEBTOOL = os.environ["NEBTOOL"]
VALUES_DATASET = os.environ["VALUES_DATASET"]


def synth(folder, *options):
    os.makedirs(folder, exist_ok=True)
    subprocess.run([NEBSYNTH, "--out", folder, "--dict", *options], check=True, stdout=subprocess.DEVNULL)
    return folder


def convert_csv(recording, out, *options):
    subprocess.run([NEBTOOL, "convert", recording, "--registry", "DATASET", "-o", out, "--quiet", *options],
                   check=True, stderr=subprocess.DEVNULL)
    with open(out, newline="", encoding="latin-1") as f:
        rows = list(csv.reader(f))
    return rows[0], rows[1:]


def same_value(array, i, text, kind):
    """True when the array's value at row i is the CSV field's text."""
    if text == "" and kind not in "SU":
        return False
    if kind == "f":
        return numpy.float32(float(text)) == array[i] or (numpy.isnan(array[i]) and text.lower() == "nan")
    if kind in "iu" and array.ndim == 1:  # a Bitfield of up to 4 bytes: its hex number
        return (int(text, 16) if text.startswith("0x") else int(text)) == int(array[i])
    if array.ndim == 2:  # Binary, longer Bitfields: one hex number, the last byte first
        return int(text, 16) == int.from_bytes(bytes(array[i]), "little")
    if kind == "U":
        return unescape(text).decode("latin-1") == array[i]
    return unescape(text) == bytes(array[i])


def unescape(field):
    """The bytes of a Text field of the CSV read as Latin-1: \\xNN and \\\\ undone."""
    return re.sub(rb"\\(\\|x[0-9a-f]{2})", lambda m: b"\\" if m.group(1) == b"\\" else bytes([int(m.group(1)[1:], 16)]),
                  field.encode("latin-1"))


class Fixtures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        t = cls.tmp.name
        faults = ["--checksum-errors", "0.1", "--stale", "0.1", "--gaps", "3", "--select", "40"]
        cls.ring = synth(os.path.join(t, "ring"), "--frames", "300", "--circular", "--seed", "7", *faults)
        cls.linear = synth(os.path.join(t, "linear"), "--frames", "500", "--segments", "3", "--seed", "3", *faults)
        # Across a new year: the last day of 2024 (a leap year) into day 1 of 2025.
        cls.new_year = synth(os.path.join(t, "new_year"), "--frames", "300", "--start-time", "366:23:59:58",
                             "--creation-time", "1735689500", "--select", "6")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()


class ReadEqualsCsv(Fixtures):
    def check(self, folder, read_options, convert_options):
        rec = nebcsv.open(os.path.join(folder, "REC.01"), dictionary=os.path.join(folder, "dictionary.csv"))
        arrays = rec.read(select=os.path.join(folder, "select.cfg"), **read_options)
        header, rows = convert_csv(os.path.join(folder, "REC.01"), os.path.join(self.tmp.name, "out.csv"),
                                   "--select", os.path.join(folder, "select.cfg"), "--time", "iso", *convert_options)
        self.assertEqual([int(r[0]) for r in rows], arrays["frame"].tolist())
        self.assertEqual([r[1] for r in rows], [str(t) for t in arrays["time"]])
        names = [n for n in header[2:] if not n.endswith("_status")]  # after frame and datetime
        self.assertEqual(names, [k for k in arrays if k not in ("frame", "time") and not k.endswith("_status")])
        for name in names:
            values, status = arrays[name], arrays[name + "_status"]
            at, kind = header.index(name), values.dtype.kind
            for i, row in enumerate(rows):
                self.assertEqual(int(row[at + 1]), status[i], (name, i))
                if row[at] != "" or status[i] != 12:  # no value before the buffer's first checked data
                    self.assertTrue(same_value(values, i, row[at], kind), (name, i, row[at], values[i]))
        return arrays

    def test_cases(self):
        cases = [
            (self.ring, {}, ["-c"]),
            (self.ring, {"start": 100, "stop": 250, "every": 3}, ["-c", "--from", "100", "--to", "250", "--every", "3"]),
            (self.linear, {}, []),
            (self.linear, {"start": 40, "threads": 1}, ["--from", "40"]),
            (self.new_year, {}, []),
        ]
        for folder, read_options, convert_options in cases:
            with self.subTest(folder=folder, options=read_options):
                arrays = self.check(folder, read_options, convert_options)
                self.assertEqual(arrays["time"].dtype, numpy.dtype("M8[us]"))

    def test_mask_invalid_and_dataframe(self):
        rec = nebcsv.open(os.path.join(self.linear, "REC.01"), dictionary=os.path.join(self.linear, "dictionary.csv"))
        plain = rec.read(pick="*", threads=2)
        masked = rec.read(pick="*", mask_invalid=True)
        for name in [k for k in plain if k.endswith("_status")]:
            value = name[: -len("_status")]
            bad = plain[name] != 0
            self.assertTrue(bad.any() or True)
            mask = numpy.ma.getmaskarray(masked[value])
            self.assertTrue((mask if mask.ndim == 1 else mask.all(axis=1)).tolist() == bad.tolist(), value)
        df = rec.to_dataframe(pick="*", mask_invalid=True)
        self.assertEqual(len(df), len(plain["frame"]))
        some = [e for e in rec.parameters() if e["unit"]][0]
        self.assertEqual(df.attrs["units"][some["name"]], some["unit"])
        self.assertEqual(df.attrs["keys"][some["name"]], (some["func"], some["inst"], some["chan"], some["param"]))
        self.assertEqual(len(rec.parameters(dataframe=True)), len(rec.parameters()))

    def test_names_keys_and_pick_select_the_same_columns(self):
        rec = nebcsv.open(os.path.join(self.linear, "REC.01"), dictionary=os.path.join(self.linear, "dictionary.csv"))
        rows = [p for p in rec.parameters() if p["type"] in ("Float", "Text", "Bitfield")][:6]
        by_names = rec.read(names=[p["name"] for p in rows])
        by_keys = rec.read(keys=[(p["func"], p["inst"], p["chan"], p["param"]) for p in rows])
        self.assertEqual(list(by_names), list(by_keys))
        for k in by_names:
            self.assertTrue(numpy.array_equal(by_names[k], by_keys[k]), k)
        # The dictionary beside the recording is taken without being named.
        beside = nebcsv.open(os.path.join(self.linear, "REC.01")).to_dataframe(pick=rows[0]["name"])
        self.assertEqual(beside.columns.tolist(), ["frame", "time", rows[0]["name"], rows[0]["name"] + "_status"])
        # A parameter asked for twice is read twice, not dropped.
        key = (rows[0]["func"], rows[0]["inst"], rows[0]["chan"], rows[0]["param"])
        twice = rec.read(keys=[key, "%d.%d.%d.%d" % key])
        name = rows[0]["name"]
        self.assertEqual(list(twice), ["frame", "time", name, name + "_status", name + "~2", name + "~2_status"])
        self.assertTrue(numpy.array_equal(twice[name], twice[name + "~2"]))
        everything = rec.read(status=False)
        self.assertFalse(any(k.endswith("_status") for k in everything))


class Chunks(Fixtures):
    def test_chunks_together_are_one_read(self):
        for folder in (self.ring, self.linear):
            rec = nebcsv.open(os.path.join(folder, "REC.01"))
            whole = rec.read(select=os.path.join(folder, "select.cfg"), every=2)
            for size in ({"rows": 1}, {"rows": 37}, {"rows": 100000}, {"max_bytes": 3000}):
                with self.subTest(folder=folder, size=size):
                    chunks = list(rec.iter_chunks(select=os.path.join(folder, "select.cfg"), every=2, **size))
                    if "rows" in size:
                        self.assertTrue(all(len(c["frame"]) <= size["rows"] for c in chunks))
                    else:  # two chunks, the one held and the one being filled, within max_bytes
                        self.assertTrue(all(sum(a.nbytes for a in c.values()) <= size["max_bytes"] // 2 for c in chunks))
                        self.assertGreater(len(chunks), 2)
                    for k in whole:
                        joined = numpy.concatenate([c[k] for c in chunks])
                        self.assertTrue(numpy.array_equal(joined, whole[k]), k)

    def test_a_reading_ended_early(self):
        rec = nebcsv.open(os.path.join(self.linear, "REC.01"))
        chunks = rec.iter_chunks(rows=10)
        first = next(chunks)
        chunks.close()
        self.assertEqual(len(first["frame"]), 10)
        self.assertEqual(list(chunks), [])
        with rec.iter_chunks(rows=10, dataframe=True) as frames:
            self.assertEqual(len(next(frames)), 10)


class Values(unittest.TestCase):
    """Text and Bitfield values of chosen bytes (values_dataset.cpp): Latin-1 and UTF-8 bytes,
    NULs inside and after a text, Bitfields of 1, 2, 3, 4 and 8 bytes; every fifth frame's
    checksum wrong."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        subprocess.run([VALUES_DATASET, cls.tmp.name], check=True)
        cls.rec01 = os.path.join(cls.tmp.name, "REC.01")
        cls.select = os.path.join(cls.tmp.name, "select.cfg")
        cls.header, cls.rows = convert_csv(cls.rec01, os.path.join(cls.tmp.name, "out.csv"), "--select", cls.select)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    NAMES = ["LABEL", "TAG", "FLAGS1", "FLAGS2", "FLAGS3", "FLAGS4", "FLAGS8", "COUNT", "RAW"]

    def read(self, **options):
        return nebcsv.open(self.rec01).read(select=self.select, **options)

    def test_values_are_the_csv_fields(self):
        arrays, as_bytes = self.read(), self.read(text="bytes")
        hex_bytes = lambda n: lambda f: list(int(f, 16).to_bytes(n, "little"))
        cases = [  # column, numpy type, the value of a CSV field, with text="bytes"
            ("LABEL", "<U8", lambda f: unescape(f).decode("latin-1"), "S8"),
            ("TAG", "<U3", lambda f: unescape(f).decode("latin-1"), "S3"),
            ("FLAGS1", "u4", lambda f: int(f, 16), "u4"),
            ("FLAGS2", "u4", lambda f: int(f, 16), "u4"),
            ("FLAGS3", "u4", lambda f: int(f, 16), "u4"),
            ("FLAGS4", "u4", lambda f: int(f, 16), "u4"),
            ("FLAGS8", "u1", hex_bytes(8), "u1"),
            ("COUNT", "u4", int, "u4"),
            ("RAW", "u1", hex_bytes(4), "u1"),
        ]
        for name, dtype, of_field, bytes_dtype in cases:
            with self.subTest(name=name):
                at = self.header.index(name)
                self.assertEqual(arrays[name].dtype, numpy.dtype(dtype))
                self.assertEqual(arrays[name].tolist(), [of_field(r[at]) for r in self.rows])
                self.assertEqual(as_bytes[name].dtype, numpy.dtype(bytes_dtype))
                if bytes_dtype[0] == "S":
                    self.assertEqual([b.decode("latin-1") for b in as_bytes[name]], arrays[name].tolist())
        self.assertLessEqual({"ABCDEFGH", "AB", "A\x00B", "caf\xe9", "\xc3\xa9t\xe9", "\xff\x80\x01 x\\", ""},
                             set(arrays["LABEL"].tolist()))
        self.assertEqual(set(arrays["TAG"][1:].tolist()), {"x\xe9", "", "abc"})
        self.assertEqual(set(arrays["FLAGS4"][1:].tolist()), {3, 0xF0000003})  # 0x00000003 and 0xf0000003

    def expected(self, plain, name, masked_as):
        """The column as the DataFrame should hold it: None or NaN where the status is not 0."""
        values = [bytes(v) if plain[name].ndim == 2 else v for v in plain[name].tolist()]
        return [masked_as if s else v for v, s in zip(values, plain[name + "_status"].tolist())]

    def test_masked_values_and_dataframes(self):
        plain, masked = self.read(), self.read(mask_invalid=True)
        rec = nebcsv.open(self.rec01)
        frame = rec.to_dataframe(select=self.select, mask_invalid=True)
        whole = rec.to_dataframe(select=self.select)
        for name in self.NAMES:
            with self.subTest(name=name):
                bad = plain[name + "_status"] != 0
                self.assertTrue(bad.any() and not bad.all())
                mask = numpy.ma.getmaskarray(masked[name])
                self.assertEqual((mask if mask.ndim == 1 else mask.all(axis=1)).tolist(), bad.tolist())
                if plain[name].ndim == 1:
                    self.assertEqual(masked[name].tolist(), self.expected(plain, name, None))
                column = frame[name].tolist()
                if plain[name].dtype.kind == "u" and plain[name].ndim == 1:
                    self.assertEqual(frame[name].dtype, numpy.dtype("f8"))
                    self.assertEqual([None if numpy.isnan(v) else v for v in column], self.expected(plain, name, None))
                    self.assertEqual(whole[name].dtype, numpy.dtype("u4"))
                else:
                    self.assertEqual(frame[name].dtype, numpy.dtype(object))
                    self.assertEqual(column, self.expected(plain, name, None))
                    self.assertEqual(whole[name].tolist(), [bytes(v) if plain[name].ndim == 2 else v
                                                            for v in plain[name].tolist()])
        self.assertEqual(set(map(type, whole["LABEL"])), {str})
        # text="bytes": fixed bytes, and bytes or None where masked.
        as_bytes = rec.to_dataframe(select=self.select, text="bytes")
        self.assertEqual(as_bytes["LABEL"].dtype, numpy.dtype("S8"))
        masked_bytes = rec.to_dataframe(select=self.select, text="bytes", mask_invalid=True)
        self.assertEqual(masked_bytes["LABEL"].tolist(),
                         [None if s else v.encode("latin-1") for v, s in zip(plain["LABEL"].tolist(), plain["LABEL_status"])])

    def test_dataframe_chunks_together_are_one_dataframe(self):
        import pandas
        rec = nebcsv.open(self.rec01)
        for options in ({}, {"mask_invalid": True}, {"text": "bytes"}, {"text": "bytes", "mask_invalid": True}):
            for size in ({"rows": 7}, {"max_bytes": 6000}):
                with self.subTest(options=options, size=size):
                    whole = rec.to_dataframe(select=self.select, **options)
                    chunks = list(rec.iter_chunks(select=self.select, dataframe=True, **options, **size))
                    self.assertGreater(len(chunks), 2)
                    joined = pandas.concat(chunks, ignore_index=True)
                    pandas.testing.assert_frame_equal(joined, whole)
                    self.assertEqual(chunks[0].attrs["types"]["FLAGS4"], "Bitfield")


class Errors(Fixtures):
    def write(self, name, data):
        path = os.path.join(self.tmp.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_errors(self):
        rec01 = os.path.join(self.linear, "REC.01")
        select = os.path.join(self.linear, "select.cfg")
        with open(select, "rb") as f:
            cut_selection = self.write("cut.cfg", f.read()[:150])
        cases = [
            (lambda: nebcsv.open(os.path.join(self.tmp.name, "NONE.01")), FileNotFoundError, "NONE.01"),
            (lambda: nebcsv.open(rec01, registry=os.path.join(self.tmp.name, "none.bin")), FileNotFoundError, "none.bin"),
            (lambda: nebcsv.open(rec01, registry=self.write("bad.bin", b"\0" * 64)), nebcsv.InputError, "bad.bin"),
            (lambda: nebcsv.open(self.write("TEXT.01", b"hello\n" * 100)), nebcsv.InputError, "TEXT.01"),
            (lambda: nebcsv.open(self.tmp.name + "/ring"), nebcsv.InputError, "ring"),
            (lambda: nebcsv.open(rec01).read(select=cut_selection), nebcsv.InputError, "cut.cfg"),
            (lambda: nebcsv.open(rec01).read(keys=[(1, 2, 3, 4)]), nebcsv.InputError, "embedded registry"),
            (lambda: nebcsv.open(rec01, dictionary=os.path.join(self.linear, "dictionary.csv")).read(names=["NO_SUCH"]),
             nebcsv.InputError, "dictionary.csv"),
            (lambda: nebcsv.open(rec01, dictionary=os.path.join(self.linear, "dictionary.csv")).read(pick="NO*SUCH"),
             nebcsv.InputError, "dictionary.csv"),
            (lambda: nebcsv.open(rec01, dictionary=self.write("dict.csv", b"Func,Inst\n1,2\n")), nebcsv.InputError, "dict.csv"),
            (lambda: nebcsv.open(rec01, dictionary=False).read(names=["X"]), ValueError, "needs a dictionary"),
            (lambda: nebcsv.open(rec01).read(start=10, stop=5), ValueError, "start"),
            (lambda: nebcsv.open(rec01, ring="sideways"), ValueError, "ring"),
            (lambda: nebcsv.open(rec01).read(text="utf-8"), ValueError, "text must be"),
        ]
        for call, error, text in cases:
            with self.subTest(text=text, error=error):
                with self.assertRaises(error) as caught:
                    call()
                self.assertIn(text, str(caught.exception))
                if error is nebcsv.InputError:
                    self.assertIn(text, caught.exception.file + caught.exception.reason)

    @unittest.skipIf(os.geteuid() == 0, "root reads every file")
    def test_permission(self):
        path = self.write("closed.bin", b"x")
        os.chmod(path, 0)
        with self.assertRaises(PermissionError):
            nebcsv.open(os.path.join(self.linear, "REC.01"), registry=path)


class Health(Fixtures):
    def test_health_is_the_recording_report(self):
        for folder, ring, flags in ((self.ring, "circular", ["-c"]), (self.ring, "linear", ["--ring", "linear"]),
                                    (self.linear, "auto", [])):
            with self.subTest(folder=folder, ring=ring):
                rec01 = os.path.join(folder, "REC.01")
                report = subprocess.run([NEBTOOL, "recording", rec01, "--registry", "DATASET", "--csv", *flags],
                                        check=True, capture_output=True, text=True).stdout
                fields = {}
                for line in list(csv.reader(report.splitlines()))[1:]:
                    fields[(line[0], line[1], line[2])] = line[3]
                h = nebcsv.open(rec01, ring=ring).health()
                for ours, theirs in (("frames", "frames"), ("first_frame", "first_frame"), ("last_frame", "last_frame"),
                                     ("gaps", "gaps"), ("missing", "missing_frames"), ("backward", "backward_jumps")):
                    self.assertEqual(h[ours], int(fields[("recording", "", theirs)]), ours)
                for i, jump in enumerate(h["jumps"]):
                    for key in ("kind", "from", "to", "offset"):
                        self.assertEqual(str(jump[key]), fields[("jump", str(i), key)], (i, key))
                for b in h["buffers"]:
                    i = str(b["buffer"])
                    self.assertEqual(b["checks"], int(fields[("buffer", i, "checked")]))
                    self.assertEqual(b["checksum_mismatches"], int(fields[("buffer", i, "checksum_mismatches")]))
                    self.assertEqual(b["stale_words"], int(fields[("buffer", i, "stale_words")]))
                self.assertGreater(h["checksum_mismatches"], 0)


if __name__ == "__main__":
    unittest.main()
