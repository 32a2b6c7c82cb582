#include "science/combine_kernels.h"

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
            network.push_back(std::uint32_t(pairs[c].first * lanes));
            network.push_back(std::uint32_t(pairs[c].second * lanes));
        }
    return network;
}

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
    const double upper = double(room[middle * lanes + j]);
    return count % 2 == 1 ? upper : (double(room[(middle - 1) * lanes + j]) + upper) / 2;
}

// One pass: lanes columns (columns of them from frames, the rest 0).
template <class Pixel, class Out>
[[gnu::always_inline]] inline void combine_block(const Plan &plan, const Pixel *frames, std::size_t stride,
                                                 std::size_t columns, Pixel *__restrict room, Out *out,
                                                 std::uint16_t *count)
{
    using Sum = typename SumOf<Pixel>::type;
    const std::size_t n = plan.frames;
    for (std::size_t f = 0; f < n; ++f) {
        std::memcpy(room + f * lanes, frames + f * stride, columns * sizeof(Pixel));
        if (columns < lanes)
            std::memset(room + f * lanes + columns, 0, (lanes - columns) * sizeof(Pixel));
    }
    Sum total[lanes] = {};
    for (std::size_t f = 0; f < n; ++f)
        for (std::size_t j = 0; j < lanes; ++j)
            total[j] += Sum(room[f * lanes + j]);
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
            for (std::size_t f = 0; f < n; ++f)
                for (std::size_t j = 0; j < lanes; ++j) {
                    const double away = double(room[f * lanes + j]) - mean[j];
                    squares[j] += away * away;
                }
        }
        const std::uint32_t *pairs = plan.network.data();
        for (std::size_t c = 0; c < plan.network.size(); c += 2)
            order(room + pairs[c], room + pairs[c + 1]);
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
                            total[j] -= Sum(room[f * lanes + j]);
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
            // The values kept lie together in the order, after those below.
            Sum sum[lanes] = {};
            std::uint32_t below[lanes] = {};
            std::uint32_t within[lanes] = {};
            for (std::size_t f = 0; f < n; ++f)
                for (std::size_t j = 0; j < lanes; ++j) {
                    const Pixel v = room[f * lanes + j];
                    const bool under = double(v) < low[j];
                    const bool in = double(v) >= low[j] && double(v) <= high[j];
                    below[j] += under ? 1u : 0u;
                    within[j] += in ? 1u : 0u;
                    sum[j] += in ? Sum(v) : Sum(0);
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
    return options.scaling == Scaling::none && frames >= 1 && frames <= most_frames &&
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
