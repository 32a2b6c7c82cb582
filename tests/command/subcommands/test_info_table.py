"""pxf info --table: a row per file of a night, in aligned text, CSV (read
back by pandas) and JSON lines; its keys, its sort and its jobs.

    PXF_TOOL=PATH/TO/pxf /usr/bin/python3 -m pytest test_info_table.py
"""
import csv
import io
import json
import os
import subprocess
import sys

import numpy
import pandas
import pytest
from astropy.stats import mad_std, sigma_clipped_stats
from astropy.table import Table

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
from night import frame_bytes  # noqa: E402


def pxf(*arguments, cwd):
    return subprocess.run([os.environ["PXF_TOOL"], "info", *arguments], capture_output=True, cwd=cwd, check=False)


# The night: name, its changed lines, and what its row says.  Exposures
# whose order as texts is not their order as numbers; a filter with a
# comma and one with a quote; a frame whose second image is cut.
FRAMES = [
    ("a.pxf", {"exposure time (s)": "300.0", "filter": "R Bessell", "airmass": "1.0834",
               "date": "2026-11-30T21:14:05"}, {}),
    ("b.pxf", {"exposure time (s)": "5.", "filter": "B, wide", "airmass": "2.5",
               "detector temperature (C)": "-39.5"}, {}),
    ("c.pxf", {"exposure time (s)": "30.25", "filter": 'H"alpha', "airmass": "1.2E0"}, {}),
    ("d.pxf", {"exposure time (s)": "0.001"}, {"images": 1}),
]


@pytest.fixture
def night(tmp_path):
    for name, changes, shape in FRAMES:
        (tmp_path / name).write_bytes(frame_bytes(changes, **shape))
    return tmp_path


def test_text_is_aligned_with_the_values_as_written(night):
    run = pxf("--table", ".", cwd=night)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.decode().splitlines()
    assert lines[0].split() == ["file", "DATE-OBS", "EXPTIME", "FILTER", "AIRMASS", "CCD-TEMP", "size", "images",
                                "verdict"]
    assert lines[1].split("  ")[0] == "./a.pxf"
    # Texts begin where their heading begins; numbers end where it ends.
    filter_at, exposure_end = lines[0].index("FILTER"), lines[0].index("EXPTIME") + len("EXPTIME")
    for line, (name, changes, _) in zip(lines[1:], FRAMES):
        assert line[filter_at:].startswith(changes.get("filter", "R Bessell")), line
        assert line[exposure_end - 1] != " " and line[exposure_end] == " ", line
        exposure = line[:exposure_end].split()[-1]
        assert float(exposure) == float(changes["exposure time (s)"]), line
    assert "1.2" in lines[3] and "-39.5" in lines[2] and "40x30" in lines[1]
    # The single-exposure frame checks clean; 5. reads as 5.0, not 5.
    assert lines[2].split()[2] == "5.0"


def test_csv_reads_back_in_pandas_with_its_types(night):
    run = pxf("--table", "--format", "csv", ".", cwd=night)
    assert run.returncode == 0, run.stderr
    text = run.stdout.decode()
    # RFC 4180: CRLF after every record, quotes doubled inside quotes.
    assert text.count("\r\n") == len(FRAMES) + 1 and "\n" not in text.replace("\r\n", "")
    assert '"B, wide"' in text and '"H""alpha"' in text
    table = pandas.read_csv(io.StringIO(text))
    assert list(table.columns) == ["file", "DATE-OBS", "EXPTIME", "FILTER", "AIRMASS", "CCD-TEMP", "size", "images",
                                   "verdict", "marks"]
    assert table["EXPTIME"].dtype == "float64" and table["AIRMASS"].dtype == "float64"
    assert table["images"].dtype == "int64" and table["FILTER"].dtype == object
    assert list(table["EXPTIME"]) == [300.0, 5.0, 30.25, 0.001]
    assert list(table["FILTER"]) == ["R Bessell", "B, wide", 'H"alpha', "R Bessell"]
    assert list(table["images"]) == [2, 2, 2, 1]
    assert list(table["AIRMASS"]) == [1.0834, 2.5, 1.2, 1.0834]
    assert pandas.to_datetime(table["DATE-OBS"]).iloc[0] == pandas.Timestamp("2026-11-30T21:14:05")
    assert list(csv.reader(io.StringIO(text)))[2][3] == "B, wide"


