"""examples/campaign_dask.py on a local cluster of two worker processes:
a few small recordings converted, a broken one reported as failed."""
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
            # A first segment cut short: found as the others are, and reported as failed.
            os.makedirs(os.path.join(root, "broken"))
            with open(os.path.join(root, "a", "flight1", "REC.01"), "rb") as f:
                start = f.read(30000)
            with open(os.path.join(root, "broken", "BAD.01"), "wb") as f:
                f.write(start)
            with open(os.path.join(root, "broken", "NOTES.01"), "wb") as f:
                f.write(b"not a recording, left out\n")
            run = subprocess.run([sys.executable, SCRIPT, root, out, "--workers", "2", "--nebtool", NEBTOOL, "-x"],
                                 capture_output=True, text=True, timeout=120)
            self.assertEqual(run.returncode, 1, run.stderr)
            self.assertIn("failed: broken/BAD.01", run.stdout)
            with open(os.path.join(out, "summary.csv"), newline="") as f:
                rows = {r["recording"]: r for r in csv.DictReader(f)}
            self.assertEqual(sorted(rows), ["a/flight1/REC.01", "a/flight2/REC.01", "broken/BAD.01", "ring/REC.01"])
            self.assertEqual(rows["broken/BAD.01"]["status"], "failed")
            self.assertIn("BAD.01", rows["broken/BAD.01"]["reason"])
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


if __name__ == "__main__":
    unittest.main()
