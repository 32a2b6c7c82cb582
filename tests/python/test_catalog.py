"""pxf.catalog: the catalogue of pxf catalog asked from Python as an
astropy Table or a pandas DataFrame, and kept up to date by update()."""
import os
import subprocess

import numpy
import pandas
import pytest

import pxf
from night import write_frame

NIGHT = {
    "a.pxf": {"exposure time (s)": "300.0", "filter": "R", "date": "2026-03-01T21:14:05"},
    "b.pxf": {"exposure time (s)": "30.", "filter": "V", "date": "2026-03-02T01:00:00"},
    "c.pxf": {"exposure time (s)": "90.5", "filter": "R", "date": "2025-12-31T23:59:59", 18: ("unknown", "1.85")},
}


@pytest.fixture
def archive(tmp_path):
    for name, changes in NIGHT.items():
        write_frame(tmp_path / name, changes, images=1, width=8, height=6)
    return tmp_path


def test_update_then_query_as_a_table_and_a_data_frame(archive):
    catalogue = pxf.catalog(archive / "archive.db")
    assert catalogue.update([archive]) == "3 files: 3 new, 0 changed, 0 gone, 0 unchanged"
    assert catalogue.update(archive) == "3 files: 0 new, 0 changed, 0 gone, 3 unchanged"
    table = catalogue.query("FILTER=R", keys=["path", "EXPTIME", "DATE-OBS", "GAIN", "width", "verdict"])
    assert [os.path.basename(path) for path in table["path"]] == ["a.pxf", "c.pxf"]
    assert table["EXPTIME"].dtype == numpy.float64 and list(table["EXPTIME"]) == [300.0, 90.5]
    assert table["width"].dtype == numpy.int64 and list(table["width"]) == [8, 8]
    assert list(table["DATE-OBS"]) == ["2026-03-01T21:14:05", "2025-12-31T23:59:59"]
    # A value that is none is masked.
    assert table["GAIN"].mask.tolist() == [False, True] and table["GAIN"][0] == 1.85
    frame = catalogue.query("DATE-OBS>=2026", "EXPTIME<100", pandas=True)
    assert isinstance(frame, pandas.DataFrame) and list(frame.columns) == list(pxf.DEFAULT_CATALOG_KEYS)
    assert [os.path.basename(path) for path in frame["path"]] == ["b.pxf"]
    assert catalogue.paths("EXPTIME>=90.5") == [str(archive / "a.pxf"), str(archive / "c.pxf")]
    # The command asks the same catalogue the same way.
    run = subprocess.run([os.environ["PXF_TOOL"], "catalog", str(archive / "archive.db"), "--where", "EXPTIME>=90.5",
                          "--format", "paths"], capture_output=True, check=True)
    assert run.stdout.decode().splitlines() == catalogue.paths("EXPTIME>=90.5")


def test_update_marks_gone_and_reads_again_with_stats(archive):
    catalogue = pxf.catalog(str(archive / "archive.db"))
    catalogue.update([str(archive)])
    (archive / "b.pxf").unlink()
    assert catalogue.update([str(archive)], stats=True) == "3 files: 0 new, 2 changed, 1 gone, 0 unchanged"
    assert catalogue.paths() == [str(archive / "a.pxf"), str(archive / "c.pxf")]


@pytest.mark.parametrize("where, keys, error", [
    (["EXPTIME"], None, ValueError),
    (["EXPTIME>soon"], None, ValueError),
    ([], ["no such key"], ValueError),
    ([], ["path", "path"], ValueError),
    ([1], None, TypeError),
    ([], [1], TypeError),
])
def test_questions_that_cannot_be_asked(archive, where, keys, error):
    catalogue = pxf.catalog(archive / "archive.db")
    catalogue.update([archive])
    with pytest.raises(error):
        catalogue.query(*where, keys=keys)


def test_catalogues_that_cannot_be_opened(archive):
    with pytest.raises(FileNotFoundError):
        pxf.catalog(archive / "none.db").query()
    (archive / "text.db").write_text("no database" * 100)
    with pytest.raises(OSError):
        pxf.catalog(archive / "text.db").query()
    with pytest.raises(FileNotFoundError):
        pxf.catalog(archive / "archive.db").update([archive / "none.pxf"])
    with pytest.raises(TypeError):
        pxf.catalog(3)
