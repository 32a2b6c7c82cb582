#include "science/combine_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

// GCC compiles a function three times only on x86-64; clang's builds (the
// sanitizers') and every other machine take the portable one.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define PXF_KERNELS_X86 1
#endif

namespace pxf::kernels {

namespace {

// Sums of a column: of 8 and 16 bits at most most_frames x 65535 < 2^32,
// of 32 bits in 64.
template <class Pixel> struct SumOf {
    using type = std::uint32_t;
};
template <> struct SumOf<std::int32_t> {
    using type = std::int64_t;
};

// Counts of a column's values, of the pixels' width where it holds
// most_frames.
template <class Pixel> struct CountOf {
    using type = std::uint16_t;
};
template <> struct CountOf<std::int32_t> {
    using type = std::uint32_t;
};

// The places of the values that a result reads once they are in order.
std::vector<bool> places_read(const CombineOptions &options, std::size_t n)
{
    std::vector<bool> read(n, false);
    const auto middle_of = [&](std::size_t first, std::size_t count) {
        read[first + (count - 1) / 2] = true;
        read[first + count / 2] = true;
    };
    if (options.rejection == Rejection::sigma) {
        // The centre; the median of the values kept may be anywhere.
        if (options.method == CombineMethod::median)
            read.assign(n, true);
        else
            middle_of(0, n);
    } else if (options.rejection == Rejection::minmax) {
        const std::size_t low = std::size_t(options.reject_low);
        const std::size_t high = n - std::size_t(options.reject_high);
        if (options.method == CombineMethod::median)
            middle_of(low, high - low);
        else // the sum of those left out, taken from the whole
            for (std::size_t i = 0; i < n; ++i)
                read[i] = i < low || i >= high;
    } else if (options.method == CombineMethod::median) {
        middle_of(0, n);
    }
    return read;
}

// Batcher's odd-even merge sort of n places (of the next power of two, the
// places past n holding values above all: pairs that reach them change
// nothing), less the pairs that no place read depends on.
std::vector<std::uint32_t> network_of(const CombineOptions &options, std::size_t n)
{
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    std::size_t power = 1;
    while (power < n)
        power *= 2;
    for (std::size_t p = 1; p < power; p *= 2)
        for (std::size_t k = p; k >= 1; k /= 2)
            for (std::size_t j = k % p; j + k < power; j += 2 * k)
                for (std::size_t i = 0; i < k && i + j + k < n; ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p))
                        pairs.emplace_back(i + j, i + j + k);
    std::vector<bool> read = places_read(options, n);
    std::vector<bool> kept(pairs.size(), false);
    for (std::size_t c = pairs.size(); c-- > 0;)
        if (read[pairs[c].first] || read[pairs[c].second])
            kept[c] = read[pairs[c].first] = read[pairs[c].second] = true;
    std::vector<std::uint32_t> network;
    for (std::size_t c = 0; c < pairs.size(); ++c)
        if (kept[c]) {
            network.push_back(std::uint32_t(pairs[c].first));
            network.push_back(std::uint32_t(pairs[c].second));
        }
    return network;
}

// The columns whose sums a loop over the frames keeps in registers.
constexpr std::size_t part_lanes = 16;

template <class Pixel>
[[gnu::always_inline]] inline void order(Pixel *__restrict low, Pixel *__restrict high)
{
    for (std::size_t j = 0; j < lanes; ++j) {
        const Pixel a = low[j];
        const Pixel b = high[j];
        low[j] = a < b ? a : b;
        high[j] = a < b ? b : a;
    }
}

// The median of the count values from place first of column j, in order;
// the general way's sum of two doubles over 2 for an even count.
template <class Pixel> double median_at(const Pixel *room, std::size_t first, std::size_t count, std::size_t j)
{
    const std::size_t middle = first + count / 2;
    constexpr std::size_t row = room_row<Pixel>;
    const double upper = double(room[middle * row + j]);
    return count % 2 == 1 ? upper : (double(room[(middle - 1) * row + j]) + upper) / 2;
}

// One pass: lanes columns (columns of them from frames, the rest 0).
template <class Pixel, class Out>
[[gnu::always_inline]] inline void combine_block(const Plan &plan, const Pixel *frames, std::size_t stride,
                                                 std::size_t columns, Pixel *__restrict room, Out *out,
                                                 std::uint16_t *count)
{
    using Sum = typename SumOf<Pixel>::type;
    constexpr std::size_t row = room_row<Pixel>;
    const std::size_t n = plan.frames;
    // A loop of a known count, which the compiler turns into moves of
    // whole registers (memcpy of a block would be a slow string move).
    if (columns == lanes)
        for (std::size_t f = 0; f < n; ++f)
            for (std::size_t j = 0; j < lanes; ++j)
                room[f * row + j] = frames[f * stride + j];
    else
        for (std::size_t f = 0; f < n; ++f)
            for (std::size_t j = 0; j < lanes; ++j)
                room[f * row + j] = j < columns ? frames[f * stride + j] : Pixel(0);
    // The sums, but for a median of all or of those left by minmax.
    Sum total[lanes] = {};
    if (plan.method != CombineMethod::median || plan.rejection == Rejection::sigma)
        for (std::size_t part = 0; part < lanes; part += part_lanes) {
            Sum sums[part_lanes] = {};
            for (std::size_t f = 0; f < n; ++f)
                for (std::size_t j = 0; j < part_lanes; ++j)
                    sums[j] += Sum(room[f * row + part + j]);
            for (std::size_t j = 0; j < part_lanes; ++j)
                total[part + j] = sums[j];
        }
    double value[lanes];
    std::size_t kept[lanes];
    const double frames_n = double(n);
    if (plan.rejection == Rejection::none && plan.method != CombineMethod::median) {
        for (std::size_t j = 0; j < lanes; ++j) {
            value[j] = plan.method == CombineMethod::mean ? double(total[j]) / frames_n : double(total[j]);
            kept[j] = n;
        }
    } else {
        // The spread, from the values in their frames' order as the
        // general way sums them.
        double squares[lanes] = {};
        double mean[lanes];
        if (plan.rejection == Rejection::sigma) {
            for (std::size_t j = 0; j < lanes; ++j)
                mean[j] = double(total[j]) / frames_n;
            // A part of the columns at a time, so that its sums stay in
            // registers over the frames.
            for (std::size_t part = 0; part < lanes; part += part_lanes) {
                double sums[part_lanes] = {};
                for (std::size_t f = 0; f < n; ++f)
                    for (std::size_t j = 0; j < part_lanes; ++j) {
                        const double away = double(room[f * row + part + j]) - mean[part + j];
                        sums[j] += away * away;
                    }
                for (std::size_t j = 0; j < part_lanes; ++j)
                    squares[part + j] = sums[j];
            }
        }
        const std::uint32_t *pairs = plan.network.data();
        for (std::size_t c = 0; c < plan.network.size(); c += 2)
            order(room + pairs[c] * row, room + pairs[c + 1] * row);
        if (plan.rejection == Rejection::none) {
            for (std::size_t j = 0; j < lanes; ++j) {
                value[j] = median_at(room, 0, n, j);
                kept[j] = n;
            }
        } else if (plan.rejection == Rejection::minmax) {
            const std::size_t low = plan.reject_low;
            const std::size_t high = n - plan.reject_high;
            for (std::size_t j = 0; j < lanes; ++j)
                kept[j] = high - low;
            if (plan.method == CombineMethod::median) {
                for (std::size_t j = 0; j < lanes; ++j)
                    value[j] = median_at(room, low, high - low, j);
            } else {
                for (std::size_t f = 0; f < n; ++f)
                    if (f < low || f >= high)
                        for (std::size_t j = 0; j < lanes; ++j)
                            total[j] -= Sum(room[f * row + j]);
                for (std::size_t j = 0; j < lanes; ++j)
                    value[j] = plan.method == CombineMethod::mean ? double(total[j]) / double(high - low)
                                                                  : double(total[j]);
            }
        } else {
            double low[lanes], high[lanes];
            for (std::size_t j = 0; j < lanes; ++j) {
                const double centre = median_at(room, 0, n, j);
                const double spread = std::sqrt(squares[j] / frames_n);
                low[j] = centre - plan.sigma_low * spread;
                high[j] = centre + plan.sigma_high * spread;
            }
            // The bounds as values of the type: an integer is at least low
            // when it is at least ceil(low).  None is kept where the first
            // is above the last (then they are max and min).
            using limits = std::numeric_limits<Pixel>;
            constexpr double least = double(limits::min()), most = double(limits::max());
            Pixel first[lanes], last[lanes];
            for (std::size_t j = 0; j < lanes; ++j) {
                const double up = std::max(std::ceil(low[j]), least);
                const double down = std::min(std::floor(high[j]), most);
                const bool none = up > down;
                first[j] = Pixel(none ? most : std::min(up, most));
                last[j] = Pixel(none ? least : std::max(down, least));
            }
            // The values kept lie together in the order, after those below.
            using Count = typename CountOf<Pixel>::type;
            Count below[lanes] = {};
            Count within[lanes] = {};
            Sum sum[lanes] = {};
            for (std::size_t part = 0; part < lanes; part += part_lanes) {
                Count under[part_lanes] = {}, in[part_lanes] = {};
                Sum sums[part_lanes] = {};
                const Pixel *low_part = first + part, *high_part = last + part;
                if (plan.method == CombineMethod::median) {
                    for (std::size_t f = 0; f < n; ++f)
                        for (std::size_t j = 0; j < part_lanes; ++j) {
                            const Pixel v = room[f * row + part + j];
                            under[j] = Count(under[j] + Count(v < low_part[j]));
                            in[j] = Count(in[j] + (Count(v >= low_part[j]) & Count(v <= high_part[j])));
                        }
                } else {
                    for (std::size_t f = 0; f < n; ++f)
                        for (std::size_t j = 0; j < part_lanes; ++j) {
                            const Pixel v = room[f * row + part + j];
                            const Count inside = Count(v >= low_part[j]) & Count(v <= high_part[j]);
                            in[j] = Count(in[j] + inside);
                            sums[j] += Sum(inside) * Sum(v);
                        }
                }
                for (std::size_t j = 0; j < part_lanes; ++j) {
                    below[part + j] = under[j];
                    within[part + j] = in[j];
                    sum[part + j] = sums[j];
                }
            }
            for (std::size_t j = 0; j < lanes; ++j) {
                kept[j] = within[j];
                if (within[j] == 0)
                    value[j] = std::numeric_limits<double>::quiet_NaN();
                else if (plan.method == CombineMethod::median)
                    value[j] = median_at(room, below[j], within[j], j);
                else
                    value[j] = plan.method == CombineMethod::mean ? double(sum[j]) / double(within[j])
                                                                  : double(sum[j]);
            }
        }
    }
    for (std::size_t j = 0; j < columns; ++j)
        out[j] = static_cast<Out>(value[j]);
    if (count != nullptr)
        for (std::size_t j = 0; j < columns; ++j)
            count[j] = static_cast<std::uint16_t>(kept[j]);
}

template <class Pixel, class Out>
[[gnu::always_inline]] inline void combine_all(const Plan &plan, const Pixel *frames, std::size_t stride,
                                               std::size_t columns, Pixel *room, Out *out, std::uint16_t *count)
{
    for (std::size_t start = 0; start < columns; start += lanes)
        combine_block(plan, frames + start, stride, std::min(lanes, columns - start), room, out + start,
                      count != nullptr ? count + start : nullptr);
}

template <class Pixel, class Out>
void combine_portable(const Plan &plan, const Pixel *frames, std::size_t stride, std::size_t columns, Pixel *room,
                      Out *out, std::uint16_t *count)
{
    combine_all(plan, frames, stride, columns, room, out, count);
}

#ifdef PXF_KERNELS_X86
template <class Pixel, class Out>
__attribute__((target("avx2"))) void combine_avx2(const Plan &plan, const Pixel *frames, std::size_t stride,
                                                   std::size_t columns, Pixel *room, Out *out, std::uint16_t *count)
{
    combine_all(plan, frames, stride, columns, room, out, count);
}

template <class Pixel, class Out>
__attribute__((target("avx512f,avx512bw"))) void combine_avx512(const Plan &plan, const Pixel *frames,
                                                                 std::size_t stride, std::size_t columns,
                                                                 Pixel *room, Out *out, std::uint16_t *count)
{
    combine_all(plan, frames, stride, columns, room, out, count);
}
#endif

} // namespace

