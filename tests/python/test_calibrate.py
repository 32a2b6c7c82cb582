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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "command", "subcommands"))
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

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        # The master dark is of raw darks, so it holds the bias: ccdproc's
        # recipe takes the bias out of the dark before it is scaled.
        dark = ccdproc.subtract_bias(read("dark"), read("bias"))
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
        assert header["CALDBIAS"] == masters["bias"]
        assert header["CALFNORM"] == pytest.approx(numpy.median(fits.getdata(masters["flat"])), rel=1e-12)


def test_a_dark_that_holds_the_bias(night, tmp_path):
    # Scaled without a bias to take out of it first, the bias in the dark
    # would be scaled too: refused.  At the dark's own exposure it takes
    # the bias with it, as a dark is used without a bias.  A dark that
    # names its bias (CALBIAS, or ccdproc's SUBBIAS) is taken as it is.
    folder, masters, science, pixels = night
    dark_seconds = fits.getheader(masters["dark"])["EXPTIME"]
    with pxf.open(science) as f:
        with pytest.raises(pxf.PxfError) as raised:
            f.read(1, dark=masters["dark"])
        assert raised.value.code == "dark-holds-bias"
        assert "give the master bias as well" in raised.value.text
    done = export(science, "--image", "1", "--dark", masters["dark"], "-o", tmp_path / "out.fits")
    assert (done.returncode, done.stderr.count("[dark-holds-bias]")) == (1, 1), done.stderr
    assert not (tmp_path / "out.fits").exists()
    same = simulate.write_pxf(tmp_path / "same.pxf", pixels, dark_seconds)
    dark = fits.getdata(masters["dark"]).astype(numpy.float64)
    with pxf.open(same) as f:
        numpy.testing.assert_array_equal(f.read(1, dark=masters["dark"]), (pixels - dark).astype("f4"))
    bias = fits.getdata(masters["bias"]).astype(numpy.float64)
    for keyword in ("CALBIAS", "SUBBIAS"):
        named = tmp_path / f"named_{keyword}.fits"
        header = fits.getheader(masters["dark"])
        header[keyword] = "bias.fits"
        fits.PrimaryHDU((dark - bias).astype("f4"), header).writeto(named)
        with pxf.open(science) as f:
            ours = f.read(1, bias=masters["bias"], dark=named)
        scale = 45.0 / dark_seconds
        expected = pixels - bias - fits.getdata(named).astype(numpy.float64) * scale
        numpy.testing.assert_allclose(ours, expected, rtol=1e-6)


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


def export(*arguments):
    return subprocess.run([os.environ["PXF_TOOL"], "export", *map(str, arguments)], capture_output=True, text=True)


def test_masters_of_another_height_refused(tmp_path):
    # A 2 x 3 frame and masters of 2 x 2: as wide, one row short.
    frame = simulate.write_pxf(tmp_path / "tall.pxf", numpy.arange(6, dtype=numpy.uint16).reshape(3, 2), 10.0)
    header = fits.Header()
    header["EXPTIME"] = 10.0
    short = tmp_path / "short.fits"
    fits.PrimaryHDU(numpy.ones((2, 2), numpy.float32), header=header).writeto(short)
    (tmp_path / "night").mkdir()
    simulate.write_pxf(tmp_path / "night" / "a.pxf", numpy.ones((2, 2), numpy.uint16), 10.0)
    simulate.write_pxf(tmp_path / "night" / "b.pxf", numpy.ones((3, 2), numpy.uint16), 10.0)
    for kind in ("bias", "dark", "flat"):
        with pxf.open(frame) as f:
            with pytest.raises(pxf.PxfError, match="is 2 x 3, not 2 x 2 as"):
                f.read(1, **{kind: str(short)})
        done = export(frame, "--image", "1", f"--{kind}", short, "-o", tmp_path / "out.fits")
        assert (done.returncode, done.stderr) == (2, f"{frame}: error: is 2 x 3, not 2 x 2 as {short}\n"), kind
        assert not (tmp_path / "out.fits").exists()
        # In a batch the frame that fits is calibrated, the other fails, and
        # the run ends with status 2.
        done = export(tmp_path / "night", "--image", "1", f"--{kind}", short, "-o", f"{tmp_path}/out-{kind}/")
        assert done.returncode == 2, (kind, done.stderr)
        assert "b.pxf: error: is 2 x 3, not 2 x 2" in done.stderr
        assert sorted(os.listdir(tmp_path / f"out-{kind}")) == ["a.image1.fits"]


