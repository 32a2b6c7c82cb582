// The most that pxf::combine holds, counted by this program's own
// operator new: within the budget it is given, bands and output together,
// however many threads share it.
#include <pxf/combine.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "pxf_fixture.h"

namespace {

// The bytes held now and the most held since the count was reset.
std::atomic<std::size_t> held{0};
std::atomic<std::size_t> most{0};

// Each block begins with its size, on an alignment that new must keep.
constexpr std::size_t prefix = alignof(std::max_align_t);

void *counted_new(std::size_t size)
{
    void *block = std::malloc(size + prefix);
    if (block == nullptr)
        throw std::bad_alloc();
    *static_cast<std::size_t *>(block) = size;
    const std::size_t now = held += size;
    for (std::size_t seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    return static_cast<char *>(block) + prefix;
}

void counted_delete(void *pointer) noexcept
{
    if (pointer == nullptr)
        return;
    void *block = static_cast<char *>(pointer) - prefix;
    held -= *static_cast<std::size_t *>(block);
    std::free(block);
}

} // namespace

void *operator new(std::size_t size) { return counted_new(size); }
void *operator new[](std::size_t size) { return counted_new(size); }
void operator delete(void *pointer) noexcept { counted_delete(pointer); }
void operator delete[](void *pointer) noexcept { counted_delete(pointer); }
void operator delete(void *pointer, std::size_t) noexcept { counted_delete(pointer); }
void operator delete[](void *pointer, std::size_t) noexcept { counted_delete(pointer); }

namespace {

// 16 frames of 400 x 500 u16: 6.4 MB of pixels, combined within 2 MiB
// (the output 0.8 MB of it).  Bands of all rows would hold every pixel.
TEST(CombineMemory, TheMostHeldIsWithinTheBudget)
{
    fixture::TempDir dir;
    const int width = 400, height = 500;
    std::vector<std::string> lines = fixture::default_lines();
    lines = fixture::with_value(lines, 11, std::to_string(width));
    lines = fixture::with_value(lines, 12, std::to_string(height));
    std::vector<pxf::File> files;
    for (int f = 0; f < 16; ++f) {
        const std::string path = dir.file("f" + std::to_string(f) + ".pxf");
        fixture::write_file(path, fixture::header(lines) +
                                      fixture::u16(std::vector<std::uint32_t>(std::size_t(width * height), f + 1)));
        files.push_back(pxf::File::open(path));
    }
    for (const int threads : {1, 3}) {
        for (const pxf::Scaling scaling : {pxf::Scaling::none, pxf::Scaling::exposure, pxf::Scaling::median}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, scaling " + pxf::name_of(scaling));
            pxf::CombineOptions options;
            options.memory = std::size_t{2} << 20;
            options.threads = threads;
            options.scaling = scaling;
            most = held.load();
            const std::size_t before = held;
            const pxf::Combined master = pxf::combine(files, options);
            const std::size_t peak = most - before;
            EXPECT_EQ(master.pixels, std::vector<float>(std::size_t(width * height),
                                                        scaling == pxf::Scaling::median ? 1.0f : 8.5f));
            // A few small blocks (threads, scales, names) besides.
            EXPECT_LE(peak, options.memory + (64 << 10));
            // Bands of more than a row: what the budget allows is used.
            EXPECT_GE(peak, options.memory / 2);
        }
    }
}

} // namespace
