#include <pxf/calibrate.h>
#include <pxf/pixel_type.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include <unistd.h>

#include "science/made_cards.h"
#include <pxf/combine.h>
#include "format/shown_text.h"

namespace pxf {

namespace {

template <class Pixel>
void calibrate(const File &file, std::int64_t image, float *out, std::size_t count, const Calibration &masters,
               double dark_scale)
{
    std::vector<Pixel> raw(count);
    file.read_image(image, raw.data(), raw.size());
    const double *bias = masters.bias() ? masters.bias()->pixels.data() : nullptr;
    const double *dark = masters.dark() ? masters.dark()->pixels.data() : nullptr;
    const double *flat = masters.flat() ? masters.flat()->pixels.data() : nullptr;
    const double norm = masters.flat_median();
    for (std::size_t i = 0; i < count; ++i) {
        double value = double(raw[i]);
        if (bias != nullptr)
            value -= bias[i];
        if (dark != nullptr)
            value -= dark[i] * dark_scale;
        if (flat != nullptr)
            value /= flat[i] / norm;
        out[i] = float(value);
    }
}

} // namespace

Calibration::Calibration(std::optional<Master> bias, std::optional<Master> dark, std::optional<Master> flat)
    : bias_(std::move(bias)), dark_(std::move(dark)), flat_(std::move(flat))
{
    const Master *first = nullptr;
    for (const std::optional<Master> *master : {&bias_, &dark_, &flat_}) {
        if (!*master)
            continue;
        const Master &m = **master;
        if (m.width <= 0 || m.height <= 0 || m.pixels.size() != std::size_t(m.width) * std::size_t(m.height))
            throw std::invalid_argument(m.name + " holds no image of width x height pixels");
        if (first != nullptr && (m.width != first->width || m.height != first->height))
            throw std::invalid_argument(m.name + " is " + std::to_string(m.width) + " x " + std::to_string(m.height) +
                                        ", not " + std::to_string(first->width) + " x " +
                                        std::to_string(first->height) + " as " + first->name);
        first = first != nullptr ? first : &m;
    }
    if (dark_ && !(dark_->exposure && *dark_->exposure > 0 && std::isfinite(*dark_->exposure)))
        throw std::invalid_argument(dark_->name + " has no exposure (EXPTIME) of more than 0 to scale it by");
    if (flat_) {
        // A pixel that kept no value in the combine is NaN: it has no place
        // in an order, and nth_element among NaNs picks a value that is no
        // median.  The median is that of the pixels with a value.
        std::vector<double> values;
        values.reserve(flat_->pixels.size());
        for (const double value : flat_->pixels)
            if (!std::isnan(value))
                values.push_back(value);
        flat_blank_ = std::int64_t(flat_->pixels.size() - values.size());
        if (values.empty())
            throw std::invalid_argument(flat_->name + " has no pixel with a value: all " +
                                        std::to_string(flat_blank_) + " are NaN");
        flat_median_ = median_of(values.data(), values.size());
        if (flat_median_ == 0 || !std::isfinite(flat_median_))
            throw std::invalid_argument(flat_->name + " has a median of " + format::exact_text(flat_median_) +
                                        ", which it cannot be normalised by");
    }
}

void Calibration::apply(const File &file, std::int64_t image, float *out, std::size_t count,
                        const KeywordMap *map, const std::vector<FitsCard> *user_cards) const
{
    const Header &header = file.header();
    for (const std::optional<Master> *master : {&bias_, &dark_, &flat_})
        if (*master && ((*master)->width != header.width() || (*master)->height != header.height()))
            throw Error(file.path(), 0, "is " + std::to_string(header.width()) + " x " +
                                            std::to_string(header.height()) + ", not " +
                                            std::to_string((*master)->width) + " x " +
                                            std::to_string((*master)->height) + " as " + (*master)->name,
                        0, master_size_code);
    double dark_scale = 1;
    if (dark_) {
        const std::optional<double> seconds = exposure(header, map, user_cards);
        if (!seconds)
            throw Error(file.path(), 0, "has no exposure (EXPTIME) of more than 0 to scale the dark by");
        dark_scale = *seconds / *dark_->exposure;
    }
    if (count != std::size_t(std::max<std::int64_t>(header.pixels(), 0)))
        throw std::invalid_argument("the output holds " + std::to_string(count) + " pixels, not " +
                                    std::to_string(header.pixels()));
    return with_pixel_type(header.pixel_bits(), [&](auto tag) {
        return calibrate<typename decltype(tag)::type>(file, image, out, count, *this, dark_scale);
    });
}

void check_master_size(std::int64_t width, std::int64_t height, int bitpix, std::optional<std::uint64_t> stored)
{
    const std::int64_t most = std::numeric_limits<std::int32_t>::max();
    const std::string shape = std::to_string(width) + " x " + std::to_string(height);
    if (width < 1 || height < 1 || width > most || height > most)
        throw std::invalid_argument("is " + shape + " pixels; a master is 1 to " + std::to_string(most) +
                                    " pixels each way");
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    const std::uint64_t bytes = pixels * std::uint64_t(std::abs(bitpix) / 8);
    if (stored && bytes > *stored)
        throw std::invalid_argument("says it is " + shape + " pixels of " + std::to_string(bitpix) + " bits (" +
                                    std::to_string(bytes) + " bytes), but its file holds " +
                                    std::to_string(*stored) + " bytes from the image on: cut short?");
    // Held as doubles: more than the machine has can only fail, and
    // would try by taking all there is.
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    const std::uint64_t memory = pages > 0 && page > 0 ? std::uint64_t(pages) * std::uint64_t(page) : 0;
    if (memory > 0 && pixels > memory / sizeof(double))
        throw std::invalid_argument("is " + shape + " pixels, which take " + std::to_string(pixels * sizeof(double)) +
                                    " bytes as doubles, more than the machine's memory of " +
                                    std::to_string(memory) + " bytes");
}

std::vector<FitsCard> calibration_cards(const Calibration &calibration)
{
    std::vector<FitsCard> cards;
    std::string history = "pxf export: calibrated with";
    const auto name = [&](const char *keyword, const Master &master, const char *comment) {
        const char *role = keyword[3] == 'B' ? "bias" : keyword[3] == 'D' ? "dark" : "flat";
        cards.push_back(text_card(keyword, format::escaped(master.name), comment));
        history += std::string(cards.size() == 1 ? " " : ", ") + role + " " + cards.back().text;
    };
    if (calibration.bias())
        name("CALBIAS", *calibration.bias(), "the master bias subtracted");
    if (calibration.dark()) {
        name("CALDARK", *calibration.dark(), "the master dark subtracted");
        cards.push_back(real_card("CALDEXP", *calibration.dark()->exposure, "its exposure, scaled to EXPTIME"));
    }
    if (calibration.flat()) {
        name("CALFLAT", *calibration.flat(), "the master flat divided by");
        cards.push_back(real_card("CALFNORM", calibration.flat_median(), "its median, which it was normalised by"));
        cards.push_back(integer_card("CALFNAN", calibration.flat_blank(), "its pixels without a value (NaN)"));
    }
    cards.push_back(history_card(history));
    return cards;
}

} // namespace pxf
