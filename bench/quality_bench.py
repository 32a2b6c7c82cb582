"""pxf info --quality over a night of 4096 x 4096 frames, beside what a
user would run instead: sep's background and extraction (sep.Background,
sep.extract at 5 sigma, 3 pixels, its default filter) of the same pixels,
read by numpy from the files.  The frames are a sky with a gradient and
noise and about 1,500 Gaussian stars of FWHM 3 pixels.  Targets: -j 1 no
slower than sep in one process, -j 8 near 8 x faster than -j 1.

    /usr/bin/python3 bench/quality_bench.py PATH/TO/pxf [WORK]
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import sep

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples"))
import make_sample  # noqa: E402

PXF = os.path.abspath(sys.argv[1])
FRAMES = int(os.environ.get("BENCH_QUALITY_FRAMES", "16"))
SIDE = 4096


def write_frame(path, rng):
    y, x = np.mgrid[0:SIDE, 0:SIDE]
    frame = 1000 + 0.01 * x - 0.005 * y + rng.normal(0, 12, (SIDE, SIDE))
    stamp_y, stamp_x = np.mgrid[-8:9, -8:9]
    for _ in range(1500):
        cx, cy = rng.uniform(10, SIDE - 10, 2)
        ix, iy = int(cx), int(cy)
        peak = 12 * 5 * np.exp(rng.uniform(np.log(5), np.log(300)))
        sigma = 3 / 2.3548
        frame[iy - 8:iy + 9, ix - 8:ix + 9] += peak * np.exp(
            -((stamp_x + ix - cx) ** 2 + (stamp_y + iy - cy) ** 2) / (2 * sigma ** 2))
    pixels = frame.clip(0, 65535).astype("<u2")
    with open(path, "wb") as f:
        f.write(make_sample.header_bytes({"image width": str(SIDE), "image height": str(SIDE)}))
        f.write(pixels.tobytes())


def sep_night(paths):
    offset = len(make_sample.header_bytes())
    stars = 0
    for path in paths:
        data = np.fromfile(path, dtype="<u2", offset=offset, count=SIDE * SIDE).reshape(SIDE, SIDE)
        data = data.astype(np.float32)
        background = sep.Background(data)
        background.subfrom(data)
        stars += len(sep.extract(data, 5.0, err=background.globalrms, minarea=3))
    return stars


def timed(run):
    start = time.perf_counter()
    result = run()
    return time.perf_counter() - start, result


def main():
    work = sys.argv[2] if len(sys.argv) > 2 else None
    with tempfile.TemporaryDirectory(dir=work) as folder:
        rng = np.random.default_rng(1)
        paths = [os.path.join(folder, f"frame{n:03d}.pxf") for n in range(FRAMES)]
        for path in paths:
            write_frame(path, rng)
        sep.set_extract_pixstack(10_000_000)
        seconds = {}
        for jobs in (1, 8):
            seconds[jobs], result = timed(lambda: subprocess.run(
                [PXF, "info", "--quality", "--format", "jsonl", "-j", str(jobs), *paths],
                check=True, capture_output=True))
        seconds["sep"], sources = timed(lambda: sep_night(paths))
        print(f"quality of {FRAMES} frames of {SIDE} x {SIDE} u16: pxf info --quality -j 1 {seconds[1]:.2f} s, "
              f"-j 8 {seconds[8]:.2f} s ({seconds[1] / seconds[8]:.1f} x), sep {seconds['sep']:.2f} s "
              f"({sources} sources); -j 1 / sep {seconds[1] / seconds['sep']:.2f}")


if __name__ == "__main__":
    main()
