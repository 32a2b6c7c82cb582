"""A folder of exports as ccdproc takes it: Debian's python3-ccdproc finds
the exposure times in the standard keyword and subtracts a dark by them."""
import numpy
import pytest

from conftest import run_pxf
from night import write_frame

ccdproc = pytest.importorskip("ccdproc")
units = pytest.importorskip("astropy.units")

FRAMES = {  # name: (exposure time, pixel level)
    "light1": ("300.0", 2000),
    "light2": ("60", 1000),   # an integer line would be a real in the camera; "60" here is 0.00006
    "dark": ("150.0", 100),
}


@pytest.fixture
def exports(tmp_path):
    night = tmp_path / "night"
    night.mkdir()
    for name, (exposure, level) in FRAMES.items():
        write_frame(night / f"{name}.pxf", {"exposure time (s)": exposure}, level=level)
    out = tmp_path / "fits"
    result = run_pxf("export", "--image", "1", "-o", f"{out}/", str(night))
    assert result.returncode == 0, result.stderr
    return out


def test_image_file_collection_lists_the_exposure_times(exports):
    collection = ccdproc.ImageFileCollection(str(exports))
    times = dict(zip(collection.summary["file"], collection.summary["exptime"]))
    assert times == {"light1.image1.fits": 300.0, "light2.image1.fits": 0.00006, "dark.image1.fits": 150.0}
    assert list(collection.files_filtered(exptime=300.0)) == ["light1.image1.fits"]


def test_subtract_dark_scales_by_the_exposure_times(exports):
    light = ccdproc.CCDData.read(exports / "light1.image1.fits", unit="adu")
    dark = ccdproc.CCDData.read(exports / "dark.image1.fits", unit="adu")
    reduced = ccdproc.subtract_dark(light, dark, exposure_time="exptime", exposure_unit=units.s, scale=True)
    expected = light.data.astype(float) - dark.data.astype(float) * (300.0 / 150.0)
    numpy.testing.assert_array_equal(reduced.data, expected)
