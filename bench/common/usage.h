// `--help` for the benchmarks: the usage text on standard output, and the caller ends.
#pragma once

#include <cstdio>
#include <cstring>

namespace korvel::bench {

// True (after printing `text`) when the command line asks for help.
inline bool AnswerHelp(int argc, char** argv, const char* text) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(text, stdout);
            return true;
        }
    }
    return false;
}

}  // namespace korvel::bench
