"""The quality of a frame (File.sources(), File.quality(), pxf info
--quality) held against the truth of simulated frames and against sep and
photutils on the same frames: stars of a known profile (Gaussian and
Moffat, FWHM 2 to 8 pixels, ellipticity 0 to 0.4, 20 to 2,000 of them) on a
sky with a gradient, with saturated stars, stars at the edge, hot pixels and
cosmic rays, in u16 and u32.

What is held: the median FWHM within 3 % of the truth and of sep's, the
median ellipticity within 0.03 of the truth, the count of stars within 5 %
of the stars above the threshold (unsaturated, clear of the edge), the sky
within its noise of photutils' Background2D.  sep's FWHM is its flux radius
(half the light, sep.flux_radius) of the sources it extracts, turned into a
FWHM by the ratio that a noise-free star of the same profile on the same
pixels has between its FWHM and sep's flux radius of it: the flux radius of
a Moffat is no fixed part of its FWHM, and the pixels widen a small star.

The stars lie on a jittered grid, a few FWHM apart: blends are another
matter than a star's measure.  The profiles are drawn at the pixels'
centres, so that the truth is the profile's own FWHM."""
import json
import math
import os

import numpy
import pytest

import pxf
from conftest import run_pxf, write_frame

sep = pytest.importorskip("sep")
photutils_background = pytest.importorskip("photutils.background")

THRESHOLD = 5.0


class Case:
    def __init__(self, profile, fwhm, ellipticity, stars, pixel_type, beta=None, sky=1000.0, noise=10.0,
                 saturation=None):
        self.profile, self.fwhm, self.ellipticity, self.stars = profile, fwhm, ellipticity, stars
        self.pixel_type, self.beta, self.sky, self.noise, self.saturation = pixel_type, beta, sky, noise, saturation

    def __repr__(self):
        return f"{self.profile}{self.beta or ''}-fwhm{self.fwhm}-e{self.ellipticity}-{self.stars}-{self.pixel_type}"


CASES = [
    Case("gauss", 2.0, 0.0, 2000, "u16", saturation=65535),
    Case("moffat", 4.0, 0.2, 300, "u32", beta=3.0, sky=-2000.0, noise=25.0, saturation=400000),
    Case("gauss", 8.0, 0.4, 20, "u16", saturation=65535),
    Case("moffat", 6.0, 0.1, 100, "u16", beta=4.765, saturation=60000),
    Case("gauss", 3.0, 0.3, 500, "u32", sky=150000.0, noise=40.0, saturation=1000000),
    Case("moffat", 2.5, 0.0, 200, "u16", beta=2.5, noise=6.0, saturation=65535),
]


def profile(case, dx, dy, theta):
    """The star's profile, 1 at its peak, at offsets dx, dy."""
    major = case.fwhm / math.sqrt(1 - case.ellipticity) / 2
    minor = case.fwhm * math.sqrt(1 - case.ellipticity) / 2
    c, s = math.cos(theta), math.sin(theta)
    u, v = (dx * c + dy * s) / major, (-dx * s + dy * c) / minor
    r2 = u * u + v * v  # 1 at half maximum
    if case.profile == "gauss":
        return numpy.exp(-math.log(2) * r2)
    return (1 + (2 ** (1 / case.beta) - 1) * r2) ** -case.beta


