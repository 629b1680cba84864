// The runtime components every interpreter carries (kor4play and both run-only stubs run
// the same programs), and the real window system when the build has one.
#pragma once

#include "interp/player.h"
#include "platform/fonts.h"
#include "runtime/data/data.h"
#include "runtime/graphics/graphics.h"

#ifdef KORVEL_HAVE_SDL
#include "platform/display.h"
#endif

inline void WireComponents(korvel::interp::PlayerSetup& setup) {
    setup.components.push_back(korvel::data::MakeDataComponent());
    setup.components.push_back(korvel::graphics::MakeGraphicsComponent());
    setup.library_versions = [] {
        std::string text = korvel::platform::FontLibraryVersions();
#ifdef KORVEL_HAVE_SDL
        text = korvel::platform::SdlVersionText() + ", " + text;
#endif
        return text;
    };
#ifdef KORVEL_HAVE_SDL
    setup.create_window_system = [](int scale, const korvel::platform::Clock& clock) {
        return korvel::platform::CreateSdlWindowSystem(scale, clock);
    };
#endif
}
