"""pxf.dask.stack: lazy, checked, and computed by worker processes."""
import os

import dask.array
import numpy
import pytest

import pxf
import pxf.dask
from conftest import SAMPLE, write_pxf


@pytest.fixture(scope="module")
def night(tmp_path_factory):
    folder = tmp_path_factory.mktemp("night")
    rng = numpy.random.default_rng(100)
    return [write_pxf(folder / f"n{i:03d}.pxf", rng.integers(0, 65535, size=(2, 30, 40), dtype=numpy.uint16))
            for i in range(100)]


def serial(paths, image=1):
    return numpy.stack([pxf.read(path, image) for path in paths])


def test_the_stack_is_lazy_and_equals_a_serial_read(night, tmp_path):
    paths = [write_pxf(tmp_path / f"l{i}.pxf", numpy.full((2, 3, 4), i, numpy.uint16)) for i in range(3)]
    stacked = pxf.dask.stack(paths, image=2)
    assert (stacked.shape, stacked.dtype, stacked.chunks) == ((3, 3, 4), numpy.uint16, ((1, 1, 1), (3,), (4,)))
    numpy.testing.assert_array_equal(stacked.compute(scheduler="sync")[:, 0, 0], [0, 1, 2])
    # Nothing is read until it is computed: a file rewritten since is found then.
    write_pxf(paths[1], numpy.full((2, 3, 4), 7, numpy.uint16))
    os.utime(paths[1], ns=(0, 0))
    with pytest.raises(pxf.PxfError, match=f"^{paths[1]}: the file changed after the stack was made"):
        stacked.compute(scheduler="sync")
    night_stack = pxf.dask.stack(night)
    numpy.testing.assert_array_equal(night_stack.compute(scheduler="threads"), serial(night))
    assert night_stack.name == pxf.dask.stack(night).name != pxf.dask.stack(night, image=2).name


def test_the_stack_names_the_first_file_that_differs(night, tmp_path):
    other = write_pxf(tmp_path / "other.pxf", numpy.zeros((2, 30, 41), numpy.uint16))
    with pytest.raises(ValueError, match=f"^{other}: 41 x 30 u16 pixels, not 40 x 30 u16 as {night[0]}$"):
        pxf.dask.stack(night[:5] + [other] + night[5:])
    eight = write_pxf(tmp_path / "eight.pxf", numpy.zeros((2, 30, 40), numpy.uint8))
    with pytest.raises(ValueError, match=f"^{eight}: 40 x 30 u8 pixels"):
        pxf.dask.stack(night[:3] + [eight])
    with pytest.raises(IndexError, match=f"^{night[0]}: no image 3: the file holds 2 whole images$"):
        pxf.dask.stack(night, image=3)
    with pytest.raises(FileNotFoundError):
        pxf.dask.stack(night[:2] + [str(tmp_path / "missing.pxf")])
    with pytest.raises(ValueError, match="at least one path"):
        pxf.dask.stack([])
    with pytest.raises(TypeError):
        pxf.dask.stack([SAMPLE], image=1.0)


def test_a_local_cluster_of_four_processes_computes_the_median(night):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True, dashboard_address=None,
                                  scheduler_port=0, silence_logs=50) as cluster, \
            distributed.Client(cluster, timeout=60) as client:
        stacked = pxf.dask.stack(night)
        median = dask.array.median(stacked, axis=0)
        result = client.compute(median).result(timeout=120)
        # The chunks were read by the workers, in processes other than this one.
        pids = set(client.run(os.getpid).values())
        assert len(pids) == 4 and os.getpid() not in pids
    numpy.testing.assert_array_equal(result, numpy.median(serial(night), axis=0))
