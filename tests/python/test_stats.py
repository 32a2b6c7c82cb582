"""The robust statistics of an image, in Python's File.stats() and in
`pxf info --json --stats`, against astropy.stats on simulated sky frames:
a sky with a gradient and noise, stars (some saturated), hot pixels and
cosmic rays."""
import json

import numpy
import pytest
from astropy.stats import mad_std, sigma_clip, sigma_clipped_stats

import pxf
from conftest import run_pxf, write_frame

SATURATION = 65535.0


def sky(rng, shape, background, noise, peak, hot):
    """A night sky frame: the values as floats, before they are stored."""
    height, width = shape
    y, x = numpy.mgrid[0:height, 0:width]
    frame = background + 0.05 * x + 0.03 * y + rng.normal(0, noise, shape)
    for _ in range(40):
        cy, cx = rng.uniform(0, height), rng.uniform(0, width)
        sigma = rng.uniform(1.0, 2.5)
        frame += rng.uniform(0.02, 1.0) ** 3 * peak * numpy.exp(-((x - cx) ** 2 + (y - cy) ** 2) / (2 * sigma ** 2))
    flat = frame.reshape(-1)
    flat[rng.choice(flat.size, 60, replace=False)] = hot
    flat[rng.choice(flat.size, 30, replace=False)] += rng.uniform(0.2, 0.8) * hot
    return frame


def stored(frame, dtype):
    info = numpy.iinfo(dtype)
    return numpy.clip(numpy.rint(frame), info.min, info.max).astype(dtype)


# (pixel type, dtype, shape, background, noise, star peak, hot value): one
# frame below a chunk of the reader's pixels and ones above it, small
# frames, whose pixels are held, and a bright sky, whose pixels have many
# values; 32-bit values on both sides of zero.
FRAMES = [
    ("u16", numpy.uint16, (200, 300), 1200, 15, 90000, 65535),
    ("u16", numpy.uint16, (200, 300), 30000, 3000, 90000, 65535),
    ("u16", numpy.uint16, (330, 410), 400, 6, 70000, 65535),
    ("u8", numpy.uint8, (250, 300), 40, 4, 400, 255),
    ("u32", numpy.int32, (260, 300), -5000, 30, 2e6, 2_000_000_000),
    ("u16", numpy.uint16, (90, 120), 800, 10, 60000, 65535),
    ("u32", numpy.int32, (100, 100), -300, 20, 1e6, 2_000_000_000),
]


@pytest.fixture(scope="module")
def frames(tmp_path_factory):
    rng = numpy.random.default_rng(24)
    folder = tmp_path_factory.mktemp("sky")
    made = []
    for n, (pixel_type, dtype, shape, background, noise, peak, hot) in enumerate(FRAMES):
        images = numpy.stack([stored(sky(rng, shape, background, noise, peak, hot), dtype) for _ in range(2)])
        saturation = SATURATION if pixel_type == "u16" else None
        made.append((write_frame(folder / f"sky{n}.pxf", images, pixel_type, saturation), images, saturation))
    return made


def expected(image, saturation):
    data = image.astype(numpy.float64)
    mean, median, std = sigma_clipped_stats(data)
    return {
        "pixels": data.size, "minimum": int(data.min()), "maximum": int(data.max()),
        "median": numpy.median(data), "mean": data.mean(), "std": data.std(), "mad_std": mad_std(data),
        "clipped_pixels": int(numpy.count_nonzero(~sigma_clip(data).mask)),
        "clipped_mean": mean, "clipped_median": median, "clipped_std": std,
        "saturated": None if saturation is None else int(numpy.count_nonzero(data >= saturation)),
    }


def assert_like_astropy(got, want, what):
    for key, value in want.items():
        if isinstance(value, float):
            assert got[key] == pytest.approx(value, rel=1e-6, abs=0), f"{what}: {key}"
        else:
            assert got[key] == value, f"{what}: {key}"


def test_stats_equal_astropys_on_sky_frames(frames):
    for path, images, saturation in frames:
        with pxf.open(path) as f:
            for image in (1, 2):
                got = f.stats(image)._asdict()
                assert_like_astropy(got, expected(images[image - 1], saturation), f"{path} image {image}")


def test_the_frames_clip_stars_and_saturate():
    # The simulated frames are what the comparison needs: some pixels
    # clipped, in more than one round, and saturated pixels counted.
    rng = numpy.random.default_rng(24)
    pixel_type, dtype, shape, background, noise, peak, hot = FRAMES[0]
    data = stored(sky(rng, shape, background, noise, peak, hot), dtype).astype(float)
    assert 100 < numpy.count_nonzero(sigma_clip(data, maxiters=1).mask) < numpy.count_nonzero(sigma_clip(data).mask)
    assert numpy.count_nonzero(data >= SATURATION) > 60


def test_info_stats_equal_astropys(frames):
    paths = [str(path) for path, _, _ in frames]
    run = run_pxf("info", "--json", "--stats", *paths)
    assert run.returncode == 0, run.stderr
    for document, (path, images, saturation) in zip(json.loads(run.stdout), frames):
        for image, s in enumerate(document["image_statistics"]):
            clipped = s["clipped"]
            got = {"pixels": s["pixels"], "minimum": s["minimum"], "maximum": s["maximum"], "median": s["median"],
                   "mean": s["mean"], "std": s["standard_deviation"], "mad_std": s["mad_sigma"],
                   "clipped_pixels": clipped["pixels"], "clipped_mean": clipped["mean"],
                   "clipped_median": clipped["median"], "clipped_std": clipped["standard_deviation"],
                   "saturated": s["saturated"]}
            assert_like_astropy(got, expected(images[image], saturation), f"{path} image {image + 1}")


def test_stats_of_an_image_that_is_not_there(frames):
    path = frames[0][0]
    with pxf.open(path) as f:
        for image in (0, 3):
            with pytest.raises(IndexError):
                f.stats(image)
        f.close()
        with pytest.raises(ValueError):
            f.stats(1)