def test_jsonl_has_a_typed_object_a_line(night):
    run = pxf("--table", "--format", "jsonl", "-k", "file", "-k", "EXPTIME", "-k", "filter", "-k", "OBJECT",
              "-k", "images", ".", cwd=night)
    assert run.returncode == 0, run.stderr
    rows = [json.loads(line) for line in run.stdout.decode().splitlines()]
    assert [list(row) for row in rows] == [["file", "EXPTIME", "filter", "OBJECT", "images"]] * len(FRAMES)
    assert rows[1] == {"file": "./b.pxf", "EXPTIME": 5.0, "filter": "B, wide", "OBJECT": None, "images": 2}
    assert isinstance(rows[0]["images"], int) and isinstance(rows[0]["EXPTIME"], float)


def test_keys_name_fields_keywords_lines_and_statistics(night):
    keys = ["real09", "exposure time (s)", "Exposure Time (S)", "exptime", "CCD-TEMP", "text02", "width",
            "bytes", "median", "clipped_mean", "saturated", "no such line"]
    run = pxf("--table", "--format", "csv", *[a for key in keys for a in ("-k", key)], "a.pxf", cwd=night)
    assert run.returncode == 0, run.stderr
    heading, row = list(csv.reader(io.StringIO(run.stdout.decode())))
    # Led by the file, which -k does not name.
    assert heading == ["file"] + keys + ["marks"]
    # Image 1 is 500 + 3x + 7y + 11 over 40 x 30, no value beyond 3 sigma.
    image = 511 + 3 * numpy.arange(40)[None, :] + 7 * numpy.arange(30)[:, None]
    assert row == ["a.pxf", "300.0", "300.0", "300.0", "300.0", "-40.25", "VORNE-1 wide field camera", "40",
                   str(os.path.getsize(night / "a.pxf")), repr(float(numpy.median(image))),
                   repr(float(image.mean())), "0", "", ""]


def test_sort_by_numbers_then_texts_then_nothing(night):
    (night / "e.pxf").write_bytes(frame_bytes({"exposure time (s)": "1.5x"}))  # malformed: no value
    run = pxf("--table", "--format", "csv", "-k", "file", "--sort", "EXPTIME", ".", cwd=night)
    assert run.returncode == 0, run.stderr
    files = [row[0] for row in list(csv.reader(io.StringIO(run.stdout.decode())))[1:]]
    assert files == ["./d.pxf", "./b.pxf", "./c.pxf", "./a.pxf", "./e.pxf"]
    by_filter = pxf("--table", "--format", "csv", "-k", "file", "--sort", "FILTER", ".", cwd=night)
    files = [row[0] for row in list(csv.reader(io.StringIO(by_filter.stdout.decode())))[1:]]
    assert files == ["./b.pxf", "./c.pxf", "./a.pxf", "./d.pxf", "./e.pxf"]


def test_files_that_do_not_read_are_rows_and_errors(night):
    (night / "cut.pxf").write_bytes(frame_bytes()[:300])
    (night / "none.pxf").write_bytes(b"no header here")
    run = pxf("--table", "--format", "csv", "-k", "file", "-k", "EXPTIME", "-k", "verdict",
              "cut.pxf", "missing.pxf", "none.pxf", "a.pxf", cwd=night)
    assert run.returncode == 1
    rows = list(csv.reader(io.StringIO(run.stdout.decode())))[1:]
    assert rows[0][0] == "cut.pxf" and rows[0][2] == "error"
    assert rows[1:] == [["missing.pxf", "", "error", ""], ["none.pxf", "", "error", ""], ["a.pxf", "300.0", "ok", ""]]
    errors = run.stderr.decode().splitlines()
    assert [line.split(":")[0] for line in errors] == ["cut.pxf", "missing.pxf", "none.pxf"]
    assert "[cannot-open]" in errors[1] and "[not-pxf]" in errors[2]


def test_jobs_give_the_order_of_one_job(night):
    for n in range(60):
        (night / f"n{n:03}.pxf").write_bytes(frame_bytes({"exposure time (s)": f"{n}.5"}))
    one = pxf("--table", "-j", "1", "-k", "file", "-k", "EXPTIME", "-k", "verdict", ".", cwd=night)
    many = pxf("--table", "-j", "6", "-k", "file", "-k", "EXPTIME", "-k", "verdict", ".", cwd=night)
    assert one.returncode == many.returncode == 0
    assert many.stdout == one.stdout and len(one.stdout.splitlines()) == 65


