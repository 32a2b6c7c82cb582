// pxf sheet: a web page of a night, DIR/index.html, with a row per file
// (its thumbnail, key values, findings and statistics), a plot of the night
// and a large view of each image with its histogram.  A later run over the
// same folder makes anew only the rows of files that are new or changed.
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "subcommands/subcommands.h"
#include "subcommands/export_image.h"
#include "subcommands/finding_lines.h"
#include "subcommands/header_view.h"
#include "subcommands/option_checks.h"
#include "runner/ordered_run.h"
#include "outputs/output_file.h"
#include "runner/progress.h"
#include "runner/run_summary.h"
#include "runner/signal_policy.h"
#include "outputs/standard_output.h"
#include "sheet/sheet_frame.h"
#include "sheet/sheet_page.h"
#include "runner/run_items.h"
#include "writers/writers.h"

namespace pxf_command {

namespace {

using nlohmann::json;

struct SheetOptions {
    std::vector<std::string> paths;
    std::string output;
    int jobs = 1;
    KeywordArgs keywords;
};

// A row's member that carries the warnings of its worker to standard
// error, no part of the page.
constexpr const char warnings_member[] = "map_warnings";

bool is_directory(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

int fail(const std::string &name, const std::string &text, const std::string &code = {})
{
    std::fprintf(stderr, "%s\n", finding_line(name, file_error(text, code)).c_str());
    return 1;
}

// The folder and those of its pictures, each opened once and made when
// missing; nothing when the folder is someone else's, whose files the
// sheet would replace or mix its own with.  Throws PageError.
std::optional<SheetFolders> open_folders(const std::string &path)
{
    SheetFolders folders{path, sheet_folder(path), nullptr, nullptr};
    if (!take_folder(folders.root))
        return std::nullopt;
    folders.thumbs = sheet_folder(path + "thumbs");
    folders.large = sheet_folder(path + "large");
    return folders;
}

// The files of every path in the order of the paths and, below a folder,
// of the walk; a path that could not be searched is an item with its error.
std::vector<Item> files_of(const std::vector<std::string> &paths)
{
    std::vector<Item> files;
    for (const Item &item : expand_paths(paths)) {
        if (item.error.empty() && pxf::is_folder_given(item)) {
            for (const Item &inner : expand_paths({item.path + "/"}))
                files.push_back(inner);
        } else {
            files.push_back(item);
        }
    }
    return files;
}

json error_row(const std::string &path, const Finding &finding)
{
    json row = {{"file", json_text(path).value}, {"id", picture_id(path)}, {"source", nullptr},
                {"errors", json::array()}, {"warnings", json::array()}, {"pictures", false}};
    row["errors"].push_back({{"line", 0}, {"code", finding.code}, {"text", json_text(finding.text).value}});
    return row;
}

bool exists(const OutputFolder &folder, const std::string &name)
{
    struct stat status;
    return fstatat(folder.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

// An earlier row that still holds for the file: same identity, made with
// the same map and cards (keywords), and its pictures still there.
bool still_holds(const json &earlier, const json &identity, const std::string &keywords, const SheetFolders &folders)
{
    if (identity.is_null() || earlier.value("source", json()) != identity)
        return false;
    // Of an earlier night.js, which need not be as pxf wrote it.
    const auto made_with = earlier.find(keywords_member);
    const bool has_text = made_with != earlier.end() && made_with->is_string();
    if ((has_text ? made_with->get<std::string>() : std::string()) != keywords)
        return false;
    if (!earlier.value("pictures", false))
        return true;
    const std::string id = earlier.value("id", "");
    return exists(*folders.thumbs, id + ".png") && exists(*folders.large, id + ".png");
}

// The pictures of earlier rows that no row of this run shows; each earlier
// row's id is one that a sheet made (earlier_night).
void remove_stale_pictures(const SheetFolders &folders, const json &earlier_rows, const std::vector<json> &rows)
{
    std::set<std::string> shown;
    for (const json &row : rows)
        if (row.value("pictures", false))
            shown.insert(row.value("id", ""));
    for (const json &row : earlier_rows) {
        const std::string id = row.value("id", "");
        if (!row.value("pictures", false) || shown.count(id) != 0)
            continue;
        unlinkat(folders.thumbs->fd(), (id + ".png").c_str(), 0);
        unlinkat(folders.large->fd(), (id + ".png").c_str(), 0);
    }
}

std::string utc_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// The page's title: the folder of the night when one folder is given.
std::string title_of(const std::vector<std::string> &paths)
{
    if (paths.size() == 1 && is_directory(paths.front())) {
        std::string name = paths.front();
        while (name.size() > 1 && name.back() == '/')
            name.pop_back();
        return json_text(name.substr(name.rfind('/') + 1)).value;
    }
    return std::to_string(paths.size()) + " paths";
}

// Each worker's pictures that wait for the settle of its group, in order.
std::vector<std::string> waiting;

void settle(std::vector<Report> &reports)
{
    const std::vector<std::string> errors = OutputFile::settle_deferred();
    std::size_t next = 0;
    for (Report &report : reports) {
        bool failed = false;
        for (int i = 0; i < report.deferred && next < errors.size(); ++i, ++next) {
            if (errors[next].empty())
                continue;
            report.err += finding_line(waiting[next], file_error(errors[next])) + '\n';
            failed = true;
        }
        if (failed)
            report.kind = ReportKind::failed;
    }
    waiting.clear();
}

// The rows of a run: each file's, and whether it is an earlier one kept.
struct Plan {
    std::vector<json> rows;
    std::vector<bool> kept;
    // For a path given again, the place of its first; npos for the rest.
    std::vector<std::size_t> first;
    std::vector<std::string> to_make;
    std::map<std::string, std::size_t> place_of; // by path, as it is given
};

// Each file's row: an earlier one that still holds, or one to make.  An
// earlier row is found by its id, which its whole path, byte for byte,
// makes, and not by the page's text of its name, which may stand for
// several.
Plan plan_of(const std::vector<Item> &files, const std::optional<json> &earlier, const SheetFolders &folders,
             RunKeywords &keywords)
{
    std::map<std::string, const json *> earlier_rows;
    if (earlier)
        for (const json &row : (*earlier)["rows"])
            earlier_rows.emplace(row["id"].get<std::string>(), &row);
    Plan plan;
    plan.rows.resize(files.size());
    plan.kept.resize(files.size(), false);
    plan.first.resize(files.size(), std::string::npos);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Item &item = files[i];
        if (!item.error.empty()) {
            plan.rows[i] = error_row(item.path, file_error(item.error, item.error_code()));
            continue;
        }
        const auto [at, first] = plan.place_of.emplace(item.path, i);
        if (!first) {
            plan.first[i] = at->second;
            continue;
        }
        const auto found = earlier_rows.find(picture_id(item.path));
        if (found == earlier_rows.end()) {
            plan.to_make.push_back(item.path);
            continue;
        }
        std::string made_with = "?"; // a map that does not parse: the row is made anew, and says so
        try {
            made_with = keywords.identity_for(item.path);
        } catch (const pxf::Error &) {
        }
        if (still_holds(*found->second, source_identity(item.path), made_with, folders)) {
            plan.rows[i] = *found->second;
            plan.kept[i] = true;
            continue;
        }
        plan.to_make.push_back(item.path);
    }
    return plan;
}

int run_sheet(const SheetOptions &options)
{
    std::string folder = options.output;
    if (folder.empty())
        throw CLI::ValidationError("--output", "names no folder");
    if (folder.back() != '/')
        folder += '/';
    SheetFolders folders;
    try {
        const std::optional<SheetFolders> opened = open_folders(folder);
        if (!opened) {
            fail(folder, "holds other files and is no sheet's folder; give a new or empty folder, or that of an "
                         "earlier sheet");
            return 2;
        }
        folders = *opened;
        png_writer();
    } catch (const PageError &error) {
        return fail(error.path, error.what(), error.code);
    } catch (const ExportError &error) {
        return fail(folder, error.what(), error.code);
    }
    std::string warning;
    const std::optional<json> earlier = earlier_night(*folders.root, warning);
    if (!warning.empty())
        std::fprintf(stderr, "%s\n", finding_line(folder + "night.js", file_warning(warning)).c_str());
    const std::vector<Item> files = files_of(options.paths);
    RunKeywords keywords(options.keywords);
    Plan plan = plan_of(files, earlier, folders, keywords);

    pxf::ValueCache cache;
    const auto work = [&](const Item &item) {
        FrameSheet sheet = sheet_frame(item.path, folders, cache, keywords);
        if (!sheet.warnings.empty())
            sheet.row[warnings_member] = sheet.warnings;
        const std::string id = sheet.row["id"];
        if (sheet.deferred >= 1)
            waiting.push_back(folder + "thumbs/" + id + ".png");
        if (sheet.deferred >= 2)
            waiting.push_back(folder + "large/" + id + ".png");
        Report report;
        report.out = sheet.row.dump(-1, ' ', false, json::error_handler_t::replace);
        report.err = sheet.err;
        report.kind = ReportKind::done;
        report.deferred = sheet.deferred;
        report.file = item.path;
        return report;
    };
    const auto lost = [](const Item &item) {
        Report report;
        report.out = error_row(item.path, file_error("its row was not made: its worker process ended")).dump();
        report.file = item.path;
        return report;
    };
    Pace pace;
    pace.files_per_record = 1;
    pace.settle = settle;
    pace.group = OutputFile::most_deferred / 2;
    bool failed = false;
    RunEnd end;
    {
        Progress progress("sheet", plan.to_make.size());
        end = run_in_order(plan.to_make, options.jobs, work, lost, [&](const Report &report) {
            json row = json::parse(report.out, nullptr, false);
            if (row.is_discarded() || !row.is_object())
                return;
            if (report.kind == ReportKind::failed)
                row["pictures"] = false;
            if (row.contains(warnings_member)) {
                std::fputs(row[warnings_member].get<std::string>().c_str(), stderr);
                row.erase(warnings_member);
            }
            std::fputs(report.err.c_str(), stderr);
            failed = failed || !report.err.empty();
            // By the path as it is given: the row's own text of it is the
            // page's, valid UTF-8 whatever the name's bytes.
            const auto found = plan.place_of.find(report.file);
            if (found != plan.place_of.end())
                plan.rows[found->second] = std::move(row);
            progress.step();
        }, pace);
    }
    // A path given again shows its first's row, made or kept as that one
    // was (check, info and export take such a path as often as it is given).
    for (std::size_t i = 0; i < files.size(); ++i)
        if (plan.first[i] != std::string::npos) {
            plan.rows[i] = plan.rows[plan.first[i]];
            plan.kept[i] = plan.kept[plan.first[i]];
        }
    // An interrupted run keeps the rows it has; a row missing otherwise is a
    // file that the walk found anew in a folder, which has no place: the
    // rows are those of the plan.
    std::vector<json> rows;
    std::size_t unchanged = 0, with_errors = 0, with_warnings = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (plan.rows[i].is_null()) {
            if (end.signal != 0)
                continue;
            plan.rows[i] = error_row(files[i].path, file_error("its row was not made"));
        }
        unchanged += plan.kept[i];
        rows.push_back(std::move(plan.rows[i]));
        with_errors += !rows.back().value("errors", json::array()).empty();
        with_warnings += !rows.back().value("warnings", json::array()).empty();
    }

    if (earlier)
        remove_stale_pictures(folders, (*earlier)["rows"], rows);
    const json night = {{"program", "pxf " PXF_VERSION}, {"made", utc_now()}, {"title", title_of(options.paths)},
                        {"rows", rows}};
    try {
        write_page(folders, night);
    } catch (const PageError &error) {
        fail(error.path, error.what(), error.code);
        if (end.signal != 0)
            end_by(end.signal);
        return 1;
    }
    write_out(std::to_string(rows.size()) + (rows.size() == 1 ? " file" : " files") + " (" +
              std::to_string(rows.size() - unchanged) + " made, " + std::to_string(unchanged) + " unchanged), " +
              std::to_string(with_errors) + " with errors, " + std::to_string(with_warnings) + " with warnings: " +
              shown_name(folder) + "index.html\n");
    if (end.signal != 0) {
        // Every file was found before the run: those not done are the rest.
        end.not_done = files.size() - rows.size();
        end.all_found = true;
        write_out(interrupted_line(end, rows.size()));
        end_by(end.signal);
    }
    return listing_status(failed || with_errors > 0);
}

} // namespace

void add_sheet_command(CLI::App &app, int &status)
{
    auto options = std::make_shared<SheetOptions>();
    CLI::App *command = app.add_subcommand(
        "sheet", "Write a web page of a night: a row per file with its thumbnail, key values, findings and "
                 "statistics, a plot of the night, and each image large with its histogram.");
    command->add_option("PATH", options->paths, "A PXF file, or a directory searched for *.pxf")->required();
    command->add_option("-o,--output", options->output,
                        "DIR/: the folder of the page, DIR/index.html; a later run into it makes anew only "
                        "the rows of new or changed files")
        ->required();
    command->add_option("-j,--jobs", options->jobs, "make N rows at a time (default: the cores)")
        ->check(whole_number_from_one())
        ->option_text("N");
    add_keyword_options(*command, options->keywords,
                        "the value of the column of KEY (DATE-OBS, EXPTIME, FILTER, AIRMASS, CCD-TEMP) for every "
                        "file, over the lines'");
    options->jobs = core_count();
    command->callback([options, &status] { status = run_sheet(*options); });
}

} // namespace pxf_command
