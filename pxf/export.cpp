// pxf export: one image of a PXF file, all of them, or the per-pixel
// minimum of images 1 and 2, as FITS or PNG.
#include <CLI/CLI.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "commands.h"
#include "export_image.h"
#include "findings.h"
#include "option_checks.h"
#include "output_file.h"
#include "writers.h"

namespace pxf_command {

namespace {

enum class Format { fits, png };

// The command line sets exactly one of image, all and minimum, and image stays 0 unless --image is
// given. An empty stretch means that none was asked for, which stretch_of settles by the pixel
// size.
struct ExportOptions {
    std::string input;
    std::string output;
    std::int32_t image = 0;
    bool all = false;
    bool minimum = false;
    std::string stretch;
    bool force = false;
};

// A failure of the input, for "FILE: error: TEXT".
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Only the letters of name are lowered, so suffix must be given in lower case: M31.FITS ends with
// .fits. The length test keeps the subtraction below from reaching before the start of a short
// name.
bool ends_with(const std::string &name, const char *suffix)
{
    const std::size_t length = std::strlen(suffix);
    if (name.size() < length)
        return false;
    return std::equal(name.end() - static_cast<std::ptrdiff_t>(length), name.end(), suffix,
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

Format format_of(const std::string &output)
{
    if (ends_with(output, ".fits") || ends_with(output, ".fit") || ends_with(output, ".fts"))
        return Format::fits;
    if (ends_with(output, ".png"))
        return Format::png;
    // A ValidationError is a ParseError of CLI11, so parse_and_run turns it into the usage status
    // 2 rather than the 1 of a failed export.
    throw CLI::ValidationError("--output", output + ": the name must end in .fits, .fit, .fts or .png");
}

// The combinations that the command line alone rules out.
void check_usage(const ExportOptions &options, Format format)
{
    if (format == Format::fits && !options.stretch.empty())
        throw CLI::ValidationError("--stretch", "FITS keeps the values exactly; --stretch is for PNG");
    if (format == Format::png && options.all)
        throw CLI::ValidationError("--all", "a PNG holds one image; --all needs FITS");
}

Stretch stretch_of(const std::string &name, std::int32_t bits)
{
    if (name.empty())
        return bits == 32 ? Stretch::minmax : Stretch::none;
    if (name == "none") {
        // Refused here rather than in check_usage because the pixel size is known only once the
        // header has been read. The failure is therefore one of the input, with status 1.
        if (bits == 32)
            throw InputError("u32 pixels do not fit a PNG as they are; use --stretch minmax or percentile");
        return Stretch::none;
    }
    // The option accepts only none, minmax and percentile, so what is left here is one of the last
    // two. A new name added to the option needs its own case, or it would be taken as percentile.
    return name == "minmax" ? Stretch::minmax : Stretch::percentile;
}

std::string images_text(std::int64_t count)
{
    return std::to_string(count) + (count == 1 ? " whole image" : " whole images");
}

// Why image lies beyond the count of whole images.  Only the image after
// the whole ones can begin in the file; its bytes lie within the file size
// or just beyond, so none of the numbers can overflow.
std::string missing_image(std::int32_t image, std::int64_t count, const pxf::HeaderTrace &trace)
{
    const std::int64_t size = pxf::pxf_image_size();
    if (size == 0)
        return "no image " + std::to_string(image) + ": width x height is 0";
    // With 2 whole images of 100 bytes, image 3 starts 200 bytes after data_offset and needs the
    // bytes from start to start + 99. If the file ends exactly at start, nothing of image 3 is
    // there, and the plainer message below is used.
    const std::int64_t start = pxf::data_offset + count * size;
    if (image == count + 1 && trace.file_size > start)
        return "image " + std::to_string(image) + " is not wholly in the file: it needs bytes " +
               std::to_string(start) + " to " +
               std::to_string(static_cast<std::uint64_t>(start) + static_cast<std::uint64_t>(size) - 1) +
               ", the file has " + std::to_string(trace.file_size);
    return "no image " + std::to_string(image) + ": the file holds " + images_text(count);
}

// The reader takes width and height only through their product; an image
// to look at needs each of them.
std::optional<Finding> negative_side()
{
    // Two negative sides have a positive product, -10 x -20 giving 200, so the product alone would
    // not show them. line_of takes the address of the field, so the pointers must point into
    // pxf_ints itself. When both are negative, only the width is reported.
    for (const std::int32_t *side : {&pxf::pxf_ints.width, &pxf::pxf_ints.height})
        if (*side < 0)
            return Finding{line_of(side), true,
                           (side == &pxf::pxf_ints.width ? "negative width " : "negative height ") +
                               std::to_string(*side)};
    return std::nullopt;
}

// Writes the failure line; the status of a failed export.
int report(const std::string &file, const Finding &finding)
{
    std::fprintf(stderr, "%s\n", finding_line(file, finding).c_str());
    return 1;
}

int report(const std::string &file, const std::string &text)
{
    return report(file, Finding{0, true, text});
}

// What an export leaves behind without failing, in one line each: the
// header's warnings (the first and their count) and, for --all, the part
// of an image after the whole ones.
void report_what_is_left(const ExportOptions &options, const pxf::HeaderTrace &trace, std::int64_t count)
{
    std::vector<Finding> warnings;
    for (const Finding &finding : header_findings(trace))
        if (!finding.error)
            warnings.push_back(finding);
    // Three warnings give one line: the first warning, followed by the note that it is 1 of 3.
    if (!warnings.empty()) {
        std::string line = finding_line(options.input, warnings.front());
        if (warnings.size() > 1)
            line += " (1 of " + std::to_string(warnings.size()) + " warnings; pxf check lists them)";
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    const std::int64_t after = bytes_after_images(trace);
    // With 2 whole images of 100 bytes and 50 bytes after them, the line says that image 3 has 50
    // of its 100 bytes. It is a warning, and the export still ends with status 0.
    if (options.all && after > 0) {
        const Finding cut{0, false, "image " + std::to_string(count + 1) + " is not whole (" + std::to_string(after) +
                                        " of its " + std::to_string(pxf::pxf_image_size()) +
                                        " bytes): --all leaves it out"};
        std::fprintf(stderr, "%s\n", finding_line(options.input, cut).c_str());
    }
}

// Whether OUT names the input, under its own name or through a link: the
// rename would put the export in the place of its own input.
bool is_input(const ExportOptions &options)
{
    struct stat input;
    struct stat output;
    // stat follows links, and equal device and inode numbers mean the same file, whatever the two
    // names. An output that does not exist yet makes its stat fail, which gives false; the order
    // of the tests keeps unfilled structures from being compared.
    return stat(options.input.c_str(), &input) == 0 && stat(options.output.c_str(), &output) == 0 &&
           input.st_dev == output.st_dev && input.st_ino == output.st_ino;
}

// The caller must have sized pixels for a whole image, since the reader gets only the bare
// pointer. Images count from 1. The exception passes up through the writer that asked for the
// plane, to export_open_file.
void read_image(std::int32_t image, std::vector<std::int32_t> &pixels)
{
    if (pxf::read_pxf_data(image, pixels.data()) != 0)
        throw InputError("image " + std::to_string(image) + " is not wholly in the file");
}

// The pixels to export, image by image: plane p of --all is image p + 1.
class Planes final : public PlaneSource {
public:
    // The second buffer, as large as the first, is allocated only for --min. The options are kept
    // by reference and must outlive this object.
    Planes(const ExportOptions &options, std::size_t pixels) : options_(options), pixels_(pixels)
    {
        if (options.minimum)
            second_.resize(pixels);
    }
    // The pointer returned is to a buffer that the next call overwrites, so a plane must be used
    // before another is read. For --image and --min there is one plane, and its number is ignored.
    const std::int32_t *read(std::int64_t plane) override
    {
        if (options_.minimum) {
            read_image(1, pixels_);
            read_image(2, second_);
            // The minimum is formed in place: 7 in image 1 and 5 in image 2 leave 5 in pixels_.
            for (std::size_t i = 0; i < pixels_.size(); ++i)
                pixels_[i] = std::min(pixels_[i], second_[i]);
        } else {
            read_image(options_.all ? static_cast<std::int32_t>(plane + 1) : options_.image, pixels_);
        }
        return pixels_.data();
    }

private:
    const ExportOptions &options_;
    std::vector<std::int32_t> pixels_;
    std::vector<std::int32_t> second_;
};

// The planes are read while the output is being written, so --all needs memory for one image only.
// commit() comes last: a read or write that throws midway passes it by.
void write_fits(const ExportOptions &options, const Raster &raster, const std::vector<HeaderValue> &values,
                Planes &planes)
{
    const FitsWriter write = fits_writer();
    OutputFile output(options.output, options.force);
    write(output, raster, values, planes);
    output.commit();
}

// Unlike FITS, the one plane is read before the output is opened, so a refused stretch or a failed
// read ends the export before there is any output to deal with.
void write_png_file(const ExportOptions &options, const Raster &raster, const std::vector<HeaderValue> &values,
                    Planes &planes)
{
    const Stretch stretch = stretch_of(options.stretch, raster.bits);
    const PngWriter write = png_writer();
    const std::int32_t *pixels = planes.read(0);
    OutputFile output(options.output, options.force);
    write(output, raster, pixels, stretch, values);
    output.commit();
}

// The export of the open file; its status.
int export_open_file(const ExportOptions &options, Format format, const pxf::HeaderTrace &trace)
{
    // Only the first error is reported, and it ends the export. Warnings wait for
    // report_what_is_left, after a success.
    for (const Finding &finding : header_findings(trace))
        if (finding.error)
            return report(options.input, finding);
    if (const std::optional<Finding> finding = negative_side())
        return report(options.input, *finding);
    const std::int64_t count = pxf::count_pxf_images();
    // The highest image the export needs: 2 for --min, N for --image N. For --all it is at least
    // 1, so a file without a whole image fails with the reason for image 1 instead of giving an
    // empty export.
    const std::int64_t last = options.all ? std::max<std::int64_t>(count, 1) : options.minimum ? 2 : options.image;
    if (last > count)
        return report(options.input, missing_image(static_cast<std::int32_t>(last), count, trace));
    const Raster raster{pxf::pxf_ints.width, pxf::pxf_ints.height, pxf::pxf_ints.pixel_bits,
                        options.all ? count : 1};
    const std::vector<HeaderValue> values = header_values(trace);
    try {
        // The product is taken in 64 bits, since 50000 x 50000 is 2500000000 and beyond a 32-bit
        // integer. The buffers are allocated inside the try, so that running out of memory is
        // reported as well.
        Planes planes(options, static_cast<std::size_t>(std::int64_t{raster.width} * raster.height));
        if (format == Format::fits)
            write_fits(options, raster, values, planes);
        else
            write_png_file(options, raster, values, planes);
    } catch (const InputError &error) {
        // A failure while reading is told under the name of the input, one while writing under the
        // name of the output.
        return report(options.input, error.what());
    } catch (const ExportError &error) {
        return report(options.output, error.what());
    } catch (const std::bad_alloc &) {
        return report(options.input, "not enough memory for an image of " + std::to_string(raster.width) + " x " +
                                         std::to_string(raster.height) + " pixels");
    }
    report_what_is_left(options, trace, count);
    return 0;
}

int run_export(const ExportOptions &options, Format format)
{
    // This comes before the input is opened, and force is not consulted.
    if (is_input(options))
        return report(options.output, "is the input file; an export never replaces its input, even with --force");
    pxf::HeaderTrace trace{};
    const std::int32_t name_length = static_cast<std::int32_t>(options.input.size());
    if (pxf::open_pxf_file(options.input.c_str(), name_length, trace) != 0) {
        const std::vector<Finding> findings = header_findings(trace);
        // A failed open can still leave findings in the trace; the first explains the failure, and
        // the general text serves when there are none.
        return report(options.input, findings.empty() ? Finding{0, true, "cannot open"} : findings.front());
    }
    // The header values and the image reads belong to the file now open, so it is closed only
    // after the export, whether that succeeded or returned a failure.
    const int status = export_open_file(options, format, trace);
    pxf::close_pxf_file();
    return status;
}

} // namespace

void add_export_command(CLI::App &app, int &status)
{
    auto options = std::make_shared<ExportOptions>();
    CLI::App *command = app.add_subcommand(
        "export", "Write an image of a PXF file, all its images, or the per-pixel minimum of images 1 and 2 "
                  "as FITS or PNG.");
    command->add_option("FILE", options->input, "the PXF file")->required();
    CLI::Option_group *which = command->add_option_group("images", "what to export (one of)");
    which->add_option("--image", options->image, "image N (1 for the first)")->check(whole_number_from_one());
    which->add_flag("--all", options->all, "every whole image, as the planes of one FITS image");
    which->add_flag("--min", options->minimum, "the per-pixel minimum of images 1 and 2");
    // Exactly one of the three must be given; none or two is a usage error, so the code above need
    // not rank them.
    which->require_option(1);
    command->add_option("-o,--output", options->output, "OUT: .fits, .fit or .fts for FITS, .png for PNG")
        ->required();
    command->add_option("--stretch", options->stretch,
                        "PNG grey levels: none (u8, u16 default), minmax (u32 default) or percentile")
        ->check(CLI::IsMember({"none", "minmax", "percentile"}));
    command->add_flag("--force", options->force, "replace an existing OUT");
    // Both checks run before any file is touched. If either throws, run_export is not called and
    // status is left as it was.
    command->callback([options, &status] {
        const Format format = format_of(options->output);
        check_usage(*options, format);
        status = run_export(*options, format);
    });
}

} // namespace pxf_command
