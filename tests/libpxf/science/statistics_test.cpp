// The library's statistics of an image: exact medians, and the robust
// values as astropy.stats gives them (sigma_clipped_stats, mad_std).
#include <pxf/statistics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// Feeds vectors of pixels to pxf::statistics_of and compares the results with a plain sort, with
// fixed expected numbers, or with the same pixels repeated past one chunk. The library pulls its
// pixels by calling a source with a first index, a count and a destination; a source that returns
// false makes the whole result empty. This helper wraps a vector in a source that always succeeds,
// for tests that look only at the result. Tests that count reads or make one fail build their own
// source.
std::optional<pxf::Statistics> statistics_of(const std::vector<std::int32_t> &values, std::int32_t bits,
                                             std::optional<double> saturation = std::nullopt)
{
    return pxf::statistics_of(static_cast<std::int64_t>(values.size()), bits,
                              [&values](std::int64_t first, std::int32_t count, std::int32_t *dest) {
                                  // The index counts from the start of the image, not of a chunk,
                                  // and nothing here checks bounds: the copy relies on requests
                                  // staying within the size passed above.
                                  std::copy_n(values.begin() + first, count, dest);
                                  return true;
                              },
                              saturation);
}

// Takes the vector by value and returns it longer, so calls nest and read from the inside out:
// repeated(6, 1, repeated(4, 1, repeated(5, 16))) is sixteen 5s, then a 4, then a 6.
std::vector<std::int32_t> repeated(std::int32_t value, std::size_t times, std::vector<std::int32_t> values = {})
{
    values.insert(values.end(), times, value);
    return values;
}

// n values drawn evenly from low ... high.
std::vector<std::int32_t> drawn(std::mt19937 &random, std::size_t n, std::int64_t low, std::int64_t high)
{
    // Both bounds can be drawn. They are 64-bit here, but callers must keep them within 32 bits,
    // or the cast below would change the values.
    std::uniform_int_distribution<std::int64_t> value(low, high);
    std::vector<std::int32_t> values(n);
    for (std::int32_t &v : values)
        v = static_cast<std::int32_t>(value(random));
    return values;
}

// Outliers that a round of clipping removes one or two at a time: 5 rounds
// leave the largest.
std::vector<std::int32_t> cascade()
{
    // Sixty values close to 100, symmetric about it, so that their own mean and median are exactly
    // 100; the eleven outliers bring the count to 71.
    std::vector<std::int32_t> v = repeated(101, 10, repeated(99, 10, repeated(100, 40)));
    for (std::int32_t outlier : {103, 106, 112, 125, 150, 200, 300, 500, 900, 1700, 3300})
        v.push_back(outlier);
    return v;
}

// Moves the median and mean by the same amount and leaves deviations and clipping rounds as they
// were, so one set of expected values serves for negative pixels too. The sums must stay within 32
// bits.
std::vector<std::int32_t> shifted(std::vector<std::int32_t> values, std::int32_t by)
{
    for (std::int32_t &v : values)
        v += by;
    return values;
}

