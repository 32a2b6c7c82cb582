"""read(n, rows=...) gives what numpy's image[rows] gives, whatever the
slice: clipped bounds, negative numbers, steps of either sign, empty."""
import numpy
import pytest

import pxf
from conftest import write_pxf

SLICES = [
    slice(None), slice(0, 1), slice(3, 9), slice(-1, None), slice(-2, None), slice(None, -3),
    slice(-100, 100), slice(2, 1), slice(7, 7), slice(100, None), slice(None, -100), slice(-2**70, 2**70),
    slice(None, None, 2), slice(1, None, 3), slice(None, None, -1), slice(-2, 2, -2), slice(8, None, -3),
    slice(None, None, 100), slice(None, None, -2**70), slice(numpy.int64(-4), numpy.uint8(200), numpy.int8(1)),
    range(2, 9, 3), range(-3, 17), range(9, -1, -4),
]


@pytest.fixture(scope="module", params=[(2, 11, 5), (2, 1, 5)], ids=["11 rows", "one row"])
def image_file(request, tmp_path_factory):
    images = numpy.arange(numpy.prod(request.param), dtype=numpy.int32).reshape(request.param) - 9
    path = write_pxf(tmp_path_factory.mktemp("rows") / "rows.pxf", images)
    with pxf.open(path) as f:
        yield f, images[1]


@pytest.mark.parametrize("rows", SLICES, ids=str)
def test_rows_as_numpy_takes_them(image_file, rows):
    f, image = image_file
    expected = image[slice(rows.start, rows.stop, rows.step) if isinstance(rows, range) else rows]
    got = f.read(2, rows=rows)
    assert got.dtype == image.dtype and got.shape == expected.shape
    assert got.flags.c_contiguous and got.flags.writeable and got.flags.owndata
    numpy.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("rows, exception, text", [
    (slice(0, 4, 0), ValueError, "rows' step cannot be zero"),
    (slice(0.5, 2), TypeError, "rows' start must be an integer, not float"),
    (slice(0, "2"), TypeError, "rows' stop must be an integer, not str"),
    (slice(0, 2, 1.0), TypeError, "rows' step must be an integer, not float"),
    ((0, 2), TypeError, "rows must be a slice, not tuple"),
])
def test_rows_that_are_no_slice_of_rows(image_file, rows, exception, text):
    f, _ = image_file
    with pytest.raises(exception) as raised:
        f.read(2, rows=rows)
    assert str(raised.value) == text
