#include <pxf/statistics.h>
#include <pxf/pixel_type.h>

#include <pxf/keywords.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace pxf {

namespace {

__extension__ typedef __int128 Wide;

// A read of the source failed: the statistics are abandoned.
struct ReadFailed {};

// The bins that a median's keys are counted in (middle_keys), kept from one
// median of an image to the next: allocated anew, the megabytes of each
// would cost their pages' faults again.
struct MedianBins {
    std::vector<std::uint64_t> high, lows, ups;
};

std::vector<std::uint64_t> &cleared(std::vector<std::uint64_t> &bins, std::size_t size)
{
    bins.assign(size, 0);
    return bins;
}

// The pixels a visit walks through, each with a weight: an image read a
// chunk at a time (every weight 1), or the histogram of one (a bin per
// value, its count as the weight).  Every statistic below is a few visits.
class SourceVisits {
public:
    SourceVisits(std::int64_t pixels, const PixelSource &source)
        : pixels_(pixels), source_(source), chunk_(pixels_per_chunk) {}

    template <class Use>
    void operator()(Use use)
    {
        for (std::int64_t first = 0; first < pixels_; first += pixels_per_chunk) {
            const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(pixels_per_chunk, pixels_ - first));
            if (!source_(first, count, chunk_.data()))
                throw ReadFailed{};
            for (std::int32_t i = 0; i < count; ++i)
                use(chunk_[static_cast<std::size_t>(i)], std::uint64_t{1});
        }
    }

    MedianBins bins;

private:
    std::int64_t pixels_;
    const PixelSource &source_;
    std::vector<std::int32_t> chunk_;
};

// A histogram is walked through the values that pixels have, which in a
// frame of sky are a few hundred of the 65,536 a bin is kept for.
class HistogramVisits {
public:
    explicit HistogramVisits(const std::vector<std::uint64_t> &histogram)
    {
        for (std::size_t v = 0; v < histogram.size(); ++v)
            if (histogram[v] != 0)
                counts_.emplace_back(static_cast<std::int32_t>(v), histogram[v]);
    }

    template <class Use>
    void operator()(Use use)
    {
        for (const auto &[value, count] : counts_)
            use(value, count);
    }

    std::size_t values() const { return counts_.size(); }

    MedianBins bins;

private:
    std::vector<std::pair<std::int32_t, std::uint64_t>> counts_; // each value and its pixels
};

// The pixels of a small image, read once and held: clearing and walking
// the histograms of the medians (a few of 2^16 bins or more) would cost it
// more than a selection among its pixels does (middle_keys below).
class HeldVisits {
public:
    HeldVisits(std::int64_t pixels, const PixelSource &source) : values_(static_cast<std::size_t>(pixels))
    {
        if (!source(0, static_cast<std::int32_t>(pixels), values_.data()))
            throw ReadFailed{};
    }

    template <class Use>
    void operator()(Use use)
    {
        for (const std::int32_t v : values_)
            use(v, std::uint64_t{1});
    }

private:
    std::vector<std::int32_t> values_;
};

// Up to this many pixels are held: past it, the histograms' fixed cost is
// less than the selections'.  That of 8 and 16 bits is less already past
// fewer: it is a single read, and its medians are found among its values.
constexpr std::int64_t most_held_pixels = 16384;
constexpr std::int64_t most_held_pixels_of_few_bits = 1024;
static_assert(most_held_pixels <= pixels_per_chunk, "a held image is one read");

// The bin that holds the value of the given rank (from 0), and the rank
// within it.
std::pair<std::uint64_t, std::uint64_t> bin_of_rank(const std::vector<std::uint64_t> &bins, std::uint64_t rank)
{
    std::uint64_t bin = 0;
    while (rank >= bins[bin])
        rank -= bins[bin++];
    return {bin, rank};
}

constexpr int high_bits = 16;

// The two middle keys, ranks (n - 1) / 2 and n / 2, of the n pixels that
// key(value, key) takes in, with keys below 2^(16 + low_bits): one visit
// for a histogram of the keys' upper bits, one for the lower bits of those
// in the bins that hold the middle.  also(value, weight) sees each pixel
// taken in, on the first visit.
struct Middle {
    std::uint64_t count = 0, lower = 0, upper = 0;
};

