"""pxf reduce: a generated night (bias, darks of two exposures, flats in
two filters, lights in both, with stars, hot pixels and cosmic rays; a
cut frame, a frame with a malformed line, a frame of no kind) reduced in
one command and by ccdproc's recipe on FITS copies of the same frames
(calibrated darks, flats of bias- and dark-subtracted frames, the masters
chosen by exposure and filter): every calibrated light agrees to 1e-5,
and ccdproc's ImageFileCollection reads the output as a night."""
import json
import os
import subprocess
import sys
import warnings

import numpy
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "command", "subcommands"))
import simulate  # noqa: E402
import night as night_frames  # noqa: E402

ccdproc = pytest.importorskip("ccdproc")
import astropy.units as u  # noqa: E402
from astropy.io import fits  # noqa: E402
from astropy.nddata import CCDData  # noqa: E402

WIDTH, HEIGHT = 40, 32
SKY = 300.0
SIGMA = dict(sigma_clip=True, sigma_clip_low_thresh=3, sigma_clip_high_thresh=3, sigma_clip_func=numpy.ma.median,
             sigma_clip_dev_func=numpy.ma.std)


def write(path, pixels, kind, exposure, filter_name="R", extra=None):
    height, width = pixels.shape
    changes = {"exposure time (s)": repr(float(exposure)), "filter": filter_name,
               "observer": ("image type", {"bias": "Bias Frame", "dark": "Dark Frame", "flat": "Flat Field",
                                           "light": "Light Frame", None: "focus"}[kind])}
    changes.update(extra or {})
    head = night_frames.frame_bytes(changes, images=1, width=width, height=height)[:simulate.DATA_OFFSET]
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(head + pixels.astype("<u2").tobytes())
    return str(path)


def light_pixels(seed, exposure, response):
    height, width = response.shape
    random = numpy.random.default_rng(seed)
    level = 500 + 12 * random.standard_normal((height, width)) + exposure * 0.5
    sky = SKY * exposure / 30
    stars = numpy.zeros((height, width))
    for cx, cy in random.uniform(5, min(width, height) - 5, (4, 2)):
        x0, y0 = int(cx) - 4, int(cy) - 4
        y, x = numpy.mgrid[y0:y0 + 9, x0:x0 + 9]
        stars[y0:y0 + 9, x0:x0 + 9] += 3000 * numpy.exp(-((x - cx) ** 2 + (y - cy) ** 2) / 3.0)
    level += (sky + stars + numpy.sqrt(sky) * random.standard_normal((height, width))) * response
    return numpy.clip(numpy.rint(level), 0, 65535).astype(numpy.uint16)


def make_night(folder, width=WIDTH, height=HEIGHT, per_group=4, lights_per_band=2, on_frame=None):
    """The night's frames in folder: {path: (pixels, kind, exposure, filter)}; with on_frame, each frame is
    given to on_frame(path, pixels, exposure, filter) instead of being kept (its pixels None)."""
    made = {}

    def add(name, pixels, kind, exposure, filter_name="R", extra=None):
        path = write(folder / name, pixels, kind, exposure, filter_name, extra)
        made[path] = (pixels if on_frame is None else None, kind, exposure, filter_name)
        if on_frame is not None:
            on_frame(path, pixels, exposure, filter_name)

    for i, (pixels, _) in enumerate(simulate.frames("bias", per_group + 1, width, height, seed=3)):
        add(f"calib/bias{i}.pxf", pixels, "bias", 0.0)
    for seconds in (30.0, 90.0):
        random = numpy.random.default_rng(int(seconds))
        for i in range(per_group):
            pixels, _ = simulate.frames("bias", 1, width, height, seed=int(seconds) + i)[0]
            hot = numpy.random.default_rng(5).random((height, width)) < 0.01
            current = seconds * (0.5 + 40 * hot) + random.standard_normal((height, width))
            add(f"calib/dark{int(seconds)}_{i}.pxf", numpy.rint(pixels + current).astype(numpy.uint16), "dark", seconds)
    response = {"V": 1 + 0.05 * numpy.random.default_rng(11).standard_normal((height, width)),
                "R": 1 + 0.04 * numpy.random.default_rng(12).standard_normal((height, width))}
    for band in ("V", "R"):
        for i in range(per_group):
            random = numpy.random.default_rng(100 + i + (band == "R") * 10)
            exposure = 2.0 + i
            level = 500 + exposure * 0.5 + (9000 + 1000 * i) * response[band] + 12 * random.standard_normal(
                (height, width))
            rays = random.random((height, width)) < 0.004
            level += rays * 5000
            add(f"calib/flat{band}{i}.pxf", numpy.rint(level).astype(numpy.uint16), "flat", exposure, band)
    lights = [(f"m42/{'a' if band == 'V' else 'b'}{i + 1}.pxf", seconds, band)
              for band, seconds in (("V", 30.0), ("R", 90.0)) for i in range(lights_per_band)]
    lights.append(("ngc/c1.pxf", 60.0, "V"))
    for seed, (name, exposure, band) in enumerate(lights):
        add(name, light_pixels(seed, exposure, response[band]), "light", exposure, band)
    # Left out: a frame of no kind, one with a malformed line, one cut
    # inside its image, a light of a filter with no flat.
    add("m42/focus.pxf", light_pixels(9, 5.0, response["V"]), None, 5.0)
    add("m42/bad.pxf", light_pixels(8, 30.0, response["V"]), "light", 30.0, "V", {"airmass": "1.2.3"})
    cut = folder / "m42" / "cut.pxf"
    write(cut, light_pixels(7, 30.0, response["V"]), "light", 30.0, "V")
    cut.write_bytes(cut.read_bytes()[:simulate.DATA_OFFSET + 100])
    add("m42/ha.pxf", light_pixels(6, 30.0, response["V"]), "light", 30.0, "Halpha")
    return made


