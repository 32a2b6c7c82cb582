"""SIGINT or SIGTERM to a run over many files, at several moments: the
lines of every file done, then a summary that says the run was
interrupted and how many files were done and not done, then the signal's
status; no worker goes on and no temporary file is left.

    PXF_TOOL=PATH/TO/pxf /usr/bin/python3 -m pytest test_run_interrupt.py
"""
import gzip
import os
import re
import signal
import subprocess
import time

import numpy as np
import pytest

import run_files
from run_files import header_lines, linked, pxf, pxf_bytes, warning, write

SIGNALS = [signal.SIGINT, signal.SIGTERM]


def session_ended(pid):
    """Whether no process is left of the session that pid led."""
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        try:
            os.killpg(pid, 0)
        except ProcessLookupError:
            return True
        time.sleep(0.01)
    return False


def interrupted_summary(out, number):
    """The summary's lines of an interrupted run: (files counted, done, not
    done); fails the test when they are not there."""
    match = re.search(rf"(\d+) files?: 0 with errors, (\d+) with warnings only\ninterrupted by {number.name}: "
                      rf"(\d+) files? done, (\d+) not done(, the rest not reached)?\n$", out)
    assert match, out[-300:]
    files, warned, done, not_done = (int(g) for g in match.groups()[:4])
    assert files == warned == done
    return done, not_done


@pytest.mark.parametrize("number", SIGNALS, ids=lambda n: n.name)
@pytest.mark.parametrize("done", [0, 1, 7])
def test_a_check_that_waits_for_its_list_says_what_it_did(tmp_path, number, done):
    write(str(tmp_path / "w.pxf"), warning())
    run = subprocess.Popen([run_files.PXF, "check", "-j", "8", "--files-from", "-"], cwd=tmp_path,
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, start_new_session=True)
    lines = []
    for _ in range(done):
        run.stdin.write(b"w.pxf\n")
        run.stdin.flush()
        lines.append(run.stdout.readline())
    time.sleep(0.05)
    run.send_signal(number)
    out, _ = run.communicate(timeout=20)
    assert run.returncode == -number
    assert all(line.startswith(b"w.pxf:9: warning:") for line in lines)
    assert out.decode() == (f"{done} file{'' if done == 1 else 's'}: 0 with errors, {done} with warnings only\n"
                            f"interrupted by {number.name}: {done} file{'' if done == 1 else 's'} done, "
                            f"0 not done, the rest not reached\n")
    assert session_ended(run.pid)


@pytest.mark.parametrize("number", SIGNALS, ids=lambda n: n.name)
def test_a_signal_ignored_from_the_start_stays_ignored(tmp_path, number):
    """A background job's SIGINT, a supervisor's "trap '' TERM": the run
    takes no signal that it was started with ignored, and goes on."""
    write(str(tmp_path / "w.pxf"), warning())
    run = subprocess.Popen([run_files.PXF, "check", "-j", "8", "--files-from", "-"], cwd=tmp_path,
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, start_new_session=True,
                           preexec_fn=lambda: signal.signal(number, signal.SIG_IGN))
    run.stdin.write(b"w.pxf\n")
    run.stdin.flush()
    first = run.stdout.readline()
    run.send_signal(number)
    time.sleep(0.05)
    out, _ = run.communicate(b"w.pxf\n", timeout=20)
    assert run.returncode == 0
    assert first.startswith(b"w.pxf:9: warning:")
    assert out.decode().endswith(f"{first.decode()}2 files: 0 with errors, 2 with warnings only\n")
    assert session_ended(run.pid)


# Each subcommand that reads a list, and what it says at once when a signal
# ends the run before any file is done.
LIST_READERS = [
    (["check", "-j", "4"], "stdout", "0 files: 0 with errors, 0 with warnings only\n"),
    (["info", "-j", "4"], "stderr", ""),
    (["export", "--image", "1", "-j", "4", "-o", "out/"], "stdout", "0 exported, 0 failed\n"),
]