template <class Visits, class Key, class Also>
Middle middle_keys_in_bins(Visits &visits, int low_bits, Key key, Also also)
{
    std::vector<std::uint64_t> &high = cleared(visits.bins.high, std::size_t{1} << high_bits);
    Middle m;
    visits([&](std::int32_t v, std::uint64_t weight) {
        std::uint64_t k;
        if (!key(v, k))
            return;
        high[k >> low_bits] += weight;
        m.count += weight;
        also(v, weight);
    });
    if (m.count == 0)
        return m;
    const std::pair<std::uint64_t, std::uint64_t> lower = bin_of_rank(high, (m.count - 1) / 2);
    const std::pair<std::uint64_t, std::uint64_t> upper = bin_of_rank(high, m.count / 2);
    const std::uint64_t mask = (std::uint64_t{1} << low_bits) - 1;
    std::vector<std::uint64_t> &lows = cleared(visits.bins.lows, mask + 1);
    std::vector<std::uint64_t> &ups = cleared(visits.bins.ups, upper.first != lower.first ? mask + 1 : 0);
    visits([&](std::int32_t v, std::uint64_t weight) {
        std::uint64_t k;
        if (!key(v, k))
            return;
        if (k >> low_bits == lower.first)
            lows[k & mask] += weight;
        else if (k >> low_bits == upper.first)
            ups[k & mask] += weight;
    });
    m.lower = lower.first << low_bits | bin_of_rank(lows, lower.second).first;
    m.upper = upper.first << low_bits | bin_of_rank(upper.first == lower.first ? lows : ups, upper.second).first;
    return m;
}

template <class Key, class Also>
Middle middle_keys(SourceVisits &visits, int low_bits, Key key, Also also)
{
    return middle_keys_in_bins(visits, low_bits, key, also);
}

// The key of the given rank among keys, sorted, each with its count.
std::uint64_t key_of_rank(const std::vector<std::pair<std::uint64_t, std::uint64_t>> &keys, std::uint64_t rank)
{
    std::size_t i = 0;
    while (rank >= keys[i].second)
        rank -= keys[i++].second;
    return keys[i].first;
}

// A histogram of this many values or fewer has its keys sorted, in fewer
// steps than the bins would be cleared and walked in.
constexpr std::size_t most_sorted_values = 4096;

template <class Key, class Also>
Middle middle_keys(HistogramVisits &visits, int low_bits, Key key, Also also)
{
    if (visits.values() > most_sorted_values)
        return middle_keys_in_bins(visits, low_bits, key, also);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> keys;
    Middle m;
    visits([&](std::int32_t v, std::uint64_t weight) {
        std::uint64_t k;
        if (!key(v, k))
            return;
        keys.emplace_back(k, weight);
        m.count += weight;
        also(v, weight);
    });
    if (m.count == 0)
        return m;
    std::sort(keys.begin(), keys.end());
    m.lower = key_of_rank(keys, (m.count - 1) / 2);
    m.upper = key_of_rank(keys, m.count / 2);
    return m;
}

// The same for held pixels: the keys' two middle ranks, selected.
template <class Key, class Also>
Middle middle_keys(HeldVisits &visits, int, Key key, Also also)
{
    std::vector<std::uint64_t> keys;
    visits([&](std::int32_t v, std::uint64_t weight) {
        std::uint64_t k;
        if (!key(v, k))
            return;
        keys.push_back(k);
        also(v, weight);
    });
    Middle m;
    m.count = keys.size();
    if (m.count == 0)
        return m;
    const auto lower = keys.begin() + static_cast<std::ptrdiff_t>((m.count - 1) / 2);
    std::nth_element(keys.begin(), lower, keys.end());
    m.lower = *lower;
    // Of an even count, the upper middle is the least of the keys above.
    m.upper = m.count % 2 == 1 ? m.lower : *std::min_element(lower + 1, keys.end());
    return m;
}

// A key in the order of the signed values that the reader stores.
std::uint64_t key_of(std::int32_t value) { return static_cast<std::uint32_t>(value) ^ 0x80000000u; }
std::int32_t value_of(std::uint64_t key) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(key) ^ 0x80000000u); }

// The values low ... high.
struct Interval {
    std::int64_t low, high;
};

// The pixels whose values lie in an interval, summed exactly.
struct Summary {
    std::uint64_t count = 0;
    std::int64_t sum = 0;
    Wide squares = 0; // n values of at most 2^62 each
    std::int32_t minimum = INT32_MAX, maximum = INT32_MIN;
    std::int32_t lower = 0, upper = 0; // the two middle values

