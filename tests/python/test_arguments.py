"""Arguments as Python users give them: every integer type, numbers beyond
64 bits, one path where many may be given, and the package's own words
when an argument is wrong.  An image that a file lacks is the same
exception wherever it is asked for."""
import os
import pathlib

import numpy
import pytest

import pxf
import pxf.dask
from conftest import SAMPLE, TESTS

DATA = os.path.join(TESTS, "data")
ONE_IMAGE = os.path.join(DATA, "image2_missing.pxf")  # 4 x 3 u16, one whole image
NO_IMAGE = os.path.join(DATA, "too_large.pxf")        # none whole

fits = pytest.importorskip("astropy.io.fits")


@pytest.mark.parametrize("path, ask, text", [
    (ONE_IMAGE, lambda f: f.read(2), "no image 2: the file holds 1 whole image"),
    (ONE_IMAGE, lambda f: f.read(2, rows=slice(0, 1)), "no image 2: the file holds 1 whole image"),
    (ONE_IMAGE, lambda f: f.minimum(), "no image 2: the file holds 1 whole image"),
    (ONE_IMAGE, lambda f: f.to_hdu(2), "no image 2: the file holds 1 whole image"),
    (ONE_IMAGE, lambda f: f.stats(2), "no image 2: the file holds 1 whole image"),
    (ONE_IMAGE, lambda f: f.stats(2**64), "no image 18446744073709551616: the file holds 1 whole image"),
    (ONE_IMAGE, lambda f: pxf.read(f.filename, 2), "no image 2: the file holds 1 whole image"),
    (ONE_IMAGE, lambda f: pxf.dask.stack(f.filename, image=2), "no image 2: the file holds 1 whole image"),
    (ONE_IMAGE, lambda f: f.read(numpy.uint8(2)), "no image 2: the file holds 1 whole image"),
    (ONE_IMAGE, lambda f: f.read(0), "no image 0: images are counted from 1"),
    (ONE_IMAGE, lambda f: f.read(-1), "no image -1: images are counted from 1"),
    (ONE_IMAGE, lambda f: f.read(2**64), "no image 18446744073709551616: the file holds 1 whole image"),
    (ONE_IMAGE, lambda f: f.to_hdu(2**70), f"no image {2**70}: the file holds 1 whole image"),
    (ONE_IMAGE, lambda f: f.read(-2**63 - 1), f"no image {-2**63 - 1}: images are counted from 1"),
    (ONE_IMAGE, lambda f: f.read(numpy.uint64(2**64 - 1)),
     "no image 18446744073709551615: the file holds 1 whole image"),
    (ONE_IMAGE, lambda f: pxf.dask.stack([f.filename], image=2**65),
     f"no image {2**65}: the file holds 1 whole image"),
    (SAMPLE, lambda f: f.read(3), "no image 3: the file holds 2 whole images"),
    (SAMPLE, lambda f: f.read(2**63 - 1), f"no image {2**63 - 1}: the file holds 2 whole images"),
    (NO_IMAGE, lambda f: f.read(1), "no image 1: the file holds 0 whole images"),
    (NO_IMAGE, lambda f: f.minimum(), "no image 2: the file holds 0 whole images"),
    (NO_IMAGE, lambda f: f.memmap(), "no image 1: the file holds 0 whole images"),
])
def test_a_missing_image_is_the_same_everywhere(path, ask, text):
    with pxf.open(path) as f:
        with pytest.raises(pxf.NoImageError) as raised:
            ask(f)
    error = raised.value
    # Caught as a bad index and as a file's error alike.
    assert isinstance(error, IndexError) and isinstance(error, pxf.PxfError)
    assert (error.filename, error.line, error.text, error.code) == (path, 0, text, "no-image")
    assert str(error) == f"{path}: {text}"


