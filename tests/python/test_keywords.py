"""Standard FITS keywords in exports and in Python: the library's table of
names as cameras write them, the user's map (--keywords, keyword_map) and
cards (--keyword, keywords), one list of cards for pxf export and
File.fits_header()."""
import os
import re
import subprocess
import warnings

import pytest

import pxf
from conftest import run_pxf
from night import make_sample, write_frame

fits = pytest.importorskip("astropy.io.fits")

NIGHT = {"exposure time (s)": "300.0", "julian date": "2461011.33750", "date": "2026-12-01T04:06:00"}


def fitsverify_counts(path):
    result = subprocess.run(["fitsverify", str(path)], capture_output=True, text=True)
    found = re.search(r"Verification found (\d+) warning\(s\) and (\d+) error\(s\)", result.stdout)
    assert found, result.stdout
    return int(found.group(1)), int(found.group(2)), result.stdout


def export(*arguments):
    result = run_pxf("export", *map(str, arguments))
    return result.returncode, result.stderr.decode()


def cards_of(path):
    """The export's cards from ORIGIN on, but for PXFRECIP, its record of
    how it was made, which is the export's own."""
    with fits.open(path) as hdus:
        header = hdus[0].header
        cards = [(card.keyword, card.value, card.comment) for card in header.cards][list(header).index("ORIGIN"):]
        return [card for card in cards if card[0] != "PXFRECIP"]


@pytest.fixture
def frame(tmp_path):
    return write_frame(tmp_path / "night.pxf", NIGHT)


def test_a_night_frame_has_the_standard_keywords_each_the_number_its_line_writes(frame, tmp_path):
    out = tmp_path / "night.fits"
    assert export("--image", "1", "-o", out, frame)[0] == 0
    header = fits.getheader(out)
    expected = {
        "EXPTIME": 300.0, "DATE-OBS": "2026-12-01T04:06:00", "TIMESYS": "UTC", "FILTER": "R Bessell",
        "AIRMASS": 1.0834, "RA": 83.8221, "DEC": -5.3911, "GAIN": 1.85, "RDNOISE": 4.2, "CCD-TEMP": -40.25,
        "XBINNING": 1, "YBINNING": 1, "INSTRUME": "VORNE-1 wide field camera", "OBSERVER": "M. Lindqvist",
        "JD": 2461011.3375, "MJD-OBS": 61010.8375, "FOCALLEN": 850.0, "APTDIA": 200.0, "XPIXSZ": 13.5,
        "YPIXSZ": 13.5, "SATURATE": 65000.0, "OBSERVAT": "Vorne Ridge Observatory", "SITELAT": 57.0123,
        "SITELONG": 12.4567, "SITEELEV": 1250.0,
    }
    for keyword, value in expected.items():
        assert header[keyword] == value, keyword
        assert type(header[keyword]) is type(value), keyword
    assert header.comments["EXPTIME"] == "line 9: exposure time (s)"
    # Every number of a line is written as its line writes it: the sample's
    # reals all have a point, so Python reads their texts the same.
    texts = {f"line {number}: {name}": value for number, (name, value) in enumerate(make_sample.HEADER, 1)}
    texts.update({f"line {make_sample_line(name)}: {name}": value for name, value in NIGHT.items()})
    for card in header.cards:
        if isinstance(card.value, float) and card.comment in texts:
            assert card.value == float(texts[card.comment]), card
            assert "0000" not in card.image.split("/")[0], card.image
    assert fitsverify_counts(out)[:2] == (0, 0)


def make_sample_line(name):
    return [n for n, _ in make_sample.HEADER].index(name) + 1


def test_fits_header_gives_exactly_the_cards_of_the_export(frame, tmp_path):
    for image in (1, 2):
        out = tmp_path / f"{image}.fits"
        assert export("--image", image, "-o", out, frame)[0] == 0
        with pxf.open(frame) as f:
            header = f.fits_header(image)
            hdu = f.to_hdu(image)
        assert [(c.keyword, c.value, c.comment) for c in header.cards] == cards_of(out)
        own = [(c.keyword, c.value, c.comment) for c in hdu.header.cards if c.keyword not in ("BZERO", "BSCALE")]
        assert own[[c[0] for c in own].index("ORIGIN"):] == cards_of(out)


