// The database behind a Catalog: statements with parameters, in SQLite or
// PostgreSQL.  Private to the catalogue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pxf/catalog.h>

namespace pxf {

struct SqlValue {
    enum class Kind { null, integer, real, text } kind = Kind::null;
    std::int64_t integer = 0;
    double real = 0;
    std::string text;

    static SqlValue of(std::int64_t v) { SqlValue s; s.kind = Kind::integer; s.integer = v; return s; }
    static SqlValue of(double v) { SqlValue s; s.kind = Kind::real; s.real = v; return s; }
    static SqlValue of(std::string v) { SqlValue s; s.kind = Kind::text; s.text = std::move(v); return s; }
    template <typename T>
    static SqlValue of(const std::optional<T> &v) { return v ? of(*v) : SqlValue{}; }
};
using SqlRow = std::function<void(const std::vector<SqlValue> &)>;

class Catalog::Store {
public:
    virtual ~Store() = default;
    // "sqlite" or "postgresql", as catalog_schema() takes it.
    virtual const char *dialect() const = 0;
    // A statement whose parameters are written '?', each row of its
    // result given to row.  Throws Error.
    virtual void run(const std::string &sql, const std::vector<SqlValue> &parameters = {}, const SqlRow &row = {}) = 0;
    // BEGIN that takes the right to write at once, so that two writers wait
    // for each other rather than fail.
    virtual void begin_writing() = 0;
    // Within that transaction, before the schema is made or migrated: for
    // a database where the right to write is not one writer's at a time.
    virtual void lock_schema() {}
    // Whether the table exists.
    virtual bool has_table(const std::string &name) = 0;
};

std::unique_ptr<Catalog::Store> open_sqlite(const std::string &path, bool read_only);
std::unique_ptr<Catalog::Store> open_postgresql(const std::string &url);

} // namespace pxf
