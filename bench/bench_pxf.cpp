// Speed of the reader, and of whole runs of the program at the largest input
// it accepts (two 600 x 600 images) side by side with the fair floor
// (floor_pxf.cpp) and, when given, the program as an earlier commit built it.
#include <benchmark/benchmark.h>

#include "median.h"
#include <pxf/pxf.h>
#include "pxf_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

extern char **environ;

namespace {

constexpr int side = 600;
constexpr int pixels = side * side;
// The goal for a whole 32-bit run with huge pages allowed, as a share of
// the earlier program's time.
constexpr double time_target = 0.45;
constexpr int timed_runs = 300;
constexpr int usage_runs = 31;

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

// The reader alone, into an array that the first pass has faulted in: the
// page faults of a real run's arrays are not in this figure.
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
    std::memset(frame, 1, sizeof frame);
    for (auto _ : state) {
        if (pxf::read_pxf_data(1, frame) != 0) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(frame);
    }
    pxf::close_pxf_file();
    state.SetBytesProcessed(state.iterations() * std::int64_t{pixels} * (bits / 8));
    state.SetLabel("array already faulted in");
}
BENCHMARK(read_image)->Arg(8)->Arg(16)->Arg(32);

// The programs of the side-by-side runs: this build's, the floor, and the
// earlier one when main was given it.
struct Contender {
    std::string name;
    std::string path;
};
std::vector<Contender> contenders = {{"vorne_pxf", VORNE_PXF}, {"floor", FLOOR_PXF}};
constexpr std::size_t program = 0, floor_program = 1, earlier = 2;

// Starts program in dir with standard output to out_fd.
pid_t spawn(const char *program_path, char *const argv[], const std::string &dir, int out_fd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd < 0)
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid;
    if (posix_spawn(&pid, program_path, &actions, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", program_path);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void wait_for(pid_t pid, const std::string &program_path)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", program_path.c_str());
        std::exit(1);
    }
}

// Seconds of one whole run, start to end as the benchmark sees it.
double timed_run(const std::string &program_path, const std::string &dir)
{
    char *argv[] = {const_cast<char *>(program_path.c_str()), nullptr};
    const auto start = std::chrono::steady_clock::now();
    wait_for(spawn(program_path.c_str(), argv, dir, -1), program_path);
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(end - start).count();
}

struct Usage {
    long peak_kb = 0;
    long faults = 0;
};

// The program's own peak memory and page faults, through child_usage.
Usage usage_of(const std::string &program_path, const std::string &dir)
{
    int out[2];
    if (pipe(out) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    char *argv[] = {const_cast<char *>(CHILD_USAGE), const_cast<char *>(dir.c_str()),
                    const_cast<char *>(program_path.c_str()), nullptr};
    const pid_t pid = spawn(CHILD_USAGE, argv, dir, out[1]);
    close(out[1]);
    char text[64] = {};
    const ssize_t length = read(out[0], text, sizeof text - 1);
    close(out[0]);
    wait_for(pid, program_path);
    Usage usage;
    if (length <= 0 || std::sscanf(text, "%ld %ld", &usage.peak_kb, &usage.faults) != 2) {
        std::fprintf(stderr, "no usage of %s\n", program_path.c_str());
        std::exit(1);
    }
    return usage;
}

Usage median_usage(const std::string &program_path, const std::string &dir)
{
    std::vector<long> peaks, faults;
    for (int run = 0; run < usage_runs; ++run) {
        const Usage usage = usage_of(program_path, dir);
        peaks.push_back(usage.peak_kb);
        faults.push_back(usage.faults);
    }
    return {median(peaks), median(faults)};
}

// With huge pages refused, the benchmark's children start with transparent
// huge pages disabled (the setting passes through exec), so the programs'
// hints ask in vain, as on a machine where they are off.
class HugePages {
public:
    explicit HugePages(bool allowed) { prctl(PR_SET_THP_DISABLE, allowed ? 0 : 1, 0, 0, 0); }
    ~HugePages() { prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0); }
    HugePages(const HugePages &) = delete;
    HugePages &operator=(const HugePages &) = delete;
};

struct Result {
    std::vector<double> seconds; // median, by contender
    std::vector<Usage> usage;
};
std::map<std::pair<int, bool>, Result> results; // by bits and huge pages allowed

