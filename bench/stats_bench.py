"""pxf info --stats of cubes of many small frames (the fast cadences of
occultations and lucky imaging), beside what a user would run instead:
numpy's and astropy's statistics of each frame, read through a memory map
(min, max, mean, std, median, astropy.stats.mad_std and
sigma_clipped_stats with its defaults, as info --stats gives them).  The
ratio is pxf's time over Python's, whose start and imports are not
counted; the target is 1 x or less for every size.

    /usr/bin/python3 bench/stats_bench.py PATH/TO/pxf [WORK]
"""
import os
import subprocess
import sys
import tempfile
import time
from statistics import median

import numpy as np
from astropy.stats import mad_std, sigma_clipped_stats

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples"))
import make_sample  # noqa: E402

PXF = os.path.abspath(sys.argv[1])
REPEATS = int(os.environ.get("BENCH_REPEATS", "3"))
# Frame side and count: about 8 MB of pixels each.
CUBES = [(16, 16000), (64, 1000), (128, 250), (129, 250), (256, 60)]


def write_cube(path, side, frames):
    """A header as the sample's, then frames of sky noise around 1000 with
    a few hot pixels; their pixels."""
    rng = np.random.default_rng(side)
    pixels = rng.normal(1000, 30, (frames, side, side)).clip(0, 65535).astype("<u2")
    pixels[:, 0, :3] = 65535
    with open(path, "wb") as f:
        f.write(make_sample.header_bytes({"image width": str(side), "image height": str(side)}))
        f.write(pixels.tobytes())


def python_stats(path, side, frames):
    cube = np.memmap(path, dtype="<u2", mode="r", offset=make_sample.DATA_OFFSET, shape=(frames, side, side))
    for frame in cube:
        values = np.asarray(frame, dtype=np.float64)
        values.min(), values.max(), values.mean(), values.std(), np.median(values), mad_std(values)
        sigma_clipped_stats(values)


def seconds(run):
    start = time.monotonic()
    run()
    return time.monotonic() - start


def main():
    failed = False
    with tempfile.TemporaryDirectory(dir=sys.argv[2] if len(sys.argv) > 2 else None) as work:
        for side, frames in CUBES:
            path = os.path.join(work, f"cube{side}.pxf")
            write_cube(path, side, frames)
            command = [PXF, "info", "--stats", path]
            ours = [seconds(lambda: subprocess.run(command, stdout=subprocess.DEVNULL, check=True))
                    for _ in range(REPEATS)]
            theirs = [seconds(lambda: python_stats(path, side, frames)) for _ in range(REPEATS)]
            ratio = median(ours) / median(theirs)
            met = ratio <= 1
            failed = failed or not met
            print(f"info --stats, {frames} frames of {side} x {side}: {median(ours):.3f} s, numpy and astropy "
                  f"{median(theirs):.3f} s: {ratio:.2f} x (target: 1 x or less): {'met' if met else 'MISSED'}",
                  flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
