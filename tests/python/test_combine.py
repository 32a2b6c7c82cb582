"""pxf.combine beside ccdproc.combine (Debian's python3-ccdproc) on the same
simulated frames, written as FITS for ccdproc: median, mean and sum, with
and without sigma and min/max rejection and scaling, equal to 1e-6
relative, and the count of values each pixel kept equal to the mask that
ccdproc's Combiner leaves.  ccdproc rejects before it scales; pxf rejects
the scaled values, so with both ccdproc is given the frames already
scaled."""
import os
import sys
import warnings

import numpy
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "command", "subcommands"))
import simulate  # noqa: E402

import pxf  # noqa: E402

ccdproc = pytest.importorskip("ccdproc")
from astropy.io import fits  # noqa: E402
from astropy.nddata import CCDData  # noqa: E402

CCDPROC_METHOD = {"median": "median", "mean": "average", "sum": "sum"}
SIGMA = (2.5, 3.0)
MINMAX = (1, 2)


def ccdproc_options(reject):
    if reject == "sigma":
        return dict(sigma_clip=True, sigma_clip_low_thresh=SIGMA[0], sigma_clip_high_thresh=SIGMA[1],
                    sigma_clip_func=numpy.ma.median, sigma_clip_dev_func=numpy.ma.std)
    if reject == "minmax":
        return dict(clip_extrema=True, nlow=MINMAX[0], nhigh=MINMAX[1])
    return {}


def scales_of(made, scale):
    if scale == "exposure":
        return [made[0][1] / exposure for _, exposure in made]
    if scale == "median":
        medians = [numpy.median(pixels.astype(float)) for pixels, _ in made]
        return [medians[0] / m for m in medians]
    return [1.0] * len(made)


def ccdproc_combine(fitses, made, method, reject, scale, folder):
    scales = scales_of(made, scale)
    options = ccdproc_options(reject)
    inputs = fitses
    if scale != "none" and reject != "none":
        # ccdproc's rejection would see the frames unscaled.
        inputs = []
        for i, (pixels, _) in enumerate(made):
            name = os.path.join(str(folder), f"scaled{i:02d}.fits")
            fits.PrimaryHDU(pixels * scales[i]).writeto(name)
            inputs.append(name)
    elif scale != "none":
        options["scale"] = numpy.array(scales)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        result = ccdproc.combine(inputs, method=CCDPROC_METHOD[method], unit="adu", mem_limit=64e6, **options)
        ccds = [CCDData(pixels * s, unit="adu") for (pixels, _), s in zip(made, scales)]
        combiner = ccdproc.Combiner(ccds)
        if reject == "sigma":
            combiner.sigma_clipping(low_thresh=SIGMA[0], high_thresh=SIGMA[1], func=numpy.ma.median,
                                    dev_func=numpy.ma.std)
        elif reject == "minmax":
            combiner.clip_extrema(nlow=MINMAX[0], nhigh=MINMAX[1])
        kept = (~combiner.data_arr.mask).sum(axis=0)
    return result.data, kept


CASES = [
    ("bias", "median", "none", "none"),
    ("bias", "mean", "none", "none"),
    ("bias", "sum", "none", "none"),
    ("bias", "median", "sigma", "none"),
    ("bias", "mean", "sigma", "none"),
    ("bias", "sum", "minmax", "none"),
    ("bias", "median", "minmax", "none"),
    ("dark", "mean", "none", "exposure"),
    ("dark", "median", "sigma", "exposure"),
    ("dark", "sum", "sigma", "none"),
    ("flat", "median", "none", "median"),
    ("flat", "mean", "minmax", "median"),
    ("flat", "mean", "sigma", "median"),
]


@pytest.fixture(scope="module")
def nights(tmp_path_factory):
    made = {}
    for kind, count in (("bias", 9), ("dark", 8), ("flat", 7)):
        folder = tmp_path_factory.mktemp(kind)
        made[kind] = (folder, *simulate.write_night(folder, kind, count))
    return made


@pytest.mark.parametrize("kind,method,reject,scale", CASES)
def test_equals_ccdproc(nights, kind, method, reject, scale, tmp_path):
    folder, pxfs, fitses, made = nights[kind]
    ours, count = pxf.combine(pxfs, method=method, reject=reject, sigma=SIGMA, minmax=MINMAX, scale=scale,
                              count=True, dtype=numpy.float64, memory="1M", jobs=3)
    theirs, kept = ccdproc_combine(fitses, made, method, reject, scale, tmp_path)
    assert ours.shape == theirs.shape
    numpy.testing.assert_allclose(ours, theirs, rtol=1e-6, atol=0)
    numpy.testing.assert_array_equal(count, kept)
    if reject != "none":
        # The simulated cosmic rays are there to be left out.
        assert count.min() < len(pxfs)


def test_float32_and_folder(nights):
    folder, pxfs, _, _ = nights["bias"]
    whole = pxf.combine(pxfs, dtype=numpy.float64)
    walked = pxf.combine(str(folder))
    assert walked.dtype == numpy.float32
    numpy.testing.assert_array_equal(walked, whole.astype(numpy.float32))


def test_output_file(nights, tmp_path):
    _, pxfs, _, _ = nights["dark"]
    master = tmp_path / "dark.fits"
    pixels = pxf.combine(pxfs, method="mean", reject="sigma", scale="exposure", output=master)
    with fits.open(master) as hdus:
        numpy.testing.assert_array_equal(hdus[0].data, pixels)
        header = hdus[0].header
        assert header["BITPIX"] == -32
        assert header["NCOMBINE"] == len(pxfs)
        assert (header["COMBMETH"], header["COMBREJ"], header["COMBSCAL"]) == ("mean", "sigma", "exposure")
        assert header["EXPTIME"] == 30.0
        # A long path goes on in the next card.
        history = "".join(str(card) for card in header["HISTORY"]).split("pxf combine: ")[1:]
        assert history == [f"{path} x {30.0 / (30.0 * (1 + i % 3)):.16g}" for i, path in enumerate(pxfs)]
    with pytest.raises(FileExistsError):
        pxf.combine(pxfs, output=master)
    pxf.combine(pxfs, output=master, overwrite=True)
    assert os.listdir(tmp_path) == ["dark.fits"]


def test_frames_left_out_and_refused(tmp_path):
    made = simulate.frames("bias", 4, width=8, height=6)
    paths = [simulate.write_pxf(tmp_path / f"b{i}.pxf", pixels) for i, (pixels, _) in enumerate(made)]
    cut = tmp_path / "cut.pxf"
    cut.write_bytes(open(paths[0], "rb").read()[:4000])
    with pytest.warns(UserWarning, match="cut.pxf.*left out"):
        pixels = pxf.combine(paths + [str(cut)], method="mean")
    numpy.testing.assert_allclose(pixels, numpy.mean([p.astype(float) for p, _ in made], axis=0), rtol=1e-6)
    with pytest.raises(pxf.PxfError):
        pxf.combine(paths + [str(cut)], strict=True)
    wide = simulate.write_pxf(tmp_path / "wide.pxf", numpy.zeros((6, 9), numpy.uint16))
    with pytest.raises(pxf.PxfError, match="wide.pxf") as raised:
        pxf.combine(paths + [wide])
    assert raised.value.filename == wide
    with pytest.raises(ValueError, match="leaves none"):
        pxf.combine(paths, reject="minmax", minmax=(2, 2))
    with pytest.raises(ValueError):
        pxf.combine(paths, method="mode")
    with pytest.raises(ValueError):
        pxf.combine(paths, memory="lots")
