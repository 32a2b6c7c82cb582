"""A frame whose "CCD temperature" line reads "-----" (a sensor glitch),
its width, height and pixel type intact: every tool uses it, the bad line
without a value, and pxf check still fails it; a header cut before its
geometry, or a malformed width or height, still stops the frame."""
import csv
import io
import json
import os
import warnings

import numpy
import pytest
from astropy.io import fits

import pxf
import pxf.dask
from conftest import run_pxf
from night import frame_bytes, line_of

BAD_LINE = line_of("detector temperature (C)")  # 10
GLITCH = {"detector temperature (C)": ("CCD temperature", "-----")}


@pytest.fixture
def night(tmp_path):
    """The glitched frame beside two sound ones."""
    (tmp_path / "glitch.pxf").write_bytes(frame_bytes(GLITCH))
    for name, level in (("a.pxf", 10), ("b.pxf", 20)):
        (tmp_path / name).write_bytes(frame_bytes({"detector temperature (C)": ("CCD temperature", "-40.25")},
                                                  level=level))
    return tmp_path


def warned_of_bad_line(stderr, name="glitch.pxf"):
    """The one warning that names the bad line, as every tool gives it."""
    lines = [line for line in stderr.decode().splitlines() if line.startswith(f"{name}:{BAD_LINE}: warning: ")]
    return len(lines) == 1 and lines[0].endswith("; the line has no value, the rest of the frame is used "
                                                 "[malformed-value]")


def test_check_still_fails_it(night):
    run = run_pxf("check", "-j", "1", "glitch.pxf", cwd=night)
    assert run.returncode == 1
    assert run.stdout.decode().startswith(f"glitch.pxf:{BAD_LINE}: error: line {BAD_LINE} \"CCD temperature\": "
                                          "\"-----\" is not an (F20.6) real")
    # vorne_pxf's verdict is what it was: its read stops there.
    assert run_pxf("check", "-j", "1", "--vorne-pxf", "glitch.pxf", cwd=night).returncode == 1


def test_export_writes_every_card_but_the_bad_line(night):
    run = run_pxf("export", "--image", "1", "-o", "glitch.fits", "glitch.pxf", cwd=night)
    assert run.returncode == 0, run.stderr
    assert warned_of_bad_line(run.stderr), run.stderr
    sound = run_pxf("export", "--image", "1", "-o", "a.fits", "a.pxf", cwd=night)
    assert sound.returncode == 0, sound.stderr
    with fits.open(night / "glitch.fits") as glitched, fits.open(night / "a.fits") as whole:
        cards = glitched[0].header
        assert (cards["NAXIS1"], cards["NAXIS2"]) == (40, 30)
        assert cards["EXPTIME"] == 12.5 and cards["FILTER"] == "R Bessell" and cards["AIRMASS"] == 1.0834
        assert cards["DATE-OBS"] == "2026-11-30T21:14:05"
        # The sound frame's cards, but the one of the bad line.
        theirs = [key for key in whole[0].header if key not in ("CHECKSUM", "DATASUM")]
        bad = [key for key in theirs if f"line {BAD_LINE}:" in whole[0].header.comments[key]]
        assert bad == ["CCD-TEMP"]
        assert [key for key in cards if key not in ("CHECKSUM", "DATASUM")] == [k for k in theirs if k not in bad]
        assert not any(f"line {BAD_LINE}:" in cards.comments[key] for key in cards)
        assert numpy.array_equal(glitched[0].data, pxf.open(night / "glitch.pxf").read())


def test_the_table_marks_the_cell_and_fills_the_rest(night):
    # saturated counts by the saturation line, which comes after the bad one.
    keys = ["file", "DATE-OBS", "EXPTIME", "FILTER", "AIRMASS", "CCD-TEMP", "CCD temperature", "real10", "size",
            "median", "saturated"]
    arguments = [a for key in keys for a in ("-k", key)]
    csv_run = run_pxf("info", "--table", "--format", "csv", *arguments, "glitch.pxf", "a.pxf", cwd=night)
    assert csv_run.returncode == 0 and csv_run.stderr == b"", csv_run.stderr
    heading, glitched, whole = list(csv.reader(io.StringIO(csv_run.stdout.decode())))
    assert heading == keys + ["marks"]
    row = dict(zip(heading, glitched))
    assert row["CCD-TEMP"] == row["CCD temperature"] == row["real10"] == ""
    assert row["marks"] == "CCD-TEMP: malformed-value; CCD temperature: malformed-value; real10: malformed-value"
    others = [key for key in keys if key not in ("file", "CCD-TEMP", "CCD temperature", "real10", "median")]
    assert [row[key] for key in others] == [dict(zip(heading, whole))[key] for key in others]
    assert all(row[key] for key in others + ["median"]) and whole[-1] == ""

    jsonl = run_pxf("info", "--table", "--format", "jsonl", *arguments, "glitch.pxf", "a.pxf", cwd=night)
    rows = [json.loads(line) for line in jsonl.stdout.decode().splitlines()]
    assert rows[0]["CCD-TEMP"] is None and rows[0]["EXPTIME"] == 12.5
    assert rows[0]["marks"] == {"CCD-TEMP": "malformed-value", "CCD temperature": "malformed-value",
                                "real10": "malformed-value"}
    assert "marks" not in rows[1] and rows[1]["CCD-TEMP"] == -40.25

    text = run_pxf("info", "--table", "-k", "file", "-k", "CCD-TEMP", "-k", "FILTER", "glitch.pxf", "a.pxf",
                   cwd=night).stdout.decode().splitlines()
    assert text[1].split() == ["glitch.pxf", "[malformed-value]", "R", "Bessell"]
    assert text[2].split() == ["a.pxf", "-40.25", "R", "Bessell"]
    # A key named "marks" keeps its column; the marks take another name.
    named = run_pxf("info", "--table", "--format", "csv", "--no-file", "-k", "marks", "-k", "CCD-TEMP", "glitch.pxf",
                    cwd=night)
    assert named.stdout.decode().splitlines()[:2] == ["marks,CCD-TEMP,_marks", ",,CCD-TEMP: malformed-value"]


