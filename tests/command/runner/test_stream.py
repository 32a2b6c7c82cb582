"""Runs over many files: every job count gives the same bytes in the walk's
order, lists of files, output that streams as the files come, --quiet and
summaries that name the files with errors, JSON Lines.

    PXF_TOOL=PATH/TO/pxf /usr/bin/python3 -m pytest test_stream.py
"""
import json
import os
import select
import subprocess
import time

import pytest

import run_files
from run_files import broken, linked, pxf, sound, warning, write


@pytest.fixture(scope="module")
def night(tmp_path_factory):
    """Files whose names meet where "/" meets a byte below and above it,
    hidden ones, a folder given by a .pxf name, and more files than the
    window of waiting reports holds."""
    root = str(tmp_path_factory.mktemp("night"))
    files = {"n/a/1.pxf": warning(), "n/a-b.pxf": sound(), "n/a.pxf": broken(), "n/a.b/2.pxf": warning(),
             "n/a0.pxf": broken(), "n/B.PXF": sound(), "n/.hidden.pxf": broken(), "n/.git/x.pxf": broken(),
             "n/notes.txt": broken(), "given.pxf/in.pxf": warning(), "n/many/seed.pxf": broken(),
             "n/many/warn.pxf": warning()}
    for name, data in files.items():
        write(os.path.join(root, name), data)
    linked(os.path.join(root, "n/many/seed.pxf"), [os.path.join(root, f"n/many/e{i:05}.pxf") for i in range(9000)])
    linked(os.path.join(root, "n/many/warn.pxf"), [os.path.join(root, f"n/many/w{i:05}.pxf") for i in range(0, 900, 3)])
    return root


RUNS = [
    ["check", "n", "given.pxf", "missing.pxf"],
    ["check", "--format", "json", "n", "given.pxf"],
    ["check", "--format", "jsonl", "-q", "n", "given.pxf"],
    ["check", "-q", "--all-findings", "n"],
    ["info", "n/a", "n/a.pxf", "n/a-b.pxf", "given.pxf", "missing.pxf"],
    ["info", "--json", "--stats", "n/a", "n/a-b.pxf"],
    ["info", "--format", "jsonl", "n"],
]


@pytest.mark.parametrize("arguments", RUNS, ids=[" ".join(r) for r in RUNS])
def test_every_job_count_gives_the_bytes_of_one_job(night, arguments):
    one = pxf(arguments[0], "-j", "1", *arguments[1:], cwd=night)
    for jobs in ["2", "8"]:
        assert pxf(arguments[0], "-j", jobs, *arguments[1:], cwd=night) == one, jobs


def test_the_walk_gives_a_folders_files_in_the_place_of_its_name(night):
    for jobs in ["1", "8"]:
        _, out, _ = pxf("check", "-j", jobs, "--format", "jsonl", "n", cwd=night)
        files = [json.loads(line)["file"] for line in out.splitlines()[:-1]]
        assert files[:6] == ["n/B.PXF", "n/a/1.pxf", "n/a-b.pxf", "n/a.b/2.pxf", "n/a.pxf", "n/a0.pxf"], jobs
        assert files[6:] == sorted(files[6:]) and len(files) == 6 + 2 + 9000 + 300


def test_a_batch_export_reports_the_same_at_every_job_count(night, tmp_path):
    runs = {}
    for jobs in ["1", "8"]:
        out = str(tmp_path / "out") + "/"
        subprocess.run(["rm", "-rf", out], check=True)
        runs[jobs] = pxf("export", "-j", jobs, "--image", "1", "--report", "jsonl", "n/a", "n/a.pxf", "n/a-b.pxf",
                         "n/a0.pxf", "n/B.PXF", "given.pxf", "-o", out, cwd=night)
        assert sorted(os.listdir(out)) == ["1.image1.fits", "B.image1.fits", "a-b.image1.fits", "in.image1.fits"]
    assert runs["1"][0] == 1 and runs["1"] == runs["8"]
    objects = [json.loads(line) for line in runs["1"][1].splitlines()]
    assert [(o["file"], o["status"]) for o in objects[:-1]] == [
        ("n/a/1.pxf", "exported"), ("n/a.pxf", "failed"), ("n/a-b.pxf", "exported"), ("n/a0.pxf", "failed"),
        ("n/B.PXF", "exported"), ("given.pxf/in.pxf", "exported")]
    assert objects[1]["messages"] and objects[1]["output"].endswith("/a.image1.fits")
    assert objects[-1] == {"summary": True, "exported": 4, "failed": 2, "files_failed": ["n/a.pxf", "n/a0.pxf"],
                           "more_files_failed": 0, "interrupted": None}


