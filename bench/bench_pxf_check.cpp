// Speed of `pxf check` over a night of files (night.h), beside a plain loop
// that lists the directory, opens each file, reads its first 4100 bytes,
// takes its size and closes it.  All runs alternate on the same files, so
// that the page cache and the machine's load are shared; each ratio is the
// median of the ratios of the rounds, whose runs follow one another.
#include <benchmark/benchmark.h>

#include "median.h"
#include "night.h"
#include "pxf_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// The yardstick: nothing is checked.
std::int64_t plain_loop(const Night &files)
{
    static char bytes[4100];
    std::int64_t total = 0;
    DIR *dir = opendir(files.dir.path().c_str());
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string path = files.dir.file(entry->d_name);
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0)
            continue;
        total += read(fd, bytes, sizeof bytes);
        struct stat info;
        if (fstat(fd, &info) == 0)
            total += info.st_size;
        close(fd);
    }
    closedir(dir);
    return total;
}

double run_check(const Night &files, const char *jobs)
{
    return seconds_of_pxf({"check", "-j", jobs, files.dir.path()});
}

double seconds_of(std::int64_t (*loop)(const Night &), const Night &files)
{
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(loop(files));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::map<std::string, double> results;

void check_vs_plain_loop(benchmark::State &state)
{
    const Night &files = night();
    std::vector<double> loop, serial, parallel, serial_over_loop, serial_over_parallel;
    for (auto _ : state) {
        loop.push_back(seconds_of(plain_loop, files));
        serial.push_back(run_check(files, "1"));
        parallel.push_back(run_check(files, "8"));
        serial_over_loop.push_back(serial.back() / loop.back());
        serial_over_parallel.push_back(serial.back() / parallel.back());
        state.SetIterationTime(serial.back());
    }
    results["j1_over_loop"] = median(serial_over_loop);
    results["j1_over_j8"] = median(serial_over_parallel);
    state.counters["loop_ms"] = median(loop) * 1e3;
    state.counters["j1_ms"] = median(serial) * 1e3;
    state.counters["j8_ms"] = median(parallel) * 1e3;
    state.counters["j1_over_loop"] = results["j1_over_loop"];
    state.counters["j1_over_j8"] = results["j1_over_j8"];
}
BENCHMARK(check_vs_plain_loop)->UseManualTime()->Iterations(21)->Unit(benchmark::kMillisecond);

} // namespace

// Fails when a goal is missed: -j 1 within 1.5 times the plain loop, and,
// on 8 cores or more, -j 8 at least 4 times faster than -j 1.
int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (results.empty())
        return 0;
    const unsigned cores = std::thread::hardware_concurrency();
    const double serial = results["j1_over_loop"];
    const double speedup = results["j1_over_j8"];
    const bool serial_met = serial <= 1.5;
    const bool parallel_met = cores < 8 || speedup >= 4.0;
    std::printf("pxf check of %d files: -j 1 takes %.2f x the plain loop (goal 1.5 or less): %s\n", file_count,
                serial, serial_met ? "met" : "MISSED");
    std::printf("pxf check of %d files: -j 8 is %.2f x faster than -j 1 on %u cores (goal 4 or more%s): %s\n",
                file_count, speedup, cores, cores < 8 ? ", not applicable" : "",
                parallel_met ? "met" : "MISSED");
    return serial_met && parallel_met ? 0 : 1;
}
