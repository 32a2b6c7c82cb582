// pxf::combine: the definitions of each method, rejection and scaling on
// stacks worked out by hand, the same result whatever the bands and
// threads, and the frames and options it refuses.
#include <pxf/combine.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "pxf_fixture.h"
#include "reader/thread_pool.h"

namespace {

using pxf::CombineMethod;
using pxf::Rejection;

// A frame of width x height u16 (or u32) pixels with the given exposure.
std::string frame(const fixture::TempDir &dir, const std::string &name, int width, int height,
                  const std::vector<std::uint32_t> &pixels, const std::string &type = "u16",
                  const std::string &exposure = "1.5")
{
    // Starts from the fixture's default header and replaces the exposure, the width, the height
    // and the pixel type, so the default arguments give a u16 frame of 1.5 seconds. The caller
    // must pass width times height values, since nothing here checks the count. Any type other
    // than "u16" has its pixels packed as 32 bits.
    std::vector<std::string> lines = fixture::default_lines();
    lines = fixture::with_value(lines, 9, exposure);
    lines = fixture::with_value(lines, 11, std::to_string(width));
    lines = fixture::with_value(lines, 12, std::to_string(height));
    lines = fixture::with_value(lines, 37, type);
    const std::string path = dir.file(name);
    fixture::write_file(path, fixture::header(lines) + (type == "u16" ? fixture::u16(pixels) : fixture::u32(pixels)));
    return path;
}

std::vector<pxf::File> open_all(const std::vector<std::string> &paths)
{
    // The files keep the order of the paths. The tests rely on it: the first frame is the one the
    // scales and the refusals are measured against.
    std::vector<pxf::File> files;
    for (const std::string &path : paths)
        files.push_back(pxf::File::open(path));
    return files;
}

// One pixel's stack, one frame of 1 x 1 per value.
std::vector<pxf::File> stack_of(const fixture::TempDir &dir, const std::vector<std::uint32_t> &values)
{
    // The names start again at f0.pxf on each call, so two stacks that are in use together need a
    // directory each.
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < values.size(); ++i)
        paths.push_back(frame(dir, "f" + std::to_string(i) + ".pxf", 1, 1, {values[i]}));
    return open_all(paths);
}

// Low and high carry the bounds of both rejections, and the rejection decides which reading
// counts. Kept is the number of values expected to survive, 0 where the pixel has no result.
struct StackCase {
    const char *what;
    std::vector<std::uint32_t> values;
    CombineMethod method;
    Rejection rejection;
    double low;   // sigma, or values left out
    double high;
    double expected;  // NaN for none
    int kept;
};

// The pool behind the combine and Python's many files: every index once,
// on no more threads than asked, the calling thread among them; the first
// failure rethrown, and no index started after it where one thread works.
TEST(ThreadPool, EveryIndexOnceAndTheFirstFailureRethrown)
{
    // One thread, fewer threads than the 40 indices, and more threads than there are indices.
    for (const int threads : {1, 3, 64}) {
        SCOPED_TRACE(threads);
        std::vector<std::atomic<int>> calls(40);
        std::mutex mutex;
        std::set<std::thread::id> ids;
        pxf::for_each_index(calls.size(), threads, [&](std::size_t i, pxf::ValueCache &) {
            // The counters are atomic because several threads may increment them; an index handed
            // out twice would show as 2 in the check below.
            ++calls[i];
            // A std::set must not be changed by two threads at once, so the insertion takes the
            // lock.
            std::lock_guard<std::mutex> lock(mutex);
            ids.insert(std::this_thread::get_id());
        });
        for (const std::atomic<int> &c : calls)
            EXPECT_EQ(c.load(), 1);
        // Only an upper limit can be checked: a quick thread may finish the work before another
        // has taken an index.
        EXPECT_LE(ids.size(), std::size_t(threads));
        if (threads == 1) {
            EXPECT_EQ(ids, std::set<std::thread::id>{std::this_thread::get_id()});
        }
    }
    // A plain vector is enough here, because the one working thread is the caller.
    std::vector<int> called;
    // Index 3 is recorded before it throws, so the list ends with 3 and would show a 4 if the loop
    // had gone on.
    EXPECT_THROW(pxf::for_each_index(10, 1, [&](std::size_t i, pxf::ValueCache &) {
        called.push_back(int(i));
        if (i == 3)
            throw std::invalid_argument("3");
    }), std::invalid_argument);
    EXPECT_EQ(called, (std::vector<int>{0, 1, 2, 3}));
    std::atomic<bool> stop{false};
    // With a tick, the calling thread waits and the 4 run on their own.
    EXPECT_THROW(pxf::run_on_threads(4, stop, [](int thread) {
        if (thread == 2)
            throw std::runtime_error("2");
    }, [] {}), std::runtime_error);
    // The failure must also have raised the shared flag, by which the other threads can learn that
    // they should end.
    EXPECT_TRUE(stop);
}

