/*
 * Combines one image of many frames of the same shape into a single master, pixel by pixel, within
 * a memory budget. open_frames opens and checks the files and drops repeats. combine and
 * combine_into lead to combine_to, which checks everything, works out each frame's dark factor and
 * scale, and calls combine_frames. There threads take bands of rows from a shared counter, read
 * them from every frame, calibrate and scale the values and reduce each pixel's stack with
 * combine_stack. The scales that come back are what combine_cards needs to describe the master.
 */
#include <pxf/combine.h>
#include <pxf/calibrate.h>
#include <pxf/pixel_type.h>

#include "reader/thread_pool.h"
#include "science/combine_kernels.h"
#include "science/many_files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cctype>
#include <condition_variable>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <sys/stat.h>

#include "science/made_cards.h"
#include "format/shown_text.h"

namespace pxf {

// Needs at least one value and reorders them. For an odd count the selected middle is the median.
// For {5, 1, 4, 2} the middle is index 2, which gets 4; the largest before it is 2, so the result
// is 3.
double median_of(double *values, std::size_t count)
{
    const std::size_t middle = count / 2;
    std::nth_element(values, values + middle, values + count);
    if (count % 2 == 1)
        return values[middle];
    // After the selection every value before the middle is no greater.
    return (*std::max_element(values, values + middle) + values[middle]) / 2;
}

namespace {

// Pixels of one tile: each frame's values of a tile are gathered into one
// stack per pixel, so that a pixel's values lie together however many
// frames there are, and the tile's stacks stay in the cache.
constexpr std::size_t tile_pixels = 64;

// The bytes of a band of every frame, and of each frame's read of it,
// that the combine aims for: the larger of the two bands.
constexpr std::size_t band_cache_bytes = std::size_t{1} << 20;
constexpr std::size_t band_read_bytes = std::size_t{64} << 10;

std::string shape_of(const Header &header)
{
    return std::to_string(header.width()) + " x " + std::to_string(header.height()) + " " + header.pixel_type();
}

// count x each bytes, rounded up to the unit that shows them: bytes, KiB
// or MiB (a long double, since the product may not fit 64 bits).
std::string size_text(std::size_t count, std::size_t each)
{
    const long double bytes = static_cast<long double>(count) * static_cast<long double>(each);
    // Rounded up so that the size shown is never less than what is needed: 1500 bytes show as 2
    // KiB.
    const auto up = [bytes](long double unit, const char *name) {
        return std::to_string(static_cast<unsigned long long>(std::ceil(bytes / unit))) + name;
    };
    if (bytes < 1024)
        return up(1, " bytes");
    return bytes < 1024.0L * 1024 ? up(1024, " KiB") : up(1024.0L * 1024, " MiB");
}

// The histograms that a median of an image holds: of the keys' top 16
// bits, and for 32 bits of the low 16 within one top.
std::size_t histogram_bytes(int pixel_bits)
{
    // One histogram takes 65536 x 8 = 524288 bytes, also for 8-bit pixels, which fill only its
    // first 256 places.
    return (pixel_bits > 16 ? 2 : 1) * std::size_t{65536} * sizeof(std::uint64_t);
}

// The least that a median of an image holds: its histograms and a row.
std::size_t median_bytes(const Header &header)
{
    // A frame 4096 pixels wide of 16 bits needs 524288 + 8192 = 532480 bytes. scales_of divides
    // the memory by this to find how many medians can run at once.
    return histogram_bytes(header.pixel_bits()) + std::size_t(header.width()) * std::size_t(header.pixel_bits() / 8);
}

// The empty list is refused first, since the checks that follow use files.front().
void check_options(const std::vector<const File *> &files, const CombineOptions &options)
{
    if (files.empty())
        throw std::invalid_argument("no frame to combine");
    // The number of values kept for a pixel is stored in 16 bits, and it can be as high as the
    // number of frames.
    if (files.size() > std::numeric_limits<std::uint16_t>::max())
        throw std::invalid_argument("at most 65535 frames can be combined, not " + std::to_string(files.size()));
    if (options.threads < 1)
        throw std::invalid_argument("the threads must be 1 or more, not " + std::to_string(options.threads));
    // Written as a negation so that NaN bounds, which fail "0 or more", are refused.
    if (options.rejection == Rejection::sigma &&
        !(options.sigma_low >= 0 && options.sigma_high >= 0 && std::isfinite(options.sigma_low) &&
          std::isfinite(options.sigma_high)))
        throw std::invalid_argument("the sigma bounds must be numbers of 0 or more");
    if (options.rejection == Rejection::minmax) {
        if (options.reject_low < 0 || options.reject_high < 0)
            throw std::invalid_argument("the values left out must be 0 or more");
        // At least one value must remain: of 5 frames, 2 and 2 may be left out, but not 2 and 3.
        // combine_stack relies on this for its indices. The sum is made in size_t, where two large
        // ints cannot overflow.
        if (std::size_t(options.reject_low) + std::size_t(options.reject_high) >= files.size())
            throw std::invalid_argument("leaving out the " + std::to_string(options.reject_low) + " lowest and " +
                                        std::to_string(options.reject_high) + " highest values of " +
                                        std::to_string(files.size()) + " frames leaves none");
    }
}

// The first frame sets the shape; every other must share it and hold the
// image.
void check_frames(const std::vector<const File *> &files, std::int64_t image)
{
    // The first frame's type and size are tested by themselves, because the others are only
    // compared with it. What follows can then rely on a known pixel type and on at least one row
    // and column.
    const Header &first = files.front()->header();
    if (first.pixel_bits() == 0)
        throw Error(files.front()->path(), 0, "has an unknown pixel type \"" + first.pixel_type() + "\"", 0,
                    FindingCode::unknown_pixel_type);
    if (first.width() <= 0 || first.height() <= 0)
        throw Error(files.front()->path(), 0, "has no pixels: its image is " + shape_of(first), 0, FindingCode::no_pixels);
    for (const File *file : files) {
        const Header &header = file->header();
        if (header.width() != first.width() || header.height() != first.height() ||
            header.pixel_bits() != first.pixel_bits())
            throw Error(file->path(), 0, "is " + shape_of(header) + ", not " + shape_of(first) + " as " +
                                             files.front()->path(), 0, "another-shape");
        // Images are numbered from 1. The loop includes the first frame, so it is tested for the
        // image as well.
        if (image < 1 || header.images() < image)
            throw Error(file->path(), 0, "holds no image " + std::to_string(image) + ": it holds " +
                                             std::to_string(header.images()), 0, "no-image");
    }
}


double sum_of(const double *values, std::size_t count)
{
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += values[i];
    return sum;
}

// Combines the kept values at the front of values, reordering them.
double combine_kept(CombineMethod method, double *values, std::size_t count)
{
    // Sigma rejection can leave nothing: {2, 4} with both bounds 0 has the median 3, which neither
    // value equals. NaN marks such a pixel, also for a sum, where 0 would look like a measured
    // value.
    if (count == 0)
        return std::numeric_limits<double>::quiet_NaN();
    switch (method) {
    case CombineMethod::median:
        return median_of(values, count);
    case CombineMethod::mean:
        return sum_of(values, count) / double(count);
    case CombineMethod::sum:
        break;
    }
    return sum_of(values, count);
}

} // namespace

// Reduces one pixel's n values, one per frame, to one. stack is only read; work needs room for n
// values and is overwritten. kept returns how many values took part. n must be at least 1, which
// check_options ensures.
double combine_stack(const CombineOptions &options, const double *stack, double *work, std::size_t n,
                     std::size_t &kept)
{
    switch (options.rejection) {
    case Rejection::none:
        std::copy(stack, stack + n, work);
        kept = n;
        return combine_kept(options.method, work, n);
    case Rejection::sigma: {
        std::copy(stack, stack + n, work);
        // The selection reorders work and leaves stack as it was, for the filter below.
        const double centre = median_of(work, n);
        const double mean = sum_of(stack, n) / double(n);
        double squares = 0;
        for (std::size_t i = 0; i < n; ++i)
            squares += (stack[i] - mean) * (stack[i] - mean);
        // The spread is taken about the mean and divided by n, while the bounds lie about the
        // median. The values {10, 10, 10, 10, 60} have the median 10, the mean 20 and a spread of
        // sqrt(2000 / 5) = 20; with a sigma_high of 1.5 the upper bound is 40 and the 60 is left
        // out. There is a single pass: the bounds are not worked out again from what is kept.
        const double spread = std::sqrt(squares / double(n));
        const double low = centre - options.sigma_low * spread;
        const double high = centre + options.sigma_high * spread;
        // The copy in work has served the median, so the kept values can be written over it from
        // the front.
        kept = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (stack[i] >= low && stack[i] <= high)
                work[kept++] = stack[i];
        return combine_kept(options.method, work, kept);
    }
    case Rejection::minmax:
        break;
    }
    // Two selections instead of a sort. The first moves the lowest values to the front, the second
    // moves the highest to the back. For {7, 3, 9, 1, 5} with one left out at each end, low is 1
    // and high is 4: 1 comes first, 9 last, and the three between them, 3, 5 and 7 in some order,
    // are combined.
    std::copy(stack, stack + n, work);
    const std::size_t low = std::size_t(options.reject_low);
    const std::size_t high = n - std::size_t(options.reject_high);
    if (low > 0)
        std::nth_element(work, work + low, work + n);
    // The search starts behind the values already left out, so it cannot bring them back into the
    // kept range.
    if (high < n)
        std::nth_element(work + low, work + high, work + n);
    kept = high - low;
    return combine_kept(options.method, work + low, kept);
}

namespace {

// Why a pixel that kept values has none that the output holds.
std::string not_finite(std::size_t pixel, double value, std::int64_t width)
{
    // The pixel number counts along the rows from 0: with a width of 100, pixel 250 is x 51, y 3.
    // A finite value here is one too large for a float, hence the hint at float64.
    return "pixel " + std::to_string(std::int64_t(pixel) % width + 1) + ", " +
           std::to_string(std::int64_t(pixel) / width + 1) + " (x, y from 1) combines to " +
           format::exact_text(value) + ", which the output cannot hold" +
           (std::isfinite(value) ? " (float64 can)" : "");
}

// What one thread holds: a band of rows of every frame, and its tile (or
// the kernels' room).
template <class Pixel> struct Worker {
    std::vector<Pixel> band;   // frame after frame, rows x width each
    std::vector<double> tile;  // tile_pixels stacks of n values
    // Room for n values, the scratch that combine_stack overwrites for every pixel.
    std::vector<double> work;
    std::vector<Pixel> room;   // kernels::lanes columns of n values
};

// What all threads share for one combine. It is only read, apart from the arrays behind pixels and
// count, and there each band writes only its own rows, so no lock is needed. The references must
// outlive the run.
template <class Pixel, class Out> struct Run {
    const std::vector<const File *> &files;
    const CombineOptions &options;
    const std::vector<double> &scales;
    const std::vector<double> &dark_scales;  // each frame's, with options.calibration
    Out *pixels;
    std::uint16_t *count;
    std::int64_t width;
    std::int64_t height;
    // The same number must size each worker's band and step the shared row counter; otherwise
    // bands would overlap, leave gaps or overrun the buffer.
    std::int64_t band_rows;
    const kernels::Plan *plan;  // null for the general way

    void band(Worker<Pixel> &worker, std::int64_t first_row) const
    {
        // The last band may be shorter: with a height of 10 and bands of 4 rows, the one that
        // starts at row 8 has 2.
        const std::int64_t end_row = std::min(height, first_row + band_rows);
        const std::size_t band_pixels = std::size_t((end_row - first_row) * width);
        const std::size_t n = files.size();
        // The frames are packed by the size of this band, not of a full one, so in a short last
        // band they lie closer together. Every later index into the band uses the same
        // band_pixels.
        for (std::size_t f = 0; f < n; ++f)
            files[f]->read_rows(options.image, first_row, end_row, worker.band.data() + f * band_pixels,
                                band_pixels);
        const std::size_t out_first = std::size_t(first_row * width);
        // Integers unscaled combine to at most 65535 x 2^31 in size, which a
        // float holds: no pixel to refuse.
        if (plan != nullptr)
            return kernels::combine_columns(*plan, worker.band.data(), band_pixels, band_pixels, worker.room.data(),
                                            pixels + out_first, count != nullptr ? count + out_first : nullptr);
        for (std::size_t start = 0; start < band_pixels; start += tile_pixels) {
            const std::size_t tile = std::min(tile_pixels, band_pixels - start);
            // Turns the layout round: the band holds frame after frame, the tile pixel after
            // pixel, with frame f's value of pixel p at p * n + f.
            for (std::size_t f = 0; f < n; ++f) {
                const Pixel *source = worker.band.data() + f * band_pixels + start;
                const double scale = scales[f];
                if (const Calibration *masters = options.calibration) {
                    // The masters cover the whole image, so they are indexed by the pixel's place
                    // in it, while source counts from the start of the tile.
                    const std::size_t at = out_first + start;
                    // Calibrated first and scaled afterwards: the bias and the dark belong to the
                    // frame's own values, not to scaled ones.
                    for (std::size_t p = 0; p < tile; ++p)
                        worker.tile[p * n + f] = masters->calibrated(double(source[p]), at + p, dark_scales[f]) * scale;
                } else {
                    for (std::size_t p = 0; p < tile; ++p)
                        worker.tile[p * n + f] = double(source[p]) * scale;
                }
            }
            for (std::size_t p = 0; p < tile; ++p) {
                std::size_t kept = 0;
                const double value = combine_stack(options, worker.tile.data() + p * n, worker.work.data(), n, kept);
                // The test below looks at the converted value, since a finite double such as 1e39
                // is beyond a float. A pixel that kept nothing is NaN on purpose and passes.
                pixels[out_first + start + p] = static_cast<Out>(value);
                if (kept > 0 && !std::isfinite(pixels[out_first + start + p]))
                    throw std::invalid_argument(not_finite(out_first + start + p, value, width));
                if (count != nullptr)
                    count[out_first + start + p] = static_cast<std::uint16_t>(kept);
            }
        }
    }
};

// The factor of the dark for each frame, with options.calibration (1
// without a dark); throws for a frame the masters do not fit.
std::vector<double> dark_scales_of(const std::vector<const File *> &files, const CombineOptions &options)
{
    std::vector<double> scales(files.size(), 1.0);
    if (options.calibration != nullptr)
        for (std::size_t f = 0; f < files.size(); ++f) {
            // The shape is checked before the match, so a frame of the wrong size is reported as
            // that. Only findings that are errors stop the combine; the warnings are dropped here.
            options.calibration->check_frame(*files[f]);
            for (const Finding &finding :
                 options.calibration->match(files[f]->header(), options.map_for(*files[f]), options.user_cards))
                if (finding.error())
                    throw Error(files[f]->path(), finding.line, finding.text, 0, finding.code);
            scales[f] = options.calibration->dark_scale(*files[f], options.map_for(*files[f]), options.user_cards);
        }
    return scales;
}

// The median of a frame's image once calibrated: every pixel is held, as
// a double, since calibrated values are no longer the frame's integers.
template <class Pixel>
double calibrated_median(const File &file, std::int64_t image, const Calibration &masters, double dark_scale)
{
    // Holds the whole image, unlike image_median, which reads it in bands. This is why scales_of
    // asks for much more memory per thread when masters are given.
    const std::size_t pixels = std::size_t(file.header().pixels());
    std::vector<double> values(pixels);
    {
        // The block frees the raw pixels before the median is selected. At the peak both arrays
        // are held.
        std::vector<Pixel> raw(pixels);
        file.read_image(image, raw.data(), raw.size());
        for (std::size_t i = 0; i < pixels; ++i)
            values[i] = masters.calibrated(double(raw[i]), i, dark_scale);
    }
    return median_of(values.data(), values.size());
}

// The peak of calibrated_median: 10 bytes for each pixel of 16 bits, so 4096 x 4096 pixels take
// 160 MiB.
std::size_t calibrated_median_bytes(const Header &header)
{
    return std::size_t(header.pixels()) * (sizeof(double) + std::size_t(header.pixel_bits() / 8));
}

// The factor for each frame that brings it to the level of the first, whose own factor is 1
// whenever a scaling is chosen. The result has one entry per file, in the same order.
std::vector<double> scales_of(const std::vector<const File *> &files, const CombineOptions &options,
                              const std::vector<double> &dark_scales, std::size_t memory)
{
    std::vector<double> scales(files.size(), 1.0);
    if (options.scaling == Scaling::exposure) {
        std::vector<double> exposures;
        for (const File *file : files) {
            const std::optional<double> seconds = exposure(file->header(), options.map_for(*file), options.user_cards);
            if (!seconds)
                throw Error(file->path(), 0, "has no exposure (EXPTIME) of more than 0 to scale it by", 0,
                            "no-exposure");
            exposures.push_back(*seconds);
        }
        // With exposures of 60 s and 120 s the second frame is multiplied by 0.5.
        for (std::size_t f = 0; f < files.size(); ++f)
            scales[f] = exposures.front() / exposures[f];
    } else if (options.scaling == Scaling::median) {
        // Each thread writes only the elements whose index it drew from next, so the medians need
        // no lock.
        std::vector<double> medians(files.size());
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        // As many medians at once as the memory holds.
        const Calibration *masters = options.calibration;
        const std::size_t least = masters != nullptr ? calibrated_median_bytes(files.front()->header())
                                                     : median_bytes(files.front()->header());
        if (memory < least)
            throw std::invalid_argument("the memory is too small: the median of a frame of " +
                                        shape_of(files.front()->header()) + " needs at least " +
                                        size_text(least, 1) + " besides the output");
        // At least 1, as the memory was just found to hold one median. With 1000 MiB and 160 MiB
        // for each, at most 6 run at once.
        const int threads =
            int(std::min({std::size_t(options.threads), files.size(), memory / least}));
        run_on_threads(threads, failed, [&](int) {
            // failed is tested before an index is drawn, so no new frame is begun once it is set.
            for (std::size_t f; !failed && (f = next++) < files.size();) {
                // The banded median is told its share of the memory. The calibrated one has a
                // fixed need, which the number of threads already allows for.
                medians[f] = masters == nullptr
                    ? image_median(*files[f], options.image, memory / std::size_t(threads))
                    : with_pixel_type(files[f]->header().pixel_bits(), [&](auto tag) {
                          return calibrated_median<typename decltype(tag)::type>(*files[f], options.image, *masters,
                                                                                 dark_scales[f]);
                      });
                // Refused here because the median is a divisor below.
                if (medians[f] == 0)
                    throw Error(files[f]->path(), 0, "has a median of 0, which it cannot be scaled by", 0,
                                "zero-median");
            }
        }, [] {});
        for (std::size_t f = 0; f < files.size(); ++f)
            scales[f] = medians.front() / medians[f];
    }
    // e1 / ei of 1e300 s and 1e-300 s is inf, of the reverse 0: a master of
    // inf or of zeros.  A scale that is no normal number is refused.
    for (std::size_t f = 0; f < files.size(); ++f)
        if (!std::isnormal(scales[f]))
            throw Error(files[f]->path(), 0, "would be scaled by " + format::exact_text(scales[f]) + " (the first frame's " +
                                                 name_of(options.scaling) + " over its own), which no pixel can be",
                        0, "scale-out-of-range");
    return scales;
}

// What a thread holds besides its band: its tile and room to work.
std::size_t worker_bytes_of(std::size_t frames)
{
    // For 10 frames, 64 x 10 x 8 + 10 x 8 = 5200 bytes. check_combine and combine_frames both use
    // this sum; it must cover the tile and work that combine_frames allocates.
    return tile_pixels * frames * sizeof(double) + frames * sizeof(double);
}

// The memory that the output leaves for the bands; none is an error.
std::size_t memory_left(const std::vector<const File *> &files, const CombineOptions &options,
                        std::size_t pixel_bytes)
{
    // An output that takes up the whole budget is refused like one that exceeds it, because
    // nothing would remain for reading the frames.
    const Header &first = files.front()->header();
    const std::size_t pixels = std::size_t(first.pixels());
    const std::size_t per_pixel = pixel_bytes + (options.count ? sizeof(std::uint16_t) : 0);
    // As a quotient, since pixels x per_pixel may not fit 64 bits.
    if (pixels >= options.memory / per_pixel)
        throw std::invalid_argument("the memory is too small: the output alone takes " +
                                    size_text(pixels, per_pixel));
    // The test above makes this product less than the budget, so it neither overflows nor takes
    // the difference below 0.
    return options.memory - pixels * per_pixel;
}

// Fits the work into the left bytes of memory, in an order that matters: the kernels' plan is
// taken out first, then the threads are cut to what remains, then the band height is chosen for
// that number of threads.
template <class Pixel, class Out>
void combine_frames(const std::vector<const File *> &files, const CombineOptions &options,
                    const std::vector<double> &scales, const std::vector<double> &dark_scales, Out *pixels,
                    std::uint16_t *count, std::size_t left)
{
    const Header &first = files.front()->header();
    const std::int64_t width = first.width();
    const std::int64_t height = first.height();
    const std::size_t n = files.size();
    // One row of every frame, the least a thread can work on: 4096 pixels of 16 bits from 10
    // frames take 81920 bytes.
    const std::size_t row_bytes = std::size_t(width) * sizeof(Pixel) * n;
    const std::size_t worker_bytes = worker_bytes_of(n);
    // The kernels' plan for integers unscaled, when the budget holds it.
    std::optional<kernels::Plan> plan;
    if (kernels::takes(options, n, first.pixel_bits())) {
        plan = kernels::plan_of(options, n);
        // The plan is dropped when it would not leave room for one thread's row and scratch; the
        // tiles then do the work. When it is kept, its bytes are taken off so that the sums below
        // see only what remains.
        if (left >= kernels::plan_bytes(*plan) + row_bytes + worker_bytes)
            left -= kernels::plan_bytes(*plan);
        else
            plan.reset();
    }
    // Fewer threads when one row of every frame each does not fit (one
    // thread's does: check_combine).
    int threads = options.threads;
    // With 81920 + 5200 bytes needed for each thread and 300000 left, 8 threads are cut to 3: a
    // third is 100000, a quarter only 75000.
    while (threads > 1 && left / std::size_t(threads) < row_bytes + worker_bytes)
        --threads;
    // Bands as tall as the memory allows, but several for every thread, so
    // that the last ones to finish leave no thread idle for long.
    // Bands of about a MiB stay in the cache between their read and their
    // combine, and no fresh memory is faulted in for them; each frame's
    // read is still 64 KiB or more, so that the calls cost little.
    const std::int64_t cached_rows = std::int64_t(std::max(
        band_cache_bytes / row_bytes, band_read_bytes / (std::size_t(width) * sizeof(Pixel))));
    // The subtraction cannot go below 0: the loop above, or for one thread check_combine, has made
    // sure that each share holds a row and the scratch. The 1 covers rows so wide that cached_rows
    // is 0.
    const std::int64_t fitting = std::max<std::int64_t>(
        1, std::min(cached_rows, std::int64_t((left / std::size_t(threads) - worker_bytes) / row_bytes)));
    const std::int64_t bands_per_thread = threads > 1 ? 8 : 1;
    // The height divided by the number of bands wanted, rounded up: 4096 rows for 4 threads make
    // 32 bands of 128 rows, unless fitting is less.
    const std::int64_t even_rows = std::max<std::int64_t>(
        1, std::min(fitting, (height + threads * bands_per_thread - 1) / (threads * bands_per_thread)));
    // No more threads than bands: 10 rows in bands of 4 make 3 bands, so a fourth thread would
    // have nothing to do.
    threads = int(std::min<std::int64_t>(threads, (height + even_rows - 1) / even_rows));
    const Run<Pixel, Out> run{files, options, scales, dark_scales, pixels, count, width, height, even_rows,
                              plan ? &*plan : nullptr};
    // next_row hands out bands and done counts finished rows. They are separate because a band
    // that has been handed out is not yet combined, and the progress should not claim it.
    std::atomic<std::int64_t> next_row{0};
    std::atomic<std::int64_t> done{0};
    std::atomic<bool> failed{false};
    run_on_threads(threads, failed, [&](int) {
        Worker<Pixel> worker;
        // Sized for a full band once and used for every band this thread takes. Only the buffers
        // of the chosen way, kernels or tiles, are allocated.
        worker.band.resize(std::size_t(even_rows * width) * n);
        if (plan) {
            worker.room.resize(kernels::room_row<Pixel> * n);
        } else {
            worker.tile.resize(tile_pixels * n);
            worker.work.resize(n);
        }
        // fetch_add gives each starting row to one thread only. The counter may run past the
        // height, which is what ends the loops.
        for (std::int64_t row; !failed && (row = next_row.fetch_add(even_rows)) < height;) {
            run.band(worker, row);
            // The last band counts only the rows it has: 4 + 4 + 2 for a height of 10, so that
            // done ends at the height.
            done += std::min(even_rows, height - row);
        }
    }, [&] {
        if (options.progress)
            options.progress(done.load(), height);
    });
    // Reports the full height once at the end, whatever value the last call during the run gave.
    if (options.progress)
        options.progress(height, height);
}

// The common path for float and double outputs. check_combine must come first: it refuses an empty
// list before files.front() is used, and finds what does not fit before any pixel is read.
template <class Out>
std::vector<double> combine_to(const std::vector<const File *> &files, const CombineOptions &options, Out *pixels,
                               std::uint16_t *count, std::size_t elements)
{
    check_combine(files, options, sizeof(Out));
    const Header &first = files.front()->header();
    const std::size_t wanted = std::size_t(first.pixels());
    // A count array is demanded only when options.count asks for it. One that is given without the
    // option is ignored below.
    if (elements != wanted || pixels == nullptr || (options.count && count == nullptr))
        throw std::invalid_argument("the output holds " + std::to_string(elements) + " pixels, not the " +
                                    std::to_string(wanted) + " of " + shape_of(first));
    const std::size_t left = memory_left(files, options, sizeof(Out));
    // The dark factors come before the scales, because the median of a calibrated frame depends on
    // them.
    const std::vector<double> dark_scales = dark_scales_of(files, options);
    const std::vector<double> scales = scales_of(files, options, dark_scales, left);
    std::uint16_t *counts = options.count ? count : nullptr;
    with_pixel_type(first.pixel_bits(), [&](auto tag) {
        combine_frames<typename decltype(tag)::type>(files, options, scales, dark_scales, pixels, counts, left);
    });
    return scales;
}

// An order-keeping key of 32 bits for each pixel type.
std::uint32_t key_of(std::uint8_t value) { return value; }
std::uint32_t key_of(std::uint16_t value) { return value; }
// Flipping the sign bit turns signed order into unsigned order: the least value gets key 0, -1
// gets 0x7FFFFFFF and 0 gets 0x80000000.
std::uint32_t key_of(std::int32_t value) { return std::uint32_t(value) ^ 0x80000000u; }
// Undoes key_of. Only 32-bit keys were changed, so the others are the value itself.
double value_of_key(std::uint32_t key, int bits) { return bits == 32 ? double(std::int32_t(key ^ 0x80000000u)) : double(key); }

// The count-th smallest key (from 0) whose top 16 bits are known by
// histogram, found by a histogram of the low 16 bits.
template <class Pixel>
void for_each_band(const File &file, std::int64_t image, std::size_t memory,
                   const std::function<void(const Pixel *, std::size_t)> &each)
{
    const std::int64_t width = file.header().width();
    const std::int64_t height = file.header().height();
    // Reads the image from top to bottom in bands of as many rows as memory holds. One row is the
    // least, so a memory of 0 still works. The band is reused, so each must be done with its
    // values when it returns.
    const std::int64_t rows =
        std::max<std::int64_t>(1, std::min<std::int64_t>(height, std::int64_t(memory / (std::size_t(width) * sizeof(Pixel)))));
    std::vector<Pixel> band(std::size_t(rows * width));
    for (std::int64_t row = 0; row < height; row += rows) {
        const std::size_t pixels = std::size_t(std::min(rows, height - row) * width);
        file.read_rows(image, row, std::min(height, row + rows), band.data(), pixels);
        each(band.data(), pixels);
    }
}

// The key of the rank-th smallest pixel (from 0), from a histogram of the
// top 16 bits of every key and, when the image's keys are wider, a second
// read for the low 16 bits within the top that holds the rank.
template <class Pixel>
std::uint32_t key_at_rank(const File &file, std::int64_t image, std::size_t memory, std::uint64_t rank,
                          const std::vector<std::uint64_t> &tops)
{
    // Walks the histogram until the running count passes the rank. With counts of 3, 2 for keys 0
    // and 1, rank 3 skips the first three pixels and ends at key 1. The rank must be less than the
    // number of pixels, or the walk would leave the table.
    std::uint64_t below = 0;
    std::uint32_t top = 0;
    while (below + tops[top] <= rank)
        below += tops[top++];
    // For keys of 8 and 16 bits the histogram's index is the whole key, so no second read is
    // needed.
    if (sizeof(Pixel) <= 2)
        return top;
    std::vector<std::uint64_t> lows(65536, 0);
    for_each_band<Pixel>(file, image, memory, [&](const Pixel *values, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t key = key_of(values[i]);
            // Only the keys with the chosen top are counted. below already holds all pixels with a
            // smaller top, so the walk that follows goes on from it with the same rank.
            if ((key >> 16) == top)
                ++lows[key & 0xFFFFu];
        }
    });
    std::uint32_t low = 0;
    while (below + lows[low] <= rank)
        below += lows[low++];
    return (top << 16) | low;
}

// Finds the exact median without holding the image, by counting keys. A 32-bit image is read once
// for the tops and once more for each rank: twice for an odd number of pixels, three times for an
// even one.
template <class Pixel> double median_of_image(const File &file, std::int64_t image, std::size_t memory)
{
    // The bands get what the histograms leave (a row at least).
    const std::size_t histograms = histogram_bytes(file.header().pixel_bits());
    memory = memory > histograms ? memory - histograms : 0;
    // Keys of 8 and 16 bits are their own top; wider ones their top 16 bits.
    std::vector<std::uint64_t> tops(65536, 0);
    const int shift = sizeof(Pixel) <= 2 ? 0 : 16;
    for_each_band<Pixel>(file, image, memory, [&](const Pixel *values, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            ++tops[key_of(values[i]) >> shift];
    });
    const std::uint64_t pixels = std::uint64_t(file.header().pixels());
    const int bits = file.header().pixel_bits();
    const std::uint32_t upper = key_at_rank<Pixel>(file, image, memory, pixels / 2, tops);
    if (pixels % 2 == 1)
        return value_of_key(upper, bits);
    // With an even number of pixels the two middle ranks are averaged: of 4 pixels, ranks 2 and 1.
    // Both walks use the same tops histogram.
    const std::uint32_t lower = key_at_rank<Pixel>(file, image, memory, pixels / 2 - 1, tops);
    return (value_of_key(lower, bits) + value_of_key(upper, bits)) / 2;
}

} // namespace

