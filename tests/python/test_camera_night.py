"""A night from a camera with names of its own, its map of lines to
keywords set once, as a pxf-keywords file in the night's folder: every
command and call finds it, with no --keywords on any command line and no
keywords= in any call.  The table, the sheet and its plot, the exports,
a master dark scaled by exposure and a frame calibrated with it, from the
command and from Python alike."""
import csv
import io
import json
import os
import subprocess
import sys

import numpy
import pytest
from astropy.io import fits

import pxf
from conftest import pxf_tool

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from night import frame_bytes  # noqa: E402

# The camera's names, on the lines of the sample's camera: as cameras
# write them, which the keyword table takes, and one in its own language,
# "Belichtung [s]" (the exposure), which the night's map maps.
CAMERA = {9: "Belichtung [s]", 10: "CCD temperature", 25: "Filter name", 33: "Object", 29: "Date-obs UT",
          30: "JD (UTC)", 22: "Full well [ADU]"}
NIGHT_MAP = """# the camera's names that the keyword table does not know
Belichtung [s] = EXPTIME
"""
# name: exposure, filter, date, level of its pixels.
LIGHTS = {"m42-1.pxf": (30.0, "V", "2026-11-30T21:10:05", 2000),
          "m42-2.pxf": (60.0, "R", "2026-11-30T21:12:05", 2400),
          "m42-3.pxf": (30.0, "V", "2026-11-30T21:14:05", 2100)}
DARKS = {"dark-1.pxf": (10.0, 100), "dark-2.pxf": (20.0, 300), "dark-3.pxf": (40.0, 700)}


def julian_date(date):
    from astropy.time import Time
    return f"{Time(date, scale='utc').jd:.5f}"


def frame(exposure, filter_name, date, level):
    values = {9: f"{exposure:.1f}", 10: "-10.5", 25: filter_name, 33: "M42", 29: date, 30: julian_date(date),
              22: "60000.0"}
    return frame_bytes({number: (CAMERA[number], values[number]) for number in CAMERA}, level=level)


@pytest.fixture
def night(no_user_maps):
    folder = no_user_maps / "night"
    folder.mkdir()
    for name, (exposure, filter_name, date, level) in LIGHTS.items():
        (folder / name).write_bytes(frame(exposure, filter_name, date, level))
    for name, (exposure, level) in DARKS.items():
        (folder / name).write_bytes(frame(exposure, "dark", "2026-11-30T12:00:00", level))
    (folder / "pxf-keywords").write_text(NIGHT_MAP)
    os.chmod(folder / "pxf-keywords", 0o644)
    return folder


def zero_bias(folder):
    """A master bias of zeros: the darks here are dark current alone, and
    a dark scaled by exposure must be known to hold no bias."""
    path = folder / "bias.fits"
    if not path.exists():
        fits.PrimaryHDU(numpy.zeros((30, 40), numpy.float32)).writeto(path)
    return path


def run(*arguments, cwd):
    done = subprocess.run([pxf_tool(), *arguments], capture_output=True, text=True, cwd=cwd, check=False)
    return done.returncode, done.stdout, done.stderr


def table_of(cwd, *arguments):
    status, out, err = run("info", "--table", "--format", "csv", *arguments, "night", cwd=cwd)
    assert (status, err) == (0, "")
    return {os.path.basename(row["file"]): row for row in csv.DictReader(io.StringIO(out))}


def test_the_table_is_full_with_the_nights_map_and_empty_without(night):
    rows = table_of(night.parent, "-k", "file", "-k", "DATE-OBS", "-k", "EXPTIME", "-k", "FILTER", "-k", "SATURATE",
                    "-k", "saturated")
    for name, (exposure, filter_name, date, _) in LIGHTS.items():
        assert (rows[name]["DATE-OBS"], float(rows[name]["EXPTIME"]), rows[name]["FILTER"]) == \
            (date, exposure, filter_name)
        assert (float(rows[name]["SATURATE"]), rows[name]["saturated"]) == (60000.0, "0")
    # The map is what fills the exposure: without it the camera's own word
    # gives nothing; the names as cameras write them need no map.
    bare = table_of(night.parent, "--no-keywords", "-k", "file", "-k", "DATE-OBS", "-k", "EXPTIME", "-k", "FILTER")
    assert {(row["EXPTIME"], row["FILTER"]) for row in bare.values()} == {("", "V"), ("", "R"), ("", "dark")}
    assert all(row["DATE-OBS"] for row in bare.values())


def test_the_sheet_dates_and_plots_every_frame(night):
    status, _, err = run("sheet", "night", "-o", "sheet/", cwd=night.parent)
    assert (status, err) == (0, "")
    with open(night.parent / "sheet" / "night.js", encoding="utf-8") as f:
        text = f.read()
    start = "var pxfNight = "
    rows = {os.path.basename(row["file"]): row
            for row in json.loads(text[text.index(start) + len(start):text.rindex("}") + 1])["rows"]}
    for name, (exposure, filter_name, date, _) in LIGHTS.items():
        seconds = (numpy.datetime64(date) - numpy.datetime64("1970-01-01T00:00:00")) / numpy.timedelta64(1, "s")
        assert (rows[name]["date"], float(rows[name]["exposure"]), rows[name]["filter"], rows[name]["time"]) == \
            (date, exposure, filter_name, seconds)
        assert rows[name]["statistics"]["saturated"] == 0


