// pxf info: what the reader reads from each file, for people or as JSON.
#include <CLI/CLI.hpp>
#include <pxf/quality.h>
#include <pxf/statistics.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "subcommands/subcommands.h"
#include "subcommands/finding_lines.h"
#include "subcommands/header_view.h"
#include "outputs/json_writer.h"
#include "outputs/json_array.h"
#include "subcommands/option_checks.h"
#include "runner/path_options.h"
#include "runner/run_summary.h"
#include "runner/signal_policy.h"
#include "runner/ordered_run.h"
#include "outputs/standard_output.h"
#include "subcommands/info_table.h"

namespace pxf_command {

namespace {

using pxf::ValueKind;

using pxf::kind_name;

// The value as the tables show it; "" for a line without one (ignored,
// or a malformed value past which the listing goes on).
std::string shown_value(const pxf::HeaderLine &line)
{
    // The answer of has_value() comes before the kind, so the number members of a line without a
    // value are not turned into text.
    if (!line.has_value())
        return "";
    switch (line.kind) {
    case ValueKind::text: return shown_text(line.text);
    case ValueKind::integer: return std::to_string(line.integer);
    case ValueKind::real: return exact_text(line.exact);
    case ValueKind::ignored: break;
    }
    return "";
}

// Everything info shows of one file.
struct FileInfo {
    // Empty when the item came with an error or the open failed. header() dereferences it
    // unchecked, so callers ask for file, or for header_read, first.
    std::optional<pxf::File> file;
    bool directory = false; // a directory to walk instead
    // Pointers into the header's own lines, not copies: they hold only as long as file keeps those
    // lines, which is why run_info clears them before it gives the lines away.
    std::vector<const pxf::HeaderLine *> rows; // the lines before the one where the read stops
    // Settled before pixels are read. A later failure to read an image sets error but leaves this
    // true, so the sizes are still shown beside that error.
    bool header_read = false; // every line, no malformed value of the geometry
    std::optional<Finding> error; // the finding that stopped the read
    // Filled only when no finding stopped the read. They go to standard error and do not make the
    // file a failed one.
    std::vector<Finding> warnings; // the malformed values read past
    // Entry i belongs to image i + 1. After a failed read the list ends with the last image that
    // was read.
    std::vector<pxf::Statistics> image_statistics;
    std::optional<pxf::Statistics> minimum_statistics;
    std::vector<pxf::Quality> image_quality;

