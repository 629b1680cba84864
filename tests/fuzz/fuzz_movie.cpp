// Movie files: opened from memory as the player opens any file, the first picture shown,
// then a short play on the virtual clock with its sound mixed, a seek and a step back.
// Positions stay within the movie (a movie of unknown length has none to stay in while it
// plays) and every picture lands inside the framebuffer.
#include <cstdint>
#include <vector>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/movie.h"
#include "support.h"

namespace p = korvel::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string problem;
    auto player = p::MoviePlayer::Open(p::MovieMemory(data, size), problem);
    if (!player) return 0;
    const p::MovieInfo info = player->Info();
    p::Framebuffer fb;
    fb.Allocate(48, 32, size % 2 ? 8 : 32);
    p::MovieSoundBus bus;
    player->SetSoundBus(&bus, 8000);
    // Partly outside the framebuffer, and scaled.
    player->SetPlacement(p::MovieRect{-5, 3, 40, 33});
    bool dirty = false;
    player->Pump(&fb, dirty);

    p::VirtualClock clock;
    player->Play(clock, true);
    std::vector<float> mix(2 * 80);
    for (int i = 0; i < 30 && player->Playing(); ++i) {
        clock.Advance(10);
        player->Pump(&fb, dirty);
        bus.MixInto(mix.data(), 80, 1.0f);
        const int64_t at = player->Position();
        if (at < 0 || (info.frames > 0 && at > info.frames))
            Fail("position %lld of %lld", (long long)at, (long long)info.frames);
    }
    player->Seek(info.frames / 2);
    player->Pump(&fb, dirty);
    player->Seek(player->Position() - 3);
    player->Pump(&fb, dirty);
    if (player->Position() < 0 || player->Position() > player->Info().frames)
        Fail("position after seeks");
    return 0;
}
