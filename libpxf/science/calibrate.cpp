/*
 * Prepares up to three optional master frames and applies them to raw pixels. The Calibration
 * constructor checks the masters against each other, takes the bias out of a dark that still holds
 * it and finds the flat's median, so this is done once and not per frame. apply then refuses a
 * frame of another shape, works out the dark's factor and runs the pixel loop for the frame's
 * pixel type. match stands apart: it returns findings about binning, filter, exposure and
 * temperature, and apply does not call it. calibration_cards records in FITS cards which masters
 * were used and how.
 */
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

// Reads the whole image in its own pixel type, then converts it pixel by pixel. The same index i
// serves the frame and the masters, so apply must have compared their shapes first. The dark's
// factor is one for the whole frame and is worked out beforehand.
template <class Pixel>
void calibrate(const File &file, std::int64_t image, float *out, std::size_t count, const Calibration &masters,
               double dark_scale)
{
    std::vector<Pixel> raw(count);
    file.read_image(image, raw.data(), raw.size());
    for (std::size_t i = 0; i < count; ++i)
        out[i] = float(masters.calibrated(double(raw[i]), i, dark_scale));
}

} // namespace

// The first entry of that name wins. Null means that the master has no such keyword, which differs
// from a keyword with an empty value. The pointer leads into keywords, so it lasts only as long as
// that entry does.
const std::string *Master::keyword(std::string_view wanted) const noexcept
{
    for (const auto &[keyword, value] : keywords)
        if (keyword == wanted)
            return &value;
    return nullptr;
}

// Judged by the presence of the two keywords alone; their values are not looked at. The pixels
// cannot tell, so a dark without either keyword counts as holding the bias.
bool holds_bias(const Master &master)
{
    return master.keyword("CALBIAS") == nullptr && master.keyword("SUBBIAS") == nullptr;
}

// The masters are taken by value, so the dark can be changed here without touching the caller's
// copy. The checks come in a fixed order: the shapes first, since the bias subtraction indexes two
// masters with one counter.
Calibration::Calibration(std::optional<Master> bias, std::optional<Master> dark, std::optional<Master> flat)
    : bias_(std::move(bias)), dark_(std::move(dark)), flat_(std::move(flat))
{
    // The first master that is given sets the size, and the later ones are compared with it. With
    // a dark and a flat only, the dark sets it.
    const Master *first = nullptr;
    for (const std::optional<Master> *master : {&bias_, &dark_, &flat_}) {
        if (!*master)
            continue;
        const Master &m = **master;
        // The signs are tested before the casts: a negative width turned into a size_t would
        // become a huge number.
        if (m.width <= 0 || m.height <= 0 || m.pixels.size() != std::size_t(m.width) * std::size_t(m.height))
            throw std::invalid_argument(m.name + " holds no image of width x height pixels");
        if (first != nullptr && (m.width != first->width || m.height != first->height))
            throw std::invalid_argument(m.name + " is " + std::to_string(m.width) + " x " + std::to_string(m.height) +
                                        ", not " + std::to_string(first->width) + " x " +
                                        std::to_string(first->height) + " as " + first->name);
        first = first != nullptr ? first : &m;
    }
    // Written as a negation so that a NaN exposure, for which "more than 0" is false, is refused
    // too. dark_scale divides by this value without a further test.
    if (dark_ && !(dark_->exposure && *dark_->exposure > 0 && std::isfinite(*dark_->exposure)))
        throw std::invalid_argument(dark_->name + " has no exposure (EXPTIME) of more than 0 to scale it by");
    // Once this has run the dark's pixels are free of the bias, but its keywords are unchanged, so
    // holds_bias still returns true for it. Code that asks holds_bias later must also ask whether
    // a bias was given, as dark_scale does.
    if (dark_ && bias_ && holds_bias(*dark_)) {
        for (std::size_t i = 0; i < dark_->pixels.size(); ++i)
            dark_->pixels[i] -= bias_->pixels[i];
        dark_less_bias_ = true;
    }
    if (flat_) {
        // A pixel that kept no value in the combine is NaN: it has no place
        // in an order, and nth_element among NaNs picks a value that is no
        // median.  The median is that of the pixels with a value.
        std::vector<double> values;
        values.reserve(flat_->pixels.size());
        for (const double value : flat_->pixels)
            if (!std::isnan(value))
                values.push_back(value);
        // The pixels skipped above, kept as a number for the CALFNAN card.
        flat_blank_ = std::int64_t(flat_->pixels.size() - values.size());
        if (values.empty())
            throw std::invalid_argument(flat_->name + " has no pixel with a value: all " +
                                        std::to_string(flat_blank_) + " are NaN");
        // median_of reorders what it is given. It works on the copy in values, so the flat's own
        // pixels stay in image order.
        flat_median_ = median_of(values.data(), values.size());
        // Infinite pixels are not filtered out above, so the median itself can be infinite; that
        // and 0 are refused here.
        if (flat_median_ == 0 || !std::isfinite(flat_median_))
            throw std::invalid_argument(flat_->name + " has a median of " + format::exact_text(flat_median_) +
                                        ", which it cannot be normalised by");
    }
}