// Each case is one pixel small enough to work out by hand. Around the median, for example: 10, 10,
// 10, 11, 40 have the median 10 and a standard deviation of about 11.9, so 0.2 sigma keeps 7.6 to
// 12.4 and the mean of the four left is 10.25. Bounds around the mean, 16.2, would keep none of
// them.
TEST(Combine, DefinitionsOnOnePixel)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // With ties, minmax drops values by count and not by equality: 1, 1, 1, 5 loses one 1 and the
    // 5, leaving two values with the sum 2.
    const StackCase cases[] = {
        {"median of an odd count", {5, 1, 3}, CombineMethod::median, Rejection::none, 0, 0, 3, 3},
        {"median of an even count: the two middle ones", {5, 1, 2, 3}, CombineMethod::median, Rejection::none, 0,
         0, 2.5, 4},
        {"mean", {1, 2, 3, 5}, CombineMethod::mean, Rejection::none, 0, 0, 2.75, 4},
        {"sum", {1, 2, 3, 5}, CombineMethod::sum, Rejection::none, 0, 0, 11, 4},
        // median 1, standard deviation over n 1: 0 and 2 lie on the bounds.
        {"sigma: values on the bounds kept", {0, 0, 2, 2}, CombineMethod::sum, Rejection::sigma, 1, 1, 4, 4},
        {"sigma: the high bound above", {0, 0, 2, 2}, CombineMethod::sum, Rejection::sigma, 1, 0.5, 0, 2},
        {"sigma: the low bound below", {0, 0, 2, 2}, CombineMethod::sum, Rejection::sigma, 0.5, 1, 4, 2},
        // Centre 0, spread 29.9: 100 goes; a second pass would take 1 too.
        {"sigma: one pass", {0, 0, 0, 0, 0, 0, 0, 0, 1, 100}, CombineMethod::sum, Rejection::sigma, 2, 2, 1, 9},
        {"sigma: around the median, not the mean", {10, 10, 10, 11, 40}, CombineMethod::mean, Rejection::sigma, 0.2,
         0.2, 10.25, 4},
        {"sigma: all left out", {0, 2}, CombineMethod::median, Rejection::sigma, 0, 0, nan, 0},
        {"minmax with ties", {1, 1, 1, 5}, CombineMethod::sum, Rejection::minmax, 1, 1, 2, 2},
        {"minmax: two low, one high", {9, 1, 7, 3, 5}, CombineMethod::mean, Rejection::minmax, 2, 1, 6, 2},
        {"minmax: the median of what is left", {9, 1, 7, 3, 5, 2}, CombineMethod::median, Rejection::minmax, 0, 2,
         2.5, 4},
    };
    for (const StackCase &c : cases) {
        SCOPED_TRACE(c.what);
        fixture::TempDir dir;
        const std::vector<pxf::File> files = stack_of(dir, c.values);
        pxf::CombineOptions options;
        options.method = c.method;
        options.rejection = c.rejection;
        options.sigma_low = c.low;
        options.sigma_high = c.high;
        // The same two numbers fill the sigma bounds and the counts. A fraction such as 0.2 is cut
        // to 0 here, which does no harm because a sigma case does not use the counts.
        options.reject_low = int(c.low);
        options.reject_high = int(c.high);
        options.count = true;
        const pxf::Combined master = pxf::combine(files, options);
        // An assertion that ends the test, since the lines below read element 0.
        ASSERT_EQ(master.pixels.size(), 1u);
        // NaN compares unequal even to itself, so an equality check could not pass for a pixel
        // whose values were all rejected.
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(master.pixels[0])) << master.pixels[0];
        else
            EXPECT_EQ(master.pixels[0], float(c.expected));
        EXPECT_EQ(master.count[0], c.kept);
    }
}

