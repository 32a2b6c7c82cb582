"""pxf.dask.stack of files that change between the stack and its compute:
each task finds it and names the file, and the stack's name follows the
files, so that no pixels of a file before are handed back."""
import os

import numpy
import pytest

import pxf
import pxf.dask
from conftest import write_pxf

FRAMES = numpy.arange(3 * 2 * 4 * 5, dtype=numpy.uint16).reshape(3, 2, 4, 5)


def rewritten(path, tmp_path):
    # In place, the same bytes but the last pixel: only its time tells.
    images = FRAMES[1].copy()
    images[-1, -1, -1] += 1
    info = os.stat(path)
    write_pxf(path, images)
    os.utime(path, ns=(info.st_atime_ns, info.st_mtime_ns + 1))


def replaced(images):
    def change(path, tmp_path):
        os.replace(write_pxf(tmp_path / "new.pxf", images), path)
    return change


# Each change, and how the task says it.
CHANGES = [
    (rewritten, "it was modified"),
    (replaced(FRAMES[1].astype(numpy.int32)[:, :2]), "its images are 5 x 2 u32, not 5 x 4 u16"),
    (replaced(FRAMES[1].astype(numpy.uint8)), "its images are 5 x 4 u8, not 5 x 4 u16"),
    (replaced(numpy.zeros((2, 5, 4), numpy.uint16)), "its images are 4 x 5 u16, not 5 x 4 u16"),
    (replaced(FRAMES[1]), "its name leads to another file"),
    (replaced(numpy.zeros((3, 4, 5), numpy.uint16)), "its name leads to another file"),
]


@pytest.mark.parametrize("change, why", CHANGES,
                         ids=["rewritten in place", "u32 of the same size", "u8", "another shape",
                              "the same bytes", "a longer one"])
@pytest.mark.parametrize("scheduler", ["sync", "threads"])
def test_a_file_changed_before_the_compute(tmp_path, change, why, scheduler):
    paths = [write_pxf(tmp_path / f"f{i}.pxf", frames) for i, frames in enumerate(FRAMES)]
    stacked = pxf.dask.stack(paths)
    before = pxf.dask.stack(paths[1:2]).name
    change(paths[1], tmp_path)
    with pytest.raises(pxf.PxfError) as raised:
        stacked.compute(scheduler=scheduler)
    error = raised.value
    assert (error.filename, error.line, error.code) == (str(paths[1]), 0, "changed-file")
    assert error.text == "the file changed after the stack was made: " + why
    assert str(error) == f"{paths[1]}: {error.text}"
    # A stack made now is another array, whose pixels are the file's now.
    again = pxf.dask.stack(paths[1:2])
    assert again.name != before
    numpy.testing.assert_array_equal(again.compute(scheduler=scheduler)[0], pxf.read(paths[1]))


def test_an_unchanged_file_keeps_its_name(tmp_path):
    paths = [write_pxf(tmp_path / f"f{i}.pxf", frames) for i, frames in enumerate(FRAMES)]
    assert pxf.dask.stack(paths).name == pxf.dask.stack(list(paths)).name
    numpy.testing.assert_array_equal(pxf.dask.stack(paths).compute(), FRAMES[:, 0])
