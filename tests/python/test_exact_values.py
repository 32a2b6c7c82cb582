"""A real line's value is the number its characters write, wherever a
person or a program takes it; the reader's single-precision value stays
where vorne_pxf's behaviour is the subject."""
import json

import numpy
import pytest

import pxf
from conftest import run_pxf
from night import line_of, write_frame

# value text: the number it writes (single precision rounds each)
REALS = {
    "julian date": ("2461011.33750", 2461011.3375),
    "gain (e/ADU)": ("1.85", 1.85),
    "read noise (e)": ("4.2", 4.2),
    "right ascension (deg)": ("83.8221", 83.8221),
    "dark current (e/s)": ("12000", 0.012),   # implied decimals
    "ambient temperature (C)": ("3.5E-1", 0.35),
}


@pytest.fixture
def frame(tmp_path):
    return write_frame(tmp_path / "night.pxf", {name: text for name, (text, _) in REALS.items()})


def test_python_header_values_are_the_numbers_written(frame):
    with pxf.open(frame) as f:
        for name, (text, number) in REALS.items():
            field = f"real{line_of(name):02d}"
            assert f.header[field] == number, (name, text)
            assert f.header[name] == number, name
            single = f.header.single_precision(field)
            assert single == float(numpy.float32(number)) and single != number, name
            assert f.lines[line_of(name) - 1].value == number


def test_header_by_the_lines_own_name(frame):
    with pxf.open(frame) as f:
        assert f.header["exposure time (s)"] == 12.5
        assert f.header["filter"] == "R Bessell"
        assert "image width" in f.header and "no such line" not in f.header
        with pytest.raises(KeyError):
            f.header["no such line"]
        with pytest.raises(TypeError):
            f.header.single_precision("filter")


def test_info_table_and_json_show_the_numbers_written(frame):
    document = json.loads(run_pxf("info", "--json", frame).stdout)[0]
    rows = {row["name"]: row for row in document["header"]}
    table = run_pxf("info", frame).stdout.decode()
    for name, (text, number) in REALS.items():
        assert rows[name]["value"] == number, name
        assert rows[name]["single_precision"] == float(numpy.float32(number)), name
        shown = repr(number)  # Python's repr is also the shortest text that reads back
        assert any(line.split()[-1] == shown and name in line for line in table.splitlines()), (name, shown)
    assert rows["filter"]["single_precision"] is None
    assert "2461011.25" not in table and "1.85000002" not in table


def test_fits_and_png_carry_the_numbers_written(frame, tmp_path):
    fits = pytest.importorskip("astropy.io.fits")
    out = tmp_path / "f.fits"
    assert run_pxf("export", "--image", "1", "-o", str(out), frame).returncode == 0
    with fits.open(out) as hdus:
        cards = {card.comment: card.value for card in hdus[0].header.cards}
    for name, (text, number) in REALS.items():
        assert cards[f"line {line_of(name)}: {name}"] == number, name
    with pxf.open(frame) as f:
        hdu = f.to_hdu(1)
    assert {card.comment: card.value for card in hdu.header.cards}[f"line {line_of('julian date')}: julian date"] \
        == 2461011.3375
    Image = pytest.importorskip("PIL.Image")
    png = tmp_path / "f.png"
    assert run_pxf("export", "--image", "1", "-o", str(png), frame).returncode == 0
    with Image.open(png) as image:
        texts = dict(image.text)
    assert "2461011.3375" in texts.values() and "1.85" in texts.values()