def test_sort_keeps_the_order_of_the_files_among_equal_values(tmp_path):
    # Enough rows that an unstable sort reorders ties (it sorts 16 or fewer
    # by insertion, which keeps them); given in no order of their names.
    exposures = {f"t{(n * 37) % 100:02}.pxf": ["10.", "2.5", "30."][n % 3] for n in range(60)}
    for name, exposure in exposures.items():
        (tmp_path / name).write_bytes(frame_bytes({"exposure time (s)": exposure}))
    given = list(exposures)
    expected = sorted(given, key=lambda name: float(exposures[name]))
    for jobs in ["1", "4"]:
        run = pxf("--table", "--format", "csv", "-j", jobs, "-k", "file", "--sort", "EXPTIME", *given, cwd=tmp_path)
        assert run.returncode == 0, run.stderr
        assert [row[0] for row in list(csv.reader(io.StringIO(run.stdout.decode())))[1:]] == expected


def test_keywords_are_keys_in_any_case(night):
    # A date as the camera writes it, which the FITS card would write
    # otherwise (2026-11-30T21:14:05): the line's value, in every case.
    (night / "s.pxf").write_bytes(frame_bytes({"date": "2026-11-30 21:14:05"}))
    keys = ["DATE-OBS", "date-obs", "Date-Obs", "EXPTIME", "exptime", "CCD-TEMP", "ccd-temp", "FILTER", "filter",
            "AIRMASS", "AirMass"]
    run = pxf("--table", "--format", "jsonl", "--no-file", *[a for key in keys for a in ("-k", key)], "a.pxf",
              "b.pxf", "s.pxf", cwd=night)
    assert run.returncode == 0, run.stderr
    rows = [json.loads(line) for line in run.stdout.decode().splitlines()]
    assert [row["Date-Obs"] for row in rows] == ["2026-11-30T21:14:05"] * 2 + ["2026-11-30 21:14:05"]
    for row in rows:
        assert list(row) == keys
        for key in keys:
            assert row[key] is not None and row[key] == row[key.upper()], (key, row)


# Reals as lines write them (F20.6: no point, and six decimals are implied),
# what they are, and None where the line has no value (past a double).
REALS = [("1.0E39", 1e39), ("1.E39", 1e39), ("-1.0E39", -1e39), ("1.5E+300", 1.5e300), ("1.0E-300", 1e-300),
         ("2.2250738585072E-308", 2.2250738585072e-308), ("1.797693134862E308", 1.797693134862e308),
         ("1.8E308", None), ("-1.0E400", None), ("1.0E400", None), ("nan", None), ("inf", None),
         ("-0.0", 0.0), ("300.", 300.0), ("5", 5e-6), ("123456789.", 123456789.0), ("0.001", 0.001),
         ("1.5E-7", 1.5e-7), ("4.9E-324", "any"), ("1.e-500", "any")]


def test_every_real_is_a_json_and_csv_number(tmp_path):
    for n, (text, _) in enumerate(REALS):
        (tmp_path / f"r{n:02}.pxf").write_bytes(frame_bytes({"exposure time (s)": text}))

    def refused(what):
        raise AssertionError(f"{what} is no JSON number")

    run = pxf("--table", "--format", "jsonl", "-k", "file", "-k", "EXPTIME", ".", cwd=tmp_path)
    # JSON's own numbers only: no NaN or Infinity, every real with a point
    # or an exponent.
    rows = [json.loads(line, parse_constant=refused, parse_int=refused) for line in run.stdout.decode().splitlines()]
    assert len(rows) == len(REALS)
    csv_run = pxf("--table", "--format", "csv", "-k", "file", "-k", "EXPTIME", ".", cwd=tmp_path)
    column = pandas.read_csv(io.StringIO(csv_run.stdout.decode()))["EXPTIME"]
    assert column.dtype == "float64"
    for row, cell, (text, value) in zip(rows, column, REALS):
        if value == "any":
            assert row["EXPTIME"] is None or isinstance(row["EXPTIME"], float), (text, row)
        elif value is None:
            assert row["EXPTIME"] is None and numpy.isnan(cell), (text, row)
        else:
            assert row["EXPTIME"] == value == cell, (text, row, cell)


