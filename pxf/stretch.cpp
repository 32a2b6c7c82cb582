/*
 * Finds the two pixel values that bound an image's range: the lowest and highest, or those 0.5 %
 * of the ranks in from either end. The ranked values are found without sorting or copying the
 * pixels. One pass counts them by their upper 16 bits, then one more pass for each level counts
 * the lower 16 bits inside the bin that holds the rank.
 */
#include "stretch.h"

#include <algorithm>
#include <vector>

namespace pxf_command {

Levels minmax_levels(const std::int32_t *pixels, std::size_t count)
{
    if (count == 0)
        return {0, 0};
    const auto range = std::minmax_element(pixels, pixels + count);
    return {*range.first, *range.second};
}

namespace {

constexpr std::size_t bins = 65536;

// The pixel's place in ascending order as an unsigned key.
std::uint32_t order_key(std::int32_t value)
{
    // Flipping the sign bit makes unsigned order follow signed order: -1 becomes 0x7FFFFFFF and 0
    // becomes 0x80000000.
    return static_cast<std::uint32_t>(value) ^ 0x80000000u;
}

// The bin of the value at rank (from 0) and the rank within that bin.
struct Place {
    std::uint32_t bin;
    std::size_t rank;
};

// rank must be below the histogram's total, or the loop runs past its end; counts 2, 0, 3 and rank
// 3 give bin 2, rank 1.
Place place_of(const std::vector<std::size_t> &histogram, std::size_t rank)
{
    std::uint32_t bin = 0;
    while (rank >= histogram[bin]) {
        rank -= histogram[bin];
        ++bin;
    }
    return {bin, rank};
}

std::int32_t value_at_rank(const std::int32_t *pixels, std::size_t count,
                           const std::vector<std::size_t> &high_histogram, std::size_t rank)
{
    const Place high = place_of(high_histogram, rank);
    std::vector<std::size_t> low_histogram(bins, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t key = order_key(pixels[i]);
        if (key >> 16 == high.bin)
            ++low_histogram[key & 0xFFFFu];
    }
    const Place low = place_of(low_histogram, high.rank);
    return static_cast<std::int32_t>((high.bin << 16 | low.bin) ^ 0x80000000u);
}

} // namespace

Levels percentile_levels(const std::int32_t *pixels, std::size_t count)
{
    if (count == 0)
        return {0, 0};
    std::vector<std::size_t> high_histogram(bins, 0);
    for (std::size_t i = 0; i < count; ++i)
        ++high_histogram[order_key(pixels[i]) >> 16];
    const std::size_t last = count - 1;
    // Rounded down here and up below, so that up to 200 pixels give their minimum and maximum;
    // 1001 pixels give ranks 5 and 995.
    const std::size_t low_rank = last * 5 / 1000;
    const std::size_t high_rank = (last * 995 + 999) / 1000;
    return {value_at_rank(pixels, count, high_histogram, low_rank),
            value_at_rank(pixels, count, high_histogram, high_rank)};
}

} // namespace pxf_command
