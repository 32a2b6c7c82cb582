// pxf::Calibration: a frame reduced with master bias, dark and flat frames
// (those that pxf combine makes), in double precision, given as floats.
// Installed, this header is <pxf/calibrate.h>.
//
//     #include <pxf/calibrate.h>
//
//     pxf::File file = pxf::File::open("i01f0005.pxf");  // 40 x 30
//     pxf::Master bias{"bias.fits", 40, 30, std::vector<double>(40 * 30, 500.0), std::nullopt, {}};
//     pxf::Calibration calibration(bias, std::nullopt, std::nullopt);
//     std::vector<float> reduced(40 * 30);
//     calibration.apply(file, 1, reduced.data(), reduced.size());
//
// For a frame of exposure t and masters bias B, dark D of exposure td and
// flat F, each pixel is (raw - B - D x t / td) / (F / median(F)), each
// master left out when not given: the dark scaled by exposure, the flat
// normalised by its median (the mean of its two middle values for an even
// count), as ccdproc's ccd_process with dark_scale and flat_correct with
// norm_value=median(F) do.  A flat's NaN pixels (those that kept no value
// in its combine) are left out of its median, as numpy's nanmedian leaves
// them out; the frame's pixels there are NaN.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pxf/file.h>
#include <pxf/fits_cards.h>
#include <pxf/keywords.h>

namespace pxf {

struct Master {
    std::string name;          // for messages and the cards that name it
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<double> pixels;  // height rows of width
    std::optional<double> exposure;  // a dark's EXPTIME
    // The cards of its header that have a value, as keyword and value text
    // (a text without its quotes), in their order; filled by the reader of
    // its file, so that a calibration judges the master by what it says of
    // itself (CALBIAS, IMAGETYP, FILTER, ...).
    std::vector<std::pair<std::string, std::string>> keywords;

    // The value of the first card of keyword, nullptr when none has it.
    const std::string *keyword(std::string_view keyword) const noexcept;
};

// Whether a master still holds the bias: its header names no master bias
// subtracted from its frames (CALBIAS, as pxf combine writes it with
// --bias; SUBBIAS, as ccdproc's subtract_bias writes it).  A dark of raw
// frames holds the bias; scaled by exposure, the bias in it would be
// scaled too.
bool holds_bias(const Master &master);

// The code of the Error of a frame whose dark holds the bias and would be
// scaled with no bias given to take it out first.
inline constexpr const char dark_holds_bias_code[] = "dark-holds-bias";

class Calibration {
public:
    // Throws std::invalid_argument when the masters differ in size, a dark
    // has no positive exposure, or the flat's median is 0 or it has no
    // pixel that is not NaN.  A dark that holds the bias (holds_bias),
    // given with a bias, has the bias subtracted from it here, once, so
    // that a frame loses the bias once and its dark current scaled.
    Calibration(std::optional<Master> bias, std::optional<Master> dark, std::optional<Master> flat);

    bool empty() const noexcept { return !bias_ && !dark_ && !flat_; }
    const std::optional<Master> &bias() const noexcept { return bias_; }
    const std::optional<Master> &dark() const noexcept { return dark_; }
    const std::optional<Master> &flat() const noexcept { return flat_; }
    double flat_median() const noexcept { return flat_median_; }
    std::int64_t flat_blank() const noexcept { return flat_blank_; }  // the flat's NaN pixels
    // Whether the bias was subtracted from the dark, which held it.
    bool dark_less_bias() const noexcept { return dark_less_bias_; }

    // Image `image` of file, calibrated into out (width x height floats).
    // Throws pxf::Error for a frame of another size than the masters (its
    // code master_size_code), or
    // without an exposure (EXPTIME, as pxf::exposure finds it with map and
    // user_cards) when a dark is given, for a dark that holds the bias and
    // would be scaled by another exposure than its own with no bias given
    // (its code dark_holds_bias_code: the bias would be scaled too), and
    // for a failed read.
    void apply(const File &file, std::int64_t image, float *out, std::size_t count,
               const KeywordMap *map = nullptr, const std::vector<FitsCard> *user_cards = nullptr) const;