@pytest.mark.parametrize("number", SIGNALS, ids=lambda n: n.name)
@pytest.mark.parametrize("arguments,stream,counts", LIST_READERS, ids=lambda a: a[0] if isinstance(a, list) else "")
@pytest.mark.parametrize("listed", ["a pipe that waits", "/dev/zero with --null"])
def test_the_first_signal_while_the_list_is_read_ends_the_run_with_its_summary(tmp_path, number, arguments, stream,
                                                                              counts, listed):
    # A list that another program has yet to write, and one that never ends
    # (empty names, each skipped): the batch export reads its list whole
    # before it begins, so it is still reading when the signal comes.
    waits = listed == "a pipe that waits"
    run = subprocess.Popen([run_files.PXF, *arguments, "--files-from", "-" if waits else "/dev/zero",
                            *([] if waits else ["--null"])], cwd=tmp_path, stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    time.sleep(0.3)
    run.send_signal(number)
    out, err = run.communicate(timeout=20)
    assert run.returncode == -number, (out, err)
    said = out if stream == "stdout" else err
    assert said.decode() == f"{counts}interrupted by {number.name}: 0 files done, 0 not done, the rest not reached\n"
    assert session_ended(run.pid)


@pytest.fixture(scope="module")
def night(tmp_path_factory):
    """150,000 names of files with a warning, a file for each folder of
    1,000 (a file takes only so many links)."""
    root = str(tmp_path_factory.mktemp("night"))
    for folder in range(150):
        seed = os.path.join(root, f"seed/{folder:03}.pxf")
        write(seed, warning())
        linked(seed, [os.path.join(root, f"night/{folder:03}/f{folder * 1000 + i:06}.pxf") for i in range(1000)])
    return root


@pytest.mark.parametrize("number", SIGNALS, ids=lambda n: n.name)
@pytest.mark.parametrize("whole_group", [False, True], ids=["parent", "group"])
def test_a_check_interrupted_at_any_moment_writes_the_files_done_in_order(night, number, whole_group):
    for delay in [0.0, 0.03, 0.15]:
        run = subprocess.Popen([run_files.PXF, "check", "-j", "8", "night"], cwd=night, stdout=subprocess.PIPE,
                               start_new_session=True, bufsize=0)
        first = os.read(run.stdout.fileno(), 1 << 16)  # under way
        time.sleep(delay)
        if whole_group:
            os.killpg(run.pid, number)
        else:
            run.send_signal(number)
        out, _ = run.communicate(timeout=60)
        out = first.decode() + out.decode()
        assert run.returncode == -number, delay
        done, not_done = interrupted_summary(out, number)
        files = [line.split(":", 1)[0] for line in out.splitlines() if ": warning: " in line]
        assert len(files) == done and 0 < done < 150000, delay
        assert files == sorted(set(files)), delay
        assert session_ended(run.pid), delay


FRAMES = 5000


def without_recipe(fits_bytes):
    """The FITS file with the digest of its making (PXFRECIP) blanked."""
    blanked, count = re.subn(rb"PXFRECIP= '[0-9a-f]{16}'", b"PXFRECIP= '" + b"-" * 16 + b"'", fits_bytes)
    assert count == 1
    return blanked


@pytest.fixture(scope="module")
def frames(tmp_path_factory):
    """FRAMES names of one frame of noise, which takes gzip some time, and
    the export of it to compare with: more files than the groups that the
    processes of a batch put in place at a time, and more than four of them
    export before the latest interrupt on a quiet machine."""
    root = str(tmp_path_factory.mktemp("frames"))
    image = np.random.default_rng(3).integers(0, 65536, size=(200, 200), dtype="<u2").tobytes()
    write(os.path.join(root, "frame.pxf"), pxf_bytes(header_lines(200, 200, "u16"), [image]))
    linked(os.path.join(root, "frame.pxf"), [os.path.join(root, f"night/f{i:04}.pxf") for i in range(FRAMES)])
    assert pxf("export", "night/f0000.pxf", "--image", "1", "--compress", "gzip", "-o", "f0000.fits.gz",
               cwd=root)[0] == 0
    with open(os.path.join(root, "f0000.fits.gz"), "rb") as f:
        return root, gzip.decompress(f.read())


@pytest.mark.parametrize("number", SIGNALS, ids=lambda n: n.name)
@pytest.mark.parametrize("jobs", ["1", "4"])
def test_an_interrupted_batch_counts_exactly_the_files_it_put_in_place(frames, number, jobs):
    root, expected = frames
    for delay in [0.0, 0.1, 0.3]:
        out_dir = os.path.join(root, "out")
        subprocess.run(["rm", "-rf", out_dir], check=True)
        run = subprocess.Popen([run_files.PXF, "export", "night", "--image", "1", "--compress", "gzip", "-j", jobs,
                                "-o", "out/"], cwd=root, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               start_new_session=True)
        while not (os.path.isdir(out_dir) and os.listdir(out_dir)) and run.poll() is None:
            time.sleep(0.002)
        time.sleep(delay)
        run.send_signal(number)
        out, err = run.communicate(timeout=60)
        assert (run.returncode, err) == (-number, b""), delay
        match = re.fullmatch(rf"(\d+) exported, 0 failed\ninterrupted by {number.name}: (\d+) files? done, "
                             rf"(\d+) not done(, the rest not reached)?\n", out.decode())
        assert match, out
        exported, done = int(match[1]), int(match[2])
        names = os.listdir(out_dir)
        assert exported == done == len(names) and 0 < done < FRAMES, (delay, len(names))
        for name in names:
            assert re.fullmatch(r"f\d{4}\.image1\.fits\.gz", name), name
            # Whole: the export of its input, which differs from the
            # first's in the name its header gives, and so in the digest of
            # its cards.
            with open(os.path.join(out_dir, name), "rb") as f:
                assert (without_recipe(gzip.decompress(f.read())) ==
                        without_recipe(expected.replace(b"f0000.pxf", name[:5].encode() + b".pxf"))), name
        assert session_ended(run.pid), delay
