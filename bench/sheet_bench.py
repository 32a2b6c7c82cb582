"""pxf sheet of a night of 1,000 frames of 600 x 600 u16, as ratios:

  - the sheet at -j 8 beside a batch PNG export of the same images at -j 8
    (each file read, stretched by zscale and written as a PNG, made
    durable in groups): the sheet also checks each file, takes its
    statistics and writes two pictures, and should take no longer;
  - a second run over the unchanged night, beside the first;
  - the page of that night in Debian's headless Chromium: the time from the
    start of the navigation until the table and the plot are ready, beside
    the 2 s it should take at most, and the time a sort by exposure then
    takes.

    /usr/bin/python3 sheet_bench.py PATH/TO/pxf
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "command", "sheet"))
import sheet_night as generated  # noqa: E402
from browser import Browser  # noqa: E402

WIDTH = HEIGHT = 600
FILES = 1000
RUNS = 3


def write_night(folder):
    """Frames of a night: one sky with stars, its level and a few pixels
    changed from frame to frame; the header values of a night."""
    os.makedirs(folder)
    rng = np.random.default_rng(5)
    sky = generated.sky(WIDTH, HEIGHT, 1000, rng).astype(np.int64)
    for number in range(FILES):
        values = generated.frame_values(number, FILES)
        values.update({"image width": str(WIDTH), "image height": str(HEIGHT), "exposure count": "1"})
        image = np.clip(sky + number // 4, 0, 65535).astype("<u2")
        image[0, :8] = number
        with open(os.path.join(folder, "frame%04d.pxf" % number), "wb") as f:
            f.write(generated.header(values) + image.tobytes())


def timed(command):
    subprocess.run(["sync"], check=True)
    start = time.perf_counter()
    result = subprocess.run(command, capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    if result.returncode not in (0, 1) or result.stderr:
        raise SystemExit(f"{' '.join(command)} failed: {result.stdout}{result.stderr}")
    return elapsed, result.stdout


def page_times(index):
    """Milliseconds to a ready page, and of a sort by exposure after it."""
    with Browser() as driver:
        driver.get("file://" + index)
        for _ in range(600):
            if driver.execute_script("return document.documentElement.getAttribute('data-ready')") == "true":
                break
            time.sleep(0.05)
        ready = driver.execute_script("return pxfSheet.readyAt")
        rows = driver.execute_script("return pxfSheet.table.rows().count()")
        if rows != FILES:
            raise SystemExit(f"the page has {rows} rows, not {FILES}")
        sort = driver.execute_script("""
            const start = performance.now();
            pxfSheet.table.order([[3, 'asc']]).draw();
            return performance.now() - start;""")
        errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        if errors:
            raise SystemExit(f"the page logs errors: {errors}")
    return ready, sort


def verdict(ok):
    return "goal met" if ok else "goal NOT met"


def main():
    pxf = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR", "/var/tmp")) as folder:
        night = os.path.join(folder, "night")
        write_night(night)
        sheet = os.path.join(folder, "sheet")
        exported = os.path.join(folder, "png")
        sheet_times, export_times, again_times = [], [], []
        for _ in range(RUNS):
            shutil.rmtree(sheet, ignore_errors=True)
            elapsed, out = timed([pxf, "sheet", night, "-o", sheet, "-j", "8"])
            if not out.startswith(f"{FILES} files ({FILES} made, 0 unchanged)"):
                raise SystemExit(f"pxf sheet: {out}")
            sheet_times.append(elapsed)
            again, out = timed([pxf, "sheet", night, "-o", sheet, "-j", "8"])
            if not out.startswith(f"{FILES} files (0 made, {FILES} unchanged)"):
                raise SystemExit(f"pxf sheet again: {out}")
            again_times.append(again)
            shutil.rmtree(exported, ignore_errors=True)
            export_times.append(timed([pxf, "export", night, "--image", "1", "-o", exported + "/", "--format",
                                       "png", "-j", "8"])[0])
        sheet_time, export_time = statistics.median(sheet_times), statistics.median(export_times)
        again_time = statistics.median(again_times)
        pages = [page_times(os.path.join(sheet, "index.html")) for _ in range(RUNS)]
        ready = statistics.median(p[0] for p in pages)
        sort = statistics.median(p[1] for p in pages)
    print(f"pxf sheet of {FILES} frames of {WIDTH} x {HEIGHT} u16 (median of {RUNS} runs):")
    print(f"  sheet -j 8 {sheet_time:.2f} s, batch PNG export -j 8 {export_time:.2f} s: "
          f"{sheet_time / export_time:.2f} x the export (goal: at most 1): {verdict(sheet_time <= export_time)}")
    print(f"  a second run over the unchanged night {again_time:.2f} s: {again_time / sheet_time:.3f} x the first")
    print(f"  the page ready in Chromium {ready:.0f} ms after the navigation began (goal: 2000 ms): "
          f"{ready / 2000:.2f} x the goal: {verdict(ready <= 2000)}; a sort by exposure then {sort:.0f} ms")
    return 0 if sheet_time <= export_time and ready <= 2000 else 1


if __name__ == "__main__":
    sys.exit(main())
