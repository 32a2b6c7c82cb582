// pxf info: what the reader reads from each file, for people or as JSON.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "findings.h"
#include "header_view.h"
#include "json_writer.h"
#include "pixel_statistics.h"
#include "walk.h"

namespace pxf_command {

namespace {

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
    std::string name; // the line's own bytes
    // Points into pxf::header_fields, whose entries point on to the values, so a row holds no copy
    // and is to be shown before another file is opened.
    const pxf::HeaderField *field;
};

// The value as the tables show it; "" for an ignored line.
std::string shown_value(const pxf::HeaderField &field)
{
    switch (field.kind) {
    case ValueKind::text: return shown_text(text_value(field.text));
    case ValueKind::integer: return std::to_string(*field.integer);
    case ValueKind::real: return real_text(*field.real);
    case ValueKind::ignored: break;
    }
    return "";
}

// Everything info shows of one file.
struct FileInfo {
    // file_info fills this from top to bottom and the two forms print it. A member keeps its
    // default when the read stopped before it, so opened and header_read tell which numbers count.
    std::int64_t size = 0;
    bool opened = false;
    bool directory = false; // a directory to walk instead
    std::vector<Row> rows;
    bool header_read = false; // every line, no malformed value
    // Also set when the header was read whole but the pixels were not.
    std::optional<Finding> error; // the finding that stopped the read
    std::int64_t image_size = 0, images = 0, after = 0;
    std::vector<Statistics> image_statistics;
    std::optional<Statistics> minimum_statistics;
};

PixelSource image_pixels(std::int32_t image)
{
    // The image number is captured by value, but no file is named: the source reads whichever file
    // the reader has open, so it works only until close_pxf_file.
    return [image](std::int64_t first, std::int32_t count, std::int32_t *dest) {
        return pxf::read_pxf_pixels(image, first, count, dest) == 0;
    };
}

// The per-pixel minimum of images 1 and 2.
PixelSource minimum_pixels()
{
    // Holds the pixels of image 2 while dest holds those of image 1. It has room for
    // pixels_per_chunk values, so count must not be larger. Copies of the returned source share
    // this buffer and must not run at the same time.
    auto second = std::make_shared<std::vector<std::int32_t>>(pixels_per_chunk);
    return [second](std::int64_t first, std::int32_t count, std::int32_t *dest) {
        if (!image_pixels(1)(first, count, dest) || !image_pixels(2)(first, count, second->data()))
            return false;
        // dest already holds image 1, so the minimum is taken in place: 7 in image 1 and 4 in
        // image 2 leave 4.
        for (std::int32_t i = 0; i < count; ++i)
            dest[i] = std::min(dest[i], (*second)[static_cast<std::size_t>(i)]);
        return true;
    };
}

Finding unreadable(const std::string &what)
{
    return {0, true, what + " can no longer be read whole: the file shrank since it was opened, or a read failed",
            "image-unreadable"};
}

// The statistics of every whole image and of the per-pixel minimum of
// images 1 and 2.  These are the only reads of pixel bytes.
void read_statistics(FileInfo &info)
{
    // Widened before the product, which could overflow 32 bits: 65536 x 65536 is 4294967296.
    const std::int64_t pixels = std::int64_t{pxf::pxf_ints.width} * pxf::pxf_ints.height;
    if (info.images < 1 || pixels <= 0)
        return;
    const std::int32_t bits = pxf::pxf_ints.pixel_bits;
    for (std::int64_t i = 1; i <= info.images; ++i) {
        const auto image = static_cast<std::int32_t>(i);
        const std::optional<Statistics> s = statistics_of(pixels, bits, image_pixels(image));
        // No statistics means that a read failed. Those of the images before it stay in info and
        // are shown beside the error.
        if (!s) {
            info.error = unreadable("image " + std::to_string(i));
            return;
        }
        info.image_statistics.push_back(*s);
        // Done once image 2 has been read by itself, so a file with a single image has no minimum.
        // It reads both images a second time.
        if (i == 2) {
            info.minimum_statistics = statistics_of(pixels, bits, minimum_pixels());
            if (!info.minimum_statistics)
                info.error = unreadable("image 1 or 2");
        }
    }
}

FileInfo file_info(const Item &item, bool with_statistics)
{
    // The order matters: an item with an error of its own is never opened, a directory is told
    // apart before its failed open can count as an error, and only then is the trace read for what
    // went wrong.
    FileInfo info;
    if (!item.error.empty()) {
        info.error = Finding{0, true, item.error, item_error_code(item)};
        return info;
    }
    pxf::HeaderTrace trace;
    pxf::open_pxf_file(item.path.data(), static_cast<std::int32_t>(item.path.size()), trace);
    info.directory = is_given_directory(item, trace.not_regular);
    if (info.directory)
        return info;
    if (trace.open_error != 0 || trace.not_regular) {
        // front() needs at least one finding, so header_findings must report every case that this
        // condition lets in.
        info.error = header_findings(trace).front();
        return info;
    }
    info.opened = true;
    info.size = trace.file_size;
    // Takes the lines in order and stops at the first with an error, so rows holds just the lines
    // before it.
    for (int i = 0; i < pxf::header_lines; ++i) {
        const pxf::HeaderField &field = pxf::header_fields[i];
        if (trace.lines[i].error != 0) {
            // vorne_pxf stops here; so does the listing.  The finding of
            // the line, else the first error that explains it (a file that
            // is no PXF file, say).
            const std::vector<Finding> findings = header_findings(trace);
            const auto first_error = std::find_if(findings.begin(), findings.end(),
                                                  [](const Finding &f) { return f.error; });
            // The index i starts at 0 and findings count lines from 1, hence i + 1. A finding
            // about this very line wins over an earlier one about something else.
            const auto own = std::find_if(findings.begin(), findings.end(),
                                          [i](const Finding &f) { return f.error && f.about(i + 1); });
            if (own != findings.end() || first_error != findings.end())
                info.error = own != findings.end() ? *own : *first_error;
            break;
        }
        info.rows.push_back({i + 1, line_name(trace.lines[i]), &field});
    }
    // Settled before the statistics are read, so that a failed pixel read sets error but leaves
    // header_read true, and the sizes and images are still shown.
    info.header_read = !info.error;
    if (info.header_read) {
        info.image_size = pxf::pxf_image_size();
        info.images = pxf::count_pxf_images();
        info.after = bytes_after_images(trace);
        if (with_statistics)
            read_statistics(info);
    }
    // Closed only after the statistics, which read pixels from the open file. The forms are made
    // later, from info and the header values that the reader still holds.
    pxf::close_pxf_file();
    return info;
}

// The attribute lets the compiler check the arguments against the format, as it does for printf.
std::string printed(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char *format, ...)
{
    // A longer result is cut to 255 characters. Text of open length, such as a path, a line's name
    // or its value, is therefore joined with + in text_form and not passed through here.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// A median is a whole number or one and a half: both exact in a double.
std::string median_text(double median)
{
    // 12 is printed as "12" and 12.5 as "12.5".
    return printed(median == std::floor(median) ? "%.0f" : "%.1f", median);
}

// The characters of shown text: its bytes but UTF-8's continuation bytes.
std::size_t characters(const std::string &shown)
{
    // A continuation byte has the top bits 10. "é" is C3 A9 in UTF-8: A9 & C0 is 80 and is left
    // out, so the two bytes count as one character.
    return static_cast<std::size_t>(std::count_if(shown.begin(), shown.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string statistics_text(const std::string &what, const Statistics &s)
{
    // %-20s pads by bytes, which is enough here because the labels passed in are plain ASCII.
    return printed("  %-20s %lld pixels, min %d, max %d, median %s, mean %.6g, standard deviation %.6g\n",
                   what.c_str(), static_cast<long long>(s.pixels), s.minimum, s.maximum,
                   median_text(s.median).c_str(), s.mean, s.deviation);
}

std::string text_form(const Item &item, const FileInfo &info)
{
    std::string out = shown_name(item.path) + "\n";
    out += printed("  size                 %lld bytes\n", static_cast<long long>(info.size));
    // Width, height, pixel type and bits come from the reader's shared values and not from info,
    // so they are shown only when the whole header was read.
    if (info.header_read) {
        out += printed("  image                %d x %d pixels of \"%s\" (%d bits), %lld bytes\n",
                       pxf::pxf_ints.width, pxf::pxf_ints.height,
                       shown_text(text_value(pxf::pxf_chars.pixel_type)).c_str(), pxf::pxf_ints.pixel_bits,
                       static_cast<long long>(info.image_size));
        out += printed("  images               %lld whole, %lld bytes after them\n",
                       static_cast<long long>(info.images), static_cast<long long>(info.after));
    }
    // Names padded to the same number of characters, which UTF-8 makes
    // fewer than their bytes.
    std::vector<std::string> names;
    // The width of the heading "name", so that the column is never narrower than its title.
    std::size_t name_width = 4;
    for (const Row &row : info.rows) {
        names.push_back(shown_text(row.name));
        name_width = std::max(name_width, characters(names.back()));
    }
    // Takes a copy to append to. The subtraction cannot go below zero, since name_width is at
    // least 4 and at least the length of each name in the table.
    const auto padded = [name_width](std::string name) {
        return name.append(name_width - characters(name), ' ');
    };
    out += "  line  " + padded("name") + printed("  %-7s  %-10s  value\n", "kind", "field");
    for (std::size_t r = 0; r < info.rows.size(); ++r) {
        const Row &row = info.rows[r];
        std::string line = printed("  %4d  ", row.line) + padded(names[r])
            + printed("  %-7s  %-10s  ", kind_name(row.field->kind), row.field->name) + shown_value(*row.field);
        // An ignored line has an empty value and would end in the blanks of the field column. The
        // line number is there in every row, so something other than a blank is always found.
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
    }
    for (std::size_t i = 0; i < info.image_statistics.size(); ++i)
        out += statistics_text("image " + std::to_string(i + 1), info.image_statistics[i]);
    if (info.minimum_statistics)
        out += statistics_text("minimum of 1 and 2", *info.minimum_statistics);
    return out;
}

void write_statistics(JsonWriter &json, const std::optional<Statistics> &s)
{
    // Writes a value in either case, as the caller has already written the key and a key without a
    // value is not JSON.
    if (!s) {
        json.null();
        return;
    }
    json.begin_object();
    json.key("pixels").number(s->pixels);
    // The braces widen to std::int64_t, because a plain 32-bit int would fit the integer and the
    // double overload of number equally well and not compile.
    json.key("minimum").number(std::int64_t{s->minimum});
    json.key("maximum").number(std::int64_t{s->maximum});
    json.key("median").number(s->median);
    json.key("mean").number(s->mean);
    json.key("standard_deviation").number(s->deviation);
    json.end_object();
}

void write_value(JsonWriter &json, const pxf::HeaderField &field)
{
    // Text writes both members itself and returns; the other kinds go on to a null value_hex, so
    // each line has the same two members. A real goes through its printed text because widening
    // the float would show digits that nobody wrote: 0.1f becomes 0.10000000149011612.
    switch (field.kind) {
    case ValueKind::text:
        json.text_members("value", "value_hex", text_value(field.text));
        return;
    case ValueKind::integer: json.key("value").number(std::int64_t{*field.integer}); break;
    // The number the report prints, which reads back as the same float.
    case ValueKind::real: json.key("value").number(std::strtod(real_text(*field.real).c_str(), nullptr)); break;
    case ValueKind::ignored: json.key("value").null(); break;
    }
    json.key("value_hex").null();
}

// Every file object has the same members, null where the file does not
// tell.
std::string json_form(const Item &item, const FileInfo &info, bool with_statistics)
{
    JsonWriter json(2);
    json.begin_object();
    json.key("file").string(json_text(item.path).value);
    // Writes the key in any case and null for an unknown value. The value is worked out even then,
    // but a number left over in the reader's shared values does not reach the document.
    const auto member = [&](const char *name, bool known, std::int64_t value) {
        json.key(name);
        if (known)
            json.number(value);
        else
            json.null();
    };
    // The size is known as soon as the file is open; the members below need the whole header.
    member("size", info.opened, info.size);
    member("width", info.header_read, pxf::pxf_ints.width);
    member("height", info.header_read, pxf::pxf_ints.height);
    json.key("pixel_type");
    if (info.header_read)
        json.string(json_text(text_value(pxf::pxf_chars.pixel_type)).value);
    else
        json.null();
    member("pixel_bits", info.header_read, pxf::pxf_ints.pixel_bits);
    member("image_size", info.header_read, info.image_size);
    member("images", info.header_read, info.images);
    member("bytes_after_images", info.header_read, info.after);
    json.key("header").begin_array();
    // A line of the header on a line of the document.
    for (const Row &row : info.rows) {
        json.begin_object(true);
        json.key("line").number(std::int64_t{row.line});
        json.text_members("name", "name_hex", row.name);
        json.key("kind").string(kind_name(row.field->kind));
        json.key("field").string(row.field->name);
        write_value(json, *row.field);
        json.end_object();
    }
    json.end_array();
    json.key("error");
    if (info.error)
        write_finding(json, *info.error);
    else
        json.null();
    // These two members are there whenever statistics were asked for. The list is null when the
    // header was not read, empty when there is no whole image, and short when a read failed part
    // of the way.
    if (with_statistics) {
        json.key("image_statistics");
        if (info.header_read) {
            json.begin_array();
            for (const Statistics &s : info.image_statistics)
                write_statistics(json, s);
            json.end_array();
        } else {
            json.null();
        }
        json.key("minimum_of_1_and_2");
        write_statistics(json, info.minimum_statistics);
    }
    json.end_object();
    return json.text();
}

struct Options {
    std::vector<std::string> paths;
    bool json = false;
    bool statistics = false;
};

int run_info(const Options &options)
{
    // Makes all the output of one file as strings and prints nothing itself; the last lambda given
    // to run_in_order writes them.
    const auto report = [&options](const Item &item) {
        const FileInfo info = file_info(item, options.statistics);
        Report r;
        r.directory = info.directory;
        // A directory gets neither output nor an error of its own.
        if (r.directory)
            return r;
        r.kind = info.error ? 1 : 0;
        // The error goes to stderr in both forms, so with --json it is seen there as well as in
        // the document. A file that could not be opened has no text form at all, but still has its
        // JSON object.
        if (info.error)
            r.err = finding_line(item.path, *info.error) + "\n";
        if (options.json)
            r.out = json_form(item, info, options.statistics);
        else if (info.opened)
            r.out = text_form(item, info);
        return r;
    };
    bool failed = false;
    // True until a file has given output. The blank line goes between two tables, so a file with
    // only an error adds none.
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
        // Flushed before stderr is written, so that on a terminal showing both, an error comes
        // after the table it belongs to.
        flush_out();
        std::fwrite(r.err.data(), 1, r.err.size(), stderr);
        failed = failed || r.kind != 0;
    });
    // Ends the JSON document, so it must come after the last file.
    array.close();
    return listing_status(failed);
}

} // namespace

void add_info_command(CLI::App &app, int &status)
{
    // Shared with the callback, which runs when the command line is parsed, after this function
    // has returned; a local Options would be gone by then. status is held by reference and must
    // live as long as the callback can run.
    auto options = std::make_shared<Options>();
    CLI::App *command = app.add_subcommand(
        "info", "List what the reader reads from PXF files: sizes, images and the 37 header lines.");
    command->add_option("PATH", options->paths, "A PXF file, or a directory searched for *.pxf")
        ->required();
    command->add_flag("--json", options->json, "Write one JSON document instead of tables");
    command->add_flag("--stats", options->statistics,
                      "Add the pixel count, minimum, maximum, median, mean and standard deviation of every whole image");
    command->callback([options, &status] { status = run_info(*options); });
}

} // namespace pxf_command
