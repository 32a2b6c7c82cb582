// The histogram of a sheet's large view: every pixel counted once, in a
// bin or beyond the first or the last, for each way the bins are counted.
// The pixels that tell are those at the bins' edges, and most of all the
// highest at the top edge, low + bins x width, one past the last bin.
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "sheet/sheet_frame.h"

namespace {

using pxf_command::histogram_of;
using pxf_command::Levels;

struct Case {
    const char *why;
    Levels levels;
    std::int32_t lowest; // the lowest pixel, below the first bin
};

TEST(SheetHistogram, EveryPixelIsCountedOnceUpToTheTopEdge)
{
    const std::vector<Case> cases = {
        {"bins one value wide, a pixel to its bin", {100, 140}, 0},
        {"bins of two values, counted by value first", {100, 199}, 0},
        {"bins of 40,001 values over 2^20 and more, a pixel to its bin", {0, 2000000}, -3000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // Where the bins end when the pixels go on beyond them.
        const nlohmann::json shape = histogram_of({}, {c.lowest, std::numeric_limits<std::int32_t>::max()}, c.levels);
        const std::int64_t low = shape["low"], width = shape["width"];
        const std::size_t bins = shape["counts"].size();
        const std::int64_t edge = low + width * static_cast<std::int64_t>(bins);
        ASSERT_GT(low, c.lowest);
        // One pixel below the bins, one at the foot of the first, one at
        // the top of the last, and the highest at the edge.
        const std::vector<std::int32_t> pixels = {c.lowest, static_cast<std::int32_t>(low),
                                                  static_cast<std::int32_t>(edge - 1),
                                                  static_cast<std::int32_t>(edge)};
        const nlohmann::json histogram = histogram_of(pixels, {c.lowest, pixels.back()}, c.levels);
        ASSERT_EQ(histogram["low"], low);
        ASSERT_EQ(histogram["width"], width);
        ASSERT_EQ(histogram["counts"].size(), bins);
        std::int64_t binned = 0;
        for (const std::int64_t count : histogram["counts"])
            binned += count;
        EXPECT_EQ(std::int64_t{histogram["below"]} + binned + std::int64_t{histogram["above"]},
                  static_cast<std::int64_t>(pixels.size()));
        EXPECT_EQ(histogram["below"], 1);
        EXPECT_EQ(histogram["counts"].front(), 1);
        EXPECT_EQ(histogram["counts"].back(), 1);
        EXPECT_EQ(histogram["above"], 1);
    }
}

} // namespace