def simulate(case, rng):
    """The frame as floats, the stars that count and the spacing of the grid."""
    spacing = int(max(16, (10 if case.profile == "moffat" else 6) * case.fwhm))
    columns = int(math.ceil(math.sqrt(case.stars)))
    rows = int(math.ceil(case.stars / columns))
    width, height = max(256, spacing * (columns + 1)), max(256, spacing * (rows + 1))
    y, x = numpy.mgrid[0:height, 0:width]
    frame = case.sky + 0.04 * x - 0.03 * y + rng.normal(0, case.noise, (height, width))
    theta = rng.uniform(0, math.pi)  # one orientation per frame, as the optics or the guiding give
    level = case.saturation if case.saturation is not None else {"u16": 65535, "u32": 2**31 - 1}[case.pixel_type]
    half = int(4 * case.fwhm) + 4
    counted = []
    # A star every 10th one so bright that it saturates; a few in the grid's first row moved to the edge.
    for n in range(case.stars):
        cx = spacing * (1 + n % columns) + rng.uniform(-0.5, 0.5) * spacing / 4
        cy = spacing * (1 + n // columns) + rng.uniform(-0.5, 0.5) * spacing / 4
        at_edge = n < columns and n % 7 == 3
        if at_edge:
            cy = rng.uniform(0, 1.5)
        bright = n % 10 == 9
        peak = (1.3 * (level - case.sky) if bright else
                case.noise * THRESHOLD * math.exp(rng.uniform(math.log(8), math.log(150))))
        x0, x1 = max(0, int(cx) - half), min(width, int(cx) + half + 1)
        y0, y1 = max(0, int(cy) - half), min(height, int(cy) + half + 1)
        frame[y0:y1, x0:x1] += peak * profile(case, x[y0:y1, x0:x1] - cx, y[y0:y1, x0:x1] - cy, theta)
        if not at_edge and case.sky + peak < level - 5 * case.noise:
            counted.append((cx, cy))
    # Hot pixels and cosmic rays between the stars.
    for _ in range(60):
        hx = spacing * (1 + rng.integers(columns)) + spacing // 2
        hy = spacing * (1 + rng.integers(rows)) + spacing // 2
        if rng.uniform() < 0.5:
            frame[hy, hx] = level
        else:
            angle, length = rng.uniform(0, math.pi), rng.integers(3, 9)
            for t in range(length):
                frame[int(round(hy + t * math.sin(angle))), int(round(hx + t * math.cos(angle)))] += 50 * case.noise
    return frame, counted, spacing, theta


def stored(frame, pixel_type, saturation):
    dtype = {"u16": numpy.uint16, "u32": numpy.int32}[pixel_type]
    info = numpy.iinfo(dtype)
    top = min(info.max, saturation) if saturation is not None else info.max
    return numpy.clip(numpy.rint(frame), info.min, top).astype(dtype)


def sep_fwhm(case, data, counted, spacing, theta):
    """sep's FWHM of the counted stars: its flux radius, calibrated on a noise-free star."""
    data = data.astype(numpy.float64)
    background = sep.Background(data, bw=64, bh=64, fw=3, fh=3)
    subtracted = data - background.back()
    objects = sep.extract(subtracted, THRESHOLD, err=background.globalrms, minarea=3)
    truth = numpy.array(counted)
    near = numpy.hypot(objects["x"][:, None] - truth[None, :, 0], objects["y"][:, None] - truth[None, :, 1])
    matched = objects[near.min(axis=1) < 1.5]
    radius, flags = sep.flux_radius(subtracted, matched["x"], matched["y"], numpy.full(len(matched), spacing / 2.2),
                                    0.5, subpix=5)
    measured = numpy.median(radius[flags == 0])
    # The same star without noise, at a few places within a pixel.
    y, x = numpy.mgrid[0:4 * spacing, 0:4 * spacing]
    clean = []
    for shift in (0.0, 0.25, 0.5):
        centre = 2 * spacing + shift
        star = 1000.0 * profile(case, x - centre, y - centre, theta)
        r, _ = sep.flux_radius(star, [centre], [centre], [spacing / 2.2], 0.5, subpix=5)
        clean.append(r[0])
    return case.fwhm * measured / numpy.mean(clean), len(objects)


@pytest.fixture(scope="module", params=CASES, ids=repr)
def frame(request, tmp_path_factory):
    case = request.param
    rng = numpy.random.default_rng(35)
    floats, counted, spacing, theta = simulate(case, rng)
    image = stored(floats, case.pixel_type, case.saturation)
    path = write_frame(tmp_path_factory.mktemp("quality") / "frame.pxf", image[None], case.pixel_type,
                       case.saturation, scale=0.5)
    return case, path, image, counted, spacing, theta


def test_quality_against_truth_sep_and_photutils(frame):
    case, path, image, counted, spacing, theta = frame
    with pxf.open(path) as f:
        q = f.quality(jobs=1)
        sources = f.sources(jobs=4)
    assert q.fwhm == pytest.approx(case.fwhm, rel=0.03)
    assert q.fwhm_arcsec == pytest.approx(0.5 * q.fwhm)
    assert abs(q.ellipticity - case.ellipticity) <= 0.03
    assert abs(q.stars - len(counted)) <= 0.05 * len(counted)
    fwhm_sep, _ = sep_fwhm(case, image, counted, spacing, theta)
    assert q.fwhm == pytest.approx(fwhm_sep, rel=0.03)
    background = photutils_background.Background2D(image.astype(numpy.float64), 64, filter_size=3)
    assert abs(q.sky - background.background_median) <= background.background_rms_median
    # The wings of the stars widen the noise of the boxes beyond the sky's own.
    assert q.sky_noise == pytest.approx(case.noise, rel=0.25)
    # The threads change nothing, and the stars of the table are the count.
    with pxf.open(path) as f:
        alone = f.sources(jobs=1)
    for name in sources.colnames:
        numpy.testing.assert_array_equal(sources[name], alone[name])
    stars = sources[sources["kind"] == "star"]
    assert len(stars) == q.stars
    assert numpy.median(stars["fwhm"]) == pytest.approx(q.fwhm)
    # Each counted star is found where it was drawn.
    truth = numpy.array(counted)
    near = numpy.hypot(stars["x"][:, None] - truth[None, :, 0], stars["y"][:, None] - truth[None, :, 1])
    assert numpy.median(near.min(axis=1)) < 0.2
    if case.ellipticity >= 0.1:  # the major axis's angle, from x towards y, as drawn
        turn = (numpy.asarray(stars["theta"]) - math.degrees(theta) + 90) % 180 - 90
        assert abs(numpy.median(turn)) < 2
    # A source across two bands of rows is found once.
    apart = numpy.hypot(sources["x"][:, None] - sources["x"][None, :], sources["y"][:, None] - sources["y"][None, :])
    numpy.fill_diagonal(apart, numpy.inf)
    assert apart.min() > 2


QUALITY_KEYS = ["fwhm", "fwhm_arcsec", "ellipticity", "stars", "sky", "sky_noise"]


@pytest.fixture(scope="module")
def night(tmp_path_factory):
    """Two frames of two images each, one with a plate scale, one without; a flat field of no stars."""
    rng = numpy.random.default_rng(7)
    folder = tmp_path_factory.mktemp("night")
    paths = []
    for n, (case, scale) in enumerate([(CASES[5], 0.62), (CASES[4], None)]):
        images = numpy.stack([stored(simulate(case, rng)[0], case.pixel_type, case.saturation) for _ in range(2)])
        paths.append(write_frame(folder / f"frame{n}.pxf", images, case.pixel_type, case.saturation, scale))
    flat = numpy.full((1, 200, 300), 30000, numpy.uint16) + rng.integers(0, 50, (1, 200, 300), dtype=numpy.uint16)
    paths.append(write_frame(folder / "flat.pxf", flat, "u16"))
    # A frame cut short: no whole image, so no quality, and no error.
    cut = write_frame(folder / "cut.pxf", flat, "u16")
    os.truncate(cut, os.path.getsize(cut) - 1)
    paths.append(cut)
    return paths


def test_command_and_table_give_the_quality_of_python(night):
    expected = []
    for path in night:
        with pxf.open(path) as f:
            expected.append([f.quality(image)._asdict() for image in range(1, f.n_images + 1)])
    assert expected[0][0]["fwhm_arcsec"] == pytest.approx(0.62 * expected[0][0]["fwhm"])
    assert expected[1][0]["fwhm_arcsec"] is None and expected[1][0]["stars"] > 0
    assert expected[2][0]["fwhm"] is None and expected[2][0]["stars"] == 0
    assert expected[0][0] != expected[0][1]  # each image its own
    assert expected[3] == []
    for form in ("json", "jsonl"):
        result = run_pxf("info", "--quality", "--format", form, "-j", "2", *map(str, night))
        assert result.returncode == 0, result.stderr
        objects = json.loads(result.stdout) if form == "json" else \
            [json.loads(line) for line in result.stdout.splitlines()[:-1]]
        assert [o["image_quality"] for o in objects] == expected
    text = run_pxf("info", "--quality", str(night[0])).stdout.decode()
    q = expected[0][1]
    assert (f"  quality of image 2   {q['stars']} stars of {q['sources']} sources, FWHM {q['fwhm']:.6g} pixels "
            f"({q['fwhm_arcsec']:.6g} arcsec), ellipticity {q['ellipticity']:.6g}; sky {q['sky']:.6g}, "
            f"sky noise {q['sky_noise']:.6g}\n") in text
    keys = sum((["-k", key] for key in QUALITY_KEYS), ["-k", "file"])
    rows = run_pxf("info", "--table", "--format", "jsonl", *keys, *map(str, night)).stdout.splitlines()
    table = pxf.table(night, ["file"] + QUALITY_KEYS)
    assert len(rows) == len(table) == len(night)
    for row, line, frame in zip(table, rows, expected):
        cells = json.loads(line)
        for key in QUALITY_KEYS:
            value = frame[0][key] if frame else None
            assert cells[key] == value
            assert (None if numpy.ma.is_masked(row[key]) else row[key]) == pytest.approx(value)


@pytest.mark.parametrize("call, error", [
    (lambda f: f.quality(threshold=0), ValueError),
    (lambda f: f.quality(threshold=float("nan")), ValueError),
    (lambda f: f.sources(jobs=0), ValueError),
    (lambda f: f.quality(3), pxf.NoImageError),
    (lambda f: f.sources(0), pxf.NoImageError),
])
def test_refused_arguments(night, call, error):
    with pxf.open(night[2]) as f, pytest.raises(error):
        call(f)


def test_every_pixel_type_reads_alike(tmp_path):
    """The same values as u8, u16 and u32 give the same sources: the reads of each type feed one measure.
    The u8 frame has no saturation line: its level is the type's largest value, 255, the others' SATURATE."""
    case = Case("gauss", 3.0, 0.2, 100, "u16", sky=20.0, noise=1.0, saturation=255)
    rng = numpy.random.default_rng(8)
    values = numpy.clip(numpy.rint(simulate(case, rng)[0]), 0, 255)
    found = []
    for pixel_type, dtype in (("u8", numpy.uint8), ("u16", numpy.uint16), ("u32", numpy.int32)):
        path = write_frame(tmp_path / f"{pixel_type}.pxf", values.astype(dtype)[None], pixel_type,
                           None if pixel_type == "u8" else 255)
        with pxf.open(path) as f:
            found.append((f.quality(), f.sources()))
    assert found[0][0].stars > 20 and "saturated" in found[0][1]["kind"]
    for quality, sources in found[1:]:
        assert quality == found[0][0]
        for name in sources.colnames:
            numpy.testing.assert_array_equal(sources[name], found[0][1][name])
