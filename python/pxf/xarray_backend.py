"""PXF files in xarray: the engine "pxf" of xarray.open_dataset() and xarray.open_mfdataset().

    import glob, xarray
    frame = xarray.open_dataset("night/frame1.pxf", engine="pxf")
    night = xarray.open_mfdataset(sorted(glob.glob("night/*.pxf")), engine="pxf",
                                  concat_dim="time", combine="nested")
    night.to_zarr("night.zarr")        # reads each frame once, into the store

A file is a Dataset of one variable, "pixels": (y, x) for a file of one
whole image, (image, y, x) for a file of any other count, in the file's
own dtype.  Nothing of it is read until it is asked for, and then only the
rows asked for; with chunks={} (and always in open_mfdataset) it is a dask
array of one chunk per image.  The header's values are the Dataset's
attributes, by field ("width", "real09", "text02", ...), as pxf.File.header
maps them; the values of the FITS keywords that the file's lines give
(EXPTIME, FILTER, DATE-OBS, JD, ...), as File.fits_header() gives them
(keyword_map= as it takes it), are scalar coordinates; and "time" is
DATE-OBS as a numpy.datetime64 (NaT when the file has no date).  So a
night combined along "time" has the keywords as coordinates along it, and
its attributes are those of its first file.  xarray's default
compat="no_conflicts" merges the files' scalar coordinates pair by pair,
about 1 s for a night of 100 files; compat="equals" makes the same
Dataset in a third of that.

Before each read the file is checked to be still the one opened (its
shape, type, inode, size and modification time): one that has changed
raises PxfError naming it, as pxf.dask.stack does.

xarray finds the engine through the package's metadata (an entry point of
the group "xarray.backends"), so engine="pxf" works wherever the package
is installed or built; engine=pxf.xarray_backend.PxfBackendEntrypoint
gives it by hand.
"""

import os

import numpy
import xarray
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.core import indexing

from . import File, _keywords_in_force, _text
from .dask import _check_unchanged, _identity

__all__ = ["PxfBackendEntrypoint", "open_pxf"]


class _Images(BackendArray):
    """The images of a file, read as they are indexed, no more than the rows asked for."""

    def __init__(self, path, shape, dtype, several, identity):
        self.path, self.shape, self.dtype = path, shape, numpy.dtype(dtype)
        self._several, self._identity = several, identity

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.BASIC, self._read)

    def _read(self, key):
        # An integer index as a slice of one, dropped again at the end.
        ints = tuple(isinstance(k, (int, numpy.integer)) for k in key)
        key = tuple(slice(k, k + 1) if is_int else k for k, is_int in zip(key, ints))
        *images, rows, columns = key
        with File(self.path) as f:
            _check_unchanged(f, self._identity, "it was opened")
            numbers = range(1, self.shape[0] + 1)[images[0]] if self._several else [1]
            planes = [f.read(number, rows=rows)[:, columns] for number in numbers]
        height = len(range(*rows.indices(self.shape[-2])))
        width = len(range(*columns.indices(self.shape[-1])))
        out = numpy.stack(planes) if planes else numpy.empty((0, height, width), self.dtype)
        if not self._several:
            out = out[0]
        return out[tuple(0 if is_int else slice(None) for is_int in ints)]


def _coordinates(f, keyword_map):
    """The FITS keywords' values of f's lines as scalar coordinates, and "time"."""
    # A file of no whole image has the keywords of image 1 all the same.
    if f.n_images:
        cards = f._cards(1, None, keyword_map)
    else:
        in_force = f._in_force if keyword_map is None else _keywords_in_force(keyword_map, name="keyword_map")
        cards = f._file.fits_cards(1, in_force, [], False)[0]
    coordinates = {}
    for kind, keyword, value, _ in cards:
        # ORIGIN and CREATOR are of the export, not of the file; a line
        # without a keyword of its own (a HIERARCH card of its name, or
        # PXFnn) is an attribute already.
        if kind not in ("integer", "real", "text") or keyword in ("ORIGIN", "CREATOR") \
                or keyword.startswith(("HIERARCH ", "PXF")) or keyword in coordinates:
            continue
        coordinates[keyword] = _text(value) if isinstance(value, bytes) else value
    date = coordinates.get("DATE-OBS")
    try:
        time = numpy.datetime64(date, "ns") if isinstance(date, str) else numpy.datetime64("NaT", "ns")
    except ValueError:
        time = numpy.datetime64("NaT", "ns")
    coordinates["time"] = time
    return coordinates


def open_pxf(path, keyword_map=None, drop_variables=None):
    """A PXF file as an xarray.Dataset, as the engine "pxf" opens it (see the module's text).

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The file.
    keyword_map : str, os.PathLike or dict, optional
        As File.fits_header() takes it.
    drop_variables : str or iterable of str, optional
        Variables or coordinates to leave out.

    Returns
    -------
    xarray.Dataset

    Raises
    ------
    OSError, PxfError
        As pxf.open() raises them.

    Examples
    --------

        import xarray, pxf.xarray_backend
        frame = xarray.open_dataset("night/frame1.pxf", engine="pxf")
        print(frame.pixels.dims, frame.pixels.dtype, frame.EXPTIME.item() > 0)
        same = pxf.xarray_backend.open_pxf("night/frame1.pxf")
        print(bool((same.pixels == frame.pixels).all()))
    """
    with File(path) as f:
        identity = _identity(f)
        images = f.n_images
        several = images != 1
        shape = (images, *f.shape) if several else f.shape
        dims = ("image", "y", "x") if several else ("y", "x")
        attributes = dict(f.header)
        coordinates = _coordinates(f, keyword_map)
        data = indexing.LazilyIndexedArray(_Images(os.fspath(path), shape, f.dtype, several, identity))
    # One chunk per image: a read of the reader is of a whole image or rows.
    encoding = {"preferred_chunks": dict(zip(dims, (1, *shape[1:]) if several else shape))}
    variables = {"pixels": xarray.Variable(dims, data, encoding=encoding)}
    dataset = xarray.Dataset(variables, coords=coordinates, attrs=attributes)
    if drop_variables is not None:
        dataset = dataset.drop_vars([drop_variables] if isinstance(drop_variables, str) else list(drop_variables),
                                    errors="ignore")
    return dataset


class PxfBackendEntrypoint(BackendEntrypoint):
    """The engine "pxf" of xarray.open_dataset(): PXF files, read by the package pxf."""

    description = "PXF image files, read by the package pxf"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "keyword_map")

    def open_dataset(self, filename_or_obj, *, drop_variables=None, keyword_map=None):
        if not isinstance(filename_or_obj, (str, bytes, os.PathLike)):
            raise TypeError(f"the engine pxf opens a path, not {type(filename_or_obj).__name__}")
        return open_pxf(filename_or_obj, keyword_map=keyword_map, drop_variables=drop_variables)

    def guess_can_open(self, filename_or_obj):
        if not isinstance(filename_or_obj, (str, bytes, os.PathLike)):
            return False
        return os.fsdecode(os.fspath(filename_or_obj)).lower().endswith(".pxf")