@pytest.fixture(scope="module")
def night(tmp_path_factory):
    folder = tmp_path_factory.mktemp("night")
    return folder, make_night(folder)


def ccdproc_recipe(made, read=None):
    """Each good light's calibrated pixels, by path, ccdproc's way; read(path), when given, gives a frame's
    CCDData (from its FITS copy), else the pixels made are taken."""
    def ccd(path):
        if read is not None:
            return read(path)
        pixels, kind, exposure, band = made[path]
        return CCDData(pixels.astype(numpy.float64), unit="adu", meta={"exptime": exposure, "filter": band})

    def of(kind):
        return [p for p, (_, k, _, _) in sorted(made.items()) if k == kind]

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        bias = ccdproc.combine([ccd(p) for p in of("bias")], method="median", **SIGMA)
        darks = {}
        for seconds in (30.0, 90.0):
            frames = [ccdproc.subtract_bias(ccd(p), bias) for p in of("dark") if made[p][2] == seconds]
            darks[seconds] = ccdproc.combine(frames, method="median", **SIGMA)

        def nearest(seconds):
            return min(darks, key=lambda d: abs(numpy.log(d / seconds)))

        def process(frame, seconds):
            return ccdproc.ccd_process(frame, master_bias=bias, dark_frame=darks[nearest(seconds)],
                                       dark_exposure=nearest(seconds) * u.s, data_exposure=seconds * u.s,
                                       dark_scale=True)
        flats = {}
        for band in ("V", "R"):
            paths = [p for p in of("flat") if made[p][3] == band]
            first = made[paths[0]][2]
            frames = [ccdproc.ccd_process(ccd(p), master_bias=bias, dark_frame=darks[nearest(first)],
                                          dark_exposure=nearest(first) * u.s, data_exposure=made[p][2] * u.s,
                                          dark_scale=True) for p in paths]
            flats[band] = ccdproc.combine(frames, method="median", scale=lambda a: 1 / numpy.median(a), **SIGMA)
        out = {}
        for path in of("light"):
            _, _, seconds, band = made[path]
            if band not in flats:
                continue
            flat = flats[band]
            out[path] = ccdproc.flat_correct(process(ccd(path), seconds), flat, norm_value=numpy.median(flat.data)).data
        return out


def reduce(*arguments):
    return subprocess.run([os.environ["PXF_TOOL"], "reduce", *map(str, arguments)], capture_output=True, text=True)


@pytest.fixture(scope="module")
def reduced(night, tmp_path_factory):
    folder, made = night
    out = tmp_path_factory.mktemp("reduced")
    done = reduce(folder, "-o", f"{out}/", "-j", "3")
    return out, done


def test_every_light_is_ccdprocs(night, reduced):
    folder, made = night
    out, done = reduced
    expected = ccdproc_recipe(made)
    assert sorted(expected) == sorted(str(folder / p) for p in ("m42/a1.pxf", "m42/a2.pxf", "m42/b1.pxf",
                                                                "m42/b2.pxf", "m42/bad.pxf", "ngc/c1.pxf"))
    for path, pixels in expected.items():
        below = os.path.relpath(path, folder)[:-len(".pxf")] + ".fits"
        ours = fits.getdata(out / below)
        numpy.testing.assert_allclose(ours, pixels, rtol=1e-5, atol=1e-5 * numpy.abs(pixels).max(), err_msg=path)
        # The sky, away from the stars, is the simulated one within its noise.
        seconds = made[path][2]
        assert abs(numpy.median(ours) - SKY * seconds / 30) < 5 * numpy.sqrt(SKY * seconds / 30) / 10, path


