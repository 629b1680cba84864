// The CPU time this process has used so far, all threads together, in seconds: what a
// benchmark divides by the real time it ran to get its share of one core.
#pragma once

#include <time.h>

inline double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
