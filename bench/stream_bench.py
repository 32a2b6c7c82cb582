"""pxf over an archive: check -j 8, info -j 8 --format jsonl and a batch
export (up to 100,000 files of 32 x 32 pixels) on 1,000 to 1,000,000 files, beside what a user would run instead
(find | xargs head -c 4100, the reads of every header): time, peak memory
and time to the first line, as curves over the count of files.  Beside
info, its two halves on their own: its work with the output to /dev/null,
and its bytes written from memory through the same pipe (head -c N
/dev/zero).

    /usr/bin/python3 bench/stream_bench.py PATH/TO/pxf WORK [COUNTS]

COUNTS: comma-separated counts of files (default 1000,10000,100000); make
bench passes BENCH_FILES.  The files are sparse (a header, then a hole as
long as two 1000 x 1000 images) with the headers of a camera's night, in
folders of 1,000 as nights are, one in ten with a warning and one in a
thousand broken; they are made once in WORK/nights and kept for the next
run.  Every run is timed on a warm cache, BENCH_REPEATS rounds (3) of the
commands in turn; the figures are the medians, each ratio that of a run to
the floor of its own round.
"""
import math
import os
import subprocess
from statistics import median
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples"))
import make_sample  # noqa: E402

PXF = os.path.abspath(sys.argv[1])
WORK = os.path.abspath(sys.argv[2])
COUNTS = [int(c) for c in (sys.argv[3] if len(sys.argv) > 3 else "1000,10000,100000").split(",")]
REPEATS = int(os.environ.get("BENCH_REPEATS", "3"))
PER_FOLDER = 1000
INFO = "info -j 8 --format jsonl"
WORK_ALONE = "info ... > /dev/null"
PIPE_ALONE = "head -c (info's bytes) /dev/zero"
SIDE = 1000


def header(width, height, n, exposure="300.0"):
    """The bundled sample's header as a camera writes it through a night:
    the frame's number, Julian date, time and airmass change from file to
    file, so that no two headers are the same; a sound frame checks clean."""
    return make_sample.header_bytes({
        "frame number": str(n), "exposure time (s)": exposure, "image width": str(width),
        "image height": str(height), "julian date": f"{2461011.2 + n * 0.0000123:.7f}",
        "date": f"2026-12-{1 + n // 86400 % 28:02}T{n // 3600 % 24:02}:{n // 60 % 60:02}:{n % 60:02}",
        "airmass": f"{1.0 + (n % 997) / 997:.6f}",
    })