LISTED = ["n/a", "n/a.pxf", "given.pxf", "n/B.PXF", "missing.pxf"]


def test_a_list_of_files_is_as_the_same_paths_given(night, tmp_path):
    given = pxf("check", "-j", "4", *LISTED, cwd=night)
    lines = tmp_path / "lines"
    lines.write_bytes(b"".join(p.encode() + b"\n" for p in LISTED[1:]) + b"\n")  # an empty line is no file
    nul = tmp_path / "nul"
    nul.write_bytes(b"".join(p.encode() + b"\0" for p in LISTED[1:-1]) + LISTED[-1].encode())  # last without one
    for jobs in ["1", "4"]:
        assert pxf("check", "-j", jobs, LISTED[0], "--files-from", str(lines), cwd=night) == given, jobs
        assert pxf("check", "-j", jobs, LISTED[0], "--files-from", str(nul), "--null", cwd=night) == given, jobs
        assert pxf("check", "-j", jobs, LISTED[0], "--files-from", "-", cwd=night,
                   input=lines.read_bytes()) == given, jobs
    info = pxf("info", *LISTED, cwd=night)
    assert pxf("info", "--files-from", "-", cwd=night, input="\n".join(LISTED).encode()) == info


def test_a_list_that_cannot_be_read_is_an_error_of_its_own(night):
    status, out, _ = pxf("check", "n/a", "--files-from", "no-list", cwd=night)
    assert status == 1
    assert out.decode().splitlines()[1] == ("no-list: error: cannot read the list of files: No such file or "
                                            "directory [cannot-open]")
    for arguments in [["check"], ["check", "--null", "n"], ["info"], ["export", "--all", "-o", "out/"],
                      ["export", "--all", "--files-from", "-", "-o", "out.fits"]]:
        status, out, err = pxf(*arguments, cwd=night)
        assert (status, out) == (2, b""), arguments
        assert b"--files-from" in err or b"--null" in err, arguments


def limited_memory():
    """A child that may not hold a list without end (where a limit of the
    address space can be set: ASan's own allocator ends a run that holds too
    much)."""
    import resource
    resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))


if run_files.PXF and run_files.sanitized():
    limited_memory = None


@pytest.mark.parametrize("arguments", [["check", "-j", "2"], ["info", "-j", "2"],
                                       ["export", "--all", "-j", "2", "-o", "out/"]], ids=lambda a: a[0])
def test_a_line_longer_than_any_path_ends_the_list_with_its_error(night, tmp_path, arguments):
    # 4,095 bytes may still be a path, to the system to refuse; 4,096 is
    # none, and the list ends there, as one that never ends does.
    listed = tmp_path / "list"
    listed.write_bytes(b"n/a-b.pxf\n" + b"x" * 4095 + b"\n" + b"y" * 4096 + b"\nn/B.PXF\n")
    arguments = [*arguments[:-1], str(tmp_path / "out") + "/"] if arguments[0] == "export" else arguments
    status, out, err = pxf(*arguments, "--files-from", str(listed), cwd=night, timeout=60)
    said = (out + err).decode()
    assert status == 1, said
    assert f"{listed}:3: error: line of 4096 bytes or more: longer than any path, so the list ends here (a list " \
           "of names that end in NUL bytes needs --null)" in said
    assert "x" * 4095 in said and f"{listed}:2:" not in said and "B.PXF" not in said
    status, out, err = pxf(*arguments, "--files-from", "/dev/zero", cwd=night, timeout=60, preexec_fn=limited_memory)
    assert status == 1 and "/dev/zero:1: error: line of 4096 bytes or more" in (out + err).decode()


def read_line(stream, seconds):
    ready, _, _ = select.select([stream], [], [], seconds)
    return stream.readline() if ready else b""


@pytest.mark.parametrize("arguments", [["check", "-j", "1"], ["check", "-j", "4"], ["info", "-j", "4"],
                                       ["check", "-j", "4", "--format", "jsonl"]])