const char *name_of(Isa isa)
{
    switch (isa) {
    case Isa::portable:
        return "portable";
    case Isa::avx2:
        return "avx2";
    case Isa::avx512:
        break;
    }
    return "avx512";
}

std::vector<Isa> isas_here()
{
    std::vector<Isa> isas{Isa::portable};
#ifdef PXF_KERNELS_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        isas.push_back(Isa::avx2);
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
        isas.push_back(Isa::avx512);
#endif
    return isas;
}

bool takes(const CombineOptions &options, std::size_t frames, int pixel_bits)
{
    // Calibrated values are no longer the frames' integers.
    return options.scaling == Scaling::none && options.calibration == nullptr && frames >= 1 &&
           frames <= most_frames &&
           (pixel_bits == 8 || pixel_bits == 16 || pixel_bits == 32);
}

Plan plan_of(const CombineOptions &options, std::size_t frames)
{
    Plan plan;
    plan.method = options.method;
    plan.rejection = options.rejection;
    plan.sigma_low = options.sigma_low;
    plan.sigma_high = options.sigma_high;
    if (options.rejection == Rejection::minmax) {
        plan.reject_low = std::size_t(options.reject_low);
        plan.reject_high = std::size_t(options.reject_high);
    }
    plan.frames = frames;
    if (options.rejection != Rejection::none || options.method == CombineMethod::median)
        plan.network = network_of(options, frames);
    plan.isa = isas_here().back();
    return plan;
}

