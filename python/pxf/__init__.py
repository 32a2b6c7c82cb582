"""PXF image files as numpy arrays.

    import pxf
    with pxf.open("i01f0005.pxf") as f:
        print(f.shape, f.dtype, f.header["real09"])
        image = f.read(1)                 # a new (height, width) array
        top = f.read(1, rows=slice(0, 10))
    stack = pxf.read("i01f0005.pxf")      # image 1 in one line

Images are counted from 1, as everywhere in PXF.  Pixels keep the file's
type: u8 as numpy.uint8, u16 as numpy.uint16, u32 as numpy.int32 (the
reader takes u32 pixels as signed 32-bit values).

Header values are int for integer lines, float for real lines (the number
the line's characters write, 2461011.3375 for "2461011.33750"; the reader's
single-precision value, which vorne_pxf keeps, is Header.single_precision())
and str for text lines: the text's
bytes decoded as UTF-8, with any byte that is not UTF-8 kept as a lone
surrogate, so that value.encode("utf-8", "surrogateescape") (or
Header.bytes(field)) gives the bytes back.

Errors: a file that cannot be opened raises the OSError that the system
gave (FileNotFoundError, PermissionError, IsADirectoryError, ...) with its
errno and filename; a file that cannot be read as PXF raises PxfError (a
ValueError) with filename, line (0 for the file as a whole), text (the text
that `pxf check` prints) and code; an image that the file does not hold
raises NoImageError, both a PxfError and an IndexError, wherever it is asked
for; any other bad argument raises TypeError, ValueError or IndexError.
Numbers may be of any integer type, Python's or numpy's.

Keywords: a camera's names for its lines find their FITS keywords (EXPTIME,
DATE-OBS, FILTER, ...) by the library's table and the map of lines to
keywords in force, found as `pxf` finds it (pxf(1), KEYWORD MAPS): the map
given (keywords=), the file PXF_KEYWORDS names, the night's pxf-keywords in
the file's folder, then ~/.config/pxf/keywords.  keywords= takes a path, a
dict {line number or name: keyword}, None (those places, the default) or
False (no map); keyword_map= is its older name.

Threads: every read runs with the GIL released, and any number of threads
may read any files, the same File too.  pxf.dask.stack() makes a lazy dask
array of many files.
"""

import collections
import collections.abc
import operator
import types
import os
import warnings

import numpy

from . import _pxf

__all__ = ["File", "Header", "Line", "Finding", "Statistics", "PxfError", "NoImageError", "open", "read",
           "read_header", "check"]
__all__ += ["combine"]
__all__ += ["table"]
__all__ += ["Quality"]
__all__ += ["reduce"]


class PxfError(ValueError):
    """A file that cannot be read as PXF.

    str() of it is "FILE:LINE: TEXT" with FILE and TEXT shown as pxf shows
    a file name, control bytes escaped; filename and text keep them as they
    are.

    Attributes
    ----------
    filename : str or bytes
        The path as given.
    line : int
        The header line (1 ... 37) the error concerns, or 0 for the file as a whole.
    text : str
        What `pxf check` says: its bytes as str, any that are not UTF-8 as lone surrogates.
    code : str
        Short and stable: "malformed-value", "not-pxf", ... for a header,
        "no-image", "unknown-pixel-type", "shorter-file", ... for a pixel read.
    """

    def __init__(self, message, filename=None, line=0, text="", code=None):
        super().__init__(message)
        self.filename = filename
        self.line = line
        self.text = text
        self.code = code

    def __reduce__(self):
        return (type(self), (str(self), self.filename, self.line, self.text, self.code))


class NoImageError(PxfError, IndexError):
    """An image that the file does not hold (code "no-image"): the same
    for read(), minimum(), to_hdu(), memmap() and pxf.dask.stack()."""


def _shown(text):
    """A name or a text (str or bytes) as pxf shows a file name: control
    bytes and bytes of no UTF-8 character escaped, so that no text can drive
    a terminal or make a line of its own."""
    return _pxf.shown(text.encode("utf-8", "surrogateescape") if isinstance(text, str) else text)


def _file_error(filename, text, code, line=0):
    """A PxfError of a file, worded as the reader's are: its message shows
    the name and the text escaped, its members keep them as they are."""
    where = f"{_shown(os.fsencode(filename))}:{line}" if line else _shown(os.fsencode(filename))
    kind = NoImageError if code == "no-image" else PxfError
    return kind(f"{where}: {_shown(text)}", filename, line, text, code)


def _reader_error(filename, line, text, code):
    """The exception of a failure of the reader, whose text is bytes."""
    return _file_error(filename, _text(text), code, line)


_pxf.set_error_maker(_reader_error)

# The project's version, which pxf --version shows too.
__version__ = _pxf.version

# Image numbers as the reader takes them.
_INT64 = range(-2**63, 2**63)


def _integer(value, name):
    """value as an int: any integer type, numpy's too, but no bool."""
    if isinstance(value, (bool, numpy.bool_)):
        raise TypeError(f"{name} must be an integer, not bool")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None

Line = collections.namedtuple("Line", "number name kind field value raw")
Line.__doc__ = """One header line: number (1 ... 37), name (the text before its first "="),
kind ("ignored", "text", "integer" or "real"), field ("width", "real09", or ""
when ignored), value (None when ignored) and raw (the line's bytes)."""

Finding = collections.namedtuple("Finding", "file line severity code text")
Finding.__doc__ = """What pxf check finds: file, line (0 for the file as a whole), severity
("error" or "warning"), code (short and stable, for filters) and text."""

