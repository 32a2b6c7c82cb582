#include "sheet/sheet_frame.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <pxf/keywords.h>
#include <pxf/statistics.h>
#include <pxf/table.h>

#include "subcommands/export_image.h"
#include "subcommands/finding_lines.h"
#include "subcommands/header_view.h"
#include "outputs/output_file.h"
#include "sheet/sheet_values.h"
#include "writers/stretch.h"
#include "writers/writers.h"

namespace pxf_command {

namespace {

using nlohmann::json;

// Text for the page: valid UTF-8 whatever the bytes.
std::string page_text(const std::string &bytes)
{
    return json_text(bytes).value;
}

json optional_text(const std::optional<std::string> &text)
{
    return text ? json(page_text(*text)) : json();
}

json finding_of(const Finding &finding)
{
    return {{"line", finding.line}, {"code", finding.code}, {"text", page_text(finding.text)}};
}

// A malformed value that leaves the frame usable is a warning here: the
// frame is shown and pictured, its cell marked.
void add_finding(json &row, const Finding &finding, bool usable = false)
{
    if (usable && pxf::value_error(finding)) {
        row["warnings"].push_back(finding_of(pxf::value_warning(finding)));
        return;
    }
    row[finding.error() ? "errors" : "warnings"].push_back(finding_of(finding));
}

// The marks of the values the sheet shows, by the table's rule: the code
// of the finding about the line a value comes from, or would.
json marks_of(const std::string &path, const pxf::File &file, const std::vector<Finding> &findings)
{
    static const std::pair<const char *, const char *> shown[] = {
        {"date", "DATE-OBS"}, {"exposure", "EXPTIME"}, {"filter", "FILTER"},
        {"airmass", "AIRMASS"}, {"temperature", "CCD-TEMP"}};
    pxf::TableSources sources{path, &file, &findings};
    json marks = json::object();
    for (const auto &[field, key] : shown)
        if (std::string mark = pxf::table_value(key, sources).mark; !mark.empty())
            marks[field] = mark;
    return marks;
}

// Image 1 as 32-bit values, whatever the pixels' own type.
std::vector<std::int32_t> first_image(const pxf::File &file)
{
    const std::size_t count = static_cast<std::size_t>(file.header().pixels());
    std::vector<std::int32_t> pixels(count);
    pxf::read_image_widened(file, 1, pixels.data(), count);
    return pixels;
}

// The robust statistics of image 1 (those of pxf info --stats), from the
// pixels in memory.
json statistics_row(const std::vector<std::int32_t> &pixels, const pxf::Header &header, const pxf::KeywordMap *map)
{
    const auto source = [&pixels](std::int64_t first, std::int32_t count, std::int32_t *dest) {
        std::copy_n(pixels.begin() + first, count, dest);
        return true;
    };
    const std::optional<pxf::Statistics> s = pxf::statistics_of(static_cast<std::int64_t>(pixels.size()),
                                                                header.pixel_bits(), source,
                                                                pxf::saturation_level(header, map));
    if (!s)
        return json();
    return {{"median", s->median}, {"mean", s->mean}, {"std", s->deviation}, {"min", s->minimum},
            {"max", s->maximum}, {"mad_sigma", s->mad_sigma}, {"clipped_mean", s->clipped.mean},
            {"clipped_median", s->clipped.median}, {"clipped_std", s->clipped.deviation},
            {"saturated", s->saturated ? json(*s->saturated) : json()}};
}

// The grey levels of a picture no wider or higher than side: each pixel
// the mean of a block of factor x factor pixels (fewer at the right and
// bottom edges), stretched by levels onto 0 ... 255.
struct Picture {
    std::int32_t width, height, factor;
    std::vector<std::int32_t> greys;
};

// The grey level of every pixel: for values of 16 bits or fewer through a
// table of each value's level, which saves a division a pixel.
void stretch_all(const std::vector<std::int32_t> &pixels, Levels range, Levels levels, std::vector<std::int32_t> &greys)
{
    const std::int64_t low = range.low, span = std::int64_t{range.high} - low + 1;
    if (span > std::int64_t{1} << 16 || span * 4 > static_cast<std::int64_t>(pixels.size()) + (1 << 12)) {
        std::transform(pixels.begin(), pixels.end(), greys.begin(),
                       [levels](std::int32_t v) { return static_cast<std::int32_t>(stretched(v, levels, 255)); });
        return;
    }
    std::vector<std::int32_t> table(static_cast<std::size_t>(span));
    for (std::int64_t i = 0; i < span; ++i)
        table[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(
            stretched(static_cast<std::int32_t>(low + i), levels, 255));
    std::transform(pixels.begin(), pixels.end(), greys.begin(),
                   [&table, low](std::int32_t v) { return table[static_cast<std::size_t>(v - low)]; });
}

// range: the lowest and the highest value of the pixels.
Picture picture_of(const std::vector<std::int32_t> &pixels, std::int32_t width, std::int32_t height, int side,
                   Levels range, Levels levels)
{
    const std::int32_t factor = std::max<std::int32_t>(1, (std::max(width, height) + side - 1) / side);
    Picture picture{(width + factor - 1) / factor, (height + factor - 1) / factor, factor, {}};
    picture.greys.resize(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height));
    if (factor == 1) {
        stretch_all(pixels, range, levels, picture.greys);
        return picture;
    }
    std::vector<std::int64_t> sums(static_cast<std::size_t>(picture.width));
    std::vector<std::uint32_t> block_of(static_cast<std::size_t>(width));
    for (std::int32_t x = 0; x < width; ++x)
        block_of[static_cast<std::size_t>(x)] = static_cast<std::uint32_t>(x / factor);
    for (std::int32_t by = 0; by < picture.height; ++by) {
        std::fill(sums.begin(), sums.end(), 0);
        const std::int32_t rows = std::min(factor, height - by * factor);
        for (std::int32_t y = by * factor; y < by * factor + rows; ++y) {
            const std::int32_t *row = pixels.data() + std::int64_t{y} * width;
            for (std::int32_t x = 0; x < width; ++x)
                sums[block_of[static_cast<std::size_t>(x)]] += row[x];
        }
        for (std::int32_t bx = 0; bx < picture.width; ++bx) {
            const std::int64_t count = std::int64_t{rows} * std::min(factor, width - bx * factor);
            const auto mean = static_cast<std::int32_t>(std::llround(static_cast<double>(sums[static_cast<std::size_t>(bx)]) /
                                                                     static_cast<double>(count)));
            picture.greys[static_cast<std::size_t>(by) * static_cast<std::size_t>(picture.width) +
                          static_cast<std::size_t>(bx)] = static_cast<std::int32_t>(stretched(mean, levels, 255));
        }
    }
    return picture;
}

// Writes the picture to target, left for the batch's settle; throws
// ExportError.
void write_picture(const std::string &path, const std::shared_ptr<const OutputFolder> &folder,
                   const std::string &name, const Picture &picture, Levels levels)
{
    std::string image = "image 1, zscale from " + std::to_string(levels.low) + " to " + std::to_string(levels.high);
    if (picture.factor > 1)
        image += ", each pixel the mean of " + std::to_string(picture.factor) + " x " + std::to_string(picture.factor);
    const Raster raster{picture.width, picture.height, 8, 1};
    OutputFile output(folder, name, true);
    png_writer()(output, raster, picture.greys.data(), Greys{Stretch::none, 8, true}, {},
                 provenance_of(path, image));
    output.defer();
}

std::uint64_t path_hash(const std::string &path)
{
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (const char c : path) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// Whether the header lets image 1 be read as an image to look at: as for
// an export, no error but a count of images that falls short, and sides
// that are not negative.
bool image_readable(const pxf::Header &header, const std::vector<Finding> &findings)
{
    for (const Finding &finding : findings)
        if (finding.error() && !finding.is(pxf::FindingCode::missing_images) && !pxf::value_error(finding))
            return false;
    return header.width() > 0 && header.height() > 0 && header.images() >= 1 && header.pixel_bits() != 0;
}

void add_pictures(FrameSheet &sheet, const pxf::File &file, const SheetFolders &out, const pxf::KeywordMap *map)
{
    const pxf::Header &header = file.header();
    json &row = sheet.row;
    std::vector<std::int32_t> pixels;
    try {
        pixels = first_image(file);
    } catch (const pxf::Error &error) {
        add_finding(row, file_error(error.text(), CommandCode::image_unreadable));
        return;
    } catch (const std::bad_alloc &) {
        add_finding(row, file_error("not enough memory for an image of " + std::to_string(header.width()) + " x " +
                                    std::to_string(header.height()) + " pixels"));
        return;
    }
    row["statistics"] = statistics_row(pixels, header, map);
    const Levels levels = zscale_levels(pixels.data(), pixels.size());
    const auto extremes = std::minmax_element(pixels.begin(), pixels.end());
    const Levels range{*extremes.first, *extremes.second};
    row["histogram"] = histogram_of(pixels, range, levels);
    row["levels"] = {levels.low, levels.high};
    const std::string id = row["id"];
    try {
        const Picture thumbnail = picture_of(pixels, header.width(), header.height(), thumbnail_side, range, levels);
        write_picture(file.path(), out.thumbs, id + ".png", thumbnail, levels);
        ++sheet.deferred;
        const Picture large = picture_of(pixels, header.width(), header.height(), large_side, range, levels);
        write_picture(file.path(), out.large, id + ".png", large, levels);
        ++sheet.deferred;
        row["thumbnail"] = {thumbnail.width, thumbnail.height};
        row["large"] = {large.width, large.height};
        row["pictures"] = true;
    } catch (const ExportError &error) {
        sheet.err += finding_line(out.path + (sheet.deferred == 0 ? "thumbs/" : "large/") + id + ".png",
                                  file_error(error.what(), error.code)) + '\n';
    }
}

} // namespace

// At most this many bins of equal whole width, over the levels of the
// pictures and as far again as half their span on each side (within the
// values there are): the sky and where the picture cuts it, with the
// pixels beyond counted apart.
constexpr std::int64_t histogram_bins = 100;

json histogram_of(const std::vector<std::int32_t> &pixels, Levels range, Levels levels)
{
    const std::int64_t margin = (std::int64_t{levels.high} - levels.low) / 2;
    const std::int64_t low = std::max<std::int64_t>(range.low, levels.low - margin);
    const std::int64_t high = std::min<std::int64_t>(range.high, levels.high + margin);
    const std::int64_t span = high - low + 1;
    const std::int64_t width = (span + histogram_bins - 1) / histogram_bins;
    std::vector<std::int64_t> counts(static_cast<std::size_t>((span + width - 1) / width), 0);
    // The last bin as wide as the others.
    const std::int64_t top = low + static_cast<std::int64_t>(counts.size()) * width - 1;
    std::int64_t below = 0, above = 0;
    const auto count = [&](auto &bins, auto bin_of) {
        for (const std::int32_t value : pixels) {
            if (value < low)
                ++below;
            else if (value > top)
                ++above;
            else
                ++bins[bin_of(static_cast<std::size_t>(value - low))];
        }
    };
    const auto step = static_cast<std::size_t>(width);
    if (width == 1 || top - low >= std::int64_t{1} << 20) {
        count(counts, [step](std::size_t offset) { return offset / step; });
    } else {
        // A count per value, then per bin: no division a pixel.
        std::vector<std::uint32_t> values(static_cast<std::size_t>(top - low + 1), 0);
        count(values, [](std::size_t offset) { return offset; });
        for (std::size_t i = 0; i < values.size(); ++i)
            counts[i / step] += values[i];
    }
    return {{"low", low}, {"width", width}, {"counts", counts}, {"below", below}, {"above", above}};
}

std::string picture_id(const std::string &path)
{
    std::string name = path.substr(path.rfind('/') + 1);
    if (name.size() > 4 && (name.compare(name.size() - 4, 4, ".pxf") == 0 || name.compare(name.size() - 4, 4, ".PXF") == 0))
        name.resize(name.size() - 4);
    std::string id;
    for (const char c : name.substr(0, 48)) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.';
        id += safe ? c : '_';
    }
    char hash[20];
    std::snprintf(hash, sizeof hash, "-%016llx", static_cast<unsigned long long>(path_hash(path)));
    return id + hash;
}

json source_identity(const std::string &path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return json();
    const auto nanoseconds = [](const timespec &t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    return {{"device", static_cast<std::uint64_t>(status.st_dev)},
            {"inode", static_cast<std::uint64_t>(status.st_ino)},
            {"size", static_cast<std::int64_t>(status.st_size)},
            {"changed", nanoseconds(status.st_mtim)},
            {"status_changed", nanoseconds(status.st_ctim)}};
}

FrameSheet sheet_frame(const std::string &path, const SheetFolders &out, pxf::ValueCache &cache,
                       RunKeywords &keywords)
{
    FrameSheet sheet;
    json &row = sheet.row;
    // Looked at before the read: a file that changes during it changes
    // again after, and a later run makes its row anew.
    row["source"] = source_identity(path);
    row["file"] = page_text(path);
    row["id"] = picture_id(path);
    row["errors"] = json::array();
    row["warnings"] = json::array();
    row["pictures"] = false;
    try {
        const pxf::File file = pxf::File::open(path, cache);
        const pxf::Header &header = file.header();
        const std::vector<Finding> findings = file.check(cache);
        for (const Finding &finding : findings)
            add_finding(row, finding, header.value_stop_line() == 0);
        std::shared_ptr<const pxf::KeywordMap> map;
        // What gave the row's keywords: another map or other cards make it
        // anew (plan_of); "?" for a map that does not parse.
        row[keywords_member] = "?";
        try {
            map = keywords.map_for(path, sheet.warnings);
            row[keywords_member] = keywords.identity_for(path);
        } catch (const pxf::Error &error) {
            // Its night's map does not parse: the row says so, its values
            // are the table's.
            add_finding(row, file_error(shown_name(error.what()), "keyword-map"));
        }
        for (const Finding &finding : pxf::keyword_findings(header, map.get()))
            add_finding(row, finding);
        const FrameValues values = frame_values(header, map.get(), &keywords.cards());
        row["date"] = optional_text(values.date);
        row["time"] = values.time ? json(*values.time) : json();
        row["exposure"] = optional_text(values.exposure);
        row["filter"] = optional_text(values.filter);
        row["airmass"] = optional_text(values.airmass);
        row["temperature"] = optional_text(values.temperature);
        row["marks"] = marks_of(path, file, findings);
        row["size"] = header.file_size();
        if (header.value_stop_line() == 0) {
            row["width"] = header.width();
            row["height"] = header.height();
            row["pixel_type"] = page_text(header.pixel_type());
            row["images"] = header.images();
        }
        if (image_readable(header, findings))
            add_pictures(sheet, file, out, map.get());
    } catch (const pxf::Error &error) {
        add_finding(row, file_error(error.text(), error.code()));
    }
    return sheet;
}

} // namespace pxf_command
