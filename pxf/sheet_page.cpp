#include "sheet_page.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "export_image.h"
#include "output_file.h"
#include "sheet_assets.h"

namespace pxf_command {

namespace {

constexpr const char night_file[] = "night.js";
constexpr const char night_start[] = "// The rows of a sheet of pxf, one per file, for index.html.\nvar pxfNight = ";

// A file of a Debian package and where the sheet puts it.
struct Library {
    const char *from;
    const char *to;
};

const Library libraries[] = {
    {PXF_JAVASCRIPT_DIR "/jquery/jquery.min.js", "lib/jquery.min.js"},
    {PXF_JAVASCRIPT_DIR "/jquery-datatables/jquery.dataTables.min.js", "lib/jquery.dataTables.min.js"},
    {PXF_JAVASCRIPT_DIR "/jquery-datatables/css/jquery.dataTables.min.css", "lib/css/jquery.dataTables.min.css"},
    {PXF_JAVASCRIPT_DIR "/jquery-datatables/images/sort_asc.png", "lib/images/sort_asc.png"},
    {PXF_JAVASCRIPT_DIR "/jquery-datatables/images/sort_desc.png", "lib/images/sort_desc.png"},
    {PXF_JAVASCRIPT_DIR "/jquery-datatables/images/sort_both.png", "lib/images/sort_both.png"},
    {PXF_JAVASCRIPT_DIR "/jquery-datatables/images/sort_asc_disabled.png", "lib/images/sort_asc_disabled.png"},
    {PXF_JAVASCRIPT_DIR "/jquery-datatables/images/sort_desc_disabled.png", "lib/images/sort_desc_disabled.png"},
    {PXF_JAVASCRIPT_DIR "/chart.js/chart.min.js", "lib/chart.min.js"},
    {PXF_DOC_DIR "/libjs-jquery/copyright", "lib/copyright/libjs-jquery"},
    {PXF_DOC_DIR "/libjs-jquery-datatables/copyright", "lib/copyright/libjs-jquery-datatables"},
    {PXF_DOC_DIR "/libjs-chart.js/copyright", "lib/copyright/libjs-chart.js"},
};

std::optional<std::string> file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return bytes.str();
}

// Puts bytes at target unless it holds them already, so that a later run
// rewrites only what changed.
void write_file(const std::string &target, const std::string &bytes)
{
    if (file_bytes(target) == bytes)
        return;
    OutputFile output(target, true);
    output.write(bytes.data(), bytes.size());
    output.commit();
}

} // namespace

const char *const sheet_folders[] = {"thumbs", "large", "lib", "lib/css", "lib/images", "lib/copyright", nullptr};

bool holds_sheet(const std::string &folder)
{
    struct stat status;
    return lstat((folder + "index.html").c_str(), &status) == 0 &&
           lstat((folder + night_file).c_str(), &status) == 0;
}

std::optional<nlohmann::json> earlier_night(const std::string &folder)
{
    const std::optional<std::string> bytes = file_bytes(folder + night_file);
    if (!bytes || bytes->rfind(night_start, 0) != 0)
        return std::nullopt;
    const std::size_t end = bytes->rfind('}');
    if (end == std::string::npos)
        return std::nullopt;
    const std::size_t start = sizeof night_start - 1;
    nlohmann::json night = nlohmann::json::parse(bytes->begin() + static_cast<std::ptrdiff_t>(start),
                                                 bytes->begin() + static_cast<std::ptrdiff_t>(end) + 1, nullptr,
                                                 false);
    if (night.is_discarded() || !night.is_object() || night.value("program", "") != "pxf " PXF_VERSION ||
        !night.contains("rows") || !night["rows"].is_array())
        return std::nullopt;
    return night;
}

void write_page(const std::string &folder, const nlohmann::json &night)
{
    for (const Library &library : libraries) {
        const std::optional<std::string> bytes = file_bytes(library.from);
        if (!bytes)
            throw ExportError(std::string("cannot read ") + library.from + ": " + std::strerror(errno) +
                              " (it comes with Debian's libjs-jquery, libjs-jquery-datatables and libjs-chart.js)");
        write_file(folder + library.to, *bytes);
    }
    write_file(folder + "sheet.js", sheet_script);
    write_file(folder + "sheet.css", sheet_style);
    const std::string rows = night.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    write_file(folder + night_file, night_start + rows + ";\n");
    write_file(folder + "index.html", sheet_html);
}

} // namespace pxf_command
