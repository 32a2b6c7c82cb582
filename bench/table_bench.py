"""pxf info --table of a night of 100,000 files, beside pxf check -j 1 over
the same night (which reads and judges every header as the table's
verdict does): the table at -j 1 should take no more than 1.2 times as
long.  Each file is the sample camera's header with the values of its
frame (date, exposure, filter, airmass, temperature), extended sparse to
two 600 x 600 u16 images.  Best of 3 runs each, taken in turn.

    /usr/bin/python3 table_bench.py PATH/TO/pxf [FILES]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from night import frame_bytes  # noqa: E402

SIDE = 600
RUNS = 3
TARGET = 1.2
FILTERS = ["R Bessell", "V Bessell", "B Bessell", "H-alpha 7nm"]


def write_night(folder, files):
    os.makedirs(folder)
    size = 4100 + 2 * SIDE * SIDE * 2
    for n in range(files):
        minutes = n * 10 // 60
        changes = {
            "exposure time (s)": ["300.0", "120.0", "60.0", "5.5"][n % 4],
            "filter": FILTERS[n % 4],
            "airmass": f"{1.0 + (n % 997) / 1000:.4f}",
            "detector temperature (C)": f"{-40.0 + (n % 7) / 4:.2f}",
            "date": f"2026-11-30T{18 + minutes // 60 % 12:02}:{minutes % 60:02}:{n * 10 % 60:02}",
            "julian date": f"{2461010.25 + n / 86400:.5f}",
            "frame number": str(n),
        }
        path = os.path.join(folder, "f%06d.pxf" % n)
        with open(path, "wb") as f:
            f.write(frame_bytes(changes, images=0, width=SIDE, height=SIDE))
        os.truncate(path, size)


def timed(command):
    start = time.perf_counter()
    with open(os.devnull, "wb") as sink:
        result = subprocess.run(command, stdout=sink, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        raise SystemExit(f"{' '.join(command)} failed ({result.returncode}): {result.stderr.decode()[:2000]}")
    return elapsed


def main():
    pxf = os.path.abspath(sys.argv[1])
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    work = tempfile.mkdtemp(prefix="pxf-table-bench-")
    try:
        night = os.path.join(work, "night")
        write_night(night, files)
        commands = {
            "check -j 1": [pxf, "check", "-j", "1", night],
            "info --table -j 1": [pxf, "info", "--table", "-j", "1", night],
            "info --table --format csv -j 1": [pxf, "info", "--table", "--format", "csv", "-j", "1", night],
            "info --table -j 8": [pxf, "info", "--table", "-j", "8", night],
        }
        best = {name: float("inf") for name in commands}
        timed(commands["check -j 1"])  # the night's metadata in the page cache
        for _ in range(RUNS):
            for name, command in commands.items():
                best[name] = min(best[name], timed(command))
        check = best["check -j 1"]
        print(f"pxf info --table over a night of {files:,} files (best of {RUNS}):")
        failed = False
        for name, seconds in best.items():
            ratio = seconds / check
            goal = ""
            if name in ("info --table -j 1", "info --table --format csv -j 1"):
                ok = ratio <= TARGET
                failed = failed or not ok
                goal = f"  (target <= {TARGET} x check -j 1: {'met' if ok else 'MISSED'})"
            print(f"  {name:32} {seconds:7.2f} s  {ratio:5.2f} x check -j 1{goal}")
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
