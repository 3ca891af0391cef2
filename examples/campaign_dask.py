#!/usr/bin/python3
"""Converts every recording under a folder with nebtool convert, one
dask.distributed task per recording, on a local cluster or on the scheduler
given, and prints a summary table: frames, span, gaps, checksum mismatches,
stale sequence words and the failures.

    campaign_dask.py ROOT OUTDIR [--scheduler ADDRESS] [--workers N]
                     [--nebtool PATH] [convert options ...]

The recordings are the files `nebtool campaign list` lists (every NAME.01;
one that does not begin as a first segment is named, and its task fails);
OUTDIR gets one output per recording at the same place below it (HDF5 where
nebtool convert writes it, else CSV; --format chooses) and summary.csv.
Options this script does not know go to each `nebtool convert` (--select
FILE, --list FILE, --dict FILE --pick PATTERN, --from, --to, --every, -x,
--registry FILE, ...); without --select, --list or --pick, the select.cfg
beside each recording is used. The recording and -o are set per task, so
-o/--output and other arguments that are no option are refused. Exit status
0 when every recording was converted, 1 when some failed, 2 when nothing was
found or the command line is refused.
"""
import argparse
import csv
import os
import re
import shutil
import subprocess
import sys
import time

# Options of nebtool convert that this script gives each task itself.
SET_PER_TASK = ("-o", "--output")

SUMMARY_FIELDS = ["recording", "status", "frames", "first_time", "last_time", "gaps", "missing",
                  "checksum_mismatches", "stale_words", "seconds", "output", "reason"]


def find_recordings(root, nebtool):
    """First segments under root, in name order, recognised by their content as
    `nebtool campaign list` recognises them (the finder the campaign scripts use)."""
    listed = subprocess.run([nebtool, "campaign", "list", root], capture_output=True, text=True)
    if listed.returncode != 0:
        sys.exit(listed.stderr.strip() or "nebtool campaign list failed")
    # The files listed that do not begin as a first segment, named.
    sys.stderr.write(listed.stderr)
    return [line for line in listed.stdout.splitlines() if line]


def convert_help(nebtool):
    return subprocess.run([nebtool, "convert", "--help"], capture_output=True, text=True).stdout


def value_options(help_text):
    """The names of the convert options that take a value, from its --help: the
    names on an option line take one when its last name is followed by a word
    ('-o, --output OUT.csv', '--from X, --to X')."""
    names = set()
    for line in help_text.splitlines():
        if not line.startswith("  -"):
            continue
        pieces = re.split(r"\s{2,}", line.strip())[0].split(", ")
        last_takes_one = " " in pieces[-1]
        for piece in pieces:
            if last_takes_one or " " in piece:
                names.add(piece.split(" ")[0])
    return names


def scan_options(options, takes_value):
    """The options of `options` that this script sets per task, and the
    arguments that are no option nor an option's value."""
    refused, stray = [], []
    i = 0
    while i < len(options):
        arg = options[i]
        if arg.startswith("--"):
            name = arg.split("=", 1)[0]
            if name in SET_PER_TASK:
                refused.append(name)
            if "=" not in arg and name in takes_value:
                i += 1
        elif arg.startswith("-") and arg != "-":
            for at, letter in enumerate(arg[1:], start=1):
                name = "-" + letter
                if name in SET_PER_TASK:
                    refused.append(name)
                if name in takes_value:
                    i += 1 if at == len(arg) - 1 else 0
                    break
        else:
            stray.append(arg)
        i += 1
    return refused, stray


def last_value(options, names):
    """The value of the last of `names` in `options` (--name VALUE, --name=VALUE,
    -c VALUE, -cVALUE), or None."""
    value = None
    for i, arg in enumerate(options):
        following = options[i + 1] if i + 1 < len(options) else None
        for name in names:
            if arg == name:
                value = following
            elif name.startswith("--") and arg.startswith(name + "="):
                value = arg[len(name) + 1:]
            elif len(name) == 2 and arg.startswith(name) and not arg.startswith("--"):
                value = arg[2:]
    return value


def output_format(help_text, options):
    """The outputs' extension: --format's, else 'h5' when this nebtool convert
    writes HDF5, else 'csv'."""
    chosen = last_value(options, ("--format",))
    if chosen is not None:
        return "h5" if chosen.lower() == "hdf5" else "csv"
    return "h5" if "hdf5" in help_text.lower() else "csv"


def report_fields(text):
    """The recording section of `nebtool recording --csv`, and its buffer totals."""
    out = {"checksum_mismatches": 0, "stale_words": 0}
    for row in list(csv.reader(text.splitlines()))[1:]:
        if len(row) < 4:
            continue
        section, _, field, value = row[:4]
        if section == "recording":
            out[field] = value
        elif section == "buffer" and field in ("checksum_mismatches", "stale_words"):
            out[field] += int(value)
    return out


def last_line(text):
    lines = [l for l in text.strip().splitlines() if not l.startswith("nebtool: warning")]
    return lines[-1] if lines else text.strip()


