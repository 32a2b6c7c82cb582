// pxf info: what the reader reads from each file, for people or as JSON.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "findings.h"
#include "header_view.h"
#include "walk.h"

namespace pxf_command {

namespace {

using nlohmann::json;
using pxf::ValueKind;

const char *kind_name(ValueKind kind)
{
    switch (kind) {
    case ValueKind::text: return "text";
    case ValueKind::integer: return "integer";
    case ValueKind::real: return "real";
    case ValueKind::ignored: break;
    }
    return "ignored";
}

// One header line as the reader read it.
struct Row {
    int line;
    std::string name;
    const pxf::HeaderField *field;
    std::string value; // as the report prints it, escaped; "" for an ignored line
};

std::string value_of(const pxf::HeaderField &field)
{
    switch (field.kind) {
    case ValueKind::text: return escaped(text_value(field.text));
    case ValueKind::integer: return std::to_string(*field.integer);
    case ValueKind::real: return real_text(*field.real);
    case ValueKind::ignored: break;
    }
    return "";
}

json json_value(const Row &row)
{
    switch (row.field->kind) {
    case ValueKind::text: return row.value;
    case ValueKind::integer: return *row.field->integer;
    // The number the report prints, which reads back as the same float.
    case ValueKind::real: return std::stod(row.value);
    case ValueKind::ignored: break;
    }
    return nullptr;
}

struct Statistics {
    std::int32_t minimum, maximum;
    double mean, deviation;
};

Statistics statistics_of(const std::vector<std::int32_t> &pixels)
{
    Statistics s{pixels[0], pixels[0], 0, 0};
    double sum = 0;
    for (const std::int32_t p : pixels) {
        s.minimum = std::min(s.minimum, p);
        s.maximum = std::max(s.maximum, p);
        sum += p;
    }
    s.mean = sum / static_cast<double>(pixels.size());
    double squares = 0;
    for (const std::int32_t p : pixels)
        squares += (p - s.mean) * (p - s.mean);
    s.deviation = std::sqrt(squares / static_cast<double>(pixels.size()));
    return s;
}

// Everything info shows of one file.
struct FileInfo {
    std::int64_t size = 0;
    bool directory = false; // a directory to walk instead
    std::vector<Row> rows;
    bool header_read = false; // every line, no malformed value
    std::string error;        // the finding that stopped the read
    std::int64_t image_size = 0, images = 0, after = 0;
    std::vector<Statistics> image_statistics;
    bool has_minimum = false;
    Statistics minimum_statistics{};
};

// The statistics of every whole image and of the per-pixel minimum of
// images 1 and 2.  These are the only reads of pixel bytes.
void read_statistics(FileInfo &info)
{
    const std::int64_t pixels = std::int64_t{pxf::pxf_ints.width} * pxf::pxf_ints.height;
    if (info.images < 1 || pixels <= 0)
        return;
    std::vector<std::int32_t> image(static_cast<std::size_t>(pixels));
    std::vector<std::int32_t> first;
    for (std::int64_t i = 1; i <= info.images; ++i) {
        if (pxf::read_pxf_data(static_cast<std::int32_t>(i), image.data()) != 0)
            return;
        info.image_statistics.push_back(statistics_of(image));
        if (i == 1)
            first = image;
        if (i == 2) {
            for (std::size_t p = 0; p < image.size(); ++p)
                image[p] = std::min(image[p], first[p]);
            info.minimum_statistics = statistics_of(image);
            info.has_minimum = true;
        }
    }
}

FileInfo file_info(const Item &item, bool with_statistics)
{
    FileInfo info;
    if (!item.error.empty()) {
        info.error = finding_line(item.path, {0, true, item.error});
        return info;
    }
    pxf::HeaderTrace trace;
    pxf::open_pxf_file(item.path.data(), static_cast<std::int32_t>(item.path.size()), trace);
    info.directory = is_given_directory(item, trace.not_regular);
    if (info.directory)
        return info;
    if (trace.open_error != 0 || trace.not_regular) {
        info.error = finding_line(item.path, header_findings(trace).front());
        return info;
    }
    info.size = trace.file_size;
    for (int i = 0; i < pxf::header_lines; ++i) {
        const pxf::HeaderField &field = pxf::header_fields[i];
        if (trace.lines[i].error != 0) {
            // vorne_pxf stops here; so does the listing.
            for (const Finding &finding : header_findings(trace))
                if (finding.line == i + 1 && finding.error)
                    info.error = finding_line(item.path, finding);
            break;
        }
        info.rows.push_back({i + 1, escaped(line_name(trace.lines[i])), &field, value_of(field)});
    }
    info.header_read = info.error.empty();
    if (info.header_read) {
        info.image_size = pxf::pxf_image_size();
        info.images = pxf::count_pxf_images();
        info.after = bytes_after_images(trace);
        if (with_statistics)
            read_statistics(info);
    }
    pxf::close_pxf_file();
    return info;
}

std::string printed(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char *format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string statistics_text(const std::string &what, const Statistics &s)
{
    return printed("  %-20s min %d, max %d, mean %.6g, standard deviation %.6g\n", what.c_str(),
                   s.minimum, s.maximum, s.mean, s.deviation);
}

std::string text_form(const Item &item, const FileInfo &info)
{
    std::string out = shown_name(item.path) + "\n";
    out += printed("  size                 %lld bytes\n", static_cast<long long>(info.size));
    if (info.header_read) {
        out += printed("  image                %d x %d pixels of \"%s\" (%d bits), %lld bytes\n",
                       pxf::pxf_ints.width, pxf::pxf_ints.height,
                       escaped(text_value(pxf::pxf_chars.pixel_type)).c_str(), pxf::pxf_ints.pixel_bits,
                       static_cast<long long>(info.image_size));
        out += printed("  images               %lld whole, %lld bytes after them\n",
                       static_cast<long long>(info.images), static_cast<long long>(info.after));
    }
    std::size_t name_width = 4;
    for (const Row &row : info.rows)
        name_width = std::max(name_width, row.name.size());
    out += printed("  line  %-*s  %-7s  %-10s  value\n", static_cast<int>(name_width), "name", "kind", "field");
    for (const Row &row : info.rows) {
        std::string line = printed("  %4d  %-*s  %-7s  %-10s  ", row.line, static_cast<int>(name_width),
                                   row.name.c_str(), kind_name(row.field->kind), row.field->name)
            + row.value;
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
    }
    for (std::size_t i = 0; i < info.image_statistics.size(); ++i)
        out += statistics_text("image " + std::to_string(i + 1), info.image_statistics[i]);
    if (info.has_minimum)
        out += statistics_text("minimum of 1 and 2", info.minimum_statistics);
    return out;
}

json statistics_json(const Statistics &s)
{
    return {{"minimum", s.minimum}, {"maximum", s.maximum}, {"mean", s.mean}, {"standard_deviation", s.deviation}};
}

json json_form(const Item &item, const FileInfo &info, bool with_statistics)
{
    json file = {{"file", item.path}};
    if (info.rows.empty() && !info.error.empty()) {
        file["error"] = info.error;
        return file;
    }
    file["size"] = info.size;
    if (info.header_read) {
        file["width"] = pxf::pxf_ints.width;
        file["height"] = pxf::pxf_ints.height;
        file["pixel_type"] = escaped(text_value(pxf::pxf_chars.pixel_type));
        file["pixel_bits"] = pxf::pxf_ints.pixel_bits;
        file["image_size"] = info.image_size;
        file["images"] = info.images;
        file["bytes_after_images"] = info.after;
    }
    json header = json::array();
    for (const Row &row : info.rows)
        header.push_back({{"line", row.line}, {"name", row.name}, {"kind", kind_name(row.field->kind)},
                          {"field", row.field->name}, {"value", json_value(row)}});
    file["header"] = header;
    if (!info.error.empty())
        file["error"] = info.error;
    if (with_statistics && info.header_read) {
        json images = json::array();
        for (const Statistics &s : info.image_statistics)
            images.push_back(statistics_json(s));
        file["image_statistics"] = images;
        file["minimum_of_1_and_2"] = info.has_minimum ? statistics_json(info.minimum_statistics) : json();
    }
    return file;
}

struct Options {
    std::vector<std::string> paths;
    bool json = false;
    bool statistics = false;
};

int run_info(const Options &options)
{
    const auto report = [&options](const Item &item) {
        const FileInfo info = file_info(item, options.statistics);
        Report r;
        r.directory = info.directory;
        if (r.directory)
            return r;
        r.kind = info.error.empty() ? 0 : 1;
        if (!info.error.empty())
            r.err = info.error + "\n";
        if (options.json)
            r.out = json_form(item, info, options.statistics)
                        .dump(2, ' ', false, json::error_handler_t::replace);
        else if (!info.rows.empty() || info.error.empty())
            r.out = text_form(item, info);
        return r;
    };
    bool failed = false;
    bool first = true;
    JsonArray array(options.json);
    // One file at a time: info is for people, and statistics read every pixel.
    run_in_order(options.paths, 1, report, report, [&](const Report &r) {
        if (options.json)
            array.next();
        else if (!first && !r.out.empty())
            write_out("\n");
        if (!r.out.empty())
            first = false;
        write_out(r.out);
        flush_out();
        std::fwrite(r.err.data(), 1, r.err.size(), stderr);
        failed = failed || r.kind != 0;
    });
    array.close();
    return listing_status(failed);
}

} // namespace

void add_info_command(CLI::App &app, int &status)
{
    auto options = std::make_shared<Options>();
    CLI::App *command = app.add_subcommand(
        "info", "List what the reader reads from PXF files: sizes, images and the 37 header lines.");
    command->add_option("PATH", options->paths, "A PXF file, or a directory searched for *.pxf")
        ->required();
    command->add_flag("--json", options->json, "Write one JSON document instead of tables");
    command->add_flag("--stats", options->statistics,
                      "Add the minimum, maximum, mean and standard deviation of every whole image");
    command->callback([options, &status] { status = run_info(*options); });
}

} // namespace pxf_command
