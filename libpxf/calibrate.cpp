/*
 * Turns the raw pixels of one image into calibrated floats: it subtracts a master bias, subtracts
 * a master dark scaled by exposure and divides by a master flat normalised to its median. The
 * constructor refuses unusable masters and computes that median once, so apply has only to match a
 * file against them before it picks the pixel type for the template that does the arithmetic. Any
 * of the masters may be absent, and its step is then skipped. The same masters can be described as
 * FITS cards for the exported file.
 */
#include "pxf/calibrate.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "made_cards.h"
#include "pxf/combine.h"

namespace pxf {

namespace {

// Works in double and narrows to float only at the end. A raw 1100 with bias 100, dark 20 at scale
// 0.5 and a flat of 2000 whose median is 1000 gives (1100 - 100 - 10) / 2 = 495. The subtractions
// come first, or the flat would not act on them.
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
    // The first master present sets the size; comparing each later one with it makes them all
    // agree.
    const Master *first = nullptr;
    for (const std::optional<Master> *master : {&bias_, &dark_, &flat_}) {
        if (!*master)
            continue;
        const Master &m = **master;
        // The signs are tested before the casts, since a negative size would become a huge
        // std::size_t.
        if (m.width <= 0 || m.height <= 0 || m.pixels.size() != std::size_t(m.width) * std::size_t(m.height))
            throw std::invalid_argument(m.name + " holds no image of width x height pixels");
        if (first != nullptr && (m.width != first->width || m.height != first->height))
            throw std::invalid_argument(m.name + " is " + std::to_string(m.width) + " x " + std::to_string(m.height) +
                                        ", not " + std::to_string(first->width) + " x " +
                                        std::to_string(first->height) + " as " + first->name);
        first = first != nullptr ? first : &m;
    }
    // apply divides by this exposure; a NaN is refused too, as it fails the comparison with 0.
    if (dark_ && !(dark_->exposure && *dark_->exposure > 0 && std::isfinite(*dark_->exposure)))
        throw std::invalid_argument(dark_->name + " has no exposure (EXPTIME) of more than 0 to scale it by");
    if (flat_) {
        // The median is taken on a copy, so flat_ keeps its pixels in image order.
        std::vector<double> values = flat_->pixels;
        flat_median_ = median_of(values.data(), values.size());
        if (flat_median_ == 0 || !std::isfinite(flat_median_))
            throw std::invalid_argument(flat_->name + " has a median of 0, which it cannot be normalised by");
    }
}

void Calibration::apply(const File &file, std::int64_t image, float *out, std::size_t count,
                        const KeywordMap *map) const
{
    const Header &header = file.header();
    for (const std::optional<Master> *master : {&bias_, &dark_, &flat_})
        if (*master && ((*master)->width != header.width() || (*master)->height != header.height()))
            throw Error(file.path(), 0, "is " + std::to_string(header.width()) + " x " +
                                            std::to_string(header.height()) + ", not " +
                                            std::to_string((*master)->width) + " x " +
                                            std::to_string((*master)->height) + " as " + (*master)->name);
    // An image of 300 s with a dark of 60 s gives 300 / 60 = 5. Without a dark no exposure is
    // asked for, so a file that has none can still be calibrated.
    double dark_scale = 1;
    if (dark_) {
        const std::optional<double> seconds = exposure(header, map);
        if (!seconds)
            throw Error(file.path(), 0, "has no exposure (EXPTIME) of more than 0 to scale the dark by");
        dark_scale = *seconds / *dark_->exposure;
    }
    // A negative pixel count is taken as 0 before the cast could make it huge.
    if (count != std::size_t(std::max<std::int64_t>(header.pixels(), 0)))
        throw std::invalid_argument("the output holds " + std::to_string(count) + " pixels, not " +
                                    std::to_string(header.pixels()));
    switch (header.pixel_bits()) {
    case 8:
        return calibrate<std::uint8_t>(file, image, out, count, *this, dark_scale);
    case 16:
        return calibrate<std::uint16_t>(file, image, out, count, *this, dark_scale);
    default:
        return calibrate<std::int32_t>(file, image, out, count, *this, dark_scale);
    }
}

std::vector<FitsCard> calibration_cards(const Calibration &calibration)
{
    std::vector<FitsCard> cards;
    std::string history = "pxf export: calibrated with";
    const auto name = [&](const char *keyword, const Master &master, const char *comment) {
        const char *role = keyword[3] == 'B' ? "bias" : keyword[3] == 'D' ? "dark" : "flat";
        cards.push_back(text_card(keyword, reader::escaped(master.name), comment));
        // The card is already pushed, so a count of 1 means the first master named; later ones
        // follow a comma. The name comes from that card, so this must run before another card is
        // added.
        history += std::string(cards.size() == 1 ? " " : ", ") + role + " " + cards.back().text;
    };
    if (calibration.bias())
        name("CALBIAS", *calibration.bias(), "the master bias subtracted");
    if (calibration.dark()) {
        name("CALDARK", *calibration.dark(), "the master dark subtracted");
        // The constructor lets no dark through without an exposure, so the dereference holds.
        cards.push_back(real_card("CALDEXP", *calibration.dark()->exposure, "its exposure, scaled to EXPTIME"));
    }
    if (calibration.flat()) {
        name("CALFLAT", *calibration.flat(), "the master flat divided by");
        cards.push_back(real_card("CALFNORM", calibration.flat_median(), "its median, which it was normalised by"));
    }
    cards.push_back(history_card(history));
    return cards;
}

} // namespace pxf
