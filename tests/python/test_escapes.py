"""What the package shows a person escapes the control bytes of names and
header texts, as pxf shows file names; the exception's members keep the
bytes as they are."""
import os

import numpy
import pytest

import pxf
import pxf.dask
from conftest import write_pxf

def shown_to_a_person(text):
    """No byte that a terminal acts on: every character printable."""
    return all(character.isprintable() for character in text)


@pytest.fixture
def folder(tmp_path):
    return tmp_path


NAMES = [("clear\x1b[2J.pxf", "clear\\x1B[2J.pxf"), ("two\nlines.pxf", "two\\n" "lines.pxf"),
         (b"latin\xe9\x9b.pxf", "latin\\xE9\\x9B.pxf"), ("\u00e9t\u00e9 \u2603.pxf", "\u00e9t\u00e9 \u2603.pxf")]


@pytest.mark.parametrize("name, shown", NAMES, ids=["ESC", "LF", "no UTF-8", "UTF-8 kept"])
def test_an_error_shows_the_name_and_text_escaped_and_keeps_them(folder, name, shown):
    path = os.path.join(os.fsencode(folder) if isinstance(name, bytes) else str(folder), name)
    with open(path, "wb") as out:
        out.write(write_pxf(folder / "plain.pxf", numpy.zeros((1, 2, 3), numpy.uint16), "u\x1b[31m\x9b16")
                  .read_bytes())
    where = os.path.join(str(folder), shown)
    with pxf.open(path) as f:
        assert f.pixel_type.encode("utf-8", "surrogateescape") == b"u\x1b[31m\x9b16"
        assert shown_to_a_person(repr(f)) and "u\\x1B[31m\\x9B16" in repr(f)
        with pytest.raises(pxf.PxfError) as raised:
            f.read(1)
    error = raised.value
    assert str(error) == f'{where}:37: pixel_type "u\\x1B[31m\\x9B16" gives pixel_bits 0: no image can be read'
    assert (error.filename, error.line, error.code) == (path, 37, "unknown-pixel-type")
    assert error.text.encode("utf-8", "surrogateescape") == \
        b'pixel_type "u\x1b[31m\x9b16" gives pixel_bits 0: no image can be read'


def test_a_header_error_and_the_header_escape_them(folder):
    data = write_pxf(folder / "plain.pxf", numpy.zeros((1, 2, 3), numpy.uint16)).read_bytes()
    data = data.replace(b"instrument =", b"camera\x1b]0;owned\x07 =")
    path = folder / "title\x1b.pxf"
    path.write_bytes(data)
    header = pxf.read_header(path)
    assert header.line(2).name == "camera\x1b]0;owned\x07"
    assert shown_to_a_person(repr(header).replace("\n", "")) and "camera\\x1B]0;owned\\x07" in repr(header)
    # A height that cannot be read stops the open.
    path.write_bytes(data.replace(b"height = 2", b"height = \x1b2"))
    with pytest.raises(pxf.PxfError) as raised:
        pxf.open(path)
    assert raised.value.filename == str(path) and raised.value.code == "malformed-value"
    assert shown_to_a_person(str(raised.value)) and str(raised.value).startswith(f"{folder}/title\\x1B.pxf:12: ")


def test_a_stack_names_its_files_escaped(folder):
    first = write_pxf(folder / "a\x1b.pxf", numpy.zeros((1, 2, 3), numpy.uint16))
    other = write_pxf(folder / "b\n.pxf", numpy.zeros((1, 2, 4), numpy.uint16))
    with pytest.raises(ValueError) as raised:
        pxf.dask.stack([first, other])
    assert str(raised.value) == f"{folder}/b\\n.pxf: 4 x 2 u16 pixels, not 3 x 2 u16 as {folder}/a\\x1B.pxf"