// Returns the frames that can be combined, those left out with the reason, and the notes on those
// used. A bad file does not end the call: its finding is stored and the others go on.
Frames open_frames(const std::vector<std::string> &paths, std::int64_t image, int threads)
{
    const std::vector<WalkEntry> entries = walk_all(paths);
    // Opened and checked on threads, kept in the walk's order.
    std::vector<std::optional<File>> opened(entries.size());
    std::vector<std::optional<Finding>> failed(entries.size());
    std::vector<std::vector<Finding>> noted(entries.size());
    // Each index touches only its own slots in opened, failed and noted, so the threads share
    // nothing there. At the end of its turn an entry has either an open file or a failure.
    for_each_index(entries.size(), threads, [&](std::size_t i, ValueCache &cache) {
        const WalkEntry &entry = entries[i];
        Finding finding;
        if (!entry.error.empty()) {
            finding.code = entry.error_code();
            finding.text = entry.error;
            failed[i] = finding;
            return;
        }
        try {
            File file = File::open(entry.path, cache);
            const bool holds_image = image >= 1 && file.header().images() >= image;
            for (const Finding &found : file.check(cache)) {
                // An error in a header value does not cost the frame its place; it is noted as a
                // warning. Missing images are overlooked too, as long as the image to combine is
                // there. The first other error leaves the frame out.
                if (value_error(found)) {
                    noted[i].push_back(value_warning(found));
                } else if (found.error() && !(found.is(FindingCode::missing_images) && holds_image)) {
                    failed[i] = found;
                    break;
                }
            }
            // A frame without the image combined is left out with its line,
            // as one with errors is, not the end of the whole master.
            if (!failed[i] && !holds_image) {
                finding.code = "no-image";
                finding.text = "holds no image " + std::to_string(image) + ": it holds "
                    + std::to_string(file.header().images());
                failed[i] = finding;
            }
            if (!failed[i])
                opened[i] = std::move(file);
        } catch (const Error &error) {
            // An error without a code of its own is given the one for a file that cannot be
            // opened, so that every frame left out has a code.
            finding.code = error.code().empty() ? std::string(code_of(FindingCode::cannot_open)) : error.code();
            finding.text = error.text();
            failed[i] = finding;
        }
    });
    // A frame given twice (by two paths, a hard link, a folder and a file
    // in it) would weigh twice: the file, by its device and inode, is
    // combined once, where it came first.
    std::map<std::pair<dev_t, ino_t>, std::string> seen;
    Frames frames;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        struct stat status {};
        // Runs after the threads, in the order of the walk, so that which of two equal files stays
        // does not depend on timing. If fstat fails the frame is kept, as nothing shows that it is
        // a repeat.
        if (opened[i] && fstat(opened[i]->descriptor(), &status) == 0) {
            // emplace leaves an existing entry alone, so its path stays that of the first
            // occurrence, which the finding names.
            const auto first = seen.emplace(std::make_pair(status.st_dev, status.st_ino), entries[i].path);
            if (!first.second) {
                Finding finding;
                finding.severity = Severity::warning;
                finding.code = "repeated-frame";
                finding.text = "is the same file as " + format::escaped(first.first->second);
                failed[i] = finding;
                opened[i].reset();
            }
        }
        // A slot without an open file has a finding in failed, set by the thread or by the repeat
        // check, so it can be read without a test. The notes of a frame left out are not passed
        // on.
        if (opened[i]) {
            frames.files.push_back(std::move(*opened[i]));
            for (Finding &finding : noted[i])
                frames.noted.push_back({entries[i].path, std::move(finding)});
        } else
            frames.left_out.push_back({entries[i].path, std::move(*failed[i])});
    }
    return frames;
}

