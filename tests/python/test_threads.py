"""Many threads on many files, the same files shared, and the GIL free
while a read runs."""
import concurrent.futures
import sys
import threading
import time

import numpy
import pytest

import pxf
from conftest import write_pxf


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("threads")
    rng = numpy.random.default_rng(8)
    paths = []
    for i in range(300):
        dtype = (numpy.uint8, numpy.uint16, numpy.int32)[i % 3]
        info = numpy.iinfo(dtype)
        images = rng.integers(info.min, info.max, size=(2, 24 + i % 7, 32 + i % 5), dtype=dtype)
        paths.append(write_pxf(folder / f"f{i:03d}.pxf", images))
    return paths


def everything(f):
    return (dict(f.header), f.read(1), f.read(2), f.read(2, rows=slice(3, 9)), f.minimum())


def same(a, b):
    assert a[0] == b[0]
    for x, y in zip(a[1:], b[1:]):
        assert x.dtype == y.dtype
        numpy.testing.assert_array_equal(x, y)


def test_eight_threads_equal_a_serial_read(files):
    serial = []
    for path in files:
        with pxf.open(path) as f:
            serial.append(everything(f))
    shared = [pxf.open(path) for path in files]
    try:
        # Each file is read by several threads at once: through one shared
        # File and through Files of its own.
        tasks = [i % len(files) for i in range(4 * len(files))]

        def task(i):
            if i % 2:
                return i, everything(shared[i])
            with pxf.open(files[i]) as f:
                return i, everything(f)

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            for i, result in pool.map(task, tasks):
                same(result, serial[i])
    finally:
        for f in shared:
            f.close()


@pytest.fixture(scope="module", params=[64, 2048], ids=["8 kB", "8 MB"])
def image_file(request, tmp_path_factory):
    # Reads of 8 MB last milliseconds, so that some are under way when
    # close() comes; small ones start and end often around it.
    side = request.param
    images = numpy.arange(2 * side * side, dtype=numpy.uint16).reshape(2, side, side)
    return write_pxf(tmp_path_factory.mktemp("close") / "sized.pxf", images), images[0]


def test_close_waits_for_the_reads_of_other_threads(image_file):
    path, expected = image_file
    for _ in range(30):
        f = pxf.open(path)
        results = []

        def reader():
            try:
                while True:
                    # The last row, which a read cut short would not have.
                    results.append(numpy.array_equal(f.read(1)[-1], expected[-1]))
            except BaseException as error:  # noqa: B902 - every other exception fails the test
                results.append(f"{type(error).__name__}: {error}")

        threads = [threading.Thread(target=reader) for _ in range(4)]
        for thread in threads:
            thread.start()
        # The readers read on: close() comes while some of their reads run.
        while len(results) < 8:
            time.sleep(0.001)
        f.close()
        for thread in threads:
            thread.join()
        # Each reader ends at the close, and every read before it was whole.
        assert results.count("ValueError: I/O operation on closed file") == 4
        assert set(results) == {True, "ValueError: I/O operation on closed file"}


def test_a_python_thread_runs_while_a_read_runs(tmp_path):
    # 64 MB of pixels.  With a switch interval far beyond the read's time,
    # the other thread gets the GIL during the read only if the read gives
    # it up; in_read is set and cleared by this thread around the read.
    path = write_pxf(tmp_path / "large.pxf", numpy.arange(2 * 4096 * 4096, dtype=numpy.uint16)
                     .reshape(2, 4096, 4096))
    state = {"in_read": False, "seen": False, "stop": False}
    started = threading.Event()

    def watcher():
        started.set()
        while not state["stop"]:
            if state["in_read"]:
                state["seen"] = True

    interval = sys.getswitchinterval()
    sys.setswitchinterval(2.0)
    try:
        with pxf.open(path) as f:
            thread = threading.Thread(target=watcher)
            thread.start()
            started.wait()
            state["in_read"] = True
            image = f.read_all()
            state["in_read"] = False
            state["stop"] = True
            thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert image.shape == (2, 4096, 4096) and image[1, -1, -1] == (2 * 4096 * 4096 - 1) % 65536
    assert state["seen"], "no other thread ran during the read: it held the GIL"


# A child run with no thread to be had (tests/command/subcommands/simulate.py): the
# check and the table of many files, 4 jobs asked, run on the calling
# thread and give what they give with threads.
MANY_WITHOUT_THREADS = """
import sys, pxf
findings = pxf.check(sys.argv[1], jobs=4)
print(len(findings), sorted({f.code for f in findings}))
print(len(pxf.table(sys.argv[1], ["width"], jobs=4)))
"""


def test_many_files_without_threads():
    import os
    import shutil
    import subprocess
    import tempfile
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "command",
                                    "subcommands"))
    import simulate
    # Below /tmp, not the test's own folder, which nobody cannot enter.
    folder = tempfile.mkdtemp(prefix="pxf-threads-")
    try:
        os.chmod(folder, 0o755)
        for i in range(12):
            write_pxf(os.path.join(folder, f"f{i:02d}.pxf"), numpy.full((2, 3, 4), i, numpy.uint16))
        with open(os.path.join(folder, "bad.pxf"), "wb") as out:
            out.write(b"no header here")
        no_threads, env, _ = simulate.without_threads()
        args = [sys.executable, "-c", MANY_WITHOUT_THREADS, folder]
        done = subprocess.run(args, capture_output=True, text=True, preexec_fn=no_threads, env=env)
        assert (done.returncode, done.stderr) == (0, "")
        with_threads = subprocess.run(args, capture_output=True, text=True, env=env, check=True)
        assert done.stdout == with_threads.stdout
        assert done.stdout.splitlines() == ["1 ['not-pxf']", "13"]
    finally:
        shutil.rmtree(folder)
