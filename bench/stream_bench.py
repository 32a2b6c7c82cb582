"""pxf over an archive: check -j 8, info -j 8 --format jsonl and a batch
export (up to 100,000 files of 32 x 32 pixels) on 1,000 to 1,000,000 files, beside what a user would run instead
(find | xargs head -c 4100, the reads of every header): time, peak memory
and time to the first line, as curves over the count of files.

    /usr/bin/python3 bench/stream_bench.py PATH/TO/pxf WORK [COUNTS]

COUNTS: comma-separated counts of files (default 1000,10000,100000); make
bench passes BENCH_FILES.  The files are sparse (a header, then a hole as
long as two 1000 x 1000 images), in folders of 1,000 as nights are, one in
ten with a warning and one in a thousand broken; they are made once in
WORK/night and kept for the next run.  Every run is timed on a warm cache.
"""
import os
import subprocess
import sys
import time

PXF = os.path.abspath(sys.argv[1])
WORK = os.path.abspath(sys.argv[2])
COUNTS = [int(c) for c in (sys.argv[3] if len(sys.argv) > 3 else "1000,10000,100000").split(",")]
PER_FOLDER = 1000
SIDE = 1000


def header(width, height, exposure="1.5"):
    values = {2: "bench", 9: exposure, 11: str(width), 12: str(height), 37: "u16"}
    lines = [f"line {n} = {values.get(n, '1.0' if n in (10, 14, 15) else '1')}".encode() for n in range(1, 38)]
    lines[0] = b"PXF bench file"
    text = b"".join(line + b"\n" for line in lines)
    return text + b" " * (4100 - len(text))


def make_night(count):
    """Folders of PER_FOLDER files under WORK/night, as many as count
    needs; a file that is there already stays."""
    sound, warned = header(SIDE, SIDE), header(SIDE, SIDE, "1500")
    size = 4100 + 2 * SIDE * SIDE * 2
    for folder in range((count + PER_FOLDER - 1) // PER_FOLDER):
        path = os.path.join(WORK, "night", f"{folder // 100:02}", f"{folder % 100:02}")
        if os.path.isdir(path) and len(os.listdir(path)) == PER_FOLDER:
            continue
        os.makedirs(path, exist_ok=True)
        for i in range(PER_FOLDER):
            n = folder * PER_FOLDER + i
            fd = os.open(os.path.join(path, f"f{i:04}.pxf"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            if n % 1000 == 999:
                os.write(fd, b"broken\n")
            else:
                os.write(fd, warned if n % 10 == 3 else sound)
                os.ftruncate(fd, size)
            os.close(fd)


def make_small(count):
    """WORK/small: count whole files of 32 x 32 pixels for the batch export,
    in folders as the night's."""
    data = header(32, 32) + bytes(2 * 32 * 32 * 2)
    for folder in range((count + PER_FOLDER - 1) // PER_FOLDER):
        path = os.path.join(WORK, "small", f"{folder:03}")
        if os.path.isdir(path) and len(os.listdir(path)) == PER_FOLDER:
            continue
        os.makedirs(path, exist_ok=True)
        for i in range(PER_FOLDER):
            with open(os.path.join(path, f"s{folder:03}_{i:04}.pxf"), "wb") as f:
                f.write(data)


def folders(count):
    found = []
    for folder in range(count // PER_FOLDER):
        found.append(os.path.join(WORK, "night", f"{folder // 100:02}", f"{folder % 100:02}"))
    return found


def measured(command):
    """(seconds, peak resident MB, seconds to the first byte of standard
    output) of a run.  GNU time starts the command, so that its peak is its
    own, not that of this interpreter it would be forked from; the peak is
    the largest of the process and the children it waited for."""
    err_path = os.path.join(WORK, "stderr")
    with open(err_path, "wb") as err_file:
        start = time.monotonic()
        run = subprocess.Popen(["/usr/bin/time", "-f", "%M", *command], stdout=subprocess.PIPE, stderr=err_file,
                               bufsize=0)
        first = None
        while True:
            chunk = os.read(run.stdout.fileno(), 1 << 20)
            if not chunk:
                break
            if first is None:
                first = time.monotonic() - start
        run.wait()
    with open(err_path, "rb") as err_file:
        err = err_file.read().decode(errors="replace")
    seconds = time.monotonic() - start
    return seconds, int(err.split()[-1]) / 1024, first if first is not None else float("nan")


def list_file(count):
    path = os.path.join(WORK, f"folders-{count}")
    with open(path, "w") as f:
        f.write("".join(folder + "\n" for folder in folders(count)))
    return path


def main():
    make_night(max(COUNTS))
    rows = []
    for count in COUNTS:
        listed = list_file(count)
        floor_command = ["sh", "-c", f"find {' '.join(folders(count))} -name '*.pxf' -print0 | "
                                     "xargs -0 head -c 4100"]
        runs = {
            "check -j 8": [PXF, "check", "-j", "8", "--files-from", listed],
            "info -j 8 --format jsonl": [PXF, "info", "-j", "8", "--format", "jsonl", "--files-from", listed],
            "find | xargs head -c 4100": floor_command,
        }
        measured(runs["check -j 8"])  # the cache warm for all
        floor = measured(floor_command)
        if count <= 100000:
            make_small(count)
            small = [os.path.join(WORK, "small", f"{folder:03}") for folder in range(count // PER_FOLDER)]
            out = os.path.join(WORK, "out")
            subprocess.run(["rm", "-rf", out], check=True)
            runs["export -j 8 --report jsonl"] = [PXF, "export", "-j", "8", "--all", "--report", "jsonl", *small,
                                                  "-o", out + "/"]
        for name, command in runs.items():
            seconds, memory, first = measured(command) if name != "find | xargs head -c 4100" else floor
            rows.append((count, name, seconds, memory, first, seconds / floor[0]))
            print(f"{count:>8} {name:<26} {seconds:8.2f} s {memory:8.1f} MB  first line {first:7.3f} s "
                  f"({100 * first / seconds:5.1f} %)  {seconds / floor[0]:5.2f} x find|xargs head", flush=True)
        subprocess.run(["rm", "-rf", os.path.join(WORK, "out")], check=True)
    by_name = {}
    for count, name, seconds, memory, first, ratio in rows:
        by_name.setdefault(name, []).append((count, memory))
    failed = False
    for name in ["check -j 8", "info -j 8 --format jsonl", "export -j 8 --report jsonl"]:
        memories = dict(by_name.get(name, []))
        if 10000 in memories and max(memories) > 10000:
            growth = memories[max(memories)] - memories[10000]
            print(f"{name}: peak memory at {max(memories)} files is {growth:+.1f} MB beside 10,000 files "
                  f"(target: within 10 MB)")
            failed = failed or growth > 10
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
