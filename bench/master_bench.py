"""pxf combine of masters (integer frames, no scaling) beside the speed of
memory, numpy and ccdproc.

    /usr/bin/python3 master_bench.py BUILD_DIR [--earlier PXF]

The frames are 24 and 100 of 1536 x 1536 u16 (with FITS copies for
ccdproc), made once under BUILD_DIR/bench-data/masters and read from the
page cache.  For each set, side by side: the floor, `cat` of the frames to
/dev/null plus writing a file of the master's size as pxf writes its
output (synced, renamed into place, the folder synced); numpy.median(stack,
axis=0) of the frames in memory; ccdproc.combine of the FITS copies
(median, average, median with sigma clipping at the same 3,3 bounds, at
combine_bench's --memory limit); and pxf combine
--method median, --method mean and --reject sigma at -j 1 and -j 8 (and the
same runs of the earlier pxf given, for the figures before a change).
Targets: -j 1 within 4 x the floor, -j 8 within 2 x, -j 1 at least 50 x
faster than ccdproc.combine.  Exit status 1 when one is missed.
"""
import os
import subprocess
import sys
import time

import numpy

from combine_bench import DATA_OFFSET, Verdicts, ccdproc_seconds, make_set, timed

SIDE = 1536
RUNS = 3
METHODS = {  # name: pxf's options, ccdproc.combine's
    "median": (["--method", "median"], "method='median'"),
    "mean": (["--method", "mean"], "method='average'"),
    "sigma": (["--method", "median", "--reject", "sigma"],
              "method='median', sigma_clip=True, sigma_clip_low_thresh=3, sigma_clip_high_thresh=3, "
              "sigma_clip_func=numpy.ma.median, sigma_clip_dev_func=numpy.ma.std"),
}


def best(words, fresh=None, **options):
    """The fastest of RUNS runs, each (with fresh) writing a new file."""
    times = []
    for _ in range(RUNS):
        if fresh is not None and os.path.exists(fresh):
            os.unlink(fresh)
        times.append(timed(words, **options))
    return min(times)


def write_seconds(size, folder):
    """Writing a new file of size bytes as pxf writes a master: under a name
    of its own, synced, renamed into place, the folder synced."""
    data = bytes(size)
    times = []
    for _ in range(RUNS):
        part, path = os.path.join(folder, "written.part"), os.path.join(folder, "written.fits")
        start = time.monotonic()
        fd = os.open(part, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o644)
        os.write(fd, data)
        os.fsync(fd)
        os.close(fd)
        os.rename(part, path)
        folder_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        os.fsync(folder_fd)
        os.close(folder_fd)
        times.append(time.monotonic() - start)
        os.unlink(path)
    return min(times)


def numpy_median_seconds(paths):
    stack = numpy.stack([numpy.fromfile(p, dtype="<u2", offset=DATA_OFFSET).reshape(SIDE, SIDE) for p in paths])
    times = []
    for _ in range(RUNS):
        start = time.monotonic()
        numpy.median(stack, axis=0)
        times.append(time.monotonic() - start)
    return min(times)


def main():
    build = sys.argv[1]
    earlier = sys.argv[sys.argv.index("--earlier") + 1] if "--earlier" in sys.argv else None
    pxf = os.path.join(build, "pxf", "pxf")
    data = os.path.join(build, "bench-data", "masters")
    out = os.path.join(data, "master.fits")
    verdict = Verdicts()

    with open("/proc/loadavg") as load:
        print("load average " + " ".join(load.read().split()[:3]))
    for count in (24, 100):
        paths = make_set(os.path.join(data, f"{count}x{SIDE}"), count, SIDE)
        fitses = [p[:-4] + ".fits" for p in paths]
        name = f"{count} frames of {SIDE} x {SIDE} u16"
        subprocess.run(["cat", *paths], stdout=subprocess.DEVNULL, check=True)  # into the page cache
        cat = best(["cat", *paths], stdout=subprocess.DEVNULL)
        subprocess.run([pxf, "combine", *paths, "-o", out, "--force"], check=True)  # the master's size
        write = write_seconds(os.path.getsize(out), data)
        floor = cat + write
        print(f"{name}: floor {floor:.3f} s (cat {cat:.3f} s + writing the master {write:.3f} s), "
              f"numpy.median {numpy_median_seconds(paths):.3f} s")
        for method, (words, ccd_method) in METHODS.items():
            runs = {}
            for program, label in ((pxf, "pxf"), (earlier, "earlier pxf")):
                if program is None:
                    continue
                for jobs in (1, 8):
                    runs[label, jobs] = best([program, "combine", *paths, "-o", out, *words, "-j", str(jobs)],
                                             fresh=out)
            subprocess.run(["cat", *fitses], stdout=subprocess.DEVNULL, check=True)
            ccd = ccdproc_seconds(fitses, ccd_method)
            line = f"{name}, {method}: ccdproc.combine {ccd:.2f} s"
            for (label, jobs), seconds in runs.items():
                line += f", {label} -j {jobs} {seconds:.3f} s"
            print(line)
            one, eight = runs["pxf", 1], runs["pxf", 8]
            verdict(one <= 4 * floor, f"{name}, {method}: -j 1 takes {one / floor:.2f} x the floor (4 x)")
            verdict(eight <= 2 * floor, f"{name}, {method}: -j 8 takes {eight / floor:.2f} x the floor (2 x)")
            verdict(ccd / one >= 50, f"{name}, {method}: -j 1 is {ccd / one:.0f} x faster than ccdproc (50 x)")
    os.unlink(out)
    return 1 if verdict.failed else 0


if __name__ == "__main__":
    sys.exit(main())
