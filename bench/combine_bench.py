"""pxf combine beside ccdproc.combine, its floor and its memory budget.

    /usr/bin/python3 combine_bench.py BUILD_DIR

The frames are made once under BUILD_DIR/bench-data/combine (about 1.6 GB
of PXF and 1.6 GB of FITS for ccdproc; the 400 frames of the memory line
are sparse files) and are read from the page cache.  For each set:
ccdproc.combine's median with mem_limit at pxf's --memory, pxf combine at
-j 1 and -j 8, and the floor: one read of every byte (cat to /dev/null)
plus a median of a stack of the frames' count for each pixel
(combine_floor), both measured and printed.  Then the peak resident size
of pxf combine --memory 256M for 40 and 400 frames of 4096 x 4096.
Targets: -j 1 at least 20 x faster than ccdproc, -j 8 at least 5 x faster
than -j 1, -j 1 within 1.5 x the floor, peak below --memory + 50 MB.
Exit status 1 when one is missed.
"""
import os
import resource
import subprocess
import sys
import time

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "python"))
import night  # noqa: E402

DATA_OFFSET = 4100
MEMORY = "256M"
MEMORY_BYTES = 256 << 20


def header(width, height):
    return night.frame_bytes({"exposure time (s)": "1.0"}, images=1, width=width, height=height)[:DATA_OFFSET]


def make_set(folder, count, side, fits_too=True, sparse=False):
    """count frames of side x side u16 (and FITS copies), once."""
    done = os.path.join(folder, "complete")
    if os.path.exists(done):
        return sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".pxf"))
    os.makedirs(folder, exist_ok=True)
    head = header(side, side)
    random = numpy.random.default_rng(25)
    base = (1000 + 30 * random.standard_normal((side, side))).clip(0, 65535).astype(numpy.uint16)
    paths = []
    for i in range(count):
        path = os.path.join(folder, f"frame{i:03d}.pxf")
        with open(path, "wb") as out:
            out.write(head)
            if sparse:
                out.truncate(DATA_OFFSET + side * side * 2)
            else:
                frame = numpy.roll(base, 17 * i, axis=1) + numpy.uint16(i % 7)
                out.write(frame.astype("<u2").tobytes())
                if fits_too:
                    from astropy.io import fits
                    fits.PrimaryHDU(frame).writeto(path[:-4] + ".fits", overwrite=True)
        paths.append(path)
    open(done, "w").close()
    return paths


class Verdicts:
    """Prints each target's line, ok or MISSED, and remembers a miss."""

    def __init__(self):
        self.failed = False

    def __call__(self, ok, line):
        self.failed |= not ok
        print(("ok    " if ok else "MISSED ") + line)


def timed(words, **options):
    start = time.monotonic()
    subprocess.run(words, check=True, **options)
    return time.monotonic() - start


def peak_of(words):
    """Seconds and peak resident size (bytes) of a run, by /usr/bin/time."""
    done = subprocess.run(["/usr/bin/time", "-f", "%e %M", *words], check=True, capture_output=True, text=True)
    seconds, kilobytes = done.stderr.strip().splitlines()[-1].split()
    return float(seconds), int(kilobytes) * 1024


def ccdproc_seconds(fitses, method="method='median'"):
    """ccdproc.combine's seconds; method is its arguments (numpy named)."""
    code = ("import sys, time, warnings, numpy; warnings.simplefilter('ignore'); import ccdproc; "
            "t = time.monotonic(); "
            f"ccdproc.combine(sys.argv[1:], {method}, unit='adu', mem_limit={MEMORY_BYTES}); "
            "print(time.monotonic() - t)")
    done = subprocess.run(["/usr/bin/python3", "-c", code, *fitses], check=True, capture_output=True, text=True)
    return float(done.stdout.strip().splitlines()[-1])


def main():
    build = sys.argv[1]
    pxf = os.path.join(build, "pxf", "pxf")
    floor_program = os.path.join(build, "bench", "combine_floor")
    data = os.path.join(build, "bench-data", "combine")
    out = os.path.join(data, "master.fits")
    verdict = Verdicts()

    for count, side in ((40, 4096), (200, 1024)):
        paths = make_set(os.path.join(data, f"{count}x{side}"), count, side)
        fitses = [p[:-4] + ".fits" for p in paths]
        subprocess.run(["cat", *paths], stdout=subprocess.DEVNULL, check=True)  # into the page cache
        cat = min(timed(["cat", *paths], stdout=subprocess.DEVNULL) for _ in range(3))
        median = float(subprocess.run([floor_program, str(side * side), str(count)], check=True,
                                      capture_output=True, text=True).stdout.split()[0])
        floor = cat + median
        runs = {}
        for jobs in (1, 8):
            runs[jobs] = min(timed([pxf, "combine", *paths, "-o", out, "--force", "--memory", MEMORY,
                                    "-j", str(jobs)]) for _ in range(2))
        subprocess.run(["cat", *fitses], stdout=subprocess.DEVNULL, check=True)
        ccd = ccdproc_seconds(fitses)
        name = f"{count} frames of {side} x {side} u16, median, --memory {MEMORY}"
        print(f"{name}: ccdproc.combine {ccd:.2f} s, pxf -j 1 {runs[1]:.2f} s, -j 8 {runs[8]:.2f} s; "
              f"floor {floor:.2f} s (cat {cat:.2f} s + medians {median:.2f} s)")
        verdict(ccd / runs[1] >= 20, f"{name}: -j 1 is {ccd / runs[1]:.1f} x faster than ccdproc (20 x)")
        verdict(runs[1] / runs[8] >= 5, f"{name}: -j 8 is {runs[1] / runs[8]:.1f} x faster than -j 1 (5 x)")
        verdict(runs[1] / floor <= 1.5, f"{name}: -j 1 takes {runs[1] / floor:.2f} x the floor (1.5 x)")

    many = make_set(os.path.join(data, "400x4096-sparse"), 400, 4096, fits_too=False, sparse=True)
    big = make_set(os.path.join(data, "40x4096"), 40, 4096)
    for paths in (big, many):
        seconds, peak = peak_of([pxf, "combine", *paths, "-o", out, "--force", "--memory", MEMORY, "-j", "8"])
        verdict(peak < MEMORY_BYTES + (50 << 20),
                f"{len(paths)} frames of 4096 x 4096 at --memory {MEMORY}: peak resident {peak / 2**20:.0f} MiB "
                f"({seconds:.1f} s; below {MEMORY_BYTES / 2**20 + 50:.0f} MiB)")
    os.unlink(out)
    return 1 if verdict.failed else 0


if __name__ == "__main__":
    sys.exit(main())