// A median by sorting each pixel's whole stack, beside the engine's
// selection in bands.
std::vector<float> sorted_median(const std::vector<std::vector<std::uint32_t>> &frames, std::size_t pixels)
{
    std::vector<float> out(pixels);
    for (std::size_t p = 0; p < pixels; ++p) {
        std::vector<double> stack;
        for (const auto &f : frames)
            stack.push_back(f[p]);
        std::sort(stack.begin(), stack.end());
        const std::size_t n = stack.size();
        // With 8 frames this is the mean of sorted values 3 and 4. The values stay below 60000, so
        // a half such as 59999.5 fits a float exactly and the results can be compared for
        // equality.
        out[p] = float(n % 2 ? stack[n / 2] : (stack[n / 2 - 1] + stack[n / 2]) / 2);
    }
    return out;
}

TEST(Combine, SameResultWhateverTheBandsAndThreads)
{
    fixture::TempDir dir;
    const int width = 37, height = 23;
    // The fixed seed gives the same frames on every run.
    std::mt19937 random(25);
    std::vector<std::vector<std::uint32_t>> frames(8);
    std::vector<std::string> paths;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        for (int p = 0; p < width * height; ++p)
            frames[f].push_back(random() % 60000);
        paths.push_back(frame(dir, "f" + std::to_string(f) + ".pxf", width, height, frames[f]));
    }
    const std::vector<pxf::File> files = open_all(paths);
    const std::vector<float> expected = sorted_median(frames, std::size_t(width * height));
    // The output takes 37 x 23 x 4 bytes; each row of the 8 frames 592
    // more: from one row a band on to all of them at once.
    const std::size_t output = std::size_t(width * height) * 4;
    // The terms are 592, 4096 and 64 bytes, 4752 in all; only the first depends on the width. With
    // the output's 3404 bytes, the tightest split below allows 8156.
    const std::size_t one_row = std::size_t(width) * 2 * 8 + 64 * 8 * 8 + 8 * 8;
    struct Split {
        std::size_t memory;
        int threads;
    };
    for (const Split split : {Split{output + one_row, 1}, Split{output + one_row, 4}, Split{output + 3 * one_row, 3},
                              Split{std::size_t(64) << 20, 1}, Split{std::size_t(64) << 20, 16}}) {
        SCOPED_TRACE("memory " + std::to_string(split.memory) + ", threads " + std::to_string(split.threads));
        // The method is left at its default, which has to be the median for the result to match
        // the sorted stacks.
        pxf::CombineOptions options;
        options.memory = split.memory;
        options.threads = split.threads;
        // Starts below 0 so that a first report of 0 rows done is accepted.
        std::int64_t last = -1;
        options.progress = [&](std::int64_t done, std::int64_t rows) {
            EXPECT_EQ(rows, height);
            // Progress may repeat a count but must not go back, in whatever order the threads
            // finish their bands.
            EXPECT_GE(done, last);
            last = done;
        };
        const pxf::Combined master = pxf::combine(files, options);
        EXPECT_EQ(master.width, width);
        EXPECT_EQ(master.height, height);
        EXPECT_EQ(master.pixels, expected);
        // The last report must cover the full height, so a caller can take it as the end.
        EXPECT_EQ(last, height);
    }
}

TEST(Combine, ScalesFromExposureAndMedian)
{
    fixture::TempDir dir;
    // Medians 4 and 2 (even counts: the two middle values' mean); exposures
    // 1.5 and 3.
    const std::vector<pxf::File> files = open_all({frame(dir, "a.pxf", 2, 2, {1, 3, 5, 9}, "u16", "1.5"),
                                                   frame(dir, "b.pxf", 2, 2, {2, 2, 2, 6}, "u16", "3.0")});
    pxf::CombineOptions options;
    options.method = CombineMethod::sum;
    options.scaling = pxf::Scaling::exposure;
    pxf::Combined master = pxf::combine(files, options);
    // A scale is the first frame's exposure over the frame's own, 1.5 / 3 = 0.5 for the second.
    // The last pixel is then 9 + 6 * 0.5 = 12.
    EXPECT_EQ(master.scales, (std::vector<double>{1, 0.5}));
    EXPECT_EQ(master.pixels, (std::vector<float>{2, 4, 6, 12}));
    options.scaling = pxf::Scaling::median;
    master = pxf::combine(files, options);
    // By median the second frame's scale is 4 / 2 = 2, so the last pixel becomes 9 + 6 * 2 = 21.
    EXPECT_EQ(master.scales, (std::vector<double>{1, 2}));
    EXPECT_EQ(master.pixels, (std::vector<float>{5, 7, 9, 21}));
}