def make_night(count):
    """Folders of PER_FOLDER files under WORK/night, as many as count
    needs; a file that is there already stays."""
    size = 4100 + 2 * SIDE * SIDE * 2
    for folder in range((count + PER_FOLDER - 1) // PER_FOLDER):
        path = os.path.join(WORK, "nights", f"{folder // 100:02}", f"{folder % 100:02}")
        if os.path.isdir(path) and len(os.listdir(path)) == PER_FOLDER:
            continue
        os.makedirs(path, exist_ok=True)
        for i in range(PER_FOLDER):
            n = folder * PER_FOLDER + i
            fd = os.open(os.path.join(path, f"f{i:04}.pxf"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            if n % 1000 == 999:
                os.write(fd, b"broken\n")
            else:
                # "1500" has no point: the reader takes its last six digits
                # for decimals, which check warns of.
                os.write(fd, header(SIDE, SIDE, n, "1500" if n % 10 == 3 else "300.0"))
                os.ftruncate(fd, size)
            os.close(fd)


def make_small(count):
    """WORK/small: count whole files of 32 x 32 pixels for the batch export,
    in folders as the night's."""
    data = header(32, 32, 0) + bytes(2 * 32 * 32 * 2)
    for folder in range((count + PER_FOLDER - 1) // PER_FOLDER):
        path = os.path.join(WORK, "frames", f"{folder:03}")
        if os.path.isdir(path) and len(os.listdir(path)) == PER_FOLDER:
            continue
        os.makedirs(path, exist_ok=True)
        for i in range(PER_FOLDER):
            with open(os.path.join(path, f"s{folder:03}_{i:04}.pxf"), "wb") as f:
                f.write(data)


def folders(count):
    found = []
    for folder in range(count // PER_FOLDER):
        found.append(os.path.join(WORK, "nights", f"{folder // 100:02}", f"{folder % 100:02}"))
    return found


def measured(command, piped=True):
    """(seconds, peak resident MB, seconds to the first byte of standard
    output, bytes of standard output) of a run, whose output is read
    through a pipe (else it goes to /dev/null, and neither is known).  GNU
    time starts the command, so that its peak is its own, not that of this
    interpreter it would be forked from; the peak is the largest of the
    process and the children it waited for."""
    err_path = os.path.join(WORK, "stderr")
    with open(err_path, "wb") as err_file:
        start = time.monotonic()
        run = subprocess.Popen(["/usr/bin/time", "-f", "%M", *command],
                               stdout=subprocess.PIPE if piped else subprocess.DEVNULL, stderr=err_file, bufsize=0)
        first = None
        written = 0
        # Into one buffer, read again and again: a new object for every
        # read would make this reader slower than the commands it times.
        buffer = memoryview(bytearray(1 << 20))
        while piped and (n := os.readv(run.stdout.fileno(), [buffer])) > 0:
            if first is None:
                first = time.monotonic() - start
            written += n
        run.wait()
    with open(err_path, "rb") as err_file:
        err = err_file.read().decode(errors="replace")
    seconds = time.monotonic() - start
    return seconds, int(err.split()[-1]) / 1024, first if first is not None else float("nan"), written


def list_file(count):
    path = os.path.join(WORK, f"folders-{count}")
    with open(path, "w") as f:
        f.write("".join(folder + "\n" for folder in folders(count)))
    return path


def main():
    make_night(max(COUNTS))
    rows = {}
    floor_name = "find | xargs head -c 4100"
    # The largest count first: after the exports of 100,000 files, the floor
    # of a million took three times as long as on its own (32 s, not 10.5),
    # while check and info, which read the same pages after it, did not.
    for count in sorted(COUNTS, reverse=True):
        listed = list_file(count)
        runs = {
            floor_name: ["sh", "-c", f"find {' '.join(folders(count))} -name '*.pxf' -print0 | xargs -0 head -c 4100"],
            "check -j 8": [PXF, "check", "-j", "8", "--files-from", listed],
            INFO: [PXF, "info", "-j", "8", "--format", "jsonl", "--files-from", listed],
        }
        out = os.path.join(WORK, "out")
        if count <= 100000:
            make_small(count)
            small = [os.path.join(WORK, "frames", f"{folder:03}") for folder in range(count // PER_FOLDER)]
            runs["export -j 8 --report jsonl"] = [PXF, "export", "-j", "8", "--all", "--report", "jsonl", *small,
                                                  "-o", out + "/"]
        measured(runs["check -j 8"])  # the cache warm for all
        # The commands in turn, round after round, each beside the floor of
        # its own round, so that a drift of the machine's speed touches both.
        figures = {name: [] for name in runs}
        figures[WORK_ALONE] = []
        figures[PIPE_ALONE] = []
        for _ in range(REPEATS):
            for name, command in runs.items():
                subprocess.run(["rm", "-rf", out], check=True)
                # What an export wrote and removed is on the disk before the
                # next run begins, so that its write-back slows no other run.
                os.sync()
                figures[name].append(measured(command))
            # info's two halves, each on its own: its work, with no reader
            # to write to, and its bytes through the pipe, written from
            # memory with no other work.  No run that does both is faster
            # than either.
            figures[WORK_ALONE].append(measured(runs[INFO], piped=False))
            figures[PIPE_ALONE].append(measured(["head", "-c", str(figures[INFO][-1][3]), "/dev/zero"]))
        subprocess.run(["rm", "-rf", out], check=True)
        for name, taken in figures.items():
            seconds = median(t[0] for t in taken)
            memory = median(t[1] for t in taken)
            first = median(t[2] for t in taken)
            share = median(100 * t[2] / t[0] for t in taken)
            ratio = median(t[0] / f[0] for t, f in zip(taken, figures[floor_name]))
            rows[(count, name)] = (seconds, memory, first, share, ratio)
            shown_first = "  (not read)   " if math.isnan(first) else f"{first:7.3f} s ({share:5.1f} %)"
            print(f"{count:>8} {name:<32} {seconds:8.2f} s {memory:8.1f} MB  first line {shown_first}  "
                  f"{ratio:5.2f} x find|xargs head", flush=True)
    failed = False

    def verdict(name, what, met):
        nonlocal failed
        failed = failed or not met
        print(f"{name}: {what}: {'met' if met else 'MISSED'}")

    # The targets are set at a million files for check and info, and at
    # 100,000 for the export: on fewer, the start of the process alone is
    # more than 5 % of a check.
    targets = {"check -j 8": 1000000, INFO: 1000000, "export -j 8 --report jsonl": 100000}
    for name, top in targets.items():
        if (top, name) not in rows or (10000, name) not in rows:
            print(f"{name}: not judged: its targets are set at {top} files beside 10,000 (BENCH_FILES)")
            continue
        seconds, memory, first, share, ratio = rows[(top, name)]
        growth = memory - rows[(10000, name)][1]
        verdict(name, f"peak memory at {top} files is {growth:+.1f} MB beside 10,000 files (target: within 10 MB)",
                growth <= 10)
        verdict(name, f"first line at {share:.1f} % of the run at {top} files (target: within 5 %)", share <= 5)
        if name != "export -j 8 --report jsonl":
            bound = (f" (its work alone: {rows[(top, WORK_ALONE)][4]:.2f} x; its bytes alone through the pipe: "
                     f"{rows[(top, PIPE_ALONE)][4]:.2f} x)" if name == INFO else "")
            verdict(name, f"{ratio:.2f} x find | xargs head -c 4100 at {top} files (target: 0.3 x or less){bound}",
                    ratio <= 0.3)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