// The exposure in seconds, or none unless it is a finite number above 0. Callers divide by it
// without testing again.
std::optional<double> exposure(const Header &header, const KeywordMap *map, const std::vector<FitsCard> *user_cards)
{
    if (user_cards != nullptr)
        for (const FitsCard &card : *user_cards)
            if (card.keyword == "EXPTIME") {
                // The user's first EXPTIME card decides alone: if it is text, 0 or negative, the
                // answer is none, and the frame's header is not asked.
                const bool number = card.kind == FitsCard::Kind::integer || card.kind == FitsCard::Kind::real;
                const double seconds = card.kind == FitsCard::Kind::integer ? static_cast<double>(card.integer)
                                                                            : card.real;
                if (number && seconds > 0 && std::isfinite(seconds))
                    return seconds;
                return std::nullopt;
            }
    const std::optional<KeywordValue> value = keyword_value(header, "EXPTIME", map);
    // The negated comparison also catches NaN.
    if (!value || value->kind == KeywordValue::Kind::text || !(value->number > 0) || !std::isfinite(value->number))
        return std::nullopt;
    return value->number;
}

namespace {

// Whether the frames' exposures differ (a frame without one differs from
// one with one); the first frame that differs from the first, or null.
const File *other_exposure(const std::vector<const File *> &files, const CombineOptions &options)
{
    const auto seconds = [&options](const File &file) {
        return exposure(file.header(), options.map_for(file), options.user_cards);
    };
    // Two empty values compare equal, so frames that all lack an exposure count as alike. Numbers
    // are compared exactly, with no tolerance.
    const std::optional<double> first = seconds(*files.front());
    for (const File *file : files)
        if (seconds(*file) != first)
            return file;
    return nullptr;
}

std::string exposure_text(const File &file, const CombineOptions &options)
{
    const std::optional<double> seconds = exposure(file.header(), options.map_for(file), options.user_cards);
    return seconds ? "an exposure of " + format::exact_text(*seconds) + " s" : "no exposure";
}

} // namespace

