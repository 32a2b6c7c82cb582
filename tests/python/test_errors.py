"""Each bad input with the exception it must raise and what it must say."""
import errno
import os
import subprocess
import sys
import tempfile

import numpy
import pytest

import pxf
from conftest import SAMPLE, TESTS, check_lines, finding_line, info_json, write_pxf

DATA = os.path.join(TESTS, "data")
CHECK = os.path.join(TESTS, "check")


@pytest.mark.parametrize("path, line, code", [
    (os.path.join(CHECK, "ends_in_header.pxf"), 25, "truncated-header"),  # the header cut short
    (os.path.join(DATA, "empty.pxf"), 0, "not-pxf"),
    (os.path.join(CHECK, "png.pxf"), 0, "not-pxf"),  # another format's file
    (os.path.join(CHECK, "zeros.pxf"), 0, "not-pxf"),
    (os.path.join(CHECK, "no_lf.pxf"), 0, "not-pxf"),
    (os.path.join(CHECK, "blanks.pxf"), 0, "not-pxf"),  # all its lines read, none is a header line
    (os.path.join(CHECK, "zero_lines.pxf"), 0, "not-pxf"),
    (os.path.join(CHECK, "malformed_integer.pxf"), 11, "malformed-value"),
    # The width a long line moves (it moves the value of line 6 too, which
    # alone would be read past).
    (os.path.join(CHECK, "long_line.pxf"), 11, "malformed-value"),
    (os.path.join(DATA, "crlf.pxf"), 1, "crlf-header"),
], ids=lambda case: os.path.basename(case) if isinstance(case, str) and "/" in case else str(case))
def test_a_header_that_cannot_be_read_through(path, line, code):
    with pytest.raises(pxf.PxfError) as raised:
        pxf.open(path)
    error = raised.value
    assert isinstance(error, ValueError)
    assert (error.filename, error.line, error.code) == (path, line, code)
    # One of pxf check's errors, the one pxf info gives.
    assert finding_line(path, line, "error", error.text, code) in check_lines(path)
    assert info_json(path)["error"]["text"] == error.text
    assert str(error) == (f"{path}:{line}: {error.text}" if line else f"{path}: {error.text}")
    with pytest.raises(pxf.PxfError):
        pxf.read_header(path)


@pytest.mark.parametrize("name, read, line, text, code", [
    # pixels cut short: no whole image
    ("too_large.pxf", lambda f: f.read(1), 0, "no image 1: the file holds 0 whole images", "no-image"),
    ("too_large.pxf", lambda f: f.read_all(), 0, "no image 1: the file holds 0 whole images", "no-image"),
    ("too_large.pxf", lambda f: f.memmap(), 0, "no image 1: the file holds 0 whole images", "no-image"),
    ("image2_missing.pxf", lambda f: f.minimum(), 0, "no image 2: the file holds 1 whole image", "no-image"),
    ("unknown_pixel_type.pxf", lambda f: f.read(1), 37,
     'pixel_type "U16" gives pixel_bits 0: no image can be read', "unknown-pixel-type"),
    ("unknown_pixel_type.pxf", lambda f: f.memmap(), 37,
     'pixel_type "U16" gives pixel_bits 0: no image can be read', "unknown-pixel-type"),
    ("negative_size.pxf", lambda f: f.read(1), 0, "width x height = -4 x 3 = -12 is negative",
     "negative-pixel-count"),
    ("zero_pixels.pxf", lambda f: f.read(1), 0, "width x height = 0 x 5 = 0: the images hold no pixel",
     "no-pixels"),
    ("negative_width_and_height.pxf", lambda f: f.read(1), 0,
     "width x height = -1 x -3: an array has no negative sides", "negative-sizes"),
], ids=lambda case: case if isinstance(case, str) and case.endswith(".pxf") else "")
def test_images_that_cannot_be_read(name, read, line, text, code):
    path = os.path.join(DATA, name)
    with pxf.open(path) as f:
        with pytest.raises(pxf.PxfError) as raised:
            read(f)
    assert (raised.value.filename, raised.value.line, raised.value.text, raised.value.code) == (
        path, line, text, code)
    assert str(raised.value) == (f"{path}:{line}: {text}" if line else f"{path}: {text}")


