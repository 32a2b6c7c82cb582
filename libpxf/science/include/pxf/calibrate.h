// pxf::Calibration: a frame reduced with master bias, dark and flat frames
// (those that pxf combine makes), in double precision, given as floats.
// Installed, this header is <pxf/calibrate.h>.
//
//     #include <pxf/calibrate.h>
//
//     pxf::File file = pxf::File::open("i01f0005.pxf");  // 40 x 30
//     pxf::Master bias{"bias.fits", 40, 30, std::vector<double>(40 * 30, 500.0), std::nullopt};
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
};

class Calibration {
public:
    // Throws std::invalid_argument when the masters differ in size, a dark
    // has no positive exposure, or the flat's median is 0 or it has no
    // pixel that is not NaN.
    Calibration(std::optional<Master> bias, std::optional<Master> dark, std::optional<Master> flat);

    bool empty() const noexcept { return !bias_ && !dark_ && !flat_; }
    const std::optional<Master> &bias() const noexcept { return bias_; }
    const std::optional<Master> &dark() const noexcept { return dark_; }
    const std::optional<Master> &flat() const noexcept { return flat_; }
    double flat_median() const noexcept { return flat_median_; }
    std::int64_t flat_blank() const noexcept { return flat_blank_; }  // the flat's NaN pixels

    // Image `image` of file, calibrated into out (width x height floats).
    // Throws pxf::Error for a frame of another size than the masters (its
    // code master_size_code), or
    // without an exposure (EXPTIME, as pxf::exposure finds it with map and
    // user_cards) when a dark is given, and for a failed read.
    void apply(const File &file, std::int64_t image, float *out, std::size_t count,
               const KeywordMap *map = nullptr, const std::vector<FitsCard> *user_cards = nullptr) const;

private:
    std::optional<Master> bias_, dark_, flat_;
    double flat_median_ = 1;
    std::int64_t flat_blank_ = 0;
};

// The code of the Error of a frame that the masters do not fit.
inline constexpr const char master_size_code[] = "master-size";

// The cards that say which masters calibrated a frame: CALBIAS, CALDARK
// (with CALDEXP, its exposure) and CALFLAT (with CALFNORM, its median, and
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
