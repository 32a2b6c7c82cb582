// pxf export: one image of a PXF file, all of them, or the per-pixel
// minimum of images 1 and 2, as FITS or PNG.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "commands.h"
#include "export_image.h"
#include "findings.h"
#include "header_view.h"
#include "option_checks.h"
#include "output_file.h"
#include "writers.h"

namespace pxf_command {

namespace {

enum class Format { fits, png };

struct ExportOptions {
    std::string input;
    std::string output;
    std::int32_t image = 0;
    bool all = false;
    bool minimum = false;
    std::string stretch;
    int depth = 0; // 0 when not given
    bool force = false;
};

// A failure of the input, for "FILE: error: TEXT".
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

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
    throw CLI::ValidationError("--output", output + ": the name must end in .fits, .fit, .fts or .png");
}

// The combinations that the command line alone rules out.
void check_usage(const ExportOptions &options, Format format)
{
    if (format == Format::fits && !options.stretch.empty())
        throw CLI::ValidationError("--stretch", "FITS keeps the values exactly; --stretch is for PNG");
    if (format == Format::fits && options.depth != 0)
        throw CLI::ValidationError("--depth", "FITS keeps the values exactly; --depth is for PNG");
    if (options.stretch == stretch_name(Stretch::none) && options.depth != 0)
        throw CLI::ValidationError("--depth", "--stretch none writes the values at their own depth; "
                                              "--depth is for a stretch");
    if (format == Format::png && options.all)
        throw CLI::ValidationError("--all", "a PNG holds one image; --all needs FITS");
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

// The name of the input without its folder: the same file gives the same
// notes from wherever it is exported.
std::string file_name(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Provenance provenance_of(const ExportOptions &options, std::int64_t planes)
{
    std::string image = "image " + std::to_string(options.image);
    if (options.minimum)
        image = "minimum of images 1 and 2";
    else if (options.all)
        image = planes == 1 ? "image 1" : "images 1 to " + std::to_string(planes);
    const std::string file = file_name(options.input);
    return {"pxf " PXF_VERSION, escaped(file), utf8_shown(file), image};
}

std::string images_text(std::int64_t count)
{
    return std::to_string(count) + (count == 1 ? " whole image" : " whole images");
}

// Why image lies beyond the count of whole images.
std::string missing_image(std::int32_t image, std::int64_t count, const pxf::HeaderTrace &trace)
{
    const std::int64_t size = pxf::pxf_image_size();
    if (size == 0)
        return "no image " + std::to_string(image) + ": width x height is 0";
    const std::int64_t start = pxf::data_offset + (image - 1) * size;
    if (trace.file_size > start)
        return "image " + std::to_string(image) + " is not wholly in the file: it needs bytes " +
               std::to_string(start) + " to " + std::to_string(start + size - 1) + ", the file has " +
               std::to_string(trace.file_size);
    return "no image " + std::to_string(image) + ": the file holds " + images_text(count);
}

// The reader takes width and height only through their product; an image
// to look at needs each of them.
std::optional<Finding> negative_side()
{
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

void read_image(std::int32_t image, std::vector<std::int32_t> &pixels)
{
    if (pxf::read_pxf_data(image, pixels.data()) != 0)
        throw InputError("image " + std::to_string(image) + " is not wholly in the file");
}

// The pixels to export, image by image: plane p of --all is image p + 1.
class Planes final : public PlaneSource {
public:
    Planes(const ExportOptions &options, std::size_t pixels) : options_(options), pixels_(pixels)
    {
        if (options.minimum)
            second_.resize(pixels);
    }
    const std::int32_t *read(std::int64_t plane) override
    {
        if (options_.minimum) {
            read_image(1, pixels_);
            read_image(2, second_);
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

void write_fits(const ExportOptions &options, const Raster &raster, const std::vector<HeaderValue> &values,
                Planes &planes)
{
    const FitsWriter write = fits_writer();
    OutputFile output(options.output, options.force);
    write(output.temporary(), raster, values, provenance_of(options, raster.planes), planes);
    output.commit();
}

void write_png_file(const ExportOptions &options, const Raster &raster, const std::vector<HeaderValue> &values,
                    Planes &planes)
{
    const Greys greys = greys_of(options, raster.bits);
    const PngWriter write = png_writer();
    const std::int32_t *pixels = planes.read(0);
    OutputFile output(options.output, options.force);
    std::FILE *file = std::fopen(output.temporary().c_str(), "wbx");
    if (file == nullptr)
        throw ExportError(std::string("cannot create it: ") + std::strerror(errno));
    try {
        write(file, raster, pixels, greys, values, provenance_of(options, raster.planes));
    } catch (...) {
        std::fclose(file);
        throw;
    }
    if (std::fclose(file) != 0)
        throw ExportError(std::string("cannot write it: ") + std::strerror(errno));
    output.commit();
}

// The export of the open file; its status.
int export_open_file(const ExportOptions &options, Format format, const pxf::HeaderTrace &trace)
{
    for (const Finding &finding : header_findings(trace))
        if (finding.error)
            return report(options.input, finding);
    if (const std::optional<Finding> finding = negative_side())
        return report(options.input, *finding);
    const std::int64_t count = pxf::count_pxf_images();
    const std::int64_t last = options.all ? std::max<std::int64_t>(count, 1) : options.minimum ? 2 : options.image;
    if (last > count)
        return report(options.input, missing_image(static_cast<std::int32_t>(last), count, trace));
    const Raster raster{pxf::pxf_ints.width, pxf::pxf_ints.height, pxf::pxf_ints.pixel_bits,
                        options.all ? count : 1};
    const std::vector<HeaderValue> values = header_values(trace);
    try {
        Planes planes(options, static_cast<std::size_t>(std::int64_t{raster.width} * raster.height));
        if (format == Format::fits)
            write_fits(options, raster, values, planes);
        else
            write_png_file(options, raster, values, planes);
    } catch (const InputError &error) {
        return report(options.input, error.what());
    } catch (const ExportError &error) {
        return report(options.output, error.what());
    } catch (const std::bad_alloc &) {
        return report(options.input, "not enough memory for an image of " + std::to_string(raster.width) + " x " +
                                         std::to_string(raster.height) + " pixels");
    }
    return 0;
}

int run_export(const ExportOptions &options, Format format)
{
    pxf::HeaderTrace trace{};
    const std::int32_t name_length = static_cast<std::int32_t>(options.input.size());
    if (pxf::open_pxf_file(options.input.c_str(), name_length, trace) != 0) {
        const std::vector<Finding> findings = header_findings(trace);
        return report(options.input, findings.empty() ? Finding{0, true, "cannot open"} : findings.front());
    }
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
    which->require_option(1);
    command->add_option("-o,--output", options->output, "OUT: .fits, .fit or .fts for FITS, .png for PNG")
        ->required();
    command->add_option("--stretch", options->stretch,
                        "PNG grey levels: zscale (the default), percentile, minmax, or none for the "
                        "exact u8 and u16 values")
        ->check(CLI::IsMember(stretch_names()));
    command->add_option("--depth", options->depth, "bits of a stretched PNG's grey levels: 8 (the default) or 16")
        ->check(CLI::IsMember({8, 16}));
    command->add_flag("--force", options->force, "replace an existing OUT");
    command->callback([options, &status] {
        const Format format = format_of(options->output);
        check_usage(*options, format);
        status = run_export(*options, format);
    });
}

} // namespace pxf_command
