// The driver's three pixel arrays, and the memory hints that make their
// first use cheap.
//
// A run at the largest input touches 4.3 MB of the arrays for the first
// time; in 4 KB pages that is over a thousand page faults, two thirds of
// the run.  One 2 MiB-aligned block lets the kernel back the blocks a run
// uses with huge pages, and prefaulting the used part takes the rest of
// the faults in a few calls instead of one per page.
#pragma once

#include <cstddef>
#include <cstdint>

#include <pxf/pxf.h>

namespace frames {

constexpr std::int32_t MAXIMSIZE = pxf::report_pixel_capacity;

// The size of a huge page with 4 KB base pages (x86-64, arm64).
constexpr std::size_t huge_page_size = std::size_t{2} << 20;

struct alignas(huge_page_size) Frames {
    std::int32_t frame1[MAXIMSIZE];
    std::int32_t frame2[MAXIMSIZE];
    std::int32_t data[MAXIMSIZE];
};

// Asks for huge pages on each 2 MiB block of which a run of `pixels`
// pixels uses at least a quarter, and prefaults the first `pixels`
// elements of each array.  Both are hints: where the kernel refuses them
// (transparent huge pages off, a kernel before 5.14, an emulator), the
// arrays fault in on first use as they always did.  Contents are unchanged.
void prepare_frames(Frames &block, std::int64_t pixels);

} // namespace frames