// The statistics of values, streamed as info streams an image, beside
// those of a sort of the same values.
void expect_statistics_of(const std::vector<std::int32_t> &values, std::int32_t bits, const std::string &what)
{
    // Counts calls of the source, from which the number of passes over the image is checked at the
    // end.
    std::int32_t reads = 0;
    const pxf::PixelSource source = [&](std::int64_t first, std::int32_t count, std::int32_t *dest) {
        EXPECT_LE(count, pxf::pixels_per_chunk) << what;
        std::copy_n(values.begin() + first, count, dest);
        ++reads;
        return true;
    };
    const std::optional<pxf::Statistics> s
        = pxf::statistics_of(static_cast<std::int64_t>(values.size()), bits, source);
    // Leaves only this helper when the result is empty, before it is dereferenced; the calling
    // test goes on with its next case. The values must not be empty either, since the checks below
    // take the front and divide by the count.
    ASSERT_TRUE(s) << what;
    std::vector<std::int32_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    EXPECT_EQ(s->pixels, static_cast<std::int64_t>(n)) << what;
    EXPECT_EQ(s->minimum, sorted.front()) << what;
    EXPECT_EQ(s->maximum, sorted.back()) << what;
    // For an odd count both indexes are the same element; for four values they are 1 and 2. The
    // cast comes before the sum because two 32-bit values can exceed 32 bits: 2147483000 +
    // 2147483001 is 4294966001.
    EXPECT_EQ(s->median, (static_cast<double>(sorted[(n - 1) / 2]) + sorted[n / 2]) / 2) << what;
    long double sum = 0, squares = 0;
    for (const std::int32_t v : values)
        sum += v;
    const long double mean = sum / n;
    for (const std::int32_t v : values)
        squares += (v - mean) * (v - mean);
    EXPECT_NEAR(s->mean, static_cast<double>(mean), 1e-9 * (1 + std::fabs(static_cast<double>(mean)))) << what;
    // Divides by n, not n - 1: the deviation is that of the whole population.
    const double deviation = static_cast<double>(std::sqrt(squares / n));
    EXPECT_NEAR(s->deviation, deviation, 1e-9 * (1 + deviation)) << what;
    // Twice each distance from the median, whole numbers.
    std::vector<std::int64_t> distances;
    // Doubling keeps a median that ends in .5 whole. The 64-bit operand comes first, so the entire
    // expression is computed in 64 bits, where the extremes of 32 bits fit.
    for (const std::int32_t v : values)
        distances.push_back(std::llabs(2 * std::int64_t{v} - sorted[(n - 1) / 2] - sorted[n / 2]));
    std::sort(distances.begin(), distances.end());
    // The 4 undoes two factors of 2, the average of two middle values and the doubled distances.
    // For 1, 2, 3, 4, 100 the doubled distances sort to 0, 2, 2, 4, 194, so (2 + 2) / 4 gives 1.
    // The comparison can be exact since the whole numbers fit a double.
    EXPECT_EQ(s->mad_sigma, (static_cast<double>(distances[(n - 1) / 2]) + static_cast<double>(distances[n / 2])) / 4
                                * pxf::mad_to_sigma)
        << what;
    // 8 and 16 bits are read once, into a histogram; 32 bits a few times
    // for each median, in whole passes.
    const std::int32_t chunks = static_cast<std::int32_t>((n + pxf::pixels_per_chunk - 1) / pxf::pixels_per_chunk);
    if (bits < 32) {
        EXPECT_EQ(reads, chunks) << what;
    } else {
        // A remainder would mean that some pass stopped early or read a part twice.
        EXPECT_EQ(reads % chunks, 0) << what;
        EXPECT_LE(reads, 14 * chunks) << what;
    }
}

TEST(PxfStatistics, TheMedianIsExactForEveryPixelType)
{
    // A fixed seed makes failures repeatable. The cases draw from one generator in the order they
    // are listed, so a new drawn case changes the data of those after it.
    std::mt19937 random(7);
    const struct Case {
        const char *what;
        std::int32_t bits;
        std::vector<std::int32_t> values;
    } cases[] = {
        {"one u8 pixel", 8, {200}},
        {"u8, even count", 8, {0, 255, 3, 4}},
        {"u8, chunks", 8, drawn(random, 3 * pxf::pixels_per_chunk + 5, 0, 255)},
        {"u16, odd count", 16, {65535, 0, 7}},
        {"u16, chunks", 16, drawn(random, 2 * pxf::pixels_per_chunk + 1, 0, 65535)},
        // The two middle values in two bins of the upper halves, in one, and
        // values that the reader stores as negative.
        {"u32, middle across two bins", 32, {65535, 65537, 0, 1 << 30}},
        {"u32, middle in one bin", 32, {70000, 70001, 5, 1 << 30, -5}},
        {"u32, negative values", 32, {-1, INT32_MIN, INT32_MAX, -70000, 3, -2}},
        {"u32, chunks", 32, drawn(random, 2 * pxf::pixels_per_chunk + 3, INT32_MIN, INT32_MAX)},
        {"u32, chunks of near values", 32, drawn(random, pxf::pixels_per_chunk + 9, 131000, 131100)},
        // Even counts whose two middle values sum past 32 bits either way,
        // held and in chunks.
        {"u32, even count near the top", 32, {2147483000, 2147483001}},
        {"u32, even count near the bottom", 32, {INT32_MIN, INT32_MIN + 1, 0, INT32_MIN + 7}},
        {"u32, even chunks near the top", 32, drawn(random, 2 * pxf::pixels_per_chunk + 4, INT32_MAX - 999, INT32_MAX)},
        {"u32, even chunks near the bottom", 32,
         drawn(random, 2 * pxf::pixels_per_chunk + 2, INT32_MIN, INT32_MIN + 999)},
    };
    for (const Case &c : cases)
        expect_statistics_of(c.values, c.bits, c.what);
}