// Every contender on the same input, in turn, each round starting with
// the next one so that none always follows the same.
void whole_run(benchmark::State &state)
{
    const int bits = static_cast<int>(state.range(0));
    const bool huge = state.range(1) != 0;
    const HugePages setting(huge);
    const std::string dir = input_dir(bits).path();
    std::vector<std::vector<double>> seconds(contenders.size());
    std::size_t round = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < contenders.size(); ++k) {
            const std::size_t i = (round + k) % contenders.size();
            seconds[i].push_back(timed_run(contenders[i].path, dir));
        }
        state.SetIterationTime(seconds[program].back());
        ++round;
    }
    Result &result = results[{bits, huge}];
    for (std::size_t i = 0; i < contenders.size(); ++i) {
        result.seconds.push_back(median(seconds[i]));
        result.usage.push_back(median_usage(contenders[i].path, dir));
        state.counters[contenders[i].name + "_us"] = result.seconds[i] * 1e6;
    }
    state.counters["vs_floor"] = result.seconds[program] / result.seconds[floor_program];
    if (contenders.size() > earlier)
        state.counters["vs_" + contenders[earlier].name] = result.seconds[program] / result.seconds[earlier];
}
BENCHMARK(whole_run)
    ->ArgsProduct({{32, 16}, {1, 0}})
    ->ArgNames({"bits", "huge_pages"})
    ->UseManualTime()
    ->Iterations(timed_runs)
    ->Unit(benchmark::kMicrosecond);

// The summary of the whole runs; false when the time target was missed.
bool report_whole_runs()
{
    bool met = true;
    for (const auto &[key, result] : results) {
        const auto &[bits, huge] = key;
        std::printf("2 x %d x %d %d-bit, huge pages %s:\n", side, side, bits, huge ? "allowed" : "refused");
        for (std::size_t i = 0; i < contenders.size(); ++i)
            std::printf("  %-10s %7.0f us, %.3f of the floor's time; peak %ld kB, %ld page faults\n",
                        contenders[i].name.c_str(), result.seconds[i] * 1e6,
                        result.seconds[i] / result.seconds[floor_program], result.usage[i].peak_kb,
                        result.usage[i].faults);
        if (contenders.size() <= earlier)
            continue;
        const double share = result.seconds[program] / result.seconds[earlier];
        std::printf("  vorne_pxf takes %.3f of %s's time", share, contenders[earlier].name.c_str());
        if (bits == 32 && huge) {
            std::printf(" (target %.2f or less): %s", time_target, share <= time_target ? "met" : "MISSED");
            met = met && share <= time_target;
        }
        std::printf("\n");
    }
    std::printf("(medians: times of %d runs side by side; peak memory and page faults, prefaulted pages\n"
                " included, of %d runs of each program, from wait4 of a small static starter)\n",
                timed_runs, usage_runs);
    return met;
}

// Images 1 and 2 of the file at path read once, as a run of the program
// reads them, for instructions.sh to count the decode loop.
int read_input(const char *path)
{
    static std::int32_t frame[pixels];
    if (pxf::open_pxf_file(path, static_cast<std::int32_t>(std::strlen(path))) != 0
        || pxf::read_pxf_data(1, frame) != 0 || pxf::read_pxf_data(2, frame) != 0)
        return 1;
    pxf::close_pxf_file();
    return 0;
}

} // namespace

// With --write-input PATH BITS, only writes the input of the benchmarks;
// with --read-input PATH, only reads its two images.
// With --earlier NAME PATH, runs the program at PATH beside this build's
// and fails when this build misses the time target.
int main(int argc, char **argv)
{
    if (argc == 4 && std::string(argv[1]) == "--write-input") {
        write_input(argv[2], std::atoi(argv[3]));
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--read-input")
        return read_input(argv[2]);
    if (argc >= 4 && std::string(argv[1]) == "--earlier") {
        // The runs start in the input's directory.
        char *path = realpath(argv[3], nullptr);
        if (path == nullptr) {
            std::perror(argv[3]);
            return 1;
        }
        contenders.push_back({argv[2], path});
        std::free(path);
        argv[3] = argv[0];
        argc -= 3;
        argv += 3;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return report_whole_runs() ? 0 : 1;
}
