"""pxf.dask.table, check and export: the same as pxf.table, pxf.check and
pxf export, in partitions of files, on every dask scheduler and on a
LocalCluster of worker processes."""
import os

import numpy
import pandas
import pytest
from astropy.io import fits

import pxf
import pxf.dask
from conftest import SAMPLE, run_pxf
from night import write_frame

KEYS = ["file", "EXPTIME", "FILTER", "DATE-OBS", "images", "bytes", "verdict", "real24", "sequence id", "median"]
# The dtype of each column as the first file (a whole frame) gives it.
DTYPES = {"file": "object", "EXPTIME": "float64", "FILTER": "object", "DATE-OBS": "object", "images": "Int64",
          "bytes": "Int64", "verdict": "object", "real24": "float64", "sequence id": "Int64", "median": "float64"}


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    """A night of 23 frames, a file that is no PXF file, one whose header
    stops at a malformed value, one cut short, a folder of 3 more, a folder
    of 2 whose name ends in .pxf, and a file that is not there."""
    from astropy.time import Time
    folder = tmp_path_factory.mktemp("archive")
    # Each frame's julian date that of its date line, as a camera writes them.
    dates = [f"2026-11-30T21:{i:02d}:05" for i in range(23)]
    paths = [write_frame(folder / f"f{i:03d}.pxf", {"exposure time (s)": f"{10 + i}.5", "filter": "RVB"[i % 3],
                                                    "date": date, "julian date": f"{Time(date).jd:.5f}"},
                         images=1 + i % 2)
             for i, date in enumerate(dates)]
    (folder / "none.pxf").write_bytes(b"no header here\n")
    paths.insert(5, str(folder / "none.pxf"))
    paths.insert(9, write_frame(folder / "malformed.pxf", {"airmass": "1.0x"}))
    cut = folder / "cut.pxf"
    with open(paths[0], "rb") as whole:
        cut.write_bytes(whole.read()[:5000])
    paths.insert(14, str(cut))
    inner = folder / "inner"
    inner.mkdir()
    for i in range(3):
        write_frame(inner / f"g{i}.pxf", {"filter": "I"})
    named = folder / "more.pxf"
    named.mkdir()
    for i in range(2):
        write_frame(named / f"h{i}.pxf", {"filter": "Z"})
    return paths + [str(inner), str(named), str(folder / "missing.pxf")]


def schedulers():
    return ["sync", "threads", "processes"]


@pytest.mark.parametrize("scheduler", schedulers())
def test_the_table_is_that_of_pxf_table_in_every_partition(archive, scheduler):
    frame = pxf.dask.table(archive, KEYS, files_per_partition=4)
    expected = pxf.table(archive, KEYS).to_pandas()
    # 26 files, the 3 of the folder, walked here, the one .pxf folder, walked
    # by its task, and the missing file: 31 paths in 8 partitions, 32 rows.
    assert frame.npartitions == 8 and not frame.known_divisions
    assert {key: str(dtype) for key, dtype in frame.dtypes.items()} == DTYPES
    got = frame.compute(scheduler=scheduler)
    # The meta is what every partition holds.
    assert {key: str(dtype) for key, dtype in got.dtypes.items()} == DTYPES
    pandas.testing.assert_frame_equal(got.reset_index(drop=True), expected, check_dtype=False)
    # A partition alone, as a query of one part of the archive reads it.
    pandas.testing.assert_frame_equal(frame.partitions[3].compute(scheduler=scheduler),
                                      expected.iloc[12:16].reset_index(drop=True), check_dtype=False)


def test_a_query_of_the_table_is_that_of_pandas(archive):
    frame = pxf.dask.table(archive, ["file", "EXPTIME", "FILTER"], files_per_partition=5)
    long = frame[(frame.EXPTIME > 20) & (frame.FILTER == "R")].compute(scheduler="threads")
    expected = pxf.table(archive, ["file", "EXPTIME", "FILTER"]).to_pandas()
    expected = expected[(expected.EXPTIME > 20) & (expected.FILTER == "R")]
    assert list(long.file) == list(expected.file) and len(long) == 4