TEST(PxfStatistics, AFailedReadGivesNoStatistics)
{
    // Three chunks a pass; a 32-bit image's second pass begins with read 4.
    const struct Case {
        // Reads are numbered from 1. The cases fail the last read of the only 16-bit pass, then
        // the last of the first 32-bit pass, the first of the second and the last of the second.
        std::int32_t bits, failing_read;
    } cases[] = {{16, 3}, {32, 3}, {32, 4}, {32, 6}};
    for (const Case &c : cases) {
        std::int32_t reads = 0;
        const pxf::PixelSource source = [&](std::int64_t, std::int32_t count, std::int32_t *dest) {
            // The buffer is filled even for the read that fails, so the returned false is the only
            // sign of failure.
            std::fill_n(dest, count, 1);
            return ++reads != c.failing_read;
        };
        EXPECT_FALSE(pxf::statistics_of(2 * pxf::pixels_per_chunk + 1, c.bits, source))
            << c.bits << " bits, read " << c.failing_read;
    }
    // A small image is read once, whole.
    for (const std::int32_t bits : {8, 32}) {
        std::int32_t reads = 0;
        const pxf::PixelSource failing = [&](std::int64_t, std::int32_t count, std::int32_t *dest) {
            std::fill_n(dest, count, 1);
            ++reads;
            return false;
        };
        EXPECT_FALSE(pxf::statistics_of(100, bits, failing)) << bits << " bits, held";
        // One read also shows that a failed read is not tried again.
        EXPECT_EQ(reads, 1) << bits << " bits, held";
    }
}

// Expected values from astropy.stats.sigma_clipped_stats(values) (5.2.1).
TEST(PxfStatistics, ClippingKeepsWhatAstropyKeeps)
{
    const struct Case {
        const char *what;
        std::int32_t bits;
        std::vector<std::int32_t> values;
        // In the cascade, 61 is the sixty values near 100 and the outlier 103, which gives the
        // mean 6103 / 61 = 100.049. For values on the bounds, two of 18 lie 1 from the mean, so
        // the deviation is sqrt(2 / 18) = 1/3 and three deviations reach exactly 4 and 6.
        std::int64_t kept;
        double median, mean, deviation;
        // Counts only rounds that removed something: 0 when all values stay, and 1 for the hot
        // pixel, though the 100 values left are then found to be within bounds.
        int rounds;
    } cases[] = {
        // The deviation is 1/3: 4 and 6 lie on the bounds, which keep them.
        {"values on the bounds", 16, repeated(6, 1, repeated(4, 1, repeated(5, 16))), 18, 5, 5, 1.0 / 3, 0},
        {"five rounds and no more", 16, cascade(), 61, 100, 100.04918032786885, 0.6877435069968206, 5},
        {"five rounds of 32-bit values", 32, shifted(cascade(), -1000), 61, -900, -899.95081967213115,
         0.6877435069968206, 5},
        {"one value", 8, {7, 7, 7}, 3, 7, 7, 0, 0},
        // One hot pixel among 1000 and 1001: gone in the first round.
        {"a hot pixel", 16, repeated(65535, 1, repeated(1001, 50, repeated(1000, 50))), 100, 1000.5, 1000.5, 0.5, 1},
    };
    for (const Case &c : cases) {
        const std::optional<pxf::Statistics> s = statistics_of(c.values, c.bits);
        ASSERT_TRUE(s) << c.what;
        EXPECT_EQ(s->clipped.pixels, c.kept) << c.what;
        EXPECT_EQ(s->clipped.median, c.median) << c.what;
        // The tolerance scales with the mean, so a case whose mean is 0 would have to match
        // exactly; the deviation's is absolute, as a deviation of 0 is expected here.
        EXPECT_NEAR(s->clipped.mean, c.mean, 1e-12 * std::fabs(c.mean)) << c.what;
        EXPECT_NEAR(s->clipped.deviation, c.deviation, 1e-12) << c.what;
        EXPECT_EQ(s->clipped.rounds, c.rounds) << c.what;
    }
}

TEST(PxfStatistics, MadSigmaOfEveryPixelType)
{
    const struct Case {
        const char *what;
        std::int32_t bits;
        std::vector<std::int32_t> values;
        // The median distance before scaling. For 0 to 11 the median is 5.5 and the two middle
        // distances are 2.5 and 3.5, hence 3; for -10, 0, 10 and INT32_MAX the median is 5 and
        // they are 5 and 15, hence 10.
        double mad;
    } cases[] = {
        {"odd count", 16, {1, 2, 3, 4, 100}, 1},
        {"even count, half-way median", 8, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 3},
        {"all equal", 16, {9, 9, 9, 9}, 0},
        {"negative 32-bit values", 32, {-10, 0, 10, INT32_MAX}, 10},
        // Distances of 2^31 - 0.5 from the median -0.5.
        {"the extremes of 32 bits", 32, {INT32_MIN, INT32_MAX}, 2147483647.5},
    };
    for (const Case &c : cases) {
        const std::optional<pxf::Statistics> s = statistics_of(c.values, c.bits);
        ASSERT_TRUE(s) << c.what;
        // The factor is written out rather than taken from pxf::mad_to_sigma, so a change to that
        // constant fails here, while the sort comparison would follow it.
        EXPECT_EQ(s->mad_sigma, c.mad * 1.482602218505602) << c.what;
    }
}

