// Little-endian writers for the FLIC files the media tests build.
#pragma once

#include <cstdint>
#include <vector>

namespace korvel::testing {

using FlicBytes = std::vector<uint8_t>;

inline void Put16(FlicBytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(FlicBytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

}  // namespace korvel::testing
