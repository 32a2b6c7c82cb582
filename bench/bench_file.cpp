// Speed of pxf::File beside its floors.  Image 1 of a 600 x 600 u16 file
// read into a std::uint16_t buffer, beside a plain pread of the same bytes
// into the same buffer; and the headers and image 1 of 1,000 such files
// read from 8 threads, beside 1 thread.  The runs alternate on the same
// files, so that the page cache and the machine's load are shared; each
// ratio is the median of the ratios of the rounds.
#include <benchmark/benchmark.h>

#include <pxf/file.h>

#include "median.h"
#include "pxf_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int side = 600;
constexpr std::size_t pixels = std::size_t{side} * side;
constexpr int file_count = 1000;
constexpr int threads = 8;

// A 600 x 600 u16 file of two images, pixels differing from file to file.
std::string file_bytes(int n)
{
    auto lines = fixture::with_value(fixture::default_lines(), 11, std::to_string(side));
    lines = fixture::with_value(lines, 12, std::to_string(side));
    std::string bytes = fixture::header(lines);
    bytes.reserve(bytes.size() + 2 * 2 * pixels);
    for (std::size_t i = 0; i < 2 * pixels; ++i) {
        const std::uint32_t value = static_cast<std::uint32_t>(i * 7 + static_cast<std::size_t>(n) * 13) & 0xFFFF;
        bytes += static_cast<char>(value & 0xFF);
        bytes += static_cast<char>(value >> 8);
    }
    return bytes;
}

struct Files {
    fixture::TempDir dir;
    std::vector<std::string> paths;
    Files()
    {
        for (int n = 0; n < file_count; ++n) {
            paths.push_back(dir.file("f" + std::to_string(n) + ".pxf"));
            fixture::write_file(paths.back(), file_bytes(n));
        }
    }
};

const Files &files()
{
    static const Files made;
    return made;
}

template <typename Run> double seconds_of(Run run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::map<std::string, double> results;

// Each round: 50 plain preads, then 50 reads through the File.
void image_vs_pread(benchmark::State &state)
{
    const std::string &path = files().paths[0];
    const pxf::File file = pxf::File::open(path);
    const int fd = open(path.c_str(), O_RDONLY);
    std::vector<std::uint16_t> buffer(pixels);
    constexpr int reads = 50;
    std::vector<double> plain, api, ratios;
    for (auto _ : state) {
        plain.push_back(seconds_of([&] {
            for (int i = 0; i < reads; ++i) {
                if (pread(fd, buffer.data(), pixels * 2, pxf::data_offset) != static_cast<ssize_t>(pixels * 2))
                    std::abort();
                benchmark::DoNotOptimize(buffer.data());
            }
        }));
        api.push_back(seconds_of([&] {
            for (int i = 0; i < reads; ++i) {
                file.read_image(1, buffer.data(), buffer.size());
                benchmark::DoNotOptimize(buffer.data());
            }
        }));
        ratios.push_back(api.back() / plain.back());
        state.SetIterationTime(api.back());
    }
    close(fd);
    results["image_over_pread"] = median(ratios);
    state.counters["pread_us"] = median(plain) / reads * 1e6;
    state.counters["file_us"] = median(api) / reads * 1e6;
    state.counters["file_over_pread"] = results["image_over_pread"];
}
BENCHMARK(image_vs_pread)->UseManualTime()->Iterations(41)->Unit(benchmark::kMillisecond);

// The floor of the same work: open each file, read its first 4096 bytes
// and image 1's bytes with plain preads, close it.
void plain_read(const std::string &path, std::vector<std::uint16_t> &image)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char header[4096];
    if (fd < 0 || pread(fd, header, sizeof header, 0) != sizeof header
        || pread(fd, image.data(), pixels * 2, pxf::data_offset) != static_cast<ssize_t>(pixels * 2))
        std::abort();
    close(fd);
}

// How read_all reads a file: through pxf::File, through pxf::File with a
// value cache of the thread's own (as a program reading a night does), or
// plainly.
enum class Way { file, cached, plain };

