"""pxf export beside cp and astropy, in one run, as ratios: one 600 x 600
u32 image to FITS and to PNG (minmax, and zscale, the default), and the peak memory of an export of
one image and of eight, which must stream.

    /usr/bin/python3 export_bench.py PATH/TO/pxf
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from astropy.io import fits

WIDTH = HEIGHT = 600
DATA_OFFSET = 4100
REPEATS = 30


def header(width, height):
    lines = [b"PXF benchmark"]
    for number in range(2, 38):
        value = {11: str(width), 12: str(height), 37: "u32"}.get(number, "1")
        lines.append(f"line {number} = {value}".encode())
    text = b"".join(line + b"\n" for line in lines)
    return text + b" " * (DATA_OFFSET - len(text))


def best_of(run):
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def peak_kib(command):
    """The command's peak resident memory, by GNU time."""
    result = subprocess.run(["/usr/bin/time", "-f", "%M", *command], capture_output=True, text=True,
                            check=True)
    return int(result.stderr.split()[-1])


def main():
    pxf = os.path.abspath(sys.argv[1])
    rng = np.random.default_rng(1)
    images = [rng.integers(-2**31, 2**31, size=(HEIGHT, WIDTH), dtype=np.int64).astype("<i4")
              for _ in range(8)]
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "in.pxf")
        with open(source, "wb") as f:
            f.write(header(WIDTH, HEIGHT) + b"".join(image.tobytes() for image in images))
        raw = os.path.join(folder, "raw.bin")
        with open(raw, "wb") as f:
            f.write(images[0].tobytes())
        out = lambda name: os.path.join(folder, name)

        def export(name, *options):
            # Its header's reals have no decimal point, which export notes.
            subprocess.run([pxf, "export", source, "--image", "1", "-o", out(name), "--force", *options],
                           check=True, stderr=subprocess.DEVNULL)

        fits_time = best_of(lambda: export("out.fits"))
        png_time = best_of(lambda: export("out.png", "--stretch", "minmax"))
        zscale_time = best_of(lambda: export("out.png"))
        start_time = best_of(lambda: subprocess.run([pxf, "export", source, "--image", "9", "-o", out("none.fits")],
                                                    stderr=subprocess.DEVNULL))
        cp_time = best_of(lambda: subprocess.run(["cp", raw, out("copy.bin")], check=True))
        astropy_time = best_of(lambda: fits.writeto(out("astropy.fits"), images[0], overwrite=True))
        one = peak_kib([pxf, "export", source, "--image", "1", "-o", out("one.fits"), "--force"])
        eight = peak_kib([pxf, "export", source, "--all", "-o", out("all.fits"), "--force"])
        cp_peak = peak_kib(["cp", source, out("copy.pxf")])

    image_mib = WIDTH * HEIGHT * 4 / 2**20
    print(f"pxf export, one {WIDTH} x {HEIGHT} u32 image ({image_mib:.2f} MiB), best of {REPEATS}:")
    print(f"  FITS            {fits_time * 1e3:7.2f} ms")
    print(f"  PNG (minmax)    {png_time * 1e3:7.2f} ms")
    print(f"  PNG (zscale)    {zscale_time * 1e3:7.2f} ms")
    print(f"  pxf start-up    {start_time * 1e3:7.2f} ms   (an export that fails before it writes: no writer "
          "module, CFITSIO or libpng is loaded)")
    print(f"  cp, same bytes  {cp_time * 1e3:7.2f} ms   (a process, as pxf is)")
    print(f"  astropy writeto {astropy_time * 1e3:7.2f} ms   (in its own process, already started)")
    print(f"  FITS / cp {fits_time / cp_time:.2f}, PNG / cp {png_time / cp_time:.2f}, "
          f"FITS / astropy {fits_time / astropy_time:.2f}, PNG / astropy {png_time / astropy_time:.2f}")
    print(f"peak memory: one image {one} KiB, all 8 images {eight} KiB (cp of the file: {cp_peak} KiB)")


if __name__ == "__main__":
    main()