// files must not be empty, and scales must be what combine_into returned for the same files in the
// same order. card_options is a copy, so the changes below stay in here.
std::vector<FitsCard> combine_cards(const std::vector<const File *> &files, const CombineOptions &options,
                                    const std::vector<double> &scales, FitsCardOptions card_options)
{
    const File &first = *files.front();
    const std::string &path = first.path();
    // For a path without a slash rfind gives npos, and npos + 1 wraps to 0: the whole path is the
    // name.
    card_options.file = path.substr(path.rfind('/') + 1);
    card_options.image = std::string(name_of(options.method)) + " of " + std::to_string(files.size()) +
                         " frames, image " + std::to_string(options.image);
    // What the master is, unless the user says otherwise.
    const FrameType type = master_type(files, options);
    // Whether the user set a keyword. Such a card takes precedence over what is worked out here,
    // for IMAGETYP and EXPTIME.
    const auto given = [&card_options](const char *keyword) {
        return std::any_of(card_options.user_cards.begin(), card_options.user_cards.end(),
                           [keyword](const FitsCard &card) { return card.keyword == keyword; });
    };
    if (type != FrameType::unknown && !given("IMAGETYP"))
        card_options.user_cards.push_back(text_card("IMAGETYP", std::string("master ") + name_of(type),
                                                    "what this frame is"));
    // The IMAGETYP card has to be among the user cards before this call, which builds the header
    // from them.
    std::vector<FitsCard> cards = fits_cards(first.header(), card_options);
    // The export's note of its one input gives way to one per frame.
    if (!cards.empty() && cards.back().kind == FitsCard::Kind::history)
        cards.pop_back();
    // The first frame's exposure is the master's only when every frame had
    // it, or was scaled to it.
    if (options.scaling != Scaling::exposure && other_exposure(files, options) != nullptr && !given("EXPTIME"))
        cards.erase(std::remove_if(cards.begin(), cards.end(),
                                   [](const FitsCard &card) { return card.keyword == "EXPTIME"; }),
                    cards.end());
    // The history of the calibration is left out: it speaks of an export, and the lines per frame
    // below give the history of a combine.
    if (options.calibration != nullptr)
        for (FitsCard &card : calibration_cards(*options.calibration))
            if (card.kind != FitsCard::Kind::history)
                cards.push_back(std::move(card));
    cards.push_back(integer_card("NCOMBINE", std::int64_t(files.size()), "frames combined"));
    cards.push_back(text_card("COMBMETH", name_of(options.method), "how each pixel's values were combined"));
    cards.push_back(text_card("COMBREJ", name_of(options.rejection), "which values were left out"));
    // Only the bounds of the rejection in use are recorded; the others had no effect on the
    // pixels.
    if (options.rejection == Rejection::sigma) {
        cards.push_back(real_card("COMBSLO", options.sigma_low, "below median - this x std left out"));
        cards.push_back(real_card("COMBSHI", options.sigma_high, "above median + this x std left out"));
    } else if (options.rejection == Rejection::minmax) {
        cards.push_back(integer_card("COMBNLO", options.reject_low, "lowest values left out of each pixel"));
        cards.push_back(integer_card("COMBNHI", options.reject_high, "highest values left out of each pixel"));
    }
    cards.push_back(text_card("COMBSCAL", name_of(options.scaling), "frames scaled to the first by it"));
    cards.push_back(integer_card("COMBIMG", options.image, "the image of each frame"));
    // One line per frame in the order combined, with the factor when there was a scaling, such as
    // "pxf combine: b.pxf x 0.5".
    for (std::size_t f = 0; f < files.size(); ++f) {
        std::string note = "pxf combine: " + format::escaped(files[f]->path());
        if (options.scaling != Scaling::none)
            note += " x " + format::exact_text(scales[f]);
        cards.push_back(history_card(std::move(note)));
    }
    return cards;
}

