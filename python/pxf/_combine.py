"""pxf.combine: master frames, on the library's combine."""
import errno
import operator
import os
import warnings

import numpy

from . import _pxf
from . import _astropy_fits, _file_error, _fits_header, _jobs, _keywords_in_force, _master, _path, _text, \
    _warn_refused

_DTYPES = {numpy.dtype(numpy.float32): False, numpy.dtype(numpy.float64): True}


def combine(paths, method="median", reject="none", sigma=(3, 3), minmax=(1, 1), scale="none", image=1,
            memory="256M", jobs=None, count=False, dtype=numpy.float32, output=None, overwrite=False,
            strict=False, keywords=None, keyword_map=None, bias=None, dark=None, type=None):
    """A master frame from many frames, pixel by pixel, as `pxf combine` makes it.

    Every frame must have the width, height and pixel type of the first.
    Image `image` of each frame is read in bands within `memory` (the
    output counts too), on `jobs` threads, with the GIL released.  A pixel
    that keeps no value is NaN.

    A frame whose pxf check findings hold an error, or that holds no image
    `image`, is left out with a UserWarning that says why; strict=True raises PxfError instead.  A file
    given again (by another path or a hard link) is combined once, with a
    UserWarning.  Threads that the system refuses leave the work to fewer,
    down to the calling one.

    Parameters
    ----------
    paths : path or iterable of paths
        Frames; a folder stands for the files below it whose names end in
        ".pxf", as in pxf check.
    method : {"median", "mean", "sum"}
        How each pixel's values make one.
    reject : {"none", "sigma", "minmax"}
        "sigma" (one pass): values below median - sigma[0] x std or above
        median + sigma[1] x std of each pixel's stack left out, std over n;
        "minmax": the minmax[0] lowest and minmax[1] highest values of each
        pixel left out.
    sigma : (float, float), default (3, 3)
        The low and high bounds of reject="sigma", in std.
    minmax : (int, int), default (1, 1)
        The values that reject="minmax" leaves out, low and high.
    scale : {"none", "exposure", "median"}
        Frame i multiplied by e1/ei or m1/mi, e the frame's EXPTIME (by the
        keyword table and the map in force), m the median of the frame's
        pixels; the rejection sees the scaled values.
    keywords : str, os.PathLike, dict or False, optional
        The map of lines to keywords, as in pxf.open(): by default the one in
        force for each frame (PXF_KEYWORDS, the night's pxf-keywords, the
        user's); keyword_map is its older name.
    image : int, default 1
        The image of each frame, from 1.
    memory : int or str, default "256M"
        The budget in bytes, or a text such as "256M".
    jobs : int, optional
        Threads; by default the cores this process may use.
    count : bool, default False
        Also gives the uint16 array of how many values each pixel kept.
    dtype : numpy.float32 or numpy.float64
        The master's type.
    output : str or os.PathLike, optional
        Also writes the master as a FITS file with the cards that pxf
        combine writes; its name must end in .fits, .fit or .fts.
    overwrite : bool, default False
        Lets output replace an existing file (never one of the frames).
    strict : bool, default False
        Raises PxfError for a frame with an error finding instead of leaving it out.
    bias, dark : str or os.PathLike, optional
        Master FITS files that each frame is calibrated with before it is
        combined, as File.read calibrates (the dark scaled by exposure), so
        that a master dark holds no bias and a master flat neither bias nor
        dark; scale="median" then takes the medians of the calibrated
        frames.  The output names them (CALBIAS, CALDARK).
    type : {"bias", "dark", "flat"}, optional
        What the master is, for its IMAGETYP ("master dark"); by default
        what the frames' own IMAGETYP says when they agree.  Darks of mixed
        exposures combine only with scale="exposure".

    Returns
    -------
    numpy.ndarray or (numpy.ndarray, numpy.ndarray)
        The (height, width) master of dtype; with count=True, the master
        and the counts.

    Raises
    ------
    ValueError
        For bad arguments, a budget too small for the output (before it is
        allocated), a pixel that combines to no finite number, and an output
        that would replace a frame or has a name that is not FITS's.
    PxfError
        For a frame that differs from the first, that would be scaled by no
        normal number, or cannot be read.
    FileNotFoundError
        For a path given that does not exist (before anything is read).
    FileExistsError
        For an output that exists, without overwrite (before anything is read).
    OSError
        For a file that cannot be opened.

    Examples
    --------

        import pxf
        bias = pxf.combine("night", method="median", reject="sigma")
        flat, kept = pxf.combine(["night/frame1.pxf", "night/frame2.pxf", "night/frame3.pxf"],
                                 method="mean", reject="minmax", minmax=(1, 1),
                                 scale="median", count=True, output="flat.fits")
    """
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    given = [_path(path) for path in paths]
    as_bytes = any(isinstance(path, bytes) for path, _ in given)
    # A path given that is not there is the caller's mistake, raised as
    # open() and ccdproc raise it; an output that exists is refused
    # before the frames are read, not after they are combined.
    for path, encoded in given:
        if not os.path.exists(encoded):
            raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), path)
    if output is not None and not overwrite and os.path.lexists(output):
        raise FileExistsError(errno.EEXIST, "exists; overwrite=True replaces it", os.fspath(output))
    dtype = numpy.dtype(dtype)
    if dtype not in _DTYPES:
        raise ValueError(f"dtype must be float32 or float64, not {dtype}")
    low, high = sigma
    nlow, nhigh = (operator.index(n) for n in minmax)
    if isinstance(memory, int):
        memory = str(memory)

    def named(path):
        return path if as_bytes else os.fsdecode(path)

    def make_error(filename, line, text, code):
        return _file_error(named(filename), _text(text), code, line)

    in_force = _keywords_in_force(keywords, keyword_map)
    pixels, counts, scales, used, left_out, cards = _pxf.combine(
        [encoded for _, encoded in given], method, reject, float(low), float(high), nlow, nhigh, scale,
        operator.index(image), _pxf.memory_size(memory), _jobs(jobs), bool(count), _DTYPES[dtype], bool(strict),
        make_error, in_force, _master(bias, "bias"), _master(dark, "dark"), "" if type is None else str(type))
    _warn_refused(in_force)
    for file, line, code, text, severity in left_out:
        where = f"{os.fsdecode(file)}:{line}" if line else os.fsdecode(file)
        warnings.warn(f"{where}: {severity}: {_text(text)} [{code}]: left out", UserWarning, stacklevel=2)
    if pixels is None:
        raise ValueError("no frame to combine" + (": every one was left out" if left_out else ""))
    if output is not None:
        _write_fits(output, pixels, cards, overwrite, list(used) + [left[0] for left in left_out])
    return (pixels, counts) if count else pixels


