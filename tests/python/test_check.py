"""pxf.check gives what pxf check prints, for files and folders alike."""
import os

import pytest

import pxf
from conftest import SAMPLE, TESTS, check_lines, finding_line, run_pxf


def printed(arguments, cwd=None):
    """pxf check's finding lines, all of them, without its summary (its
    count and the files with errors that it names)."""
    out = run_pxf("check", "-j", "1", "--all-findings", *arguments, cwd=cwd).stdout.decode()
    lines = out.splitlines()
    while lines and lines[-1].startswith("with errors: "):
        lines.pop()
    return lines[:-1]


def lines_of(findings):
    return [finding_line(f.file, f.line, f.severity, f.text, f.code) for f in findings]


@pytest.mark.parametrize("arguments", [
    [os.path.join(TESTS, "check")],
    [os.path.join(TESTS, "data"), SAMPLE],
    [os.path.join(TESTS, "check", "malformed_integer.pxf"), os.path.join(TESTS, "missing.pxf")],
], ids=["check", "data and sample", "a file and a missing one"])
@pytest.mark.parametrize("jobs", [1, 8])
def test_the_findings_of_pxf_check(arguments, jobs):
    findings = pxf.check(arguments, jobs=jobs)
    assert all(isinstance(f, pxf.Finding) for f in findings)
    assert lines_of(findings) == printed(arguments)


def test_a_folder_given_with_a_pxf_name_is_walked(tmp_path):
    folder = tmp_path / "night.pxf"
    folder.mkdir()
    (folder / "a.pxf").write_bytes(open(os.path.join(TESTS, "check", "malformed_real.pxf"), "rb").read())
    (folder / "b.txt").write_bytes(b"not looked at")
    assert lines_of(pxf.check(str(folder))) == printed([str(folder)])
    assert [f.file for f in pxf.check(folder)] == [str(folder / "a.pxf")]
    assert [f.file for f in pxf.check(os.fsencode(folder))] == [os.fsencode(folder / "a.pxf")]


def test_the_findings_of_an_open_file():
    path = os.path.join(TESTS, "check", "bytes_after_images.pxf")
    with pxf.open(path) as f:
        assert lines_of(f.check()) == check_lines(path)[:-1]
    with pxf.open(SAMPLE) as f:
        assert f.check() == []


@pytest.mark.parametrize("jobs, exception", [(0, ValueError), (-1, ValueError), (1.5, TypeError), ("2", TypeError)])
def test_bad_jobs(jobs, exception):
    with pytest.raises(exception):
        pxf.check(SAMPLE, jobs=jobs)