// Opens every file (its header) and reads its image 1, in `count` threads
// that take the files in turn.
std::uint64_t read_all(int count, Way way)
{
    const std::vector<std::string> &paths = files().paths;
    std::atomic<std::uint64_t> total{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < count; ++t)
        workers.emplace_back([&, t] {
            std::vector<std::uint16_t> image(pixels);
            pxf::ValueCache cache;
            std::uint64_t sum = 0;
            for (std::size_t n = static_cast<std::size_t>(t); n < paths.size(); n += static_cast<std::size_t>(count)) {
                if (way == Way::plain) {
                    plain_read(paths[n], image);
                } else {
                    const pxf::File file = way == Way::cached ? pxf::File::open(paths[n], cache)
                                                              : pxf::File::open(paths[n]);
                    sum += static_cast<std::uint64_t>(file.header().field("real09").real);
                    file.read_image(1, image.data(), image.size());
                }
                sum += image[n % pixels];
            }
            total += sum;
        });
    for (std::thread &worker : workers)
        worker.join();
    return total;
}

void threads_vs_one(benchmark::State &state)
{
    files();
    std::vector<double> one, many, ratios, cached_ratios, plain_one, plain_many, plain_ratios;
    for (auto _ : state) {
        std::uint64_t serial = 0, parallel = 0, cached = 0;
        one.push_back(seconds_of([&] { serial = read_all(1, Way::file); }));
        many.push_back(seconds_of([&] { parallel = read_all(threads, Way::file); }));
        const double cached_one = seconds_of([&] { cached = read_all(1, Way::cached); });
        const double cached_many = seconds_of([&] { read_all(threads, Way::cached); });
        if (serial != parallel || serial != cached)
            std::abort();
        plain_one.push_back(seconds_of([&] { read_all(1, Way::plain); }));
        plain_many.push_back(seconds_of([&] { read_all(threads, Way::plain); }));
        ratios.push_back(one.back() / many.back());
        cached_ratios.push_back(cached_one / cached_many);
        plain_ratios.push_back(plain_one.back() / plain_many.back());
        state.SetIterationTime(many.back());
    }
    results["one_over_eight"] = median(ratios);
    results["cached_one_over_eight"] = median(cached_ratios);
    results["plain_one_over_eight"] = median(plain_ratios);
    state.counters["1_thread_ms"] = median(one) * 1e3;
    state.counters["8_threads_ms"] = median(many) * 1e3;
    state.counters["speedup"] = results["one_over_eight"];
    state.counters["cached_speedup"] = results["cached_one_over_eight"];
    state.counters["plain_1_thread_ms"] = median(plain_one) * 1e3;
    state.counters["plain_8_threads_ms"] = median(plain_many) * 1e3;
    state.counters["plain_speedup"] = results["plain_one_over_eight"];
}
BENCHMARK(threads_vs_one)->UseManualTime()->Iterations(11)->Unit(benchmark::kMillisecond);

} // namespace

// Fails when a goal is missed: image 1 within 1.1 times the plain pread,
// and, on 8 cores or more, 8 threads at least 5 times faster than 1.
int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const unsigned cores = std::thread::hardware_concurrency();
    bool met = true;
    if (results.count("image_over_pread") != 0) {
        const double ratio = results["image_over_pread"];
        met = met && ratio <= 1.1;
        std::printf("pxf::File, image 1 of a %d x %d u16 file into std::uint16_t: %.3f x a plain pread "
                    "(goal 1.1 or less): %s\n", side, side, ratio, ratio <= 1.1 ? "met" : "MISSED");
    }
    if (results.count("one_over_eight") != 0) {
        const double speedup = results["one_over_eight"];
        const bool parallel_met = cores < 8 || speedup >= 5.0;
        met = met && parallel_met;
        std::printf("pxf::File, headers and image 1 of %d files: %d threads are %.2f x faster than 1 on %u cores "
                    "(goal 5 or more%s): %s\n", file_count, threads, speedup, cores,
                    cores < 8 ? ", not applicable" : "", parallel_met ? "met" : "MISSED");
        std::printf("  (with a value cache in each thread: %d threads %.2f x faster than 1;\n"
                    "   plain open and preads of the same bytes: %d threads %.2f x faster than 1)\n", threads,
                    results["cached_one_over_eight"], threads, results["plain_one_over_eight"]);
    }
    return met ? 0 : 1;
}
