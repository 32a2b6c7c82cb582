"""pxf.dask.stack's header reads in one thread and in as many as it finds
to help, on 20,000 names of the sample: the default must never be slower
than one thread.

    PYTHONPATH=build/python /usr/bin/python3 bench/stack_bench.py SAMPLE WORK
"""
import os
import sys
import time

import pxf.dask

SAMPLE, WORK = sys.argv[1], os.path.abspath(sys.argv[2])
COUNT = 20000


def paths():
    folder = os.path.join(WORK, "stack")
    names = [os.path.join(folder, f"f{i:05}.pxf") for i in range(COUNT)]
    if not os.path.isdir(folder):
        os.makedirs(folder)
        with open(SAMPLE, "rb") as f:
            data = f.read()
        for name in names:
            with open(name, "wb") as f:
                f.write(data)
    return names


def best(call, runs=3):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    names = paths()
    one = best(lambda: pxf.dask.stack(names, jobs=1))
    cores = len(os.sched_getaffinity(0))
    default = best(lambda: pxf.dask.stack(names))
    print(f"pxf.dask.stack of {COUNT} paths: one thread {one:.2f} s, default ({cores} cores) {default:.2f} s, "
          f"{default / one:.2f} x one thread (target: at most 1.1)")
    return 0 if default <= 1.1 * one else 1


if __name__ == "__main__":
    sys.exit(main())
