"""pxf export of a night in one run, beside cp and astropy, as ratios:

  - 1,000 files of 600 x 600 u16 to FITS at -j 1, beside cp of the same
    files into another folder followed by sync (pxf makes each file durable
    before it renames it into place), and beside an astropy loop in one
    Python process (numpy reads each image, fits.writeto writes it; it
    syncs nothing);
  - the same at -j 8 beside -j 1, on the disk and on a tmpfs, where a sync
    costs nothing (on the disk the syncs of -j 8 wait for each other);
  - 1,000 PNGs of such an image stretched to 8 bits (zscale) at -j 1, per
    image, beside Pillow's Image.save of the same 8-bit array at pxf's zlib
    level, in-process; both write to a tmpfs (/dev/shm), where a sync costs
    nothing, so that the figure is the PNG's own;
  - the peak memory of a batch of 100 and of 1,000 files.

    /usr/bin/python3 export_batch_bench.py PATH/TO/pxf
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from astropy.io import fits
from PIL import Image

WIDTH = HEIGHT = 600
DATA_OFFSET = 4100
FILES = 1000
# pxf's PNG writer uses zlib level 1 (a quick look wants speed).
PNG_LEVEL = 1
TEXT_LINES = {2, 5, 25, 29, 33, 37}
INTEGER_LINES = {3, 4, 6, 7, 8, 11, 12, 31}
IGNORED_LINES = {1, 13}


def header(width, height):
    """A sound header: texts, integers and reals where the reader wants them."""
    lines = []
    for number in range(1, 38):
        if number in IGNORED_LINES:
            lines.append(f"line {number}".encode())
            continue
        value = {11: str(width), 12: str(height), 37: "u16"}.get(number)
        if value is None:
            value = f"text {number}" if number in TEXT_LINES else str(number) if number in INTEGER_LINES \
                else f"{number}.5"
        lines.append(f"line {number:02d} = {value}".encode())
    text = b"".join(line + b"\n" for line in lines)
    return text + b" " * (DATA_OFFSET - len(text))


def write_night(folder, count):
    """count frames: a noisy sky with stars, each a little different."""
    os.makedirs(folder)
    rng = np.random.default_rng(5)
    sky = rng.normal(1000, 12, WIDTH * HEIGHT) + np.linspace(0, 150, WIDTH * HEIGHT)
    stars = rng.integers(0, sky.size, sky.size // 40)
    sky[stars] += rng.exponential(3000, stars.size)
    image = np.clip(np.round(sky), 0, 65535).astype("<u2")
    head = header(WIDTH, HEIGHT)
    for number in range(count):
        image[:8] = number
        with open(os.path.join(folder, f"frame{number:04d}.pxf"), "wb") as f:
            f.write(head + image.tobytes())
    return image.reshape(HEIGHT, WIDTH)


def timed(run):
    subprocess.run(["sync"], check=True)
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def pxf_batch(pxf, source, out, jobs, *options):
    shutil.rmtree(out, ignore_errors=True)
    result = subprocess.run([pxf, "export", source, "--image", "1", "-o", out + "/", "-j", str(jobs), *options],
                            capture_output=True, text=True)
    if result.returncode != 0 or result.stdout != f"{FILES} exported, 0 failed\n":
        raise SystemExit(f"pxf export failed: {result.stdout}{result.stderr}")


def copy_and_sync(source, out):
    shutil.rmtree(out, ignore_errors=True)
    subprocess.run(["cp", "-r", source, out], check=True)
    subprocess.run(["sync"], check=True)


def astropy_loop(source, out):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    for name in sorted(os.listdir(source)):
        pixels = np.fromfile(os.path.join(source, name), dtype="<u2", count=WIDTH * HEIGHT, offset=DATA_OFFSET)
        fits.writeto(os.path.join(out, name[:-4] + ".fits"), pixels.reshape(HEIGHT, WIDTH))


def peak_kib(command):
    """The peak resident memory of the largest process of the run, by GNU time."""
    result = subprocess.run(["/usr/bin/time", "-f", "%M", *command], capture_output=True, text=True)
    return int(result.stderr.split()[-1])


def verdict(ok):
    return "goal met" if ok else "goal NOT met"


def main():
    pxf = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR", "/var/tmp")) as folder, \
            tempfile.TemporaryDirectory(dir="/dev/shm") as memory:
        night = os.path.join(folder, "night")
        image = write_night(night, FILES)
        out = os.path.join(folder, "out")
        copy_time = min(timed(lambda: copy_and_sync(night, out)) for _ in range(2))
        one_time = min(timed(lambda: pxf_batch(pxf, night, out, 1)) for _ in range(2))
        eight_time = min(timed(lambda: pxf_batch(pxf, night, out, 8)) for _ in range(2))
        astropy_time = timed(lambda: astropy_loop(night, out))

        # The PNG on a tmpfs, from a night there too.
        memory_night = os.path.join(memory, "night")
        shutil.copytree(night, memory_night)
        memory_out = os.path.join(memory, "out")
        # On a tmpfs the sync costs nothing: what the cores give.
        memory_one = min(timed(lambda: pxf_batch(pxf, memory_night, memory_out, 1)) for _ in range(2))
        memory_eight = min(timed(lambda: pxf_batch(pxf, memory_night, memory_out, 8)) for _ in range(2))
        png_time = min(timed(lambda: pxf_batch(pxf, memory_night, memory_out, 1, "--format", "png"))
                       for _ in range(2)) / FILES
        with Image.open(os.path.join(memory_out, "frame0000.image1.png")) as made:
            levels = np.array(made)

        start = time.perf_counter()
        for _ in range(200):
            with open(os.path.join(memory, "pillow.png"), "wb") as f:
                Image.fromarray(levels).save(f, format="PNG", compress_level=PNG_LEVEL)
        pillow_time = (time.perf_counter() - start) / 200

        peaks = {}
        for count in (100, 1000):
            subset = os.path.join(folder, f"night{count}")
            os.makedirs(subset)
            for name in sorted(os.listdir(night))[:count]:
                os.link(os.path.join(night, name), os.path.join(subset, name))
            for jobs in (1, 8):
                shutil.rmtree(out, ignore_errors=True)
                peaks[count, jobs] = peak_kib([pxf, "export", subset, "--image", "1", "-o", out + "/", "-j",
                                               str(jobs)])
        single = peak_kib([pxf, "export", os.path.join(night, "frame0000.pxf"), "--image", "1", "-o",
                           os.path.join(folder, "single.fits")])

    mib = WIDTH * HEIGHT * 2 * FILES / 2**20
    print(f"pxf export of {FILES} files of {WIDTH} x {HEIGHT} u16 ({mib:.0f} MiB) to FITS in one run:")
    print(f"  pxf -j 1         {one_time:7.2f} s   (each file synced before its rename)")
    print(f"  pxf -j 8         {eight_time:7.2f} s")
    print(f"  cp -r, then sync {copy_time:7.2f} s")
    print(f"  astropy loop     {astropy_time:7.2f} s   (numpy read, fits.writeto, no sync)")
    print(f"  -j 1 / (cp + sync) {one_time / copy_time:.2f} (goal: 2 or less, {verdict(one_time <= 2 * copy_time)}); "
          f"-j 1 / astropy {one_time / astropy_time:.2f} (goal: below 1, {verdict(one_time < astropy_time)})")
    print(f"  -j 1 / -j 8 {one_time / eight_time:.2f} (goal: 4 or more, {verdict(one_time >= 4 * eight_time)}; "
          f"{os.cpu_count()} cores)")
    print(f"  on a tmpfs: -j 1 {memory_one:.2f} s, -j 8 {memory_eight:.2f} s, -j 1 / -j 8 "
          f"{memory_one / memory_eight:.2f}")
    print(f"PNG of one {WIDTH} x {HEIGHT} u16 image stretched to 8 bits, zlib level {PNG_LEVEL}, on a tmpfs:")
    print(f"  pxf, per image of a batch at -j 1 {png_time * 1e3:6.2f} ms   (read, zscale, write)")
    print(f"  Pillow Image.save of the 8-bit array {pillow_time * 1e3:6.2f} ms")
    print(f"  pxf / Pillow {png_time / pillow_time:.2f} (goal: 1.5 or less, {verdict(png_time <= 1.5 * pillow_time)})")
    print(f"peak memory of the largest process: one export {single} KiB; a batch of 100 files "
          f"{peaks[100, 1]} KiB at -j 1, {peaks[100, 8]} KiB at -j 8; of 1,000 files {peaks[1000, 1]} KiB at -j 1, "
          f"{peaks[1000, 8]} KiB at -j 8 (one image is {WIDTH * HEIGHT * 2 // 1024} KiB)")


if __name__ == "__main__":
    main()