Statistics = collections.namedtuple(
    "Statistics", "pixels minimum maximum median mean std mad_std clipped_pixels clipped_mean clipped_median "
    "clipped_std saturated")
Statistics.__doc__ = """The statistics of an image that `pxf info --stats` gives: pixels, minimum,
maximum, median (of an even count the mean of the two middle values), mean
and std (of the pixel count, numpy's default), all exact where a float holds
them; mad_std, the median absolute deviation times 1.482602218505602
(astropy.stats.mad_std); clipped_pixels, clipped_mean, clipped_median and
clipped_std, the pixels left and the values of
astropy.stats.sigma_clipped_stats with its defaults (3 sigma, at most 5
rounds, median and std); saturated, the pixels at or above the header's
saturation level, None when it gives none."""

Quality = collections.namedtuple("Quality", "fwhm fwhm_arcsec ellipticity stars sources sky sky_noise")
Quality.__doc__ = """The quality of a frame that `pxf info --quality` gives (pxf(1), FRAME
QUALITY): fwhm, the median FWHM of its stars in pixels, fwhm_arcsec the same
times the header's PIXSCALE (None without one), ellipticity their median
1 - minor / major axis (fwhm and ellipticity None without stars); stars and
sources, how many of each; sky and sky_noise, the medians of the mesh of
the sky and of its noise."""

# The columns of File.sources(), and their units.
_SOURCE_COLUMNS = (("x", "pix"), ("y", "pix"), ("flux", "adu"), ("peak", "adu"), ("pixels", None),
                   ("sky", "adu"), ("fwhm", "pix"), ("ellipticity", None), ("theta", "deg"), ("beta", None),
                   ("kind", None))

_DTYPES = {8: numpy.dtype(numpy.uint8), 16: numpy.dtype(numpy.uint16), 32: numpy.dtype(numpy.int32)}


def _text(data):
    return data.decode("utf-8", "surrogateescape")


def _keywords_in_force(keywords=None, keyword_map=None, name="keywords"):
    """The extension's Keywords of keywords= (or of keyword_map=, its older name)."""
    if keyword_map is not None:
        if keywords is not None:
            raise TypeError("keywords and keyword_map (its older name) are one argument: give one of them")
        keywords, name = keyword_map, "keyword_map"
    if keywords is None:
        return _pxf.Keywords(None, False, [])
    if keywords is False:
        return _pxf.Keywords(None, True, [])
    if isinstance(keywords, (str, bytes, os.PathLike)):
        return _pxf.Keywords(os.fsencode(keywords), False, [])
    if isinstance(keywords, collections.abc.Mapping):
        entries = []
        for line, keyword in keywords.items():
            if isinstance(line, bool) or not isinstance(line, (int, str)) or not isinstance(keyword, str):
                raise TypeError(f"{name} maps a line number or name (int or str) to a keyword (str)")
            entries.append((line, keyword))
        if not entries:
            return _pxf.Keywords(None, True, [])
        return _pxf.Keywords(None, False, entries)
    raise TypeError(f"{name} is a path, a dict, None or False, not {type(keywords).__name__}")


def _warn_refused(in_force, stacklevel=3):
    """A UserWarning for each map found but not taken (another's, or writable by others)."""
    for text in in_force.take_warnings():
        warnings.warn(text, UserWarning, stacklevel=stacklevel)


def _path(path):
    """The path as given (str or bytes) and as the system takes it (bytes)."""
    if not isinstance(path, (str, bytes, os.PathLike)):
        raise TypeError(f"path must be str, bytes or os.PathLike, not {type(path).__name__}")
    path = os.fspath(path)
    return path, os.fsencode(path)


