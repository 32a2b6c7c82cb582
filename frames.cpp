#include "frames.h"

#include <algorithm>

#include <sys/mman.h>
#include <unistd.h>

namespace frames {

namespace {

// A range of addresses, end excluded.
struct Span {
    std::uintptr_t begin, end;
};

Span span_of(const void *start, std::size_t length)
{
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(start);
    return {begin, begin + length};
}

std::size_t overlap(Span a, Span b)
{
    const std::uintptr_t begin = std::max(a.begin, b.begin);
    const std::uintptr_t end = std::min(a.end, b.end);
    return end > begin ? end - begin : 0;
}

// madvise wants a page-aligned start; the page the span begins in is one
// of the arrays' own or a neighbour in the same static storage, so taking
// it in whole is harmless.  A refused hint changes nothing, so the result
// is not looked at.
void advise(Span span, int advice)
{
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = span.begin & ~(page - 1);
    madvise(reinterpret_cast<void *>(begin), span.end - begin, advice);
}

} // namespace

void prepare_frames(Frames &frames, std::int64_t pixels)
{
    const std::size_t used = static_cast<std::size_t>(std::clamp<std::int64_t>(pixels, 0, MAXIMSIZE))
        * sizeof(std::int32_t);
    if (used == 0)
        return;
    const Span whole = span_of(&frames, sizeof frames);
    const Span parts[] = {span_of(frames.frame1, used), span_of(frames.frame2, used),
                          span_of(frames.data, used)};

    // A huge page costs its whole 2 MiB; below a quarter in use, the
    // faults it saves are not worth the memory.
    for (std::uintptr_t block = whole.begin & ~(huge_page_size - 1); block < whole.end; block += huge_page_size) {
        const Span block_span = {std::max(block, whole.begin), std::min(block + huge_page_size, whole.end)};
        std::size_t in_use = 0;
        for (Span part : parts)
            in_use += overlap(block_span, part);
        if (in_use >= huge_page_size / 4)
            advise(block_span, MADV_HUGEPAGE);
    }
    for (Span part : parts)
        advise(part, MADV_POPULATE_WRITE);
}

} // namespace frames
