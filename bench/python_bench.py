"""The Python package beside numpy, astropy and the C++ API, as ratios in one
run, page cache warm; exits 1 when a goal is missed.

    PYTHONPATH=BUILD/python /usr/bin/python3 python_bench.py BUILD/bench/headers_api

- pxf.open(p).read(1) of a 600 x 600 u16 file within 1.2 x numpy.fromfile
  of the same bytes, and memmap() within 1.2 x numpy.memmap of the region;
- read_header of 10,000 files within 1.5 x pxf::File::open in C++;
- image 1 of 1,000 files, 8 threads at least 5 x faster than 1, beside
  astropy's fits.getdata of the same images as FITS, serial and 8 threads;
- pxf.dask.stack(...).sum() over 1,000 files on a LocalCluster of 8
  single-threaded worker processes at least 4 x faster than 1 worker.
"""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from astropy.io import fits

import pxf
import pxf.dask

SIDE = 600
# The dask tasks must carry work enough to stand above the scheduler's
# cost per task: 1024 x 1024 pixels each.
DASK_SIDE = 1024


def header(width, height, pixel_type="u16"):
    lines = [b"PXF benchmark"]
    for number in range(2, 38):
        value = {11: str(width), 12: str(height), 37: pixel_type}.get(number, "1")
        lines.append(f"line {number} = {value}".encode())
    text = b"".join(line + b"\n" for line in lines)
    return text + b" " * (pxf._pxf.data_offset - len(text))


def write(path, images):
    with open(path, "wb") as out:
        out.write(header(images.shape[2], images.shape[1]))
        out.write(images.astype("<u2").tobytes())


def median_of(run, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return sorted(times)[len(times) // 2]


class Goals:
    def __init__(self):
        self.missed = []

    def ratio(self, what, ours, theirs, limit, at_least=False):
        ratio = ours / theirs
        ok = ratio >= limit if at_least else ratio <= limit
        goal = f"{'>=' if at_least else '<='} {limit}"
        print(f"  {what}: {ratio:.2f} x (goal {goal}){'' if ok else '  MISSED'}")
        if not ok:
            self.missed.append(what)


def one_file(folder, goals):
    path = os.path.join(folder, "one.pxf")
    rng = np.random.default_rng(1)
    write(path, rng.integers(0, 65536, size=(2, SIDE, SIDE), dtype=np.uint16))
    count = SIDE * SIDE
    offset = pxf._pxf.data_offset
    fromfile = median_of(lambda: np.fromfile(path, "<u2", count, offset=offset), 2000)
    ours = median_of(lambda: pxf.open(path).read(1), 2000)
    print(f"one {SIDE} x {SIDE} u16 file: pxf.open(p).read(1) {ours * 1e6:.0f} us, "
          f"numpy.fromfile {fromfile * 1e6:.0f} us")
    goals.ratio("read(1) / numpy.fromfile", ours, fromfile, 1.2)
    mapped = median_of(lambda: np.memmap(path, "<u2", "r", offset, (2, SIDE, SIDE)), 2000)
    f = pxf.open(path)
    ours = median_of(f.memmap, 2000)
    print(f"  memmap() of an open file {ours * 1e6:.0f} us, numpy.memmap {mapped * 1e6:.0f} us")
    goals.ratio("memmap() / numpy.memmap", ours, mapped, 1.2)
    f.close()


def headers(folder, headers_api, goals):
    paths = []
    for i in range(10000):
        path = os.path.join(folder, f"h{i:05d}.pxf")
        with open(path, "wb") as out:
            out.write(header(4, 3) + bytes(48))
        paths.append(path)
    listing = "".join(path + "\n" for path in paths)
    api = float(subprocess.run([headers_api, "5"], input=listing, capture_output=True, text=True,
                               check=True).stdout.split()[0])
    ours = median_of(lambda: [pxf.read_header(path) for path in paths], 5)
    print(f"read_header of 10,000 files: {ours:.3f} s, the C++ API {api:.3f} s")
    goals.ratio("read_header / pxf::File::open", ours, api, 1.5)


def threads(folder, goals):
    rng = np.random.default_rng(2)
    paths, fits_paths = [], []
    for i in range(1000):
        images = rng.integers(0, 65536, size=(1, SIDE, SIDE), dtype=np.uint16)
        path = os.path.join(folder, f"t{i:04d}.pxf")
        write(path, images)
        fits_path = os.path.join(folder, f"t{i:04d}.fits")
        fits.PrimaryHDU(images[0]).writeto(fits_path)
        paths.append(path)
        fits_paths.append(fits_path)

    timings = {}
    for name, read, files in (("pxf.read", pxf.read, paths), ("fits.getdata", fits.getdata, fits_paths)):
        for workers in (1, 8):
            with concurrent.futures.ThreadPoolExecutor(workers) as pool:
                timings[name, workers] = median_of(lambda: list(pool.map(read, files)), 5)
    print(f"image 1 of 1,000 {SIDE} x {SIDE} u16 files: pxf.read 1 thread {timings['pxf.read', 1]:.3f} s, "
          f"8 threads {timings['pxf.read', 8]:.3f} s; astropy fits.getdata 1 thread "
          f"{timings['fits.getdata', 1]:.3f} s, 8 threads {timings['fits.getdata', 8]:.3f} s")
    goals.ratio("pxf.read 8 threads speed-up", timings["pxf.read", 1], timings["pxf.read", 8], 5, True)
    print(f"  fits.getdata 8 threads speed-up: {timings['fits.getdata', 1] / timings['fits.getdata', 8]:.2f} x; "
          f"pxf.read beside fits.getdata: 1 thread {timings['fits.getdata', 1] / timings['pxf.read', 1]:.2f} x "
          f"faster, 8 threads {timings['fits.getdata', 8] / timings['pxf.read', 8]:.2f} x faster")


def on_dask(folder, goals):
    import distributed
    rng = np.random.default_rng(3)
    block = rng.integers(0, 65536, size=(1, DASK_SIDE, DASK_SIDE), dtype=np.uint16)
    paths = []
    for i in range(1000):
        path = os.path.join(folder, f"d{i:04d}.pxf")
        write(path, block)
        paths.append(path)
    stacked = pxf.dask.stack(paths)
    expected = int(block.sum(dtype=np.int64)) * len(paths)
    timings = {}
    for workers in (1, 8):
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                      dashboard_address=None, silence_logs=50) as cluster, \
                distributed.Client(cluster) as client:
            def compute():
                total = client.compute(stacked.sum(dtype=np.int64)).result()
                assert total == expected
            compute()
            timings[workers] = median_of(compute, 5)
    print(f"pxf.dask.stack sum over 1,000 {DASK_SIDE} x {DASK_SIDE} u16 files: 1 worker {timings[1]:.3f} s, "
          f"8 workers {timings[8]:.3f} s")
    goals.ratio("dask 8 workers speed-up", timings[1], timings[8], 4, True)


def main():
    headers_api = os.path.abspath(sys.argv[1])
    goals = Goals()
    folder = tempfile.mkdtemp(prefix="pxf-python-bench-")
    try:
        one_file(folder, goals)
        headers(folder, headers_api, goals)
        threads(folder, goals)
        on_dask(folder, goals)
    finally:
        shutil.rmtree(folder)
    if goals.missed:
        print("missed: " + ", ".join(goals.missed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
