"""pxf catalog into PostgreSQL: a server of the test's own in a temporary
folder (Debian's postgresql 15: initdb, pg_ctl), run as an unprivileged
user when the test runs as root, which the server refuses; the same
schema and answers as SQLite's, several runs at once over different trees
without loss, and a run killed at random moments.

    PXF_TOOL=PATH/TO/pxf /usr/bin/python3 -m pytest test_catalog_postgresql.py
"""
import os
import pwd
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
from night import frame_bytes  # noqa: E402

TOOL = os.environ.get("PXF_TOOL", "pxf")
BIN = "/usr/lib/postgresql/15/bin"


def as_server_user(command):
    """The command as the user the server runs as: nobody, when this is root."""
    if os.geteuid() != 0:
        return command
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"] + command


@pytest.fixture(scope="module")
def server():
    if not os.path.exists(os.path.join(BIN, "initdb")):
        pytest.skip(f"no PostgreSQL server to start: {BIN}/initdb is missing (Debian: postgresql)")
    if os.geteuid() == 0:
        try:
            pwd.getpwnam("nobody")
        except KeyError:
            pytest.skip("running as root with no user nobody to run PostgreSQL's server as (it refuses root)")
        if shutil.which("setpriv") is None:
            pytest.skip("running as root without setpriv to run PostgreSQL's server as nobody (it refuses root)")
    top = tempfile.mkdtemp(prefix="pxf-postgresql-")
    os.chmod(top, 0o755)
    data = os.path.join(top, "data")
    os.mkdir(data, 0o700)
    if os.geteuid() == 0:
        nobody = pwd.getpwnam("nobody")
        os.chown(data, nobody.pw_uid, nobody.pw_gid)
        os.chown(top, nobody.pw_uid, nobody.pw_gid)
    env = dict(os.environ, LC_ALL="C")
    subprocess.run(as_server_user([os.path.join(BIN, "initdb"), "-D", data, "-U", "catalog", "--auth=trust",
                                   "-E", "UTF8", "--no-sync"]), check=True, capture_output=True, env=env, cwd=top)
    started = subprocess.run(as_server_user([os.path.join(BIN, "pg_ctl"), "-D", data, "-l",
                                             os.path.join(top, "log"), "-w", "-o",
                                             f"-k {top} -c listen_addresses='' -c fsync=off -p 5439", "start"]),
                             capture_output=True, env=env, cwd=top)
    if started.returncode != 0:
        log = open(os.path.join(top, "log")).read() if os.path.exists(os.path.join(top, "log")) else ""
        shutil.rmtree(top)
        pytest.fail(f"the server did not start: {started.stderr.decode()} {log}")
    try:
        yield top
    finally:
        subprocess.run(as_server_user([os.path.join(BIN, "pg_ctl"), "-D", data, "-m", "immediate", "stop"]),
                       capture_output=True, env=env, cwd=top)
        shutil.rmtree(top, ignore_errors=True)


@pytest.fixture
def url(server, request):
    """A database of its own for each test."""
    name = "t_" + request.node.name.lower().replace("[", "_").replace("]", "")[:50]
    base = f"postgresql://catalog@/postgres?host={server}&port=5439"
    subprocess.run(["psql", base, "-q", "-c", f'DROP DATABASE IF EXISTS "{name}"', "-c", f'CREATE DATABASE "{name}"'],
                   check=True, capture_output=True)
    return f"postgresql://catalog@/{name}?host={server}&port=5439"


def pxf(*arguments, input=None):
    return subprocess.run([TOOL, "catalog", *arguments], capture_output=True, input=input, check=False)


def summary(run):
    assert run.returncode == 0, run.stderr
    return run.stdout.decode().splitlines()[-1]


def psql(url, sql):
    run = subprocess.run(["psql", url, "-X", "-A", "-t", "-F", "|", "-c", sql], capture_output=True, check=True)
    return [line.split("|") for line in run.stdout.decode().splitlines()]


def tree(folder, count, changes=None):
    folder.mkdir(parents=True)
    head = frame_bytes(changes or {}, images=1, width=8, height=6)
    for i in range(count):
        (folder / f"f{i:04d}.pxf").write_bytes(head)
    return folder