def test_a_value_that_its_column_cannot_hold_names_the_file(tmp_path):
    # EXPTIME is an integer line (3) in the first file, a real one (9) in the second.
    first = write_frame(tmp_path / "a.pxf", {3: ("exposure time (s)", "60"), 9: ("other", "1.5")})
    second = write_frame(tmp_path / "b.pxf")
    frame = pxf.dask.table([first, second], ["EXPTIME", "FILTER"])
    assert str(frame.dtypes["EXPTIME"]) == "Int64"
    with pytest.raises(ValueError, match=f"^{second}: EXPTIME is real, 12.5, in a column of Int64 as the first "
                                         "file gave it: give dtypes="):
        frame.compute(scheduler="sync")
    given = pxf.dask.table([first, second], ["EXPTIME", "FILTER"], dtypes={"EXPTIME": "float64"})
    assert list(given.EXPTIME.compute(scheduler="sync")) == [60.0, 12.5]
    assert list(pxf.dask.table([first, second], ["EXPTIME"], dtypes={"EXPTIME": "object"})
                .EXPTIME.compute(scheduler="sync")) == ["60", "12.5"]


@pytest.mark.parametrize("call, error, text", [
    (lambda: pxf.dask.table([]), ValueError, "at least one file"),
    (lambda: pxf.dask.table(SAMPLE, ["EXPTIME", "EXPTIME"]), ValueError, "is given twice"),
    (lambda: pxf.dask.table(SAMPLE, [""]), ValueError, "a key is empty"),
    (lambda: pxf.dask.table(SAMPLE, [3]), TypeError, "keys must be str, not int"),
    (lambda: pxf.dask.table(SAMPLE, ["EXPTIME"], dtypes={"EXPTIME": "int64"}), ValueError, "one of 'Int64'"),
    (lambda: pxf.dask.table(SAMPLE, ["EXPTIME"], dtypes={"FILTER": "object"}), ValueError, "a key of the table"),
    (lambda: pxf.dask.table(SAMPLE, files_per_partition=0), ValueError, "files_per_partition must be 1 or more"),
    (lambda: pxf.dask.check(SAMPLE, files_per_partition=1.5), TypeError, "must be an integer, not float"),
    (lambda: pxf.dask.check(3), TypeError, "paths must be a path"),
])
def test_arguments_that_are_refused_before_any_task(call, error, text):
    with pytest.raises(error, match=text):
        call()


@pytest.mark.parametrize("scheduler", schedulers())
def test_the_check_is_that_of_pxf_check(archive, scheduler):
    findings = pxf.dask.check(archive, files_per_partition=3)
    assert findings.npartitions == 11
    got = findings.compute(scheduler=scheduler)
    assert got == pxf.check(archive) and len({finding.file for finding in got}) == 4
    as_bytes = [os.fsencode(path) for path in archive]
    assert pxf.dask.check(as_bytes, files_per_partition=7).compute(scheduler=scheduler) == pxf.check(as_bytes)
    assert pxf.dask.check([]).compute(scheduler=scheduler) == []


def fits_of(path):
    """The pixels and cards of a FITS file, without what pxf export adds
    beside the cards of to_hdu(): its record of how it made the file, and
    the cards that CFITSIO writes into every file."""
    with fits.open(path) as hdus:
        cards = [(card.keyword, card.value) for card in hdus[0].header.cards
                 if card.keyword not in ("PXFRECIP", "EXTEND")
                 and not (card.keyword == "COMMENT" and card.value.startswith(("  FITS", "  and Astrophysics")))]
        return hdus[0].data.copy(), cards


def night_of(folder, count):
    folder.mkdir()
    return [write_frame(folder / f"n{i:02d}.PXF", {"filter": "RVB"[i % 3]}, level=100 * i) for i in range(count)]


