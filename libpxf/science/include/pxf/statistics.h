// The statistics of an image, read a chunk at a time: the memory they take
// is a chunk of pixels and a histogram, whatever the image's size.
// Installed, this header is <pxf/statistics.h>, in the library libpxf.
//
//     #include <pxf/statistics.h>
//
//     pxf::File file = pxf::File::open("i01f0005.pxf");
//     pxf::Statistics s = pxf::image_statistics(file, 1);
//     std::cout << s.median << ' ' << s.clipped.mean << ' ' << s.mad_sigma << '\n';
//
// Every value is exact where a double holds it: the median is the mean of
// the two middle values, the mean and the standard deviation come from
// sums of whole numbers.  The clipped values are those of
// astropy.stats.sigma_clipped_stats with its defaults: each round takes the
// median and the standard deviation (of the pixel count, not one fewer) of
// the pixels still in and keeps those within 3 of those deviations of that
// median, bounds included; at most 5 rounds, fewer when a round keeps every
// pixel it had.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <pxf/file.h>
#include <pxf/keywords.h>

namespace pxf {

// The rounds and the width of the sigma clipping.
constexpr int clipping_rounds = 5;
constexpr double clipping_sigmas = 3.0;
// The standard deviation of a normal distribution over its median absolute
// deviation, 1 / Phi^-1(3/4): astropy's mad_std.
constexpr double mad_to_sigma = 1.482602218505602;

struct ClippedStatistics {
    std::int64_t pixels = 0;  // those left in
    double mean = 0, median = 0, deviation = 0;
    int rounds = 0;  // that clipped at least one pixel
};

struct Statistics {
    std::int64_t pixels = 0;
    std::int32_t minimum = 0, maximum = 0;
    double median = 0;  // of an even count, the mean of the two middle values
    double mean = 0, deviation = 0;
    // The median absolute deviation from the median, times mad_to_sigma.
    double mad_sigma = 0;
    ClippedStatistics clipped;
    // The pixels at or above the saturation level, when one is given.
    std::optional<std::int64_t> saturated;
};

// The pixels of an image in order, pixels_per_chunk or fewer at a time:
// fills dest with pixels first .. first + count - 1; false when they
// cannot be read.
using PixelSource = std::function<bool(std::int64_t first, std::int32_t count, std::int32_t *dest)>;

constexpr std::int32_t pixels_per_chunk = 65536;

// The statistics of pixels values of bits bits each (8, 16 or 32), as the
// reader stores them; nothing when a read of source fails or there are no
// pixels.  Up to 1,024 pixels of 8 or 16 bits, or 16,384 of 32 bits (128 x
// 128): one read of the pixels, which are held.  Beyond, 8 and 16 bits: one
// read of the pixels, into a bin per value; 32 bits: a few reads for each
// median (one for a histogram of the values' upper 16 bits, one for the
// lower bits of those in the bins that hold the middle), at most 14 in all.
std::optional<Statistics> statistics_of(std::int64_t pixels, std::int32_t bits, const PixelSource &source,
                                        std::optional<double> saturation = std::nullopt);

// The saturation level the header gives (its SATURATE, with the map in
// force when given), if any.
std::optional<double> saturation_level(const Header &header, const KeywordMap *map = nullptr);

// The statistics of image 1, 2, ... of file, and of the per-pixel minimum
// of images 1 and 2, with the saturation level of the file's header (read
// with map); throw Error as the reads of the images do.
Statistics image_statistics(const File &file, std::int64_t image, const KeywordMap *map = nullptr);
Statistics minimum_statistics(const File &file);

} // namespace pxf