def _paths(paths):
    """One path or an iterable of them, as _path gives each."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    elif not isinstance(paths, collections.abc.Iterable):
        raise TypeError("paths must be a path (str, bytes or os.PathLike) or an iterable of them, "
                        f"not {type(paths).__name__}")
    return [_path(path) for path in paths]


class Header(collections.abc.Mapping):
    """The header as a read-only mapping from field name to value, in line order.

    Only lines that carry a value are keys ("text02", "width", "real09",
    "pixel_type", ...); lines holds all 37 as Line records.  A key finds a
    line as `pxf info --table -k` does: a field; a FITS keyword, in any case,
    of the map in force or of the keyword table; a line's own name as the
    file writes it, else in any case.  So header["EXPTIME"],
    header["exposure time (s)"] and header["Exposure Time (s)"] are
    header["real09"] in a file whose line 9 is so named:

        import pxf
        h = pxf.read_header("i01f0005.pxf")
        assert h["EXPTIME"] == h["exposure time (s)"] == h["Exposure Time (S)"] == h["real09"] == 12.5

    A line whose value is malformed (a sensor's "-----") is a key whose
    value is None, as is its Line's value; `pxf check` gives it as an
    error.
    """

    __slots__ = ("_values_made", "_source", "_lines", "_filename", "_keywords")

    def __init__(self, source, filename=None, keywords=None):
        # The values and the lines are made from the reader's copy of the
        # header when first asked for.
        self._source = source
        self._values_made = None
        self._lines = None
        self._filename = filename
        self._keywords = keywords if keywords is not None else _keywords_in_force()

    @property
    def _values(self):
        if self._values_made is None:
            self._values_made = self._source.values()
        return self._values_made

    @property
    def lines(self):
        """All 37 lines as Line records."""
        if self._lines is None:
            self._lines = tuple(
                Line(number, _text(name), kind, field, self._values.get(field) if kind != "ignored" else None, raw)
                for number, name, kind, field, _, _, _, _, raw in self._source.lines())
        return self._lines

    def line(self, number):
        """Line 1 ... 37 as a Line record.

        Parameters
        ----------
        number : int
            The line's number, from 1; any integer type.

        Returns
        -------
        Line

        Raises
        ------
        IndexError
            For a number outside 1 ... 37.
        TypeError
            For a number that is no integer (a bool too).
        """
        number = _integer(number, "number")
        if not 1 <= number <= _pxf.header_lines:
            raise IndexError(f"no header line {number}: the header has lines 1 to {_pxf.header_lines}")
        return self.lines[number - 1]

    def single_precision(self, field):
        """A real line's value as the reader and vorne_pxf keep it: the float nearest its number.

        header["julian date"] is 2461011.3375 where single_precision("julian date") is 2461011.25.

        Parameters
        ----------
        field : str
            A field ("real09") or a line's own name ("julian date").

        Returns
        -------
        float or None
            The single-precision value, widened to a Python float; None
            for a line whose value is malformed.

        Raises
        ------
        KeyError
            For a key that names no line with a value.
        TypeError
            For a line that is not a real one.
        """
        line = self._line_of(field)
        if line.kind != "real":
            raise TypeError(f"{field} is no real value")
        return None if line.value is None else self._source.lines()[line.number - 1][5]

    def bytes(self, field):
        """A text value's bytes as the file holds them.

        Parameters
        ----------
        field : str
            A field ("text02") or a line's own name.

        Returns
        -------
        bytes

        Raises
        ------
        KeyError
            For a key that names no line with a value.
        TypeError
            For a line whose value is not text.
        """
        value = self[field]
        if not isinstance(value, str):
            raise TypeError(f"{field} is no text value")
        return value.encode("utf-8", "surrogateescape")

    def _line_of(self, key):
        """The line that key names by the library's rule (pxf::line_of_key), one with a value."""
        if key in self._values:
            return next(line for line in self.lines if line.field == key)
        if isinstance(key, str):
            try:
                encoded = key.encode("utf-8", "surrogateescape")
            except UnicodeEncodeError:
                raise KeyError(key) from None
            number = self._source.line_of_key(encoded, self._keywords)
            _warn_refused(self._keywords, stacklevel=4)
            if number and self.lines[number - 1].kind != "ignored":
                return self.lines[number - 1]
        raise KeyError(key)

    def __getitem__(self, key):
        """The value of a field ("real09"), a FITS keyword ("EXPTIME") or the line of that name."""
        if key in self._values:
            return self._values[key]
        return self._line_of(key).value

    def __iter__(self):
        return iter(self._values)

    def __len__(self):
        return len(self._values)

    def __contains__(self, key):
        try:
            self._line_of(key)
        except KeyError:
            return False
        return True

    def __repr__(self):
        name = f" of {os.fsdecode(self._filename)!r}" if self._filename is not None else ""
        rows = [f"<pxf.Header{name}: {len(self)} values>"]
        width = max((len(field) for field in self._values), default=0)
        for line in self.lines:
            if line.kind != "ignored":
                rows.append(f"  {line.field:<{width}} = {line.value!r:<28}  # line {line.number}: "
                            f"{_shown(line.name)}")
        return "\n".join(rows)


class File:
    """An open PXF file; see pxf.open()."""

    def __init__(self, path, keywords=None, keyword_map=None):
        self.filename, encoded = _path(path)
        self._in_force = _keywords_in_force(keywords, keyword_map)
        self._file = _pxf.File(encoded, self.filename)
        self._header = None
        self._keyword_values = None

    # Its shape and type, as the reader read them.
    @property
    def header(self):
        """The header values as a read-only Header mapping."""
        if self._header is None:
            self._open()
            self._header = Header(self._file.header(), self.filename, self._in_force)
        return self._header

    @property
    def keywords(self):
        """The FITS keywords of the header, read-only: {keyword: value} in line order.

        By the library's table and the map in force (see pxf.open()), as
        `pxf keywords FILE` lists them; derived ones too (MJD-OBS from JD,
        TIMESYS beside DATE-OBS).  A date is as FITS writes it.

            import pxf
            with pxf.open("i01f0005.pxf") as f:
                assert (f.keywords["EXPTIME"], f.keywords["FILTER"]) == (12.5, "R Bessell")
        """
        if self._keyword_values is None:
            self._open()
            values = dict(self._file.header().keyword_values(self._in_force))
            _warn_refused(self._in_force)
            self._keyword_values = types.MappingProxyType(values)
        return self._keyword_values

    @property
    def lines(self):
        """The 37 header lines as Line records."""
        return self.header.lines

    @property
    def width(self):
        """Line 11's value: the pixels of one row."""
        return self._file.width

    @property
    def height(self):
        """Line 12's value: the rows of one image."""
        return self._file.height

    @property
    def shape(self):
        """(height, width) of one image."""
        return (self._file.height, self._file.width)

    @property
    def pixel_type(self):
        """Line 37's text: "u8", "u16" or "u32" in a file that can be read."""
        return _text(self._file.pixel_type)

    @property
    def pixel_bits(self):
        """8, 16 or 32; 0 for a pixel_type the reader does not know."""
        return self._file.pixel_bits

    @property
    def dtype(self):
        """numpy.uint8, numpy.uint16 or numpy.int32 as a numpy.dtype; None for an unknown pixel_type."""
        return _DTYPES.get(self._file.pixel_bits)

    @property
    def n_images(self):
        """The number of whole images in the file."""
        return self._file.n_images

    @property
    def image_size(self):
        """The bytes of one image."""
        return self._file.image_size

    @property
    def bytes_after_images(self):
        """The bytes after the whole images, which make no whole image."""
        return self._file.bytes_after_images

    @property
    def size(self):
        """The file's size in bytes when it was opened."""
        return self._file.size

    @property
    def closed(self):
        """Whether close() has been called."""
        return self._file.closed

    def read(self, image=1, rows=None, bias=None, dark=None, flat=None):
        """Image `image` (from 1) as a new C-contiguous (height, width) array of the file's type.

        bias, dark and flat, paths of master FITS files (such as pxf.combine
        writes), calibrate it into float32: (raw - bias - dark x t / td) /
        (flat / median(flat)), t the frame's exposure (EXPTIME, by the
        keyword table and the map in force, see pxf.open()) and td the
        dark's EXPTIME card; each master is optional.  A dark that still
        holds the bias (its header names no CALBIAS or SUBBIAS) has the
        bias taken out of it first; without a bias it is used only at its
        own exposure (PxfError, code "dark-holds-bias", at another).

        rows, a slice (or range) of the image's rows, reads only the rows it
        spans and gives the rows that image[rows] gives in numpy: rows=slice(a, b)
        gives rows a ... b - 1, bounds past the image are clipped, negative
        numbers count from the end and a step (a negative one too) takes every
        step-th row.

        Parameters
        ----------
        image : int, default 1
            The image's number, from 1; any integer type.
        rows : slice or range, optional
            The rows to read; all of them by default.
        bias, dark, flat : str or os.PathLike, optional
            Paths of master FITS files; any of them makes the result float32.

        Returns
        -------
        numpy.ndarray
            (height, width), or (rows, width), of the file's dtype, or float32 when calibrated.

        Raises
        ------
        NoImageError
            For an image the file does not hold.
        PxfError
            For pixels that cannot be read (the file is shorter than it was, ...),
            and a dark that holds the bias to be scaled with no bias given.
        TypeError, ValueError
            For an image or rows of the wrong type, a step of 0, a master without an image.
        """
        image = self._image(image)
        if bias is not None or dark is not None or flat is not None:
            # An empty read makes the reader's tests of the image, so that a
            # missing one is the same NoImageError as without masters.
            self._file.read_rows(image, 0, 0)
            calibrated = self._file.calibrated(image, _master(bias, "bias"), _master(dark, "dark"),
                                               _master(flat, "flat"), self._in_force)
            _warn_refused(self._in_force)
            return calibrated if rows is None else calibrated[rows].copy()
        if rows is None:
            return self._file.read(image)
        first, end, start, step = _rows(rows, self._file.height)
        span = self._file.read_rows(image, first, end)
        return span if step == 1 else span[start - first::step].copy()

    def _image(self, image):
        """An image number as the reader takes it; one beyond 64 bits is in no file."""
        image = _integer(image, "image")
        if image not in _INT64:
            images = self.n_images
            why = ("images are counted from 1" if image < 1 else
                   f"the file holds {images} whole image{'' if images == 1 else 's'}")
            raise _file_error(self.filename, f"no image {image}: {why}", "no-image")
        return image

    def read_all(self):
        """All whole images as a new (n_images, height, width) array.

        Returns
        -------
        numpy.ndarray
            Of the file's dtype.

        Raises
        ------
        PxfError
            For pixels that cannot be read.
        """
        return self._file.read_all()

    def minimum(self):
        """The per-pixel minimum of images 1 and 2, as the report forms it."""
        return self._file.minimum()

    def stats(self, image=1):
        """The Statistics of image `image` (from 1), read a part at a time in bounded memory.

        Parameters
        ----------
        image : int, default 1
            The image's number, from 1.

        Returns
        -------
        Statistics

        Raises
        ------
        NoImageError
            For an image the file does not hold.
        """
        return Statistics(*self._file.stats(self._image(image), self._in_force))

    def sources(self, image=1, threshold=5.0, jobs=None):
        """The sources of image `image` as an astropy.table.Table, a row per source.

        The rules are those of `pxf info --quality` (pxf(1), FRAME
        QUALITY): sources are 8-connected pixels above the sky by
        `threshold` times its noise, 3 or more of them; each star is fitted
        with an elliptical Moffat profile (a Gaussian its limit).  Columns:
        x and y (pixels, 0 at the first pixel's centre, as numpy counts),
        flux and peak (above the sky), pixels (above the threshold), sky
        (at the peak), fwhm (pixels), ellipticity, theta (degrees from x
        towards y), beta (the Moffat's, inf for a Gaussian) and kind:
        "star", or why not ("saturated", "edge", "extended", "unfit",
        "sharp": a cosmic ray or a hot pixel).  fwhm ... beta are NaN where
        there was no fit.  Rows are ordered by y, then x.  Needs astropy.

            import pxf
            with pxf.open("i01f0005.pxf") as f:
                sources = f.sources()
            stars = sources[sources["kind"] == "star"]
            print(len(sources), "sources,", len(stars), "stars, FWHM", stars["fwhm"].data)

        Parameters
        ----------
        image : int, default 1
            The image's number, from 1.
        threshold : float, default 5.0
            In the sky's noise, above the sky.
        jobs : int, optional
            Threads, 1 or more; the cores by default.

        Returns
        -------
        astropy.table.Table

        Raises
        ------
        NoImageError
            For an image the file does not hold.
        ValueError
            For a threshold that is not positive, or jobs below 1.
        """
        try:
            from astropy.table import Table
        except ImportError as error:
            raise ImportError(f"sources needs astropy (Debian: python3-astropy), which cannot be imported: "
                              f"{error}") from error
        rows, _ = self._sources(image, threshold, jobs, True)
        names = [name for name, _ in _SOURCE_COLUMNS]
        if rows:
            columns = [list(column) for column in zip(*rows)]
        else:
            columns = [numpy.zeros(0, dtype) for dtype in [float] * 4 + [numpy.int64] + [float] * 5 + [str]]
        table = Table(columns, names=names)
        for name, unit in _SOURCE_COLUMNS:
            if unit:
                table[name].unit = unit
        return table

    def quality(self, image=1, threshold=5.0, jobs=None):
        """The Quality of image `image`, as `pxf info --quality` gives it: a named tuple.

            import pxf
            with pxf.open("i01f0005.pxf") as f:
                q = f.quality()
            print(q.stars, "stars, sky", q.sky, "+-", q.sky_noise)
            if q.fwhm is not None:
                print(f"FWHM {q.fwhm:.2f} pixels, ellipticity {q.ellipticity:.2f}")

        Parameters and exceptions are those of sources(); fwhm, fwhm_arcsec
        and ellipticity are None where the image has no star (or the
        header no plate scale).

        Returns
        -------
        Quality
        """
        return Quality(*self._sources(image, threshold, jobs, False)[1])

    def _sources(self, image, threshold, jobs, with_sources):
        threshold = float(threshold)
        if not threshold > 0 or not numpy.isfinite(threshold):
            raise ValueError(f"threshold must be a positive number, not {threshold}")
        return self._file.sources(self._image(image), threshold, _jobs(jobs), with_sources)

    def memmap(self):
        """A read-only numpy.memmap (n_images, height, width) of the whole images, zero copy.

        It maps the file that was opened, whatever its name leads to now,
        little-endian whatever the host.  A file that has become shorter
        than its whole images at the open raises PxfError; one that becomes
        shorter while the map is used ends the process with SIGBUS, as any
        map of a file does.

        Returns
        -------
        numpy.memmap
            (n_images, height, width), read-only, of the file's dtype stored little-endian.

        Raises
        ------
        NoImageError
            For a file that holds no whole image.
        PxfError
            For a file shorter than its whole images, or pixels the reader cannot read.
        """
        # An empty read of image 1 makes the reader's tests of an image
        # read, and says why when the images cannot be mapped.
        self._file.read_rows(1, 0, 0)
        descriptor = self._file.duplicate_descriptor()
        try:
            size = os.fstat(descriptor).st_size
            if size < _pxf.data_offset + self.n_images * self.image_size:
                # The reader says so for the first image that is cut.
                cut = max(size - _pxf.data_offset, 0) // self.image_size + 1
                self._file.read_rows(cut, self.height - 1, self.height)
            with os.fdopen(descriptor, "rb", closefd=False) as mapped_file:
                return numpy.memmap(mapped_file, dtype=self.dtype.newbyteorder("<"), mode="r",
                                    offset=_pxf.data_offset, shape=(self.n_images, self.height, self.width))
        finally:
            os.close(descriptor)

    def _stat(self):
        """os.stat_result of the file that was opened, whatever its name leads to now."""
        descriptor = self._file.duplicate_descriptor()
        try:
            return os.fstat(descriptor)
        finally:
            os.close(descriptor)

    def check(self, vorne_pxf=False, select=(), ignore=()):
        """What pxf check finds in this file, as Finding records.

        As `pxf check`: the findings of the format by default; vorne_pxf=True
        adds those about the report program vorne_pxf (inexact-real,
        missing-images, ...), as checks before the groups gave them; select
        and ignore are iterables of codes, as --select and --ignore take them.

        Parameters
        ----------
        vorne_pxf : bool, default False
            Adds the findings of the report program's group.
        select, ignore : iterable of str
            Finding codes to keep only, or to leave out.

        Returns
        -------
        list of Finding

        Raises
        ------
        ValueError
            For a code that no finding has.
        """
        codes = {name for name, _ in _pxf.finding_codes()}
        select, ignore = list(select), list(ignore)
        for code in select + ignore:
            if code not in codes:
                raise ValueError(f"no finding has the code {code!r}")
        return [Finding(self.filename, line, severity, code, _text(text))
                for line, severity, code, text in self._file.check(bool(vorne_pxf), select, ignore, self._in_force)]

    def fits_header(self, image=1, keywords=None, keyword_map=None, wcs=False):
        """The cards that `pxf export --image IMAGE` writes beside the image's own, as an astropy.io.fits.Header.

        All but PXFRECIP, the export's record of how it made the file, for
        `pxf export --update` (see pxf(1)).

        Lines whose names the library's table knows come under their standard
        keywords (EXPTIME, DATE-OBS with TIMESYS, JD and MJD-OBS, FILTER, RA,
        DEC, ...), each card's comment naming its line; the others keep a
        card of their own name.  The map of lines to keywords is the File's
        (pxf.open()'s keywords=, by default the one in force); keyword_map
        gives another for these cards: a path to a file as `pxf export
        --keywords FILE` takes, a dict {line number or name: keyword}, or
        False for none; a name that no line of the file has gives a
        UserWarning, as `pxf export` warns of it.
        keywords={"OBJECT": "M42", "IMAGETYP": "dark"} adds or replaces cards,
        as `--keyword KEY=VALUE` does; a keyword that pxf(1) refuses (one that
        gives a FITS file its structure, such as NAXIS or BITPIX, one of the
        conventions of tables and compression, such as TTYPE1 or ZZERO), one
        that is malformed, or one given twice in any case of letters raises
        ValueError.  An image the file does not hold raises NoImageError, as
        to_hdu() does.
        wcs=True adds the TAN WCS of `pxf export --wcs` (see pxf(1)); a line it
        needs that is missing or malformed raises PxfError naming the line.

        Parameters
        ----------
        image : int, default 1
            The image's number, from 1.
        keywords : dict of str to int, float or str, optional
            Cards to add or replace, as --keyword KEY=VALUE.
        keyword_map : str, os.PathLike, dict or False, optional
            A keywords file, {line number or name: keyword}, or False for
            none; the File's map in force by default.
        wcs : bool, default False
            Adds the TAN WCS.

        Returns
        -------
        astropy.io.fits.Header

        Raises
        ------
        ValueError
            For a keyword refused, malformed or given twice.
        TypeError
            For keywords or keyword_map entries of the wrong type.
        NoImageError
            For an image the file does not hold.
        PxfError
            For a line the WCS needs that is missing or malformed.
        ImportError
            When astropy cannot be imported.
        """
        fits = _astropy_fits()
        return _fits_header(fits, self._cards(image, keywords, keyword_map, wcs))

    def to_hdu(self, image=1, keywords=None, keyword_map=None, wcs=False):
        """Image `image` as an astropy.io.fits.PrimaryHDU with the header cards pxf export writes.

        keywords, keyword_map and wcs as in fits_header().  Needs astropy (an
        ImportError says so when it cannot be imported).  A u16 image is
        stored as FITS stores it, BITPIX 16 with BZERO 32768.

        Parameters
        ----------
        image : int, default 1
            The image's number, from 1.
        keywords, keyword_map, wcs
            As in fits_header().

        Returns
        -------
        astropy.io.fits.PrimaryHDU

        Raises
        ------
        NoImageError, PxfError, ValueError, TypeError, ImportError
            As fits_header() and read() raise them.
        """
        fits = _astropy_fits()
        image = self._image(image)
        data = self.read(image)
        # As fits_header() makes it, called from here so that a warning of
        # the map names the caller's line.
        header = _fits_header(fits, self._cards(image, keywords, keyword_map, wcs))
        return fits.PrimaryHDU(data=data, header=header, uint=True)

    def _cards(self, image, keywords, keyword_map, wcs=False):
        image = self._image(image)
        # The cards are of an image that to_hdu can read: an empty read
        # makes the reader's tests of it, a missing one the NoImageError.
        self._file.read_rows(image, 0, 0)
        in_force = self._in_force if keyword_map is None else _keywords_in_force(keyword_map, name="keyword_map")
        cards = []
        for keyword, value in dict(keywords or {}).items():
            if not isinstance(keyword, str):
                raise TypeError(f"a keyword is a str, not {type(keyword).__name__}")
            if isinstance(value, bool) or not isinstance(value, (int, float, str)):
                raise TypeError(f"the value of {keyword} must be int, float or str, not {type(value).__name__}")
            cards.append(f"{keyword}={value!r}" if not isinstance(value, str) else f"{keyword}='{value}'")
        cards, unmatched = self._file.fits_cards(image, in_force, cards, bool(wcs))
        _warn_refused(in_force, stacklevel=4)
        # A line of the map that names no line of the file does nothing,
        # which a typo in the map should not do unseen: pxf export warns too.
        for origin, line, text in unmatched:
            where = f"{os.fsdecode(origin)}:{line}" if origin else "keyword_map"
            warnings.warn(f"{where}: warning: {_text(text)} [unmatched-map-line]", UserWarning, stacklevel=3)
        return cards

    def close(self):
        """Closes the file's descriptor; later reads raise ValueError."""
        self._file.close()

    def _open(self):
        if self._file.closed:
            raise ValueError("I/O operation on closed file")

    def __enter__(self):
        self._open()
        return self

    def __exit__(self, *exception):
        self.close()
        return False

    def __repr__(self):
        name = os.fsdecode(self.filename)
        if self._file.closed:
            return f"<pxf.File {name!r} closed>"
        images = self.n_images
        return (f"<pxf.File {name!r}: {self.width} x {self.height} {_shown(self.pixel_type)}, "
                f"{images} image{'' if images == 1 else 's'}>")


def _rows(rows, height):
    """The rows that image[rows] takes in numpy, as (first, end, start, step):
    rows first ... end - 1 hold them, every step-th from start on."""
    if isinstance(rows, range):
        rows = slice(rows.start, rows.stop, rows.step)
    if not isinstance(rows, slice):
        raise TypeError(f"rows must be a slice, not {type(rows).__name__}")
    start, stop, step = (None if value is None else _integer(value, f"rows' {part}")
                         for value, part in ((rows.start, "start"), (rows.stop, "stop"), (rows.step, "step")))
    if step == 0:
        raise ValueError("rows' step cannot be zero")
    taken = range(*slice(start, stop, step).indices(max(height, 0)))
    if not taken:
        return 0, 0, 0, 1
    first, end = min(taken[0], taken[-1]), max(taken[0], taken[-1]) + 1
    return first, end, taken.start, taken.step


def _astropy_fits():
    try:
        from astropy.io import fits
    except ImportError as error:
        raise ImportError("to_hdu needs astropy (Debian: python3-astropy), which cannot be imported: "
                          f"{error}") from error
    return fits


def _master(path, what):
    """A master FITS file as (name, float64 pixels, EXPTIME or None, its valued cards as (keyword, text))
    for the reader, None for none."""
    if path is None:
        return None
    fits = _astropy_fits()
    with fits.open(os.fspath(path)) as hdus:
        for index, hdu in enumerate(hdus):
            if isinstance(hdu, (fits.PrimaryHDU, fits.ImageHDU)) and hdu.header.get("NAXIS") == 2:
                # The size its header claims, checked as pxf export checks
                # it, before astropy maps or reads the pixels.
                stored = hdus.fileinfo(index)["file"].size - hdus.fileinfo(index)["datLoc"]
                try:
                    _pxf.check_master_size(hdu.header["NAXIS1"], hdu.header["NAXIS2"], hdu.header["BITPIX"],
                                           max(stored, 0))
                except ValueError as error:
                    raise ValueError(f"{os.fsdecode(path)} {error}") from None
            if hdu.data is not None:
                exposure = hdu.header.get("EXPTIME")
                cards = [(card.keyword, str(card.value)) for card in hdu.header.cards
                         if card.keyword not in ("", "COMMENT", "HISTORY") and isinstance(card.value, (str, int, float))]
                return (os.fsdecode(path), numpy.asarray(hdu.data, dtype=numpy.float64),
                        None if exposure is None else float(exposure), cards)
    raise ValueError(f"{os.fsdecode(path)}: the {what} holds no image")


def _fits_header(fits, cards):
    """An astropy Header of the cards that pxf writes: (kind, keyword, value, comment)."""
    header = fits.Header()
    for kind, keyword, value, comment in cards:
        if kind in ("comment", "history"):
            header.append((kind.upper(), value), end=True)
            continue
        if kind == "undefined":
            value = fits.card.UNDEFINED
        with warnings.catch_warnings():
            # A comment longer than its card holds is cut, as pxf export
            # cuts it, once here rather than with a warning at each write.
            warnings.simplefilter("ignore", fits.verify.VerifyWarning)
            image_text = fits.Card(keyword, value, comment).image
        if len(image_text) == 80:
            comment = fits.Card.fromstring(image_text).comment
        header.append(fits.Card(keyword, value, comment), end=True)
    return header


def open(path, keywords=None, keyword_map=None):
    """Opens a PXF file and reads its header: a File, also a context manager.

    path is a str, bytes or os.PathLike.  keywords is the map of lines to
    keywords by which the File's header[...], keywords, read(dark=),
    stats(), fits_header() and to_hdu() find a line's FITS keyword: None (the
    default) the map in force as `pxf` finds it (the file PXF_KEYWORDS names,
    the night's pxf-keywords in the file's folder, ~/.config/pxf/keywords),
    a path to such a file, which comes first, a dict {line number or name:
    keyword}, or False for none.  keyword_map is its older name.  A map found
    but not taken (another user's, or writable by others) gives a
    UserWarning; one that does not parse raises ValueError naming its file
    and line, when the map is first needed.  The file's descriptor is closed by
    close(), at the end of a with block, or when the File is collected.
    Raises OSError (FileNotFoundError, PermissionError, IsADirectoryError)
    when the file cannot be opened, and PxfError when it is no PXF file (no
    regular file, or none of its first lines is a header line) or its header
    cannot be read through (a line cut by the end of the file, a malformed
    width or height).  A malformed value of any other line does not raise:
    that line's value is None, and the rest of the header and the pixels
    read.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The file to open.
    keywords : str, os.PathLike, dict or False, optional
        The map of lines to keywords; by default the one in force.
    keyword_map : str, os.PathLike, dict or False, optional
        The older name of keywords.

    Returns
    -------
    File

    Raises
    ------
    OSError
        When the file cannot be opened, with the system's errno and the filename.
    PxfError
        When it is no PXF file or its header cannot be read through.
    TypeError
        For a path of another type, or keywords of another type than the above.
    """
    return File(path, keywords, keyword_map)


def read(path, image=1, rows=None):
    """Image `image` (from 1) of a PXF file as a new (height, width) array; see File.read().

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The file to read.
    image : int, default 1
        The image's number, from 1.
    rows : slice or range, optional
        The rows to read, as in File.read().

    Returns
    -------
    numpy.ndarray

    Raises
    ------
    OSError, PxfError, NoImageError
        As open() and File.read() raise them.
    """
    with File(path) as f:
        return f.read(image, rows)


def read_header(path, keywords=None):
    """The header of a PXF file as a Header mapping.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The file to read.
    keywords : str, os.PathLike, dict or False, optional
        The map of lines to keywords for its FITS keywords, as in open().

    Returns
    -------
    Header

    Raises
    ------
    OSError, PxfError
        As open() raises them.
    """
    filename, encoded = _path(path)
    return Header(_pxf.read_header(encoded, filename), filename, _keywords_in_force(keywords))


def _jobs(jobs):
    if jobs is None:
        return len(os.sched_getaffinity(0))
    jobs = _integer(jobs, "jobs")
    if jobs < 1:
        raise ValueError(f"jobs must be 1 or more, not {jobs}")
    return jobs


def _each_path(paths):
    """One path or the paths of an iterable, as _path gives each, taken
    from the iterable as they are asked for."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    elif not isinstance(paths, collections.abc.Iterable):
        raise TypeError("paths must be a path (str, bytes or os.PathLike) or an iterable of them, "
                        f"not {type(paths).__name__}")
    for path in paths:
        yield _path(path)


def check(paths, jobs=None):
    """What `pxf check` finds in files and folders, as Finding records in its order.

    paths is one path or an iterable of them, taken as the check goes (a
    generator of millions of paths is never listed whole); a folder stands
    for the files below it whose names end in ".pxf", as in pxf check.  jobs
    files are checked at a time (default: the cores this process may use).
    A file's name is bytes where its path was given as bytes.  Ctrl-C
    (KeyboardInterrupt) stops the check within a few files.

    Parameters
    ----------
    paths : path or iterable of paths
        Files and folders (str, bytes or os.PathLike).
    jobs : int, optional
        Files checked at a time, 1 or more.

    Returns
    -------
    list of Finding
        A file that cannot be opened or walked is a finding too, not an exception.

    Raises
    ------
    TypeError
        For paths or jobs of the wrong type.
    ValueError
        For jobs below 1.
    """
    jobs = _jobs(jobs)
    # A few thousand files at a time: each group takes milliseconds, and
    # Python takes a KeyboardInterrupt between groups.
    group = min(128 * jobs, 4096)
    findings = []
    waiting = []
    given_as_bytes = {}  # of each file waiting

    def check_waiting():
        for file, line, severity, code, text in _pxf.check_entries(waiting, jobs):
            as_bytes = given_as_bytes[file]
            findings.append(Finding(file if as_bytes else os.fsdecode(file), line, severity, code, _text(text)))
        waiting.clear()
        given_as_bytes.clear()

    for given, encoded in _each_path(paths):
        for entry in _pxf.Walk(encoded):
            waiting.append(entry)
            given_as_bytes[entry[0]] = isinstance(given, bytes)
            if len(waiting) >= group:
                check_waiting()
    check_waiting()
    return findings


def _table_keys(keys, default=None):
    """keys (default, else DEFAULT_TABLE_KEYS, for None) as a list, refused as the command refuses them."""
    keys = list((default or DEFAULT_TABLE_KEYS) if keys is None else keys)
    for key in keys:
        if not isinstance(key, str):
            raise TypeError(f"keys must be str, not {type(key).__name__}")
    error = _pxf.table_keys_error(keys)
    if error:
        raise ValueError(error)
    return keys


def table(paths, keys=None, jobs=None, keywords=None, keyword_map=None):
    """The table of `pxf info --table` as an astropy.table.Table: a row per file, a column per key.

    paths is one path or an iterable of them (folders walked as pxf check
    walks them); keys the columns, as `pxf info --table -k` takes them (a
    field such as "real09", a line's name, a FITS keyword such as "EXPTIME",
    or one of the table's own: file, size, bytes, images, verdict and the
    statistics of image 1 such as "median" or "clipped_mean"), by default
    DEFAULT_TABLE_KEYS; an empty key, or one given twice, is a ValueError,
    as the command refuses it.  A FITS keyword's column is found with the
    map in force for each file, as in open() (keywords=; keyword_map= its
    older name).  Each column is named after its key; integers are
    int64, reals float64, texts str; a file without a value is masked.
    Rows are filtered and sorted by the Table's own means (.to_pandas()
    for pandas).  Needs astropy.

    Parameters
    ----------
    paths : path or iterable of paths
        Files and folders (str, bytes or os.PathLike).
    keys : iterable of str, optional
        The columns; DEFAULT_TABLE_KEYS by default.
    jobs : int, optional
        Files read at a time, 1 or more.
    keywords : str, os.PathLike, dict or False, optional
        The map of lines to keywords; by default the one in force for each file.
    keyword_map : str, os.PathLike, dict or False, optional
        The older name of keywords.

    Returns
    -------
    astropy.table.Table
        Masked where a file has no value.

    Raises
    ------
    ValueError
        For an empty key, a key given twice, or jobs below 1.
    TypeError
        For a key that is no str, or jobs that is no integer.
    ImportError
        When astropy cannot be imported.
    """
    _need_astropy("table")
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    encoded = [_path(path)[1] for path in paths]
    keys = _table_keys(keys)
    in_force = _keywords_in_force(keywords, keyword_map)
    rows = _pxf.table_rows(encoded, keys, _jobs(jobs), in_force)
    _warn_refused(in_force)
    return _table_of(keys, rows)


def _need_astropy(what):
    try:
        import astropy.table  # noqa: F401
    except ImportError as error:
        raise ImportError(f"{what} needs astropy (Debian: python3-astropy), which cannot be imported: {error}") \
            from error


def _table_of(keys, rows):
    """An astropy Table of rows as the library gives them: (path, cells),
    each cell (kind, value), a column per key, masked where none."""
    from astropy.table import MaskedColumn, Table
    columns = []
    for n, key in enumerate(keys):
        cells = [cells[n] for _, cells in rows]
        kinds = {kind for kind, _ in cells if kind != "none"}
        mask = [kind == "none" for kind, _ in cells]
        if kinds <= {"integer"}:
            data, dtype, fill = [value if kind != "none" else 0 for kind, value in cells], numpy.int64, 0
        elif kinds <= {"integer", "real"}:
            data, dtype, fill = [value if kind != "none" else numpy.nan for kind, value in cells], numpy.float64, \
                numpy.nan
        else:
            data = [_text(value) if kind == "text" else "" if kind == "none" else str(value) for kind, value in cells]
            dtype, fill = str, ""
        column = MaskedColumn(numpy.array(data, dtype=dtype), name=key, mask=mask, fill_value=fill)
        columns.append(column)
    return Table(columns, masked=any(column.mask.any() for column in columns))


DEFAULT_TABLE_KEYS = tuple(_pxf.default_table_keys)
from ._combine import combine  # noqa: E402  (it builds on the names above)
from ._catalog import DEFAULT_CATALOG_KEYS, Catalog, catalog  # noqa: E402
__all__ += ["catalog", "Catalog"]
from ._reduce import reduce  # noqa: E402
