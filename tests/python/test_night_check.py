"""A night that checks clean: pxf check on sound frames says nothing by
default; what vorne_pxf makes of them is one group behind --vorne-pxf; a
cut last image is a warning of the format; --ignore and --select."""
import datetime
import subprocess

import pytest

from conftest import pxf_tool
from night import write_frame


def check(*arguments, cwd):
    result = subprocess.run([pxf_tool(), "check", "-j", "1", *arguments], capture_output=True, text=True, cwd=cwd)
    return result.returncode, result.stdout, result.stderr


@pytest.fixture
def night(tmp_path):
    """Sound frames as a camera writes a night: Julian dates with fractions
    that single precision rounds, reals it does not hold, and frames of a
    single image."""
    folder = tmp_path / "night"
    folder.mkdir()
    for n in range(12):
        jd = f"{2461011.2 + n * 0.0123457:.7f}"
        write_frame(folder / f"f{n:03d}.pxf", {
            "julian date": jd,
            "date": (datetime.datetime(1970, 1, 1) + datetime.timedelta(days=float(jd) - 2440587.5)).isoformat(),
            "exposure time (s)": "300.0",
            "gain (e/ADU)": "1.85",
            "airmass": f"{1.0834 + n / 997:.6f}",
        }, images=1 if n % 3 == 0 else 2)
    return folder


def test_a_night_of_sound_frames_checks_clean(night):
    for options in ([], ["--werror"]):
        status, out, err = check(*options, "night", cwd=night.parent)
        assert (status, out, err) == (0, "12 files: 0 with errors, 0 with warnings only\n", ""), options


def test_the_vorne_pxf_group_gives_what_that_program_makes_of_them(night):
    status, out, _ = check("--vorne-pxf", "night", cwd=night.parent)
    assert status == 1
    codes = [line.rsplit("[", 1)[1].rstrip("]") for line in out.splitlines() if line.endswith("]")]
    assert set(codes) == {"inexact-real", "missing-images"}
    assert "night/f000.pxf: error: the file holds 1 whole image of 2400 bytes and 0 bytes after them; " \
           "vorne_pxf reads images 1 and 2 [missing-images]" in out
    assert "12 files: 4 with errors, 8 with warnings only\n" in out


@pytest.fixture
def cut(tmp_path):
    """A frame whose last image is cut 12,345 bytes in."""
    path = tmp_path / "cut.pxf"
    data = open(write_frame(path, width=100, height=100, images=2), "rb").read()
    path.write_bytes(data[:4100 + 20000 + 12345])
    return path


def test_a_cut_last_image_is_a_warning_of_the_format_that_werror_fails(cut):
    line = "cut.pxf: warning: the file ends 12,345 bytes into image 2: truncated? [truncated-image]\n"
    assert check("cut.pxf", cwd=cut.parent) == (0, line + "1 file: 0 with errors, 1 with warnings only\n", "")
    assert check("--werror", "cut.pxf", cwd=cut.parent)[0] == 1
    # vorne_pxf's view of it, as checks before the groups said it.
    # (The sample's julian date is also an inexact-real of that group.)
    status, out, _ = check("--vorne-pxf", "cut.pxf", cwd=cut.parent)
    assert status == 1
    assert "cut.pxf: error: the file holds 1 whole image of 20000 bytes and 12345 bytes after them; " \
           "vorne_pxf reads images 1 and 2 [missing-images]" in out.splitlines()


@pytest.mark.parametrize("options,codes", [
    (["--ignore", "truncated-image"], ["no-decimal-point"]),
    (["--select", "inexact-real"], ["inexact-real"]),
    (["--select", "inexact-real,truncated-image"], ["inexact-real", "truncated-image"]),
    (["--select", "inexact-real", "--select", "no-decimal-point"], ["no-decimal-point", "inexact-real"]),
    (["--vorne-pxf", "--ignore", "inexact-real,missing-images"], ["no-decimal-point"]),
    (["--vorne-pxf", "--select", "truncated-image,missing-images"], ["missing-images"]),
    ([], ["no-decimal-point", "truncated-image"]),
])
def test_ignore_and_select_as_linters_have_them(cut, options, codes):
    # The sample's julian date, 2461375.38478, is one that single precision
    # does not hold (inexact-real).
    data = cut.read_bytes().replace(b"airmass = 1.0834", b"airmass = 10834 ")
    cut.write_bytes(data)
    status, out, _ = check(*options, "cut.pxf", cwd=cut.parent)
    found = [line.rsplit("[", 1)[1].rstrip("]") for line in out.splitlines() if line.endswith("]")]
    assert found == codes, out


def test_an_unknown_code_is_a_fault_of_the_command_line(cut):
    for option in ("--ignore", "--select"):
        status, out, err = check(option, "truncated-imag", "cut.pxf", cwd=cut.parent)
        assert (status, out) == (2, "")
        assert 'no finding has the code "truncated-imag"' in err
