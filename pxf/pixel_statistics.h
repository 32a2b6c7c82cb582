// The statistics of an image, read a chunk at a time: the memory they take
// is a chunk of pixels and a histogram, whatever the image's size.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace pxf_command {

struct Statistics {
    std::int64_t pixels;
    std::int32_t minimum, maximum;
    double median; // of an even count, the mean of the two middle values
    double mean, deviation;
};

// The pixels of the image in order, pixels_per_chunk or fewer at a time:
// fills dest with pixels first .. first + count - 1; false when they
// cannot be read.
using PixelSource = std::function<bool(std::int64_t first, std::int32_t count, std::int32_t *dest)>;

constexpr std::int32_t pixels_per_chunk = 65536;

// The statistics of pixels values of bits bits each (8, 16 or 32), as the
// reader stores them; nothing when a read of source fails.  A 32-bit image
// is read twice: once for a histogram of the values' upper 16 bits, once
// for one of the lower 16 bits of the values in the bins that hold the
// middle.
std::optional<Statistics> statistics_of(std::int64_t pixels, std::int32_t bits, const PixelSource &source);

} // namespace pxf_command
