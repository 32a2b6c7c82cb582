"""Many PXF files as one lazy dask array.

    import glob, pxf.dask
    night = pxf.dask.stack(sorted(glob.glob("night/*.pxf")))  # reads only the headers
    median = night.median(axis=0).compute()                   # reads image 1 of each file

The tasks carry the files' paths, not open files, so they run on
dask.distributed workers in other processes or on other machines that see
the same paths.
"""

import concurrent.futures
import os

import dask.array
import dask.base

from . import File, _file_error, _jobs, _path

__all__ = ["stack"]


def _describe(path, image):
    """What a chunk of path needs: (shape, dtype, pixel_type, images, identity)."""
    with File(path) as f:
        return f.shape, f.dtype, f.pixel_type, f.n_images, _identity(f)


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


def stack(paths, image=1, jobs=None):
    """A lazy dask.array (len(paths), height, width) of image `image` (from 1) of each file.

    One chunk per file.  The headers are read now, in up to `jobs` threads
    (default: the cores), to check that every file has the shape and dtype
    of the first and holds the image; a ValueError (IndexError for a missing
    image) names the first file that does not.  The pixels are read only
    when the array is computed, by tasks that first check that each file
    is still the one the stack was made of (the same shape, type, inode,
    size and modification time) and raise PxfError naming it when it is not.
    The array's name changes with those too.
    """
    paths = [_path(path)[0] for path in paths]
    if not paths:
        raise ValueError("stack needs at least one path")
    if isinstance(image, bool) or not isinstance(image, int):
        raise TypeError(f"image must be an int, not {type(image).__name__}")
    with concurrent.futures.ThreadPoolExecutor(min(_jobs(jobs), len(paths))) as pool:
        described = list(pool.map(_describe, paths, [image] * len(paths)))
    shape, dtype, pixel_type = described[0][:3]
    for path, (other_shape, other_dtype, other_type, images, _) in zip(paths, described):
        if other_shape != shape or other_dtype != dtype:
            raise ValueError(f"{os.fsdecode(path)}: {other_shape[1]} x {other_shape[0]} {other_type} pixels, "
                             f"not {shape[1]} x {shape[0]} {pixel_type} as {os.fsdecode(paths[0])}")
        if dtype is None:
            raise ValueError(f"{os.fsdecode(path)}: pixel_type {other_type!r} gives no image")
        if not 1 <= image <= images:
            raise IndexError(f"{os.fsdecode(path)}: no image {image}: the file holds {images} whole image"
                             + ("" if images == 1 else "s"))
    # A file that changes makes another name, so that dask never hands
    # back pixels it kept of the file before.
    identities = [identity for *_, identity in described]
    name = "pxf-stack-" + dask.base.tokenize(paths, image, identities)
    graph = {(name, i, 0, 0): (_read, path, image, identity)
             for i, (path, identity) in enumerate(zip(paths, identities))}
    chunks = ((1,) * len(paths), (shape[0],), (shape[1],))
    return dask.array.Array(graph, name, chunks, dtype=dtype)
