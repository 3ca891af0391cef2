"""One verdict per input, whichever front end reads it: nebtool convert, plot,
recording, find, consume and the Python module refuse the same input for the
same reason, or accept it with the same warning. Inputs are made by nebsynth
in a temporary folder."""
import os
import shutil
import subprocess
import tempfile
import unittest
import warnings

import nebcsv

NEBSYNTH = os.environ["NEBSYNTH"]
NEBTOOL = os.environ["NEBTOOL"]
PREFIX = 4096 + 4194304  # the dataset header and the embedded registry


def synth(folder, *options):
    os.makedirs(folder, exist_ok=True)
    subprocess.run([NEBSYNTH, "--out", folder, "--dict", "--select", "6", *options], check=True,
                   stdout=subprocess.DEVNULL)
    return folder


def cli(folder, *args):
    """The words of a command line's run: its exit status and what it said."""
    done = subprocess.run([NEBTOOL, *args], cwd=folder, capture_output=True, text=True, errors="replace")
    said = [line[len("nebtool: "):] for line in done.stderr.splitlines() if line.startswith("nebtool: ")]
    refusals = [s for s in said if not s.startswith("warning: ")]
    return {"status": done.returncode, "warnings": [s[len("warning: "):] for s in said if s.startswith("warning: ")],
            "reason": refusals[-1] if refusals else None}


def module(folder, call):
    """The same words of a call of the Python module, run in `folder` as the command lines are."""
    here = os.getcwd()
    os.chdir(folder)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            call(".")
            reason = None
        except (nebcsv.InputError, OSError) as e:
            reason = e.file + ": " + e.reason if e.file else e.reason
        finally:
            os.chdir(here)
    return {"status": 0 if reason is None else 2, "warnings": [str(w.message) for w in caught], "reason": reason}


def reason_of(verdict, command):
    """The reason without the command's name and the hint that names where it takes a file."""
    r = verdict["reason"]
    if r is None:
        return None
    for name in ("convert", "plot", "recording", "consume make", "consume show", "find"):
        if r.startswith(name + ": "):
            r = r[len(name) + 2:]
    return r.split(" (")[0] if " looks like a " in r else r