    const pxf::Header &header() const { return file->header(); }
};

Finding unreadable(const std::string &what)
{
    // The catch blocks that call this do not look at the exception, so one message names both
    // causes.
    return file_error(what + " can no longer be read whole: the file shrank since it was opened, or a read failed",
                      CommandCode::image_unreadable);
}

// The statistics of every whole image and of the per-pixel minimum of
// images 1 and 2.  These are the only reads of pixel bytes.
void read_statistics(FileInfo &info)
{
    const pxf::Header &header = info.header();
    // With nothing to measure the lists stay empty and no error is set; as the header was read,
    // the JSON then has an empty array rather than null.
    if (header.images() < 1 || header.pixels() <= 0)
        return;
    for (std::int64_t i = 1; i <= header.images(); ++i) {
        try {
            info.image_statistics.push_back(pxf::image_statistics(*info.file, i));
        } catch (const pxf::Error &) {
            // The images after this one are not tried, while the statistics gathered so far stay
            // in the list and are still shown.
            info.error = unreadable("image " + std::to_string(i));
            return;
        }
        // Done once, as soon as image 2 has been read on its own. A file with a single image never
        // gets here, and its minimum stays unset.
        if (i == 2) {
            try {
                info.minimum_statistics = pxf::minimum_statistics(*info.file);
            } catch (const pxf::Error &) {
                info.error = unreadable("image 1 or 2");
            }
        }
    }
}

// The quality of every whole image, its sources and sky (<pxf/quality.h>).
void read_quality(FileInfo &info)
{
    const pxf::Header &header = info.header();
    if (header.pixels() <= 0)
        return;
    // The test of error does two jobs: it ends the loop after a failed image, and it keeps the
    // loop from starting when read_statistics has already failed on this file.
    for (std::int64_t i = 1; i <= header.images() && !info.error; ++i) {
        try {
            info.image_quality.push_back(pxf::frame_quality(*info.file, i));
        } catch (const pxf::Error &) {
            info.error = unreadable("image " + std::to_string(i));
        }
    }
}

// Goes from cheap to costly and stops at the first step that fails: the item's own error, the
// open, the check of the header, then the pixels if asked for. The cache is handed to the open and
// the check, and run_info gives the lines back to it once the report is made.
FileInfo file_info(const Item &item, bool with_statistics, bool with_quality, pxf::ValueCache &cache)
{
    FileInfo info;
    if (!item.error.empty()) {
        info.error = file_error(item.error, item.error_code());
        return info;
    }
    try {
        info.file.emplace(pxf::File::open(item.path, cache));
    } catch (const pxf::Error &error) {
        // The open is tried first and its failure examined afterwards, so a path that opens costs
        // no extra question. A path that is not a regular file, and not a folder given either,
        // stays an error.
        info.directory = error.is(pxf::FindingCode::not_regular_file) && pxf::is_folder_given(item);
        if (!info.directory)
            info.error = file_error(error.text(), error.code());
        // file is still empty here, so nothing after this return may ask for header().
        return info;
    }
    const pxf::Header &header = info.header();
    const std::vector<Finding> findings = info.file->check(cache);
    info.error = pxf::stopping_finding(header, findings);
    const int stop = header.value_stop_line();
    const int listed = stop == 0 ? pxf::header_lines : stop - 1;
    if (!info.error)
        for (const Finding &finding : findings)
            if (pxf::value_error(finding))
                info.warnings.push_back(pxf::value_warning(finding));
    // lines() counts from 0 and the header's lines from 1, so index i holds line i + 1.
    for (int i = 0; i < listed; ++i)
        info.rows.push_back(&header.lines()[static_cast<std::size_t>(i)]);
    // Has to stand before the two pixel reads: they may set error, and that must not take back a
    // header that was read.
    info.header_read = !info.error;
    if (info.header_read && with_statistics)
        read_statistics(info);
    if (info.header_read && with_quality)
        read_quality(info);
    return info;
}

// The attribute lets the compiler check the arguments against the format. It needs this separate
// declaration, as GCC does not accept it there on a definition.
std::string printed(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char *format, ...)
{
    // vsnprintf cuts what does not fit, at 255 characters and the final NUL. text_form therefore
    // joins the file's name, the lines' names and their values with + instead of passing them
    // through here.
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
    // 12.0 equals its floor and prints as "12"; 12.5 does not and prints as "12.5".
    return printed(median == std::floor(median) ? "%.0f" : "%.1f", median);
}

// The characters of shown text: its bytes but UTF-8's continuation bytes.
std::size_t characters(const std::string &shown)
{
    return static_cast<std::size_t>(std::count_if(shown.begin(), shown.end(), [](char c) {
        // Continuation bytes have 10 as their top two bits. An é is the bytes C3 A9: C3 & C0 is C0
        // and counts, A9 & C0 is 80 and does not, which makes one character.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string statistics_text(const std::string &what, const pxf::Statistics &s)
{
    // The 20 columns hold the longest fixed label, "minimum of 1 and 2" with its 18 characters,
    // and "quality of image N" up to image 999.
    std::string text = printed("  %-20s %lld pixels, min %d, max %d, median %s, mean %.6g, standard deviation %.6g\n",
                               what.c_str(), static_cast<long long>(s.pixels), s.minimum, s.maximum,
                               median_text(s.median).c_str(), s.mean, s.deviation);
    const pxf::ClippedStatistics &c = s.clipped;
    // The empty name is padded to the same 20 columns, so the second line starts under the numbers
    // of the first.
    text += printed("  %-20s MAD sigma %.6g; clipped at 3 sigma: %lld pixels, median %s, mean %.6g,"
                    " standard deviation %.6g",
                    "", s.mad_sigma, static_cast<long long>(c.pixels), median_text(c.median).c_str(), c.mean,
                    c.deviation);
    // A count of 0 is printed as "0 saturated"; nothing is printed when there is no count at all.
    if (s.saturated)
        text += printed("; %lld saturated", static_cast<long long>(*s.saturated));
    return text + "\n";
}

std::string quality_text(const std::string &what, const pxf::Quality &q)
{
    std::string text = printed("  %-20s %lld stars of %lld sources", what.c_str(), static_cast<long long>(q.stars),
                               static_cast<long long>(q.sources));
    // The stars' measures may be missing, and each is left out of the line then. The sky and its
    // noise close the line in every case.
    if (q.fwhm)
        text += printed(", FWHM %.6g pixels", *q.fwhm);
    if (q.fwhm_arcsec)
        text += printed(" (%.6g arcsec)", *q.fwhm_arcsec);
    if (q.ellipticity)
        text += printed(", ellipticity %.6g", *q.ellipticity);
    return text + printed("; sky %.6g, sky noise %.6g\n", q.sky, q.sky_noise);
}

// Needs an opened file, since it asks for the header at once; run_info tests info.file before the
// call. It takes no flags for statistics or quality: their lists are empty when not asked for, and
// the loops over them print nothing.
std::string text_form(const Item &item, const FileInfo &info)
{
    std::string out = shown_name(item.path) + "\n";
    const pxf::Header &header = info.header();
    // The file's size is known as soon as the file opens, so it is printed even when the header
    // could not be read. The image's sizes wait for header_read.
    out += printed("  size                 %lld bytes\n", static_cast<long long>(header.file_size()));
    if (info.header_read) {
        out += printed("  image                %d x %d pixels of \"%s\" (%d bits), %lld bytes\n",
                       header.width(), header.height(), shown_text(header.pixel_type()).c_str(),
                       header.pixel_bits(), static_cast<long long>(header.image_size()));
        out += printed("  images               %lld whole, %lld bytes after them\n",
                       static_cast<long long>(header.images()), static_cast<long long>(header.bytes_after_images()));
    }
    // Names padded to the same number of characters, which UTF-8 makes
    // fewer than their bytes.
    std::vector<std::string> names;
    // The width of the heading "name", the least the column can have.
    std::size_t name_width = 4;
    for (const pxf::HeaderLine *row : info.rows) {
        names.push_back(shown_text(row->name));
        name_width = std::max(name_width, characters(names.back()));
    }
    const auto padded = [name_width](std::string name) {
        // The subtraction is unsigned and would wrap for a name wider than the column. It cannot
        // here: name_width is the largest count among the heading and the names. With a width of
        // 6, "né" has 2 characters in 3 bytes and gets 4 blanks, where printf, counting bytes,
        // would add 3.
        return name.append(name_width - characters(name), ' ');
    };
    out += "  line  " + padded("name") + printed("  %-7s  %-10s  value\n", "kind", "field");
    for (std::size_t r = 0; r < info.rows.size(); ++r) {
        const pxf::HeaderLine &row = *info.rows[r];
        // The widths repeat those of the heading above: "  line  " takes 8 columns, as does "  %4d
        // ". A change to one needs the same change to the other.
        std::string line = printed("  %4d  ", row.number) + padded(names[r])
            + printed("  %-7s  %-10s  ", kind_name(row.kind), row.field.c_str()) + shown_value(row);
        // A row without a value would otherwise end in the padding of its field column. The line
        // number is in every row, so a character that is not blank is always found.
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
    }
    for (std::size_t i = 0; i < info.image_statistics.size(); ++i)
        out += statistics_text("image " + std::to_string(i + 1), info.image_statistics[i]);
    if (info.minimum_statistics)
        out += statistics_text("minimum of 1 and 2", *info.minimum_statistics);
    for (std::size_t i = 0; i < info.image_quality.size(); ++i)
        out += quality_text("quality of image " + std::to_string(i + 1), info.image_quality[i]);
    return out;
}

void write_statistics(JsonWriter &json, const std::optional<pxf::Statistics> &s)
{
    // The caller has already written the key, or opened the array, so something must be written
    // here even without statistics.
    if (!s) {
        json.null();
        return;
    }
    json.begin_object();
    json.key("pixels").number(s->pixels);
    json.key("minimum").number(std::int64_t{s->minimum});
    json.key("maximum").number(std::int64_t{s->maximum});
    json.key("median").number(s->median);
    json.key("mean").number(s->mean);
    json.key("standard_deviation").number(s->deviation);
    json.key("mad_sigma").number(s->mad_sigma);
    json.key("clipped").begin_object(true);
    json.key("pixels").number(s->clipped.pixels);
    json.key("median").number(s->clipped.median);
    json.key("mean").number(s->clipped.mean);
    json.key("standard_deviation").number(s->clipped.deviation);
    json.end_object();
    // Keeps a count of 0 apart from a count that is not known, which is null.
    json.key("saturated");
    if (s->saturated)
        json.number(*s->saturated);
    else
        json.null();
    json.end_object();
}

void write_quality(JsonWriter &json, const pxf::Quality &q)
{
    // The key is written before the value is tested, so a measure that is missing leaves a null
    // and the object keeps the same members.
    const auto maybe = [&json](const char *name, const std::optional<double> &v) {
        json.key(name);
        if (v)
            json.number(*v);
        else
            json.null();
    };
    json.begin_object(true);
    maybe("fwhm", q.fwhm);
    maybe("fwhm_arcsec", q.fwhm_arcsec);
    maybe("ellipticity", q.ellipticity);
    json.key("stars").number(q.stars);
    json.key("sources").number(q.sources);
    json.key("sky").number(q.sky);
    json.key("sky_noise").number(q.sky_noise);
    json.end_object();
}

// value is what the line writes; single_precision the reader's float of a
// real line (vorne_pxf's value), null for the others.
void write_value(JsonWriter &json, const pxf::HeaderLine &line)
{
    // A line without a value takes the branch of an ignored one. Each branch gives the value and
    // value_hex pair, so that the members do not depend on the kind.
    switch (line.has_value() ? line.kind : ValueKind::ignored) {
    case ValueKind::text: json.text_members("value", "value_hex", line.text); break;
    case ValueKind::integer: json.key("value").number(std::int64_t{line.integer}).key("value_hex").null(); break;
    case ValueKind::real: json.key("value").number(line.exact).key("value_hex").null(); break;
    case ValueKind::ignored: json.key("value").null().key("value_hex").null(); break;
    }
    json.key("single_precision");
    // Asks has_value() again because the switch above replaced the kind for itself alone. The
    // widening to double is exact and shows what the float really holds: the float nearest 0.1
    // becomes about 0.1000000015.
    if (line.kind == ValueKind::real && line.has_value())
        json.number(static_cast<double>(line.real));
    else
        json.null();
}

// LineObjects reuses this text for a line that compares equal. A member added here from another
// part of the row must be added to same_object and remember too, or a later file could be given
// the text of an earlier one.
void write_line(JsonWriter &json, const pxf::HeaderLine &row)
{
    json.begin_object(true);
    json.key("line").number(std::int64_t{row.number});
    json.text_members("name", "name_hex", row.name);
    json.key("kind").string(kind_name(row.kind));
    json.key("field").string(row.field);
    write_value(json, row);
    json.end_object();
}

// The objects of a file's header lines, each remembered from the file
// before for the line of its place: the headers of a night repeat most of
// their lines, and a line's object is made of the members compared here
// alone.
class LineObjects {
public:
    void write(JsonWriter &json, const pxf::HeaderLine &row)
    {
        // Keeps the index below inside the array. A row with a number outside the header's range
        // is written directly and not remembered.
        if (row.number < 1 || row.number > pxf::header_lines) {
            write_line(json, row);
            return;
        }
        Remembered &known = of_[static_cast<std::size_t>(row.number - 1)];
        // The slot is rewritten when it is still empty or when the line differs from the one last
        // seen at this place. One slot holds one line, so files that alternate between two values
        // render it afresh each time.
        if (!known.made || !same_object(known.line, row)) {
            scratch_.clear();
            write_line(scratch_, row);
            // Rendered in a writer of its own, so that the kept text is this one object without
            // what surrounds it in the document. assign can reuse the room the string already has.
            known.object.assign(scratch_.view());
            remember(known.line, row);
            known.made = true;
        }
        json.written(known.object);
    }

private:
    struct Remembered {
        bool made = false;
        // A copy rather than a pointer, because the row belongs to a file whose lines are given
        // away before the next file is reported.
        pxf::HeaderLine line;
        std::string object;
    };

    // Compared by bits, not by ==. 0.0 == -0.0 is true although the two can be written
    // differently, and a NaN is unequal to itself, which would render its line again for every
    // file.
    static bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
    static bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
    static bool same_object(const pxf::HeaderLine &a, const pxf::HeaderLine &b)
    {
        return a.number == b.number && a.kind == b.kind && a.integer == b.integer && same_bits(a.real, b.real)
            && same_bits(a.exact, b.exact) && a.has_value() == b.has_value() && a.name == b.name && a.field == b.field && a.text == b.text;
    }
    // same_object also asks has_value() of the kept copy, so the copy must carry the state that
    // answer rests on, not just the members that are written.
    static void remember(pxf::HeaderLine &known, const pxf::HeaderLine &row)
    {
        known.number = row.number;
        known.kind = row.kind;
        known.integer = row.integer;
        known.real = row.real;
        known.exact = row.exact;
        known.name = row.name;
        known.field = row.field;
        known.text = row.text;
        known.error = row.error;
        known.cut = row.cut;
        known.window_failed = row.window_failed;
    }

    Remembered of_[pxf::header_lines];
    // Built with the same argument as the writer in JsonForms, since text made here is put into
    // that one as it stands.
    JsonWriter scratch_{-1};
};

// What the JSON of a run reuses from file to file.
struct JsonForms {
    JsonWriter json{-1};
    LineObjects lines;
};

// Every file object has the same members, null where the file does not
// tell.
std::string_view json_form(const Item &item, const FileInfo &info, bool with_statistics, bool with_quality,
                           JsonForms &forms)
{
    JsonWriter &json = forms.json;
    // The writer is shared by the files of a run. The view returned at the end points into it and
    // is good until the next call, so the caller has to copy it before then.
    json.clear();
    json.begin_object();
    json.key("file").text(item.path);
    const auto member = [&](const char *name, bool known, std::int64_t value) {
        json.key(name);
        if (known)
            json.number(value);
        else
            json.null();
    };
    const pxf::Header *header = info.file ? &info.header() : nullptr;
    const bool read = info.header_read;
    // The condition is repeated in the value because arguments are evaluated before member runs:
    // without it, a null header would be dereferenced for a file that did not open.
    member("size", header != nullptr, header != nullptr ? header->file_size() : 0);
    // read implies an opened file, as file_info sets header_read only after the open, so the
    // header is not null where read is true.
    member("width", read, read ? header->width() : 0);
    member("height", read, read ? header->height() : 0);
    json.key("pixel_type");
    if (read)
        json.text(header->pixel_type());
    else
        json.null();
    member("pixel_bits", read, read ? header->pixel_bits() : 0);
    member("image_size", read, read ? header->image_size() : 0);
    member("images", read, read ? header->images() : 0);
    member("bytes_after_images", read, read ? header->bytes_after_images() : 0);
    // Stands in the object of a file that did not open too, as an empty array.
    json.key("header").begin_array();
    // A line of the header on a line of the document.
    for (const pxf::HeaderLine *row : info.rows)
        forms.lines.write(json, *row);
    json.end_array();
    json.key("error");
    if (info.error)
        write_finding(json, *info.error);
    else
        json.null();
    // An array of a value per whole image, null unless the header was read.
    const auto per_image = [&](const char *name, const auto &values, auto write) {
        json.key(name);
        if (!info.header_read) {
            json.null();
            return;
        }
        json.begin_array();
        for (const auto &value : values)
            write(json, value);
        json.end_array();
    };
    // The options decide whether these members exist, not the file, so the objects of one run
    // agree in their members.
    if (with_statistics) {
        per_image("image_statistics", info.image_statistics,
                  [](JsonWriter &j, const pxf::Statistics &s) { write_statistics(j, s); });
        json.key("minimum_of_1_and_2");
        write_statistics(json, info.minimum_statistics);
    }
    if (with_quality)
        per_image("image_quality", info.image_quality, write_quality);
    json.end_object();
    return json.view();
}

struct Options {
    std::vector<std::string> paths;
    FileList list;
    bool json = false;
    std::string format = "text";
    bool statistics = false;
    bool quality = false;
    int jobs = core_count();
    TableOptions table;
};

OutputForm form_of(const Options &options)
{
    // --json is looked at first and wins over --format: --json with --format jsonl gives one JSON
    // document.
    if (options.json || options.format == "json")
        return OutputForm::json;
    return options.format == "jsonl" ? OutputForm::jsonl : OutputForm::text;
}

void write_summary(OutputForm form, std::size_t files, const NamedFiles &with_errors, const RunEnd &end)
{
    // JSON lines end with a summary after every run, whole or interrupted. The other forms say
    // something only after a signal, and on standard error, so that the listing itself stays as it
    // was.
    if (form == OutputForm::jsonl) {
        const auto counts = [&](JsonWriter &json) {
            json.key("files").number(static_cast<std::int64_t>(files));
            json.key("with_errors").number(static_cast<std::int64_t>(with_errors.count()));
        };
        write_out(summary_line(counts, with_errors, "files_with_errors", "more_files_with_errors", end, files));
    } else if (end.signal != 0) {
        flush_out();
        std::fputs(interrupted_line(end, files).c_str(), stderr);
    }
}

int run_info(const Options &options)
{
    const OutputForm form = form_of(options);
    // Reused from file to file: report gives each opened file's lines back to it, and the next
    // open fills them again.
    pxf::ValueCache cache;
    JsonForms forms;
    const auto report = [&](const Item &item) {
        FileInfo info = file_info(item, options.statistics, options.quality, cache);
        Report r;
        r.directory = info.directory;
        // Nothing but the flag is reported for a directory: no output, no error and no name.
        if (r.directory)
            return r;
        // Warnings do not count here: a file with malformed values that were read past is done,
        // not failed.
        r.kind = info.error ? ReportKind::failed : ReportKind::done;
        r.file = item.path;
        if (info.error)
            r.err = finding_line(item.path, *info.error) + "\n";
        for (const Finding &warning : info.warnings)
            r.err += finding_line(item.path, warning) + "\n";
        if (form != OutputForm::text)
            r.out = json_form(item, info, options.statistics, options.quality, forms);
        // A file that is no PXF file has no header to show, only bytes:
        // its error stands alone.
        else if (info.file && !(info.error && info.error->is(pxf::FindingCode::not_pxf)))
            r.out = text_form(item, info);
        // The next file's open fills the same lines.
        if (info.file) {
            // The rows point at the lines that the next statement gives away, so they go first.
            // Both steps come after r.out has been made, which reads them.
            info.rows.clear();
            std::move(*info.file).give_lines(cache);
        }
        return r;
    };
    // Stands in for report when the worker of a file ended. The FileInfo has no file, so the JSON
    // object has the usual members with null or an empty header, and the text form has just the
    // error.
    const auto lost = [&](const Item &item) {
        FileInfo info;
        info.error = file_error("the listing of this file did not finish: its worker process ended",
                                CommandCode::info_not_finished);
        Report r;
        r.kind = ReportKind::failed;
        r.file = item.path;
        r.err = finding_line(item.path, *info.error) + "\n";
        if (form != OutputForm::text)
            r.out = json_form(item, info, options.statistics, options.quality, forms);
        return r;
    };
    std::size_t files = 0;
    NamedFiles with_errors;
    bool first = true;
    JsonArray array(form == OutputForm::json);
    const std::unique_ptr<Items> items = items_of(options.paths, options.list);
    // The quality of a frame costs far more than the passage of its
    // report: the files go out one at a time, spread over the workers.
    Pace pace;
    pace.files_per_record = options.quality ? 1 : 0;
    // Takes the reports in the order of the items, whichever worker made them, so separators and
    // counts can be kept in plain variables here.
    const RunEnd end = run_in_order(*items, options.jobs, report, lost, [&](const Report &r) {
        if (form == OutputForm::json)
            array.next();
        else if (form == OutputForm::text && !first && !r.out.empty())
            write_out("\n");
        // A file without text, such as one that is no PXF file, does not count as first. If A
        // prints nothing and B and C do, the blank line stands between B and C and none comes
        // before B.
        if (!r.out.empty())
            first = false;
        write_out(r.out);
        if (form == OutputForm::jsonl)
            write_out("\n");
        // Standard error's lines among the files they concern.
        if (!r.err.empty()) {
            // Standard output is buffered apart from standard error. Without the flush, a finding
            // could appear ahead of the listing it belongs to.
            flush_out();
            std::fwrite(r.err.data(), 1, r.err.size(), stderr);
        }
        ++files;
        if (r.kind == ReportKind::failed)
            with_errors.add(r.file);
    }, pace);
    // Closed before the summary and before end_by, so that a JSON run ended by a signal still
    // closes its array.
    array.close();
    write_summary(form, files, with_errors, end);
    if (end.signal != 0)
        end_by(end.signal);
    return listing_status(with_errors.count() > 0);
}

} // namespace

void add_info_command(CLI::App &app, int &status)
{
    // Shared with the callback, which runs during parsing, after this function has returned. The
    // options registered below refer to members of the same object. status is captured by
    // reference and has to outlive the parse.
    auto options = std::make_shared<Options>();
    CLI::App *command = app.add_subcommand(
        "info", "List what the reader reads from PXF files: sizes, images and the 37 header lines.");
    add_path_options(*command, options->paths, options->list, "PATH", "A PXF file, or a directory searched for *.pxf");
    command->add_flag("--json", options->json, "Write one JSON document instead of tables (--format json)");
    command->add_option("--format", options->format,
                        "text (the default), json (one JSON document, a file a line) or jsonl (a JSON object a "
                        "line, the last one a summary); with --table text, csv, jsonl, paths or paths0 (the rows' paths alone, "
                        "for --files-from)")
        ->check(CLI::IsMember({"text", "json", "jsonl", "csv", "paths", "paths0"}));
    command->add_option("-j,--jobs", options->jobs, "List N files at a time (default: the cores); the output is "
                                                     "the same for every N")
        ->check(whole_number_from_one())
        ->option_text("N");
    command->add_flag("--stats", options->statistics,
                      "Add the pixel count, minimum, maximum, median, mean, standard deviation, MAD sigma, "
                      "3-sigma clipped statistics and saturated count of every whole image");
    command->add_flag("--quality", options->quality,
                      "Add the quality of every whole image: its stars, their median FWHM and ellipticity, the sky "
                      "and its noise");
    // Comes after the flags above because it looks up --json and --stats by name to exclude them,
    // and CLI11 throws for a name that is not registered yet.
    add_table_options(*command, options->table);
    command->callback([options, &status] {
        check_path_options(options->paths, options->list, "PATH");
        // --json with --table is already refused by the exclusion that add_table_options sets.
        // --format json is not covered by that, as --format itself goes with a table, so it is
        // tested here.
        if (options->table.table) {
            if (options->json || options->format == "json")
                throw CLI::ValidationError("--table", "a table is text, csv or jsonl, not one JSON document");
            check_table_options(options->table);
            const std::unique_ptr<Items> items = items_of(options->paths, options->list);
            // The format goes on as its name, because a table has forms that OutputForm lacks.
            status = run_table(*items, options->table, options->format, options->jobs);
        } else if (options->format == "csv" || options->format.rfind("paths", 0) == 0) {
            // rfind with position 0 tests the beginning alone, so this catches both paths and
            // paths0. form_of would otherwise turn these names, and csv, into text without a word.
            throw CLI::ValidationError("--format", options->format + " is a form of the table: --table");
        } else {
            status = run_info(*options);
        }
    });
}

} // namespace pxf_command
