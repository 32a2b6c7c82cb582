#include "writers/stretch.h"

#include <algorithm>
#include <cmath>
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
    return static_cast<std::uint32_t>(value) ^ 0x80000000u;
}

// The bin of the value at rank (from 0) and the rank within that bin.
struct Place {
    std::uint32_t bin;
    std::size_t rank;
};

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
    const std::size_t low_rank = last * 5 / 1000;
    const std::size_t high_rank = (last * 995 + 999) / 1000;
    return {value_at_rank(pixels, count, high_histogram, low_rank),
            value_at_rank(pixels, count, high_histogram, high_rank)};
}

namespace {

// IRAF's zscale parameters.
constexpr std::size_t zscale_samples = 1000;
constexpr double zscale_contrast = 0.25;
// The fit needs at least half the sample, and never fewer than 5 pixels.
constexpr double zscale_least_kept = 0.5;
constexpr std::size_t zscale_fewest_kept = 5;
// A pixel further from the line than 2.5 standard deviations of the kept
// ones is rejected, and with it the 1 % of the sample around it.
constexpr double zscale_rejection = 2.5;
constexpr std::size_t zscale_grow_per_cent = 1;
constexpr int zscale_iterations = 5;

// Up to zscale_samples pixels, every (count / zscale_samples)th from the
// first, in ascending order: the sample that the usual implementations
// take, so that their levels and these agree.  (With 1000 to 1999 pixels it
// leaves out the last ones.)
std::vector<double> zscale_sample(const std::int32_t *pixels, std::size_t count)
{
    const std::size_t stride = std::max<std::size_t>(1, count / zscale_samples);
    std::vector<std::int32_t> sample;
    for (std::size_t i = 0; i < count && sample.size() < zscale_samples; i += stride)
        sample.push_back(pixels[i]);
    std::sort(sample.begin(), sample.end());
    return {sample.begin(), sample.end()};
}

struct Line {
    double slope;
    double intercept;
};

// The least-squares line through (i, sample[i]) of the samples kept.
Line fitted_line(const std::vector<double> &sample, const std::vector<bool> &rejected)
{
    double count = 0, x_mean = 0, y_mean = 0;
    for (std::size_t i = 0; i < sample.size(); ++i)
        if (!rejected[i]) {
            ++count;
            x_mean += static_cast<double>(i);
            y_mean += sample[i];
        }
    x_mean /= count;
    y_mean /= count;
    double xx = 0, xy = 0;
    for (std::size_t i = 0; i < sample.size(); ++i)
        if (!rejected[i]) {
            const double dx = static_cast<double>(i) - x_mean;
            xx += dx * dx;
            xy += dx * (sample[i] - y_mean);
        }
    const double slope = xx > 0 ? xy / xx : 0;
    return {slope, y_mean - slope * x_mean};
}

// Rejects the samples far from the line and their neighbours; the count of
// samples still kept.
std::size_t reject_outliers(const std::vector<double> &sample, Line line, std::vector<bool> &rejected)
{
    const auto residual = [&](std::size_t i) {
        return sample[i] - (line.slope * static_cast<double>(i) + line.intercept);
    };
    double kept = 0, squares = 0;
    for (std::size_t i = 0; i < sample.size(); ++i)
        if (!rejected[i]) {
            ++kept;
            squares += residual(i) * residual(i);
        }
    const double threshold = zscale_rejection * std::sqrt(squares / kept);
    const std::size_t grow = std::max<std::size_t>(1, sample.size() * zscale_grow_per_cent / 100);
    std::vector<bool> next = rejected;
    for (std::size_t i = 0; i < sample.size(); ++i) {
        if (std::fabs(residual(i)) <= threshold)
            continue;
        const std::size_t first = i >= grow / 2 ? i - grow / 2 : 0;
        const std::size_t end = std::min(sample.size(), i + (grow + 1) / 2);
        for (std::size_t j = first; j < end; ++j)
            next[j] = true;
    }
    rejected = next;
    return static_cast<std::size_t>(std::count(rejected.begin(), rejected.end(), false));
}

double median_of_sorted(const std::vector<double> &sample)
{
    const std::size_t half = sample.size() / 2;
    return sample.size() % 2 != 0 ? sample[half] : (sample[half - 1] + sample[half]) / 2;
}

std::int32_t rounded_level(double value)
{
    return static_cast<std::int32_t>(std::lround(value));
}

} // namespace

Levels zscale_levels(const std::int32_t *pixels, std::size_t count)
{
    if (count == 0)
        return {0, 0};
    const std::vector<double> sample = zscale_sample(pixels, count);
    const std::size_t size = sample.size();
    const std::size_t least_kept =
        std::max(zscale_fewest_kept, static_cast<std::size_t>(static_cast<double>(size) * zscale_least_kept));
    std::vector<bool> rejected(size, false);
    std::size_t kept = size;
    Line line{0, 0};
    for (int iteration = 0; iteration < zscale_iterations && kept >= least_kept; ++iteration) {
        line = fitted_line(sample, rejected);
        const std::size_t before = kept;
        kept = reject_outliers(sample, line, rejected);
        if (kept == before)
            break;
    }
    double low = sample.front();
    double high = sample.back();
    // Too few pixels follow a line: the whole sample's range.
    if (kept >= least_kept) {
        const double slope = line.slope / zscale_contrast;
        // The median's place in the sample, from 1 as IRAF counts.
        const double centre = static_cast<double>((size + 1) / 2);
        const double median = median_of_sorted(sample);
        low = std::max(low, median - (centre - 1) * slope);
        high = std::min(high, median + (static_cast<double>(size) - centre) * slope);
    }
    return {rounded_level(low), rounded_level(high)};
}

Levels levels_of(Stretch stretch, const std::int32_t *pixels, std::size_t count)
{
    switch (stretch) {
    case Stretch::minmax: return minmax_levels(pixels, count);
    case Stretch::percentile: return percentile_levels(pixels, count);
    case Stretch::zscale: return zscale_levels(pixels, count);
    case Stretch::none: break;
    }
    return {0, 0};
}

} // namespace pxf_command
