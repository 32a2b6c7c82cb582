"""pxf info's JSON of a file is the same whatever files come before it in
the run: the writer and the objects of the header lines that one process
keeps from file to file never carry a file's bytes into the next.

    PXF_TOOL=PATH/TO/pxf /usr/bin/python3 -m pytest test_info_files_apart.py
"""
import json
import os

import pytest

import run_files
from run_files import header_lines, pxf, pxf_bytes, write


def changed(changes):
    """A sound file with the lines of changes (number: bytes) in place of
    its own; None drops the line and every one after it."""
    lines = header_lines(5, 4, "u16")
    for number, line in changes.items():
        lines[number - 1] = line
    if None in lines:
        lines = lines[: lines.index(None)]
        return b"".join(line + b"\n" for line in lines)
    return pxf_bytes(lines, run_files.test_images(5, 4, "u16", 2))


# Each differs from the plain file, or from the file before it, in what
# one line's object shows: its value, its name, the sign of a zero, the
# bits of a real, bytes of no valid UTF-8, a missing "=", a header that
# stops early, a long report beside a short one.
FILES = {
    "plain": changed({}),
    "text": changed({2: b"field 02 = another text"}),
    "text_long": changed({2: b"field 02 = " + "\u00e9".encode() * 39, 5: b"field 05 = \x01\t\"\\"}),
    "integer": changed({3: b"field 03 = -7"}),
    "real": changed({9: b"field 09 = 9.9251"}),
    # The same single-precision value, two doubles.
    "float_the_same": changed({9: b"field 09 = 1.0000001"}),
    "double_apart": changed({9: b"field 09 = 1.00000011"}),
    "zero": changed({9: b"field 09 = 0.0"}),
    "negative_zero": changed({9: b"field 09 = -0.0"}),
    "name": changed({9: b"exposure = 9.925"}),
    "name_bytes": changed({9: b"expo\xffsure = 9.925", 2: b"field 02 = \xfe"}),
    "no_equals": changed({10: b"field 10 10.1025"}),
    "malformed": changed({10: b"field 10 = 1x"}),
    "stops_early": changed({20: None}),
    "not_pxf": b"not a PXF file\n",
}
# Every file after every other, so that each line's object follows one of
# the same place that differs.
ORDER = [name for first in FILES for name in FILES if name != first for name in (first, name)]


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    root = str(tmp_path_factory.mktemp("apart"))
    for name, data in FILES.items():
        write(os.path.join(root, name + ".pxf"), data)
    return root


def object_lines(out, form):
    """The line of each file's object, without the comma of an array."""
    lines = out.splitlines()
    lines = lines[:-1] if form == "jsonl" else lines[1:-1]
    return [line.rstrip(b",") for line in lines]


@pytest.mark.parametrize("form", [["--format", "jsonl"], ["--json"], ["--json", "--stats"]], ids=" ".join)
def test_a_files_object_is_the_same_after_any_other(files, form):
    kind = "jsonl" if form[-1] == "jsonl" else "json"
    alone = {}
    for name in FILES:
        _, out, _ = pxf("info", "-j", "1", *form, name + ".pxf", cwd=files)
        [alone[name]] = object_lines(out, kind)
    _, out, _ = pxf("info", "-j", "1", *form, *[name + ".pxf" for name in ORDER], cwd=files)
    seen = object_lines(out, kind)
    assert len(seen) == len(ORDER)
    for name, line in zip(ORDER, seen):
        assert line == alone[name], name
    # Each is a whole object of its own file.
    assert [json.loads(line)["file"] for line in seen] == [name + ".pxf" for name in ORDER]
