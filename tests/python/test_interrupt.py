"""Ctrl-C in the calls that read many files: pxf.check and the header reads
of pxf.dask.stack raise KeyboardInterrupt within half a second, and
pxf.check takes its paths as it goes."""
import itertools
import os
import signal
import threading
import time

import pytest

import pxf
import pxf.dask
from conftest import SAMPLE


@pytest.fixture(scope="module")
def night(tmp_path_factory):
    """60,000 names of the sample, a file for each folder of 1,000."""
    root = tmp_path_factory.mktemp("night")
    for folder in range(60):
        os.makedirs(root / f"night/{folder:02}")
        with open(SAMPLE, "rb") as f:
            data = f.read()
        seed = root / f"seed{folder:02}.pxf"
        seed.write_bytes(data)
        for i in range(1000):
            os.link(seed, root / f"night/{folder:02}/f{i:04}.pxf")
    return root


def interrupted_after(seconds, call):
    """The time from a SIGINT, sent after `seconds`, to the
    KeyboardInterrupt that call raises."""
    sent = []

    def interrupt():
        sent.append(time.monotonic())
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)

    timer = threading.Timer(seconds, interrupt)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call()
        return time.monotonic() - sent[0]
    finally:
        timer.cancel()


@pytest.mark.parametrize("jobs", [1, 8])
def test_check_takes_ctrl_c_within_half_a_second(night, jobs):
    # The night fifty times over takes seconds even on many threads, so
    # that the interrupt always comes in the middle of the run.
    assert interrupted_after(0.3, lambda: pxf.check([night / "night"] * 50, jobs=jobs)) < 0.5


def test_check_takes_its_paths_as_it_goes(night):
    given = []

    def endless():
        for i in itertools.count():
            given.append(i)
            yield night / f"night/00/f{i % 1000:04}.pxf"

    assert interrupted_after(0.3, lambda: pxf.check(endless(), jobs=4)) < 0.5
    assert len(given) > 1000
    findings = pxf.check((night / f"night/01/f{i:04}.pxf" for i in range(3)), jobs=2)
    assert findings == pxf.check([night / f"night/01/f{i:04}.pxf" for i in range(3)], jobs=1)


@pytest.mark.parametrize("jobs", [1, 4])
def test_the_header_reads_of_a_stack_take_ctrl_c_within_half_a_second(night, jobs):
    paths = [night / f"night/{i // 1000:02}/f{i % 1000:04}.pxf" for i in range(60000)] * 10
    assert interrupted_after(0.3, lambda: pxf.dask.stack(paths, jobs=jobs)) < 0.5
