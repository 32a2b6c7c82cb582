"""Frames calibrated with master bias, dark and flat frames that pxf
combine made, by pxf.open(...).read(...) and by pxf export, beside
ccdproc.ccd_process (dark scaled by exposure) and flat_correct with the
flat's median on the same masters, to 1e-6 relative."""
import os
import subprocess
import sys
import warnings

import numpy
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "combine"))
import simulate  # noqa: E402

import pxf  # noqa: E402

ccdproc = pytest.importorskip("ccdproc")
import astropy.units as u  # noqa: E402
from astropy.io import fits  # noqa: E402
from astropy.nddata import CCDData  # noqa: E402


@pytest.fixture(scope="module")
def night(tmp_path_factory):
    folder = tmp_path_factory.mktemp("night")
    masters = {}
    for kind, scale in (("bias", "none"), ("dark", "exposure"), ("flat", "median")):
        pxfs, _, _ = simulate.write_night(folder, kind, 5)
        masters[kind] = str(folder / f"{kind}.fits")
        subprocess.run([os.environ["PXF_TOOL"], "combine", *pxfs, "-o", masters[kind], "--reject", "sigma",
                        "--scale", scale], check=True)
    # A science frame: a flat-lit frame of 45 s, with its own noise.
    pixels = simulate.frames("flat", 1, seed=7)[0][0]
    science = simulate.write_pxf(folder / "science.pxf", pixels, 45.0)
    return folder, masters, science, pixels


def ccdproc_calibrated(masters, pixels, exposure):
    def read(kind):
        hdu = fits.getdata(masters[kind], header=True)
        return CCDData(hdu[0].astype(numpy.float64), unit="adu", meta=hdu[1])

    dark = read("dark")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        reduced = ccdproc.ccd_process(CCDData(pixels.astype(numpy.float64), unit="adu"), master_bias=read("bias"),
                                      dark_frame=dark, dark_exposure=dark.meta["EXPTIME"] * u.s,
                                      data_exposure=exposure * u.s, dark_scale=True)
        flat = read("flat")
        reduced = ccdproc.flat_correct(reduced, flat, norm_value=numpy.median(flat.data))
    return reduced.data


def test_read_and_export_equal_ccdproc(night, tmp_path):
    folder, masters, science, pixels = night
    expected = ccdproc_calibrated(masters, pixels, 45.0)
    with pxf.open(science) as f:
        ours = f.read(1, bias=masters["bias"], dark=masters["dark"], flat=masters["flat"])
        assert ours.dtype == numpy.float32
        numpy.testing.assert_allclose(ours, expected, rtol=1e-6)
        numpy.testing.assert_array_equal(f.read(1, rows=slice(3, 5), bias=masters["bias"]),
                                         (pixels[3:5] - fits.getdata(masters["bias"])[3:5].astype(float)).astype("f4"))
    out = tmp_path / "science.fits"
    subprocess.run([os.environ["PXF_TOOL"], "export", science, "--image", "1", "--bias", masters["bias"],
                    "--dark", masters["dark"], "--flat", masters["flat"], "-o", str(out)], check=True)
    with fits.open(out) as hdus:
        numpy.testing.assert_array_equal(hdus[0].data, ours)
        header = hdus[0].header
        assert header["BITPIX"] == -32
        assert (header["CALBIAS"], header["CALDARK"], header["CALFLAT"]) == (masters["bias"], masters["dark"],
                                                                         masters["flat"])
        assert header["CALDEXP"] == fits.getheader(masters["dark"])["EXPTIME"]
        assert header["CALFNORM"] == pytest.approx(numpy.median(fits.getdata(masters["flat"])), rel=1e-12)


def test_masters_refused(night, tmp_path):
    folder, masters, science, pixels = night
    small = tmp_path / "small.fits"
    fits.PrimaryHDU(numpy.ones((4, 4), numpy.float32)).writeto(small)
    with pxf.open(science) as f:
        with pytest.raises(pxf.PxfError, match="not 4 x 4"):
            f.read(1, bias=small)
        # A dark without EXPTIME cannot be scaled.
        with pytest.raises(ValueError, match="EXPTIME"):
            f.read(1, dark=small)
    for options in (["--bias", str(small), "--flat", masters["flat"]], ["--dark", str(small)],
                    ["--bias", str(tmp_path / "missing.fits")], ["--bias", masters["bias"], "--all"]):
        done = subprocess.run([os.environ["PXF_TOOL"], "export", science, "--image", "1", *options, "-o",
                               str(tmp_path / "out.fits")], capture_output=True, text=True)
        assert done.returncode == 2, (options, done.stderr)
    assert not (tmp_path / "out.fits").exists()
