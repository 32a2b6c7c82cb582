// pxf export: one image of a PXF file, all of them, or the per-pixel
// minimum of images 1 and 2, as FITS or PNG; here the command line and the
// export of one file, in export_batch.cpp the export of many.
#include <CLI/CLI.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include <unistd.h>

#include "subcommands/subcommands.h"
#include "subcommands/export_run.h"
#include "subcommands/export_image.h"
#include "subcommands/export_recipe.h"
#include "subcommands/master_options.h"
#include "subcommands/finding_lines.h"
#include "subcommands/header_view.h"
#include "subcommands/keyword_options.h"
#include "subcommands/option_checks.h"
#include "outputs/memory_sink.h"
#include "outputs/output_file.h"
#include "runner/standard_input.h"
#include "runner/ordered_run.h"
#include "outputs/standard_output.h"
#include "writers/writers.h"

namespace pxf_command {

namespace {

// A failure of the input, for "FILE: error: TEXT [code]".
struct InputError : std::runtime_error {
    explicit InputError(const std::string &text, std::string code_of_it = {})
        : std::runtime_error(text), code(std::move(code_of_it))
    {
    }
    std::string code; // the finding's code, "" for none
};
// A frame that the run's masters do not fit: the run's fault (status 2).
struct UnfitMasters : InputError {
    using InputError::InputError;
};

} // namespace

bool ends_with(const std::string &name, const char *suffix)
{
    const std::size_t length = std::strlen(suffix);
    if (name.size() < length)
        return false;
    return std::equal(name.end() - static_cast<std::ptrdiff_t>(length), name.end(), suffix,
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

bool fits_name(const std::string &name)
{
    return ends_with(name, ".fits") || ends_with(name, ".fit") || ends_with(name, ".fts");
}

namespace {

// What a file's name asks for: a gzip file ends in .gz, a tile-compressed
// one may end in .fz (as fpack names them), after the FITS extension.
struct NamedOutput {
    Format format;
    Compression compression;
};

NamedOutput output_of_name(const std::string &output)
{
    const std::string bare = output.substr(0, output.size() - 3);
    if (ends_with(output, ".gz") && fits_name(bare))
        return {Format::fits, Compression::gzip};
    if (ends_with(output, ".fz") && fits_name(bare))
        return {Format::fits, Compression::rice};
    if (fits_name(output))
        return {Format::fits, Compression::none};
    if (ends_with(output, ".png"))
        return {Format::png, Compression::none};
    throw CLI::ValidationError("--output", output + ": the name must end in .fits, .fit, .fts (then .gz or .fz "
                                                    "for compression) or .png, or be a folder ending in /");
}

Format format_named(const std::string &name)
{
    return name == "png" ? Format::png : Format::fits;
}

Compression compression_named(const std::string &name)
{
    return name == "gzip" ? Compression::gzip : name == "rice" ? Compression::rice : Compression::none;
}

// The format and the compression of an export: from OUT's name, or, for a
// folder or standard output, from --format (FITS by default) and
// --compress.  An OUT that names them must agree with the options.
NamedOutput output_of(const ExportOptions &options, bool batch)
{
    if (batch || options.output == "-")
        return {format_named(options.format), compression_named(options.compress)};
    NamedOutput named = output_of_name(options.output);
    if (!options.format.empty() && format_named(options.format) != named.format)
        throw CLI::ValidationError("--format", options.output + " is not a " + options.format + " name");
    if (options.compress.empty())
        return named;
    // A plain FITS name takes Rice too; gzip is in the name or nowhere.
    const Compression asked = compression_named(options.compress);
    const bool plain_fits = named.format == Format::fits && named.compression == Compression::none;
    if (asked != named.compression && !(plain_fits && asked == Compression::rice))
        throw CLI::ValidationError("--compress", options.output + ": --compress " + options.compress +
                                                     (asked == Compression::gzip ? " needs a name ending in .gz"
                                                                                 : " disagrees with the name"));
    named.compression = asked;
    return named;
}

MasterOptions master_options(const ExportOptions &options)
{
    return {{{&options.bias, "--bias"}, {&options.dark, "--dark"}, {&options.flat, "--flat"}}};
}

// --bias, --dark and --flat: a calibrated frame is one image of floats in
// a plain FITS file.
void check_calibration_usage(const ExportOptions &options, Format format, Compression compression)
{
    const std::string given = masters_given(master_options(options));
    if (given.empty() && options.strict)
        throw CLI::ValidationError("--strict", "is for a calibration: --bias, --dark or --flat");
    if (given.empty())
        return;
    if (format != Format::fits)
        throw CLI::ValidationError(given, "a calibrated frame is written as FITS");
    if (compression != Compression::none)
        throw CLI::ValidationError(given, "a calibrated frame is written as plain FITS");
    if (options.all || options.minimum)
        throw CLI::ValidationError(given, "calibrate one image at a time (--image N)");
}

void read_masters(ExportOptions &options)
{
    options.calibration = read_calibration(master_options(options));
    if (options.calibration)
        options.masters_recipe = Recipe().add(*options.calibration).digest();
}

// The combinations that the command line alone rules out.
void check_usage(const ExportOptions &options, Format format, Compression compression)
{
    if (format == Format::png && compression != Compression::none)
        throw CLI::ValidationError("--compress", "compression is for FITS; PNG compresses its own way");
    if (format == Format::fits && !options.stretch.empty())
        throw CLI::ValidationError("--stretch", "FITS keeps the values exactly; --stretch is for PNG");
    if (format == Format::fits && options.depth != 0)
        throw CLI::ValidationError("--depth", "FITS keeps the values exactly; --depth is for PNG");
    if (options.stretch == stretch_name(Stretch::none) && options.depth != 0)
        throw CLI::ValidationError("--depth", "--stretch none writes the values at their own depth; "
                                              "--depth is for a stretch");
    if (format == Format::png && options.all)
        throw CLI::ValidationError("--all", "a PNG holds one image; --all needs FITS");
    if (format == Format::png && !options.keyword_args.cards.empty())
        throw CLI::ValidationError("--keyword", "cards are for FITS; a PNG's text chunks keep the lines' own names");
    if (format == Format::png && options.wcs)
        throw CLI::ValidationError("--wcs", "a WCS is for FITS");
    if (format == Format::png && !options.keyword_args.map_file.empty())
        throw CLI::ValidationError("--keywords", "keywords are for FITS; a PNG's text chunks keep the lines' own names");
    check_calibration_usage(options, format, compression);
}

// --keywords FILE and --keyword KEY=VALUE read once for every file of a
// run.
void read_keyword_options(ExportOptions &options)
{
    options.keywords = std::make_shared<RunKeywords>(options.keyword_args);
    for (const pxf::FitsCard &card : options.keywords->cards())
        if (card.keyword == recipe_keyword)
            throw CLI::ValidationError("--keyword", std::string(recipe_keyword) +
                                                        " is the card in which an export keeps what made it");
    options.user_cards = options.keywords->cards();
}

// A PNG is for looking; FITS keeps the numbers.
constexpr Stretch default_stretch = Stretch::zscale;
constexpr int default_depth = 8;

std::vector<std::string> stretch_names()
{
    std::vector<std::string> names;
    for (const Stretch stretch : stretches)
        names.push_back(stretch_name(stretch));
    return names;
}

Greys greys_of(const ExportOptions &options, std::int32_t bits)
{
    if (options.stretch.empty())
        return {default_stretch, options.depth != 0 ? options.depth : default_depth};
    if (options.stretch == stretch_name(Stretch::none)) {
        if (bits == 32)
            throw InputError("u32 pixels do not fit a PNG as they are; leave out --stretch none for the "
                             "default zscale, or use minmax or percentile");
        return {Stretch::none, bits};
    }
    const Stretch *stretch = std::find_if(std::begin(stretches), std::end(stretches),
                                          [&](Stretch s) { return options.stretch == stretch_name(s); });
    return {*stretch, options.depth != 0 ? options.depth : default_depth};
}

Provenance export_provenance(const ExportOptions &options, std::int64_t planes)
{
    std::string image = "image " + std::to_string(options.image);
    if (options.minimum)
        image = "minimum of images 1 and 2";
    else if (options.all)
        image = planes == 1 ? "image 1" : "images 1 to " + std::to_string(planes);
    return provenance_of(shown_path(options.input, "standard input"), image);
}

std::string images_text(std::int64_t count)
{
    return std::to_string(count) + (count == 1 ? " whole image" : " whole images");
}

// Why image lies beyond the count of whole images.  Only the image after
// the whole ones can begin in the file; its bytes lie within the file size
// or just beyond, so none of the numbers can overflow.
std::string missing_image(std::int64_t image, std::int64_t count, const pxf::Header &header)
{
    const std::int64_t size = header.image_size();
    if (size == 0)
        return "no image " + std::to_string(image) + ": width x height is 0";
    const std::int64_t start = pxf::data_offset + count * size;
    const std::uint64_t end = static_cast<std::uint64_t>(start) + static_cast<std::uint64_t>(size);
    const std::string bytes = "bytes " + std::to_string(start) + " to " + std::to_string(end - 1);
    if (image == count + 1 && header.file_size() > start)
        return "image " + std::to_string(image) + " is not wholly in the file: it needs " + bytes +
               ", the file has " + std::to_string(header.file_size());
    return "no image " + std::to_string(image) + ": the file holds " + images_text(count);
}

// The reader takes width and height only through their product; an image
// to look at needs each of them.
std::optional<Finding> negative_side(const pxf::Header &header)
{
    for (const char *side : {"width", "height"}) {
        const pxf::HeaderLine &line = header.field(side);
        if (line.integer < 0) {
            Finding finding = file_error("negative " + std::string(side) + " " + std::to_string(line.integer));
            finding.line = line.number;
            return finding;
        }
    }
    return std::nullopt;
}

// Where the lines of the export under way go, for standard error.  The
// batch form gives them to the runner, which prints each file's lines in
// the order of the files.
std::string *message_lines = nullptr;

void tell(const std::string &file, const Finding &finding)
{
    *message_lines += finding_line(shown_path(file, "standard input"), finding) + '\n';
}

// Keeps the failure line; the status of a failed export.
int report(const std::string &file, const Finding &finding)
{
    tell(file, finding);
    return 1;
}

int report(const std::string &file, const std::string &text)
{
    return report(file, file_error(text));
}

// What an export leaves behind without failing, in one line each: the
// header's warnings (the first and their count), each warning of its
// dates (which its cards lack or hold apart), the lines of --keywords
// that name no line of it and, for --all, the part of an image after the
// whole ones.
void report_what_is_left(const ExportOptions &options, const pxf::Header &header,
                         const std::vector<Finding> &findings)
{
    std::vector<Finding> warnings;
    for (const Finding &finding : findings) {
        // Each line that the export leaves out is named.
        if (pxf::value_error(finding))
            *message_lines += finding_line(shown_path(options.input, "standard input"), pxf::value_warning(finding))
                + '\n';
        else if (!finding.error() && !finding.is(pxf::FindingCode::truncated_image))
            warnings.push_back(finding);
    }
    if (!warnings.empty()) {
        std::string line = finding_line(shown_path(options.input, "standard input"), warnings.front());
        if (warnings.size() > 1)
            line += " (1 of " + std::to_string(warnings.size()) + " warnings; pxf check lists them)";
        *message_lines += line + '\n';
    }
    const std::string shown = shown_path(options.input, "standard input");
    *message_lines += keyword_finding_lines(options.keyword_map.get(), header, shown);
    *message_lines += unmatched_map_lines(options.keyword_map.get(), header, shown);
    const std::int64_t after = header.bytes_after_images();
    if (options.all && after > 0)
        tell(options.input, file_warning("image " + std::to_string(header.images() + 1) + " is not whole ("
                                         + std::to_string(after) + " of its " + std::to_string(header.image_size())
                                         + " bytes): --all leaves it out"));
}

// Where an export's file goes: a name in a folder opened once.
struct Destination {
    std::shared_ptr<const OutputFolder> folder;
    std::string name;
};

// Whether OUT names the input, under its own name or through a link: the
// export would take the place of its own input.
bool is_input(const ExportOptions &options, const Destination &to)
{
    if (options.input == "-")
        return false;
    struct stat input;
    return stat(options.input.c_str(), &input) == 0 && is_file_at(*to.folder, to.name, input);
}

// The pixels to export, image by image: plane p of --all is image p + 1.
// The writers take every pixel type as 32-bit values; u8 and u16 images
// are read in their own type and widened.
class Planes final : public PlaneSource {
public:
    Planes(const ExportOptions &options, const pxf::File &file, std::size_t pixels)
        : options_(options), file_(file), pixels_(pixels)
    {
    }
    const std::int32_t *read(std::int64_t plane) override
    {
        try {
            if (options_.minimum)
                read_minimum();
            else
                read_image(options_.all ? plane + 1 : options_.image);
        } catch (const pxf::Error &error) {
            throw InputError(error.text());
        }
        return pixels_.data();
    }

private:
    void read_image(std::int64_t image) { pxf::read_image_widened(file_, image, pixels_.data(), pixels_.size()); }
    void read_minimum() { pxf::read_minimum_widened(file_, pixels_.data(), pixels_.size()); }

    const ExportOptions &options_;
    const pxf::File &file_;
    std::vector<std::int32_t> pixels_;
};

// The bytes of an export to "-o -", as they come.  A failed write is the
// command line's to report, as for every subcommand's output.
// It takes bytes in order only: a FITS file, which CFITSIO writes going
// back, is made in memory first.
class StandardOutput final : public ByteSink {
public:
    void write(const void *bytes, std::size_t size) override
    {
        write_out(std::string_view(static_cast<const char *>(bytes), size));
    }
    void write_at(std::uint64_t, const void *, std::size_t) override { cannot_go_back(); }
    std::size_t read_at(std::uint64_t, void *, std::size_t) override { cannot_go_back(); }
    void resize(std::uint64_t) override { cannot_go_back(); }
    void flush() { flush_out(); }

private:
    [[noreturn]] static void cannot_go_back() { throw ExportError("standard output cannot go back"); }
};

// The library's cards of the header, with the user's map and cards, and
// those of the masters with how they suit the frame (matched); with the
// recipe's card among the user's when one is given, so that a line of its
// name keeps a card of its own.
std::vector<pxf::FitsCard> export_cards(const ExportOptions &options, const pxf::Header &header, std::int64_t planes,
                                        const std::string &recipe, const std::vector<Finding> &matched)
{
    pxf::FitsCardOptions card_options = pxf::export_card_options(shown_path(options.input, "standard input"),
                                                                 export_provenance(options, planes).image);
    card_options.keywords = options.keyword_map.get();
    card_options.user_cards = options.user_cards;
    if (!recipe.empty())
        card_options.user_cards.push_back(recipe_card(recipe));
    card_options.wcs = options.wcs;
    std::vector<pxf::FitsCard> cards = pxf::fits_cards(header, card_options);
    if (options.calibration) {
        const std::vector<pxf::FitsCard> masters = pxf::calibration_cards(*options.calibration);
        cards.insert(cards.end(), masters.begin(), masters.end());
        cards.push_back(pxf::match_card(matched));
    }
    return cards;
}

// Everything that shapes an export beyond the input's pixels (see
// export_recipe.h), as its digest: the cards without the recipe's own.
// The format, the compression and what is taken of the file are in the
// output's name already, so that a gzip file unpacked is the plain one.
std::string recipe_of(const ExportOptions &options, Format format, const pxf::Header &header,
                      const std::vector<pxf::FitsCard> &cards)
{
    Recipe recipe;
    recipe.add(header.file_size());
    if (format == Format::fits) {
        recipe.add(cards).add(options.masters_recipe);
    } else {
        const bool none = options.stretch == stretch_name(Stretch::none);
        recipe.add(options.stretch.empty() ? stretch_name(default_stretch) : options.stretch);
        recipe.add(options.depth != 0 ? options.depth : none ? header.pixel_bits() : default_depth);
        const Provenance provenance = export_provenance(options, 1);
        recipe.add(provenance.program).add(provenance.file_utf8);
        for (const HeaderValue &value : header_values(header))
            recipe.add(value.name).add(value.utf8).add(value.line);
    }
    return recipe.digest();
}

void write_fits(const ExportOptions &options, const Destination &to, Compression compression, const Raster &raster,
                const std::vector<pxf::FitsCard> &cards, Planes &planes)
{
    const FitsWriter write = fits_writer();
    if (options.output == "-") {
        StandardOutput output;
        if (compression == Compression::gzip) {
            write(output, compression, raster, cards, planes);
        } else {
            MemorySink file;
            write(file, compression, raster, cards, planes);
            output.write(file.bytes().data(), file.bytes().size());
        }
        output.flush();
        return;
    }
    OutputFile output(to.folder, to.name, options.force);
    write(output, compression, raster, cards, planes);
    if (options.defer)
        output.defer();
    else
        output.commit();
}

// The image calibrated with the masters, as floats, with the cards of
// the masters after the export's own.
void write_calibrated(const ExportOptions &options, const Destination &to, const pxf::File &file, Raster raster,
                      const std::vector<pxf::FitsCard> &cards)
{
    std::vector<float> values(static_cast<std::size_t>(std::int64_t{raster.width} * raster.height));
    try {
        options.calibration->apply(file, options.image, values.data(), values.size(), options.keyword_map.get(),
                                   &options.user_cards);
    } catch (const pxf::Error &error) {
        if (error.code() == pxf::master_size_code)
            throw UnfitMasters(error.text());
        throw InputError(error.text(), error.code());
    } catch (const std::invalid_argument &error) {
        throw InputError(error.what());
    }
    raster.bits = -32;
    const FitsValuesWriter write = fits_values_writer();
    if (options.output == "-") {
        MemorySink made;
        write(made, raster, values.data(), cards);
        StandardOutput output;
        output.write(made.bytes().data(), made.bytes().size());
        output.flush();
        return;
    }
    OutputFile output(to.folder, to.name, options.force);
    write(output, raster, values.data(), cards);
    if (options.defer)
        output.defer();
    else
        output.commit();
}

void write_png_file(const ExportOptions &options, const Destination &to, const Raster &raster,
                    const std::vector<HeaderValue> &values, const std::string &recipe, Planes &planes)
{
    const Greys greys = greys_of(options, raster.bits);
    const PngWriter write = png_writer();
    const std::int32_t *pixels = planes.read(0);
    Provenance provenance = export_provenance(options, raster.planes);
    provenance.recipe = recipe;
    if (options.output == "-") {
        StandardOutput output;
        write(output, raster, pixels, greys, values, provenance);
        output.flush();
        return;
    }
    OutputFile output(to.folder, to.name, options.force);
    write(output, raster, pixels, greys, values, provenance);
    if (options.defer)
        output.defer();
    else
        output.commit();
}

// The export of the open file; its status.
int export_open_file(const ExportOptions &options, const Destination &to, Format format, Compression compression,
                     const pxf::File &file)
{
    const pxf::Header &header = file.header();
    const std::vector<Finding> findings = file.check();
    for (const Finding &finding : findings)
        if (finding.error() && !finding.is(pxf::FindingCode::no_images) && !pxf::value_error(finding))
            return report(options.input, finding);
    if (const std::optional<Finding> finding = negative_side(header))
        return report(options.input, *finding);
    const std::int64_t count = header.images();
    const std::int64_t last = options.all ? std::max<std::int64_t>(count, 1) : options.minimum ? 2 : options.image;
    if (last > count)
        return report(options.input, missing_image(last, count, header));
    // Masters of another binning never fit; with --strict, nor do those
    // that suit the frame less than they should.
    std::vector<Finding> matched;
    if (options.calibration)
        matched = options.calibration->match(header, options.keyword_map.get(), &options.user_cards);
    for (Finding finding : matched)
        if (finding.error() || options.strict) {
            if (!finding.error())
                finding.text += " (--strict)";
            finding.severity = pxf::Severity::error;
            return report(options.input, finding);
        }
    const Raster raster{header.width(), header.height(), header.pixel_bits(), options.all ? count : 1, options.all};
    const std::vector<HeaderValue> values = header_values(header);
    // The cards before any byte is written: a WCS that cannot be made is
    // the file's error, at the line it needs.
    std::vector<pxf::FitsCard> cards;
    if (format == Format::fits) {
        try {
            cards = export_cards(options, header, raster.planes, "", matched);
        } catch (const pxf::Error &error) {
            Finding finding = file_error(error.text(), error.code());
            finding.line = error.line();
            return report(options.input, finding);
        }
    }
    const std::string recipe = recipe_of(options, format, header, cards);
    if (options.update && recorded_recipe(to.folder->fd(), to.name) == recipe)
        return up_to_date_status;
    if (format == Format::fits)
        cards = export_cards(options, header, raster.planes, recipe, matched);
    try {
        if (options.calibration) {
            write_calibrated(options, to, file, raster, cards);
            report_what_is_left(options, header, findings);
            for (const Finding &finding : matched)
                tell(options.input, finding);
            return 0;
        }
        Planes planes(options, file, static_cast<std::size_t>(std::int64_t{raster.width} * raster.height));
        if (format == Format::fits)
            write_fits(options, to, compression, raster, cards, planes);
        else
            write_png_file(options, to, raster, values, recipe, planes);
    } catch (const UnfitMasters &error) {
        report(options.input, error.what());
        return unfit_masters_status;
    } catch (const InputError &error) {
        return report(options.input, file_error(error.what(), error.code));
    } catch (const ExportError &error) {
        return report(shown_path(options.output, "standard output"), file_error(error.what(), error.code));
    } catch (const std::bad_alloc &) {
        return report(options.input, "not enough memory for an image of " + std::to_string(raster.width) + " x " +
                                         std::to_string(raster.height) + " pixels");
    }
    report_what_is_left(options, header, findings);
    return 0;
}

// The folder of the single-file form's OUT, opened once, and OUT's name in
// it; the batch's own folder for one of its files.
std::optional<Destination> destination_of(const ExportOptions &options)
{
    if (options.folder)
        return Destination{options.folder, options.output_name};
    const std::string folder = OutputFolder::folder_of(options.output);
    try {
        return Destination{OutputFolder::open(folder), OutputFolder::name_of(options.output)};
    } catch (const ExportError &error) {
        report(options.output, file_error("its folder " + shown_name(folder) + " " + error.what(), error.code));
        return std::nullopt;
    }
}

int run_export(const ExportOptions &options, Format format, Compression compression)
{
    Destination to;
    if (options.output != "-") {
        const std::optional<Destination> found = destination_of(options);
        if (!found)
            return 1;
        to = *found;
        if (is_input(options, to))
            return report(options.output,
                          "is the input file; an export never replaces its input, even with --force");
    }
    std::string path = options.input;
    StandardInputCopy copy;
    if (options.input == "-") {
        try {
            path = copy.make();
        } catch (const std::runtime_error &error) {
            return report(options.input, error.what());
        }
    }
    try {
        const pxf::File file(path);
        return export_open_file(options, to, format, compression, file);
    } catch (const pxf::Error &error) {
        return report(options.input, file_error(error.text(), error.code()));
    }
}

// The single-file form, with its failure on standard error.
int run_single(const ExportOptions &options, Format format, Compression compression)
{
    std::string messages;
    const int status = export_file(options, format, compression, messages);
    std::fputs(messages.c_str(), stderr);
    return status;
}

// The options of a run, checked as far as the command line can be.
int run_command(ExportOptions options)
{
    const bool batch = names_folder(options.output);
    check_path_options(options.inputs, options.list, "FILE");
    if (!batch && !options.list.from.empty())
        throw CLI::ValidationError("--files-from", "a list of files is exported into a folder: -o OUTDIR/");
    const char into_folder[] = "-o OUTDIR/ (the slash at the end makes it a folder)";
    if (!batch && options.inputs.size() != 1)
        throw CLI::ValidationError(std::to_string(options.inputs.size()) +
                                   " inputs are exported into a folder, each under a name of its own: " + into_folder);
    struct stat input;
    if (!batch && options.inputs.front() != "-" && stat(options.inputs.front().c_str(), &input) == 0 &&
        S_ISDIR(input.st_mode))
        throw CLI::ValidationError(shown_name(options.inputs.front()) +
                                   " is a folder, whose files are exported into a folder: " + into_folder);
    if (!batch && (options.tree || options.update || options.plain_names))
        throw CLI::ValidationError(options.tree ? "--tree" : options.update ? "--update" : "--plain-names",
                                   std::string("is for a batch: ") + into_folder);
    if (batch && std::count(options.inputs.begin(), options.inputs.end(), "-") != 0)
        throw CLI::ValidationError("- (standard input) has no name to make a file's name of; "
                                   "export it alone with -o OUT or -o -");
    const NamedOutput named = output_of(options, batch);
    check_usage(options, named.format, named.compression);
    read_keyword_options(options);
    read_masters(options);
    if (options.output == "-" && isatty(STDOUT_FILENO))
        throw CLI::ValidationError("--output", "standard output is a terminal; redirect it to a file or a pipe");
    if (batch)
        return run_batch(options, named.format, named.compression);
    options.input = options.inputs.front();
    return run_single(options, named.format, named.compression);
}

} // namespace

int export_file(const ExportOptions &options, Format format, Compression compression, std::string &messages)
{
    // The map in force is the file's: a night's is its folder's.  A PNG
    // keeps the lines' own names and takes none.
    ExportOptions with_map = options;
    if (format == Format::fits && options.keywords) {
        try {
            with_map.keyword_map = options.keywords->map_for(options.input, messages);
        } catch (const pxf::Error &error) {
            messages += map_error_line(error);
            return 1;
        }
    }
    message_lines = &messages;
    const int status = run_export(with_map, format, compression);
    message_lines = nullptr;
    return status;
}

void load_writer(Format format)
{
    if (format == Format::fits)
        fits_writer();
    else
        png_writer();
}

void add_export_command(CLI::App &app, int &status)
{
    auto options = std::make_shared<ExportOptions>();
    CLI::App *command = app.add_subcommand(
        "export", "Write an image of a PXF file, all its images, or the per-pixel minimum of images 1 and 2 "
                  "as FITS or PNG.");
    add_path_options(*command, options->inputs, options->list, "FILE",
                     "the PXF file, - for standard input; with -o OUTDIR/ any number of files and folders "
                     "(searched for *.pxf as pxf check searches)");
    command->add_flag("-q,--quiet", options->quiet, "with OUTDIR/: say only what failed, not what an export passed over");
    command->add_option("--report", options->report,
                        "with OUTDIR/: text (the default) or jsonl, a JSON object a file on standard output and a "
                        "summary object last")
        ->check(CLI::IsMember({"text", "jsonl"}));
    CLI::Option_group *which = command->add_option_group("images", "what to export (one of)");
    which->add_option("--image", options->image, "image N (1 for the first)")->check(whole_number_from_one());
    which->add_flag("--all", options->all, "every whole image, as the planes of one FITS image");
    which->add_flag("--min", options->minimum, "the per-pixel minimum of images 1 and 2");
    which->require_option(1);
    command->add_option("-o,--output", options->output,
                        "OUT: .fits, .fit or .fts for FITS (then .gz for gzip, .fz for Rice), .png for PNG; "
                        "- for standard output; OUTDIR/ for a folder")
        ->required();
    command->add_option("--format", options->format, "fits (the default) or png, for OUTDIR/ and -")
        ->check(CLI::IsMember({"fits", "png"}));
    command->add_option("--compress", options->compress,
                        "FITS compression: none, gzip (the whole file) or rice (the image in tiles, lossless)")
        ->check(CLI::IsMember({"none", "gzip", "rice"}));
    command->add_option("-j,--jobs", options->jobs, "with OUTDIR/: export N files at a time (default: the cores)")
        ->check(whole_number_from_one())
        ->option_text("N");
    command->add_option("--stretch", options->stretch,
                        "PNG grey levels: zscale (the default), percentile, minmax, or none for the "
                        "exact u8 and u16 values")
        ->check(CLI::IsMember(stretch_names()));
    command->add_option("--depth", options->depth, "bits of a stretched PNG's grey levels: 8 (the default) or 16")
        ->check(CLI::IsMember({8, 16}));
    command->add_flag("--force", options->force, "replace an existing OUT");
    command->add_flag("--tree", options->tree,
                      "with OUTDIR/: keep each file's folders below the folder it was found in "
                      "(night/calib/bias.pxf -> OUTDIR/calib/bias...)");
    command->add_flag("--plain-names", options->plain_names,
                      "with OUTDIR/ and --image or --min: name each output after its file alone "
                      "(frame5.pxf -> OUTDIR/frame5.fits), for a night whose files give one image each");
    command->add_flag("--update", options->update,
                      "with OUTDIR/: leave an output that is not older than its input and was made from it "
                      "the same way (its PXFRECIP card or PNG note says), and count it as up to date; replace "
                      "any other");
    command->add_flag("--wcs", options->wcs,
                      "FITS: a TAN WCS from the pointing (RA, DEC), the plate scale and the position angle");
    command->add_option("--bias", options->bias, "FITS: subtract this master bias (a FITS file); float32 out");
    command->add_option("--dark", options->dark,
                        "FITS: subtract this master dark, scaled by the frame's EXPTIME over its own");
    command->add_option("--flat", options->flat, "FITS: divide by this master flat, normalised by its median");
    command->add_flag("--strict", options->strict,
                      "with masters: refuse a frame they suit less than they should (another filter, a dark "
                      "scaled far or of another temperature), not only one of another size or binning");
    add_keyword_options(*command, options->keyword_args,
                        "FITS: add or replace the card KEY with VALUE (OBJECT=M42, IMAGETYP=dark)");
    options->jobs = core_count();
    command->callback([options, &status] { status = run_command(*options); });
}

} // namespace pxf_command