def _write_fits(output, pixels, cards, overwrite, inputs):
    """Writes the master under a hidden name in output's folder, synced, then puts it in place;
    never over one of the inputs (by device and inode), nor under a name of another format."""
    fits = _astropy_fits()
    output = os.fspath(output)
    if not os.fsdecode(output).lower().endswith((".fits", ".fit", ".fts")):
        raise ValueError(f"output {os.fsdecode(output)!r}: the name must end in .fits, .fit or .fts: "
                         "it is written as FITS")
    try:
        there = os.stat(output)
    except FileNotFoundError:
        there = None
    for path in inputs if there is not None else ():
        try:
            if os.path.samestat(os.stat(path), there):
                raise ValueError(f"output {os.fsdecode(output)!r} is the frame {os.fsdecode(path)!r}; "
                                 "a combine never replaces its input, even with overwrite=True")
        except FileNotFoundError:
            pass
    folder = os.path.dirname(output) or "."
    hdu = fits.PrimaryHDU(data=pixels, header=_fits_header(fits, cards))
    # A name of our own, created exclusively, written through its descriptor.
    import tempfile
    descriptor, temporary = tempfile.mkstemp(prefix=".pxf-", suffix=".fits", dir=folder)
    try:
        with os.fdopen(descriptor, "wb") as out:
            hdu.writeto(out)
            out.flush()
            os.fsync(out.fileno())
        if overwrite:
            os.replace(temporary, output)
        else:
            os.link(temporary, output)  # fails on a name that exists
            os.unlink(temporary)
        temporary = None
        folder_descriptor = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        try:
            os.fsync(folder_descriptor)
        finally:
            os.close(folder_descriptor)
    finally:
        if temporary is not None:
            os.unlink(temporary)
