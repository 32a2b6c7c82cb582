#include "frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using frames::Frames;
using frames::MAXIMSIZE;

// Every count a header can give: none, negative, small, partial, the whole
// capacity and beyond it.
constexpr std::int64_t pixel_counts[] = {-5, 0, 1, 1000, 200000, MAXIMSIZE, std::int64_t{1} << 32};

// The first element of the block (arrays counted 0, 1, 2: frame1, frame2,
// data) that differs from value(array, index), as "array:index", or "".
template <typename Value>
std::string first_difference(Frames &block, Value value)
{
    std::int32_t *arrays[] = {block.frame1, block.frame2, block.data};
    for (int a = 0; a < 3; ++a)
        for (std::int32_t i = 0; i < MAXIMSIZE; ++i)
            if (arrays[a][i] != value(a, i))
                return std::to_string(a) + ":" + std::to_string(i);
    return "";
}

Frames fresh, written;

// The driver relies on the arrays starting as zeros, and on the hints,
// whether the kernel takes them or not, never changing what they hold.
TEST(Frames, TheHintsLeaveTheArraysAsTheyAre)
{
    for (std::int64_t pixels : pixel_counts)
        frames::prepare_frames(fresh, pixels);
    EXPECT_EQ(first_difference(fresh, [](int, std::int32_t) { return 0; }), "");

    auto pattern = [](int a, std::int32_t i) { return static_cast<std::int32_t>(i * 2654435761u) + a; };
    std::int32_t *arrays[] = {written.frame1, written.frame2, written.data};
    for (int a = 0; a < 3; ++a)
        for (std::int32_t i = 0; i < MAXIMSIZE; ++i)
            arrays[a][i] = pattern(a, i);
    for (std::int64_t pixels : pixel_counts)
        frames::prepare_frames(written, pixels);
    EXPECT_EQ(first_difference(written, pattern), "");
}

} // namespace