def test_exports_masters_and_calibrated_frames_from_the_command(night):
    cwd = night.parent
    status, _, err = run("export", "--image", "1", "night/m42-2.pxf", "-o", "m42-2.fits", cwd=cwd)
    assert (status, err) == (0, "")
    header = fits.getheader(cwd / "m42-2.fits")
    assert (header["EXPTIME"], header["DATE-OBS"], header["FILTER"], header["OBJECT"], header["SATURATE"]) == \
        (60.0, "2026-11-30T21:12:05", "R", "M42", 60000.0)
    assert abs(header["MJD-OBS"] - (float(julian_date("2026-11-30T21:12:05")) - 2400000.5)) < 1e-9
    # A batch, in worker processes, each file with its night's map.
    status, _, err = run("export", "--image", "1", "night", "-o", "batch/", "-j", "2", cwd=cwd)
    assert status == 0, err
    for name, (exposure, filter_name, date, _) in LIGHTS.items():
        batch = fits.getheader(cwd / "batch" / name.replace(".pxf", ".image1.fits"))
        assert (batch["EXPTIME"], batch["DATE-OBS"], batch["FILTER"]) == (exposure, date, filter_name)
    status, _, err = run("combine", *(f"night/{name}" for name in DARKS), "--scale", "exposure", "--bias",
                         zero_bias(cwd), "-o", "dark.fits", cwd=cwd)
    assert (status, err) == (0, "")
    darks = [pxf.read(night / name) for name in DARKS]
    exposures = [exposure for exposure, _ in DARKS.values()]
    scaled = [d.astype(numpy.float64) * exposures[0] / e for d, e in zip(darks, exposures)]
    master = fits.getdata(cwd / "dark.fits")
    numpy.testing.assert_allclose(master, numpy.median(scaled, axis=0).astype(numpy.float32), rtol=1e-6)
    assert fits.getheader(cwd / "dark.fits")["EXPTIME"] == exposures[0]
    status, _, err = run("export", "--image", "1", "night/m42-2.pxf", "--bias", zero_bias(cwd), "--dark", "dark.fits",
                         "-o", "cal.fits", cwd=cwd)
    assert (status, err) == (0, "")
    raw = pxf.read(night / "m42-2.pxf").astype(numpy.float64)
    expected = (raw - master.astype(numpy.float64) * 60.0 / exposures[0]).astype(numpy.float32)
    numpy.testing.assert_allclose(fits.getdata(cwd / "cal.fits"), expected, rtol=1e-6)


def test_python_finds_the_nights_map_in_every_call(night):
    table = pxf.table(night, keys=["file", "DATE-OBS", "EXPTIME", "FILTER"])
    by_name = {os.path.basename(str(row["file"])): row for row in table}
    for name, (exposure, filter_name, date, _) in LIGHTS.items():
        assert (by_name[name]["DATE-OBS"], by_name[name]["EXPTIME"], by_name[name]["FILTER"]) == \
            (date, exposure, filter_name)
    darks = [night / name for name in DARKS]
    master = pxf.combine(darks, scale="exposure", bias=zero_bias(night.parent), output=night.parent / "py-dark.fits")
    exposures = [exposure for exposure, _ in DARKS.values()]
    scaled = [pxf.read(d).astype(numpy.float64) * exposures[0] / e for d, e in zip(darks, exposures)]
    numpy.testing.assert_allclose(master, numpy.median(scaled, axis=0), rtol=1e-6)
    with pxf.open(night / "m42-2.pxf") as f:
        assert (f.header["EXPTIME"], f.header["belichtung [S]"], f.header["DATE-OBS"]) == \
            (60.0, 60.0, "2026-11-30T21:12:05")
        assert (f.keywords["EXPTIME"], f.keywords["FILTER"], f.keywords["SATURATE"]) == (60.0, "R", 60000.0)
        calibrated = f.read(dark=night.parent / "py-dark.fits")
        header = f.fits_header()
    raw = pxf.read(night / "m42-2.pxf").astype(numpy.float64)
    numpy.testing.assert_allclose(calibrated, raw - master.astype(numpy.float32).astype(numpy.float64) * 60.0
                                  / exposures[0], rtol=1e-6)
    assert (header["EXPTIME"], header["DATE-OBS"]) == (60.0, "2026-11-30T21:12:05")
    # keywords=False is no map: the camera's exposure is then no EXPTIME.
    with pxf.open(night / "m42-2.pxf", keywords=False) as f:
        assert "EXPTIME" not in f.keywords
        with pytest.raises(pxf.PxfError, match="no exposure"):
            f.read(dark=night.parent / "py-dark.fits")


def test_keyword_exptime_is_every_frames_exposure_in_combine_and_calibration(night):
    cwd = night.parent
    darks = [f"night/{name}" for name in DARKS]
    # One exposure for every frame: no frame is scaled.
    status, _, err = run("combine", *darks, "--scale", "exposure", "--keyword", "EXPTIME=10", "--bias", zero_bias(cwd),
                         "-o", "flat-dark.fits", cwd=cwd)
    assert (status, err) == (0, "")
    plain = numpy.median([pxf.read(night / name).astype(numpy.float64) for name in DARKS], axis=0)
    numpy.testing.assert_allclose(fits.getdata(cwd / "flat-dark.fits"), plain.astype(numpy.float32), rtol=1e-6)
    # The frame's exposure, for the dark's scale, is the card's, not its line's 60 s.
    status, _, err = run("export", "--image", "1", "night/m42-2.pxf", "--dark", "flat-dark.fits", "--keyword",
                         "EXPTIME=20", "-o", "cal.fits", cwd=cwd)
    assert (status, err) == (0, "")
    raw = pxf.read(night / "m42-2.pxf").astype(numpy.float64)
    expected = raw - fits.getdata(cwd / "flat-dark.fits").astype(numpy.float64) * 20 / 10
    numpy.testing.assert_allclose(fits.getdata(cwd / "cal.fits"), expected.astype(numpy.float32), rtol=1e-6)
