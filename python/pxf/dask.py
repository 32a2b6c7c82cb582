"""Many PXF files as one lazy dask array.

    import glob, dask.array, pxf.dask
    night = pxf.dask.stack(sorted(glob.glob("night/*.pxf")))  # reads only the headers
    median = dask.array.median(night, axis=0).compute()       # reads image 1 of each file

The tasks carry the files' paths, not open files, so they run on
dask.distributed workers in other processes or on other machines that see
the same paths.
"""

import os

import dask.array
import dask.base

from . import _DTYPES, File, PxfError, _file_error, _integer, _jobs, _paths, _pxf, _shown, _text

__all__ = ["stack"]


def _describe(path, image):
    """What a chunk of path needs: (shape, dtype, pixel_type, identity, the
    reader's error when it cannot read image `image`)."""
    with File(path) as f:
        try:
            # An empty read makes the reader's tests of the image.
            f._file.read_rows(f._image(image), 0, 0)
            error = None
        except PxfError as cannot:
            error = cannot
        return f.shape, f.dtype, f.pixel_type, _identity(f), error


def _identity(f):
    """What tells the file that f opened from another at its name: its
    shape, type, device, inode, size and time of modification."""
    info = f._stat()
    return f.shape, f.pixel_type, info.st_dev, info.st_ino, info.st_size, info.st_mtime_ns


def _changes(made, now):
    """Why a file is no longer the one that a stack was made of."""
    (shape, kind, *inode, size, _), (now_shape, now_kind, *now_inode, now_size, _) = made, now
    if (now_shape, now_kind) != (shape, kind):
        return f"its images are {now_shape[1]} x {now_shape[0]} {now_kind}, not {shape[1]} x {shape[0]} {kind}"
    if now_inode != inode:
        return "its name leads to another file"
    if now_size != size:
        return f"it holds {now_size} bytes, not {size}"
    return "it was modified"


def _read(path, image, made):
    with File(path) as f:
        now = _identity(f)
        if now != made:
            raise _file_error(f.filename, "the file changed after the stack was made: " + _changes(made, now),
                              "changed-file")
        return f.read(image)[None]


def _describe_all(paths, image, jobs):
    """_describe of every path: the headers read by the library in `jobs`
    threads that never wait for Python's lock, a few thousand files at a
    time, so that a KeyboardInterrupt ends the reads within milliseconds; a
    file that cannot give the image is read again here, for the reader's
    own exception."""
    group = 1024
    described = []
    if not -2 ** 63 <= image < 2 ** 63:
        # In no file: the reader's own exception, from the first.
        return [_describe(path, image) for path in paths]
    for first in range(0, len(paths), group):
        part = paths[first:first + group]
        for path, known in zip(part, _pxf.describe_files([os.fsencode(p) for p in part], image, jobs)):
            if known is None:
                described.append(_describe(path, image))
                continue
            height, width, raw_type, bits, _, *inode, size, mtime_ns = known
            pixel_type = _text(raw_type)
            identity = ((height, width), pixel_type, *inode, size, mtime_ns)
            described.append(((height, width), _DTYPES[bits], pixel_type, identity, None))
    return described


def stack(paths, image=1, jobs=None):
    """A lazy dask.array (len(paths), height, width) of image `image` (from 1) of each file.

    paths is one path or an iterable of them.  One chunk per file.  The
    headers are read now, in up to `jobs` threads (default: the cores), to
    check that every file has the shape and dtype of the first and can give
    the image: a ValueError names the first file that does not, the
    reader's PxfError when it cannot give the image (NoImageError, also an
    IndexError, when it does not hold it).  The pixels are read only
    when the array is computed, by tasks that first check that each file
    is still the one the stack was made of (the same shape, type, inode,
    size and modification time) and raise PxfError naming it when it is not.
    The array's name changes with those too.

    Parameters
    ----------
    paths : path or iterable of paths
        The files, one chunk each, in this order.
    image : int, default 1
        The image of each file, from 1.
    jobs : int, optional
        Threads that read the headers; by default the cores.

    Returns
    -------
    dask.array.Array
        (len(paths), height, width) of the first file's dtype.

    Raises
    ------
    ValueError
        For no path, or a file whose shape or dtype differs from the first.
    PxfError
        When a file cannot give the image (NoImageError, also an IndexError,
        when it does not hold it); at compute time, when a file is no longer
        the one the stack was made of.
    OSError
        For a file that cannot be opened.

    Examples
    --------

        import glob, dask.array, pxf.dask
        night = pxf.dask.stack(sorted(glob.glob("night/*.pxf")))
        first = night[0].compute()                  # image 1 of the first file
    """
    paths = [given for given, _ in _paths(paths)]
    if not paths:
        raise ValueError("stack needs at least one path")
    image = _integer(image, "image")
    described = _describe_all(paths, image, min(_jobs(jobs), len(paths)))
    shape, dtype, pixel_type = described[0][:3]
    for path, (other_shape, other_dtype, other_type, _, error) in zip(paths, described):
        if other_shape != shape or other_dtype != dtype:
            raise ValueError(f"{_shown(os.fsencode(path))}: {other_shape[1]} x {other_shape[0]} "
                             f"{_shown(other_type)} pixels, not {shape[1]} x {shape[0]} {_shown(pixel_type)} as "
                             f"{_shown(os.fsencode(paths[0]))}")
        if error is not None:
            raise error
    # A file that changes makes another name, so that dask never hands
    # back pixels it kept of the file before.
    identities = [identity for _, _, _, identity, _ in described]
    name = "pxf-stack-" + dask.base.tokenize(paths, image, identities)
    graph = {(name, i, 0, 0): (_read, path, image, identity)
             for i, (path, identity) in enumerate(zip(paths, identities))}
    chunks = ((1,) * len(paths), (shape[0],), (shape[1],))
    return dask.array.Array(graph, name, chunks, dtype=dtype)
