// Recognising a sound file and finding its sample data: WAV (PCM), Creative Voice (the
// first block) or, failing both, raw 8-bit data. Works over a bounded byte source, so
// tests and the fuzzer feed it memory; nothing here reads outside the source.
#pragma once

#include <cstdint>

#include "platform/audio.h"
#include "progfile/source.h"

namespace korvel::media {

// Files this short are not sounds at all: nothing is loaded and no error is raised.
inline constexpr uint64_t kSoundIgnoredBytes = 129;
// Raw data plays as 8-bit mono at this rate.
inline constexpr int kRawRateHz = 29400;

enum class SoundFileResult {
    kFound,     // layout and data window set
    kIgnored,   // too short: nothing happens
    kWavType,   // a WAV of another format than PCM (runtime error 604)
    kVocType,   // a VOC whose first block is not plain sound data (runtime error 607)
    kNoData,    // a WAV without a data chunk inside the file: nothing is loaded
    kReadError  // the source failed; `file_error` says how
};

enum class SoundFileKind { kWav, kVoc, kRaw };

struct SoundFileLayout {
    SoundFileKind kind = SoundFileKind::kRaw;
    platform::PcmLayout pcm;
    uint64_t data_offset = 0;
    uint64_t data_size = 0;  // never reaches past the end of the source
};

SoundFileResult RecogniseSound(progfile::ByteSource& source, SoundFileLayout& out,
                               uint32_t& file_error);

}  // namespace korvel::media
