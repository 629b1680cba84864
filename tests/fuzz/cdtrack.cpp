// A virtual CD track: the input is written as the only file of a CD folder, its length
// read, and the whole track (at most two seconds of it) decoded and played on the render
// side as a headless run does, once from the start and once from its middle. The
// samples that reach the mix must be sound (finite, within full scale) and the position
// must stay inside the play.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/cdaudio.h"
#include "support.h"

namespace {

using korvel::platform::CdMode;
using korvel::platform::VirtualCd;

constexpr int kRateHz = 8000;
constexpr uint32_t kMaxFrames = 2 * korvel::platform::kCdFramesPerSecond;

void PlayThrough(VirtualCd& cd, uint32_t from, uint32_t to) {
    if (!cd.Play(from, to)) Fail("play %u..%u refused on a disc of %u", from, to, cd.DiscLength());
    std::vector<float> block(2 * 512);
    // Generous: the play lasts at most two seconds, 32 blocks of 512 frames.
    for (int k = 0; k < 200 && cd.Mode() == CdMode::kPlaying; ++k) {
        std::fill(block.begin(), block.end(), 0.0f);
        cd.MixInto(block.data(), block.size() / 2, 1.0f);
        for (float v : block) {
            if (!std::isfinite(v) || std::fabs(v) > 1.0f) Fail("sample %g in the mix", v);
        }
        const uint32_t at = cd.Position();
        if (at < from || at > to) Fail("position %u outside %u..%u", at, from, to);
    }
    if (cd.Mode() == CdMode::kPlaying) Fail("a play of %u frames did not end", to - from);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = EnterPrivateDirectory("cdtrack");
    const std::string path = dir + "/track01.wav";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        Fail("cannot write %s", path.c_str());
    std::string problem;
    std::unique_ptr<VirtualCd> cd = VirtualCd::Open(dir, problem);
    if (!cd) return 0;
    if (cd->Tracks().size() != 1 || cd->Tracks()[0].start != 0 || cd->Tracks()[0].length == 0)
        Fail("one file gave %zu tracks", cd->Tracks().size());
    cd->Connect(kRateHz, true);
    const uint32_t end = std::min(cd->DiscLength(), kMaxFrames);
    PlayThrough(*cd, 0, end);
    if (end > 1) PlayThrough(*cd, end / 2, end);
    return 0;
}
