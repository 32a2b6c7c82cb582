// The middle value of a benchmark's measurements, which a stray slow run on
// a shared machine does not move.
#pragma once

#include <algorithm>
#include <vector>

template <typename T>
T median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