    double median() const { return count == 0 ? std::nan("") : (static_cast<double>(lower) + upper) / 2; }
    double mean() const { return static_cast<double>(sum) / static_cast<double>(count); }
    // Of the count, not one fewer: n * sum of squares - sum^2, exact, over n^2.
    double deviation() const
    {
        const Wide spread = static_cast<Wide>(count) * squares - static_cast<Wide>(sum) * sum;
        const long double n = static_cast<long double>(count);
        return std::sqrt(static_cast<double>(static_cast<long double>(spread) / (n * n)));
    }
};

template <class Visits, class Also>
Summary summary_of(Visits &visits, Interval in, Also also)
{
    Summary s;
    const Middle m = middle_keys(
        visits, high_bits,
        [in](std::int32_t v, std::uint64_t &k) {
            k = key_of(v);
            return v >= in.low && v <= in.high;
        },
        [&s, &also](std::int32_t v, std::uint64_t weight) {
            s.sum += v * static_cast<std::int64_t>(weight);
            s.squares += static_cast<Wide>(std::int64_t{v} * v) * static_cast<Wide>(weight);
            s.minimum = std::min(s.minimum, v);
            s.maximum = std::max(s.maximum, v);
            also(v, weight);
        });
    s.count = m.count;
    s.lower = value_of(m.lower);
    s.upper = value_of(m.upper);
    return s;
}

// The whole numbers at or above, and at or below, a bound; bounds beyond
// the values that pixels can have stay beyond them.
std::int64_t whole_at_or_above(double x)
{
    return static_cast<std::int64_t>(std::ceil(std::clamp(x, double{INT32_MIN} - 1, double{INT32_MAX} + 1)));
}
std::int64_t whole_at_or_below(double x)
{
    return static_cast<std::int64_t>(std::floor(std::clamp(x, double{INT32_MIN} - 1, double{INT32_MAX} + 1)));
}

// The median of |v - median|: the keys are |2v - twice the median|, whole
// numbers below 2^33.
template <class Visits>
double median_absolute_deviation(Visits &visits, const Summary &all)
{
    const std::int64_t twice_median = std::int64_t{all.lower} + all.upper;
    const Middle m = middle_keys(
        visits, 17,
        [twice_median](std::int32_t v, std::uint64_t &k) {
            const std::int64_t d = 2 * std::int64_t{v} - twice_median;
            k = static_cast<std::uint64_t>(d < 0 ? -d : d);
            return true;
        },
        [](std::int32_t, std::uint64_t) {});
    return (static_cast<double>(m.lower) + static_cast<double>(m.upper)) / 4;
}

template <class Visits>
ClippedStatistics clipped_statistics(Visits &visits, const Summary &all)
{
    Interval in{INT32_MIN, INT32_MAX};
    Summary left = all;
    ClippedStatistics c;
    for (int round = 0; round < clipping_rounds && left.count != 0; ++round) {
        const double median = left.median(), deviation = left.deviation();
        const Interval next{std::max(in.low, whole_at_or_above(median - deviation * clipping_sigmas)),
                            std::min(in.high, whole_at_or_below(median + deviation * clipping_sigmas))};
        // A round that would keep every pixel is the last.
        if (next.low <= left.minimum && left.maximum <= next.high)
            break;
        in = next;
        left = summary_of(visits, in, [](std::int32_t, std::uint64_t) {});
        ++c.rounds;
    }
    c.pixels = static_cast<std::int64_t>(left.count);
    c.median = left.median();
    c.mean = left.count == 0 ? std::nan("") : left.mean();
    c.deviation = left.count == 0 ? std::nan("") : left.deviation();
    return c;
}

template <class Visits>
Statistics statistics_by(Visits &visits, std::optional<double> saturation)
{
    // Pixels at or above the level: whole numbers from its ceiling on.
    const std::int64_t saturated_from = saturation && !std::isnan(*saturation) ? whole_at_or_above(*saturation) : 0;
    std::uint64_t saturated = 0;
    const Summary all = summary_of(visits, {INT32_MIN, INT32_MAX}, [&](std::int32_t v, std::uint64_t weight) {
        if (v >= saturated_from)
            saturated += weight;
    });
    Statistics s;
    s.pixels = static_cast<std::int64_t>(all.count);
    s.minimum = all.minimum;
    s.maximum = all.maximum;
    s.median = all.median();
    s.mean = all.mean();
    s.deviation = all.deviation();
    s.mad_sigma = median_absolute_deviation(visits, all) * mad_to_sigma;
    s.clipped = clipped_statistics(visits, all);
    if (saturation && !std::isnan(*saturation))
        s.saturated = static_cast<std::int64_t>(saturated);
    return s;
}