// Refuses an empty image before the bands are laid out, where the width is a divisor, and before a
// rank is looked up in a histogram without pixels.
double image_median(const File &file, std::int64_t image, std::size_t memory)
{
    const Header &header = file.header();
    if (header.width() <= 0 || header.height() <= 0)
        throw Error(file.path(), 0, "has no pixels: its image is " + shape_of(header), 0, FindingCode::no_pixels);
    // The second function is for an unknown pixel type. It only throws, but its return type is
    // spelled out to agree with that of the first.
    return with_pixel_type(
        header.pixel_bits(),
        [&](auto tag) { return median_of_image<typename decltype(tag)::type>(file, image, memory); },
        [&]() -> decltype(median_of_image<std::int32_t>(file, image, memory)) {
            throw Error(file.path(), 0, "has an unknown pixel type \"" + header.pixel_type() + "\"", 0,
                        FindingCode::unknown_pixel_type);
        });
}

// A type given in the options wins. Otherwise all frames must name the same known type: bias,
// bias, flat gives unknown, and so does a single frame without IMAGETYP.
FrameType master_type(const std::vector<const File *> &files, const CombineOptions &options)
{
    if (options.type != FrameType::unknown || files.empty())
        return options.type;
    FrameType type = FrameType::unknown;
    for (const File *file : files) {
        const std::optional<KeywordValue> value = keyword_value(file->header(), "IMAGETYP", options.map_for(*file));
        const FrameType own = value ? frame_type_of(value->text) : FrameType::unknown;
        // While type is unknown no frame has been taken yet, so the first one sets it without a
        // comparison.
        if (own == FrameType::unknown || (type != FrameType::unknown && own != type))
            return FrameType::unknown;
        type = own;
    }
    return type;
}

