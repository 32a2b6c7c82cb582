// A catalogue in a PostgreSQL database, through libpq: the same schema and
// statements as SQLite's, the parameters sent as text.
#include <libpq-fe.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalog/store.h"

namespace pxf {

namespace {

// The OIDs of the types whose values come back as numbers.
constexpr Oid int2_oid = 21, int4_oid = 23, int8_oid = 20, float4_oid = 700, float8_oid = 701, numeric_oid = 1700;

// Any number of runs make the schema at once: each waits for this lock,
// held to the end of its transaction, and then finds the schema made.
constexpr const char *schema_lock = "SELECT pg_advisory_xact_lock(737037)";

// The URL as messages show it: without a password.
std::string shown_url(const std::string &url)
{
    const std::size_t scheme = url.find("://");
    const std::size_t at = url.find('@', scheme == std::string::npos ? 0 : scheme + 3);
    if (scheme == std::string::npos || at == std::string::npos)
        return url;
    const std::size_t colon = url.find(':', scheme + 3);
    if (colon == std::string::npos || colon > at)
        return url;
    return url.substr(0, colon) + url.substr(at);
}

// '?' placeholders as PostgreSQL's $1, $2, ...: the catalogue's statements
// hold no '?' of their own.
std::string numbered(const std::string &sql)
{
    std::string out;
    out.reserve(sql.size() + 16);
    int n = 0;
    for (const char c : sql) {
        // Numbers follow the order of appearance: "a = ? AND b = ?" becomes "a = $1 AND b = $2",
        // which matches parameters[0] and parameters[1].
        if (c == '?')
            out += "$" + std::to_string(++n);
        else
            out += c;
    }
    return out;
}

// Replaces libpq's default processor, which prints notices to stderr.
void ignore_notice(void *, const char *) {}

// Holds one connection from construction to destruction. The transaction, lock and table queries
// all go through run(), so they share its session and its error handling.
class PostgresqlStore : public Catalog::Store {
public:
    explicit PostgresqlStore(const std::string &url) : shown_(shown_url(url))
    {
        connection_ = PQconnectdb(url.c_str());
        if (PQstatus(connection_) != CONNECTION_OK) {
            // The text is copied out before PQfinish frees the connection it is read from. The
            // destructor does not run when a constructor throws, so the connection has to be
            // released here.
            const std::string why = message();
            PQfinish(connection_);
            connection_ = nullptr;
            throw Error(shown_, 0, "cannot open the catalogue: " + why, ECONNREFUSED);
        }
        // The library writes nothing: the server's notices are not ours to
        // print.
        PQsetNoticeProcessor(connection_, ignore_notice, nullptr);
    }
    ~PostgresqlStore() override
    {
        if (connection_)
            PQfinish(connection_);
    }

    const char *dialect() const override { return "postgresql"; }

    void run(const std::string &sql, const std::vector<SqlValue> &parameters, const SqlRow &row) override
    {
        // Sized once and never grown, because values keeps pointers into these strings until the
        // statement has run.
        std::vector<std::string> texts(parameters.size());
        std::vector<const char *> values(parameters.size(), nullptr);
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const SqlValue &value = parameters[i];
            switch (value.kind) {
            // The pointer stays null, which libpq sends as SQL NULL; an empty text has a non-null
            // pointer and stays distinct from it.
            case SqlValue::Kind::null: continue;
            case SqlValue::Kind::integer: texts[i] = std::to_string(value.integer); break;
            case SqlValue::Kind::real: {
                // Enough digits that the server reads the same double.
                char number[32];
                std::snprintf(number, sizeof number, "%.17g", value.real);
                texts[i] = number;
                break;
            }
            case SqlValue::Kind::text: texts[i] = value.text; break;
            }
            values[i] = texts[i].c_str();
        }
        // With no parameter types given, the server infers them from the statement. The last 0
        // asks for results as text, which the parsing below relies on.
        PGresult *result = PQexecParams(connection_, numbered(sql).c_str(), static_cast<int>(values.size()), nullptr,
                                        values.data(), nullptr, nullptr, 0);
        // A null result reads as PGRES_FATAL_ERROR, so it takes the failure branch too, where the
        // message comes from the connection instead.
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            std::string why = result ? PQresultErrorMessage(result) : message();
            PQclear(result);
            while (!why.empty() && (why.back() == '\n' || why.back() == ' '))
                why.pop_back();
            throw Error(shown_, 0, "the catalogue cannot be written or read: " + why);
        }
        if (row) {
            const int rows = PQntuples(result), columns = PQnfields(result);
            std::vector<SqlValue> out(static_cast<std::size_t>(columns));
            for (int r = 0; r < rows; ++r) {
                for (int c = 0; c < columns; ++c) {
                    SqlValue &value = out[static_cast<std::size_t>(c)];
                    // out is reused from row to row; without this reset a NULL would show the
                    // previous row's value.
                    value = SqlValue{};
                    if (PQgetisnull(result, r, c))
                        continue;
                    const char *text = PQgetvalue(result, r, c);
                    const Oid type = PQftype(result, c);
                    // The column's type decides, not the look of the text: COUNT(*) is int8 and
                    // gives an integer, SUM over an int8 column is numeric and gives a real, and a
                    // text column holding "12" stays text.
                    if (type == int2_oid || type == int4_oid || type == int8_oid)
                        value = SqlValue::of(static_cast<std::int64_t>(std::strtoll(text, nullptr, 10)));
                    else if (type == float4_oid || type == float8_oid || type == numeric_oid)
                        value = SqlValue::of(std::strtod(text, nullptr));
                    else
                        value = SqlValue::of(std::string(text, static_cast<std::size_t>(PQgetlength(result, r, c))));
                }
                row(out);
            }
        }
        PQclear(result);
    }

    // Unlike SQLite's BEGIN IMMEDIATE, this takes no lock by itself, so schema work also needs
    // lock_schema().
    void begin_writing() override { run("BEGIN", {}, {}); }
    // Call it after begin_writing(): outside a transaction block the lock would be released as
    // soon as this SELECT ends.
    void lock_schema() override { run(schema_lock, {}, {}); }

    bool has_table(const std::string &name) override
    {
        bool found = false;
        // Only the current schema counts, and the name is compared exactly, while PostgreSQL folds
        // unquoted table names to lower case.
        run("SELECT 1 FROM information_schema.tables WHERE table_schema = current_schema() AND table_name = ?",
            {SqlValue::of(name)}, [&](const std::vector<SqlValue> &) { found = true; });
        return found;
    }

private:
    std::string message() const
    {
        // PQconnectdb returns null only when it cannot allocate the connection object.
        std::string why = connection_ ? PQerrorMessage(connection_) : "out of memory";
        while (!why.empty() && (why.back() == '\n' || why.back() == ' '))
            why.pop_back();
        return why;
    }

    std::string shown_;
    PGconn *connection_ = nullptr;
};

} // namespace

// Connects before returning, so a failure arrives as an Error and never as a null pointer.
std::unique_ptr<Catalog::Store> open_postgresql(const std::string &url)
{
    return std::make_unique<PostgresqlStore>(url);
}

} // namespace pxf
