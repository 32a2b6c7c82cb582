// The C++ side of the Python package's header benchmark: the headers of
// the files named on standard input, one a line, through pxf::File, as one
// process would read them; prints the median seconds of a pass.
#include <pxf/file.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "median.h"

int main(int argc, char **argv)
{
    const int passes = argc > 1 ? std::stoi(argv[1]) : 5;
    std::vector<std::string> paths;
    for (std::string line; std::getline(std::cin, line);)
        paths.push_back(line);
    std::vector<double> seconds;
    long long sum = 0;
    for (int pass = 0; pass < passes; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        for (const std::string &path : paths)
            sum += pxf::File::open(path).header().width();
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%.6f %lld\n", median(seconds), sum);
    return 0;
}
