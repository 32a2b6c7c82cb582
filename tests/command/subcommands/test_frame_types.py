"""Frame types: the type of a frame from its IMAGETYP in a camera's words,
or from a rule file for a camera that writes none; pxf info --table
--where selecting rows, and --format paths feeding --files-from.

    PXF_TOOL=PATH/TO/pxf /usr/bin/python3 -m pytest test_frame_types.py
"""
import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
from night import frame_bytes  # noqa: E402


def pxf(*arguments, cwd, stdin=None):
    return subprocess.run([os.environ["PXF_TOOL"], *map(str, arguments)], capture_output=True, cwd=cwd, check=False,
                          input=stdin)


# name, changed lines, the type the table gives it with the rules below.
FRAMES = [
    # Their own words, which come before any rule (b2's exposure is 0).
    ("b1.pxf", {"observer": ("image type", "Bias Frame"), "exposure time (s)": "0.0"}, "bias"),
    ("d1.pxf", {"observer": ("IMAGETYP", "DARK"), "exposure time (s)": "300.0"}, "dark"),
    ("f1.pxf", {"observer": ("frame type", "Flat Field"), "filter": "V"}, "flat"),
    ("l0.pxf", {"observer": ("frametype", "Light Frame"), "exposure time (s)": "0.0"}, "light"),
    # None of their own: by exposure, by object, by folder, the first rule
    # that holds; none at all.
    ("b2.pxf", {"exposure time (s)": "0.0"}, "bias"),
    ("d2.pxf", {"observer": ("object", "Dark"), "exposure time (s)": "0.0"}, "bias"),
    ("d3.pxf", {"observer": ("object", "DARK"), "exposure time (s)": "60.0"}, "dark"),
    ("flats/f2.pxf", {"filter": "V"}, "flat"),
    ("l1.pxf", {"filter": "V", "exposure time (s)": "60.0"}, "light"),
    ("l2.pxf", {"filter": "R", "exposure time (s)": "60.0"}, "light"),
    ("odd.pxf", {"observer": ("image type", "focus"), "exposure time (s)": "2.0"}, None),
]

RULES = """# a camera that writes no type
bias: EXPTIME = 0
dark: OBJECT = dark   # in any case
flat: folder = FLATS
light: EXPTIME = 60
"""


@pytest.fixture
def night(tmp_path):
    (tmp_path / "flats").mkdir()
    for name, changes, _ in FRAMES:
        (tmp_path / name).write_bytes(frame_bytes(changes, images=1))
    (tmp_path / "rules").write_text(RULES)
    return tmp_path


def rows(run):
    assert run.returncode == 0, run.stderr
    return [line.split() for line in run.stdout.decode().splitlines()[1:]]


def test_each_frame_has_its_type_from_its_words_else_the_rules(night):
    table = rows(pxf("info", "--table", "-k", "file", "-k", "type", "--types", "rules", *[f for f, _, _ in FRAMES],
                     cwd=night))
    assert [(row[0], row[1] if len(row) > 1 else None) for row in table] == [(f, t) for f, _, t in FRAMES]
    # Without rules, only the frames' own words give a type.
    table = rows(pxf("info", "--table", "-k", "file", "-k", "type", *[f for f, _, _ in FRAMES], cwd=night))
    assert [row[1] if len(row) > 1 else None for row in table] == ["bias", "dark", "flat", "light"] + [None] * 7


@pytest.mark.parametrize("where, found", [
    # Numbers as numbers (60 is 60.0), texts in any case, all must hold.
    (["EXPTIME=60"], ["d3.pxf", "l1.pxf", "l2.pxf"]),
    (["type=LIGHT", "FILTER=v"], ["l1.pxf"]),
    (["type=flat"], ["f1.pxf", "flats/f2.pxf"]),
    (["EXPTIME=6e1", "type=dark"], ["d3.pxf"]),
    (["FILTER=6"], []),
])
def test_where_selects_the_rows_that_hold_every_condition(night, where, found):
    conditions = [a for w in where for a in ("--where", w)]
    run = pxf("info", "--table", "--types", "rules", *conditions, "--format", "paths", *[f for f, _, _ in FRAMES],
              cwd=night)
    assert (run.returncode, run.stdout.decode().splitlines()) == (0, found), run.stderr
    run = pxf("info", "--table", "--types", "rules", *conditions, "--format", "paths0", *[f for f, _, _ in FRAMES],
              cwd=night)
    assert run.stdout.decode().split("\0") == found + [""] if found else run.stdout == b""


def test_paths_feed_the_files_from_of_combine_and_export(night):
    biases = pxf("info", "--table", "--types", "rules", "--where", "type=bias", "--format", "paths0", ".", cwd=night)
    made = pxf("combine", "--files-from", "-", "--null", "-o", "bias.fits", cwd=night, stdin=biases.stdout)
    assert made.returncode == 0, made.stderr
    from astropy.io import fits
    history = [str(h) for h in fits.getheader(night / "bias.fits")["HISTORY"]]
    assert sorted(h for h in history if h.startswith("pxf combine: ")) == \
        ["pxf combine: ./b1.pxf", "pxf combine: ./b2.pxf", "pxf combine: ./d2.pxf"]
    lights = pxf("info", "--table", "--types", "rules", "--where", "type=light", "--where", "EXPTIME=60",
                 "--format", "paths", ".", cwd=night)
    (night / "out").mkdir()
    done = pxf("export", "--files-from", "-", "--image", "1", "--plain-names", "--format", "fits", "-o", "out/", cwd=night, stdin=lights.stdout)
    assert done.returncode == 0, done.stderr
    assert sorted(os.listdir(night / "out")) == ["l1.fits", "l2.fits"]


@pytest.mark.parametrize("text, line, why", [
    ("bias: EXPTIME = 0\nbogus: EXPTIME = 1\n", 2, '"bogus" is no type of frame'),
    ("# one\n\nflat folder = flats\n", 3, 'a rule is "TYPE: KEY = VALUE"'),
    ("dark: = 5\n", 1, "no key before"),
    ("dark: EXPTIME =\n", 1, "no value after"),
])
def test_a_rule_that_is_none_is_refused_with_its_file_and_line(night, text, line, why):
    (night / "bad").write_text(text)
    run = pxf("info", "--table", "--types", "bad", ".", cwd=night)
    assert run.returncode == 2 and f"--types: bad:{line}: {why}" in run.stderr.decode(), run.stderr
