#!/usr/bin/python3
"""Sends SIGINT or SIGTERM to runs of the program at random moments.

    stress.py PROGRAM [RUNS] [JOBS]

Half the runs read the bundled sample, half two 600 x 600 32-bit images.
Each signal comes after a random delay spread over the program's whole run
time.  Every run must end within 5 s in one of the ways the manual
allows: the signal's line and status 1 with a prefix of the report on
standard output; the whole report and status 0 (the signal came during the
exit); or death by the signal itself with no output (it came before the
handlers were in place).  Prints how many runs ended each way and fails on
a hang, a crash or any other end."""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from collections import Counter
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "data"))
import make_data  # noqa: E402

LIMIT = 5
LINES = {signal.SIGINT: b"Interrupt\n", signal.SIGTERM: b"Killed\n"}
CLEAN = ("signal line, status 1", "whole report, status 0", "default action, no output")
LATE = "over before the signal (not counted)"


def large_file():
    pixels = 600 * 600
    images = b"".join(make_data.u32([(i * 2654435761 + image) % 2**31 for i in range(pixels)])
                      for image in (1, 2))
    return make_data.sized(600, 600, "u32") + images


def run(program, directory, out_path):
    with open(out_path, "w+b") as out:
        finished = subprocess.run([program], cwd=directory, stdout=out, stderr=subprocess.PIPE,
                                  timeout=LIMIT, check=False)
        out.seek(0)
        return finished.returncode, out.read(), finished.stderr


# From the start of the run to its reaping: a little longer than the
# program's own run time, hence the delays over 0.6 of it.
def run_time(program, directory, out_path):
    start = time.monotonic()
    for _ in range(20):
        run(program, directory, out_path)
    return (time.monotonic() - start) / 20


def classify(status, out, err, report, sent):
    if status == 1 and err == LINES[sent] and report.startswith(out):
        return CLEAN[0]
    if status == 0 and err == b"" and out == report:
        return CLEAN[1]
    if status == -sent and err == b"" and out == b"":
        return CLEAN[2]
    if status < 0:
        return f"crash: {signal.Signals(-status).name}"
    if not report.startswith(out):
        return "output not a prefix of the report"
    return "other end"


def signalled_run(program, case, out_path, rng):
    directory, report, seconds = case
    sent = rng.choice(list(LINES))
    delay = rng.uniform(0, 0.6 * seconds)
    with open(out_path, "w+b") as out:
        child = subprocess.Popen([program], cwd=directory, stdout=out, stderr=subprocess.PIPE)
        time.sleep(delay)
        if child.poll() is not None:
            child.communicate()
            return LATE, ""
        child.send_signal(sent)
        try:
            _, err = child.communicate(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            child.kill()
            child.communicate()
            return "hang", f"{directory}: {signal.Signals(sent).name} after {delay * 1000:.2f} ms"
        out.seek(0)
        kind = classify(child.returncode, out.read(), err, report, sent)
    detail = f"{directory}: {signal.Signals(sent).name} after {delay * 1000:.2f} ms: status {child.returncode}"
    return kind, detail


def main():
    program = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    jobs = int(sys.argv[3]) if len(sys.argv) > 3 else 6
    work = tempfile.mkdtemp(prefix="vorne-stress-")
    try:
        cases = []
        for name, data in (("sample", None), ("large", large_file())):
            directory = os.path.join(work, name)
            os.mkdir(directory)
            target = os.path.join(directory, "i01f0005.pxf")
            if data is None:
                shutil.copy(os.path.join(HERE, "..", "..", "examples", "i01f0005.pxf"), target)
            else:
                with open(target, "wb") as out:
                    out.write(data)
            status, report, err = run(program, directory, os.path.join(work, "out"))
            if status != 0 or err:
                sys.exit(f"{name}: the unsignalled run failed: status {status}, {err!r}")
            cases.append((directory, report, run_time(program, directory, os.path.join(work, "out"))))
            print(f"{name}: {len(report)}-byte report, {cases[-1][2] * 1000:.2f} ms a run")

        def worker(job):
            rng = random.Random(job)
            out_path = os.path.join(work, f"out{job}")
            return [signalled_run(program, cases[n % 2], out_path, rng) for n in range(job, runs, jobs)]

        start = time.monotonic()
        with ThreadPoolExecutor(jobs) as pool:
            results = [r for batch in pool.map(worker, range(jobs)) for r in batch]
        counts = Counter(kind for kind, _ in results)
        print(f"{runs} runs in {time.monotonic() - start:.1f} s:")
        for kind, count in sorted(counts.items()):
            print(f"  {count:6d}  {kind}")
        failures = [f"{kind}: {detail}" for kind, detail in results if kind not in CLEAN + (LATE,)]
        for failure in failures[:20]:
            print("  failed:", failure)
        sys.exit(1 if failures else 0)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