// 8 and 16 bits: the histogram of a bin per value, from one read of the
// pixels; nothing when a value lies outside the bins.
std::optional<HistogramVisits> histogram_of(std::int64_t pixels, std::int32_t bits, const PixelSource &source)
{
    std::vector<std::uint64_t> bins(std::size_t{1} << bits, 0);
    const auto top = static_cast<std::uint32_t>(bins.size());
    bool inside = true;
    SourceVisits read(pixels, source);
    read([&](std::int32_t v, std::uint64_t) {
        if (static_cast<std::uint32_t>(v) < top)
            ++bins[static_cast<std::uint32_t>(v)];
        else
            inside = false;
    });
    if (!inside)
        return std::nullopt;
    return HistogramVisits(bins);
}

// Pixels of an image in the type the statistics take, through a buffer of
// the image's own type.
template <class Pixel>
void read_widened(const File &file, std::int64_t image, std::int64_t first, std::int32_t count, std::int32_t *dest,
                  std::vector<Pixel> &buffer)
{
    buffer.resize(static_cast<std::size_t>(count));
    file.read_pixels(image, first, buffer.data(), buffer.size());
    std::copy(buffer.begin(), buffer.end(), dest);
}

PixelSource image_pixels(const File &file, std::int64_t image)
{
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    auto shorts = std::make_shared<std::vector<std::uint16_t>>();
    return [&file, image, bytes, shorts](std::int64_t first, std::int32_t count, std::int32_t *dest) {
        with_pixel_type(file.header().pixel_bits(), [&](auto tag) {
            using Pixel = typename decltype(tag)::type;
            if constexpr (std::is_same_v<Pixel, std::uint8_t>)
                read_widened(file, image, first, count, dest, *bytes);
            else if constexpr (std::is_same_v<Pixel, std::uint16_t>)
                read_widened(file, image, first, count, dest, *shorts);
            else
                file.read_pixels(image, first, dest, static_cast<std::size_t>(count));
        });
        return true;
    };
}

Statistics file_statistics(const File &file, const PixelSource &source, const KeywordMap *map = nullptr)
{
    const Header &header = file.header();
    if (header.pixels() <= 0)
        throw Error(file.path(), 0, "the images have no pixels");
    return *statistics_of(header.pixels(), header.pixel_bits(), source, saturation_level(header, map));
}

} // namespace

std::optional<Statistics> statistics_of(std::int64_t pixels, std::int32_t bits, const PixelSource &source,
                                        std::optional<double> saturation)
{
    if (pixels <= 0)
        return std::nullopt;
    try {
        if (pixels <= (bits < 32 ? most_held_pixels_of_few_bits : most_held_pixels)) {
            HeldVisits held(pixels, source);
            return statistics_by(held, saturation);
        }
        if (bits < 32) {
            std::optional<HistogramVisits> histogram = histogram_of(pixels, bits, source);
            if (histogram)
                return statistics_by(*histogram, saturation);
        }
        SourceVisits visits(pixels, source);
        return statistics_by(visits, saturation);
    } catch (const ReadFailed &) {
        return std::nullopt;
    }
}

std::optional<double> saturation_level(const Header &header, const KeywordMap *map)
{
    const std::optional<KeywordValue> level = keyword_value(header, "SATURATE", map);
    if (!level || (header.value_stop_line() != 0 && level->line >= header.value_stop_line()))
        return std::nullopt;
    return level->number;
}

Statistics image_statistics(const File &file, std::int64_t image, const KeywordMap *map)
{
    return file_statistics(file, image_pixels(file, image), map);
}

Statistics minimum_statistics(const File &file)
{
    auto second = std::make_shared<std::vector<std::int32_t>>(pixels_per_chunk);
    PixelSource one = image_pixels(file, 1), two = image_pixels(file, 2);
    return file_statistics(file, [second, one, two](std::int64_t first, std::int32_t count, std::int32_t *dest) {
        one(first, count, dest);
        two(first, count, second->data());
        for (std::int32_t i = 0; i < count; ++i)
            dest[i] = std::min(dest[i], (*second)[static_cast<std::size_t>(i)]);
        return true;
    });
}

} // namespace pxf
