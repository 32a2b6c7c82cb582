"""The engine "pxf" of xarray: a file as a Dataset, a night through
open_mfdataset, and that night as a Zarr store that reads back equal."""
import os

import numpy
import pytest

xarray = pytest.importorskip("xarray")

import pxf  # noqa: E402
import pxf.xarray_backend  # noqa: E402
from conftest import SAMPLE, write_pxf  # noqa: E402
from night import write_frame  # noqa: E402


@pytest.fixture(scope="module")
def night(tmp_path_factory):
    folder = tmp_path_factory.mktemp("night")
    return [write_frame(folder / f"n{i:03d}.pxf", {"exposure time (s)": f"{10 + i}.5", "filter": "RVB"[i % 3],
                                                   "date": f"2026-11-30T21:{i:02d}:05.25"}, level=37 * i)
            for i in range(12)]


def test_the_engine_is_found_through_the_package_metadata():
    assert isinstance(xarray.backends.list_engines()["pxf"], pxf.xarray_backend.PxfBackendEntrypoint)
    # A name that ends in .pxf is guessed without the engine.
    assert xarray.open_dataset(SAMPLE).pixels.shape == (2, 30, 40)


@pytest.mark.parametrize("images, dims", [(1, ("y", "x")), (2, ("image", "y", "x")), (3, ("image", "y", "x"))])
def test_a_file_is_its_pixels_its_header_and_its_keywords(tmp_path, rng, images, dims):
    pixels = rng.integers(0, 2 ** 31, size=(images, 5, 7), dtype=numpy.int32)
    path = write_pxf(tmp_path / "f.pxf", pixels)
    frame = xarray.open_dataset(path, engine="pxf")
    assert (frame.pixels.dims, frame.pixels.dtype) == (dims, numpy.int32)
    with pxf.open(path) as f:
        expected = f.read_all() if images != 1 else f.read(1)
        assert frame.attrs == dict(f.header)
    numpy.testing.assert_array_equal(frame.pixels.values, expected)
    # Rows and columns are read as they are asked for (uncached: every
    # index goes to the file).
    uncached = xarray.open_dataset(path, engine="pxf", cache=False).pixels
    numpy.testing.assert_array_equal(uncached[..., 1:4, ::3].values, expected[..., 1:4, ::3])
    numpy.testing.assert_array_equal(uncached[..., 2, -1].values, expected[..., 2, -1])
    numpy.testing.assert_array_equal(uncached[..., 4:1:-2, 1].values, expected[..., 4:1:-2, 1])
    if images != 1:
        numpy.testing.assert_array_equal(uncached[images - 1].values, expected[-1])
        numpy.testing.assert_array_equal(uncached[1:, :2].values, expected[1:, :2])
    chunked = xarray.open_dataset(path, engine="pxf", chunks={})
    assert chunked.pixels.chunks == (((1,) * images, (5,), (7,)) if images != 1 else ((5,), (7,)))
    numpy.testing.assert_array_equal(chunked.pixels.values, expected)


def test_keywords_are_coordinates_and_the_date_is_the_time(night, tmp_path):
    frame = xarray.open_dataset(night[3], engine="pxf")
    with pxf.open(night[3]) as f:
        cards = f.fits_header()
    assert (frame.EXPTIME.item(), frame.FILTER.item(), frame["DATE-OBS"].item()) == (13.5, "R", cards["DATE-OBS"])
    assert frame.time.values == numpy.datetime64("2026-11-30T21:03:05.25", "ns")
    for keyword in ("INSTRUME", "AIRMASS", "JD", "MJD-OBS", "SITEELEV"):
        assert frame[keyword].item() == cards[keyword]
    # pxf's own cards and the lines without a keyword are no coordinates.
    assert not [name for name in frame.coords if name in ("ORIGIN", "CREATOR") or name.startswith("HIERARCH")]
    mapped = xarray.open_dataset(night[3], engine="pxf", keyword_map={"sequence id": "SEQID"})
    assert mapped.SEQID.item() == 77
    undated = write_frame(tmp_path / "undated.pxf", {"date": "cloudy"})
    assert numpy.isnat(xarray.open_dataset(undated, engine="pxf").time.values)
    assert "EXPTIME" not in xarray.open_dataset(night[3], engine="pxf", drop_variables=["EXPTIME"]).coords


def test_a_file_changed_after_it_was_opened_is_not_read(tmp_path):
    path = write_frame(tmp_path / "f.pxf")
    frame = xarray.open_dataset(path, engine="pxf")
    write_frame(path, level=5)
    os.utime(path, ns=(0, 0))
    with pytest.raises(pxf.PxfError, match=f"^{path}: the file changed after it was opened: it was modified"):
        frame.pixels.values


def read_all(path):
    with pxf.open(path) as f:
        return f.read_all()


def night_with_zarr(night, store, scheduler):
    pytest.importorskip("zarr")
    opened = xarray.open_mfdataset(night, engine="pxf", concat_dim="time", combine="nested")
    opened.to_zarr(store, compute=False).compute(scheduler=scheduler)
    return opened, xarray.open_zarr(store)


@pytest.mark.parametrize("scheduler", ["sync", "threads"])
def test_a_night_is_a_zarr_store_that_reads_back_equal(night, tmp_path, scheduler):
    opened, back = night_with_zarr(night, tmp_path / "night.zarr", scheduler)
    assert opened.pixels.dims == ("time", "image", "y", "x") and opened.pixels.shape == (12, 2, 30, 40)
    stacked = numpy.stack([read_all(path) for path in night])
    assert back.pixels.dtype == numpy.uint16
    numpy.testing.assert_array_equal(back.pixels.values, stacked)
    assert list(back.EXPTIME.values) == [10.5 + i for i in range(12)]
    assert list(back.FILTER.values) == ["RVB"[i % 3] for i in range(12)]
    assert back.indexes["time"][0] == numpy.datetime64("2026-11-30T21:00:05.25")
    xarray.testing.assert_identical(back.load(), opened.load())
    # compat="equals", which the module's text advises for speed, makes the same night.
    faster = xarray.open_mfdataset(night, engine="pxf", concat_dim="time", combine="nested", compat="equals")
    xarray.testing.assert_identical(faster.load(), opened)


def test_a_night_on_a_local_cluster_of_worker_processes(night, tmp_path, cluster):
    opened, back = night_with_zarr(night, tmp_path / "night.zarr", cluster.get)
    xarray.testing.assert_identical(back.load(), opened.load())
    numpy.testing.assert_array_equal(back.pixels.values, numpy.stack([read_all(path) for path in night]))
