"""Many PXF files as lazy dask collections, for a night or an archive.

    import glob, dask.array, pxf.dask
    night = pxf.dask.stack(sorted(glob.glob("night/*.pxf")))  # reads only the headers
    median = dask.array.median(night, axis=0).compute()       # reads image 1 of each file
    frames = pxf.dask.table(sorted(glob.glob("night/*.pxf")), keys=["file", "EXPTIME", "FILTER"])
    long = frames[frames.EXPTIME > 60].compute()              # a pandas DataFrame

stack() is an array of the images; table() a DataFrame of the headers,
check() a bag of the findings and export() a bag of the FITS files written,
each split into partitions of files.  A bag computes in processes unless
told otherwise, which a script without `if __name__ == "__main__":` cannot
start: give scheduler="threads" (the reads release the GIL) or use a
dask.distributed Client.  The tasks carry the files' paths, not
open files, so they run on any dask scheduler: threads, processes, or
dask.distributed workers in other processes or on other machines that see
the same paths.
"""

import os
import stat
import uuid

import dask.array
import dask.bag
import dask.base
import numpy

from . import (_DTYPES, File, Finding, PxfError, _each_path, _file_error, _integer, _jobs, _keywords_in_force, _paths,
               _pxf, _shown, _table_keys, _text)
from ._combine import _write_fits

__all__ = ["stack", "table", "check", "export"]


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


def _check_unchanged(f, made, since="the stack was made"):
    """Raises PxfError when f is no longer the file whose _identity was made."""
    now = _identity(f)
    if now != made:
        raise _file_error(f.filename, f"the file changed after {since}: " + _changes(made, now),
                          "changed-file")


def _read(path, image, made):
    with File(path) as f:
        _check_unchanged(f, made)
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


# Files per task of table(), check() and export(): a task of a thousand
# headers takes some milliseconds, far above what dask spends on a task,
# and a year of nights is still hundreds of tasks for the workers to share.
FILES_PER_PARTITION = 1000


def _files(paths):
    """The walk entries of paths, folders walked as pxf check walks them:
    (path as bytes, why it gives no file or None, the code of that), and
    whether each was given as bytes."""
    entries, as_bytes = [], []
    for given, encoded in _each_path(paths):
        for entry in _pxf.Walk(encoded):
            entries.append(entry)
            as_bytes.append(isinstance(given, bytes))
    return entries, as_bytes


def _given(paths):
    """The paths as the tasks take them, each as bytes with whether it was
    given as bytes: a name that ends in ".pxf" as it is, which the task's
    own walk reads as a file (or walks, when it is a folder), and any other
    path walked here, so that the files of a folder are shared between
    tasks.  The walk of a ".pxf" name costs a look-up; left to the tasks,
    100,000 of them cost the workers, not this process."""
    given = []
    for path, encoded in _each_path(paths):
        as_bytes = isinstance(path, bytes)
        if _has_pxf_suffix(encoded):
            given.append((encoded, as_bytes))
        else:
            given.extend((entry[0], as_bytes) for entry in _pxf.Walk(encoded))
    return given


def _has_pxf_suffix(name):
    return name[-4:].lower() == b".pxf"


def _walked(paths):
    """The walk entries of paths, as pxf check walks them."""
    return [entry for path in paths for entry in _pxf.Walk(path)]


def _parts(items, files_per_partition):
    size = _integer(files_per_partition, "files_per_partition")
    if size < 1:
        raise ValueError(f"files_per_partition must be 1 or more, not {size}")
    return [items[first:first + size] for first in range(0, len(items), size)]


def _fresh_name(what):
    # Each call its own: the files are read when the tasks run, and a
    # result that a cluster keeps from an earlier call may be of files
    # that have changed since.
    return f"pxf-{what}-{uuid.uuid4().hex}"


def _bag(what, function, parts):
    name = _fresh_name(what)
    graph = {(name, i): (function, *part) for i, part in enumerate(parts)}
    return dask.bag.Bag(graph, name, len(parts))


