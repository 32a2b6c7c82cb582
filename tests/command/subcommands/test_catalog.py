"""pxf catalog into SQLite: incremental runs (new, changed, gone, renamed
files), runs killed at random moments, the schema's migration from
version 1, and the queries in the table's formats.

    PXF_TOOL=PATH/TO/pxf /usr/bin/python3 -m pytest test_catalog.py
"""
import csv
import io
import json
import os
import random
import re
import signal
import sqlite3
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
from night import frame_bytes  # noqa: E402

TOOL = os.environ.get("PXF_TOOL", "pxf")


def pxf(*arguments, cwd=None, input=None):
    return subprocess.run([TOOL, "catalog", *arguments], capture_output=True, cwd=cwd, input=input, check=False)


def summary(run):
    assert run.returncode == 0, run.stderr
    return run.stdout.decode().splitlines()[-1]


# The night: name and changed lines.
FRAMES = {
    "a.pxf": {"exposure time (s)": "300.0", "filter": "R", 33: ("object", "M 67"), "date": "2026-03-01T21:14:05"},
    "b.pxf": {"exposure time (s)": "30.", "filter": "V", 33: ("object", "M 67"), "date": "2026-03-02T01:00:00"},
    "c.pxf": {"exposure time (s)": "90.5", "filter": "R", 33: ("object", "NGC 188"), "date": "2025-12-31T23:59:59"},
    "sub/d.pxf": {"exposure time (s)": "120.", "filter": "R", 33: ("object", "M 67"), "date": "2026-11-30T21:14:05"},
}


def write(folder, name, changes):
    path = folder / name
    path.parent.mkdir(parents=True, exist_ok=True)
    if "date" in changes and "julian date" not in changes:
        # The julian date of the date line, as a camera writes both.
        from astropy.time import Time
        changes = {**changes, "julian date": f"{Time(changes['date']).jd:.5f}"}
    path.write_bytes(frame_bytes(changes, images=1, width=8, height=6))
    return path


@pytest.fixture
def night(tmp_path):
    for name, changes in FRAMES.items():
        write(tmp_path / "night", name, changes)
    return tmp_path


def rows(db, sql, *parameters):
    with sqlite3.connect(db) as connection:
        return connection.execute(sql, parameters).fetchall()


def test_incremental_runs_read_only_what_changed(night):
    db = str(night / "archive.db")
    folder = night / "night"
    # Each step changes the tree, then a run says what it found.
    steps = [
        ("first run", lambda: None, "4 files: 4 new, 0 changed, 0 gone, 0 unchanged"),
        ("nothing changed", lambda: None, "4 files: 0 new, 0 changed, 0 gone, 4 unchanged"),
        ("one rewritten", lambda: write(folder, "b.pxf", {"exposure time (s)": "45."}),
         "4 files: 0 new, 1 changed, 0 gone, 3 unchanged"),
        ("one touched", lambda: os.utime(folder / "a.pxf", ns=(1, 2)),
         "4 files: 0 new, 1 changed, 0 gone, 3 unchanged"),
        ("one removed", lambda: (folder / "c.pxf").unlink(), "4 files: 0 new, 0 changed, 1 gone, 3 unchanged"),
        ("one renamed", lambda: os.rename(folder / "sub" / "d.pxf", folder / "e.pxf"),
         "4 files: 1 new, 0 changed, 1 gone, 2 unchanged"),
        ("one added", lambda: write(folder, "f.pxf", {}), "4 files: 1 new, 0 changed, 0 gone, 3 unchanged"),
        ("a gone file back", lambda: write(folder, "c.pxf", {}), "5 files: 1 new, 0 changed, 0 gone, 4 unchanged"),
    ]
    for what, change, expected in steps:
        change()
        assert summary(pxf(db, str(folder), "-j", "2")) == expected, what
    present = {os.path.relpath(path, folder) for path, in rows(db, "SELECT path FROM files WHERE gone IS NULL")}
    assert present == {"a.pxf", "b.pxf", "c.pxf", "e.pxf", "f.pxf"}
    # Gone files are kept, marked by the run that found them gone.
    gone = {os.path.relpath(path, folder): run for path, run in rows(db, "SELECT path, gone FROM files WHERE gone IS NOT NULL")}
    assert gone == {"sub/d.pxf": 6}
    assert rows(db, "SELECT exptime FROM files WHERE path LIKE '%/b.pxf'") == [(45.0,)]
    assert rows(db, "SELECT added, changed, gone, unchanged FROM runs ORDER BY id") == [
        tuple(int(word) for word in line.replace(",", "").split()[2::2]) for _, _, line in steps]


