// Speed of the reader and of the whole program at the largest input the
// program accepts (two 600 x 600 images), beside a plain one-read program.
#include <benchmark/benchmark.h>

#include "pxf.h"
#include "pxf_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr int side = 600;
constexpr int pixels = side * side;

// Two side x side images of `bits`, with varied pixel values.
void write_input(const std::string &path, int bits)
{
    auto lines = fixture::with_value(fixture::default_lines(), 11, std::to_string(side));
    lines = fixture::with_value(lines, 12, std::to_string(side));
    lines = fixture::with_value(lines, 37, "u" + std::to_string(bits));
    std::string file = fixture::header(lines);
    for (long i = 0; i < 2L * pixels * (bits / 8); ++i)
        file += static_cast<char>((i * 2654435761u) >> 13);
    fixture::write_file(path, file);
}

// A directory holding "i01f0005.pxf" with two images of `bits`.
const fixture::TempDir &input_dir(int bits)
{
    static std::map<int, std::unique_ptr<fixture::TempDir>> dirs;
    auto &dir = dirs[bits];
    if (!dir) {
        dir = std::make_unique<fixture::TempDir>();
        write_input(dir->file("i01f0005.pxf"), bits);
    }
    return *dir;
}

// The ratio of the program's time to the baseline's, by pixel size.
std::map<int, double> ratios;

void read_image(benchmark::State &state)
{
    const int bits = static_cast<int>(state.range(0));
    const std::string path = input_dir(bits).file("i01f0005.pxf");
    pxf::close_pxf_file();
    if (pxf::open_pxf_file(path.c_str(), static_cast<std::int32_t>(path.size())) != 0) {
        state.SkipWithError("cannot open the input");
        return;
    }
    static std::int32_t frame[pixels];
    for (auto _ : state) {
        if (pxf::read_pxf_data(1, frame) != 0) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(frame);
    }
    pxf::close_pxf_file();
    state.SetBytesProcessed(state.iterations() * std::int64_t{pixels} * (bits / 8));
}
BENCHMARK(read_image)->Arg(8)->Arg(16)->Arg(32);

struct ProcessRun {
    double seconds;
    long peak_kb;
};

// Runs a program in dir with standard output to /dev/null.
ProcessRun run_process(const char *program, const std::string &dir)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    char *argv[] = {const_cast<char *>(program), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    int status = 0;
    struct rusage usage = {};
    if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0
        || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", program);
        std::exit(1);
    }
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The program and the baseline, alternating, on the same input.
void program_vs_baseline(benchmark::State &state)
{
    const std::string dir = input_dir(static_cast<int>(state.range(0))).path();
    std::vector<double> program, baseline;
    long peak_kb = 0;
    for (auto _ : state) {
        const ProcessRun ours = run_process(VORNE_PXF, dir);
        const ProcessRun plain = run_process(BASELINE_PXF, dir);
        program.push_back(ours.seconds);
        baseline.push_back(plain.seconds);
        peak_kb = std::max(peak_kb, ours.peak_kb);
        state.SetIterationTime(ours.seconds);
    }
    state.counters["program_us"] = median(program) * 1e6;
    state.counters["baseline_us"] = median(baseline) * 1e6;
    state.counters["ratio"] = median(program) / median(baseline);
    ratios[static_cast<int>(state.range(0))] = median(program) / median(baseline);
    state.counters["peak_rss_kb"] = static_cast<double>(peak_kb);
}
BENCHMARK(program_vs_baseline)->Arg(32)->Arg(16)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

} // namespace

// With --write-input PATH BITS, only writes the input of the benchmarks.
// Otherwise runs them and fails when the program is slower than the
// baseline at the largest input.
int main(int argc, char **argv)
{
    if (argc == 4 && std::string(argv[1]) == "--write-input") {
        write_input(argv[2], std::atoi(argv[3]));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (ratios.count(32) == 0)
        return 0;
    const bool met = ratios[32] <= 1.0;
    std::printf("full run at 2 x 600 x 600 32-bit: %.3f of the baseline's time (target 1.0 or less): %s\n",
                ratios[32], met ? "met" : "MISSED");
    return met ? 0 : 1;
}