// Only the masters that are given are compared, so a Calibration without any accepts every shape.
// It must pass before any pixel is calibrated, since the masters are indexed with the frame's
// pixel number.
void Calibration::check_frame(const File &file) const
{
    const Header &header = file.header();
    for (const std::optional<Master> *master : {&bias_, &dark_, &flat_})
        if (*master && ((*master)->width != header.width() || (*master)->height != header.height()))
            throw Error(file.path(), 0, "is " + std::to_string(header.width()) + " x " +
                                            std::to_string(header.height()) + ", not " +
                                            std::to_string((*master)->width) + " x " +
                                            std::to_string((*master)->height) + " as " + (*master)->name,
                        0, master_size_code);
}

// The frame's exposure over the dark's: a frame of 30 s with a dark of 60 s gives 0.5. Without a
// dark the factor is 1, and the frame then needs no exposure at all.
double Calibration::dark_scale(const File &file, const KeywordMap *map, const std::vector<FitsCard> *user_cards) const
{
    if (!dark_)
        return 1;
    const std::optional<double> seconds = exposure(file.header(), map, user_cards);
    if (!seconds)
        throw Error(file.path(), 0, "has no exposure (EXPTIME) of more than 0 to scale the dark by");
    const double scale = *seconds / *dark_->exposure;
    // A dark that holds the bias is usable at a factor of exactly 1, where it takes the bias away
    // with it. Otherwise the bias would shrink or grow too: with a bias of 1000 and 20 of dark
    // signal, a factor of 0.5 subtracts 510 where 1010 is due. With a bias given, the constructor
    // has already taken it out.
    if (scale != 1 && !bias_ && holds_bias(*dark_))
        throw Error(file.path(), 0,
                    "would have the dark " + dark_->name + " scaled by " + format::exact_text(*seconds) + " / " +
                        format::exact_text(*dark_->exposure) +
                        " s, but the dark holds the bias (it names no CALBIAS or SUBBIAS), which would be "
                        "scaled too: give the master bias as well, or make the dark of bias-subtracted "
                        "frames (pxf combine --bias)",
                    0, dark_holds_bias_code);
    return scale;
}

// The shape and the exposure are checked before anything is read, so a frame that does not fit
// leaves out untouched.
void Calibration::apply(const File &file, std::int64_t image, float *out, std::size_t count,
                        const KeywordMap *map, const std::vector<FitsCard> *user_cards) const
{
    check_frame(file);
    const double scale = dark_scale(file, map, user_cards);
    const Header &header = file.header();
    // A negative pixel count is raised to 0 before the cast, where it would otherwise wrap to a
    // huge size.
    if (count != std::size_t(std::max<std::int64_t>(header.pixels(), 0)))
        throw std::invalid_argument("the output holds " + std::to_string(count) + " pixels, not " +
                                    std::to_string(header.pixels()));
    // The tag carries the C++ type for the frame's bits per pixel, so the loop is compiled once
    // for each type and not decided per pixel.
    return with_pixel_type(header.pixel_bits(), [&](auto tag) {
        return calibrate<typename decltype(tag)::type>(file, image, out, count, *this, scale);
    });
}

