// Counted strings: a length byte 0..255 followed by that many Windows-1252 bytes, held
// in a 256-byte slot. This is the string form of the interpreter's variables, of the
// compiler's source lines and of most library arguments. Assignments longer than 255
// bytes are cut at 255.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace korvel {

class CountedString {
  public:
    static constexpr size_t kMaxLength = 255;

    CountedString() { slot_[0] = 0; }
    CountedString(std::string_view s) { assign(s); }  // NOLINT: implicit by design

    // The raw 256-byte slot: slot()[0] is the length, slot()[1..] the characters.
    uint8_t* slot() { return slot_; }
    const uint8_t* slot() const { return slot_; }

    size_t size() const { return slot_[0]; }
    bool empty() const { return slot_[0] == 0; }
    const char* data() const { return reinterpret_cast<const char*>(slot_ + 1); }
    char* data() { return reinterpret_cast<char*>(slot_ + 1); }
    std::string_view view() const { return {data(), size()}; }
    std::string str() const { return std::string(view()); }
    uint8_t operator[](size_t i) const { return slot_[1 + i]; }

    void clear() { slot_[0] = 0; }
    void assign(std::string_view s) {
        size_t n = std::min(s.size(), kMaxLength);
        if (n) std::memmove(slot_ + 1, s.data(), n);
        slot_[0] = static_cast<uint8_t>(n);
    }
    // Appends as much as fits; returns false when the text had to be cut.
    bool append(std::string_view s) {
        size_t room = kMaxLength - size();
        size_t n = std::min(s.size(), room);
        if (n) std::memmove(slot_ + 1 + size(), s.data(), n);
        slot_[0] = static_cast<uint8_t>(size() + n);
        return n == s.size();
    }
    bool push_back(char c) { return append(std::string_view(&c, 1)); }
    // Shortens (never lengthens) the string.
    void truncate(size_t n) {
        if (n < size()) slot_[0] = static_cast<uint8_t>(n);
    }
    // A zero-terminated copy of the characters for interfaces that want one.
    std::string c_str_copy() const { return str(); }

    friend bool operator==(const CountedString& a, const CountedString& b) {
        return a.view() == b.view();
    }

  private:
    uint8_t slot_[256];
};

static_assert(sizeof(CountedString) == 256, "a counted string occupies one 256-byte slot");

}  // namespace korvel
