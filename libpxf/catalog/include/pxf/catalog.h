// The catalogue of an archive: every file's identity, geometry, verdict,
// findings, header lines, keywords and statistics in a database (SQLite,
// a file; or PostgreSQL, a postgresql:// URL), kept up to date by runs that
// read only the files whose identity changed, and asked by conditions on
// its keys.  The header of the library pxf_catalog, apart from libpxf, so
// that a user of pxf::File alone needs neither SQLite nor libpq; the
// command and the Python module hold it (docs/ARCHITECTURE.md).
//
// A run: Catalog::open(), begin_run(), then for each file catalog_path(),
// catalog_identity() and stored(); a file whose identity and made_with are
// those stored is seen(), any other is read by catalog_file() and put(),
// each group of files between begin() and commit(); mark_gone() and
// mark_gone_below() for the files no longer there, end_run() with the
// counts.  A question: query() with catalog_condition()s and keys.
//
// The schema is the manual's (pxf(1), PXF CATALOG); catalog_schema() gives
// its statements.  A catalogue of an earlier version is brought to this
// one when opened for writing, in one transaction.
//
// A Catalog is one connection: one thread at a time, and not to be used
// in a child process after a fork (open one there).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pxf/file.h>
#include <pxf/keywords.h>
#include <pxf/statistics.h>
#include <pxf/table.h>

namespace pxf {

// The version of the schema this library writes.
constexpr int catalog_schema_version = 2;

// What tells a file from its earlier self without reading it.
struct CatalogIdentity {
    std::int64_t device = 0;
    std::int64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0; // modification time, in nanoseconds since 1970
    bool operator==(const CatalogIdentity &other) const noexcept
    {
        return device == other.device && inode == other.inode && size == other.size && mtime_ns == other.mtime_ns;
    }
};

// The identity of the file a path names (links followed), or nothing when
// there is none; errno then says why.
std::optional<CatalogIdentity> catalog_identity(const std::string &path);

// The path as the catalogue keeps it: absolute, from the working folder
// for a relative one, with "." and repeated '/' left out (".." stays, as a
// link may stand before it).
std::string catalog_path(const std::string &path);

// How rows are made: the keyword map (null: the table's names alone),
// whether the statistics of every whole image are read, and the check's
// options for the findings.
struct CatalogOptions {
    const KeywordMap *map = nullptr;
    // What gives the keywords, as a text that changes when they may (the
    // map in force's identity, <pxf/keyword_maps.h>); "" asks the map's
    // origin.
    std::string map_identity;
    bool statistics = false;
    CheckOptions check;
};

// What a file's rows were made with, stored beside them: a file whose rows
// were made otherwise (without statistics, with another map) is read
// again.
std::string catalog_made_with(const CatalogOptions &options);

// One file's rows, as put() writes them.
struct CatalogLine {
    int number = 0;
    std::string name;       // stored text (see catalog_text)
    std::string kind;       // "text", "integer", "real" or "ignored"
    std::string written;    // the value's characters after '=' without the blanks around them
    std::optional<double> number_value; // an integer's or a real's exact number; none when malformed
    std::optional<std::string> text;    // a text line's text
};
struct CatalogKeyword {
    std::string keyword;
    int line = 0;
    std::string kind; // "integer", "real" or "text"
    std::optional<double> number;
    std::optional<std::string> text;
};
struct CatalogFile {
    std::string path; // catalog_path()
    CatalogIdentity identity;
    std::string made_with;
    std::string verdict; // "ok", "warning" or "error"
    bool opened = false; // the file could be opened: the geometry and lines below are its
    bool header_read = false; // every line read: the sizes are known
    std::int32_t width = 0, height = 0, pixel_bits = 0;
    std::string pixel_type;
    std::int64_t image_size = 0, images = 0, bytes_after_images = 0;
    std::vector<Finding> findings;
    std::vector<CatalogLine> lines;
    std::vector<CatalogKeyword> keywords;
    std::vector<Statistics> statistics; // of images 1, 2, ...

