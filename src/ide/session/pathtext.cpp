#include "ide/session/pathtext.h"

namespace korvel::ide {

std::string ShortenPath(std::string_view path, size_t width) {
    std::string s(path);
    const size_t first_sep = s.find_first_of("\\/");
    const char sep = first_sep == std::string::npos ? '\\' : s[first_sep];
    const std::string marker = std::string(1, sep) + "..";
    while (s.size() > width) {
        // The marker of the last round goes; the first folder after the first separator
        // goes too, and the marker takes its place.
        const size_t old = s.find(marker);
        if (old != std::string::npos) s.erase(old, marker.size());
        const size_t at = s.find_first_of("\\/");
        const size_t next = at == std::string::npos ? at : s.find_first_of("\\/", at + 1);
        if (next == std::string::npos) {
            // Only the name is left to cut: keep its end.
            const size_t keep = width >= 2 ? width - 2 : 0;
            s = (width >= 2 ? std::string("..") : std::string()) + s.substr(s.size() - keep);
            break;
        }
        // A one-letter folder is shorter than the marker, but the next round takes the
        // marker out first, so every round after the first shortens the path.
        s.erase(at, next - at);
        s.insert(at, marker);
    }
    s.resize(width, ' ');
    return s;
}

}  // namespace korvel::ide
