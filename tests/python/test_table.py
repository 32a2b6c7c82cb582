"""pxf.table(): the table of `pxf info --table` as an astropy Table, equal
to the command's, its types, its masks and its filtering."""
import io
import math

import numpy
import pandas
import pytest
from astropy.table import Table

import pxf
from conftest import run_pxf
from night import frame_bytes

KEYS = ["file", "EXPTIME", "FILTER", "AIRMASS", "images", "verdict", "real09", "observer", "median", "saturated"]


@pytest.fixture
def night(tmp_path):
    frames = {
        "a.pxf": {"exposure time (s)": "300.0", "filter": "R", "airmass": "1.0834"},
        "b.pxf": {"exposure time (s)": "5.", "filter": "B, wide", "observer": 'Ann "A" Berg'},
        "c.pxf": {"exposure time (s)": "1.5x"},  # line 9 has no value, the rest reads
        "sub/d.pxf": {"exposure time (s)": "0.001", "filter": "R"},
    }
    for name, changes in frames.items():
        (tmp_path / name).parent.mkdir(exist_ok=True)
        (tmp_path / name).write_bytes(frame_bytes(changes))
    (tmp_path / "e.pxf").write_bytes(b"not a PXF file")
    return tmp_path


def command_table(paths, keys):
    arguments = [a for key in keys for a in ("-k", key)]
    run = run_pxf("info", "--table", "--format", "csv", *arguments, *map(str, paths))
    return pandas.read_csv(io.StringIO(run.stdout.decode()), keep_default_na=False, na_values=[""])


def test_table_equals_the_commands(night):
    table = pxf.table([night], keys=KEYS)
    assert isinstance(table, Table) and table.colnames == KEYS
    theirs = command_table([night], KEYS)
    ours = table.to_pandas()
    assert len(ours) == len(theirs) == 5
    for key in KEYS:
        for n, (mine, command) in enumerate(zip(ours[key], theirs[key])):
            if isinstance(command, float) and math.isnan(command):
                assert table[key].mask[n], (key, n)
            else:
                assert mine == command, (key, n)


def test_columns_have_the_values_types_and_masks(night):
    table = pxf.table(str(night / path) for path in ["a.pxf", "b.pxf", "c.pxf", "e.pxf"])
    assert table.colnames == list(pxf.DEFAULT_TABLE_KEYS)
    assert table["EXPTIME"].dtype == numpy.float64 and table["images"].dtype == numpy.int64
    assert list(table["EXPTIME"].filled(-1)) == [300.0, 5.0, -1, -1]
    assert list(table["FILTER"].filled("?")) == ["R", "B, wide", "R Bessell", "?"]
    assert list(table["verdict"]) == ["ok", "ok", "error", "error"]
    # Filtering is the Table's own.
    assert list(table[table["FILTER"] == "R"]["file"]) == [str(night / "a.pxf")]


def test_arguments(night):
    with pytest.raises(TypeError):
        pxf.table([night], keys=[9])
    with pytest.raises(ValueError, match='the key "file" is given twice'):
        pxf.table([night], keys=["file", "EXPTIME", "file"])
    with pytest.raises(ValueError, match="a key is empty"):
        pxf.table([night], keys=["file", ""])
    assert len(pxf.table(night / "a.pxf", keys=["file"])) == 1
