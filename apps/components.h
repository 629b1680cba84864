// The runtime components every interpreter carries (kor4play and both run-only stubs run
// the same programs), and the real window system when the build has one: opened as a
// module by kor4play, linked in by the stubs.
#pragma once

#include <cstdio>

#include "interp/player.h"
#include "platform/fonts.h"
#include "runtime/data/data.h"
#include "runtime/graphics/graphics.h"
#include "runtime/media/media.h"

#if defined(KORVEL_SDL_MODULE)
#include "platform/window_module.h"
#elif defined(KORVEL_HAVE_SDL)
#include "platform/display.h"
#endif

inline void WireComponents(korvel::interp::PlayerSetup& setup) {
    setup.components.push_back(korvel::data::MakeDataComponent());
    setup.components.push_back(korvel::data::MakeInternetComponent());
    setup.components.push_back(korvel::graphics::MakeGraphicsComponent());
    setup.components.push_back(korvel::media::MakeMediaComponent());
    setup.library_versions = [] {
        std::string text = korvel::platform::FontLibraryVersions();
#if defined(KORVEL_SDL_MODULE)
        text = korvel::platform::SdlModuleVersionText() + ", " + text;
#elif defined(KORVEL_HAVE_SDL)
        text = korvel::platform::SdlVersionText() + ", " + text;
#endif
        return text;
    };
#if defined(KORVEL_SDL_MODULE)
    setup.create_window_system = [name = setup.name](int scale,
                                                     const korvel::platform::Clock& clock) {
        std::string problem;
        auto windows = korvel::platform::LoadSdlWindowSystem(scale, clock, problem);
        if (!problem.empty()) std::fprintf(stderr, "%s: %s\n", name.c_str(), problem.c_str());
        return windows;
    };
#elif defined(KORVEL_HAVE_SDL)
    setup.create_window_system = [](int scale, const korvel::platform::Clock& clock) {
        return korvel::platform::CreateSdlWindowSystem(scale, clock);
    };
#endif
}