    // Whether the path named no regular file but a folder (its one
    // finding says so).
    bool is_folder() const
    {
        return !opened && findings.size() == 1 && findings.front().is(FindingCode::not_regular_file);
    }
};

// A text as the catalogue stores it: UTF-8 as it is, a backslash doubled,
// a control character or a byte of no UTF-8 sequence as \xHH (reversible,
// and valid in every database's text).
std::string catalog_text(const std::string &bytes);
// The bytes of such a text again.
std::string catalog_bytes(const std::string &text);

// The file read, checked and described.  A file that cannot be opened is
// a row with its finding (verdict "error") and no lines.
CatalogFile catalog_file(const std::string &path, const CatalogIdentity &identity, const CatalogOptions &options,
                         ValueCache &cache);

// A condition of a query: KEY=VALUE, KEY!=VALUE, KEY<VALUE, KEY<=VALUE,
// KEY>VALUE or KEY>=VALUE; a key as query() takes it.
struct CatalogCondition {
    std::string key;
    std::string op; // "=", "!=", "<", "<=", ">", ">="
    std::string value;
};
// Throws Error (origin "", line 0) for a text that is no condition.
CatalogCondition catalog_condition(std::string_view text);

// The keys a query shows when given none.
const std::vector<std::string> &default_catalog_keys();

// What a catalogue has of a path.
struct StoredFile {
    std::int64_t id = 0;
    CatalogIdentity identity;
    std::string made_with;
    bool gone = false;
};

// What a run does with one file: put its rows (added, changed), note that
// it saw it (unchanged), or mark it gone.
struct CatalogChange {
    enum class Kind { none, added, changed, unchanged, gone };
    Kind kind = Kind::none;
    std::string path;                 // catalog_path()
    std::int64_t id = 0;              // the path's row (gone or not), 0 for none
    std::optional<CatalogFile> file;  // added, changed: its rows
    std::vector<Finding> findings;    // gone: why the path opens no file
};

// A run's counts, and the paths it could not catalogue with why.
struct CatalogCounts {
    std::int64_t added = 0, changed = 0, gone = 0, unchanged = 0;
    std::vector<std::pair<std::string, std::string>> not_catalogued;
    std::int64_t files() const { return added + changed + gone + unchanged; }
};
// "N files: A new, C changed, G gone, U unchanged", and "; E not
// catalogued" when some were not; no newline.
std::string catalog_summary(const CatalogCounts &counts, std::size_t not_catalogued);

class Catalog {
public:
    class Store; // the database behind it

    // A file's path, or a postgresql:// (or postgres://) URL.  For
    // writing, the schema is made or brought to this version; read_only
    // opens what is there, and throws Error when it is no catalogue.
    // Throws Error when the database cannot be opened.
    static Catalog open(const std::string &where, bool read_only = false);
    // Whether where names a PostgreSQL database rather than a file.
    static bool is_url(std::string_view where);

    Catalog(Catalog &&) noexcept;
    Catalog &operator=(Catalog &&) noexcept;
    ~Catalog();

    int schema_version();

    // The stored rows of a path, or nothing.
    std::optional<StoredFile> stored(const std::string &path);

    // A run's number, the `seen` of the files it finds.
    std::int64_t begin_run();
    // The run's counts, once it ended.
    void end_run(std::int64_t run, std::int64_t added, std::int64_t changed, std::int64_t gone,
                 std::int64_t unchanged, bool interrupted);

    // One transaction of writes; every file's rows go in whole or not at all.
    void begin();
    void commit();
    void rollback() noexcept;

    // A file's rows in place of any it had: those of the row replaced (its
    // id, from stored()), none for 0 (a path the catalogue has no row of),
    // or, for -1, those of the path.
    void put(const CatalogFile &file, std::int64_t run, std::int64_t replaced = -1);
    // What a run does with the file of a path: its identity compared with
    // the stored one, the file read only when it changed (or its rows were
    // made otherwise: catalog_made_with()).
    CatalogChange change_of(const std::string &path, const CatalogOptions &options, ValueCache &cache);
    // Writes the change, within begin() ... commit(); false for a path
    // gone that the catalogue does not have present.
    bool apply(const CatalogChange &change, std::int64_t run);

    // A file found unchanged by run.
    void seen(std::int64_t id, std::int64_t run);
    // A file that is no longer there, by its path: false when the
    // catalogue has none of it present.
    bool mark_gone(const std::string &path, std::int64_t run);
    // The files at or below a folder (catalog_path()) that run did not see,
    // marked gone; how many.
    std::int64_t mark_gone_below(const std::string &folder, std::int64_t run);

    // The rows of the present files that meet every condition, a value per
    // key, in the order of their paths.  A key is a column of files (path,
    // device, inode, size, mtime_ns, verdict, width, height, pixel_type,
    // pixel_bits, image_size, images, bytes_after_images, seen, findings,
    // errors, warnings) or a keyword (DATE-OBS, EXPTIME, ..., in any case).
    // Throws Error for an unknown key or a value its column cannot compare.
    void query(const std::vector<CatalogCondition> &where, const std::vector<std::string> &keys,
               const std::function<void(const std::vector<TableValue> &)> &row);

private:
    explicit Catalog(std::unique_ptr<Store> store);
    std::unique_ptr<Store> store_;
};

// A run in this process over paths (folders walked as pxf check walks
// them), committed a group of files at a time, with the files gone below
// the folders marked gone: pxf catalog's run without workers.  Throws
// Error when the catalogue cannot be written.
CatalogCounts catalog_update(Catalog &catalog, const std::vector<std::string> &paths, const CatalogOptions &options,
                             ValueCache &cache);

// The statements that make the schema of a version (1 ... this one) in a
// dialect ("sqlite" or "postgresql"), and those that bring version n - 1 to n.
std::vector<std::string> catalog_schema(int version, std::string_view dialect);
std::vector<std::string> catalog_migration(int version, std::string_view dialect);

} // namespace pxf