# A table column's kind, as the first file gives it, and the pandas dtype
# that holds it with room for a file without a value.
_TABLE_DTYPES = {"integer": "Int64", "real": "float64", "text": "object", "none": "object"}


# The kinds of value that each dtype holds.
_HELD = {"Int64": {"integer", "none"}, "float64": {"integer", "real", "none"}}


def _table_column(cells, dtype, key, paths):
    """A column of cells (kind, value) as a pandas array of dtype; a
    ValueError names the first file whose value the dtype cannot hold."""
    import pandas
    if dtype == "object":
        return pandas.array([_text(value) if kind == "text" else None if kind == "none" else str(value)
                             for kind, value in cells], dtype=object)
    if not {kind for kind, _ in cells} <= _HELD[dtype]:
        kind, value, path = next((kind, value, path) for (kind, value), path in zip(cells, paths)
                                 if kind not in _HELD[dtype])
        raise ValueError(f"{_shown(path)}: {key} is {kind}, {_shown(_text(value)) if kind == 'text' else value!r}, "
                         f"in a column of {dtype} as the first file gave it: "
                         f"give dtypes={{{key!r}: 'float64' or 'object'}}")
    missing = numpy.array([kind == "none" for kind, _ in cells], dtype=bool)
    if dtype == "float64":
        return numpy.array([numpy.nan if kind == "none" else value for kind, value in cells], dtype=numpy.float64)
    values = numpy.array([0 if kind == "none" else value for kind, value in cells], dtype=numpy.int64)
    return pandas.arrays.IntegerArray(values, missing)


def _table_part(paths, keys, dtypes, keywords):
    """The rows of paths as a pandas DataFrame of the table's dtypes, with the
    maps in force that keywords (as pxf.table takes it) gives, found in the
    task: each worker looks up the maps of its own files' folders."""
    import pandas
    rows = _pxf.table_rows(paths, keys, 1, _keywords_in_force(keywords))
    files = [path for path, _ in rows]
    return pandas.DataFrame({key: _table_column([cells[n] for _, cells in rows], dtypes[key], key, files)
                             for n, key in enumerate(keys)})


def table(paths, keys=None, dtypes=None, files_per_partition=FILES_PER_PARTITION, keywords=None):
    """The table of pxf.table() as a lazy dask DataFrame: a row per file, a column per key.

    paths and keys as pxf.table() takes them: folders are walked now (a
    name that ends in ".pxf" is looked up by its task), the headers read
    when the frame is computed, files_per_partition paths to a partition
    (a task).  The rows are in the order of pxf.table(); the index numbers
    the rows of each partition from 0, and the divisions are unknown, as
    they are for dask's own readers of many files (frame.compute() is
    pxf.table(paths, keys).to_pandas() with its index made again by
    reset_index(drop=True)).

    A column's dtype comes from the value of the first file, read now:
    pandas' Int64 (missing values as pandas.NA) for an integer, float64
    (missing as NaN) for a real, object (str, None when missing) for a
    text or for no value there; a number in a text column is kept as its
    str.  dtypes={key: "Int64" | "float64" | "object"} gives a column's
    dtype instead: a key whose values are integers in some files and reals
    in others ("float64"), or missing in the first file.  A value that the
    column's dtype cannot hold (a real or a text in an Int64 column, a text
    in a float64 one) raises ValueError at compute time, naming the file
    and the key.

    Parameters
    ----------
    paths : path or iterable of paths
        Files and folders (str, bytes or os.PathLike).
    keys : iterable of str, optional
        The columns, as pxf.table() takes them; DEFAULT_TABLE_KEYS by default.
    dtypes : dict of str to str, optional
        Keys' dtypes: "Int64", "float64" or "object".
    files_per_partition : int, default 1000
        Files read by one task.
    keywords : str, os.PathLike, dict or False, optional
        The map of lines to keywords, as pxf.table() takes it; by default
        the map in force for each file, found by its task.

    Returns
    -------
    dask.dataframe.DataFrame

    Raises
    ------
    ValueError
        For no file, an empty key, a key given twice, a dtype or
        files_per_partition not as above; at compute time, for a value that
        its column cannot hold.
    TypeError
        For paths or keys of the wrong type.

    Examples
    --------

        import glob, pxf.dask
        frames = pxf.dask.table(sorted(glob.glob("night/*.pxf")), keys=["file", "EXPTIME", "images"],
                                files_per_partition=5)
        print(frames.dtypes["EXPTIME"], frames.npartitions)
        print(frames.EXPTIME.mean().compute() > 0)
    """
    import dask.dataframe
    import pandas
    paths = [path for path, _ in _given(paths)]
    if not paths:
        raise ValueError("table needs at least one file")
    keys = _table_keys(keys)
    given = dict(dtypes or {})
    for key, dtype in given.items():
        if key not in keys or dtype not in ("Int64", "float64", "object"):
            raise ValueError(f"dtypes gives {key!r} {dtype!r}: a key of the table and one of "
                             "'Int64', 'float64', 'object'")
    # The first path's first row: the walk of the path's own task.
    _keywords_in_force(keywords)  # refused now, not in a task
    _, first = _pxf.table_rows([_walked(paths[:1])[0][0]], keys, 1, _keywords_in_force(keywords))[0]
    dtypes = {key: given.get(key, _TABLE_DTYPES[kind]) for key, (kind, _) in zip(keys, first)}
    parts = _parts(paths, files_per_partition)
    meta = pandas.DataFrame({key: pandas.array([], dtype=dtype) for key, dtype in dtypes.items()})
    name = _fresh_name("table")
    graph = {(name, i): (_table_part, part, keys, dtypes, keywords) for i, part in enumerate(parts)}
    return dask.dataframe.DataFrame(graph, name, meta, (None,) * (len(parts) + 1))


