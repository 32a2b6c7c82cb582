"""pxf.combine's errors of a file are the package's PxfError: its code, its
name and text as given, its message escaped."""
import numpy
import pytest

import pxf
from conftest import write_pxf


@pytest.fixture
def frames(tmp_path):
    return [write_pxf(tmp_path / f"b{i}.pxf", numpy.full((1, 6, 8), i, numpy.uint16)) for i in range(3)]


def test_a_frame_that_would_be_left_out_under_strict(tmp_path, frames):
    cut = tmp_path / "cut\x1b.pxf"
    cut.write_bytes(frames[0].read_bytes()[:500])
    with pytest.raises(pxf.PxfError) as raised:
        pxf.combine(frames + [cut], strict=True)
    error = raised.value
    assert (error.filename, error.line, error.code) == (str(cut), 0, "no-images")
    assert error.text == "the file holds no image: it ends at byte 500, before image 1 begins at byte 4100"
    assert str(error) == f"{tmp_path}/cut\\x1B.pxf: {error.text}"


def test_a_frame_of_another_shape(tmp_path, frames):
    wide = write_pxf(tmp_path / "wide\n.pxf", numpy.zeros((1, 6, 9), numpy.uint16))
    with pytest.raises(pxf.PxfError) as raised:
        pxf.combine(frames + [wide])
    error = raised.value
    assert (error.filename, error.code) == (str(wide), "another-shape")
    assert str(error).startswith(f"{tmp_path}/wide\\n.pxf: ") and "\n" not in str(error)


def test_a_frame_without_the_image(tmp_path, frames):
    with pytest.raises(pxf.NoImageError) as raised:
        pxf.combine(frames, image=2)
    assert (raised.value.filename, raised.value.code) == (str(frames[0]), "no-image")