CAMERA = {  # a camera that names its lines otherwise
    "exposure time (s)": ("shutter open (s)", "300.0"),
    "julian date": ("time of night", "2461011.33750"),
    "date": "2025-12-01T20:06:00",  # the JD's, so that they agree
    "filter": ("wheel", "B"),
}
MAP = "# names of the camera\nshutter open (s) = EXPTIME\n30 = JD\nWheel = filter\n"


def camera_frame(path):
    return write_frame(path, {line: value for line, value in CAMERA.items()})


def test_a_map_gives_a_camera_s_lines_their_keywords(tmp_path):
    frame = camera_frame(tmp_path / "camera.pxf")
    keywords = tmp_path / "camera.keywords"
    keywords.write_text(MAP)
    out = tmp_path / "one.fits"
    assert export("--image", "1", "--keywords", keywords, "-o", out, frame)[0] == 0
    batch = tmp_path / "batch"
    assert export("--image", "1", "--keywords", keywords, "-o", f"{batch}/", frame)[0] == 0
    for path in (out, batch / "camera.image1.fits"):
        header = fits.getheader(path)
        assert (header["EXPTIME"], header["JD"], header["MJD-OBS"], header["FILTER"]) \
            == (300.0, 2461011.3375, 61010.8375, "B"), path
        assert header.comments["EXPTIME"] == "line 9: shutter open (s)"
    with pxf.open(frame) as f:
        by_file = f.fits_header(keyword_map=keywords)
        by_dict = f.fits_header(keyword_map={"shutter open": "EXPTIME", 30: "JD", "wheel": "FILTER"})
        without = f.fits_header()
    assert [tuple(c) for c in by_file.cards] == [tuple(c) for c in by_dict.cards] == cards_of(out)[-len(by_file):]
    assert "EXPTIME" not in without and without["HIERARCH SHUTTER OPEN (S)"] == 300.0


def test_a_users_cards_are_added_or_replace_a_lines(frame, tmp_path):
    out = tmp_path / "k.fits"
    assert export("--image", "1", "--keyword", "OBJECT=M42", "--keyword", "imagetyp=light",
                  "--keyword", "EXPTIME=299.5", "-o", out, frame)[0] == 0
    header = fits.getheader(out)
    assert (header["OBJECT"], header["IMAGETYP"], header["EXPTIME"]) == ("M42", "light", 299.5)
    assert header["HIERARCH EXPOSURE TIME (S)"] == 300.0  # the line keeps a card of its own name
    assert list(header).count("EXPTIME") == 1
    assert fitsverify_counts(out)[:2] == (0, 0)
    with pxf.open(frame) as f:
        hdu = f.to_hdu(1, keywords={"OBJECT": "M42", "IMAGETYP": "light", "EXPTIME": 299.5})
        assert hdu.header["OBJECT"] == "M42" and hdu.header["EXPTIME"] == 299.5
        with pytest.raises(ValueError, match="structure"):
            f.fits_header(keywords={"NAXIS": 3})
        with pytest.raises(ValueError):
            f.fits_header(keyword_map={9: "NAXIS1"})
        with pytest.raises(FileNotFoundError):
            f.fits_header(keyword_map=tmp_path / "missing.keywords")


@pytest.mark.parametrize("option", [
    ("--keyword", "NAXIS=3"), ("--keyword", "BITPIX=8"), ("--keyword", "SIMPLE=F"), ("--keyword", "OBJECT"),
    ("--keyword", "BAD KEY=1"), ("--keyword", "TOOLONGKEY=1"), ("--keyword", "=M42"),
    ("--keyword", "OBJECT=M42", "--keyword", "OBJECT=M43"), ("--keyword", "object=M42", "--keyword", "OBJECT=M43"),
    ("--keywords", "bad.keywords"), ("--keywords", "missing.keywords"), ("--keywords", "folder.keywords"),
    # the conventions of compression and tables, which would change or hide the pixels
    ("--keyword", "ZZERO=100"), ("--keyword", "ZSCALE=2"), ("--keyword", "ZBLANK=0"), ("--keyword", "ZMASKCMP=x"),
    ("--keyword", "FZALGOR=GZIP_1"), ("--keyword", "TSCAL1=2"), ("--keywords", "zzero.keywords"),
])
def test_a_structural_or_malformed_keyword_is_refused_and_nothing_written(frame, tmp_path, option):
    (tmp_path / "bad.keywords").write_text("9 = EXPTIME\n9 = NAXIS2\n")
    (tmp_path / "zzero.keywords").write_text("exposure time (s) = ZZERO\n")
    (tmp_path / "folder.keywords").mkdir()
    for out in ("r.fits", "batch/"):
        result = subprocess.run([os.environ["PXF_TOOL"], "export", "--image", "1", *option, "-o", out, frame],
                                capture_output=True, cwd=tmp_path)
        assert result.returncode == 2, result.stderr
        assert not os.path.exists(tmp_path / out)
        assert b"keyword" in result.stderr