@pytest.mark.parametrize("read, exception, message", [
    (lambda f: f.read(1, rows=3), TypeError, "rows must be a slice, not int"),
    (lambda f: f.read(1.0), TypeError, "image must be an integer, not float"),
    (lambda f: f.read("1"), TypeError, "image must be an integer, not str"),
    (lambda f: f.header.line(38), IndexError, "no header line 38: the header has lines 1 to 37"),
])
def test_bad_arguments(read, exception, message):
    with pxf.open(SAMPLE) as f:
        with pytest.raises(exception) as raised:
            read(f)
    assert str(raised.value) in (message, f"{SAMPLE}: {message}")
    assert not isinstance(raised.value, pxf.PxfError)


@pytest.mark.parametrize("path, exception", [(3, TypeError), (None, TypeError), ([SAMPLE], TypeError)])
def test_bad_paths(path, exception):
    with pytest.raises(exception, match="path must be str, bytes or os.PathLike"):
        pxf.open(path)


def test_a_missing_file_and_a_folder(tmp_path):
    missing = str(tmp_path / "missing.pxf")
    for path, exception, number in [(missing, FileNotFoundError, errno.ENOENT),
                                    (os.fsencode(missing), FileNotFoundError, errno.ENOENT),
                                    (str(tmp_path), IsADirectoryError, errno.EISDIR)]:
        for call in (pxf.open, pxf.read, pxf.read_header):
            with pytest.raises(exception) as raised:
                call(path)
            assert (raised.value.errno, raised.value.filename) == (number, path)
            assert raised.value.strerror == os.strerror(number)


def test_a_fifo(tmp_path):
    # No errno: a FIFO is a file that cannot be read as PXF.
    path = str(tmp_path / "fifo.pxf")
    os.mkfifo(path)
    with pytest.raises(pxf.PxfError) as raised:
        pxf.open(path)
    assert (raised.value.filename, raised.value.line, raised.value.text, raised.value.code) == \
        (path, 0, "not a regular file", "not-regular-file")
    assert finding_line(path, 0, "error", raised.value.text, raised.value.code) in check_lines(path)


def test_a_file_of_mode_000_for_an_unprivileged_user():
    # Root opens any file: the open runs as nobody then.
    folder = tempfile.mkdtemp()
    try:
        os.chmod(folder, 0o755)
        path = os.path.join(folder, "locked.pxf")
        with open(SAMPLE, "rb") as source, open(path, "wb") as out:
            out.write(source.read())
        os.chmod(path, 0)
        program = ("import pxf, sys\n"
                   "try:\n    pxf.open(sys.argv[1])\n"
                   "except OSError as e:\n    print(type(e).__name__, e.errno, e.filename)\n")
        user = {} if os.geteuid() != 0 else {"user": 65534, "group": 65534, "extra_groups": []}
        run = subprocess.run([sys.executable, "-c", program, path], capture_output=True, text=True,
                             env=dict(os.environ), check=False, **user)
        assert (run.stdout, run.stderr) == (f"PermissionError {errno.EACCES} {path}\n", "")
    finally:
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        os.rmdir(folder)


def test_a_file_that_shrinks_after_the_open(tmp_path):
    path = write_pxf(tmp_path / "shrinks.pxf", numpy.ones((2, 20, 30), numpy.uint16))
    with pxf.open(path) as f:
        os.truncate(path, os.path.getsize(path) - 100)
        numpy.testing.assert_array_equal(f.read(1), numpy.ones((20, 30)))
        with pytest.raises(pxf.PxfError) as raised:
            f.read(2)
    assert raised.value.text == "the file ends within image 2: it is shorter than at the open"
    assert raised.value.filename == str(path)


def test_a_closed_file():
    f = pxf.open(SAMPLE)
    f.close()
    f.close()
    for use in (lambda: f.read(1), lambda: f.read_all(), lambda: f.minimum(), lambda: f.header,
                lambda: f.memmap(), lambda: f.width, lambda: f.check()):
        with pytest.raises(ValueError, match="I/O operation on closed file"):
            use()


def test_errors_survive_pickling():
    import pickle
    with pytest.raises(pxf.PxfError) as raised:
        pxf.open(os.path.join(CHECK, "malformed_integer.pxf"))
    copy = pickle.loads(pickle.dumps(raised.value))
    assert (str(copy), copy.filename, copy.line, copy.text, copy.code) == (
        str(raised.value), raised.value.filename, raised.value.line, raised.value.text, raised.value.code)
