// How pxf export maps pixel values onto the grey levels of a PNG.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pxf_command {

enum class Stretch { none, minmax, percentile, zscale };

constexpr Stretch stretches[] = {Stretch::none, Stretch::minmax, Stretch::percentile, Stretch::zscale};

// The name of a stretch as the command line and the PNG's notes give it.
constexpr const char *stretch_name(Stretch stretch)
{
    switch (stretch) {
    case Stretch::none: return "none";
    case Stretch::minmax: return "minmax";
    case Stretch::percentile: return "percentile";
    case Stretch::zscale: return "zscale";
    }
    return "";
}

// A PNG's grey levels: how the values become them, and their bits (8 or 16).
// With quick, the PNG is packed by Huffman codes alone, which on the noise
// of a sky is about three times as fast as zlib's quickest level and no
// larger: for pictures that a page shows.
struct Greys {
    Stretch stretch;
    int depth;
    bool quick = false;
};

// The pixel values that become black (low) and white (high); values outside
// are clipped.
struct Levels {
    std::int32_t low;
    std::int32_t high;
};

Levels minmax_levels(const std::int32_t *pixels, std::size_t count);

// The values at ranks floor(0.005 (n - 1)) and ceil(0.995 (n - 1)) of the
// pixels in ascending order, found with two passes of 65536-bin histograms
// rather than a sorted copy of the image.
Levels percentile_levels(const std::int32_t *pixels, std::size_t count);

// The zscale of IRAF's display task, the astronomers' quick look: a line
// fitted to up to 1000 evenly spaced pixels in ascending order, outliers
// rejected; the levels lie around the median, as far on each side as that
// line rises with its slope divided by the contrast 0.25, and within the
// sample.  The levels are rounded to whole values.
Levels zscale_levels(const std::int32_t *pixels, std::size_t count);

Levels levels_of(Stretch stretch, const std::int32_t *pixels, std::size_t count);

// value mapped linearly from levels onto 0 ... top, rounded to the nearest
// level (halves up) and clipped; with low == high, values above it are top
// and the rest 0, so that a flat image is black.
inline std::uint32_t stretched(std::int32_t value, Levels levels, std::uint32_t top)
{
    if (value <= levels.low)
        return 0;
    if (value >= levels.high)
        return top;
    const std::int64_t span = std::int64_t{levels.high} - levels.low;
    const std::int64_t offset = std::int64_t{value} - levels.low;
    return static_cast<std::uint32_t>((2 * offset * top + span) / (2 * span));
}

} // namespace pxf_command
