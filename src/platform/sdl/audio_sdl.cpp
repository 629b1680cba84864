// SDL sound output: float stereo at whatever rate the device prefers; SDL's thread pulls
// each block straight from the mixer, which neither blocks nor allocates.
#include "platform/sdl/audio_sdl.h"

#include <SDL.h>

namespace korvel::platform::sdl {
namespace {

class SdlAudioDevice final : public AudioDevice {
  public:
    ~SdlAudioDevice() override { Close(); }

    bool Open(int& rate_hz, std::string& problem) override {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            problem = SDL_GetError();
            return false;
        }
        subsystem_ = true;
        SDL_AudioSpec want{};
        want.freq = 48000;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        // About 20 ms at 48 kHz: short enough that a tone starts when the program says,
        // long enough not to underrun on a busy desktop.
        want.samples = 1024;
        want.callback = &SdlAudioDevice::Pull;
        want.userdata = this;
        SDL_AudioSpec have{};
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (device_ == 0) {
            problem = SDL_GetError();
            Close();
            return false;
        }
        rate_hz = have.freq;
        return true;
    }

    void Start(AudioRenderSource& source) override {
        source_ = &source;
        if (device_) SDL_PauseAudioDevice(device_, 0);
    }

    void Close() override {
        if (device_) SDL_CloseAudioDevice(device_);
        device_ = 0;
        if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        subsystem_ = false;
    }

  private:
    static void SDLCALL Pull(void* self, Uint8* stream, int len) {
        auto* d = static_cast<SdlAudioDevice*>(self);
        float* out = reinterpret_cast<float*>(stream);
        const size_t frames = static_cast<size_t>(len) / (2 * sizeof(float));
        if (d->source_) {
            d->source_->Render(out, frames);
        } else {
            SDL_memset(stream, 0, static_cast<size_t>(len));
        }
    }

    SDL_AudioDeviceID device_ = 0;
    bool subsystem_ = false;
    AudioRenderSource* source_ = nullptr;
};

}  // namespace

std::unique_ptr<AudioDevice> CreateSdlAudioDevice() {
    return std::make_unique<SdlAudioDevice>();
}

}  // namespace korvel::platform::sdl
