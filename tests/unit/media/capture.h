// Helpers for tests that listen to a headless output: a private scratch folder, the
// capture read back, and measurements of a stretch of it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace korvel::testing {

class ScratchDir {
  public:
    ScratchDir() {
        std::string t = (std::filesystem::temp_directory_path() / "korvel-media-XXXXXX").string();
        path_ = mkdtemp(t.data()) ? t : "";
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The left channel of a 16-bit stereo WAV as the output writes it (44-byte header).
inline std::vector<float> ReadCaptureLeft(const std::string& path) {
    std::vector<float> left;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return left;
    std::fseek(f, 44, SEEK_SET);
    int16_t frame[2];
    while (std::fread(frame, sizeof frame, 1, f) == 1)
        left.push_back(frame[0] / 32768.0f);
    std::fclose(f);
    return left;
}

struct Stretch {
    double hz = 0;  // by rising zero crossings; 0 with fewer than two
    float peak = 0;
};

inline Stretch Measure(const std::vector<float>& s, int rate, double from_ms, double to_ms) {
    const auto from = static_cast<size_t>(from_ms * rate / 1000);
    const auto to = std::min(s.size(), static_cast<size_t>(to_ms * rate / 1000));
    Stretch out;
    size_t first = 0, last = 0, rises = 0;
    for (size_t k = std::max<size_t>(from, 1); k < to; ++k) {
        out.peak = std::max(out.peak, std::fabs(s[k]));
        if (s[k - 1] < 0 && s[k] >= 0) {
            if (rises++ == 0) first = k;
            last = k;
        }
    }
    if (rises >= 2)
        out.hz = static_cast<double>(rises - 1) * rate / static_cast<double>(last - first);
    return out;
}

// The first frame from `from` whose magnitude passes `level`; s.size() when none does.
inline size_t Onset(const std::vector<float>& s, size_t from, float level) {
    for (size_t k = from; k < s.size(); ++k)
        if (std::fabs(s[k]) > level) return k;
    return s.size();
}

}  // namespace korvel::testing