namespace {

// A keyword's value of the frame as text, "" for none.
std::string frame_value(const Header &header, const char *keyword, const KeywordMap *map, int &line)
{
    const std::optional<KeywordValue> value = keyword_value(header, keyword, map);
    // The line is overwritten by every call, with 0 when there is no value. match therefore builds
    // its finding from it before it asks for the next keyword.
    line = value ? value->line : 0;
    return value ? value->shown() : "";
}

// Only spaces are trimmed and only the letters A to Z are lowered, whatever the locale: " Ha "
// becomes "ha", and a text of spaces becomes "".
std::string trimmed_lower(std::string text)
{
    const std::size_t first = text.find_first_not_of(' ');
    const std::size_t last = text.find_last_not_of(' ');
    text = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    for (char &c : text)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
}

// The whole text must be one finite number: "2.0" passes, while "", "2x", "2 " and "inf" give
// none. match relies on the empty text giving none when a keyword is missing.
std::optional<double> number_of(const std::string &text)
{
    char *end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    if (text.empty() || end == text.c_str() || *end != '\0' || !std::isfinite(number))
        return std::nullopt;
    return number;
}

Finding match_finding(Severity severity, const char *code, int line, std::string text)
{
    Finding finding;
    finding.severity = severity;
    finding.code = code;
    finding.line = line;
    finding.text = std::move(text);
    return finding;
}

} // namespace

// Nothing is thrown for a poor match. A value that is missing on either side gives no finding,
// since there is nothing to compare. Binning is an error, and the other differences are warnings;
// the combine stops at the errors only. The sizes are left to check_frame.
std::vector<Finding> Calibration::match(const Header &header, const KeywordMap *map,
                                        const std::vector<FitsCard> *user_cards) const
{
    std::vector<Finding> findings;
    int line = 0;
    for (const std::optional<Master> *master : {&bias_, &dark_, &flat_}) {
        if (!*master)
            continue;
        for (const char *axis : {"XBINNING", "YBINNING"}) {
            const std::string own = frame_value(header, axis, map, line);
            const std::string *theirs = (*master)->keyword(axis);
            if (own.empty() || theirs == nullptr)
                continue;
            // Compared as numbers, so that "1" and "1.0" agree. A value that is no number is
            // passed over.
            const std::optional<double> a = number_of(own), b = number_of(*theirs);
            if (a && b && *a != *b)
                findings.push_back(match_finding(Severity::error, master_binning_code, line,
                                                 "is binned " + own + " (" + axis + "), " + (*master)->name +
                                                     " " + *theirs + ": a master of another binning does not fit"));
        }
    }
    if (flat_)
        if (const std::string *theirs = flat_->keyword("FILTER")) {
            const std::string own = frame_value(header, "FILTER", map, line);
            if (!own.empty() && trimmed_lower(own) != trimmed_lower(*theirs))
                findings.push_back(match_finding(Severity::warning, flat_filter_code, line,
                                                 "is of filter " + format::escaped(own) + ", the flat " +
                                                     flat_->name + " of " + format::escaped(*theirs)));
        }
    if (dark_) {
        const std::optional<double> seconds = exposure(header, map, user_cards);
        if (seconds && dark_->exposure) {
            // The limit works both ways, as a factor: with a limit of 4, say, scales above 4 and
            // below 0.25 would be reported.
            const double scale = *seconds / *dark_->exposure;
            if (scale > dark_scale_limit || scale < 1 / dark_scale_limit)
                findings.push_back(match_finding(
                    Severity::warning, dark_exposure_code, keyword_value(header, "EXPTIME", map)->line,
                    "has the dark " + dark_->name + " scaled by " + format::exact_text(*seconds) + " / " +
                        format::exact_text(*dark_->exposure) + " s, beyond a factor of " +
                        format::exact_text(dark_scale_limit) + ": a dark of about the frame's exposure is wanted"));
        }
        const std::string own = frame_value(header, "CCD-TEMP", map, line);
        const std::string *theirs = dark_->keyword("CCD-TEMP");
        const std::optional<double> a = number_of(own), b = theirs ? number_of(*theirs) : std::nullopt;
        // Both temperatures must be numbers, and a difference of exactly the limit is still
        // accepted.
        if (a && b && std::abs(*a - *b) > dark_temperature_limit)
            findings.push_back(match_finding(Severity::warning, dark_temperature_code, line,
                                             "is at " + own + " C, the dark " + dark_->name + " at " + *theirs +
                                                 " C: more than " + format::exact_text(dark_temperature_limit) +
                                                 " degrees apart"));
    }
    return findings;
}