def test_the_sheet_pictures_and_marks_it(night):
    run = run_pxf("sheet", ".", "-o", "sheet", cwd=night)
    assert run.returncode == 0, run.stderr
    script = (night / "sheet" / "night.js").read_text()
    rows = {row["file"]: row for row in json.loads(script[script.index("{"):script.rindex("}") + 1])["rows"]}
    glitched = rows["./glitch.pxf"]
    assert glitched["pictures"] and (night / "sheet" / "thumbs" / f"{glitched['id']}.png").is_file()
    assert glitched["temperature"] is None and glitched["exposure"] == "12.5" and glitched["filter"] == "R Bessell"
    assert glitched["marks"] == {"temperature": "malformed-value"}
    assert glitched["errors"] == [] and [w["code"] for w in glitched["warnings"]] == ["malformed-value"]
    assert rows["./a.pxf"]["marks"] == {} and rows["./a.pxf"]["temperature"] == "-40.25"


def test_combine_counts_it_in(night):
    run = run_pxf("combine", "glitch.pxf", "a.pxf", "b.pxf", "--method", "mean", "-o", "master.fits", cwd=night)
    assert run.returncode == 0, run.stderr
    assert warned_of_bad_line(run.stderr), run.stderr
    with fits.open(night / "master.fits") as master:
        assert master[0].header["NCOMBINE"] == 3
        frames = [pxf.open(night / name).read().astype(numpy.float64) for name in ("glitch.pxf", "a.pxf", "b.pxf")]
        assert numpy.allclose(master[0].data, numpy.mean(frames, axis=0))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        pixels = pxf.combine([night / "glitch.pxf", night / "a.pxf"], method="mean")
    assert numpy.allclose(pixels, numpy.mean(frames[:2], axis=0))
    told = [str(w.message) for w in caught]
    assert len(told) == 1 and told[0].startswith(f"{night / 'glitch.pxf'}:{BAD_LINE}: warning: ")
    assert told[0].endswith("[malformed-value]") and caught[0].filename == __file__


def test_python_opens_it_and_dask_stacks_the_night(night):
    with pxf.open(night / "glitch.pxf") as f:
        assert f.header["real10"] is None and f.header["CCD temperature"] is None
        assert f.lines[BAD_LINE - 1].value is None and f.header.single_precision("real10") is None
        assert f.header["real09"] == 12.5 and f.header["text25"] == "R Bessell"
        assert f.read().shape == (30, 40)
        assert [(x.line, x.severity, x.code) for x in f.check()] == [(BAD_LINE, "error", "malformed-value")]
    assert pxf.read_header(night / "glitch.pxf")["real10"] is None
    stack = pxf.dask.stack(sorted(str(p) for p in night.glob("*.pxf")))
    assert stack.shape == (3, 30, 40)
    assert numpy.array_equal(stack[2].compute(), pxf.read(night / "glitch.pxf"))
    table = pxf.table([night / "glitch.pxf"], keys=["CCD-TEMP", "FILTER"])
    assert bool(table["CCD-TEMP"].mask[0]) and table["FILTER"][0] == "R Bessell"


# What still stops a frame: a header cut before its geometry lines, a
# malformed width or height.  Each line is the stop, for every tool.
STOPS = {
    "cut": (frame_bytes()[:frame_bytes().index(b"image width")], line_of("image width"), "truncated-header"),
    "width": (frame_bytes({"image width": "40x"}), line_of("image width"), "malformed-value"),
    "height": (frame_bytes({"image height": "-----"}), line_of("image height"), "malformed-value"),
}


@pytest.mark.parametrize("name", STOPS)
def test_the_geometry_still_stops_the_frame(tmp_path, name):
    data, line, code = STOPS[name]
    path = tmp_path / f"{name}.pxf"
    path.write_bytes(data)
    error = f"{name}.pxf:{line}: error: "
    with pytest.raises(pxf.PxfError) as raised:
        pxf.open(path)
    assert (raised.value.line, raised.value.code) == (line, code)
    check = run_pxf("check", "-j", "1", path.name, cwd=tmp_path)
    assert check.returncode == 1 and f"\n{error}" in "\n" + check.stdout.decode()
    for arguments in (["export", "--image", "1", "-o", "out.fits"], ["info"], ["info", "--table"]):
        run = run_pxf(*arguments, path.name, cwd=tmp_path)
        assert run.returncode == 1 and run.stderr.decode().startswith(error), (arguments, run.stderr)
        assert "the rest of the frame is used" not in run.stderr.decode()
    assert not (tmp_path / "out.fits").exists()
    combine = run_pxf("combine", path.name, "-o", "m.fits", cwd=tmp_path)
    assert combine.returncode == 1 and combine.stderr.decode().startswith(error)
    with pytest.raises(pxf.PxfError):
        pxf.dask.stack([str(path)])
    sheet = run_pxf("sheet", path.name, "-o", "sheet", cwd=tmp_path)
    script = (tmp_path / "sheet" / "night.js").read_text()
    row = json.loads(script[script.index("{"):script.rindex("}") + 1])["rows"][0]
    assert sheet.returncode == 1 and not row["pictures"] and code in [e["code"] for e in row["errors"]]
