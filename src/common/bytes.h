// Little-endian byte access with bounds checks.
//
// Everything the system reads from outside (program files, pictures, sounds, databases)
// goes through these readers: a read past the end never touches memory outside the
// buffer, it sets a sticky failure flag and yields zeros, so a decoder can read a whole
// record and check once.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace korvel {

// On a little-endian host these are single unaligned moves: the compiler does not always
// merge the byte-wise form (a value arriving from several branches stays four byte stores).
inline constexpr bool kHostLittleEndian = std::endian::native == std::endian::little;

inline uint16_t LoadLE16(const uint8_t* p) {
    if constexpr (kHostLittleEndian) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t LoadLE32(const uint8_t* p) {
    if constexpr (kHostLittleEndian) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t LoadLE32s(const uint8_t* p) {
    return static_cast<int32_t>(LoadLE32(p));
}
inline int16_t LoadLE16s(const uint8_t* p) {
    return static_cast<int16_t>(LoadLE16(p));
}
inline float LoadLEFloat(const uint8_t* p) {
    uint32_t bits = LoadLE32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

inline uint32_t FloatToBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}
inline float BitsToFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

inline void StoreLE16(uint8_t* p, uint16_t v) {
    if constexpr (kHostLittleEndian) {
        std::memcpy(p, &v, 2);
        return;
    }
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLE32(uint8_t* p, uint32_t v) {
    if constexpr (kHostLittleEndian) {
        std::memcpy(p, &v, 4);
        return;
    }
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline void StoreLEFloat(uint8_t* p, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    StoreLE32(p, bits);
}

// Sequential reader over a fixed byte range. Reads past the end fail softly: the
// result is zero (or the bytes that were there, for Bytes()) and ok() turns false.
class ByteReader {
  public:
    ByteReader() = default;
    explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}
    ByteReader(const uint8_t* data, size_t size) : data_(data, size) {}

    size_t size() const { return data_.size(); }
    size_t pos() const { return pos_; }
    size_t remaining() const { return pos_ <= data_.size() ? data_.size() - pos_ : 0; }
    bool ok() const { return ok_; }
    bool at_end() const { return pos_ >= data_.size(); }

    // Moves to an absolute position; a position past the end fails.
    bool Seek(size_t pos) {
        if (pos > data_.size()) {
            ok_ = false;
            pos_ = data_.size();
            return false;
        }
        pos_ = pos;
        return true;
    }
    bool Skip(size_t n) {
        if (n > remaining()) {
            ok_ = false;
            pos_ = data_.size();
            return false;
        }
        pos_ += n;
        return true;
    }

    uint8_t U8() {
        if (remaining() < 1) return Fail<uint8_t>();
        return data_[pos_++];
    }
    uint16_t U16() {
        if (remaining() < 2) return Fail<uint16_t>();
        uint16_t v = LoadLE16(&data_[pos_]);
        pos_ += 2;
        return v;
    }
    uint32_t U32() {
        if (remaining() < 4) return Fail<uint32_t>();
        uint32_t v = LoadLE32(&data_[pos_]);
        pos_ += 4;
        return v;
    }
    int16_t I16() { return static_cast<int16_t>(U16()); }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    float F32() {
        uint32_t bits = U32();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }

    // Returns a view of the next n bytes, or an empty span (and failure) when fewer remain.
    std::span<const uint8_t> Bytes(size_t n) {
        if (n > remaining()) {
            Fail<int>();
            return {};
        }
        auto s = data_.subspan(pos_, n);
        pos_ += n;
        return s;
    }

  private:
    template <typename T>
    T Fail() {
        ok_ = false;
        pos_ = data_.size();
        return T{};
    }

    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Appending little-endian writer with in-place patching of earlier fields.
class ByteWriter {
  public:
    std::vector<uint8_t>& bytes() { return out_; }
    const std::vector<uint8_t>& bytes() const { return out_; }
    size_t size() const { return out_.size(); }

    void U8(uint8_t v) { out_.push_back(v); }
    void U16(uint16_t v) {
        out_.push_back(static_cast<uint8_t>(v));
        out_.push_back(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8) out_.push_back(static_cast<uint8_t>(v >> shift));
    }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void F32(float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        U32(bits);
    }
    void Bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
    void Bytes(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
    void Zeros(size_t n) { out_.insert(out_.end(), n, 0); }

    // Patching never grows the buffer: a patch outside it is a programming error and
    // is ignored rather than written out of bounds.
    void PatchU16(size_t pos, uint16_t v) {
        if (Fits(pos, 2)) StoreLE16(&out_[pos], v);
    }
    void PatchU32(size_t pos, uint32_t v) {
        if (Fits(pos, 4)) StoreLE32(&out_[pos], v);
    }

  private:
    // Written as a subtraction: pos + width could wrap around for a position near
    // SIZE_MAX and let a wild patch through.
    bool Fits(size_t pos, size_t width) const {
        return pos <= out_.size() && out_.size() - pos >= width;
    }

    std::vector<uint8_t> out_;
};

}  // namespace korvel