def _check_part(given):
    entries, given_as_bytes = [], {}
    for path, as_bytes in given:
        for entry in _pxf.Walk(path):
            entries.append(entry)
            given_as_bytes[entry[0]] = as_bytes
    return [Finding(file if given_as_bytes[file] else os.fsdecode(file), line, severity, code, _text(text))
            for file, line, severity, code, text in _pxf.check_entries(entries, 1)]


def check(paths, files_per_partition=FILES_PER_PARTITION):
    """What pxf.check() finds, as a lazy dask.bag.Bag of Finding records in its order.

    Folders are walked now, as pxf check walks them (a name that ends in
    ".pxf" is looked up by its task); the files are checked when the bag is
    computed, files_per_partition paths to a partition (a task).  bag.compute() is the list that pxf.check(paths) gives.  A file's
    name is bytes where its path was given as bytes.

    Parameters
    ----------
    paths : path or iterable of paths
        Files and folders (str, bytes or os.PathLike).
    files_per_partition : int, default 1000
        Files checked by one task.

    Returns
    -------
    dask.bag.Bag
        Of Finding; a file that cannot be opened is a finding too.

    Raises
    ------
    TypeError
        For paths of the wrong type.
    ValueError
        For files_per_partition below 1.

    Examples
    --------

        import glob, pxf.dask
        findings = pxf.dask.check(sorted(glob.glob("night/*.pxf")), files_per_partition=5)
        errors = findings.filter(lambda finding: finding.severity == "error").compute(scheduler="threads")
        print(len(errors))
    """
    parts = [(part,) for part in _parts(_given(paths), files_per_partition)]
    return _bag("check", _check_part, parts or [([],)])


def _export_name(path, image):
    """The name that `pxf export --image IMAGE -o OUTDIR/` gives path's export (see pxf(1), "Many files")."""
    name = os.path.basename(path)
    if _has_pxf_suffix(name):
        name = name[:-4]
    return name + b".image%d.fits" % image


