#include "sheet_page.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "export_image.h"
#include "output_file.h"
#include "sheet_assets.h"

namespace pxf_command {

namespace {

constexpr const char night_file[] = "night.js";
// Both the text written before the rows and the mark by which earlier_night knows its own file: a
// change here makes the sheets already written count as holding no rows.
constexpr const char night_start[] = "// The rows of a sheet of pxf, one per file, for index.html.\nvar pxfNight = ";

// A file of a Debian package and where the sheet puts it: a folder below
// the sheet's and a name.
struct Library {
    const char *from;
    const char *folder;
    const char *name;
};

// Each folder named here must also be in the list that write_page opens, since it looks them up
// with at(), which throws for an unknown one. The css and images folders stay side by side as in
// the package, which keeps relative paths between them valid.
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

// Takes over fd and closes it once the reading ends; a negative one, from a failed open, gives
// nothing and leaves errno as open set it. Zero bytes read means the end, while an error drops
// what was gathered, so a part of a file never passes for the whole. An empty file gives an empty
// string, not nothing.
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
    // O_NONBLOCK keeps the open from waiting for a writer when the name belongs to a FIFO.
    return read_all(openat(folder.fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
}

// Leaves bytes to be put under name by the settle of the page, unless the
// file holds them already, so that a later run rewrites only what changed.
void write_file(const std::shared_ptr<const OutputFolder> &folder, const std::string &name, const std::string &bytes,
                std::vector<std::string> &written)
{
    // A missing or unreadable file gives nothing, which equals no string, not even an empty one,
    // so it is written.
    if (file_bytes(*folder, name) == bytes)
        return;
    OutputFile output(folder, name, true);
    output.write(bytes.data(), bytes.size());
    output.defer();
    // Pushed once for each defer(), in the same order: settle_page finds the name of a failed file
    // by its index.
    written.push_back(folder->path() + "/" + name);
}

// The page's files become durable with one sync, then take their names in
// the order they were written: index.html last.
void settle_page(const std::vector<std::string> &written)
{
    // Entry i of the errors is taken as the outcome of written[i], so no file deferred elsewhere
    // may still be waiting when the page's own are deferred.
    const std::vector<std::string> errors = OutputFile::settle_deferred();
    for (std::size_t i = 0; i < errors.size() && i < written.size(); ++i)
        if (!errors[i].empty())
            throw ExportError(written[i] + ": " + errors[i]);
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
    // A link counts as an entry itself, even one whose target is missing.
    return fstatat(folder.fd(), name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

bool holds_sheet(const OutputFolder &folder)
{
    return has_entry(folder, "index.html") && has_entry(folder, night_file);
}

bool is_empty(const OutputFolder &folder)
{
    // Opening "." anew gives the listing a descriptor and a read position of its own: closedir()
    // closes it and the folder's descriptor stays open.
    const int fd = openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0)
            close(fd);
        // A folder that cannot be listed counts as not empty.
        return false;
    }
    bool empty = true;
    while (const dirent *entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            empty = false;
    closedir(dir);
    return empty;
}

std::optional<nlohmann::json> earlier_night(const OutputFolder &folder)
{
    const std::optional<std::string> bytes = file_bytes(folder, night_file);
    if (!bytes || bytes->rfind(night_start, 0) != 0)
        return std::nullopt;
    // The last brace closes the object and leaves out the ";" and newline after it. The opening
    // text holds no brace, so one that is found lies after it.
    const std::size_t end = bytes->rfind('}');
    if (end == std::string::npos)
        return std::nullopt;
    const std::size_t start = sizeof night_start - 1;
    nlohmann::json night = nlohmann::json::parse(bytes->begin() + static_cast<std::ptrdiff_t>(start),
                                                 bytes->begin() + static_cast<std::ptrdiff_t>(end) + 1, nullptr,
                                                 false);
    // The order matters: value() throws on anything but an object, so the type is tested first.
    if (night.is_discarded() || !night.is_object() || night.value("program", "") != "pxf " PXF_VERSION ||
        !night.contains("rows") || !night["rows"].is_array())
        return std::nullopt;
    return night;
}

void write_page(const SheetFolders &folders, const nlohmann::json &night)
{
    // Each folder of the libraries opened once, made when missing, each
    // after the one it is in.
    std::map<std::string, std::shared_ptr<const OutputFolder>> opened;
    std::vector<std::string> written;
    for (const char *name : {"lib", "lib/css", "lib/images", "lib/copyright"})
        opened[name] = OutputFolder::open(folders.path + name, true);
    for (const Library &library : libraries) {
        const std::optional<std::string> bytes = file_bytes(library.from);
        if (!bytes)
            throw ExportError(std::string("cannot read ") + library.from + ": " + std::strerror(errno) +
                              " (it comes with Debian's libjs-jquery, libjs-jquery-datatables and libjs-chart.js)");
        write_file(opened.at(library.folder), library.name, *bytes, written);
    }
    write_file(folders.root, "sheet.js", sheet_script, written);
    write_file(folders.root, "sheet.css", sheet_style, written);
    write_file(folders.root, night_file, night_start + script_literal(night) + ";\n", written);
    write_file(folders.root, "index.html", sheet_html, written);
    settle_page(written);
}

} // namespace pxf_command
