// pxf catalog: the archive's files into a catalogue (SQLite or PostgreSQL),
// reading only those whose identity changed, and the catalogue asked.
//
// Each worker process has its own connection: it looks up a file's
// identity, reads the files that changed, and writes the rows of a group of
// files in one transaction when the runner settles the group, so that a
// file's rows are in whole or not at all, and a report goes out only once
// its rows are committed.
#include <CLI/CLI.hpp>
#include <pxf/catalog.h>
#include <pxf/report_rules.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outputs/standard_output.h"
#include "runner/ordered_run.h"
#include "runner/path_options.h"
#include "runner/progress.h"
#include "runner/run_summary.h"
#include "runner/signal_policy.h"
#include "subcommands/finding_lines.h"
#include "subcommands/header_view.h"
#include "subcommands/info_table.h"
#include "subcommands/keyword_options.h"
#include "subcommands/option_checks.h"
#include "subcommands/subcommands.h"

namespace pxf_command {

namespace {

struct Options {
    std::string database;
    std::vector<std::string> paths;
    FileList list;
    int jobs = core_count();
    bool statistics = false;
    KeywordArgs keywords; // --keywords FILE, --no-keywords
    std::vector<std::string> where, keys;
    std::string format = "text";
};

// What a report's out says of its file: the first letter.
constexpr char added = 'n', changed = 'c', unchanged = 'u', gone = 'g', not_catalogued = 'e', not_written = 'w';

// The catalogue's files a group at a time: as many as a transaction
// commits in a few milliseconds, few enough that a killed run loses little.
constexpr std::size_t files_per_commit = 512;

std::string shown_database(const Options &options, const pxf::Error &error);

// A process's side of the run: its connection, opened in the process that
// uses it (never one inherited through a fork), and the changes of the
// reports that wait for their settle, in their order.
class CatalogWriter {
public:
    CatalogWriter(const Options &options, std::int64_t run, const pxf::CatalogOptions &made, RunKeywords &keywords)
        : options_(options), run_(run), made_(made), keywords_(keywords)
    {
    }

    Report work(const Item &item)
    {
        Report r;
        r.file = item.path;
        changes_.emplace_back();
        if (!item.error.empty())
            return failed(r, finding_line(item.path, file_error(item.error, item.error_code())));
        try {
            // The file's keywords by the map in force for it (its night's).
            std::string warnings;
            pxf::CatalogOptions made = made_;
            const std::shared_ptr<const pxf::KeywordMap> map = keywords_.map_for(item.path, warnings);
            made.map = map.get();
            made.map_identity = keywords_.identity_for(item.path);
            r.err += warnings;
            pxf::CatalogChange &change = changes_.back() = connection().change_of(item.path, made, cache_);
            using Kind = pxf::CatalogChange::Kind;
            if (change.file && change.file->is_folder() && pxf::is_folder_given(item)) {
                change = {};
                r.directory = true;
                return r;
            }
            r.out = change.kind == Kind::added ? added
                : change.kind == Kind::changed ? changed
                : change.kind == Kind::unchanged ? unchanged
                                                 : gone;
            r.kind = change.kind == Kind::unchanged ? ReportKind::up_to_date : ReportKind::done;
            // A path gone that the catalogue does not have is its error
            // (the settle says which).
            if (change.kind == Kind::gone && !change.findings.empty())
                r.err += finding_line(item.path, change.findings.front()) + "\n";
            return r;
        } catch (const pxf::Error &error) {
            changes_.back() = {};
            return written_not(r, error);
        }
    }

    // Commits the changes of the reports, or makes them failed reports.
    void settle(std::vector<Report> &reports)
    {
        if (changes_.size() != reports.size())
            throw std::logic_error("pxf catalog: the changes and the reports of a group differ in number");
        try {
            pxf::Catalog &catalog = connection();
            catalog.begin();
            try {
                for (std::size_t i = 0; i < reports.size(); ++i)
                    if (!catalog.apply(changes_[i], run_)) {
                        reports[i].out = not_catalogued;
                        reports[i].kind = ReportKind::failed;
                    } else if (changes_[i].kind == pxf::CatalogChange::Kind::gone) {
                        reports[i].err.clear();
                    }
                catalog.commit();
            } catch (...) {
                catalog.rollback();
                throw;
            }
        } catch (const pxf::Error &error) {
            for (std::size_t i = 0; i < reports.size(); ++i)
                if (changes_[i].kind != pxf::CatalogChange::Kind::none)
                    written_not(reports[i], error);
        }
        changes_.clear();
    }

private:
    static Report failed(Report &r, const std::string &line)
    {
        r.out = not_catalogued;
        r.kind = ReportKind::failed;
        r.err = line + "\n";
        return r;
    }