def test_the_log_says_what_became_of_every_frame(night, reduced):
    folder, made = night
    out, done = reduced
    assert done.returncode == 1, done.stderr  # the cut frame, the light without a flat
    # The malformed line's frame is calibrated: the line is none that a calibration needs.
    assert "m42/bad.pxf:24: warning: " in done.stderr and "[malformed-value]" in done.stderr, done.stderr
    log = [json.loads(line) for line in (out / "reduce.jsonl").read_text().splitlines()]
    by_path = {os.path.relpath(entry["path"], folder): entry for entry in log[:-1]}
    assert len(by_path) == len(made) + 1  # the cut frame too
    assert {p: e["left_out"]["code"] for p, e in by_path.items() if e["left_out"]} == {
        "m42/focus.pxf": "no-frame-type", "m42/cut.pxf": "no-images", "m42/ha.pxf": "no-flat"}
    assert (by_path["ngc/c1.pxf"]["dark"], by_path["ngc/c1.pxf"]["flat"], by_path["ngc/c1.pxf"]["bias"]) == \
        ("masters/dark_90s.fits", "masters/flat_V.fits", "masters/bias.fits")
    assert by_path["m42/a1.pxf"]["dark"] == "masters/dark_30s.fits"
    assert by_path["m42/a1.pxf"]["calmatch"] == "yes"
    assert by_path["calib/flatR0.pxf"]["master"] == "masters/flat_R.fits"
    assert log[-1] == {"summary": True, "frames": len(made) + 1, "calibrated": 6, "left_out": 3,
                       "masters": ["masters/bias.fits", "masters/dark_30s.fits", "masters/dark_90s.fits",
                                   "masters/flat_R.fits", "masters/flat_V.fits"], "kept": [], "interrupted": None}
    for line in done.stderr.splitlines():
        assert line.endswith("]"), line


def test_image_file_collection_reads_the_output_as_a_night(reduced):
    out, done = reduced
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        collection = ccdproc.ImageFileCollection(str(out / "masters"))
        lights = ccdproc.ImageFileCollection(str(out / "m42"))
    table = collection.summary
    assert len(table) == 5
    assert sorted(table["imagetyp"]) == ["master bias", "master dark", "master dark", "master flat", "master flat"]
    assert sorted(lights.files_filtered(imagetyp="light", filter="V")) == ["a1.fits", "a2.fits", "bad.fits"]
    for row in lights.summary:
        assert (row["imagetyp"], row["filter"] in ("V", "R"), row["exptime"] in (30.0, 90.0)) == ("light", True, True)


def test_an_existing_output_is_refused_before_a_frame_is_read(night, reduced):
    folder, _ = night
    out, _ = reduced
    before = (out / "reduce.jsonl").read_bytes()
    done = reduce(folder, "-o", f"{out}/")
    assert (done.returncode, done.stderr.count("\n")) == (1, 1), done.stderr
    assert "reduce.jsonl: error: exists" in done.stderr and (out / "reduce.jsonl").read_bytes() == before


def test_pxf_reduce_in_python_runs_the_same_plan(night, reduced, tmp_path):
    import pxf
    folder, made = night
    out, _ = reduced
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        records = pxf.reduce([str(folder)], tmp_path)
    assert sorted(os.path.relpath(r["output"], tmp_path) for r in records if r["output"]) == \
        ["m42/a1.fits", "m42/a2.fits", "m42/b1.fits", "m42/b2.fits", "m42/bad.fits", "ngc/c1.fits"]
    for record in records:
        if record["output"]:
            below = os.path.relpath(record["output"], tmp_path)
            numpy.testing.assert_array_equal(fits.getdata(record["output"]), fits.getdata(out / below), below)
            ours, theirs = fits.getheader(record["output"]), fits.getheader(out / below)
            assert [ours[k] for k in ("IMAGETYP", "FILTER", "EXPTIME", "CALMATCH")] == \
                [theirs[k] for k in ("IMAGETYP", "FILTER", "EXPTIME", "CALMATCH")]
    left = {os.path.relpath(r["path"], folder) for r in records if r["left_out"]}
    assert left == {"m42/focus.pxf", "m42/cut.pxf", "m42/ha.pxf"}
    assert sum("left out" in str(w.message) for w in said) == 3
    by_path = {os.path.relpath(r["path"], folder): r for r in records}
    assert by_path["ngc/c1.pxf"]["dark"] == os.path.join(tmp_path, "masters", "dark_90s.fits")


