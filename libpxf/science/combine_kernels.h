// The combine's two ways to combine a pixel's values (combine.cpp), kept
// apart so that a test can hold one against the other.
//
// The general way gathers each pixel's values into doubles, scaled (and
// calibrated), and selects with nth_element.  The kernels here take
// integer frames with neither (the usual master bias and dark) column by
// column: the same
// pixel of `lanes` neighbouring columns in every frame, in the frames' own
// type, put in order by one sorting network for all the columns at once,
// summed in integers wide enough to be exact.  Their results are the
// general way's, bit for bit: every value the general way forms for an
// integer stack is exact in double (sums of at most 65535 values of 32 bits
// stay below 2^53) except the mean, the spread and the bounds of the sigma
// pass, which the kernels form in double with the same operations in the
// same order (neither file lets the compiler fuse a multiply and an add).
//
// The loops are written plainly for the compiler to vectorize; on x86-64
// they are compiled three times, for SSE2, AVX2 and AVX-512, and the best
// one the processor runs is taken at run time.  Elsewhere (s390x) there is
// the one build for the machine.
#pragma once

#include <pxf/combine.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pxf {

// The general way for one pixel: stack holds its n values (left as they
// are), work room for n more.  Gives the value and how many values it kept.
double combine_stack(const CombineOptions &options, const double *stack, double *work, std::size_t n,
                     std::size_t &kept);

namespace kernels {

// The columns that one pass of the kernels takes at once.
constexpr std::size_t lanes = 128;
// The most frames the kernels take: beyond them the network's pairs would
// outgrow the budget and the general way's selection catches up.
constexpr std::size_t most_frames = 1024;

// The builds of the kernels; portable is the compiler's default for the
// machine (SSE2 on x86-64).
enum class Isa { portable, avx2, avx512 };
const char *name_of(Isa isa);
// Those that this processor runs, portable first, the best last.
std::vector<Isa> isas_here();

// What the kernels need of a combine: its options and a sorting network
// for its count of frames, pruned to the places that the result reads.
struct Plan {
    CombineMethod method = CombineMethod::median;
    Rejection rejection = Rejection::none;
    double sigma_low = 3, sigma_high = 3;
    std::size_t reject_low = 0, reject_high = 0;
    std::size_t frames = 0;
    // Pairs of places, the lower first: after each pair, the lower holds
    // the smaller value of every column.
    std::vector<std::uint32_t> network;
    Isa isa = Isa::portable;
};

// Whether the kernels combine frames of pixel_bits with these options:
// unscaled and uncalibrated.
bool takes(const CombineOptions &options, std::size_t frames, int pixel_bits);
// The plan for options and frames (takes() true), for the best build here.
Plan plan_of(const CombineOptions &options, std::size_t frames);
// The bytes a plan takes.
std::size_t plan_bytes(const Plan &plan);
// The pixels of one frame's place in a thread's room: 32 bytes more than
// its columns, so that places a power of two apart do not share the low
// 12 bits of their addresses (which would stall each load after a store).
template <class Pixel> constexpr std::size_t room_row = lanes + 32 / sizeof(Pixel);

// Combines `columns` pixels: pixel p of frame f is frames[f * stride + p].
// room holds frames x room_row pixels.  out and count (which may be null)
// get the pixels' values and counts kept.
template <class Pixel, class Out>
void combine_columns(const Plan &plan, const Pixel *frames, std::size_t stride, std::size_t columns, Pixel *room,
                     Out *out, std::uint16_t *count);

} // namespace kernels
} // namespace pxf