def test_fits_header_refuses_what_the_command_refuses(frame):
    with pxf.open(frame) as f:
        # A keyword twice, in other letters, as --keyword refuses it.
        with pytest.raises(ValueError, match="OBJECT is given twice"):
            f.fits_header(keywords={"object": "x", "OBJECT": "y"})
        for keyword in ("ZZERO", "zscale", "ZBLANK", "ZMASKCMP", "FZALGOR", "TTYPE1", "PXF09"):
            with pytest.raises(ValueError, match="is one of"):
                f.fits_header(keywords={keyword: 1})
        # An image the file does not hold, as to_hdu and read say it.
        for image in (0, 3):
            with pytest.raises(pxf.NoImageError):
                f.to_hdu(image)
            with pytest.raises(pxf.NoImageError):
                f.fits_header(image)


def test_a_real_beyond_double_precision_has_no_value_in_the_cards_or_the_table(tmp_path):
    frame = write_frame(tmp_path / "tiny.pxf", {"exposure time (s)": "1.e-500"})
    out = tmp_path / "tiny.fits"
    assert export("--image", "1", "-o", out, frame) == (0, "")
    with pxf.open(frame) as f:
        cards = f.fits_header()
    for header in (fits.getheader(out), cards):
        assert "EXPTIME" not in header
        assert header["HIERARCH EXPOSURE TIME (S)"] is None  # undefined, and why
        assert "line 9: 1.e-500 underflows double precision to 0" in list(header["COMMENT"])
    rows = run_pxf("info", "--table", "--format", "jsonl", "--no-file", "-k", "EXPTIME", "-k", "exposure time (s)",
                   frame)
    assert rows.returncode == 0, rows.stderr
    assert rows.stdout.decode().splitlines() == ['{"EXPTIME": null, "exposure time (s)": null}']
    assert list(pxf.table(frame, keys=["EXPTIME"])["EXPTIME"].mask) == [True]


def test_a_map_line_that_names_no_line_of_a_file_is_a_warning_of_the_map(tmp_path):
    frame = camera_frame(tmp_path / "camera.pxf")
    keywords = tmp_path / "camera.keywords"
    keywords.write_text("# names of the camera\nshuter open (s) = EXPTIME\n30 = JD\nWheel = filter\n")
    warning = (f"{keywords}:2: warning: no line of {frame} is named \"shuter open (s)\": this line of the map "
               "gives EXPTIME to none [unmatched-map-line]\n")
    assert export("--image", "1", "--keywords", keywords, "-o", tmp_path / "one.fits", frame) == (0, warning)
    assert fits.getheader(tmp_path / "one.fits")["FILTER"] == "B"
    status, err = export("--image", "1", "--keywords", keywords, "-o", f"{tmp_path}/batch/", frame)
    assert (status, err) == (0, warning)
    combined = run_pxf("combine", "--keywords", keywords, "-o", tmp_path / "master.fits", frame)
    assert (combined.returncode, combined.stderr.decode()) == (0, warning)
    # Python's map, from the file or a dict, warns of the same line.
    with pxf.open(frame) as f:
        with pytest.warns(UserWarning) as caught:
            assert f.fits_header(keyword_map=keywords)["FILTER"] == "B"
            assert f.to_hdu(keyword_map={"shuter open (s)": "EXPTIME", "wheel": "FILTER"}).header["FILTER"] == "B"
        assert [str(w.message) for w in caught] == [
            warning.rstrip("\n"), "keyword_map" + warning.rstrip("\n")[len(f"{keywords}:2"):]]
        assert all(w.filename == __file__ for w in caught)
    keywords.write_text(MAP)
    assert export("--image", "1", "--keywords", keywords, "-o", tmp_path / "two.fits", frame) == (0, "")
    with pxf.open(frame) as f, warnings.catch_warnings():
        warnings.simplefilter("error")
        f.fits_header(keyword_map=keywords)
