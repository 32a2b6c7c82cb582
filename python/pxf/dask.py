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

from . import File, _jobs, _path

__all__ = ["stack"]


def _describe(path, image):
    """What a chunk of path needs: (shape, dtype, whether it holds image, stat token)."""
    with File(path) as f:
        info = os.stat(f.filename)
        return f.shape, f.dtype, f.pixel_type, f.n_images, (info.st_dev, info.st_ino, info.st_size,
                                                            info.st_mtime_ns)


def _read(path, image):
    with File(path) as f:
        return f.read(image)[None]


def stack(paths, image=1, jobs=None):
    """A lazy dask.array (len(paths), height, width) of image `image` (from 1) of each file.

    One chunk per file.  The headers are read now, in up to `jobs` threads
    (default: the cores), to check that every file has the shape and dtype
    of the first and holds the image; a ValueError (IndexError for a missing
    image) names the first file that does not.  The pixels are read only
    when the array is computed.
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
    name = "pxf-stack-" + dask.base.tokenize(paths, image, [token for *_, token in described])
    graph = {(name, i, 0, 0): (_read, path, image) for i, path in enumerate(paths)}
    chunks = ((1,) * len(paths), (shape[0],), (shape[1],))
    return dask.array.Array(graph, name, chunks, dtype=dtype)
