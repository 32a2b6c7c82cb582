"""Simulated frames of a night for the combine's tests: bias, dark and flat
frames with read noise, hot pixels and cosmic rays, written as PXF files
(the bundled sample's header with the exposure changed) and, for ccdproc,
as FITS files of the same values."""
import os
import sys

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "python"))
import night  # noqa: E402

DATA_OFFSET = 4100
EXPOSURE_LINE = "exposure time (s)"


def frames(kind, count, width=40, height=32, seed=25):
    """count frames as (pixels, exposure): uint16 arrays of height x width."""
    random = numpy.random.default_rng(seed)
    hot = random.random((height, width)) < 0.01
    response = 1 + 0.05 * random.standard_normal((height, width))
    out = []
    for i in range(count):
        exposure = {"bias": 0.0, "dark": 30.0 * (1 + i % 3), "flat": 2.0 + i}[kind]
        level = 500 + 12 * random.standard_normal((height, width))
        if kind == "dark":
            level += exposure * (0.5 + 400 * hot)
        if kind == "flat":
            level += (8000 + 1500 * i) * response
        rays = random.random((height, width)) < 0.004
        level += rays * random.uniform(2000, 20000, (height, width))
        out.append((numpy.clip(numpy.rint(level), 0, 65535).astype(numpy.uint16), exposure))
    return out


def write_pxf(path, pixels, exposure=1.0, pixel_type="u16"):
    height, width = pixels.shape
    changes = {EXPOSURE_LINE: repr(float(exposure)), "pixel type": pixel_type}
    head = night.frame_bytes(changes, images=1, width=width, height=height)[:DATA_OFFSET]
    dtype = {"u8": "<u1", "u16": "<u2", "u32": "<i4"}[pixel_type]
    with open(path, "wb") as out:
        out.write(head + pixels.astype(dtype).tobytes())
    return str(path)


def write_night(folder, kind, count, **options):
    """The frames as PXF files in folder and as FITS files beside them:
    (pxf paths, fits paths, frames)."""
    from astropy.io import fits
    made = frames(kind, count, **options)
    pxfs, fitses = [], []
    for i, (pixels, exposure) in enumerate(made):
        name = os.path.join(str(folder), f"{kind}{i:02d}")
        pxfs.append(write_pxf(name + ".pxf", pixels, exposure))
        header = fits.Header()
        header["EXPTIME"] = exposure
        header["BUNIT"] = "adu"
        fits.PrimaryHDU(pixels, header=header).writeto(name + ".fits")
        fitses.append(name + ".fits")
    return pxfs, fitses, made


def without_threads():
    """What a child needs to run with no thread to be had: a preexec_fn that
    sets RLIMIT_NPROC to 0 (as nobody when run as root, whom the limit
    does not hold), and the environment, without the leak checker's thread
    at the end; (preexec_fn, env, the user it runs as)."""
    import pwd
    import resource
    nobody = pwd.getpwnam("nobody")

    def no_threads():
        if os.getuid() == 0:
            os.setgroups([])
            os.setgid(nobody.pw_gid)
            os.setuid(nobody.pw_uid)
        resource.setrlimit(resource.RLIMIT_NPROC, (0, 0))
    env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0",
               OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    return no_threads, env, nobody
