// Sound files: recognised as WAV, Creative Voice or raw data, and what was found converted
// for the mixer as READSOUND does. A found data window must lie inside the input, and a
// layout the converter takes must give a sound of whole frames.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio.h"
#include "progfile/source.h"
#include "runtime/media/soundfile.h"
#include "support.h"

namespace {

namespace media = korvel::media;

// Converting more adds nothing new and makes each input slow.
constexpr uint64_t kMaxConvertedBytes = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvel::progfile::MemorySource source({data, size});
    media::SoundFileLayout layout;
    uint32_t error = 0;
    if (media::RecogniseSound(source, layout, error) != media::SoundFileResult::kFound) return 0;
    if (layout.data_offset > size || layout.data_size > size - layout.data_offset)
        Fail("data window %llu+%llu outside a %zu-byte input",
             static_cast<unsigned long long>(layout.data_offset),
             static_cast<unsigned long long>(layout.data_size), size);
    const size_t bytes = static_cast<size_t>(std::min(layout.data_size, kMaxConvertedBytes));
    korvel::platform::MixerSound sound;
    std::string problem;
    if (korvel::platform::ConvertPcm(data + layout.data_offset, bytes, layout.pcm,
                                     korvel::platform::kCaptureRateHz, sound, problem) &&
        sound.samples.size() % sound.channels != 0)
        Fail("a converted sound of %zu samples in %d channels", sound.samples.size(),
             sound.channels);
    return 0;
}
