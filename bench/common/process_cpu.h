// The CPU time this process has used so far, all threads together, in seconds: what a
// benchmark divides by the real time it ran to get its share of one core.
#pragma once

#include <ctime>

inline double ProcessCpuSeconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}
