// The combine's kernels against its general way, bit for bit: every build
// of the kernels this processor runs, every pixel type, 1 to 300 frames,
// every method with every rejection, on columns of random values, of ties,
// of the type's extremes and of a level with outliers.
#include "science/combine_kernels.h"

#include <pxf/calibrate.h>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using pxf::CombineMethod;
using pxf::Rejection;
using pxf::kernels::Isa;

struct Case {
    const char *name;
    CombineMethod method;
    Rejection rejection;
    double sigma_low, sigma_high;
    int reject_low, reject_high;
};

// The sigma bounds of 3 reject the outliers, those of 0.5 most values (and
// every value of some pixels), those of 1e9 none.
const Case cases[] = {
    {"median", CombineMethod::median, Rejection::none, 3, 3, 1, 1},
    {"mean", CombineMethod::mean, Rejection::none, 3, 3, 1, 1},
    {"sum", CombineMethod::sum, Rejection::none, 3, 3, 1, 1},
    {"median sigma 3", CombineMethod::median, Rejection::sigma, 3, 3, 1, 1},
    {"mean sigma 3", CombineMethod::mean, Rejection::sigma, 3, 3, 1, 1},
    {"sum sigma 3", CombineMethod::sum, Rejection::sigma, 3, 3, 1, 1},
    {"median sigma 0.5 2", CombineMethod::median, Rejection::sigma, 0.5, 2, 1, 1},
    {"mean sigma 0.5 2", CombineMethod::mean, Rejection::sigma, 0.5, 2, 1, 1},
    {"median sigma 0", CombineMethod::median, Rejection::sigma, 0, 0, 1, 1},
    {"median sigma 1e9", CombineMethod::median, Rejection::sigma, 1e9, 1e9, 1, 1},
    {"mean sigma 1e9", CombineMethod::mean, Rejection::sigma, 1e9, 1e9, 1, 1},
    {"median minmax 1 1", CombineMethod::median, Rejection::minmax, 3, 3, 1, 1},
    {"mean minmax 1 1", CombineMethod::mean, Rejection::minmax, 3, 3, 1, 1},
    {"sum minmax 0 2", CombineMethod::sum, Rejection::minmax, 3, 3, 0, 2},
    {"median minmax 3 0", CombineMethod::median, Rejection::minmax, 3, 3, 3, 0},
    {"mean minmax 2 5", CombineMethod::mean, Rejection::minmax, 3, 3, 2, 5},
};

// Columns: a block of the kernels and 7 more, so that the last pass is
// partial; the frames lie further apart than a row.
constexpr std::size_t columns = pxf::kernels::lanes + 7;
constexpr std::size_t stride = columns + 5;

// Frame f's value of column c: by c % 4 random over the whole type, ties
// of three values, the type's extremes, or a level with an outlier in
// about one frame in eight.
template <class Pixel> std::vector<Pixel> stack_of(std::size_t n, std::mt19937 &random)
{
    using limits = std::numeric_limits<Pixel>;
    std::uniform_int_distribution<std::int64_t> any(limits::min(), limits::max());
    const std::int64_t extremes[] = {limits::min(), 0, limits::max()};
    std::vector<Pixel> values(n * stride, Pixel(7));
    for (std::size_t f = 0; f < n; ++f)
        for (std::size_t c = 0; c < columns; ++c) {
            const std::int64_t level = 1000 + std::int64_t(random() % 9);
            const std::int64_t value = c % 4 == 0   ? any(random)
                                       : c % 4 == 1 ? std::int64_t(random() % 3)
                                       : c % 4 == 2 ? extremes[random() % 3]
                                       : random() % 8 == 0 ? std::int64_t(limits::max())
                                                           : level % (std::int64_t(limits::max()) + 1);
            values[f * stride + c] = Pixel(value);
        }
    return values;
}

template <class Out> std::uint64_t bits_of(Out value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof value);
    return bits;
}

// How many pixels of all the stacks kept fewer values than they had, and
// how many values they left out.
struct Seen {
    std::size_t pixels = 0, rejecting = 0, empty = 0, rejected = 0;
};

