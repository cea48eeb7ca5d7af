#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

// The figures' shared arithmetic: a duration in milliseconds and a percentile (nearest rank
// from below) of samples.
inline double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double Percentil(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}