// Makes all the checks that need no pixels. combine calls it before it allocates the output, and
// combine_to calls it again for callers that bring their own. The order matters: the options
// refuse an empty list, and the frame checks establish the shape that the memory sum uses.
void check_combine(const std::vector<const File *> &files, const CombineOptions &options, std::size_t pixel_bytes)
{
    check_options(files, options);
    check_frames(files, options.image);
    // Called for what it throws; the factors are dropped here and worked out again in combine_to.
    dark_scales_of(files, options);
    // The dark signal grows with the exposure, so unscaled darks of 60 s and 120 s would give a
    // master that fits neither.
    if (options.scaling != Scaling::exposure && master_type(files, options) == FrameType::dark)
        if (const File *other = other_exposure(files, options))
            throw Error(other->path(), 0,
                        "has " + exposure_text(*other, options) + ", not " +
                            exposure_text(*files.front(), options) + " as " + files.front()->path() +
                            ": darks of mixed exposures combine only scaled by exposure (--scale exposure)",
                        0, "mixed-exposures");
    const Header &first = files.front()->header();
    const std::size_t n = files.size();
    // The same sum as one thread's least need in combine_frames, which relies on it when it is
    // down to one thread.
    const std::size_t one_row = std::size_t(first.width()) * std::size_t(first.pixel_bits() / 8) * n + worker_bytes_of(n);
    if (memory_left(files, options, pixel_bytes) < one_row)
        throw std::invalid_argument("the memory is too small: " + std::to_string(n) + " frames of " +
                                    shape_of(first) + " need at least " + size_text(one_row, 1) +
                                    " besides the output");
}

