"""pxf.catalog: the catalogue of `pxf catalog`, asked from Python."""
import os

from . import _need_astropy, _pxf, _path, _paths, _table_keys, _table_of

DEFAULT_CATALOG_KEYS = tuple(_pxf.default_catalog_keys)
SCHEMA_VERSION = _pxf.catalog_schema_version


class Catalog:
    """A catalogue of PXF files, as `pxf catalog` writes it: an SQLite file,
    or a PostgreSQL database by its postgresql:// URL.

    Nothing is opened until it is asked: query() opens the catalogue to
    read, update() to write (making it, or bringing its schema to this
    version, as the command does).
    """

    def __init__(self, database):
        if not isinstance(database, (str, bytes, os.PathLike)):
            raise TypeError(f"database must be str, bytes or os.PathLike, not {type(database).__name__}")
        database = os.fspath(database)
        self.database = os.fsdecode(database)

    def __repr__(self):
        return f"pxf.catalog({self.database!r})"

    def query(self, *where, keys=None, pandas=False):
        """The present files whose keys meet every condition, in the order of their paths.

        Each condition is a str as `pxf catalog --where` takes it:
        "KEY=VALUE", "KEY!=VALUE", "KEY<VALUE", "KEY<=VALUE", "KEY>VALUE" or
        "KEY>=VALUE", a key a column of the catalogue's files table (path,
        verdict, size, width, findings, ...) or a keyword (DATE-OBS as a
        time, given to the year, month, day or second; EXPTIME and the other
        numbers as numbers; FILTER, OBJECT and the other texts as texts).
        keys are the columns, by default DEFAULT_CATALOG_KEYS.

            import pxf
            archive = pxf.catalog("archive.db")
            archive.update(["night"])
            frames = archive.query("FILTER=R Bessell", "EXPTIME>10", "DATE-OBS>=2026", "DATE-OBS<2027")
            print(frames["path", "DATE-OBS", "EXPTIME"])

        Parameters
        ----------
        *where : str
            The conditions, all of which must hold.
        keys : iterable of str, optional
            The columns.
        pandas : bool
            A pandas DataFrame rather than an astropy Table.

        Returns
        -------
        astropy.table.Table or pandas.DataFrame
            A column per key; integers int64, reals float64, texts str;
            masked (a Table) or NaN/None (a DataFrame) where a file has no
            value.  Texts are as the catalogue stores them: UTF-8 as it is,
            a backslash doubled, other bytes as \\xHH.

        Raises
        ------
        ValueError
            For a condition that is none, a key the catalogue has no
            column of, a value its column cannot compare, an empty key or
            one given twice.
        TypeError
            For a condition or key that is no str.
        OSError
            When the catalogue cannot be opened or read, or is none.
        ImportError
            When astropy (or, with pandas=True, pandas) cannot be imported.
        """
        for condition in where:
            if not isinstance(condition, str):
                raise TypeError(f"conditions must be str, not {type(condition).__name__}")
        keys = _table_keys(keys, DEFAULT_CATALOG_KEYS)
        _need_astropy("query")
        table = _table_of(keys, _pxf.catalog_query(self.database, list(where), keys))
        return table.to_pandas() if pandas else table

    def paths(self, *where):
        """The paths of the present files that meet the conditions (as query() takes them), as str."""
        return [os.fsdecode(_pxf.catalog_bytes(path)) for path in self.query(*where, keys=["path"])["path"]]

    def update(self, paths, stats=False, keywords=None):
        """Catalogues paths (files, and folders searched for *.pxf) in this
        process, as `pxf catalog DB PATH...` does with its workers: only
        files whose identity changed are read, files gone below a folder
        given are marked gone, a group of files is committed at a time.

        Returns the summary line, "N files: A new, C changed, G gone, U
        unchanged" (and "; E not catalogued" when a path could not be,
        which then raises).

        Raises
        ------
        OSError
            When the catalogue cannot be written; FileNotFoundError (with
            the path) for a path that is neither there nor catalogued.
        ValueError
            For a keyword map (keywords, a path) that cannot be read.
        """
        encoded = [path for _, path in _paths(paths)]
        if keywords is not None:
            keywords = os.fsdecode(_path(keywords)[1])
        _, _, _, _, failed, line = _pxf.catalog_update(self.database, encoded, bool(stats), keywords)
        if failed:
            path, why = failed[0]
            raise FileNotFoundError(2, f"{why} ({line})", os.fsdecode(path))
        return line


def catalog(database):
    """The catalogue of `pxf catalog` in database (a path, or a postgresql:// URL), to query or update.

    A night catalogued, then asked:

        import pxf
        night = pxf.catalog("archive.db")
        print(night.update(["data/2026-11-30"]))
        table = night.query("EXPTIME>10", keys=["path", "DATE-OBS", "EXPTIME"], pandas=True)
    """
    return Catalog(database)
