// Many Files read from 8 threads at once, Files shared between threads, give
// what one thread reads of them one after the other.
#include "file_support.h"

#include <pxf/file.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pxf/pxf.h>
#include "pxf_fixture.h"

namespace {

constexpr int file_count = 300;
constexpr int thread_count = 8;

// File n: a type, sizes, an image count and extra bytes of its own, with a
// malformed real on every seventh and a cut last image on every fifth.
std::string generated_file(int n)
{
    static const char *const types[] = {"u8", "u16", "u32"};
    const char *type = types[n % 3];
    const int bytes_per_pixel = n % 3 == 0 ? 1 : n % 3 == 1 ? 2 : 4;
    const int width = 1 + n % 23, height = 1 + n * 7 % 19, images = 1 + n % 4;
    auto lines = fixture::with_value(fixture::default_lines(), 37, type);
    lines = fixture::with_value(lines, 11, std::to_string(width));
    lines = fixture::with_value(lines, 12, std::to_string(height));
    lines = fixture::with_value(lines, 9, std::to_string(n) + (n % 7 == 0 ? ".5x" : ".25"));
    lines = fixture::with_value(lines, 3, std::to_string(n));
    lines = fixture::with_value(lines, 2, "file " + std::to_string(n));
    std::string bytes = fixture::header(lines);
    std::uint32_t state = static_cast<std::uint32_t>(n) * 2654435761u + 1;
    const int size = width * height * bytes_per_pixel * images + (n % 5 == 0 ? -1 : n % 3);
    for (int i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes += static_cast<char>(state >> 24);
    }
    return bytes;
}

TEST(FileThreads, EightThreadsReadWhatOneReads)
{
    fixture::TempDir dir;
    std::vector<std::string> paths;
    for (int n = 0; n < file_count; ++n) {
        paths.push_back(dir.file(std::to_string(n) + ".pxf"));
        fixture::write_file(paths.back(), generated_file(n));
    }
    std::vector<std::string> serial;
    for (const std::string &path : paths)
        serial.push_back(file_support::digest(pxf::File::open(path)));
    ASSERT_NE(serial[7].find("|115|"), std::string::npos) << "file 7 has no malformed value:\n" << serial[7];

    // Half the reads go through Files that all threads share, half through
    // Files a thread opens itself; each thread starts at a file of its own.
    std::vector<std::unique_ptr<pxf::File>> shared;
    for (const std::string &path : paths)
        shared.push_back(std::make_unique<pxf::File>(path));
    std::atomic<int> differences{0}, reads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < file_count; ++k) {
                const int n = (k + t * file_count / thread_count) % file_count;
                const std::string got = (k + t) % 2 == 0
                    ? file_support::digest(*shared[static_cast<std::size_t>(n)])
                    : file_support::digest(pxf::File::open(paths[static_cast<std::size_t>(n)]));
                if (got != serial[static_cast<std::size_t>(n)])
                    ++differences;
                ++reads;
            }
        });
    // The report program's value reads share libf2c with the Files.
    std::atomic<bool> done{false};
    std::atomic<int> wrong_values{0};
    std::thread old_reads([&] {
        const char line[] = "x = 1.5x";
        const char number[] = "x = 640";
        while (!done) {
            std::int32_t value = 0;
            float real = 0;
            if (pxf::parse_pxf_int(number, sizeof number - 1, value) != 0 || value != 640)
                ++wrong_values;
            if (pxf::parse_pxf_real(line, sizeof line - 1, real) == 0)
                ++wrong_values;
        }
    });
    for (std::thread &thread : threads)
        thread.join();
    done = true;
    old_reads.join();
    EXPECT_EQ(reads, file_count * thread_count);
    EXPECT_EQ(differences, 0);
    EXPECT_EQ(wrong_values, 0);
}

} // namespace