std::vector<double> combine_into(const std::vector<const File *> &files, const CombineOptions &options,
                                 float *pixels, std::uint16_t *count, std::size_t elements)
{
    return combine_to(files, options, pixels, count, elements);
}

// Takes finite results beyond a float's range, which the float output refuses. An output pixel
// costs 8 bytes of the budget instead of 4.
std::vector<double> combine_into(const std::vector<const File *> &files, const CombineOptions &options,
                                 double *pixels, std::uint16_t *count, std::size_t elements)
{
    return combine_to(files, options, pixels, count, elements);
}

Combined combine(const std::vector<File> &files, const CombineOptions &options)
{
    std::vector<const File *> frames;
    // Pointers into the caller's vector, used only during this call.
    for (const File &file : files)
        frames.push_back(&file);
    Combined out;
    // Nothing is held for an output that the budget refuses.
    check_combine(frames, options, sizeof(float));
    if (files.front().header().pixels() > 0) {
        out.width = files.front().header().width();
        out.height = files.front().header().height();
        out.pixels.resize(std::size_t(files.front().header().pixels()));
        // Without the option count stays empty, and combine_to then does not look at its pointer.
        if (options.count)
            out.count.resize(out.pixels.size());
    }
    out.scales = combine_into(frames, options, out.pixels.data(), out.count.data(), out.pixels.size());
    return out;
}

