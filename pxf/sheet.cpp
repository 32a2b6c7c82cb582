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
#include <set>

#include "commands.h"
#include "export_image.h"
#include "findings.h"
#include "header_view.h"
#include "option_checks.h"
#include "ordered_run.h"
#include "output_file.h"
#include "progress.h"
#include "standard_output.h"
#include "sheet_frame.h"
#include "sheet_page.h"
#include "walk.h"
#include "writers.h"

namespace pxf_command {

namespace {

using nlohmann::json;

struct SheetOptions {
    std::vector<std::string> paths;
    std::string output;
    int jobs = 1;
};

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
// missing.  A folder that holds other files than a sheet's is left alone:
// the sheet would mix its files with them.  Throws ExportError.
SheetFolders open_folders(const std::string &path)
{
    SheetFolders folders{path, OutputFolder::open(path, true), nullptr, nullptr};
    if (!holds_sheet(*folders.root) && !is_empty(*folders.root))
        throw ExportError("holds other files and no sheet; give a new or empty folder, or that of an earlier sheet");
    folders.thumbs = OutputFolder::open(path + "thumbs", true);
    folders.large = OutputFolder::open(path + "large", true);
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

// An earlier row that still holds for the file: same identity, and its
// pictures still there.
bool still_holds(const json &earlier, const json &identity, const SheetFolders &folders)
{
    if (identity.is_null() || earlier.value("source", json()) != identity)
        return false;
    if (!earlier.value("pictures", false))
        return true;
    const std::string id = earlier.value("id", "");
    return exists(*folders.thumbs, id + ".png") && exists(*folders.large, id + ".png");
}

// An id that a sheet made, and so a name it may remove.
bool own_id(const std::string &id)
{
    return !id.empty() && id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.") ==
                              std::string::npos && id[0] != '.';
}

// The pictures of earlier rows that no row of this run shows.
void remove_stale_pictures(const SheetFolders &folders, const json &earlier_rows, const std::vector<json> &rows)
{
    std::set<std::string> shown;
    for (const json &row : rows)
        if (row.value("pictures", false))
            shown.insert(row.value("id", ""));
    for (const json &row : earlier_rows) {
        const std::string id = row.value("id", "");
        if (!row.value("pictures", false) || shown.count(id) != 0 || !own_id(id))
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
        for (int i = 0; i < report.kind && next < errors.size(); ++i, ++next) {
            if (errors[next].empty())
                continue;
            report.err += finding_line(waiting[next], file_error(errors[next])) + '\n';
            failed = true;
        }
        if (failed)
            report.kind = -1;
    }
    waiting.clear();
}

int run_sheet(const SheetOptions &options)
{
    std::string folder = options.output;
    if (folder.empty())
        return fail("-o", "names no folder");
    if (folder.back() != '/')
        folder += '/';
    SheetFolders folders;
    try {
        folders = open_folders(folder);
        png_writer();
    } catch (const ExportError &error) {
        return fail(folder, error.what(), error.code);
    }
    const std::optional<json> earlier = earlier_night(*folders.root);
    std::map<std::string, json> earlier_rows;
    if (earlier)
        for (const json &row : (*earlier)["rows"])
            if (row.is_object() && row.contains("file") && row["file"].is_string())
                earlier_rows.emplace(row["file"].get<std::string>(), row);

    // Each file's row: an earlier one that still holds, or one to make.
    const std::vector<Item> files = files_of(options.paths);
    std::vector<json> rows(files.size());
    std::vector<std::string> to_make;
    std::map<std::string, std::size_t> place_of;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Item &item = files[i];
        if (!item.error.empty()) {
            rows[i] = error_row(item.path, file_error(item.error, item.error_code()));
            continue;
        }
        const auto found = earlier_rows.find(json_text(item.path).value);
        if (found != earlier_rows.end() && still_holds(found->second, source_identity(item.path), folders)) {
            rows[i] = found->second;
            continue;
        }
        if (place_of.emplace(item.path, i).second)
            to_make.push_back(item.path);
        else
            rows[i] = error_row(item.path, file_error("is given more than once; its row is the first"));
    }

    pxf::ValueCache cache;
    const auto work = [&](const Item &item) {
        FrameSheet sheet = sheet_frame(item.path, folders, cache);
        const std::string id = sheet.row["id"];
        if (sheet.deferred >= 1)
            waiting.push_back(folder + "thumbs/" + id + ".png");
        if (sheet.deferred >= 2)
            waiting.push_back(folder + "large/" + id + ".png");
        Report report;
        report.out = sheet.row.dump(-1, ' ', false, json::error_handler_t::replace);
        report.err = sheet.err;
        report.kind = sheet.deferred;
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
    std::size_t made = 0;
    bool failed = false;
    {
        Progress progress("sheet", to_make.size());
        run_in_order(to_make, options.jobs, work, lost, [&](const Report &report) {
            json row = json::parse(report.out, nullptr, false);
            if (row.is_discarded() || !row.is_object())
                return;
            if (report.kind < 0)
                row["pictures"] = false;
            std::fputs(report.err.c_str(), stderr);
            failed = failed || !report.err.empty();
            const auto found = place_of.find(row.value("file", ""));
            if (found != place_of.end())
                rows[found->second] = std::move(row);
            ++made;
            progress.step();
        }, pace);
    }
    // A file that the walk found anew in a folder has no place: the rows
    // are those of the plan.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].is_null())
            rows[i] = error_row(files[i].path, file_error("its row was not made"));

    if (earlier)
        remove_stale_pictures(folders, (*earlier)["rows"], rows);
    std::size_t with_errors = 0, with_warnings = 0;
    for (const json &row : rows) {
        with_errors += !row.value("errors", json::array()).empty();
        with_warnings += !row.value("warnings", json::array()).empty();
    }
    const json night = {{"program", "pxf " PXF_VERSION}, {"made", utc_now()}, {"title", title_of(options.paths)},
                        {"rows", rows}};
    try {
        write_page(folders, night);
    } catch (const ExportError &error) {
        return fail(folder + "index.html", error.what());
    }
    write_out(std::to_string(rows.size()) + (rows.size() == 1 ? " file" : " files") + " (" + std::to_string(made) +
              " made, " + std::to_string(rows.size() - made) + " unchanged), " + std::to_string(with_errors) +
              " with errors, " + std::to_string(with_warnings) + " with warnings: " + shown_name(folder) +
              "index.html\n");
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
    options->jobs = core_count();
    command->callback([options, &status] { status = run_sheet(*options); });
}

} // namespace pxf_command
