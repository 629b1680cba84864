/*
 * Exclusive-ors bytes in place with a running key; repeating with the same key restores them.
 */
#include "progfile/scramble.h"

namespace korvel::progfile {

void Unscramble(uint8_t* data, size_t size, uint8_t key) {
    for (size_t i = 0; i < size; ++i) {
        data[i] ^= key;
        key = static_cast<uint8_t>(((key << 1) | (key >> 7)) + kScrambleAddend);
    }
}

}  // namespace korvel::progfile
