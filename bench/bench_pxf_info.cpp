// Speed of `pxf info --json` over a night of files (night.h), beside the
// tables of `pxf info` on the same files.  The runs alternate, so that the
// page cache and the machine's load are shared; the ratio is the median of
// the ratios of the rounds.
#include <benchmark/benchmark.h>

#include "median.h"
#include "night.h"

#include <cstdio>
#include <vector>

namespace {

double json_over_table = 0;

void info_json_vs_table(benchmark::State &state)
{
    const Night &files = night();
    std::vector<double> table, json, ratio;
    for (auto _ : state) {
        table.push_back(seconds_of_pxf({"info", files.dir.path()}));
        json.push_back(seconds_of_pxf({"info", "--json", files.dir.path()}));
        ratio.push_back(json.back() / table.back());
        state.SetIterationTime(json.back());
    }
    json_over_table = median(ratio);
    state.counters["table_ms"] = median(table) * 1e3;
    state.counters["json_ms"] = median(json) * 1e3;
    state.counters["json_over_table"] = json_over_table;
}
BENCHMARK(info_json_vs_table)->UseManualTime()->Iterations(11)->Unit(benchmark::kMillisecond);

} // namespace

// Fails when the goal is missed: the JSON within 1.2 times the tables.
int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (json_over_table == 0)
        return 0;
    const bool met = json_over_table <= 1.2;
    std::printf("pxf info of %d files: --json takes %.2f x the tables (goal 1.2 or less): %s\n", file_count,
                json_over_table, met ? "met" : "MISSED");
    return met ? 0 : 1;
}