def _output_folder(outdir):
    """outdir as bytes, made when missing (the last part only), refused as
    pxf export refuses it: a link, no folder, a folder of another user."""
    outdir = os.fsencode(outdir)
    try:
        os.mkdir(outdir)
    except FileExistsError:
        pass
    there = os.lstat(outdir)
    if stat.S_ISLNK(there.st_mode):
        raise ValueError(f"{_shown(outdir)}/: is a symbolic link, which an export does not follow")
    if not stat.S_ISDIR(there.st_mode):
        raise NotADirectoryError(20, "not a folder", os.fsdecode(outdir))
    if there.st_uid not in (os.geteuid(), 0):
        raise ValueError(f"{_shown(outdir)}/: belongs to another user, who could replace what is written there")
    return outdir


def _export_part(jobs, image, keywords, keyword_map, wcs, overwrite):
    written = []
    for path, output, as_bytes in jobs:
        with File(path) as f:
            pixels = f.read(image)
            cards = f._cards(image, keywords, keyword_map, wcs)
        _write_fits(os.fsdecode(output), pixels, cards, overwrite, [path])
        written.append(output if as_bytes else os.fsdecode(output))
    return written


def export(paths, outdir, image=1, keywords=None, keyword_map=None, wcs=False, overwrite=False,
           files_per_partition=FILES_PER_PARTITION):
    """Image `image` of every file into outdir as FITS, as dask tasks: a lazy dask.bag.Bag of the names written.

    As `pxf export PATH... --image IMAGE -o OUTDIR/`: folders are walked as
    pxf check walks them, and each file goes to OUTDIR/NAME.imageIMAGE.fits,
    NAME its name without its folder and without ".pxf"; two files that
    would take one name, or one file given twice, raise ValueError now,
    before anything is written.  outdir is made when it does not exist (the
    last part only); a link there, or a folder of another user, raises
    ValueError.  Each file is written as pxf.combine(output=...) writes: under
    a hidden name of its own in outdir, synced, then linked into place, so
    that an export that fails leaves no part of a file; an output that
    exists raises FileExistsError unless overwrite=True.  The cards are those
    of File.to_hdu(), with keywords, keyword_map and wcs as it takes them.
    The files are read and written when the bag is computed, by
    files_per_partition files to a task; the first failure (a PxfError, an
    OSError) ends the compute with that exception.

    Parameters
    ----------
    paths : path or iterable of paths
        Files and folders (str, bytes or os.PathLike).
    outdir : str, bytes or os.PathLike
        The folder of the exports.
    image : int, default 1
        The image of each file, from 1.
    keywords, keyword_map, wcs
        As File.to_hdu() takes them.
    overwrite : bool, default False
        Replaces exports that exist.
    files_per_partition : int, default 1000
        Files exported by one task.

    Returns
    -------
    dask.bag.Bag
        Of the paths written, in the order of the files (bytes where the
        file's path was given as bytes).

    Raises
    ------
    ValueError
        For names that clash, a file given twice, or an outdir refused.
    OSError
        For an outdir that cannot be made, or a file that cannot be looked up.

    Examples
    --------

        import glob, pxf.dask
        written = pxf.dask.export(sorted(glob.glob("night/*.pxf")), "fits", image=1).compute(scheduler="threads")
        print(written[0])
    """
    image = _integer(image, "image")
    entries, as_bytes = _files(paths)
    folder = _output_folder(outdir)
    jobs, taken, seen = [], {}, {}
    for (path, error, _), given_as_bytes in zip(entries, as_bytes):
        if error is not None:
            raise OSError(f"{_shown(path)}: {_shown(error)}")
        output = os.path.join(folder, _export_name(path, image))
        there = os.stat(path)
        file_id = (there.st_dev, there.st_ino)
        if file_id in seen:
            raise ValueError(f"{_shown(output)}: {_shown(seen[file_id])} and {_shown(path)} are the same file, "
                             "given twice; give it once")
        if output in taken:
            raise ValueError(f"{_shown(output)}: {_shown(taken[output])} and {_shown(path)} would both be "
                             "exported to it")
        seen[file_id], taken[output] = path, path
        jobs.append((path, output, given_as_bytes))
    return _bag("export", _export_part,
                [(part, image, keywords, keyword_map, bool(wcs), bool(overwrite))
                 for part in _parts(jobs, files_per_partition)] or [([], image, None, None, False, False)])