def test_flat_with_nan_pixels_normalised_by_the_median_of_its_numbers(night, tmp_path):
    folder, masters, science, pixels = night
    flat = fits.getdata(masters["flat"]).astype(numpy.float64)
    # Pixels that kept no value in the combine: 40 of the highest, so that
    # NaN taken into the selection moves the median.
    blank = numpy.argsort(flat, axis=None)[-40:]
    flat.flat[blank] = numpy.nan
    holed = tmp_path / "holed.fits"
    fits.PrimaryHDU(flat.astype(numpy.float32)).writeto(holed)
    flat = fits.getdata(holed).astype(numpy.float64)
    norm = numpy.nanmedian(flat)
    assert norm != numpy.median(numpy.where(numpy.isnan(flat), -1, flat))
    expected = (pixels / (flat / norm)).astype(numpy.float32)
    out = tmp_path / "science.fits"
    done = export(science, "--image", "1", "--flat", holed, "-o", out)
    assert (done.returncode, done.stderr) == (0, "")
    with fits.open(out) as hdus:
        assert (hdus[0].header["CALFNORM"], hdus[0].header["CALFNAN"]) == (norm, 40)
        numpy.testing.assert_array_equal(hdus[0].data, expected)
        assert numpy.isnan(hdus[0].data.flat[blank]).all()
    with pxf.open(science) as f:
        numpy.testing.assert_array_equal(f.read(1, flat=str(holed)), expected)
    # A flat of NaN alone normalises nothing.
    empty = tmp_path / "empty.fits"
    fits.PrimaryHDU(numpy.full((32, 40), numpy.nan, numpy.float32)).writeto(empty)
    done = export(science, "--image", "1", "--flat", empty, "-o", tmp_path / "none.fits")
    # The message names the option at fault, not all three.
    assert done.returncode == 2 and done.stderr.startswith(f"--flat: {empty} has no pixel with a value: all 1280 "
                                                           "are NaN"), done.stderr
    done = export(science, "--all", "--bias", empty, "--flat", empty, "-o", tmp_path / "none.fits")
    assert done.stderr.startswith("--bias/--flat: calibrate one image at a time (--image N)"), done.stderr
    with pxf.open(science) as f, pytest.raises(ValueError, match="no pixel with a value"):
        f.read(1, flat=str(empty))


@pytest.mark.parametrize("width, height, says", [
    (200000, 200000, "says it is 200000 x 200000 pixels of -32 bits (160000000000 bytes), but its file holds "
                     "2880 bytes from the image on: cut short?"),
    (3000000000, 1, "is 3000000000 x 1 pixels; a master is 1 to 2147483647 pixels each way"),
])
def test_master_that_claims_more_than_its_file_holds(night, tmp_path, width, height, says):
    folder, masters, science, pixels = night
    # 5,760 bytes: a header and one block of data.
    cards = ["SIMPLE  =                    T", "BITPIX  =                  -32", "NAXIS   =                    2",
             f"NAXIS1  = {width:20d}", f"NAXIS2  = {height:20d}", "END"]
    claimed = tmp_path / "claimed.fits"
    claimed.write_bytes("".join(card.ljust(80) for card in cards).ljust(2880).encode() + bytes(2880))
    done = export(science, "--image", "1", "--bias", claimed, "-o", tmp_path / "out.fits")
    assert (done.returncode, done.stderr.splitlines()[0]) == (2, f"--bias: {claimed}: {says}"), done.stderr
    # Python checks the size before astropy maps the pixels (whose short
    # buffer was a TypeError), with the command's words.
    with pxf.open(science) as f, pytest.raises(ValueError) as raised:
        f.read(1, bias=str(claimed))
    assert str(raised.value) == f"{claimed} {says}"


def test_masters_held_against_the_frame(night, tmp_path):
    # The frame is of filter "R Bessell", at -40.25 C, binned 1 x 1, of
    # 45 s (the sample's header); each master is changed in one card.
    folder, masters, science, pixels = night

    def changed(kind, **cards):
        path = tmp_path / f"{kind}_{'_'.join(f'{k}{v}' for k, v in cards.items())}.fits".replace(" ", "")
        with fits.open(masters[kind]) as hdus:
            header = hdus[0].header.copy()
            for keyword, value in cards.items():
                header[keyword.replace("_", "-")] = value
            fits.PrimaryHDU(hdus[0].data, header).writeto(path, overwrite=True)
        return str(path)

    long_frame = simulate.write_pxf(tmp_path / "long.pxf", pixels, 400.0)
    cases = [
        # (frame, options, status, the code of the line on standard error, CALMATCH)
        (science, ["--flat", changed("flat", FILTER="r bessell")], 0, None, "yes"),
        (science, ["--flat", changed("flat", FILTER="V")], 0, "flat-filter", "flat-filter"),
        (science, ["--flat", changed("flat", FILTER="V"), "--strict"], 1, "flat-filter", None),
        (science, ["--bias", masters["bias"], "--dark", changed("dark", CCD_TEMP=-30.0)], 0, "dark-temperature",
         "dark-temperature"),
        (science, ["--bias", masters["bias"], "--dark", changed("dark", CCD_TEMP=-41.5)], 0, None, "yes"),
        (long_frame, ["--bias", masters["bias"], "--dark", masters["dark"]], 0, "dark-exposure", "dark-exposure"),
        (science, ["--bias", changed("bias", XBINNING=2)], 1, "master-binning", None),
    ]
    for frame, options, status, code, match in cases:
        out = tmp_path / "out.fits"
        done = export(frame, "--image", "1", *options, "-o", out, "--force")
        assert done.returncode == status, (options, done.stderr)
        codes = [line.rsplit("[", 1)[1].rstrip("]") for line in done.stderr.splitlines()]
        assert codes == ([code] if code else []), (options, done.stderr)
        if match is None:
            assert not out.exists(), options
            continue
        assert fits.getheader(out)["CALMATCH"] == match, options
        out.unlink()
    # Python warns as the command does, and refuses what it refuses.
    with pxf.open(science) as f:
        with pytest.warns(UserWarning, match=r"the flat .* of V \[flat-filter\]"):
            f.read(1, flat=changed("flat", FILTER="V"))
        with pytest.raises(pxf.PxfError) as raised:
            f.read(1, bias=changed("bias", XBINNING=2))
        assert raised.value.code == "master-binning"
    done = export(science, "--image", "1", "--strict", "-o", tmp_path / "plain.fits")
    assert (done.returncode, "--strict: is for a calibration" in done.stderr) == (2, True), done.stderr
