// Speed of `pxf check` over a night of files (night.h), beside a plain loop
// that lists the directory, opens each file, reads its first 4100 bytes,
// takes its size and closes it; its worker processes beside threads; and
// pxf::File::open in 8 threads beside the cutting of the same headers.
// All runs alternate on the same files, so that the page cache and the
// machine's load are shared; each ratio is the median of the ratios of the
// rounds, whose runs follow one another.
#include <benchmark/benchmark.h>

#include "median.h"
#include "night.h"
#include "pxf_fixture.h"

#include <pxf/file.h>

#include "format/format_rules.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// The night again, but each header with values of its own on three lines
// (as exposures and times differ), so that most value reads are new.
struct VariedNight {
    fixture::TempDir dir;
    VariedNight()
    {
        char name[32], value[32];
        for (int i = 0; i < file_count; ++i) {
            auto lines = fixture::with_value(fixture::default_lines(), 11, std::to_string(side));
            lines = fixture::with_value(lines, 12, std::to_string(side));
            std::snprintf(value, sizeof value, "%.3f", 1 + i / 997.0);
            lines = fixture::with_value(lines, 9, value);
            std::snprintf(value, sizeof value, "%.4f", 850 + i / 10000.0);
            lines = fixture::with_value(lines, 14, value);
            std::snprintf(value, sizeof value, "%.5f", i * 0.37);
            lines = fixture::with_value(lines, 15, value);
            std::snprintf(name, sizeof name, "f%05d.pxf", i);
            const std::string path = dir.file(name);
            fixture::write_file(path, fixture::header(lines));
            if (truncate(path.c_str(), file_size) != 0)
                std::perror(path.c_str());
        }
    }
};