def test_the_same_runs_and_answers_as_sqlite(url, tmp_path):
    night = tree(tmp_path / "night", 3, {"exposure time (s)": "300.0", "filter": "R", "date": "2026-03-01T21:14:05"})
    (night / "x.pxf").write_bytes(frame_bytes({"exposure time (s)": "5.", "filter": "V"}, images=1, width=8, height=6))
    sqlite = str(tmp_path / "archive.db")
    for where in (url, sqlite):
        assert summary(pxf(where, str(night), "--stats")) == "4 files: 4 new, 0 changed, 0 gone, 0 unchanged"
        assert summary(pxf(where, str(night), "--stats")) == "4 files: 0 new, 0 changed, 0 gone, 4 unchanged"
    (night / "f0001.pxf").unlink()
    os.utime(night / "f0002.pxf", ns=(5, 5))
    for where in (url, sqlite):
        assert summary(pxf(where, str(night), "--stats")) == "4 files: 0 new, 1 changed, 1 gone, 2 unchanged"
    # The same answers, in every form.
    for form in ("text", "csv", "jsonl"):
        answers = [pxf(where, "--where", "DATE-OBS>=2026-03", "--where", "EXPTIME>60", "-k", "path", "-k", "DATE-OBS",
                       "-k", "EXPTIME", "-k", "GAIN", "-k", "FILTER", "-k", "findings", "-k", "width", "--format", form)
                   for where in (url, sqlite)]
        assert answers[0].returncode == 0, answers[0].stderr
        assert answers[0].stdout == answers[1].stdout and answers[0].stdout.count(b"f000") == 2, form
    assert pxf(url, "--where", "FILTER=V", "--format", "paths").stdout == str(night / "x.pxf").encode() + b"\n"
    # Plain SQL on the documented schema, through psql.
    assert psql(url, "SELECT version FROM catalog_schema") == [["2"]]
    assert psql(url, "SELECT count(*) FROM lines l JOIN files f ON f.id = l.file_id WHERE f.gone IS NULL") == [["111"]]
    assert psql(url, "SELECT count(*), min(pixels) FROM statistics") == [["4", "48"]]
    assert psql(url, "SELECT date_obs FROM files WHERE path LIKE '%/f0000.pxf'") == [["2026-03-01 21:14:05"]]
    assert psql(url, "SELECT count(*) FROM files WHERE gone IS NOT NULL") == [["1"]]
    # Python asks it too (when the package is built).
    if os.environ.get("PXF_PYTHON_DIR"):
        asked = subprocess.run([sys.executable, "-c", f"import pxf; print(pxf.catalog({url!r}).paths('FILTER=V'))"],
                               capture_output=True, check=True, env=dict(os.environ, PYTHONPATH=os.environ["PXF_PYTHON_DIR"]))
        assert asked.stdout.decode().strip() == repr([str(night / "x.pxf")])


def test_several_runs_at_once_over_different_trees_lose_nothing(url, tmp_path):
    trees, files = 5, 400
    folders = [tree(tmp_path / f"tree{n}", files) for n in range(trees)]
    runs = [subprocess.Popen([TOOL, "catalog", url, str(folder), "-j", "3"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE) for folder in folders]
    for run in runs:
        out, err = run.communicate()
        assert run.returncode == 0, err
        assert out.decode().splitlines()[-1] == f"{files} files: {files} new, 0 changed, 0 gone, 0 unchanged"
    counts = psql(url, "SELECT substr(path, 1, length(path) - 10), count(*), min(n), max(n) FROM "
                       "(SELECT f.path, (SELECT count(*) FROM lines l WHERE l.file_id = f.id) AS n FROM files f) x "
                       "GROUP BY 1 ORDER BY 1")
    assert counts == [[str(folder), str(files), "37", "37"] for folder in folders]
    assert len(psql(url, "SELECT id FROM runs WHERE ended IS NOT NULL")) == trees
    # Again at once, each tree changed a little: each run sees only its own.
    for n, folder in enumerate(folders):
        for i in range(n):
            (folder / f"f{i:04d}.pxf").unlink()
    runs = [subprocess.Popen([TOOL, "catalog", url, str(folder), "-j", "3"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE) for folder in folders]
    for n, run in enumerate(runs):
        out, err = run.communicate()
        assert run.returncode == 0, err
        assert out.decode().splitlines()[-1] == f"{files} files: 0 new, 0 changed, {n} gone, {files - n} unchanged"


def test_a_run_killed_at_random_moments_leaves_whole_files(url, tmp_path):
    files = 1500
    folder = tree(tmp_path / "night", files)
    began = time.monotonic()
    assert summary(pxf(url, str(tmp_path / "night"), "-j", "4")).startswith(f"{files} files:")
    took = time.monotonic() - began
    rows = ("SELECT (SELECT count(*) FROM lines l WHERE l.file_id = f.id), "
            "(SELECT count(*) FROM keywords k WHERE k.file_id = f.id) FROM files f")
    whole = {tuple(row) for row in psql(url, rows)}
    assert len(whole) == 1 and next(iter(whole))[0] == "37"
    rng = random.Random(15)
    seen = []
    for attempt in range(6):
        # Each a first run, killed somewhere in it.
        psql(url, "DELETE FROM lines; DELETE FROM keywords; DELETE FROM findings; DELETE FROM files")
        process = subprocess.Popen([TOOL, "catalog", url, str(folder), "-j", "4"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        time.sleep(rng.uniform(0.0, took))
        process.send_signal(signal.SIGKILL)
        process.communicate()
        counts = psql(url, rows)
        assert {tuple(row) for row in counts} <= whole, set(map(tuple, counts))
        seen.append(len(counts))
    assert min(seen) < files, seen
    assert summary(pxf(url, str(folder))).startswith(f"{files} files: {files - seen[-1]} new, 0 changed, 0 gone")


def test_a_server_that_is_not_there(tmp_path):
    run = pxf(f"postgresql://catalog:secret@/none?host={tmp_path}&port=1", str(tmp_path))
    assert run.returncode == 2
    assert b"cannot open the catalogue" in run.stderr and b"secret" not in run.stderr