def test_a_listed_file_that_is_gone_and_one_never_seen(night):
    db = str(night / "archive.db")
    listed = "\n".join(str(night / "night" / name) for name in ("a.pxf", "b.pxf")) + "\n"
    assert summary(pxf(db, "--files-from", "-", input=listed.encode())) == "2 files: 2 new, 0 changed, 0 gone, 0 unchanged"
    (night / "night" / "a.pxf").unlink()
    run = pxf(db, "--files-from", "-", input=listed.encode())
    assert summary(run) == "2 files: 0 new, 0 changed, 1 gone, 1 unchanged"
    # A path that is neither there nor catalogued is an error of the run.
    run = pxf(db, str(night / "night" / "none.pxf"))
    assert run.returncode == 1
    assert b"none.pxf: error:" in run.stderr and b"[cannot-open]" in run.stderr
    assert run.stdout.decode().splitlines()[-1] == "0 files: 0 new, 0 changed, 0 gone, 0 unchanged; 1 not catalogued"


def test_a_file_given_twice_in_a_run(night):
    db = str(night / "archive.db")
    folder = night / "night"
    # Repeats within one group of a worker's, before any is committed.
    for jobs in ("1", "4"):
        run = pxf(db, *[str(folder / "a.pxf")] * 8, str(folder), str(folder / "b.pxf"), "-j", jobs)
        assert run.returncode == 0, run.stderr
        os.remove(db)
    run = pxf(db, *[str(folder / "a.pxf")] * 8, str(folder), "-j", "1")
    assert run.returncode == 0, run.stderr
    assert rows(db, "SELECT COUNT(*), COUNT(DISTINCT path) FROM files") == [(4, 4)]
    assert whole_files(db) == [(37, whole_files(db)[0][1])] * 4


def test_stats_and_keyword_map_read_unchanged_files_again(night):
    db = str(night / "archive.db")
    folder = str(night / "night")
    summary(pxf(db, folder))
    assert summary(pxf(db, folder, "--stats")) == "4 files: 0 new, 4 changed, 0 gone, 0 unchanged"
    assert rows(db, "SELECT COUNT(*), MIN(pixels), MAX(image) FROM statistics") == [(4, 48, 1)]
    keywords = night / "map.txt"
    keywords.write_text("observer = SITE\n")
    assert summary(pxf(db, folder, "--stats", "--keywords", str(keywords))) == \
        "4 files: 0 new, 4 changed, 0 gone, 0 unchanged"
    assert rows(db, "SELECT COUNT(*) FROM keywords WHERE keyword = 'SITE'") == [(4,)]


def test_lines_findings_and_keywords_are_the_files(night):
    db = str(night / "archive.db")
    write(night / "night", "bad.pxf", {"exposure time (s)": "1.2.3"})
    (night / "night" / "short.pxf").write_bytes(b"PXF image file\nnot much\n")
    summary(pxf(db, str(night / "night")))
    lines = rows(db, "SELECT l.line, l.name, l.kind, l.written, l.number, l.\"text\" FROM lines l JOIN files f "
                     "ON f.id = l.file_id WHERE f.path LIKE '%/a.pxf' ORDER BY l.line")
    assert len(lines) == 37
    assert lines[8] == (9, "exposure time (s)", "real", "300.0", 300.0, None)
    assert [line for line in lines if line[1] == "filter"][0][2:] == ("text", "R", None, "R")
    verdicts = {os.path.basename(path): verdict for path, verdict in rows(db, "SELECT path, verdict FROM files")}
    assert verdicts == {"a.pxf": "ok", "b.pxf": "ok", "c.pxf": "ok", "d.pxf": "ok", "bad.pxf": "error",
                        "short.pxf": "error"}
    codes = rows(db, "SELECT x.code, x.line FROM findings x JOIN files f ON f.id = x.file_id WHERE f.path LIKE '%/bad.pxf'")
    assert ("malformed-value", 9) in codes
    assert rows(db, "SELECT exptime, \"filter\", object, date_obs FROM files WHERE path LIKE '%/sub/d.pxf'") == [
        (120.0, "R", "M 67", "2026-11-30T21:14:05")]
    assert rows(db, "PRAGMA journal_mode") == [("wal",)]
    assert rows(db, "SELECT version FROM catalog_schema") == [(2,)]
    plan = " ".join(str(row) for row in rows(db, "EXPLAIN QUERY PLAN SELECT path FROM files WHERE exptime > 60"))
    assert "files_exptime" in plan


