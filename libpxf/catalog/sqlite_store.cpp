// A catalogue in an SQLite file: WAL, so that readers query while a run
// writes; each writer waits for the others rather than fail.
#include <sqlite3.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <string>
#include <unordered_map>

#include "catalog/store.h"

namespace pxf {

namespace {

// How long a writer waits for another's transaction: the others' commits
// are of a group of files each, well under this.
constexpr int wait_ms = 10 * 60 * 1000;

// SQLite's own wait sleeps longer and longer, up to 100 ms at a time,
// while a run's workers commit a group every few milliseconds each: a
// writer that waits looks again every 200 microseconds.
int wait_for_writer(void *, int tries)
{
    constexpr int pause_us = 200;
    if (static_cast<long>(tries) * pause_us >= static_cast<long>(wait_ms) * 1000)
        return 0;
    ::usleep(pause_us);
    return 1;
}

class SqliteStore : public Catalog::Store {
public:
    SqliteStore(const std::string &path, bool read_only) : path_(path)
    {
        // No link followed to the file: the catalogue is written where
        // its name says, not through a name another user placed.
        struct stat st {};
        if (read_only && ::stat(path.c_str(), &st) != 0)
            throw Error(path, 0, std::string("cannot open the catalogue: ") + std::strerror(errno), errno);
        const int flags = (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
            | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
        const int status = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
        if (status != SQLITE_OK) {
            const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(status);
            sqlite3_close(db_);
            db_ = nullptr;
            throw Error(path, 0, "cannot open the catalogue: " + why);
        }
        sqlite3_busy_handler(db_, wait_for_writer, nullptr);
        sqlite3_extended_result_codes(db_, 1);
        try {
            if (!read_only) {
                // WAL stays the file's mode once set; FULL syncs every
                // commit, so that a commit is kept through a crash.
                run("PRAGMA journal_mode = WAL", {}, {});
                run("PRAGMA synchronous = FULL", {}, {});
            }
            // A file that is no database says so at its first read.
            run("SELECT COUNT(*) FROM sqlite_master", {}, {});
        } catch (...) {
            close();
            throw;
        }
    }
    ~SqliteStore() override { close(); }

    const char *dialect() const override { return "sqlite"; }

    void run(const std::string &sql, const std::vector<SqlValue> &parameters, const SqlRow &row) override
    {
        sqlite3_stmt *statement = prepared(sql);
        int n = 0;
        for (const SqlValue &value : parameters) {
            ++n;
            int status = SQLITE_OK;
            switch (value.kind) {
            case SqlValue::Kind::null: status = sqlite3_bind_null(statement, n); break;
            case SqlValue::Kind::integer: status = sqlite3_bind_int64(statement, n, value.integer); break;
            case SqlValue::Kind::real: status = sqlite3_bind_double(statement, n, value.real); break;
            case SqlValue::Kind::text:
                // The parameters outlive the statement's run, which ends
                // with its bindings cleared: no copy.
                status = sqlite3_bind_text(statement, n, value.text.data(), static_cast<int>(value.text.size()),
                                           SQLITE_STATIC);
                break;
            }
            if (status != SQLITE_OK)
                fail(statement);
        }
        std::vector<SqlValue> values;
        for (;;) {
            const int status = sqlite3_step(statement);
            if (status == SQLITE_DONE)
                break;
            if (status != SQLITE_ROW)
                fail(statement);
            if (!row)
                continue;
            const int columns = sqlite3_column_count(statement);
            values.assign(static_cast<std::size_t>(columns), SqlValue{});
            for (int c = 0; c < columns; ++c) {
                SqlValue &value = values[static_cast<std::size_t>(c)];
                switch (sqlite3_column_type(statement, c)) {
                case SQLITE_INTEGER: value = SqlValue::of(static_cast<std::int64_t>(sqlite3_column_int64(statement, c))); break;
                case SQLITE_FLOAT: value = SqlValue::of(sqlite3_column_double(statement, c)); break;
                case SQLITE_NULL: break;
                default: {
                    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, c));
                    value = SqlValue::of(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, c))));
                }
                }
            }
            row(values);
        }
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }

    void begin_writing() override { run("BEGIN IMMEDIATE", {}, {}); }

    bool has_table(const std::string &name) override
    {
        bool found = false;
        run("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {SqlValue::of(name)},
            [&](const std::vector<SqlValue> &) { found = true; });
        return found;
    }

private:
    sqlite3_stmt *prepared(const std::string &sql)
    {
        auto found = statements_.find(sql);
        if (found != statements_.end())
            return found->second;
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK)
            throw Error(path_, 0, std::string("the catalogue cannot run a statement: ") + sqlite3_errmsg(db_));
        // Statements of a schema change are run once; the rest repeat.
        if (statements_.size() < 256)
            statements_.emplace(sql, statement);
        else
            once_.push_back(statement);
        return statement;
    }

    [[noreturn]] void fail(sqlite3_stmt *statement)
    {
        const std::string why = sqlite3_errmsg(db_);
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        throw Error(path_, 0, "the catalogue cannot be written or read: " + why);
    }

    void close() noexcept
    {
        for (auto &[sql, statement] : statements_)
            sqlite3_finalize(statement);
        for (sqlite3_stmt *statement : once_)
            sqlite3_finalize(statement);
        statements_.clear();
        once_.clear();
        if (db_)
            sqlite3_close(db_);
        db_ = nullptr;
    }

    std::string path_;
    sqlite3 *db_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt *> statements_;
    std::vector<sqlite3_stmt *> once_;
};

} // namespace

std::unique_ptr<Catalog::Store> open_sqlite(const std::string &path, bool read_only)
{
    return std::make_unique<SqliteStore>(path, read_only);
}

} // namespace pxf