    // apply() in parts, for a caller that reads the pixels itself (the
    // frames of a combine, in bands): whether the masters fit the frame
    // (throws as apply does), the factor of the dark for it (its exposure
    // over the dark's, 1 without a dark; throws as apply does), and pixel
    // i (from 0, row after row) calibrated.
    void check_frame(const File &file) const;
    double dark_scale(const File &file, const KeywordMap *map = nullptr,
                      const std::vector<FitsCard> *user_cards = nullptr) const;
    double calibrated(double raw, std::size_t i, double dark_scale) const noexcept
    {
        if (bias_)
            raw -= bias_->pixels[i];
        if (dark_)
            raw -= dark_->pixels[i] * dark_scale;
        if (flat_)
            raw /= flat_->pixels[i] / flat_median_;
        return raw;
    }

    // How the masters suit the frame beyond its size: an error for a
    // master of another binning (code master_binning_code; XBINNING and
    // YBINNING where both have them), warnings for a flat of another
    // filter (flat_filter_code), a dark scaled beyond the factor
    // dark_scale_limit either way (dark_exposure_code) and a dark of a
    // detector temperature more than dark_temperature_limit degrees from
    // the frame's (dark_temperature_code), each where both say it (the
    // frame's keywords as the table or map finds them).  Finding::line is
    // the frame's line the finding is about, 0 for none; the text names
    // the master and both values.
    std::vector<Finding> match(const Header &frame, const KeywordMap *map = nullptr,
                               const std::vector<FitsCard> *user_cards = nullptr) const;

private:
    std::optional<Master> bias_, dark_, flat_;
    double flat_median_ = 1;
    std::int64_t flat_blank_ = 0;
    bool dark_less_bias_ = false;
};

// The code of the Error of a frame that the masters do not fit.
inline constexpr const char master_size_code[] = "master-size";

// The codes of Calibration::match's findings, and its limits.
inline constexpr const char master_binning_code[] = "master-binning";
inline constexpr const char flat_filter_code[] = "flat-filter";
inline constexpr const char dark_exposure_code[] = "dark-exposure";
inline constexpr const char dark_temperature_code[] = "dark-temperature";
// A dark scaled by more than this, or less than its inverse, stretches its
// hot pixels and its noise with it: a dark of about the frame's exposure
// is wanted.
inline constexpr double dark_scale_limit = 10;
// Dark current doubles every 5 to 7 degrees: 2 degrees is some 25 %.
inline constexpr double dark_temperature_limit = 2;

// The card that says how the masters suit the frame: CALMATCH, "yes" or
// the codes of Calibration::match's warnings, comma-separated.
FitsCard match_card(const std::vector<Finding> &findings);

// The cards that say which masters calibrated a frame: CALBIAS, CALDARK
// (with CALDEXP, its exposure, and CALDBIAS, the bias taken out of it
// when it held the bias) and CALFLAT (with CALFNORM, its median, and
// CALFNAN, its NaN pixels), each a master's name, and a HISTORY card.
std::vector<FitsCard> calibration_cards(const Calibration &calibration);

// A master's size as its file's header gives it, checked before a byte of
// its pixels is held, so that a header that claims more than the file has
// costs nothing: width and height of 1 to 2^31 - 1 pixels; for an image
// stored as it is, its pixels of |bitpix| / 8 bytes within stored, the
// bytes of the file from the image's first on (nothing for a compressed
// image, whose bytes are fewer); as doubles, within the machine's memory.
// Throws std::invalid_argument with a text whose subject is the master
// ("says it is 200000 x 200000 pixels of -32 bits ...").
void check_master_size(std::int64_t width, std::int64_t height, int bitpix, std::optional<std::uint64_t> stored);

} // namespace pxf