def query(db, *arguments):
    run = pxf(db, *arguments)
    assert run.returncode == 0, run.stderr
    return run.stdout.decode()


def test_queries_in_the_tables_formats(night):
    db = str(night / "archive.db")
    summary(pxf(db, str(night / "night")))
    # The archive's question: R frames of M 67 over 60 s taken in 2026.
    asked = ["--where", "FILTER=R", "--where", "object=M 67", "--where", "EXPTIME>60", "--where", "DATE-OBS>=2026",
             "--where", "DATE-OBS<2027"]
    found = query(db, *asked, "--format", "paths").splitlines()
    assert [os.path.relpath(path, night / "night") for path in found] == ["a.pxf", "sub/d.pxf"]
    table = list(csv.DictReader(io.StringIO(query(db, *asked, "-k", "path", "-k", "EXPTIME", "-k", "GAIN",
                                                  "--format", "csv"))))
    assert [(row["EXPTIME"], row["GAIN"]) for row in table] == [("300", "1.85"), ("120", "1.85")]
    lines = [json.loads(line) for line in query(db, "--where", "DATE-OBS<2026-03-02", "-k", "OBJECT", "-k", "EXPTIME",
                                                "--format", "jsonl").splitlines()]
    assert lines == [{"OBJECT": "M 67", "EXPTIME": 300}, {"OBJECT": "NGC 188", "EXPTIME": 90.5}]
    text = query(db, "--where", "EXPTIME<=30").splitlines()
    assert text[0].split() == ["path", "DATE-OBS", "EXPTIME", "FILTER", "OBJECT", "IMAGETYP", "verdict"]
    assert len(text) == 2 and text[1].split()[2] == "30"
    assert query(db, "--where", "GAIN>2", "--format", "paths") == ""
    assert len(query(db, "--where", "GAIN=1.85", "--where", "verdict!=error", "--format", "paths").splitlines()) == 4
    # The paths go to another run as they are, NUL-separated with --null.
    listed = query(db, "--where", "FILTER=R", "--format", "paths", "--null")
    assert listed.count("\0") == 3
    check = subprocess.run([TOOL, "check", "--files-from", "-", "--null"], input=listed.encode(),
                           capture_output=True, check=False)
    assert check.stdout.decode().splitlines()[-1] == "3 files: 0 with errors, 0 with warnings only"


@pytest.mark.parametrize("arguments, message", [
    (["--where", "EXPTIME>long"], "EXPTIME compares numbers"),
    (["--where", "DATE-OBS>2026-1"], "compares times"),
    (["--where", "FILTER"], "is no condition"),
    (["-k", "no such"], "no column of the catalogue"),
    (["--where", "X=1", "PATH"], "not both"),
])
def test_a_question_that_cannot_be_asked_is_a_usage_error(night, arguments, message):
    db = str(night / "archive.db")
    summary(pxf(db, str(night / "night")))
    run = pxf(db, *arguments)
    assert run.returncode == 2 and message in run.stderr.decode(), run.stderr


def test_names_and_texts_of_any_bytes_come_back_whole(tmp_path):
    # Names a shell, a database and UTF-8 each take otherwise.
    folder = tmp_path / "night"
    folder.mkdir()
    names = [b"back\\slash.pxf", b"line\nend.pxf", b"not utf8 \xff.pxf", "ünïcode.pxf".encode(), b"x\\xff.pxf"]
    for name in names:
        with open(os.path.join(os.fsencode(folder), name), "wb") as out:
            out.write(frame_bytes({"filter": "R\\x41\x7f"}, images=1, width=8, height=6))
    db = str(tmp_path / "archive.db")
    assert summary(pxf(db, str(folder))) == "5 files: 5 new, 0 changed, 0 gone, 0 unchanged"
    assert summary(pxf(db, str(folder))) == "5 files: 0 new, 0 changed, 0 gone, 5 unchanged"
    listed = pxf(db, "--format", "paths", "--null").stdout
    assert sorted(listed.split(b"\0")[:-1]) == sorted(os.path.join(os.fsencode(folder), name) for name in names)
    # The stored texts are valid UTF-8 and say every byte.
    assert {text for text, in rows(db, "SELECT DISTINCT \"filter\" FROM files")} == {"R\\\\x41\\x7F"}
    assert pxf(db, "--where", "FILTER=R\\x41\x7f", "--format", "paths", "--null").stdout == listed


