// The compute part of the combine's floor: the median of a small stack of n
// values for each of `pixels` pixels, by selection on a copy, single
// threaded, on stacks that stay in the cache.  Prints the seconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: combine_floor PIXELS N\n");
        return 2;
    }
    const long pixels = std::atol(argv[1]);
    const std::size_t n = std::size_t(std::atol(argv[2]));
    // 1024 different stacks, used in turn.
    const std::size_t stacks = 1024;
    std::vector<double> values(stacks * n);
    std::mt19937 random(25);
    for (double &v : values)
        v = double(random() % 65536);
    std::vector<double> work(n);
    double sum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long p = 0; p < pixels; ++p) {
        const double *stack = values.data() + std::size_t(p % long(stacks)) * n;
        std::copy(stack, stack + n, work.begin());
        const std::size_t middle = n / 2;
        std::nth_element(work.begin(), work.begin() + long(middle), work.end());
        double median = work[middle];
        if (n % 2 == 0)
            median = (*std::max_element(work.begin(), work.begin() + long(middle)) + median) / 2;
        sum += median;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.6f %g\n", seconds, sum);
    return 0;
}