# Texts that a spreadsheet runs, or takes for what they are not, as a
# filter's value and a file's name, and some that it does not.
FORMULAS = ['=HYPERLINK("http://x.example")', "+1+cmd|' /C calc'!A0", "-2+3", "@SUM(A1:A9)",
            "=1", "'=1", "'quoted"]
HARMLESS = ["a=b", "x;=1", "1+2", "B, wide"]


def test_csv_neutralises_what_a_spreadsheet_runs(tmp_path):
    names = [f"{text[:6]}.pxf".replace("/", "_") for text in FORMULAS + HARMLESS]
    for name, text in zip(names, FORMULAS + HARMLESS):
        (tmp_path / name).write_bytes(frame_bytes({"filter": text, "detector temperature (C)": "-12.5"}))
    run = pxf("--table", "--format", "csv", "-k", "file", "-k", "FILTER", "-k", "CCD-TEMP", "-k", "=key", "--",
              *names, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    text = run.stdout.decode()
    records = text.split("\r\n")
    assert records[0] == "file,FILTER,CCD-TEMP,\"'=key\",marks"
    for record, name, value in zip(records[1:], names, FORMULAS):
        # In quotes, behind a '; the number stays bare.
        quoted = ['"\'' + cell.replace('"', '""') + '"' for cell in (name, value)]
        assert record == f"{quoted[0]},{quoted[1]},-12.5,,", record
    assert '"x;=1"' in text
    for read in (lambda: pandas.read_csv(io.StringIO(text), keep_default_na=False),
                 lambda: Table.read(text, format="ascii.csv").to_pandas()):
        table = read()
        assert table["CCD-TEMP"].dtype == "float64" and list(table["CCD-TEMP"]) == [-12.5] * len(names)
        assert list(table.columns) == ["file", "FILTER", "CCD-TEMP", "'=key", "marks"]
        for column, given in [("FILTER", FORMULAS + HARMLESS), ("file", names)]:
            # Dropping one leading ' of a text gives every text back; the '
            # is there only before what a spreadsheet would take.
            assert [t[1:] if t.startswith("'") else t for t in table[column]] == given
            assert [t.startswith("'") for t in table[column]] == [True] * len(FORMULAS) + [False] * len(HARMLESS)


def unescaped(shown):
    """A CSV text's bytes back from pxf's escapes."""
    out, at = bytearray(), 0
    named = {"\\": 0x5C, "t": 9, "r": 13, "n": 10, "0": 0}
    while at < len(shown):
        if shown[at] != "\\":
            out += shown[at].encode()
            at += 1
        elif shown[at + 1] == "x":
            out.append(int(shown[at + 2:at + 4], 16))
            at += 4
        else:
            out.append(named[shown[at + 1]])
            at += 2
    return bytes(out)


# Bytes of texts that looked alike when the backslash went as it is.
TEXTS = [b"a\tb", b"a\\tb", b"a\\\tb", b"C:\\data\\", b"\\x41", b"A", b"\xff\xfe", b"\\xFF\\xFE", b"\x1b[2J",
         "Ha\u00e9\u20ac".encode(), b"\\\\", b"\\", b"\t=cmd", b"\r=cmd"]


def test_csv_texts_read_back_to_their_bytes(tmp_path):
    for n, text in enumerate(TEXTS):
        frame = frame_bytes({"filter": "@@@@"}).replace(b"@@@@", text)
        (tmp_path / f"x{n:02}.pxf").write_bytes(frame)
    run = pxf("--table", "--format", "csv", "--no-file", "-k", "FILTER", ".", cwd=tmp_path)
    cells = [row[0] for row in list(csv.reader(io.StringIO(run.stdout.decode("utf-8"))))[1:]]
    assert [unescaped(cell) for cell in cells] == TEXTS
    assert len(set(cells)) == len(TEXTS)


@pytest.mark.parametrize("arguments", [["-k", "file", "a.pxf"], ["--table", "--json", "a.pxf"],
                                       ["--table", "--format", "xml", "a.pxf"]])
def test_usage_errors(night, arguments):
    run = pxf(*arguments, cwd=night)
    assert run.returncode == 2 and run.stdout == b""


# Keys that head no table: each a usage error that says why.  (Keys that
# differ in case only are two columns, as in the tests above.)
@pytest.mark.parametrize("arguments, message", [
    (["-k", ""], "--key: a key is empty"),
    (["-k", "file", "-k", ""], "--key: a key is empty"),
    (["--sort", ""], "--sort: a key is empty"),
    (["--format", "jsonl", "-k", "file", "-k", "EXPTIME", "-k", "file"], '--key: the key "file" is given twice'),
])
def test_keys_that_head_no_table(night, arguments, message):
    run = pxf("--table", *arguments, "a.pxf", cwd=night)
    assert (run.returncode, run.stdout) == (2, b""), run.stderr
    assert message in run.stderr.decode()


def test_a_date_that_does_not_read_or_agree_makes_the_verdict_a_warning(tmp_path):
    frames = {"a.pxf": {"date": "01.13.2026"}, "b.pxf": {"julian date": "2461010.5"}, "c.pxf": {}}
    for name, changes in frames.items():
        (tmp_path / name).write_bytes(frame_bytes(changes))
    result = pxf("--table", "--format", "jsonl", "-k", "file", "-k", "verdict", ".", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    rows = [json.loads(line) for line in result.stdout.decode().splitlines()]
    assert [(row["file"], row["verdict"]) for row in rows] == [
        ("./a.pxf", "warning"), ("./b.pxf", "warning"), ("./c.pxf", "ok")]


def test_statistics_have_the_digits_of_their_precision(tmp_path):
    # Pixels whose mean and deviations have no short decimal; a line's
    # value with more digits than a float holds.
    pixels = numpy.array([[500, 503, 517, 601, 502], [499, 530, 1000, 511, 505], [498, 507, 512, 509, 65535]],
                         numpy.uint16)
    header = frame_bytes({"exposure time (s)": "12.3456789012345"}, images=0, width=5, height=3)
    (tmp_path / "f.pxf").write_bytes(header + pixels.tobytes())
    estimates = ["mean", "std", "mad_std", "clipped_mean", "clipped_std"]
    keys = estimates + ["median", "clipped_median", "EXPTIME"]
    run = pxf("--table", "--format", "jsonl", *[a for key in keys for a in ("-k", key)], "f.pxf", cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    row = json.loads(run.stdout)
    values = pixels.astype(numpy.float64).ravel()
    mean, median, std = sigma_clipped_stats(values)
    exact = {"mean": values.mean(), "std": values.std(), "mad_std": mad_std(values), "clipped_mean": mean,
             "clipped_std": std}
    line = run.stdout.decode()
    for key in estimates:
        # As astropy prints a float32 column: the digits a float holds.
        shown = Table({key: [numpy.float32(exact[key])]}).pformat()[2].strip()
        assert f'"{key}": {shown},' in line, (key, shown, line)
        assert row[key] == float(shown) and len(shown.replace(".", "")) <= 9
    # The medians are exact, and a line's value is as written.
    assert row["median"] == numpy.median(values) and row["clipped_median"] == median
    assert '"EXPTIME": 12.3456789012345}' in line


@pytest.mark.parametrize("arguments, columns", [
    (["-k", "EXPTIME", "-k", "FILTER"], ["file", "EXPTIME", "FILTER"]),  # each row says which file it is
    (["--no-file", "-k", "EXPTIME", "-k", "FILTER"], ["EXPTIME", "FILTER"]),
    (["-k", "EXPTIME", "-k", "file"], ["EXPTIME", "file"]),  # where -k puts it
    (["--no-file", "-k", "file", "-k", "EXPTIME"], ["file", "EXPTIME"]),
    ([], ["file", "DATE-OBS", "EXPTIME", "FILTER", "AIRMASS", "CCD-TEMP", "size", "images", "verdict"]),
    (["--no-file"], ["DATE-OBS", "EXPTIME", "FILTER", "AIRMASS", "CCD-TEMP", "size", "images", "verdict"]),
])
def test_the_file_leads_unless_left_out(night, arguments, columns):
    run = pxf("--table", "--format", "csv", *arguments, "a.pxf", cwd=night)
    assert run.returncode == 0, run.stderr
    heading, row = list(csv.reader(io.StringIO(run.stdout.decode())))
    assert heading == columns + ["marks"]
    assert ("file" in columns) == ("a.pxf" in row)
    text = pxf("--table", *arguments, "a.pxf", cwd=night).stdout.decode().splitlines()
    assert text[0].split() == columns