@pytest.mark.parametrize("scheduler", schedulers())
def test_the_exports_are_those_of_pxf_export(tmp_path, scheduler):
    paths = night_of(tmp_path / "night", 7)
    command = tmp_path / "command"
    assert run_pxf("export", *paths, "--image", "2", "-o", f"{command}/").returncode == 0
    written = pxf.dask.export(paths, tmp_path / "out", image=2, files_per_partition=3).compute(scheduler=scheduler)
    assert written == [str(tmp_path / "out" / f"n{i:02d}.image2.fits") for i in range(7)]
    assert sorted(os.listdir(tmp_path / "out")) == sorted(os.listdir(command))
    for path in written:
        data, cards = fits_of(path)
        command_data, command_cards = fits_of(command / os.path.basename(path))
        assert data.dtype == command_data.dtype == numpy.uint16
        numpy.testing.assert_array_equal(data, command_data)
        # astropy places BZERO after the cards, CFITSIO before them.
        assert sorted(cards, key=repr) == sorted(command_cards, key=repr)
    numpy.testing.assert_array_equal(fits_of(written[3])[0], pxf.read(paths[3], 2))


def test_an_export_refuses_clashes_before_anything_is_written(tmp_path):
    paths = night_of(tmp_path / "a", 3) + night_of(tmp_path / "b", 1)
    out = tmp_path / "out"
    with pytest.raises(ValueError, match=f"^{out}/n00.image1.fits: {paths[0]} and {paths[3]} would both be "):
        pxf.dask.export(paths, out)
    link = tmp_path / "link.PXF"
    os.link(paths[1], link)
    with pytest.raises(ValueError, match=f"{paths[1]} and {link} are the same file, given twice"):
        pxf.dask.export([paths[1], link], out)
    assert os.listdir(out) == []
    # An output that is there is kept, unless overwrite.
    (out / "n01.image1.fits").write_bytes(b"kept")
    with pytest.raises(FileExistsError):
        pxf.dask.export(paths[1], out).compute(scheduler="sync")
    assert (out / "n01.image1.fits").read_bytes() == b"kept"
    pxf.dask.export(paths[1], out, overwrite=True).compute(scheduler="sync")
    numpy.testing.assert_array_equal(fits_of(out / "n01.image1.fits")[0], pxf.read(paths[1]))
    # Nothing but the exports: no hidden name is left.
    assert os.listdir(out) == ["n01.image1.fits"]
    os.symlink(out, tmp_path / "elsewhere")
    with pytest.raises(ValueError, match="is a symbolic link, which an export does not follow"):
        pxf.dask.export(paths[1], tmp_path / "elsewhere")


def test_a_failed_export_ends_the_compute_with_its_error(tmp_path):
    paths = night_of(tmp_path / "night", 3)
    with open(paths[1], "r+b") as f:
        f.truncate(5000)
    with pytest.raises(pxf.PxfError, match=f"^{paths[1]}: "):
        pxf.dask.export(paths, tmp_path / "out", files_per_partition=1).compute(scheduler="sync")
    assert "n01.image1.fits" not in os.listdir(tmp_path / "out")
    assert not [name for name in os.listdir(tmp_path / "out") if name.startswith(".")]


def test_table_check_and_export_on_a_local_cluster_of_worker_processes(archive, cluster, tmp_path):
    frame = pxf.dask.table(archive, KEYS, files_per_partition=4)
    got = cluster.compute(frame).result(timeout=120).reset_index(drop=True)
    pandas.testing.assert_frame_equal(got, pxf.table(archive, KEYS).to_pandas(), check_dtype=False)
    assert {key: str(dtype) for key, dtype in got.dtypes.items()} == DTYPES
    assert cluster.compute(pxf.dask.check(archive, files_per_partition=3)).result(timeout=120) == pxf.check(archive)
    paths = night_of(tmp_path / "night", 6)
    written = cluster.compute(pxf.dask.export(paths, tmp_path / "out", files_per_partition=2)).result(timeout=120)
    assert len(written) == 6
    for path, frame_path in zip(written, paths):
        numpy.testing.assert_array_equal(fits_of(path)[0], pxf.read(frame_path))
    # The tasks ran in the workers, processes other than this one.
    pids = set(cluster.run(os.getpid).values())
    assert len(pids) == 2 and os.getpid() not in pids
