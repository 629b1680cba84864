// What the fuzz targets share: how a broken promise of the code under test is reported (a
// message and an abort, which libFuzzer and the replay both treat as a finding), and a
// private working directory for targets whose input is run as a program.
#pragma once

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

[[noreturn]] inline void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline void Fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::abort();
}

// Makes a fresh empty directory under /tmp and changes into it; returns its name. Relative
// names a fuzzed program uses land there and nowhere else.
inline std::string EnterPrivateDirectory(const char* target) {
    std::string pattern = std::string("/tmp/korvel-fuzz-") + target + "-XXXXXX";
    if (!mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0)
        Fail("fuzz %s: cannot make a private directory", target);
    return pattern;
}
