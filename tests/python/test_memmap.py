"""File.memmap(): the file that was opened, whatever its name leads to now,
little-endian on any host, equal to read()."""
import os

import numpy
import pytest

import pxf
from conftest import full_range, write_pxf

# numpy's spelling of each pixel type in the file's own order: explicit on
# any host, so that a map in the host's order fails on a big-endian one.
FILE_ORDER = {numpy.uint8: "|u1", numpy.uint16: "<u2", numpy.int32: "<i4"}


@pytest.mark.parametrize("dtype", list(FILE_ORDER))
def test_the_map_is_little_endian_and_equals_read(tmp_path, rng, dtype):
    images = full_range(rng, dtype, (3, 11, 13))
    with pxf.open(write_pxf(tmp_path / "typed.pxf", images)) as f:
        mapped = f.memmap()
        assert mapped.dtype.str == FILE_ORDER[dtype] and mapped.dtype.byteorder in "<|="
        assert isinstance(mapped, numpy.memmap) and not mapped.flags.writeable
        assert mapped.shape == (3, 11, 13)
        numpy.testing.assert_array_equal(mapped, f.read_all())
        for n in range(3):
            numpy.testing.assert_array_equal(mapped[n], f.read(n + 1))


def test_a_file_replaced_after_the_open_is_still_the_one_mapped(tmp_path):
    old = numpy.arange(2 * 6 * 5, dtype=numpy.uint16).reshape(2, 6, 5)
    path = write_pxf(tmp_path / "frame.pxf", old)
    with pxf.open(path) as f:
        # Another file of the same size, whose bytes are no u16 image.
        os.replace(write_pxf(tmp_path / "new.pxf", numpy.full((2, 12, 5), 7, numpy.uint8)), path)
        mapped = f.memmap()
        numpy.testing.assert_array_equal(mapped, old)
        numpy.testing.assert_array_equal(mapped[1], f.read(2))
    # The map outlives the File and its descriptor.
    numpy.testing.assert_array_equal(mapped, old)


@pytest.mark.parametrize("cut, image", [(1, 3), (6 * 5 * 2, 3), (6 * 5 * 2 + 1, 2), (3 * 6 * 5 * 2, 1)],
                         ids=["a byte of image 3", "image 3", "into image 2", "every image"])
def test_a_file_shorter_than_the_map(tmp_path, cut, image):
    path = write_pxf(tmp_path / "shrinks.pxf", numpy.ones((3, 6, 5), numpy.uint16))
    with pxf.open(path) as f:
        os.truncate(path, os.path.getsize(path) - cut)
        with pytest.raises(pxf.PxfError) as raised:
            f.memmap()
    assert (raised.value.filename, raised.value.line, raised.value.text) == (
        str(path), 0, f"the file ends within image {image}: it is shorter than at the open")