// The two ways on values (n frames of `columns`, `stride` apart) with each
// of the cases, every build of the kernels here.
template <class Pixel, class Out, std::size_t Cases>
void compare_ways(const std::vector<Pixel> &values, std::size_t n, const Case (&cases)[Cases], Seen seen[])
{
    std::vector<Pixel> room(n * pxf::kernels::room_row<Pixel>);
    std::vector<double> stack(n), work(n);
    for (std::size_t k = 0; k < Cases; ++k) {
        const Case &test = cases[k];
        pxf::CombineOptions options;
        options.method = test.method;
        options.rejection = test.rejection;
        options.sigma_low = test.sigma_low;
        options.sigma_high = test.sigma_high;
        options.reject_low = test.reject_low;
        options.reject_high = test.reject_high;
        if (test.rejection == Rejection::minmax && std::size_t(test.reject_low + test.reject_high) >= n)
            continue;
        ASSERT_TRUE(pxf::kernels::takes(options, n, int(sizeof(Pixel) * 8)));
        std::vector<Out> expected(columns);
        std::vector<std::uint16_t> expected_count(columns);
        for (std::size_t c = 0; c < columns; ++c) {
            for (std::size_t f = 0; f < n; ++f)
                stack[f] = double(values[f * stride + c]);
            std::size_t kept = 0;
            expected[c] = static_cast<Out>(pxf::combine_stack(options, stack.data(), work.data(), n, kept));
            expected_count[c] = std::uint16_t(kept);
            ++seen[k].pixels;
            seen[k].rejecting += kept < n;
            seen[k].rejected += n - kept;
            seen[k].empty += kept == 0;
        }
        pxf::kernels::Plan plan = pxf::kernels::plan_of(options, n);
        for (const Isa isa : pxf::kernels::isas_here()) {
            plan.isa = isa;
            std::vector<Out> got(columns);
            std::vector<std::uint16_t> count(columns);
            pxf::kernels::combine_columns(plan, values.data(), stride, columns, room.data(), got.data(), count.data());
            for (std::size_t c = 0; c < columns; ++c) {
                SCOPED_TRACE(std::string(test.name) + ", " + std::to_string(n) + " frames of " +
                             std::to_string(sizeof(Pixel) * 8) + " bits, column " + std::to_string(c) + ", " +
                             pxf::kernels::name_of(isa));
                ASSERT_EQ(bits_of(got[c]), bits_of(expected[c])) << got[c] << " against " << expected[c];
                ASSERT_EQ(count[c], expected_count[c]);
            }
        }
    }
}

template <class Pixel> void compare_all_counts(std::mt19937 &random)
{
    Seen seen[std::size(cases)];
    for (std::size_t n = 1; n <= 300; ++n) {
        compare_ways<Pixel, float>(stack_of<Pixel>(n, random), n, cases, seen);
        if (n % 16 == 0)
            compare_ways<Pixel, double>(stack_of<Pixel>(n, random), n, cases, seen);
    }
    // The stacks do what the cases are named for.
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].name);
        const bool sigma = cases[k].rejection == Rejection::sigma;
        const bool none = cases[k].rejection == Rejection::none || cases[k].sigma_low > 1e6;
        EXPECT_EQ(seen[k].rejecting == 0, none);
        EXPECT_EQ(seen[k].empty > 0, sigma && cases[k].sigma_low == 0);
    }
}

TEST(CombineKernels, SameBitsAsTheGeneralWay)
{
    std::mt19937 random(36);
    compare_all_counts<std::uint8_t>(random);
    compare_all_counts<std::uint16_t>(random);
    compare_all_counts<std::int32_t>(random);
}

// Stacks whose low sigma bound lies a rounding from one of their values:
// the first keeps 14 only when its spread is summed in another order than
// the frames', the second rejects 30 when the bound's product and
// difference are fused into one rounding.
struct OnTheBound {
    std::vector<int> frames;
    double sigma_low;
    std::size_t rejected;  // of each pixel
};
const OnTheBound on_the_bound[] = {
    {{183, 14, 238, 127, 26, 80, 57, 190, 240}, 1.3586328643098005, 1},
    {{214, 35, 123, 46, 217, 30, 63, 114, 31, 203, 25}, 0.4402138123137368, 1},
};

template <class Pixel> void compare_on_the_bound()
{
    for (const OnTheBound &stack : on_the_bound) {
        const std::size_t n = stack.frames.size();
        std::vector<Pixel> values(n * stride);
        for (std::size_t f = 0; f < n; ++f)
            std::fill_n(values.begin() + std::ptrdiff_t(f * stride), columns, Pixel(stack.frames[f]));
        const Case bound[] = {
            {"median sigma on the bound", CombineMethod::median, Rejection::sigma, stack.sigma_low, 3, 1, 1},
            {"mean sigma on the bound", CombineMethod::mean, Rejection::sigma, stack.sigma_low, 3, 1, 1},
        };
        Seen seen[std::size(bound)];
        compare_ways<Pixel, float>(values, n, bound, seen);
        for (const Seen &each : seen)
            EXPECT_EQ(each.rejected, stack.rejected * columns);
    }
}

TEST(CombineKernels, SigmaBoundsRoundedAsTheGeneralWay)
{
    compare_on_the_bound<std::uint8_t>();
    compare_on_the_bound<std::uint16_t>();
    compare_on_the_bound<std::int32_t>();
}

TEST(CombineKernels, TakeOnlyUncalibratedUnscaledFramesOfAKnownType)
{
    pxf::CombineOptions options;
    EXPECT_TRUE(pxf::kernels::takes(options, 1, 16));
    EXPECT_TRUE(pxf::kernels::takes(options, pxf::kernels::most_frames, 32));
    EXPECT_FALSE(pxf::kernels::takes(options, pxf::kernels::most_frames + 1, 16));
    EXPECT_FALSE(pxf::kernels::takes(options, 10, 64));
    options.scaling = pxf::Scaling::exposure;
    EXPECT_FALSE(pxf::kernels::takes(options, 10, 16));
    options.scaling = pxf::Scaling::none;
    const pxf::Calibration masters(std::nullopt, std::nullopt, std::nullopt);
    options.calibration = &masters;
    EXPECT_FALSE(pxf::kernels::takes(options, 10, 16));
}

} // namespace