def test_an_interrupt_leaves_whole_files_and_ends_the_run_by_its_signal(night, tmp_path):
    """SIGINT at the first write of the first output (the master bias): that
    master is finished and stays whole, nothing after it is made, the log
    says so, and the run ends by the signal."""
    inject = os.environ.get("PXF_SIGNAL_INJECT")
    if not inject:
        pytest.skip("no signal_inject library in this build")
    folder, _ = night
    env = dict(os.environ, LD_PRELOAD=inject, VORNE_INJECT_SIGNAL="2", VORNE_INJECT_POINT="temp-write")
    done = subprocess.run([os.environ["PXF_TOOL"], "reduce", str(folder), "-o", f"{tmp_path}/"], capture_output=True,
                          text=True, env=env)
    assert done.returncode == -2, done.stderr
    written = sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*") if p.is_file())
    assert written == ["masters/bias.fits", "reduce.jsonl"]
    fits.getdata(tmp_path / "masters" / "bias.fits")  # whole
    log = [json.loads(line) for line in (tmp_path / "reduce.jsonl").read_text().splitlines()]
    assert (log[-1]["interrupted"], log[-1]["masters"], log[-1]["calibrated"]) == ("SIGINT", ["masters/bias.fits"], 0)


def test_an_interrupt_while_the_list_is_read_reduces_nothing(night, tmp_path):
    folder, _ = night
    run = subprocess.Popen([os.environ["PXF_TOOL"], "reduce", "--files-from", "-", "-o", f"{tmp_path}/"],
                           stdin=subprocess.PIPE, stderr=subprocess.PIPE)
    run.stdin.write(f"{folder}/calib\n".encode())
    run.stdin.flush()
    import signal
    import time
    time.sleep(0.3)
    run.send_signal(signal.SIGINT)
    _, err = run.communicate(timeout=30)
    assert run.returncode == -2, err
    assert list(tmp_path.rglob("*")) == []


def test_update_makes_again_only_what_changed(night, tmp_path):
    import shutil
    folder, made = night
    copy = tmp_path / "night"
    shutil.copytree(folder, copy)
    out = tmp_path / "out"
    assert reduce(copy, "-o", f"{out}/").returncode == 1

    def stamps():
        return {str(p.relative_to(out)): p.stat().st_ino for p in out.rglob("*.fits")}

    def again():
        done = reduce(copy, "-o", f"{out}/", "--update")
        assert done.returncode == 1, done.stderr
        log = [json.loads(line) for line in (out / "reduce.jsonl").read_text().splitlines()]
        return log, stamps()

    before = stamps()
    log, after = again()
    assert after == before and log[-1]["kept"] == log[-1]["masters"]
    assert all(e["kept"] for e in log[:-1] if e.get("output"))
    # A light changed: only its output is made again.
    light = copy / "m42" / "a1.pxf"
    light.write_bytes(light.read_bytes())
    log, after = again()
    assert {k for k in after if after[k] != before[k]} == {"m42/a1.fits"}
    # A dark more of 90 s: its master, and every light whose dark it is.
    shutil.copyfile(copy / "calib" / "dark90_0.pxf", copy / "calib" / "dark90_9.pxf")
    before = after
    log, after = again()
    assert {k for k in after if after[k] != before[k]} == {"masters/dark_90s.fits", "m42/b1.fits", "m42/b2.fits",
                                                           "ngc/c1.fits"}
    # Without --update an existing output is refused.
    assert "exists" in reduce(copy, "-o", f"{out}/").stderr


def test_a_light_of_another_binning_is_not_calibrated(night, tmp_path):
    import shutil
    folder, made = night
    copy = tmp_path / "night"
    shutil.copytree(folder / "calib", copy / "calib")
    pixels = next(p for p, k, _, b in made.values() if k == "light" and b == "V")
    write(copy / "binned.pxf", pixels, "light", 30.0, "V", {"binning x": "2", "binning y": "2"})
    done = reduce(copy, "-o", f"{tmp_path}/out/")
    assert done.returncode == 1
    assert "binned.pxf:7: error: not calibrated: " in done.stderr and done.stderr.endswith("[master-binning]\n"), \
        done.stderr
    assert not (tmp_path / "out" / "binned.fits").exists()
    log = [json.loads(line) for line in (tmp_path / "out" / "reduce.jsonl").read_text().splitlines()]
    binned = next(e for e in log if e.get("path", "").endswith("binned.pxf"))
    assert (binned["left_out"]["code"], log[-1]["calibrated"]) == ("master-binning", 0)
    import pxf
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        records = pxf.reduce(copy, tmp_path / "python")
    assert [r["left_out"] for r in records if r["path"].endswith("binned.pxf")][0].endswith("[master-binning]")
    assert not (tmp_path / "python" / "binned.fits").exists()