// The sorted paths of a directory's files.
std::vector<std::string> paths_in(const std::string &dir)
{
    std::vector<std::string> paths;
    DIR *listing = opendir(dir.c_str());
    while (const dirent *entry = readdir(listing))
        if (entry->d_name[0] != '.')
            paths.push_back(dir + "/" + entry->d_name);
    closedir(listing);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// What pxf check -j N would be in N threads of one process instead of N
// worker processes: the sorted listing, pxf::check of each file with a
// ValueCache for each thread, the reports kept in the files' order.
double seconds_of_threads(const std::string &dir, int threads)
{
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> paths = paths_in(dir);
    std::vector<std::string> reports(paths.size());
    std::atomic<std::size_t> next{0};
    constexpr std::size_t batch = 64;
    const auto work = [&] {
        pxf::ValueCache cache;
        for (std::size_t first; (first = next.fetch_add(batch)) < paths.size();)
            for (std::size_t i = first; i < std::min(paths.size(), first + batch); ++i)
                for (const pxf::Finding &finding : pxf::check(paths[i], cache))
                    reports[i] += paths[i] + ": " + finding.text + " [" + finding.code + "]\n";
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(work);
    for (std::thread &thread : pool)
        thread.join();
    std::size_t bytes = 0;
    for (const std::string &report : reports)
        bytes += report.size();
    benchmark::DoNotOptimize(bytes);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Worker processes beside threads, on headers that repeat their values and
// on headers that do not: libf2c's reads hold one lock of the process, so
// threads wait for each other's new values, processes never.
void processes_vs_threads(benchmark::State &state)
{
    const Night &same = night();
    static const VariedNight varied;
    std::vector<double> same_ratio, varied_ratio, varied_processes, varied_threads;
    for (auto _ : state) {
        const double processes = run_check(same, "8");
        same_ratio.push_back(seconds_of_threads(same.dir.path(), 8) / processes);
        varied_processes.push_back(seconds_of_pxf({"check", "-j", "8", varied.dir.path()}));
        varied_threads.push_back(seconds_of_threads(varied.dir.path(), 8));
        varied_ratio.push_back(varied_threads.back() / varied_processes.back());
        state.SetIterationTime(varied_processes.back());
    }
    results["threads_over_processes"] = median(varied_ratio);
    state.counters["same_threads_over_processes"] = median(same_ratio);
    state.counters["varied_j8_ms"] = median(varied_processes) * 1e3;
    state.counters["varied_threads8_ms"] = median(varied_threads) * 1e3;
    state.counters["varied_threads_over_processes"] = results["threads_over_processes"];
}
BENCHMARK(processes_vs_threads)->UseManualTime()->Iterations(11)->Unit(benchmark::kMillisecond);

// The floor of a header's open: open the file, read its header's records,
// cut its 37 lines, close it.
std::int64_t cut_header(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    unsigned char bytes[pxf::format::header_records * pxf::record_length];
    if (fd < 0 || pxf::format::read_header_records(fd, bytes) != 0)
        std::abort();
    char line[pxf::line_window_length];
    std::int32_t position = 0, total = 0;
    for (int number = 0; number < pxf::header_lines; ++number) {
        std::int32_t consumed = 0;
        total += pxf::format::cut_line(bytes + position, line, consumed);
        position += consumed;
    }
    close(fd);
    return total;
}

// The seconds that `threads` threads take to do one_file to every path,
// taking the paths in batches.
template <class OneFile> double seconds_in_threads(const std::vector<std::string> &paths, int threads, OneFile one_file)
{
    const auto start = std::chrono::steady_clock::now();
    std::atomic<std::size_t> next{0};
    std::atomic<std::int64_t> total{0};
    constexpr std::size_t batch = 64;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            std::int64_t sum = 0;
            for (std::size_t first; (first = next.fetch_add(batch)) < paths.size();)
                for (std::size_t i = first; i < std::min(paths.size(), first + batch); ++i)
                    sum += one_file(paths[i]);
            total += sum;
        });
    for (std::thread &thread : pool)
        thread.join();
    benchmark::DoNotOptimize(total.load());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// pxf::File::open of every header of the night whose values differ, with
// no cache, so that every open reads all its values, in 8 threads; beside
// its floor in 8 threads.  The value reads and the header's own texts are
// all that lies between them.  Both in 1 thread too: where 8 threads of
// opens gain as much on 1 as 8 of the floor do, no open waits for another.
void open_vs_cutting(benchmark::State &state)
{
    static const VariedNight varied;
    const std::vector<std::string> paths = paths_in(varied.dir.path());
    const auto open_one = [](const std::string &path) {
        const pxf::File file = pxf::File::open(path);
        return static_cast<std::int64_t>(file.header().line(9).real + file.header().line(11).integer);
    };
    std::vector<double> opens, cuttings, ratios, open_gains, cutting_gains;
    for (auto _ : state) {
        const double cutting_one = seconds_in_threads(paths, 1, cut_header);
        const double open_one_thread = seconds_in_threads(paths, 1, open_one);
        cuttings.push_back(seconds_in_threads(paths, 8, cut_header));
        opens.push_back(seconds_in_threads(paths, 8, open_one));
        ratios.push_back(opens.back() / cuttings.back());
        open_gains.push_back(open_one_thread / opens.back());
        cutting_gains.push_back(cutting_one / cuttings.back());
        state.SetIterationTime(opens.back());
    }
    results["open_over_cutting"] = median(ratios);
    results["open_gain"] = median(open_gains);
    results["cutting_gain"] = median(cutting_gains);
    state.counters["cutting_8_threads_ms"] = median(cuttings) * 1e3;
    state.counters["open_8_threads_ms"] = median(opens) * 1e3;
    state.counters["open_over_cutting"] = results["open_over_cutting"];
    state.counters["open_8_over_1"] = results["open_gain"];
    state.counters["cutting_8_over_1"] = results["cutting_gain"];
}
BENCHMARK(open_vs_cutting)->UseManualTime()->Iterations(21)->Unit(benchmark::kMillisecond);

} // namespace

// Fails when a target is missed: -j 1 within 1.3 times the plain loop (the
// goal is 1.2), on 8 cores or more -j 8 at least 4 times faster than -j 1,
// and File::open in 8 threads within 1.1 times its floor.
int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (results.empty())
        return 0;
    const unsigned cores = std::thread::hardware_concurrency();
    bool serial_met = true, parallel_met = true;
    if (results.count("j1_over_loop") != 0) {
        const double serial = results["j1_over_loop"];
        const double speedup = results["j1_over_j8"];
        serial_met = serial <= 1.3;
        parallel_met = cores < 8 || speedup >= 4.0;
        std::printf("pxf check of %d files: -j 1 takes %.2f x the plain loop (target 1.3 or less, goal 1.2): %s%s\n",
                    file_count, serial, serial_met ? "met" : "MISSED", serial <= 1.2 ? ", goal met" : "");
        std::printf("pxf check of %d files: -j 8 is %.2f x faster than -j 1 on %u cores (goal 4 or more%s): %s\n",
                    file_count, speedup, cores, cores < 8 ? ", not applicable" : "",
                    parallel_met ? "met" : "MISSED");
    }
    if (results.count("threads_over_processes") != 0)
        std::printf("pxf check of %d files whose values differ: 8 threads of pxf::check take %.2f x the time of"
                    " -j 8's worker processes (why -j keeps processes)\n",
                    file_count, results["threads_over_processes"]);
    bool open_met = true;
    if (results.count("open_over_cutting") != 0) {
        const double ratio = results["open_over_cutting"];
        open_met = ratio <= 1.1;
        std::printf("pxf::File::open of %d headers whose values differ, 8 threads: %.2f x open, pread and the"
                    " cutting of the lines in 8 threads (target 1.1 or less): %s\n",
                    file_count, ratio, open_met ? "met" : "MISSED");
        std::printf("  (8 threads against 1: opens %.2f x faster, the floor %.2f x)\n", results["open_gain"],
                    results["cutting_gain"]);
    }
    return serial_met && parallel_met && open_met ? 0 : 1;
}
