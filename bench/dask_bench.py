"""The archive on a cluster, side by side in one run:

- pxf.dask.table of COUNT files (default 100,000: sparse copies of a
  frame's header) on a LocalCluster of 8 worker processes against one of
  1 worker (target: at least 5 x), each cluster started before it is timed;
- xarray.open_mfdataset of a night of 100 frames of 2048 x 2048 u16
  pixels (a CCD's, 800 MB in all) and its to_zarr, against pxf.dask.stack
  of the same files and numpy's own write (numpy.save) of the array it
  gives (target: within 2 x); and the open alone, at xarray's default
  compat="no_conflicts" and at compat="equals", since the merge of the
  files' scalar coordinates is xarray's own cost.

    PYTHONPATH=build/python /usr/bin/python3 bench/dask_bench.py WORK [COUNT]
"""
import glob
import multiprocessing
import os
import shutil
import sys
import tempfile
import time

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "python"))
import night  # noqa: E402

import distributed  # noqa: E402
import xarray  # noqa: E402

import pxf.dask  # noqa: E402

WORK = os.path.abspath(sys.argv[1])
COUNT = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
FRAMES, SIDE = 100, 2048


def archive():
    """COUNT files of a frame's header, each as long as a whole frame
    (sparse: the table reads headers only)."""
    folder = os.path.join(WORK, f"dask-table-{COUNT}")
    if not os.path.isdir(folder):
        part = folder + ".part"
        shutil.rmtree(part, ignore_errors=True)
        os.makedirs(part)
        head = night.frame_bytes(images=0)
        size = len(night.frame_bytes(images=2))
        for i in range(COUNT):
            with open(os.path.join(part, f"f{i:06d}.pxf"), "wb") as out:
                out.write(head)
                out.truncate(size)
        os.rename(part, folder)
    return sorted(glob.glob(os.path.join(folder, "*.pxf")))


def big_night():
    folder = os.path.join(WORK, f"dask-night-{SIDE}")
    if not os.path.isdir(folder):
        part = folder + ".part"
        shutil.rmtree(part, ignore_errors=True)
        os.makedirs(part)
        rng = numpy.random.default_rng(5)
        for i in range(FRAMES):
            head = night.frame_bytes({"date": f"2026-11-30T21:{i // 60:02d}:{i % 60:02d}"}, images=0,
                                     width=SIDE, height=SIDE)
            with open(os.path.join(part, f"n{i:03d}.pxf"), "wb") as out:
                out.write(head)
                out.write(rng.integers(400, 30000, size=(SIDE, SIDE), dtype="<u2").tobytes())
        os.rename(part, folder)
    return sorted(glob.glob(os.path.join(folder, "*.pxf")))


def best(call, runs=3):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def table_on(workers, paths):
    """The whole table brought to this process, and a query of it whose
    answer stays small (the rows' reads without their way here)."""
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None,
                                  scheduler_port=0, silence_logs=50) as cluster, \
            distributed.Client(cluster, timeout=120) as client:
        def whole():
            assert len(client.compute(pxf.dask.table(paths)).result()) == len(paths)

        def query():
            frame = pxf.dask.table(paths)
            assert client.compute(frame[frame.EXPTIME > 60].file.count()).result() == 0
        whole()  # the workers import pxf and pandas once
        return best(whole), best(query)


def _rows(part):
    return len(pxf._pxf.table_rows(part, list(pxf.DEFAULT_TABLE_KEYS), 1))


def plain_processes(workers, paths):
    """The reads of the table's tasks in a pool of plain processes, no
    dask: what the machine gives 8 processes against 1 at the time."""
    encoded = [os.fsencode(path) for path in paths]
    parts = [encoded[first:first + pxf.dask.FILES_PER_PARTITION]
             for first in range(0, len(encoded), pxf.dask.FILES_PER_PARTITION)]
    with multiprocessing.get_context("fork").Pool(workers) as pool:
        pool.map(_rows, [encoded[:10]] * workers)
        return best(lambda: pool.map(_rows, parts, chunksize=1))


def night_figures(paths):
    scratch = tempfile.mkdtemp(dir=WORK)
    try:
        def opened(**options):
            return xarray.open_mfdataset(paths, engine="pxf", concat_dim="time", combine="nested", **options)

        def xarray_way():
            store = os.path.join(scratch, "night.zarr")
            shutil.rmtree(store, ignore_errors=True)
            opened().to_zarr(store)

        def numpy_way():
            numpy.save(os.path.join(scratch, "night.npy"), pxf.dask.stack(paths).compute())
        return best(xarray_way), best(numpy_way), best(opened), best(lambda: opened(compat="equals"))
    finally:
        shutil.rmtree(scratch)


def main():
    paths = archive()
    one, one_query = table_on(1, paths)
    eight, eight_query = table_on(8, paths)
    print(f"pxf.dask.table of {COUNT} files, computed whole: 1 worker {one:.2f} s, 8 workers {eight:.2f} s, "
          f"{one / eight:.2f} x (target: at least 5); a query of it: {one_query:.2f} s, {eight_query:.2f} s, "
          f"{one_query / eight_query:.2f} x; the same reads in plain processes, no dask: "
          f"{plain_processes(1, paths) / plain_processes(8, paths):.2f} x")
    frames = big_night()
    zarr_time, numpy_time, open_time, equals_time = night_figures(frames)
    print(f"open_mfdataset + to_zarr of {FRAMES} frames of {SIDE} x {SIDE} u16: {zarr_time:.2f} s; "
          f"pxf.dask.stack + numpy.save {numpy_time:.2f} s; {zarr_time / numpy_time:.2f} x (target: within 2); "
          f"of it open_mfdataset {open_time:.2f} s (compat=\"equals\": {equals_time:.2f} s)")
    return 0 if one >= 5 * eight and zarr_time <= 2 * numpy_time else 1


if __name__ == "__main__":
    sys.exit(main())
