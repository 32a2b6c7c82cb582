"""A night reduced with pxf alone, held against ccdproc's whole recipe on
FITS copies of the same frames: a master bias; a master dark of
bias-subtracted darks, scaled by exposure; a master flat of bias- and
dark-subtracted flats, scaled by their medians; a science frame
calibrated with the three (the flat normalised by its median).  Each
step is pxf's own (combine --bias/--dark, export --bias/--dark/--flat);
only the end is compared, so that a fault anywhere in the chain shows."""
import os
import subprocess
import sys
import warnings

import numpy
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "command", "subcommands"))
import simulate  # noqa: E402

import pxf  # noqa: E402

ccdproc = pytest.importorskip("ccdproc")
import astropy.units as u  # noqa: E402
from astropy.io import fits  # noqa: E402
from astropy.nddata import CCDData  # noqa: E402

SCIENCE_SECONDS = 45.0


def pxf_tool(*arguments):
    done = subprocess.run([os.environ["PXF_TOOL"], *map(str, arguments)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done


@pytest.fixture(scope="module")
def night(tmp_path_factory):
    folder = tmp_path_factory.mktemp("night")
    frames = {kind: simulate.write_night(folder, kind, 5)[:2] for kind in ("bias", "dark", "flat")}
    # A flat-lit science frame of its own exposure, with the dark current.
    pixels = simulate.frames("flat", 1, seed=7)[0][0]
    science = simulate.write_pxf(folder / "science.pxf", pixels, SCIENCE_SECONDS)
    return folder, frames, science, pixels


def ccdproc_recipe(frames, pixels):
    def read(path):
        return CCDData.read(path, unit="adu")

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        bias = ccdproc.combine([read(p) for p in frames["bias"][1]], method="median")
        darks = [ccdproc.subtract_bias(read(p), bias) for p in frames["dark"][1]]
        seconds = [d.header["EXPTIME"] for d in darks]
        dark = ccdproc.combine(darks, method="median", scale=[seconds[0] / s for s in seconds])
        flats = [ccdproc.ccd_process(read(p), master_bias=bias, dark_frame=dark, dark_exposure=seconds[0] * u.s,
                                     data_exposure=read(p).header["EXPTIME"] * u.s, dark_scale=True)
                 for p in frames["flat"][1]]
        flat = ccdproc.combine(flats, method="median", scale=lambda a: 1 / numpy.median(a))
        science = ccdproc.ccd_process(CCDData(pixels.astype(numpy.float64), unit="adu"), master_bias=bias,
                                      dark_frame=dark, dark_exposure=seconds[0] * u.s,
                                      data_exposure=SCIENCE_SECONDS * u.s, dark_scale=True)
        return ccdproc.flat_correct(science, flat, norm_value=numpy.median(flat.data)).data


def test_the_night_reduced_by_pxf_is_ccdprocs(night, tmp_path):
    folder, frames, science, pixels = night
    masters = {kind: tmp_path / f"{kind}.fits" for kind in ("bias", "dark", "flat")}
    pxf_tool("combine", *frames["bias"][0], "--type", "bias", "-o", masters["bias"])
    pxf_tool("combine", *frames["dark"][0], "--type", "dark", "--bias", masters["bias"], "--scale", "exposure",
             "-o", masters["dark"])
    pxf_tool("combine", *frames["flat"][0], "--type", "flat", "--bias", masters["bias"], "--dark", masters["dark"],
             "--scale", "median", "-o", masters["flat"])
    out = tmp_path / "science.fits"
    pxf_tool("export", science, "--image", "1", *[f"--{kind}={path}" for kind, path in masters.items()], "-o", out)
    numpy.testing.assert_allclose(fits.getdata(out), ccdproc_recipe(frames, pixels), rtol=1e-5)
    # Each master says what it is and what was taken out of it.
    headers = {kind: fits.getheader(path) for kind, path in masters.items()}
    assert [headers[kind]["IMAGETYP"] for kind in masters] == ["master bias", "master dark", "master flat"]
    assert ("CALBIAS" in headers["bias"], headers["dark"]["CALBIAS"], "CALDARK" in headers["dark"]) == \
        (False, str(masters["bias"]), False)
    assert (headers["flat"]["CALBIAS"], headers["flat"]["CALDARK"]) == (str(masters["bias"]), str(masters["dark"]))
    assert headers["dark"]["EXPTIME"] == fits.getheader(frames["dark"][1][0])["EXPTIME"]
    # The dark holds no bias, so the export takes none out of it.
    assert "CALDBIAS" not in fits.getheader(out)


def test_pxf_combine_in_python_calibrates_as_the_command(night, tmp_path):
    folder, frames, science, pixels = night
    bias = tmp_path / "bias.fits"
    pxf_tool("combine", *frames["bias"][0], "-o", bias)
    command = tmp_path / "dark.fits"
    pxf_tool("combine", *frames["dark"][0], "--bias", bias, "--scale", "exposure", "-o", command)
    ours = pxf.combine(frames["dark"][0], bias=bias, scale="exposure", output=tmp_path / "python.fits")
    numpy.testing.assert_array_equal(ours, fits.getdata(command))
    header = fits.getheader(tmp_path / "python.fits")
    assert (header["CALBIAS"], header["EXPTIME"]) == (str(bias), fits.getheader(command)["EXPTIME"])


def test_darks_of_mixed_exposures_need_scaling(night, tmp_path):
    folder, frames, science, pixels = night
    done = subprocess.run([os.environ["PXF_TOOL"], "combine", *frames["dark"][0], "--type", "dark", "-o",
                           tmp_path / "dark.fits"], capture_output=True, text=True)
    assert (done.returncode, done.stderr.splitlines()[0].endswith("--scale exposure) [mixed-exposures]")) == (1, True), \
        done.stderr
    assert not (tmp_path / "dark.fits").exists()


def test_masters_held_against_the_frames_of_a_combine(night, tmp_path):
    folder, frames, science, pixels = night
    bias, dark = tmp_path / "bias.fits", tmp_path / "dark.fits"
    pxf_tool("combine", *frames["bias"][0], "-o", bias)
    pxf_tool("combine", *frames["dark"][0], "--bias", bias, "--scale", "exposure", "-o", dark)

    def changed(master, keyword, value):
        header = fits.getheader(master)
        header[keyword] = value
        path = tmp_path / f"{keyword}{value}_{master.name}"
        fits.PrimaryHDU(fits.getdata(master), header).writeto(path, overwrite=True)
        return path

    cases = [
        # (masters, status, codes on standard error: one line a frame for a warning)
        (["--bias", changed(bias, "XBINNING", 2)], 1, {"master-binning"}),
        # Flats of 2 to 6 s with a dark of 30 s: scaled beyond 10 for some.
        (["--bias", bias, "--dark", changed(dark, "CCD-TEMP", -30.0)], 0, {"dark-exposure", "dark-temperature"}),
        (["--bias", bias, "--dark", changed(dark, "CCD-TEMP", -41.0)], 0, {"dark-exposure"}),
    ]
    for masters, status, codes in cases:
        out = tmp_path / "flat.fits"
        done = subprocess.run([os.environ["PXF_TOOL"], "combine", *frames["flat"][0], *map(str, masters), "-o", out,
                               "--force"], capture_output=True, text=True)
        assert done.returncode == status, (masters, done.stderr)
        found = [line.rsplit("[", 1)[1].rstrip("]") for line in done.stderr.splitlines() if "[" in line]
        assert set(found) == codes, (masters, done.stderr)
        assert out.exists() == (status == 0), masters
        if out.exists():
            out.unlink()
