#include "pixel_statistics.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pxf_command {

namespace {

__extension__ typedef __int128 Wide;

constexpr int half_bits = 16;
constexpr std::uint32_t half_mask = (std::uint32_t{1} << half_bits) - 1;

// A key in the order of the signed values that the reader stores, so that
// the histograms' bins ascend with the values.
std::uint32_t key_of(std::int32_t value) { return static_cast<std::uint32_t>(value) ^ 0x80000000u; }
std::int32_t value_of(std::uint32_t key) { return static_cast<std::int32_t>(key ^ 0x80000000u); }

// Calls use(chunk, count) for each chunk of the image; false when a read fails.
template <typename Use>
bool for_each_chunk(std::int64_t pixels, const PixelSource &source, std::vector<std::int32_t> &chunk, Use use)
{
    for (std::int64_t first = 0; first < pixels; first += pixels_per_chunk) {
        const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(pixels_per_chunk, pixels - first));
        if (!source(first, count, chunk.data()))
            return false;
        use(chunk.data(), count);
    }
    return true;
}

// The bin that holds the value of the given rank (from 0), and the rank
// within it.
std::pair<std::uint32_t, std::uint64_t> bin_of_rank(const std::vector<std::uint64_t> &bins, std::uint64_t rank)
{
    std::uint32_t bin = 0;
    while (rank >= bins[bin])
        rank -= bins[bin++];
    return {bin, rank};
}

} // namespace

std::optional<Statistics> statistics_of(std::int64_t pixels, std::int32_t bits, const PixelSource &source)
{
    if (pixels <= 0)
        return std::nullopt;
    std::vector<std::int32_t> chunk(pixels_per_chunk);
    // 8 and 16 bits: a bin per value.  32 bits: a bin per upper half.
    const bool whole = bits < 32;
    std::vector<std::uint64_t> bins(std::size_t{1} << (whole ? bits : half_bits), 0);
    std::int32_t minimum = INT32_MAX, maximum = INT32_MIN;
    std::int64_t sum = 0;
    // At most 2^31 values of at most 2^62 each.
    Wide squares = 0;
    const bool read = for_each_chunk(pixels, source, chunk, [&](const std::int32_t *p, std::int32_t count) {
        for (std::int32_t i = 0; i < count; ++i) {
            const std::int32_t v = p[i];
            minimum = std::min(minimum, v);
            maximum = std::max(maximum, v);
            sum += v;
            squares += static_cast<Wide>(std::int64_t{v} * v);
            ++bins[whole ? static_cast<std::uint32_t>(v) : key_of(v) >> half_bits];
        }
    });
    if (!read)
        return std::nullopt;

    const auto n = static_cast<std::uint64_t>(pixels);
    const std::uint64_t lower_rank = (n - 1) / 2, upper_rank = n / 2;
    // Plain variables: a lambda below uses them.
    const std::pair<std::uint32_t, std::uint64_t> lower_place = bin_of_rank(bins, lower_rank);
    const std::pair<std::uint32_t, std::uint64_t> upper_place = bin_of_rank(bins, upper_rank);
    const std::uint32_t lower_bin = lower_place.first, upper_bin = upper_place.first;
    const std::uint64_t lower_within = lower_place.second, upper_within = upper_place.second;
    std::int32_t lower = static_cast<std::int32_t>(lower_bin), upper = static_cast<std::int32_t>(upper_bin);
    if (!whole) {
        std::vector<std::uint64_t> lower_halves(std::size_t{1} << half_bits, 0), upper_halves;
        if (upper_bin != lower_bin)
            upper_halves.assign(std::size_t{1} << half_bits, 0);
        const bool again = for_each_chunk(pixels, source, chunk, [&](const std::int32_t *p, std::int32_t count) {
            for (std::int32_t i = 0; i < count; ++i) {
                const std::uint32_t key = key_of(p[i]);
                if (key >> half_bits == lower_bin)
                    ++lower_halves[key & half_mask];
                else if (key >> half_bits == upper_bin)
                    ++upper_halves[key & half_mask];
            }
        });
        if (!again)
            return std::nullopt;
        lower = value_of(lower_bin << half_bits | bin_of_rank(lower_halves, lower_within).first);
        upper = value_of(upper_bin << half_bits
                         | bin_of_rank(upper_bin == lower_bin ? lower_halves : upper_halves, upper_within).first);
    }

    Statistics s{pixels, minimum, maximum, (static_cast<double>(lower) + upper) / 2, 0, 0};
    s.mean = static_cast<double>(sum) / static_cast<double>(pixels);
    // n * sum of squares - sum^2, exact: at most 2^124.
    const Wide spread = static_cast<Wide>(n) * squares - static_cast<Wide>(sum) * sum;
    s.deviation = std::sqrt(static_cast<double>(static_cast<long double>(spread)
                                                / (static_cast<long double>(n) * static_cast<long double>(n))));
    return s;
}

} // namespace pxf_command
