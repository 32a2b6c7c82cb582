"""pxf export --wcs and to_hdu(wcs=True): a TAN WCS from the pointing at
the image's centre, the plate scale of an unbinned pixel and the position
angle of the image's +y axis, checked with astropy.wcs."""
import math
import subprocess

import numpy
import pytest

import pxf
from conftest import run_pxf
from night import write_frame

fits = pytest.importorskip("astropy.io.fits")
wcs = pytest.importorskip("astropy.wcs")
coordinates = pytest.importorskip("astropy.coordinates")
units = pytest.importorskip("astropy.units")

RA, DEC, SCALE = 83.8221, -5.3911, 3.276
WIDTH, HEIGHT = 40, 30


def sky(world, x, y):
    ra, dec = world.pixel_to_world_values(x, y)
    return coordinates.SkyCoord(float(ra) * units.deg, float(dec) * units.deg)


def exported_wcs(tmp_path, changes, name="w"):
    frame = write_frame(tmp_path / f"{name}.pxf", changes)
    out = tmp_path / f"{name}.fits"
    result = run_pxf("export", "--image", "1", "--wcs", "-o", str(out), frame)
    assert result.returncode == 0, result.stderr
    return wcs.WCS(fits.getheader(out)), out, frame


# angle, binning: the sky's position angle of +y, and of +x (90 more), and
# the scale along x and y, each by the binning of its own axis
@pytest.mark.parametrize("angle,binning", [(0.0, (1, 1)), (30.0, (1, 1)), (-115.5, (1, 1)), (0.0, (2, 2)),
                                           (0.0, (2, 1)), (30.0, (1, 3))])
def test_centre_scale_and_turn(tmp_path, angle, binning):
    world, out, _ = exported_wcs(tmp_path, {"position angle (deg)": str(angle), "binning x": str(binning[0]),
                                            "binning y": str(binning[1])})
    # The centre of the image, (1 + width) / 2 in FITS's pixels from 1.
    cx, cy = (WIDTH - 1) / 2, (HEIGHT - 1) / 2
    centre = sky(world, cx, cy)
    assert centre.ra.deg == pytest.approx(RA, abs=1e-12)
    assert centre.dec.deg == pytest.approx(DEC, abs=1e-12)
    right, up = sky(world, cx + 1, cy), sky(world, cx, cy + 1)
    assert centre.separation(right).arcsec == pytest.approx(SCALE * binning[0], rel=1e-6)
    assert centre.separation(up).arcsec == pytest.approx(SCALE * binning[1], rel=1e-6)
    # +y lies at the position angle (from north through east), +x at 90
    # degrees less: east is to the left of north, as the sky is seen.
    assert (centre.position_angle(up).deg - angle) % 360 == pytest.approx(0, abs=1e-6) or \
        (centre.position_angle(up).deg - angle) % 360 == pytest.approx(360, abs=1e-6)
    assert (centre.position_angle(right).deg - (angle - 90)) % 360 == pytest.approx(0, abs=1e-6) or \
        (centre.position_angle(right).deg - (angle - 90)) % 360 == pytest.approx(360, abs=1e-6)
    header = fits.getheader(out)
    assert (header["RADESYS"], header["EQUINOX"]) == ("ICRS", 2000.0)
    result = subprocess.run(["fitsverify", str(out)], capture_output=True, text=True)
    assert "Verification found 0 warning(s) and 0 error(s)" in result.stdout, result.stdout


def test_at_angle_0_north_is_up_and_east_left(tmp_path):
    world, _, _ = exported_wcs(tmp_path, {})
    centre = sky(world, 10, 10)
    assert sky(world, 10, 11).dec.deg > centre.dec.deg
    assert sky(world, 11, 10).ra.deg < centre.ra.deg


def test_python_to_hdu_has_the_same_wcs(tmp_path):
    _, out, frame = exported_wcs(tmp_path, {"position angle (deg)": "12.5"})
    with pxf.open(frame) as f:
        header = f.to_hdu(1, wcs=True).header
        assert "CTYPE1" not in f.fits_header(1)
    exported = fits.getheader(out)
    for keyword in ("CTYPE1", "CTYPE2", "CRPIX1", "CRPIX2", "CRVAL1", "CRVAL2", "CD1_1", "CD1_2", "CD2_1", "CD2_2",
                    "RADESYS", "EQUINOX"):
        assert header[keyword] == exported[keyword], keyword


def test_without_the_option_no_wcs_card(tmp_path):
    frame = write_frame(tmp_path / "n.pxf")
    out = tmp_path / "n.fits"
    assert run_pxf("export", "--image", "1", "-o", str(out), frame).returncode == 0
    header = fits.getheader(out)
    assert not any(k in header for k in ("CTYPE1", "CRPIX1", "CD1_1", "RADESYS", "WCSAXES"))


@pytest.mark.parametrize("changes,message", [
    ({"right ascension (deg)": ("pointing", "83.8221")},
     ": error: --wcs needs the right ascension in degrees (RA): no line's name gives it"),
    ({"declination (deg)": "95.0"},
     ':27: error: line 27 "declination (deg)": 95 is no declination in degrees for --wcs'),
    ({"plate scale (arcsec/px)": "0.0"},
     ':23: error: line 23 "plate scale (arcsec/px)": 0 is no plate scale in arcsec per pixel for --wcs'),
    ({"position angle (deg)": ("position angle (rad)", "0.1")},
     ": error: --wcs needs the position angle in degrees (POSANGLE)"),
])
def test_a_missing_or_malformed_line_is_an_error_that_names_it(tmp_path, changes, message):
    frame = write_frame(tmp_path / "bad.pxf", changes)
    out = tmp_path / "bad.fits"
    result = run_pxf("export", "--image", "1", "--wcs", "-o", str(out), frame)
    assert result.returncode == 1
    assert message in result.stderr.decode(), result.stderr
    assert not out.exists()
    with pxf.open(frame) as f:
        with pytest.raises(pxf.PxfError) as raised:
            f.to_hdu(1, wcs=True)
    assert message.split("error: ")[1] in raised.value.text
    assert raised.value.line == (int(message.split(":")[1]) if message.startswith(":2") else 0)
