// Matching a name against a '*' and '?' mask, with letters compared after `fold` (each
// caller says how its names compare: Windows-1252 letters, or plain ASCII ones). Header
// only, so the shared libraries that match masks need nothing linked for it.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvel {

template <typename Fold>
bool GlobMatch(std::string_view pattern, std::string_view name, Fold fold) {
    size_t pi = 0, si = 0;
    size_t star = std::string_view::npos, resume = 0;
    while (si < name.size()) {
        if (pi < pattern.size() && pattern[pi] == '*') {
            star = pi++;
            resume = si;
        } else if (pi < pattern.size() &&
                   (pattern[pi] == '?' || fold(static_cast<uint8_t>(pattern[pi])) ==
                                              fold(static_cast<uint8_t>(name[si])))) {
            ++pi;
            ++si;
        } else if (star != std::string_view::npos) {
            // Let the last '*' take one more character and try again from there.
            pi = star + 1;
            si = ++resume;
        } else {
            return false;
        }
    }
    while (pi < pattern.size() && pattern[pi] == '*')
        ++pi;
    return pi == pattern.size();
}

}  // namespace korvel