class Verdicts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = synth(os.path.join(cls.tmp.name, "d"), "--frames", "120", "--segments", "2")
        cls.ring = synth(os.path.join(cls.tmp.name, "ring"), "--frames", "150", "--circular")
        d = cls.dir
        with open(os.path.join(d, "registry.bin"), "rb") as f:
            registry = f.read()
        with open(os.path.join(d, "broken.bin"), "wb") as f:
            f.write(registry[:100])
        with open(os.path.join(d, "empty.cfg"), "wb"):
            pass
        with open(os.path.join(d, "names.csv"), "w") as f:
            f.write("name\nNOPE\n")
        os.makedirs(os.path.join(d, "cut"))
        os.makedirs(os.path.join(d, "short"))
        with open(os.path.join(d, "REC.01"), "rb") as f:
            first = f.read()
        with open(os.path.join(d, "cut", "REC.01"), "wb") as f:
            f.write(first[:PREFIX + 25088 * 2 + 5000])  # two frames and part of a third
        with open(os.path.join(d, "short", "REC.01"), "wb") as f:
            f.write(first[:100000])
        for sub in ("cut", "short"):
            shutil.copy(os.path.join(d, "select.cfg"), os.path.join(d, sub))
            shutil.copy(os.path.join(d, "dictionary.csv"), os.path.join(d, sub))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def same(self, verdicts, status, reason=None, warning=None):
        """Every front end refused with `reason`, or accepted with `warning`."""
        for front, v in verdicts.items():
            with self.subTest(front=front):
                self.assertEqual(v["status"] != 0, status != 0, v)
                if reason is not None:
                    self.assertEqual(reason_of(v, front), reason, v)
                if warning is not None:
                    self.assertIn(warning, v["warnings"], v)
                    self.assertEqual(v["warnings"].count(warning), 1, v)

    def convert(self, *args):
        return cli(self.dir, "convert", "REC.01", "--registry", "DATASET", "-o", "out.csv", *args)

    def plot(self, *args):
        return cli(self.dir, "plot", "REC.01", "--registry", "DATASET", "-o", "plot.html", *args)

    def test_a_registry_file_cut_short(self):
        with open(os.path.join(self.dir, "registry.bin"), "rb") as f:
            size = int.from_bytes(f.read(8)[4:], "little")
        reason = "broken.bin: registry refused: the file ends after 100 bytes, before the end of its size (%d bytes)" % size
        sel = ("--select", "select.cfg")
        self.same({
            "convert": cli(self.dir, "convert", "REC.01", "--registry", "broken.bin", "-o", "out.csv", *sel),
            "plot": cli(self.dir, "plot", "REC.01", "--registry", "broken.bin", "-o", "p.html", *sel),
            "recording": cli(self.dir, "recording", "REC.01", "--registry", "broken.bin"),
            "find": cli(self.dir, "find", "ALT", "--dict", "dictionary.csv", "--registry", "broken.bin"),
            "consume make": cli(self.dir, "consume", "make", "--dict", "dictionary.csv", "--pick", "*", "o.cfg",
                                "--registry", "broken.bin"),
            "module": module(self.dir, lambda d: nebcsv.open("REC.01",
                                                              registry="broken.bin")),
        }, 2, reason)

    def test_a_recording_in_place_of_a_registry(self):
        reason = "REC.02 looks like a recording, not a registry"
        sel = ("--select", "select.cfg")
        self.same({
            "convert": cli(self.dir, "convert", "REC.01", "--registry", "REC.02", "-o", "out.csv", *sel),
            "plot": cli(self.dir, "plot", "REC.01", "--registry", "REC.02", "-o", "p.html", *sel),
            "recording": cli(self.dir, "recording", "REC.01", "--registry", "REC.02"),
            "find": cli(self.dir, "find", "ALT", "--dict", "dictionary.csv", "--registry", "REC.02"),
            "consume make": cli(self.dir, "consume", "make", "--dict", "dictionary.csv", "--pick", "*", "o.cfg",
                                "--registry", "REC.02"),
            "module": module(self.dir, lambda d: nebcsv.open("REC.01",
                                                              registry="REC.02")),
        }, 2, reason)

    def test_a_first_segment_cut_short(self):
        # Cut inside a frame record: read, with a warning from those that read frames.
        cut = os.path.join(self.dir, "cut")
        warning = "REC.01: its last frame record is cut short (5000 bytes, not read)"
        self.same({
            "convert": cli(cut, "convert", "REC.01", "--registry", "DATASET", "--select", "select.cfg", "-o", "o.csv"),
            "plot": cli(cut, "plot", "REC.01", "--registry", "DATASET", "--select", "select.cfg", "-o", "p.html"),
            "recording": cli(cut, "recording", "REC.01"),
            "module": module(cut, lambda d: nebcsv.open("REC.01").read()),
        }, 0, warning=warning)
        # --strict makes it an error, the output left as it was.
        with open(os.path.join(cut, "o.csv"), "w") as f:
            f.write("old")
        v = cli(cut, "convert", "REC.01", "--registry", "DATASET", "--select", "select.cfg", "-o", "o.csv", "--strict")
        self.assertEqual(v["status"], 2, v)
        self.assertIn(warning, v["warnings"], v)
        with open(os.path.join(cut, "o.csv")) as f:
            self.assertEqual(f.read(), "old")
        # Cut inside the embedded registry: refused by all, also by those that read the registry alone.
        short = os.path.join(self.dir, "short")
        reason = "REC.01: 100000 bytes, shorter than the dataset header and embedded registry (%d bytes)" % PREFIX
        self.same({
            "convert": cli(short, "convert", "REC.01", "--registry", "DATASET", "--select", "select.cfg", "-o", "o.csv"),
            "plot": cli(short, "plot", "REC.01", "--registry", "DATASET", "--select", "select.cfg", "-o", "p.html"),
            "recording": cli(short, "recording", "REC.01"),
            "find": cli(short, "find", "ALT", "--dict", "dictionary.csv", "--dataset", "REC.01"),
            "consume make": cli(short, "consume", "make", "--dict", "dictionary.csv", "--pick", "*", "o.cfg",
                                "--dataset", "REC.01"),
            "module": module(short, lambda d: nebcsv.open("REC.01")),
        }, 2, reason)

    def test_an_empty_selection(self):
        self.same({
            "convert": self.convert("--select", "empty.cfg"),
            "plot": self.plot("--select", "empty.cfg"),
            "consume show": cli(self.dir, "consume", "show", "empty.cfg"),
            "module": module(self.dir, lambda d: nebcsv.open("REC.01").read(
                select="empty.cfg")),
        }, 2, "empty.cfg: the selection file ends before its count of entries")

    def test_a_cut_outside_the_recording(self):
        verdicts = {
            "convert": self.convert("--select", "select.cfg", "--from", "200:00:00:00"),
            "plot": self.plot("--select", "select.cfg", "--from", "200:00:00:00"),
            "module": module(self.dir, lambda d: nebcsv.open("REC.01").read(
                select="select.cfg", start="200:00:00:00")),
        }
        reason = reason_of(verdicts["convert"], "convert")
        self.assertIn("--from 200:00:00:00 ", reason)
        self.same(verdicts, 2, reason)

    def test_an_unknown_name(self):
        # A pattern that matches nothing is a warning; none matching at all a refusal.
        dict_args = ("--dict", "dictionary.csv")
        self.same({
            "convert": self.convert(*dict_args, "--pick", "NOPE*"),
            "plot": self.plot(*dict_args, "--pick", "NOPE*"),
            "consume make": cli(self.dir, "consume", "make", *dict_args, "--pick", "NOPE*", "o.cfg"),
            "module": module(self.dir, lambda d: nebcsv.open("REC.01",
                                                              dictionary="dictionary.csv").read(
                pick="NOPE*")),
        }, 2, "dictionary.csv: no parameter name matches the --pick patterns",
            "dictionary.csv: no parameter name matches --pick NOPE*")
        # A list of names, one not in the dictionary: its line named.
        self.same({
            "convert": self.convert(*dict_args, "--list", "names.csv"),
            "plot": self.plot(*dict_args, "--list", "names.csv"),
            "consume make": cli(self.dir, "consume", "make", "names.csv", "o.cfg", *dict_args, "--registry", "DATASET",
                                "--dataset", "REC.01"),
        }, 2, "names.csv:2: name NOPE is not in the dictionary dictionary.csv")

    def test_a_dictionary_fault(self):
        # A NUL byte in a name, and a bit label past a Bitfield's width (known from the
        # registry): each the dictionary's line, in every front end.
        d = self.dir
        with open(os.path.join(d, "dictionary.csv"), encoding="utf-8") as f:
            lines = f.read().split("\n")
        nul = next(i for i, line in enumerate(lines) if line and line[0].isdigit())
        named = lines[nul].split(",")
        named[4] += "\0X"
        bits = next(i for i, line in enumerate(lines) if ";bit15=" in line)
        bitfield = lines[bits].split(",")[4]
        edits = (("nul.csv", nul, ",".join(named)),
                 ("bits.csv", bits, lines[bits].replace(";bit15=", ";bit40=")))
        for name, at, line in edits:
            with open(os.path.join(d, name), "w", encoding="utf-8") as f:
                f.write("\n".join(lines[:at] + [line] + lines[at + 1:]))
        for name, pick, reason in (
                ("nul.csv", "*", "nul.csv:%d: a NUL byte in the text" % (nul + 1)),
                ("bits.csv", bitfield, "bits.csv:%d: label bit40=" % (bits + 1))):
            verdicts = {
                "convert": self.convert("--dict", name, "--pick", pick),
                "plot": self.plot("--dict", name, "--pick", pick),
                "module": module(d, lambda _: nebcsv.open("REC.01", dictionary=name).read(pick=pick)),
            }
            if name == "nul.csv":
                verdicts["find"] = cli(d, "find", "ADC", "--dict", name)
                verdicts["consume make"] = cli(d, "consume", "make", "--dict", name, "--pick", "*", "o.cfg")
            with self.subTest(dictionary=name):
                self.assertTrue(reason_of(verdicts["convert"], "convert").startswith(reason), verdicts["convert"])
                self.same(verdicts, 2, reason_of(verdicts["convert"], "convert"))

    def test_a_list_of_names_without_a_dictionary(self):
        with open(os.path.join(self.dir, "alone.csv"), "w") as f:
            f.write("name\nADC1_BARO_ALT\n")
        self.same({
            "convert": self.convert("--list", "alone.csv"),
            "plot": self.plot("--list", "alone.csv"),
            "consume make": cli(self.dir, "consume", "make", "alone.csv", "o.cfg", "--dataset", "REC.01"),
        }, 2, "alone.csv:1: expected at least 5 fields (Func, Inst, Chan, Param, name), found 1; "
              "a name alone takes its key from a parameter dictionary (--dict FILE)")

    def test_a_ring_read_linearly(self):
        warning = ("REC.01: the frame numbers look like a ring (they go back once, to the oldest frame); "
                   "convert with -c or --ring auto")
        ring = self.ring
        linear = ("--ring", "linear")
        self.same({
            "convert": cli(ring, "convert", "REC.01", "--registry", "DATASET", "--select", "select.cfg", "-o", "o.csv",
                           *linear),
            "plot": cli(ring, "plot", "REC.01", "--registry", "DATASET", "--select", "select.cfg", "-o", "p.html",
                        *linear),
            "recording": cli(ring, "recording", "REC.01", *linear),
            "module": module(ring, lambda d: nebcsv.open("REC.01", ring="linear").read(
                select="select.cfg")),
        }, 0, warning=warning)
        # Read as a ring by default: no warning anywhere.
        for v in (cli(ring, "convert", "REC.01", "--registry", "DATASET", "--select", "select.cfg", "-o", "o.csv"),
                  cli(ring, "recording", "REC.01"),
                  module(ring, lambda d: nebcsv.open("REC.01").read(select="select.cfg"))):
            self.assertEqual(v["warnings"], [], v)


if __name__ == "__main__":
    unittest.main()
