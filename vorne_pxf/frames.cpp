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

void prepare_frames(Frames &block, std::int64_t pixels)
{
    const std::size_t used = static_cast<std::size_t>(std::clamp<std::int64_t>(pixels, 0, MAXIMSIZE))
        * sizeof(std::int32_t);
    if (used == 0)
        return;
    const Span whole = span_of(&block, sizeof block);
    const Span parts[] = {span_of(block.frame1, used), span_of(block.frame2, used),
                          span_of(block.data, used)};

    // A huge page costs its whole 2 MiB; below a quarter in use, the
    // faults it saves are not worth the memory.
    for (std::uintptr_t start = whole.begin & ~(huge_page_size - 1); start < whole.end; start += huge_page_size) {
        const Span huge_page = {std::max(start, whole.begin), std::min(start + huge_page_size, whole.end)};
        std::size_t in_use = 0;
        for (Span part : parts)
            in_use += overlap(huge_page, part);
        if (in_use >= huge_page_size / 4)
            advise(huge_page, MADV_HUGEPAGE);
    }
    for (Span part : parts)
        advise(part, MADV_POPULATE_WRITE);
}

} // namespace frames
