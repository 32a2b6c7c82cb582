"""A child of fork() made while other threads of the parent read or open
files: its Files and opens work, and a hang fails the test instead of
hanging it."""
import os
import signal
import threading
import time

import numpy
import pytest

import pxf
from conftest import SAMPLE, STORED, write_pxf

# Far beyond what the child's work takes; a child that is not done by then
# hangs.
CHILD_SECONDS = 10


def in_child(work):
    """Runs work() in a child of fork(): 'ok', what it raised, or 'hung'."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        try:
            result = work()
            message = "ok" if result is None else f"returned {result!r}"
        except BaseException as error:  # noqa: B902 - whatever it is, the parent reports it
            message = f"{type(error).__name__}: {error}"
        os.write(write_end, message.encode())
        os._exit(0)
    os.close(write_end)
    deadline = time.monotonic() + CHILD_SECONDS
    while os.waitpid(pid, os.WNOHANG) == (0, 0):
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            os.close(read_end)
            return "hung"
        time.sleep(0.01)
    with os.fdopen(read_end, "rb") as pipe:
        return pipe.read().decode()


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    # 32 MB an image: a read lasts long enough for forks to land in it.
    path = tmp_path_factory.mktemp("fork") / "large.pxf"
    images = numpy.arange(2 * 4096 * 4096, dtype=numpy.uint16).reshape(2, 4096, 4096)
    return write_pxf(path, images), images[0]


def while_another_thread(task, forks, child_work):
    """Forks `forks` times while another thread runs task() over and over;
    what each child said."""
    stop = threading.Event()
    failures = []

    def loop():
        try:
            while not stop.is_set():
                task()
        except BaseException as error:  # noqa: B902 - the test reports it
            failures.append(error)

    thread = threading.Thread(target=loop)
    thread.start()
    try:
        said = []
        # The first child that fails is enough.
        while len(said) < forks and said.count("ok") == len(said):
            time.sleep(0.005)
            said.append(in_child(child_work))
    finally:
        stop.set()
        thread.join()
    assert failures == []
    return said


@pytest.mark.parametrize("work", ["read", "close", "read and close"])
def test_a_file_read_by_another_thread_at_the_fork(large, work):
    path, first = large
    f = pxf.open(path)
    try:
        def child():
            if "read" in work:
                assert numpy.array_equal(f.read(1, rows=slice(0, 8)), first[:8])
            if "close" in work:
                f.close()
                assert f.closed

        said = while_another_thread(lambda: f.read(1), 10, child)
    finally:
        f.close()
    assert said == ["ok"] * len(said)


def test_a_check_in_another_thread_at_the_fork():
    # Opens and checks read the header's values under the reader's one lock
    # of the process; pxf.check holds it again and again, in C++ the whole
    # time, for files whose values differ.  A child forked while another
    # thread held it must open and check files.
    def child():
        with pxf.open(SAMPLE) as f:
            assert f.header["width"] == 40
        assert pxf.check(STORED, jobs=1) == expected

    expected = pxf.check(STORED, jobs=1)
    said = while_another_thread(lambda: pxf.check(STORED * 5, jobs=1), 100, child)
    assert said == ["ok"] * len(said)