TEST(Combine, AnExposureIsANumberOfMoreThan0Seconds)
{
    fixture::TempDir dir;
    const struct Case {
        const char *text;
        std::optional<double> seconds;
    } cases[] = {{"1.5", 1.5}, {"0.001", 0.001}, {"0.0", std::nullopt}, {"-2.0", std::nullopt}};
    int n = 0;
    for (const Case &c : cases) {
        const pxf::File file =
            pxf::File::open(frame(dir, std::to_string(n++) + ".pxf", 1, 1, {1}, "u16", c.text));
        // Zero and negative exposures read as no value, which keeps them from being used as a
        // divisor in the scaling.
        EXPECT_EQ(pxf::exposure(file.header()), c.seconds) << c.text;
    }
}

TEST(Combine, MedianOfAnImage)
{
    fixture::TempDir dir;
    struct Case {
        const char *type;
        std::vector<std::uint32_t> pixels;
        double median;
    };
    // u32 pixels are signed: the two middle ones straddle two tops of
    // their 16 high bits.
    const Case cases[] = {
        {"u16", {7, 65535, 0, 7, 3, 9}, 7},
        {"u16", {4, 1, 3}, 3},
        {"u32", {0xFFFFFFFFu, 0x00010000u, 0x80000000u, 5}, 2.0},
        {"u32", {0x00020001u, 0x00010003u, 0x00020000u, 0x00010002u}, (0x00010003 + 0x00020000) / 2.0},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(n);
        const pxf::File file =
            pxf::File::open(frame(dir, std::to_string(n++) + ".pxf", int(c.pixels.size()), 1, c.pixels, c.type));
        EXPECT_EQ(pxf::image_median(file, 1, 1), c.median);
    }
}

TEST(Combine, RefusesFramesAndOptions)
{
    fixture::TempDir dir;
    const std::string first = frame(dir, "first.pxf", 4, 3, std::vector<std::uint32_t>(12, 1));
    const std::string same = frame(dir, "same.pxf", 4, 3, std::vector<std::uint32_t>(12, 1));
    // 3 x 4 holds as many pixels as 4 x 3, so comparing pixel counts alone would let this frame
    // through.
    const std::string narrow = frame(dir, "narrow.pxf", 3, 4, std::vector<std::uint32_t>(12, 1));
    const std::string wide = frame(dir, "wide.pxf", 4, 3, std::vector<std::uint32_t>(12, 1), "u32");
    for (const std::string &odd : {narrow, wide}) {
        try {
            // The narrow frame at the end also differs from the first, so when the wide one is
            // tried the error must name the earlier of two misfits.
            pxf::combine(open_all({first, same, odd, narrow}), {});
            ADD_FAILURE() << "combined " << odd;
        } catch (const pxf::Error &error) {
            EXPECT_EQ(error.file(), odd);
            // The message names the first frame too, so the user sees both sides of the mismatch.
            EXPECT_NE(std::string(error.what()).find(first), std::string::npos) << error.what();
        }
    }
    const std::vector<pxf::File> files = open_all({first, same, same});
    pxf::CombineOptions options;
    // The frames are written with the pixels of one image, so there is no second one to combine.
    // This is reported as a pxf::Error, unlike the bad options below.
    options.image = 2;
    EXPECT_THROW(pxf::combine(files, options), pxf::Error);
    // Resetting the options makes sure that the next refusal comes from its own setting and not
    // from the one before.
    options = {};
    options.rejection = Rejection::minmax;
    // 2 low and 1 high would leave out all three frames' values; at least one must remain.
    options.reject_low = 2;
    options.reject_high = 1;
    EXPECT_THROW(pxf::combine(files, options), std::invalid_argument);
    options = {};
    options.memory = 12 * 4 + 100;  // the output, and not one row of the frames
    EXPECT_THROW(pxf::combine(files, options), std::invalid_argument);
    // With no frames there is no size for the result to take, so an empty list is refused as a bad
    // argument.
    EXPECT_THROW(pxf::combine({}, {}), std::invalid_argument);
}

} // namespace