def test_each_files_lines_are_written_as_soon_as_it_is_done(night, arguments):
    # The list comes from a pipe, one path at a time, each only once the
    # line of the one before is out.
    run = subprocess.Popen([run_files.PXF, *arguments, "--files-from", "-"], cwd=night, stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    stream = run.stderr if arguments[0] == "info" else run.stdout
    try:
        for name in ["n/a.pxf", "n/a0.pxf", "n/a.pxf"]:
            run.stdin.write(name.encode() + b"\n")
            run.stdin.flush()
            assert name.encode() in read_line(stream, 10), name
    finally:
        run.communicate(timeout=20)
    assert run.returncode == 1


@pytest.fixture(scope="module")
def broken_night(tmp_path_factory):
    """2,000 files, warnings among them, and 25 broken ones spread over it."""
    root = str(tmp_path_factory.mktemp("broken"))
    write(os.path.join(root, "seed/sound.pxf"), sound())
    write(os.path.join(root, "seed/warning.pxf"), warning())
    write(os.path.join(root, "seed/broken.pxf"), broken())
    names = []
    for i in range(2000):
        kind = "broken" if i % 80 == 7 else "warning" if i % 3 == 0 else "sound"
        name = f"night/f{i:04}.pxf"
        linked(os.path.join(root, f"seed/{kind}.pxf"), [os.path.join(root, name)])
        names.append((name, kind))
    return root, names


def test_quiet_writes_the_errors_alone_and_the_summary_names_their_files(broken_night):
    root, names = broken_night
    bad = [name for name, kind in names if kind == "broken"]
    warned = sum(kind == "warning" for _, kind in names)
    assert len(bad) == 25
    _, seed, _ = pxf("check", "seed/broken.pxf", cwd=root)
    message = seed.decode().splitlines()[0][len("seed/broken.pxf"):]
    for jobs in ["1", "8"]:
        status, out, err = pxf("check", "-q", "-j", jobs, "night", cwd=root)
        assert (status, err) == (1, b"")
        assert out.decode() == ("".join(f"{name}{message}\n" for name in bad)
                                + f"2000 files: 25 with errors, {warned} with warnings only\n"
                                + "".join(f"with errors: {name}\n" for name in bad[:20])
                                + "with errors: 5 more files\n"), jobs
        status, out, _ = pxf("check", "-q", "-j", jobs, "--format", "jsonl", "night", cwd=root)
        objects = [json.loads(line) for line in out.splitlines()]
        assert [o["file"] for o in objects[:-1]] == bad
        assert objects[-1] == {"summary": True, "files": 2000, "with_errors": 25, "with_warnings_only": warned,
                               "files_with_errors": bad[:20], "more_files_with_errors": 5, "interrupted": None}


def test_a_batch_says_what_failed_and_quiet_keeps_what_was_passed_over_to_itself(broken_night, tmp_path):
    root, names = broken_night
    bad = [name for name, kind in names if kind == "broken"][:3]
    inputs = ["night/f0000.pxf", "night/f0003.pxf", *bad]  # a warning, a sound one, broken ones
    status, out, err = pxf("export", "--image", "1", *inputs, "-o", str(tmp_path / "out") + "/", cwd=root)
    assert (status, out.decode()) == (1, "2 exported, 3 failed\n" + "".join(f"failed: {name}\n" for name in bad))
    assert b"night/f0000.pxf:9: warning:" in err
    status, out, quiet_err = pxf("export", "-q", "--force", "--image", "1", *inputs, "-o",
                                 str(tmp_path / "out") + "/", cwd=root)
    assert quiet_err.decode().splitlines() == [line for line in err.decode().splitlines() if ": error: " in line]
    assert len(quiet_err.decode().splitlines()) == 3


def test_info_json_holds_a_file_a_line_and_jsonl_a_summary(night):
    status, out, _ = pxf("info", "--json", "n/a", "n/a-b.pxf", cwd=night)
    lines = out.decode().splitlines()
    assert lines[0] == "[" and lines[-1] == "]" and len(lines) == 4
    assert [json.loads(line.rstrip(","))["file"] for line in lines[1:-1]] == ["n/a/1.pxf", "n/a-b.pxf"]
    assert json.loads(out) == [json.loads(line.rstrip(",")) for line in lines[1:-1]]
    status, out, err = pxf("info", "--format", "jsonl", "n/a", "n/a.pxf", cwd=night)
    objects = [json.loads(line) for line in out.splitlines()]
    assert [o.get("file") for o in objects] == ["n/a/1.pxf", "n/a.pxf", None]
    assert objects[-1] == {"summary": True, "files": 2, "with_errors": 1, "files_with_errors": ["n/a.pxf"],
                           "more_files_with_errors": 0, "interrupted": None}
    assert status == 1 and err.startswith(b"n/a.pxf: error:")