def test_a_progress_line_on_a_terminal_only(night):
    import pty
    db = str(night / "archive.db")
    leader, follower = pty.openpty()
    run = subprocess.run([TOOL, "catalog", db, str(night / "night"), "-j", "1"], stdout=subprocess.PIPE,
                         stderr=follower, check=False)
    os.close(follower)
    shown = b""
    while True:
        try:
            chunk = os.read(leader, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    os.close(leader)
    assert run.returncode == 0
    # The walk's count is not known beforehand: the files done so far.
    assert re.search(rb"\rcatalog: [1-4] files?\x1b\[K", shown) and shown.endswith(b"\r\x1b[K"), shown
    assert b"catalog:" not in pxf(db, str(night / "night")).stderr


def test_a_database_that_is_no_catalogue(tmp_path):
    other = tmp_path / "other.db"
    with sqlite3.connect(other) as connection:
        connection.execute("CREATE TABLE t (x)")
    run = pxf(str(other), "--format", "paths")
    assert run.returncode == 2 and b"no catalogue of pxf" in run.stderr
    (tmp_path / "text.db").write_text("not a database at all" * 100)
    run = pxf(str(tmp_path / "text.db"), str(tmp_path))
    assert run.returncode == 2 and b"text.db: error:" in run.stderr


# The first schema, as the manual of that version gave it.
VERSION_1 = """
CREATE TABLE catalog_schema (version INTEGER NOT NULL);
INSERT INTO catalog_schema (version) VALUES (1);
CREATE TABLE runs (id INTEGER PRIMARY KEY, started INTEGER NOT NULL, ended INTEGER, added INTEGER, changed INTEGER,
  gone INTEGER, unchanged INTEGER, interrupted INTEGER);
CREATE TABLE files (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, device INTEGER NOT NULL, inode INTEGER NOT NULL,
  size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, seen INTEGER NOT NULL, gone INTEGER, verdict TEXT NOT NULL,
  width INTEGER, height INTEGER, pixel_type TEXT, pixel_bits INTEGER, image_size INTEGER, images INTEGER,
  bytes_after_images INTEGER, date_obs TEXT, mjd_obs REAL, jd REAL, exptime REAL, "filter" TEXT, object TEXT,
  imagetyp TEXT, airmass REAL, ccd_temp REAL, instrume TEXT, telescop TEXT, observer TEXT, ra REAL, "dec" REAL);
CREATE TABLE lines (file_id INTEGER NOT NULL, line INTEGER NOT NULL, name TEXT NOT NULL, kind TEXT NOT NULL,
  written TEXT NOT NULL, number REAL, "text" TEXT, PRIMARY KEY (file_id, line)) WITHOUT ROWID;
CREATE TABLE findings (file_id INTEGER NOT NULL, seq INTEGER NOT NULL, line INTEGER NOT NULL, severity TEXT NOT NULL,
  code TEXT NOT NULL, "text" TEXT NOT NULL, PRIMARY KEY (file_id, seq)) WITHOUT ROWID;
CREATE TABLE keywords (file_id INTEGER NOT NULL, keyword TEXT NOT NULL, line INTEGER NOT NULL, kind TEXT NOT NULL,
  number REAL, "text" TEXT, PRIMARY KEY (file_id, keyword)) WITHOUT ROWID;
CREATE INDEX files_date_obs ON files (date_obs);
CREATE INDEX files_object ON files (object);
CREATE INDEX files_filter ON files ("filter");
CREATE INDEX files_imagetyp ON files (imagetyp);
CREATE INDEX files_exptime ON files (exptime);
"""


def test_a_catalogue_of_version_1_is_migrated(night):
    db = str(night / "archive.db")
    kept = night / "night" / "a.pxf"
    st = os.stat(kept)
    with sqlite3.connect(db) as connection:
        connection.executescript(VERSION_1)
        connection.execute("INSERT INTO runs (id, started) VALUES (1, 0)")
        connection.execute("INSERT INTO files (path, device, inode, size, mtime_ns, seen, verdict, exptime, object) "
                           "VALUES (?, ?, ?, ?, ?, 1, 'ok', 300, 'kept')",
                           (str(kept), st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns))
    # The file of version 1 is unchanged, and keeps its row.
    assert summary(pxf(db, str(night / "night"))) == "4 files: 3 new, 0 changed, 0 gone, 1 unchanged"
    assert rows(db, "SELECT version FROM catalog_schema") == [(2,)]
    assert rows(db, "SELECT object, made_with FROM files WHERE path = ?", str(kept)) == [("kept", "")]
    assert query(db, "--where", "OBJECT=kept", "--format", "paths") == str(kept) + "\n"
    # What version 2 added is there.
    assert summary(pxf(db, str(night / "night"), "--stats")) == "4 files: 0 new, 4 changed, 0 gone, 0 unchanged"
    assert rows(db, "SELECT COUNT(*) FROM statistics") == [(4,)]
    assert rows(db, "PRAGMA integrity_check") == [("ok",)]


def big_night(folder, count):
    folder.mkdir()
    head = frame_bytes({}, images=1, width=8, height=6)
    for i in range(count):
        (folder / f"f{i:05d}.pxf").write_bytes(head)


def whole_files(db):
    """Every file's rows whole: 37 lines and its keywords, as a full run gives them."""
    assert rows(db, "PRAGMA integrity_check") == [("ok",)]
    counts = rows(db, "SELECT (SELECT COUNT(*) FROM lines l WHERE l.file_id = f.id), "
                      "(SELECT COUNT(*) FROM keywords k WHERE k.file_id = f.id) FROM files f")
    return counts


def catalogued(db):
    """How many files the catalogue holds, 0 before its tables are made."""
    try:
        return rows(db, "SELECT COUNT(*) FROM files")[0][0]
    except sqlite3.Error:
        return 0


def test_runs_killed_at_random_moments_leave_whole_files(tmp_path):
    files = 3000
    folder = tmp_path / "night"
    big_night(folder, files)
    db = str(tmp_path / "archive.db")
    began = time.monotonic()
    assert summary(pxf(str(tmp_path / "whole.db"), str(folder), "-j", "4")).startswith(f"{files} files: {files} new")
    took = time.monotonic() - began
    keywords = whole_files(str(tmp_path / "whole.db"))[0][1]
    assert keywords > 10
    rng = random.Random(37)
    seen = []
    for attempt in range(12):
        if attempt % 3 == 2:
            os.utime(folder / f"f{rng.randrange(files):05d}.pxf", ns=(attempt, attempt))
        process = subprocess.Popen([TOOL, "catalog", db, str(folder), "-j", "4"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        if attempt == 0:
            # Once surely within the run, whatever the machine's load: as
            # soon as its first files are committed.
            while process.poll() is None and not (os.path.exists(db) and catalogued(db)):
                time.sleep(0.005)
        else:
            # Anywhere in a run as long as the whole one was.
            time.sleep(rng.uniform(0.0, took))
        how = signal.SIGKILL if attempt % 2 == 0 else signal.SIGINT
        process.send_signal(how)
        out, err = process.communicate()
        if process.returncode == -signal.SIGINT:
            # An interrupted run commits what it did and says so (unless
            # the signal came before the run began, which ends at once).
            assert out == b"" or b"interrupted" in out, (out, err)
        counts = whole_files(db)
        assert all(row == (37, keywords) for row in counts), set(counts)
        seen.append(len(counts))
    assert min(seen) < files, seen
    # The next run goes on where the last one stopped.
    words = summary(pxf(db, str(folder))).replace(",", "").split()
    assert words[0] == str(files)
    new, unchanged = int(words[2]), int(words[8])
    assert new == files - seen[-1] and unchanged >= seen[-1] - 4, (words, seen)
    assert all(row == (37, keywords) for row in whole_files(db))