// Reads "512", "4K" as 4096 or "2g" as 2147483648. One letter at most may follow the digits, so
// "4KB" is refused, as are "K" and an empty text.
std::size_t memory_size(const std::string &text)
{
    std::size_t digits = 0;
    std::size_t value = 0;
    const std::size_t most = std::numeric_limits<std::size_t>::max();
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        const std::size_t digit = std::size_t(text[digits] - '0');
        // Tested before the step, since an unsigned overflow would wrap unnoticed. The next value
        // fits exactly when the present one is no more than (most - digit) / 10.
        if (value > (most - digit) / 10)
            throw std::invalid_argument("the size \"" + text + "\" is too large");
        value = value * 10 + digit;
    }
    const std::string unit = text.substr(digits);
    static const std::string units = "KMGT";
    int shift = 0;
    // The place of the letter in "KMGT" gives the shift: K is 10 bits, M 20, G 30 and T 40. The
    // cast is needed because toupper is undefined for negative chars.
    if (unit.size() == 1 && units.find(char(std::toupper(static_cast<unsigned char>(unit[0])))) != std::string::npos)
        shift = 10 * (1 + int(units.find(char(std::toupper(static_cast<unsigned char>(unit[0]))))));
    else if (!unit.empty())
        digits = 0;
    // A digit count of 0 stands for both faults: no digits at all, or a unit that was not
    // understood, for which it was just set to 0.
    if (digits == 0)
        throw std::invalid_argument("a size is digits and K, M, G or T, not \"" + text + "\"");
    // Shifting the limit down instead of the value up shows whether bits would be lost.
    if (shift > 0 && value > (most >> shift))
        throw std::invalid_argument("the size \"" + text + "\" is too large");
    return value << shift;
}

// These names are written to the master's COMBMETH card, so a change shows in the files made.
const char *name_of(CombineMethod method)
{
    switch (method) {
    case CombineMethod::median:
        return "median";
    case CombineMethod::mean:
        return "mean";
    case CombineMethod::sum:
        break;
    }
    return "sum";
}

const char *name_of(Rejection rejection)
{
    switch (rejection) {
    case Rejection::none:
        return "none";
    case Rejection::sigma:
        return "sigma";
    case Rejection::minmax:
        break;
    }
    return "minmax";
}

const char *name_of(Scaling scaling)
{
    switch (scaling) {
    case Scaling::none:
        return "none";
    case Scaling::exposure:
        return "exposure";
    case Scaling::median:
        break;
    }
    return "median";
}

} // namespace pxf
