#include "sheet/sheet_page.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "subcommands/export_image.h"
#include "outputs/output_file.h"
#include "sheet/sheet_assets.h"

namespace pxf_command {

namespace {

constexpr const char night_file[] = "night.js";
constexpr const char night_start[] = "// The rows of a sheet of pxf, one per file, for index.html.\nvar pxfNight = ";
// The mark of a sheet's folder and what it says.
constexpr const char mark_file[] = ".pxf-sheet";
constexpr const char mark_text[] = "This folder is a sheet of pxf sheet, which writes into it again when asked.\n";

// A file of a Debian package and where the sheet puts it: a folder below
// the sheet's and a name.
struct Library {
    const char *from;
    const char *folder;
    const char *name;
};

const Library libraries[] = {
    {PXF_JAVASCRIPT_DIR "/jquery/jquery.min.js", "lib", "jquery.min.js"},
    {PXF_JAVASCRIPT_DIR "/jquery-datatables/jquery.dataTables.min.js", "lib", "jquery.dataTables.min.js"},
    {PXF_JAVASCRIPT_DIR "/jquery-datatables/css/jquery.dataTables.min.css", "lib/css", "jquery.dataTables.min.css"},
    {PXF_JAVASCRIPT_DIR "/jquery-datatables/images/sort_asc.png", "lib/images", "sort_asc.png"},
    {PXF_JAVASCRIPT_DIR "/jquery-datatables/images/sort_desc.png", "lib/images", "sort_desc.png"},
    {PXF_JAVASCRIPT_DIR "/jquery-datatables/images/sort_both.png", "lib/images", "sort_both.png"},
    {PXF_JAVASCRIPT_DIR "/jquery-datatables/images/sort_asc_disabled.png", "lib/images", "sort_asc_disabled.png"},
    {PXF_JAVASCRIPT_DIR "/jquery-datatables/images/sort_desc_disabled.png", "lib/images", "sort_desc_disabled.png"},
    {PXF_JAVASCRIPT_DIR "/chart.js/chart.min.js", "lib", "chart.min.js"},
    {PXF_DOC_DIR "/libjs-jquery/copyright", "lib/copyright", "libjs-jquery"},
    {PXF_DOC_DIR "/libjs-jquery-datatables/copyright", "lib/copyright", "libjs-jquery-datatables"},
    {PXF_DOC_DIR "/libjs-chart.js/copyright", "lib/copyright", "libjs-chart.js"},
};

std::optional<std::string> read_all(int fd)
{
    if (fd < 0)
        return std::nullopt;
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            const bool whole = got == 0;
            close(fd);
            return whole ? std::optional<std::string>(std::move(bytes)) : std::nullopt;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

std::optional<std::string> file_bytes(const std::string &path)
{
    return read_all(open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// A regular file of the folder, never through a link.
std::optional<std::string> file_bytes(const OutputFolder &folder, const std::string &name)
{
    return read_all(openat(folder.fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
}

// The path of name in the folder, for messages.
std::string path_in(const OutputFolder &folder, const std::string &name)
{
    const std::string &path = folder.path();
    return path + (!path.empty() && path.back() == '/' ? "" : "/") + name;
}

// Leaves bytes to be put under name by the settle of the page, unless the
// file holds them already, so that a later run rewrites only what changed.
void write_file(const std::shared_ptr<const OutputFolder> &folder, const std::string &name, const std::string &bytes,
                std::vector<std::string> &written)
{
    if (file_bytes(*folder, name) == bytes)
        return;
    try {
        OutputFile output(folder, name, true);
        output.write(bytes.data(), bytes.size());
        output.defer();
    } catch (const ExportError &error) {
        throw PageError(path_in(*folder, name), error);
    }
    written.push_back(path_in(*folder, name));
}

// The page's files become durable with one sync, then take their names in
// the order they were written: index.html last.
void settle_page(const std::vector<std::string> &written)
{
    const std::vector<std::string> errors = OutputFile::settle_deferred();
    for (std::size_t i = 0; i < errors.size() && i < written.size(); ++i)
        if (!errors[i].empty())
            throw PageError(written[i], ExportError(errors[i]));
}

// The rows as a script's literal that stays data even inside a <script>
// element of a page: no "<" (of "</script>" or "<!--") and no line or
// paragraph separator, at which engines before 2019 end a string.  JSON
// has these only inside strings, where their escapes mean the same.
std::string script_literal(const nlohmann::json &night)
{
    const std::string json = night.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string literal;
    literal.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (json[i] == '<') {
            literal += "\\u003c";
        } else if (json.compare(i, 3, "\xe2\x80\xa8") == 0 || json.compare(i, 3, "\xe2\x80\xa9") == 0) {
            literal += json[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            literal += json[i];
        }
    }
    return literal;
}

bool has_entry(const OutputFolder &folder, const char *name)
{
    struct stat status;
    return fstatat(folder.fd(), name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// The page of a sheet that an earlier pxf made before it marked its
// folders: a night.js of its own beside index.html.
bool holds_earlier_page(const OutputFolder &folder)
{
    if (!has_entry(folder, "index.html"))
        return false;
    const std::optional<std::string> bytes = file_bytes(folder, night_file);
    return bytes && bytes->rfind(night_start, 0) == 0;
}

bool is_empty(const OutputFolder &folder)
{
    const int fd = openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    bool empty = true;
    while (const dirent *entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            empty = false;
    closedir(dir);
    return empty;
}

const nlohmann::json *member(const nlohmann::json &row, const char *name)
{
    const auto found = row.find(name);
    return found == row.end() ? nullptr : &*found;
}

// An id that a sheet made, and so a name it may remove.
bool own_id(const std::string &id)
{
    return !id.empty() && id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.") ==
                              std::string::npos && id[0] != '.';
}

bool holds_findings(const nlohmann::json *list)
{
    return list != nullptr && list->is_array() &&
           std::all_of(list->begin(), list->end(), [](const nlohmann::json &f) { return f.is_object(); });
}

bool holds_sides(const nlohmann::json *pair)
{
    return pair != nullptr && pair->is_array() && pair->size() == 2 && (*pair)[0].is_number_unsigned() &&
           (*pair)[1].is_number_unsigned();
}

// Whether an earlier row is one that a run may keep and read: the members
// that it is found, counted and removed by, and those the page needs for
// its pictures, each of the type that sheet_frame gives it.
bool sheet_row(const nlohmann::json &row)
{
    if (!row.is_object())
        return false;
    const nlohmann::json *file = member(row, "file"), *id = member(row, "id"), *source = member(row, "source"),
                         *pictures = member(row, "pictures");
    if (file == nullptr || !file->is_string() || id == nullptr || !id->is_string() ||
        !own_id(id->get<std::string>()) || source == nullptr || !(source->is_null() || source->is_object()) ||
        pictures == nullptr || !pictures->is_boolean() || !holds_findings(member(row, "errors")) ||
        !holds_findings(member(row, "warnings")))
        return false;
    return !pictures->get<bool>() || (holds_sides(member(row, "thumbnail")) && holds_sides(member(row, "large")));
}

} // namespace

std::shared_ptr<const OutputFolder> sheet_folder(const std::string &path)
{
    try {
        return OutputFolder::open(path, true);
    } catch (const ExportError &error) {
        throw PageError(path, error);
    }
}

bool take_folder(const std::shared_ptr<const OutputFolder> &folder)
{
    if (file_bytes(*folder, mark_file) == std::string(mark_text))
        return true;
    const bool earlier_page = holds_earlier_page(*folder);
    if (!earlier_page && !is_empty(*folder))
        return false;
    // Synced and in place before anything else is written, so that all a
    // run leaves is in a marked folder.  A sheet's page beside a mark of
    // other bytes is the sheet's: its mark is made anew (pxf sheet has no
    // --force that the export's "exists" would ask for).
    try {
        OutputFile mark(folder, mark_file, earlier_page);
        mark.write(mark_text, sizeof mark_text - 1);
        mark.commit();
    } catch (const ExportError &error) {
        throw PageError(path_in(*folder, mark_file), error);
    }
    return true;
}

std::optional<nlohmann::json> earlier_night(const OutputFolder &folder, std::string &warning)
{
    warning.clear();
    const std::optional<std::string> bytes = file_bytes(folder, night_file);
    if (!bytes)
        return std::nullopt;
    const char not_rows[] = "is not the rows of a sheet as pxf writes them; every row is made anew";
    const std::size_t start = sizeof night_start - 1;
    const std::size_t end = bytes->rfind('}');
    if (bytes->rfind(night_start, 0) != 0 || end == std::string::npos || end < start) {
        warning = not_rows;
        return std::nullopt;
    }
    nlohmann::json night = nlohmann::json::parse(bytes->begin() + static_cast<std::ptrdiff_t>(start),
                                                 bytes->begin() + static_cast<std::ptrdiff_t>(end) + 1, nullptr,
                                                 false);
    if (night.is_discarded() || !night.is_object()) {
        warning = not_rows;
        return std::nullopt;
    }
    // A sheet of another version is made anew in silence: its rows may
    // hold other values.
    const nlohmann::json *program = member(night, "program");
    if (program == nullptr || *program != "pxf " PXF_VERSION)
        return std::nullopt;
    const nlohmann::json *rows = member(night, "rows");
    if (rows == nullptr || !rows->is_array()) {
        warning = not_rows;
        return std::nullopt;
    }
    for (std::size_t i = 0; i < rows->size(); ++i)
        if (!sheet_row((*rows)[i])) {
            warning = "row " + std::to_string(i + 1) + " is not a row of a sheet as pxf writes it; every row is "
                      "made anew";
            return std::nullopt;
        }
    return night;
}

void write_page(const SheetFolders &folders, const nlohmann::json &night)
{
    // Each folder of the libraries opened once, made when missing, each
    // after the one it is in.
    std::map<std::string, std::shared_ptr<const OutputFolder>> opened;
    std::vector<std::string> written;
    for (const char *name : {"lib", "lib/css", "lib/images", "lib/copyright"})
        opened[name] = sheet_folder(folders.path + name);
    for (const Library &library : libraries) {
        const std::optional<std::string> bytes = file_bytes(library.from);
        if (!bytes)
            throw PageError(library.from, ExportError(std::string("cannot read it: ") + std::strerror(errno) +
                                                      " (it comes with Debian's libjs-jquery, "
                                                      "libjs-jquery-datatables and libjs-chart.js)"));
        write_file(opened.at(library.folder), library.name, *bytes, written);
    }
    write_file(folders.root, "sheet.js", sheet_script, written);
    write_file(folders.root, "sheet.css", sheet_style, written);
    write_file(folders.root, "nightlog.js", sheet_nightlog, written);
    write_file(folders.root, "viewer.js", sheet_viewer, written);
    write_file(folders.root, night_file, night_start + script_literal(night) + ";\n", written);
    write_file(folders.root, "index.html", sheet_html, written);
    settle_page(written);
}

} // namespace pxf_command