std::size_t plan_bytes(const Plan &plan)
{
    return plan.network.size() * sizeof(std::uint32_t);
}

template <class Pixel, class Out>
void combine_columns(const Plan &plan, const Pixel *frames, std::size_t stride, std::size_t columns, Pixel *room,
                     Out *out, std::uint16_t *count)
{
#ifdef PXF_KERNELS_X86
    if (plan.isa == Isa::avx512)
        return combine_avx512(plan, frames, stride, columns, room, out, count);
    if (plan.isa == Isa::avx2)
        return combine_avx2(plan, frames, stride, columns, room, out, count);
#endif
    combine_portable(plan, frames, stride, columns, room, out, count);
}

#define PXF_COMBINE_COLUMNS(Pixel, Out)                                                                            \
    template void combine_columns<Pixel, Out>(const Plan &, const Pixel *, std::size_t, std::size_t, Pixel *,     \
                                              Out *, std::uint16_t *);
PXF_COMBINE_COLUMNS(std::uint8_t, float)
PXF_COMBINE_COLUMNS(std::uint16_t, float)
PXF_COMBINE_COLUMNS(std::int32_t, float)
PXF_COMBINE_COLUMNS(std::uint8_t, double)
PXF_COMBINE_COLUMNS(std::uint16_t, double)
PXF_COMBINE_COLUMNS(std::int32_t, double)
#undef PXF_COMBINE_COLUMNS

} // namespace pxf::kernels