TEST(PxfStatistics, SaturatedPixelsAreThoseAtOrAboveTheLevel)
{
    const std::vector<std::int32_t> u16 = {64999, 65000, 65535, 12};
    const struct Case {
        std::int32_t bits;
        std::vector<std::int32_t> values;
        std::optional<double> level;
        // No level gives no count, which differs from a count of 0 for a level above every pixel.
        std::optional<std::int64_t> saturated;
    } cases[] = {
        {16, u16, std::nullopt, std::nullopt},
        {16, u16, 65000.0, 2},
        {16, u16, 64999.5, 2},
        {16, u16, 65535.5, 0},
        {16, u16, -1e30, 4},
        {32, {-6, -5, 0, INT32_MAX}, -5.0, 3},
        {32, {-6, -5, 0, INT32_MAX}, 1e30, 0},
    };
    for (const Case &c : cases) {
        const std::optional<pxf::Statistics> s = statistics_of(c.values, c.bits, c.level);
        ASSERT_TRUE(s);
        // A case without a level shows as -0 in the message, a value no case uses as its level.
        EXPECT_EQ(s->saturated, c.saturated) << c.bits << " bits, level " << c.level.value_or(-0.0);
    }
}

// An image small enough to be held gives what the same pixels give read in
// chunks, through the histograms: each value below is that of the pixels
// repeated until they fill more than a chunk, too many to hold, which
// changes none but the counts.
TEST(PxfStatistics, AHeldImageGivesWhatTheHistogramsGive)
{
    std::mt19937 random(11);
    const struct Case {
        const char *what;
        std::int32_t bits;
        std::vector<std::int32_t> values;
        std::optional<double> level;
    } cases[] = {
        {"one u8 pixel", 8, {200}, std::nullopt},
        {"u8, even count", 8, drawn(random, 1000, 0, 255), 128.0},
        {"u16, odd count", 16, drawn(random, 999, 0, 65535), 65000.0},
        {"u16, values on the clipping bounds", 16, repeated(6, 1, repeated(4, 1, repeated(5, 16))), std::nullopt},
        {"u16, five rounds of clipping", 16, cascade(), std::nullopt},
        {"u16, a hot pixel", 16, repeated(65535, 1, repeated(1001, 50, repeated(1000, 50))), 65535.0},
        {"u32, wide values", 32, drawn(random, 1001, INT32_MIN, INT32_MAX), 0.0},
        {"u32, near values", 32, drawn(random, 1000, 131000, 131100), std::nullopt},
        {"u32, the extremes", 32, {INT32_MIN, INT32_MAX, -10, 0, 10}, -5.0},
    };
    for (const Case &c : cases) {
        // The division rounds down, so one more repetition always takes the total past a chunk.
        // Repeating every pixel equally keeps the order and proportions, and with them the
        // medians, means, deviations and clipping bounds.
        const std::size_t times = pxf::pixels_per_chunk / c.values.size() + 1;
        std::vector<std::int32_t> many;
        for (std::size_t i = 0; i < times; ++i)
            many.insert(many.end(), c.values.begin(), c.values.end());
        const std::optional<pxf::Statistics> held = statistics_of(c.values, c.bits, c.level);
        const std::optional<pxf::Statistics> read = statistics_of(many, c.bits, c.level);
        ASSERT_TRUE(held && read) << c.what;
        const auto n = static_cast<std::int64_t>(times);
        EXPECT_EQ(held->pixels * n, read->pixels) << c.what;
        EXPECT_EQ(held->minimum, read->minimum) << c.what;
        EXPECT_EQ(held->maximum, read->maximum) << c.what;
        EXPECT_EQ(held->median, read->median) << c.what;
        EXPECT_EQ(held->mean, read->mean) << c.what;
        // Deviations and the clipped mean may differ in the last few bits, because sums over
        // different counts round differently; the other values must be equal.
        EXPECT_DOUBLE_EQ(held->deviation, read->deviation) << c.what;
        EXPECT_EQ(held->mad_sigma, read->mad_sigma) << c.what;
        EXPECT_EQ(held->clipped.pixels * n, read->clipped.pixels) << c.what;
        EXPECT_EQ(held->clipped.median, read->clipped.median) << c.what;
        EXPECT_DOUBLE_EQ(held->clipped.mean, read->clipped.mean) << c.what;
        EXPECT_DOUBLE_EQ(held->clipped.deviation, read->clipped.deviation) << c.what;
        EXPECT_EQ(held->clipped.rounds, read->clipped.rounds) << c.what;
        EXPECT_EQ(held->saturated.has_value(), read->saturated.has_value()) << c.what;
        // The check above does not stop the test when only one side has a count, so both are
        // tested before being dereferenced.
        if (held->saturated && read->saturated) {
            EXPECT_EQ(*held->saturated * n, *read->saturated) << c.what;
        }
    }
}

} // namespace
