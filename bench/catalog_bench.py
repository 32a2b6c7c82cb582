"""pxf catalog over an archive: the first run into SQLite at -j 8 beside
`pxf info -j 8 --format jsonl > /dev/null` over the same files, the second
run with nothing changed beside the first, peak memory from 10,000 files
up, and a query by date range, filter and exposure over the catalogue's
rows (the SQL alone, through Python's sqlite3, and the command's whole
run).

    /usr/bin/python3 bench/catalog_bench.py PATH/TO/pxf WORK [COUNTS]

COUNTS: comma-separated counts of files (default 1000,10000,100000); make
bench passes BENCH_FILES.  The files are sparse (a header, then a hole as
long as two 1000 x 1000 images), in folders of 1,000, a night's headers
whose dates, exposures and filters change from file to file; they are made
once in WORK/catalog-nights and kept.  The query is timed over the rows of
the largest count and over QUERY_ROWS rows (default 1,000,000), made from
them by copying with the dates moved on, as many as that takes.  Each
figure is the median of BENCH_REPEATS rounds (3), on a warm cache.
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import time
from statistics import median

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples"))
import make_sample  # noqa: E402

PXF = os.path.abspath(sys.argv[1])
WORK = os.path.join(os.path.abspath(sys.argv[2]), "catalog")
COUNTS = [int(c) for c in (sys.argv[3] if len(sys.argv) > 3 else "1000,10000,100000").split(",")]
REPEATS = int(os.environ.get("BENCH_REPEATS", "3"))
QUERY_ROWS = int(os.environ.get("QUERY_ROWS", "1000000"))
PER_FOLDER = 1000
FILTERS = ["R", "V", "B", "Ha"]
QUESTION = ["--where", "DATE-OBS>=2026-03", "--where", "DATE-OBS<2026-04", "--where", "FILTER=R",
            "--where", "EXPTIME>60"]
SQL = ("SELECT path FROM files WHERE gone IS NULL AND date_obs >= '2026-03-01T00:00:00' "
       "AND date_obs < '2026-04-01T00:00:00' AND \"filter\" = 'R' AND exptime > 60 ORDER BY path")


def night_header(n):
    """File n's header: a frame of 2026, its minute spread over the year."""
    minutes = n * 7919 % (365 * 24 * 60)
    day, rest = divmod(minutes, 24 * 60)
    month, mday = next((m + 1, day - start) for m, start in reversed(list(enumerate(
        [0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334]))) if day >= start)
    return make_sample.header_bytes({
        "frame number": str(n), "image width": "1000", "image height": "1000",
        "exposure time (s)": f"{(30, 60, 120, 300)[n % 4]}.0", "filter": FILTERS[n // 4 % 4],
        "date": f"2026-{month:02}-{mday + 1:02}T{rest // 60:02}:{rest % 60:02}:00",
    })


def make_archive(count):
    size = 4100 + 2 * 1000 * 1000 * 2
    for folder in range((count + PER_FOLDER - 1) // PER_FOLDER):
        path = os.path.join(WORK, "catalog-nights", f"{folder:04}")
        if os.path.isdir(path) and len(os.listdir(path)) == PER_FOLDER:
            continue
        os.makedirs(path, exist_ok=True)
        for i in range(PER_FOLDER):
            fd = os.open(os.path.join(path, f"f{i:04}.pxf"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.write(fd, night_header(folder * PER_FOLDER + i))
            os.ftruncate(fd, size)
            os.close(fd)


def folders_list(count):
    path = os.path.join(WORK, f"folders-{count}")
    with open(path, "w") as f:
        for folder in range(count // PER_FOLDER):
            f.write(os.path.join(WORK, "catalog-nights", f"{folder:04}") + "\n")
    return path


def measured(command):
    """(seconds, peak resident MB of the process and the children it waited for)."""
    start = time.monotonic()
    run = subprocess.run(["/usr/bin/time", "-f", "%M", *command], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         check=True)
    return time.monotonic() - start, int(run.stderr.decode().split()[-1]) / 1024


def grown(db, rows):
    """A copy of the catalogue with rows files, the rest copies of its own
    with their dates a year on for each round of copies."""
    copy = db + f".{rows}"
    shutil.copyfile(db, copy)
    with sqlite3.connect(copy) as connection:
        have = connection.execute("SELECT COUNT(*) FROM files").fetchone()[0]
        columns = [row[1] for row in connection.execute("PRAGMA table_info(files)") if row[1] != "id"]
        shown = ", ".join(f'"{c}"' for c in columns)
        round_ = 1
        while have < rows:
            picked = [f"path || '#{round_}'" if c == "path" else
                      f"CAST(CAST(substr(date_obs, 1, 4) AS INTEGER) + {round_} AS TEXT) || substr(date_obs, 5)"
                      if c == "date_obs" else f'"{c}"' for c in columns]
            connection.execute(f"INSERT INTO files ({shown}) SELECT {', '.join(picked)} FROM files "
                               f"WHERE path NOT LIKE '%#%' LIMIT {rows - have}")
            have = connection.execute("SELECT COUNT(*) FROM files").fetchone()[0]
            round_ += 1
        connection.execute("ANALYZE")
    return copy


def query_times(db):
    """(ms of the SQL alone, ms of pxf catalog's whole run, rows found)."""
    alone, whole = [], []
    with sqlite3.connect(db) as connection:
        found = len(connection.execute(SQL).fetchall())
        for _ in range(max(REPEATS, 5)):
            start = time.monotonic()
            connection.execute(SQL).fetchall()
            alone.append(1000 * (time.monotonic() - start))
    for _ in range(max(REPEATS, 5)):
        start = time.monotonic()
        subprocess.run([PXF, "catalog", db, *QUESTION, "--format", "paths"], stdout=subprocess.DEVNULL, check=True)
        whole.append(1000 * (time.monotonic() - start))
    return median(alone), median(whole), found


def main():
    os.makedirs(WORK, exist_ok=True)
    make_archive(max(COUNTS))
    figures = {}
    for count in sorted(COUNTS):
        listed = folders_list(count)
        db = os.path.join(WORK, f"archive-{count}.db")
        info = [PXF, "info", "-j", "8", "--format", "jsonl", "--files-from", listed]
        catalog = [PXF, "catalog", db, "-j", "8", "--files-from", listed]
        measured(info)  # the cache warm
        rounds = []
        for _ in range(REPEATS):
            for suffix in ("", "-wal", "-shm"):
                if os.path.exists(db + suffix):
                    os.remove(db + suffix)
            first = measured(catalog)
            second = measured(catalog)
            floor = measured(info)
            rounds.append((first, second, floor))
        first = median(r[0][0] for r in rounds)
        second = median(r[1][0] for r in rounds)
        floor = median(r[2][0] for r in rounds)
        memory = median(r[0][1] for r in rounds)
        ratio = median(r[0][0] / r[2][0] for r in rounds)
        again = median(r[1][0] / r[0][0] for r in rounds)
        figures[count] = (first, second, floor, memory, ratio, again)
        print(f"{count:>8} files: first run {first:7.2f} s ({ratio:4.2f} x info -j 8 jsonl, {floor:6.2f} s), "
              f"unchanged run {second:6.2f} s ({again:4.2f} x the first), peak {memory:6.1f} MB", flush=True)
    top = max(COUNTS)
    db = os.path.join(WORK, f"archive-{top}.db")
    queries = {}
    for rows, where in ((top, db), (QUERY_ROWS, grown(db, QUERY_ROWS) if QUERY_ROWS > top else None)):
        if where is None:
            continue
        alone, whole, found = query_times(where)
        queries[rows] = alone
        print(f"{rows:>8} rows: a query by date range, filter and exposure: {alone:6.1f} ms the SQL alone, "
              f"{whole:6.1f} ms pxf catalog --where ... --format paths ({found} files)", flush=True)
        if where != db:
            os.remove(where)
    failed = False

    def verdict(what, met):
        nonlocal failed
        failed = failed or not met
        print(f"catalog: {what}: {'met' if met else 'MISSED'}")

    verdict(f"first run at {top} files is {figures[top][4]:.2f} x info -j 8 --format jsonl (target: 1.5 x)",
            figures[top][4] <= 1.5)
    verdict(f"unchanged run at {top} files is {figures[top][5]:.2f} x the first (target: 0.1 x)",
            figures[top][5] <= 0.1)
    largest = max(queries)
    verdict(f"the query over {largest} rows takes {queries[largest]:.1f} ms (target: under 50 ms)",
            queries[largest] < 50)
    if 10000 in figures and top > 10000:
        verdict(f"peak memory at {top} files is {figures[top][3] - figures[10000][3]:+.1f} MB beside 10,000 "
                "(target: within 10 MB)", figures[top][3] - figures[10000][3] <= 10)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