def test_a_missing_image_to_calibrate(tmp_path):
    bias = tmp_path / "bias.fits"
    fits.PrimaryHDU(numpy.zeros((3, 4), numpy.float32)).writeto(bias)
    with pxf.open(ONE_IMAGE) as f:
        assert f.read(1, bias=bias).shape == (3, 4)
        with pytest.raises(pxf.NoImageError) as raised:
            f.read(2, bias=bias)
    assert (raised.value.text, raised.value.code) == ("no image 2: the file holds 1 whole image", "no-image")


INTEGER_TYPES = [int] + sorted(set(numpy.sctypes["int"] + numpy.sctypes["uint"]), key=lambda t: numpy.dtype(t).str)


@pytest.mark.parametrize("kind", INTEGER_TYPES, ids=lambda kind: kind.__name__)
def test_every_integer_type(kind, tmp_path):
    with pxf.open(SAMPLE) as f:
        numpy.testing.assert_array_equal(f.read(kind(2)), f.read(2))
        numpy.testing.assert_array_equal(f.read(image=kind(2), rows=slice(kind(3), kind(9))), f.read(2)[3:9])
        assert f.header.line(kind(11)) == f.header.line(11)
        assert f.to_hdu(kind(2)).header == f.to_hdu(2).header
        assert f.stats(kind(2)) == f.stats(2)
    numpy.testing.assert_array_equal(pxf.read(SAMPLE, kind(2)), pxf.read(SAMPLE, 2))
    numpy.testing.assert_array_equal(pxf.dask.stack([SAMPLE], image=kind(2), jobs=kind(1)).compute()[0],
                                     pxf.read(SAMPLE, 2))
    assert pxf.check(SAMPLE, jobs=kind(2)) == []


@pytest.mark.parametrize("path", [SAMPLE, os.fsencode(SAMPLE), pathlib.Path(SAMPLE)],
                         ids=["str", "bytes", "Path"])
def test_one_path_to_stack(path):
    stacked = pxf.dask.stack(path, image=2)
    assert stacked.shape == (1, 30, 40)
    numpy.testing.assert_array_equal(stacked.compute()[0], pxf.read(SAMPLE, 2))
    assert stacked.name == pxf.dask.stack([path], image=2).name


@pytest.mark.parametrize("ask, exception, text", [
    (lambda f: f.read(True), TypeError, "image must be an integer, not bool"),
    (lambda f: f.read(numpy.bool_(True)), TypeError, "image must be an integer, not bool"),
    (lambda f: f.read(numpy.float64(1)), TypeError, "image must be an integer, not float64"),
    (lambda f: f.read(None), TypeError, "image must be an integer, not NoneType"),
    (lambda f: f.to_hdu(1.0), TypeError, "image must be an integer, not float"),
    (lambda f: f.header.line(1.0), TypeError, "number must be an integer, not float"),
    (lambda f: f.header.line(2**70), IndexError, f"no header line {2**70}: the header has lines 1 to 37"),
    (lambda f: pxf.dask.stack(SAMPLE, image=1.0), TypeError, "image must be an integer, not float"),
    (lambda f: pxf.dask.stack(SAMPLE, image="1"), TypeError, "image must be an integer, not str"),
    (lambda f: pxf.dask.stack(3), TypeError,
     "paths must be a path (str, bytes or os.PathLike) or an iterable of them, not int"),
    (lambda f: pxf.dask.stack([3]), TypeError, "path must be str, bytes or os.PathLike, not int"),
    (lambda f: pxf.check(None), TypeError,
     "paths must be a path (str, bytes or os.PathLike) or an iterable of them, not NoneType"),
    (lambda f: pxf.dask.stack(SAMPLE, jobs=0), ValueError, "jobs must be 1 or more, not 0"),
    (lambda f: pxf.check(SAMPLE, jobs=2.0), TypeError, "jobs must be an integer, not float"),
    (lambda f: pxf.check(SAMPLE, jobs=True), TypeError, "jobs must be an integer, not bool"),
])
def test_the_package_says_what_is_wrong(ask, exception, text):
    with pxf.open(SAMPLE) as f:
        with pytest.raises(exception) as raised:
            ask(f)
    assert str(raised.value) == text
    assert not isinstance(raised.value, pxf.PxfError)
