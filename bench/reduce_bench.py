"""pxf reduce beside ccdproc's recipe on the same night, its floor and its
peak memory.

    /usr/bin/python3 reduce_bench.py BUILD_DIR [SIDE]

The night of tests/python/test_reduce.py at SIDE x SIDE pixels (2048 by
default): 11 bias frames, 10 darks of each of two exposures, 10 flats in
each of two filters, 41 lights and the 4 frames left out, made once under
BUILD_DIR/bench-data/reduce as PXF files and FITS copies for ccdproc,
read from the page cache.  Timed: ccdproc's recipe (its combine with
3-sigma clipping about the median, ccd_process, flat_correct) on the FITS
copies, once; pxf reduce -j 1 and -j 8, the best of two; the floor: one
read of every input (cat to /dev/null) plus one write of the outputs (cp
of the reduced folder).  pxf reduce's peak resident size at --memory 256M.
Targets: -j 1 at least 20 x faster than ccdproc, -j 1 within 2 x the
floor.  Exit status 1 when one is missed.
"""
import os
import pathlib
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "python"))
import test_reduce  # noqa: E402

MEMORY = "256M"


def make(folder, side):
    import pickle
    from astropy.io import fits
    done = folder / "made.pickle"
    if done.exists():
        return pickle.loads(done.read_bytes())

    def fits_copy(path, pixels, exposure, band):
        header = fits.Header()
        header["EXPTIME"], header["FILTER"], header["BUNIT"] = exposure, band, "adu"
        fits.PrimaryHDU(pixels, header=header).writeto(path[:-4] + ".fits", overwrite=True)

    made = test_reduce.make_night(folder, side, side, per_group=10, lights_per_band=20, on_frame=fits_copy)
    done.write_bytes(pickle.dumps(made))
    return made


def timed(words):
    """Seconds and peak resident bytes of a run, from its own rusage."""
    start = time.monotonic()
    child = subprocess.Popen(words, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    return time.monotonic() - start, usage.ru_maxrss * 1024


def main():
    build = sys.argv[1]
    side = int(sys.argv[2]) if len(sys.argv) > 2 else 2048
    pxf = os.path.join(build, "pxf", "pxf")
    folder = pathlib.Path(build) / "bench-data" / f"reduce{side}"
    folder.mkdir(parents=True, exist_ok=True)
    made = make(folder, side)
    inputs = sorted(str(p) for p in folder.rglob("*.pxf"))
    subprocess.run(["cat", *inputs], stdout=subprocess.DEVNULL, check=True)
    scratch = pathlib.Path(tempfile.mkdtemp(dir=os.path.join(build, "bench-data")))
    failed = False

    def verdict(ok, line):
        nonlocal failed
        failed |= not ok
        print(("ok    " if ok else "MISSED ") + line)

    runs, peaks = {}, {}
    for jobs in (1, 8):
        best = None
        for attempt in range(2):
            out = scratch / f"j{jobs}_{attempt}"
            seconds, peak = timed([pxf, "reduce", str(folder), "-o", f"{out}/", "-j", str(jobs), "--memory", MEMORY])
            best = seconds if best is None else min(best, seconds)
            peaks[jobs] = max(peaks.get(jobs, 0), peak)
        runs[jobs] = best
    cat = min(timed(["cat", *inputs])[0] for _ in range(3))
    written = scratch / "j1_0"
    copy = min(timed(["cp", "-r", str(written), str(scratch / f"copy{i}")])[0] for i in range(2))
    floor = cat + copy

    from astropy.nddata import CCDData
    fitses = [p[:-4] + ".fits" for p, (_, kind, _, _) in made.items() if kind is not None]
    subprocess.run(["cat", *fitses], stdout=subprocess.DEVNULL, check=True)
    start = time.monotonic()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        test_reduce.ccdproc_recipe(made, read=lambda path: CCDData.read(path[:-4] + ".fits", unit="adu"))
    ccd = time.monotonic() - start

    frames = len(inputs)
    name = f"a night of {frames} frames of {side} x {side} u16"
    print(f"{name}: ccdproc's recipe {ccd:.1f} s, pxf reduce -j 1 {runs[1]:.2f} s, -j 8 {runs[8]:.2f} s; "
          f"floor {floor:.2f} s (cat {cat:.2f} s + cp of the outputs {copy:.2f} s); "
          f"peak {peaks[1] / 2**20:.0f} MiB (-j 1), {peaks[8] / 2**20:.0f} MiB (-j 8) at --memory {MEMORY}")
    verdict(ccd / runs[1] >= 20, f"{name}: -j 1 is {ccd / runs[1]:.1f} x faster than ccdproc (20 x)")
    verdict(runs[1] / floor <= 2, f"{name}: -j 1 takes {runs[1] / floor:.2f} x the floor (2 x)")
    print(f"      {name}: -j 8 is {runs[1] / runs[8]:.1f} x faster than -j 1")
    shutil.rmtree(scratch)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