    Report written_not(Report &r, const pxf::Error &error)
    {
        r.out = not_written;
        r.kind = ReportKind::failed;
        r.err = shown_database(options_, error) + ": error: " + shown_name(r.file) + " is not catalogued: "
            + error.text() + " [" + std::string(code_of(CommandCode::catalog_not_written)) + "]\n";
        return r;
    }

    pxf::Catalog &connection()
    {
        if (!catalog_ || pid_ != getpid()) {
            // One inherited from the parent is left as it is: closing it
            // here would touch the parent's locks.
            (void)catalog_.release();
            catalog_ = std::make_unique<pxf::Catalog>(pxf::Catalog::open(options_.database));
            pid_ = getpid();
        }
        return *catalog_;
    }

    const Options &options_;
    std::int64_t run_;
    const pxf::CatalogOptions &made_;
    RunKeywords &keywords_;
    pxf::ValueCache cache_;
    std::unique_ptr<pxf::Catalog> catalog_;
    pid_t pid_ = 0;
    std::vector<pxf::CatalogChange> changes_;
};

struct Counts {
    pxf::CatalogCounts of;
    std::size_t not_catalogued = 0, not_written = 0;
};

// The folders among the paths given, whose files the run no longer finds
// are gone.
std::vector<std::string> folders_of(const std::vector<std::string> &paths)
{
    std::vector<std::string> folders;
    for (const std::string &path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            folders.push_back(pxf::catalog_path(path));
    }
    return folders;
}

// The catalogue as messages name it: as the library shows it (a URL
// without its password), else as given.
std::string shown_database(const Options &options, const pxf::Error &error)
{
    return shown_name(error.file().empty() ? options.database : error.file());
}

int fail_run(const Options &options, const pxf::Error &error)
{
    flush_out();
    std::fprintf(stderr, "%s: error: %s\n", shown_database(options, error).c_str(), shown_name(error.text()).c_str());
    return 2;
}

int run_catalog(const Options &options)
{
    RunKeywords keywords(options.keywords);
    pxf::CatalogOptions made;
    made.statistics = options.statistics;
    made.check.program = &pxf::vorne_pxf_rules;
    const std::vector<std::string> folders = folders_of(options.paths);
    std::int64_t run = 0;
    try {
        // Closed before the workers start: each opens its own.
        pxf::Catalog catalog = pxf::Catalog::open(options.database);
        run = catalog.begin_run();
    } catch (const pxf::Error &error) {
        return fail_run(options, error);
    }
    CatalogWriter writer(options, run, made, keywords);
    Pace pace;
    pace.settle = [&writer](std::vector<Report> &reports) { writer.settle(reports); };
    pace.group = files_per_commit;
    pace.files_per_record = 0;
    const Work work = [&writer](const Item &item) { return writer.work(item); };
    const Work lost = [](const Item &item) {
        Report r;
        r.out = not_catalogued;
        r.kind = ReportKind::failed;
        r.file = item.path;
        r.err = finding_line(item.path, file_error("the catalogue's rows of this file did not finish: its worker "
                                                   "process ended; they are not written",
                                                   CommandCode::catalog_not_finished))
            + "\n";
        return r;
    };
    Counts counts;
    const std::unique_ptr<Items> items = items_of(options.paths, options.list);
    RunEnd end;
    {
        Progress progress("catalog", items->most_items());
        end = run_in_order(*items, options.jobs, work, lost, [&](const Report &r) {
            if (!r.err.empty()) {
                progress.clear();
                flush_out();
                std::fwrite(r.err.data(), 1, r.err.size(), stderr);
            }
            switch (r.out.empty() ? ' ' : r.out[0]) {
            case added: ++counts.of.added; break;
            case changed: ++counts.of.changed; break;
            case unchanged: ++counts.of.unchanged; break;
            case gone: ++counts.of.gone; break;
            case not_written: ++counts.not_written; break;
            case not_catalogued: ++counts.not_catalogued; break;
            default: break;
            }
            progress.step();
        }, pace);
    }
    const bool whole = end.signal == 0 && end.all_found;
    try {
        pxf::Catalog catalog = pxf::Catalog::open(options.database);
        catalog.begin();
        // Only a run that found every file knows which are gone.
        if (whole)
            for (const std::string &folder : folders)
                counts.of.gone += catalog.mark_gone_below(folder, run);
        catalog.end_run(run, counts.of.added, counts.of.changed, counts.of.gone, counts.of.unchanged, end.signal != 0);
        catalog.commit();
    } catch (const pxf::Error &error) {
        return fail_run(options, error);
    }
    write_out(pxf::catalog_summary(counts.of, counts.not_catalogued + counts.not_written) + "\n");
    if (end.signal != 0) {
        write_out(interrupted_line(end, static_cast<std::size_t>(counts.of.files()) + counts.not_catalogued
                                            + counts.not_written));
        flush_out();
        end_by(end.signal);
    }
    if (counts.not_written > 0)
        return 2;
    return listing_status(counts.not_catalogued > 0);
}

std::string unescaped_path(const pxf::TableValue &value)
{
    return pxf::catalog_bytes(value.text);
}

int run_query(const Options &options)
{
    std::vector<pxf::CatalogCondition> where;
    try {
        for (const std::string &text : options.where)
            where.push_back(pxf::catalog_condition(text));
    } catch (const pxf::Error &error) {
        throw CLI::ValidationError("--where", shown_name(error.text()));
    }
    const bool paths = options.format == "paths";
    const std::vector<std::string> keys = paths ? std::vector<std::string>{"path"}
        : options.keys.empty()                  ? pxf::default_catalog_keys()
                                                : options.keys;
    const std::string error = pxf::table_keys_error(keys);
    if (!error.empty())
        throw CLI::ValidationError("--key", error);
    try {
        pxf::Catalog catalog = pxf::Catalog::open(options.database, true);
        std::optional<TableOutput> table;
        if (!paths)
            table.emplace(keys, options.format);
        const char end = options.list.null ? '\0' : '\n';
        catalog.query(where, keys, [&](const std::vector<pxf::TableValue> &row) {
            if (table) {
                table->write(row);
                return;
            }
            std::string line = unescaped_path(row[0]);
            line += end;
            write_out(line);
        });
        if (table)
            table->finish();
    } catch (const pxf::Error &error) {
        // A key or a value the catalogue cannot compare is the command
        // line's fault; the rest, the database's.
        if (error.file().empty())
            throw CLI::ValidationError("--where", shown_name(error.text()));
        return fail_run(options, error);
    }
    return 0;
}

} // namespace

void add_catalog_command(CLI::App &app, int &status)
{
    auto options = std::make_shared<Options>();
    CLI::App *command = app.add_subcommand(
        "catalog", "Put PXF files into a catalogue (SQLite, or a postgresql:// URL), reading only those that "
                   "changed; without PATH, ask it (--where, -k).");
    command->add_option("DB", options->database, "The catalogue: a file, or a postgresql:// URL")->required();
    add_path_options(*command, options->paths, options->list, "PATH",
                     "A PXF file, or a directory searched for *.pxf");
    command->add_option("-j,--jobs", options->jobs, "Read N files at a time (default: the cores)")
        ->check(whole_number_from_one())
        ->option_text("N");
    command->add_flag("--stats", options->statistics,
                      "Also the statistics of every whole image (pixel count, minimum, maximum, median, mean, "
                      "standard deviation, MAD sigma, 3-sigma clipped figures)");
    add_keyword_options(*command, options->keywords, "");
    command->add_option("--where", options->where,
                        "Ask: the files whose KEY compares so with VALUE (KEY=VALUE, !=, <, <=, >, >=); repeatable, "
                        "all must hold")
        ->option_text("KEY=VALUE")
        ->allow_extra_args(false);
    command->add_option("-k,--key", options->keys,
                        "Ask: a column (path, verdict, size, width, findings, ... or a keyword, EXPTIME); repeatable")
        ->option_text("KEY")
        ->allow_extra_args(false);
    command->add_option("--format", options->format,
                        "Ask: text (the default), csv, jsonl, or paths (one path a line, for --files-from; with "
                        "--null each ends with a NUL byte)")
        ->check(CLI::IsMember({"text", "csv", "jsonl", "paths"}));
    command->callback([options, command, &status] {
        const bool asks = !options->where.empty() || !options->keys.empty() || command->count("--format") > 0;
        const bool files = !options->paths.empty() || !options->list.from.empty();
        if (asks && files)
            throw CLI::ValidationError("--where", "a run either catalogues files (PATH, --files-from) or asks the "
                                                  "catalogue (--where, -k, --format), not both");
        if (!files) {
            if (options->statistics || !options->keywords.map_file.empty() || options->keywords.none)
                throw CLI::ValidationError("--stats", "--stats and --keywords are for a run that catalogues files");
            status = run_query(*options);
            return;
        }
        check_path_options(options->paths, options->list, "PATH");
        status = run_catalog(*options);
    });
}

} // namespace pxf_command
