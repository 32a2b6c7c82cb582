// zscale's levels on samples small enough to follow by hand: every step of
// the fit, the rejection with its growth and the median's place shows in
// the levels, which a comparison within a tolerance would not pin.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "writers/stretch.h"

namespace {

struct Case {
    const char *why;
    std::vector<std::int32_t> pixels;
    pxf_command::Levels levels;
};

std::vector<std::int32_t> ramp(std::int32_t first, int count)
{
    std::vector<std::int32_t> pixels;
    for (int i = 0; i < count; ++i)
        pixels.push_back(first + i);
    return pixels;
}

std::vector<std::int32_t> with(std::vector<std::int32_t> pixels, std::size_t at, std::int32_t value)
{
    pixels[at] = value;
    return pixels;
}

// With fewer than 100 pixels the sample is all of them and a rejection
// takes one pixel (its growth of 1 % rounds up to one).  The median's place
// in an odd sample of n is (n + 1) / 2, counted from 1.
TEST(Zscale, LevelsOfSmallSamplesAreTheAlgorithmsExactly)
{
    const std::vector<Case> cases = {
        // A straight line, nothing rejected: slope 1 / 0.25 = 4 reaches
        // past both ends, so the levels are the sample's range.
        {"25-pixel ramp", ramp(0, 25), {0, 24}},
        // The two ends rejected, the rest 1 ... 23 at places 1 ... 23, a
        // slope of 1: median 12 at place 13, 12 places of 4 on each side.
        {"25-pixel ramp, cold and hot end", with(with(ramp(0, 25), 0, -1000), 24, 1000), {-36, 60}},
        // 7 x 7: the hot pixel rejected, 0 ... 47 a slope of 1: median 24
        // at place 25, 24 places of 4 above it.
        {"7 x 7 ramp, hot last pixel", with(ramp(0, 49), 48, 1000), {0, 120}},
        // The hot pixel in the middle: the line through 0 ... 23, 25 ... 48
        // rises by 48 / 47 per place.
        {"7 x 7 ramp, hot centre", with(ramp(0, 49), 24, 1000), {0, 124}},
        {"7 x 7 ramp, hot centre and cold corner", with(with(ramp(100, 49), 24, 5000), 0, -5000), {26, 224}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const pxf_command::Levels levels = pxf_command::zscale_levels(c.pixels.data(), c.pixels.size());
        EXPECT_EQ(levels.low, c.levels.low);
        EXPECT_EQ(levels.high, c.levels.high);
    }
}

} // namespace
