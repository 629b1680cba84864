// The program file's scrambler: an exclusive-or with a running 8-bit key stream, so the
// same routine scrambles (compiler) and unscrambles (interpreters, builder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvel::progfile {

// Start key of the code segments, the string initialiser list and the resource table.
inline constexpr uint8_t kScrambleSeed = 0xA7;
// Added to the rotated key after every byte.
inline constexpr uint8_t kScrambleAddend = 0x3D;

// For each byte: byte ^= key; key = rotl8(key, 1) + kScrambleAddend.
void Unscramble(uint8_t* data, size_t size, uint8_t key);
inline void Unscramble(std::span<uint8_t> data, uint8_t key) { Unscramble(data.data(), data.size(), key); }
// Scrambling is the same transform; the second name only makes call sites read well.
inline void Scramble(uint8_t* data, size_t size, uint8_t key) { Unscramble(data, size, key); }
inline void Scramble(std::span<uint8_t> data, uint8_t key) { Unscramble(data.data(), data.size(), key); }

}  // namespace korvel::progfile
