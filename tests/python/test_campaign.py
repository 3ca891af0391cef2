"""examples/campaign_dask.py on a local cluster of two worker processes:
a few small recordings converted, a broken one and a text named like a
first segment reported as failed; the options it sets per task refused."""
import csv
import os
import subprocess
import sys
import tempfile
import unittest

NEBSYNTH = os.environ["NEBSYNTH"]
NEBTOOL = os.environ["NEBTOOL"]
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "campaign_dask.py")


class Campaign(unittest.TestCase):
    def test_a_folder_with_a_broken_recording(self):
        with tempfile.TemporaryDirectory() as tmp:
            root, out = os.path.join(tmp, "root"), os.path.join(tmp, "out")
            flights = {"a/flight1": ["--frames", "120", "--gaps", "2"],
                       "a/flight2": ["--frames", "90", "--segments", "2", "--checksum-errors", "0.2"],
                       "ring": ["--frames", "100", "--circular"]}
            for name, options in flights.items():
                subprocess.run([NEBSYNTH, "--out", os.path.join(root, name), *options], check=True,
                               stdout=subprocess.DEVNULL)
            # A first segment cut short and a text named as one: listed as the others
            # are, named, and reported as failed.
            os.makedirs(os.path.join(root, "broken"))
            with open(os.path.join(root, "a", "flight1", "REC.01"), "rb") as f:
                start = f.read(30000)
            with open(os.path.join(root, "broken", "BAD.01"), "wb") as f:
                f.write(start)
            with open(os.path.join(root, "broken", "NOTES.01"), "wb") as f:
                f.write(b"not a recording\n")
            run = subprocess.run([sys.executable, SCRIPT, root, out, "--workers", "2", "--nebtool", NEBTOOL, "-x"],
                                 capture_output=True, text=True, timeout=120)
            self.assertEqual(run.returncode, 1, run.stderr)
            self.assertIn("failed: broken/BAD.01", run.stdout)
            self.assertIn("failed: broken/NOTES.01", run.stdout)
            self.assertIn("broken/NOTES.01: not a recording's first segment (the dataset header is cut short)",
                          run.stderr)
            with open(os.path.join(out, "summary.csv"), newline="") as f:
                rows = {r["recording"]: r for r in csv.DictReader(f)}
            self.assertEqual(sorted(rows), ["a/flight1/REC.01", "a/flight2/REC.01", "broken/BAD.01",
                                            "broken/NOTES.01", "ring/REC.01"])
            for name in ("BAD.01", "NOTES.01"):
                self.assertEqual(rows["broken/" + name]["status"], "failed")
                self.assertIn(name, rows["broken/" + name]["reason"])
            expected = {"a/flight1/REC.01": (120, 2), "a/flight2/REC.01": (90, 0), "ring/REC.01": (100, 0)}
            for name, (frames, gaps) in expected.items():
                row = rows[name]
                self.assertEqual((row["status"], int(row["frames"]), int(row["gaps"])), ("ok", frames, gaps), name)
                output = os.path.join(out, row["output"])
                if output.endswith(".csv"):
                    with open(output) as f:
                        lines = f.read().splitlines()
                    self.assertEqual(len(lines), frames + 1)
                    self.assertNotIn(".status", lines[0])
                else:
                    self.assertTrue(os.path.getsize(output) > 0)
            self.assertGreater(int(rows["a/flight2/REC.01"]["checksum_mismatches"]), 0)

    def test_options_set_per_task_are_refused(self):
        cases = [(["-o", "x.h5"], "-o: set by this script for each task"),
                 (["-x", "--output=x.csv"], "--output: set by this script for each task"),
                 (["-xo", "x.csv", "--from", "5"], "-o: set by this script for each task"),
                 (["--select", "s.cfg", "REC.01"], "REC.01: not a nebtool convert option")]
        with tempfile.TemporaryDirectory() as tmp:
            root, out = os.path.join(tmp, "root"), os.path.join(tmp, "out")
            subprocess.run([NEBSYNTH, "--out", root, "--frames", "5"], check=True, stdout=subprocess.DEVNULL)
            for options, said in cases:
                with self.subTest(options=options):
                    run = subprocess.run([sys.executable, SCRIPT, root, out, "--nebtool", NEBTOOL, *options],
                                         capture_output=True, text=True, timeout=60)
                    self.assertEqual(run.returncode, 2, run.stderr)
                    self.assertIn(said, run.stderr)
                    self.assertFalse(os.path.exists(out))
                    self.assertFalse(os.path.exists("x.h5") or os.path.exists("x.csv"))


if __name__ == "__main__":
    unittest.main()