// Joins the codes with commas in the order of the findings, or says "yes" when there are none. A
// code can appear twice, as when both binning axes differ.
FitsCard match_card(const std::vector<Finding> &findings)
{
    std::string codes;
    for (const Finding &finding : findings)
        codes += (codes.empty() ? "" : ",") + finding.code;
    return text_card("CALMATCH", codes.empty() ? "yes" : codes, "how the masters suit this frame");
}

// Meant to run before the pixels are allocated, since the sizes are a header's claim. Without a
// stored size the comparison with the file is skipped.
void check_master_size(std::int64_t width, std::int64_t height, int bitpix, std::optional<std::uint64_t> stored)
{
    const std::int64_t most = std::numeric_limits<std::int32_t>::max();
    const std::string shape = std::to_string(width) + " x " + std::to_string(height);
    if (width < 1 || height < 1 || width > most || height > most)
        throw std::invalid_argument("is " + shape + " pixels; a master is 1 to " + std::to_string(most) +
                                    " pixels each way");
    // The bounds above keep this product below 2^62, so it fits 64 bits.
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    // FITS marks floating-point pixels by a negative bitpix, hence the abs: 4096 x 4096 pixels of
    // -32 bits take 67108864 bytes.
    const std::uint64_t bytes = pixels * std::uint64_t(std::abs(bitpix) / 8);
    if (stored && bytes > *stored)
        throw std::invalid_argument("says it is " + shape + " pixels of " + std::to_string(bitpix) + " bits (" +
                                    std::to_string(bytes) + " bytes), but its file holds " +
                                    std::to_string(*stored) + " bytes from the image on: cut short?");
    // Held as doubles: more than the machine has can only fail, and
    // would try by taking all there is.
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 for what it cannot tell. The memory is then taken as 0, which skips the
    // test below instead of refusing every master.
    const std::uint64_t memory = pages > 0 && page > 0 ? std::uint64_t(pages) * std::uint64_t(page) : 0;
    if (memory > 0 && pixels > memory / sizeof(double))
        throw std::invalid_argument("is " + shape + " pixels, which take " + std::to_string(pixels * sizeof(double)) +
                                    " bytes as doubles, more than the machine's memory of " +
                                    std::to_string(memory) + " bytes");
}

// The cards follow the order bias, dark, flat, each with its details behind it, and the history
// card is last. combine_cards takes all but the history.
std::vector<FitsCard> calibration_cards(const Calibration &calibration)
{
    std::vector<FitsCard> cards;
    std::string history = "pxf export: calibrated with";
    // The fourth letter of the keyword tells the role: CALBIAS, CALDARK, CALFLAT. The card is
    // pushed before the history is extended, so a size of 1 means the first master, which gets a
    // space and not a comma: "calibrated with bias b.fits, flat f.fits".
    const auto name = [&](const char *keyword, const Master &master, const char *comment) {
        const char *role = keyword[3] == 'B' ? "bias" : keyword[3] == 'D' ? "dark" : "flat";
        cards.push_back(text_card(keyword, format::escaped(master.name), comment));
        history += std::string(cards.size() == 1 ? " " : ", ") + role + " " + cards.back().text;
    };
    if (calibration.bias())
        name("CALBIAS", *calibration.bias(), "the master bias subtracted");
    if (calibration.dark()) {
        name("CALDARK", *calibration.dark(), "the master dark subtracted");
        // The flag is set only when a bias was given, so the bias can be read here without a test.
        if (calibration.dark_less_bias()) {
            cards.push_back(text_card("CALDBIAS", format::escaped(calibration.bias()->name),
                                      "taken out of the dark first, which held it"));
            history += " (less the bias, which it held)";
        }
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