def convert_one(recording, root, outdir, nebtool, extension, options, threads):
    """One task: the report of the recording, then its conversion. Returns a summary row."""
    started = time.monotonic()
    relative = os.path.relpath(recording, root)
    row = dict.fromkeys(SUMMARY_FIELDS, "")
    row["recording"] = relative
    output = os.path.join(outdir, relative[: -len(".01")] + "." + extension)
    environment = dict(os.environ, NEBCSV_THREADS=str(threads))
    # The report reads the recording as the conversion does.
    registry = last_value(options, ("--registry",)) or "DATASET"
    ring = last_value(options, ("-c", "--ring")) or "auto"
    report = subprocess.run([nebtool, "recording", recording, "--registry", registry, "--ring", ring, "--csv"],
                            capture_output=True, text=True, env=environment)
    if report.returncode != 0:
        row.update(status="failed", reason=last_line(report.stderr), seconds=f"{time.monotonic() - started:.2f}")
        return row
    facts = report_fields(report.stdout)
    for key, field in (("frames", "frames"), ("first_time", "first_time"), ("last_time", "last_time"),
                       ("gaps", "gaps"), ("missing", "missing_frames")):
        row[key] = facts.get(field, "")
    row["checksum_mismatches"] = facts["checksum_mismatches"]
    row["stale_words"] = facts["stale_words"]
    selection = list(options)
    if not any(o in ("--select", "--list", "--pick") or o.startswith(("--select=", "--list=", "--pick="))
               for o in options):
        beside = os.path.join(os.path.dirname(recording), "select.cfg")
        selection += ["--select", beside]
    os.makedirs(os.path.dirname(output), exist_ok=True)
    command = [nebtool, "convert", recording, "--registry", "DATASET", "--ring", "auto", "--quiet",
               "-o", output, *selection]
    converted = subprocess.run(command, capture_output=True, text=True, env=environment)
    row["seconds"] = f"{time.monotonic() - started:.2f}"
    if converted.returncode != 0:
        row.update(status="failed", reason=last_line(converted.stderr))
        return row
    row.update(status="ok", output=os.path.relpath(output, outdir))
    return row


def print_table(rows, out):
    shown = ["recording", "status", "frames", "first_time", "last_time", "gaps", "missing",
             "checksum_mismatches", "stale_words", "seconds"]
    heads = ["recording", "status", "frames", "first", "last", "gaps", "missing", "checksum", "stale", "s"]
    widths = [max(len(h), *(len(str(r[k])) for r in rows)) for h, k in zip(heads, shown)]
    print("  ".join(h.ljust(w) for h, w in zip(heads, widths)), file=out)
    for r in rows:
        print("  ".join(str(r[k]).ljust(w) for k, w in zip(shown, widths)), file=out)
    for r in rows:
        if r["status"] != "ok":
            print(f"failed: {r['recording']}: {r['reason']}", file=out)


def default_nebtool():
    here = os.path.dirname(os.path.abspath(__file__))
    built = os.path.join(here, "..", "build", "nebtool")
    return os.path.abspath(built) if os.path.exists(built) else (shutil.which("nebtool") or "nebtool")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     epilog="Other options are handed to nebtool convert.")
    parser.add_argument("root", help="the folder holding the recordings (NAME.01, ...)")
    parser.add_argument("outdir", help="the folder for the outputs and summary.csv")
    parser.add_argument("--scheduler", help="a dask scheduler's address (default: a local cluster)")
    parser.add_argument("--workers", type=int, default=0, help="local worker processes (default: one per 2 cores)")
    parser.add_argument("--nebtool", default=default_nebtool(), help="the nebtool program to run")
    args, options = parser.parse_known_args(argv)
    options = [o for o in options if o != "--"]
    help_text = convert_help(args.nebtool)
    refused, stray = scan_options(options, value_options(help_text))
    if refused:
        parser.error(f"{', '.join(dict.fromkeys(refused))}: set by this script for each task "
                     "(OUTDIR/DIR/NAME.h5 or .csv); leave it out")
    if stray:
        parser.error(f"{' '.join(stray)}: not a nebtool convert option; the recording is set "
                     "by this script for each task")
    from dask.distributed import Client, LocalCluster, as_completed

    root, outdir = os.path.abspath(args.root), os.path.abspath(args.outdir)
    recordings = find_recordings(root, args.nebtool)
    if not recordings:
        print(f"campaign_dask: {args.root}: no recording (NAME.01) found", file=sys.stderr)
        return 2
    os.makedirs(outdir, exist_ok=True)
    extension = output_format(help_text, options)
    cores = os.cpu_count() or 1
    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        workers = args.workers or max(1, cores // 2)
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                               dashboard_address=None)
        client = Client(cluster)
    try:
        workers = max(1, len(client.scheduler_info()["workers"]))
        threads = max(1, cores // workers)
        futures = [client.submit(convert_one, rec, root, outdir, args.nebtool, extension, options, threads,
                                 key=f"convert-{i}-{os.path.basename(rec)}", pure=False)
                   for i, rec in enumerate(recordings)]
        rows = []
        for future in as_completed(futures):
            try:
                rows.append(future.result())
            except Exception as error:  # a worker lost, a task that raised
                rows.append(dict(dict.fromkeys(SUMMARY_FIELDS, ""), recording=str(future.key), status="failed",
                                 reason=repr(error)))
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    rows.sort(key=lambda r: r["recording"])
    with open(os.path.join(outdir, "summary.csv"), "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=SUMMARY_FIELDS)
        writer.writeheader()
        writer.writerows(rows)
    print_table(rows, sys.stdout)
    return 0 if all(r["status"] == "ok" for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
