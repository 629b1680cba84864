// GIF: the first image of the file, always 8 bits per pixel.
#include <algorithm>

#include "common/bytes.h"
#include "runtime/graphics/pictures/decoders.h"

namespace korvel::pictures {

namespace {

constexpr int kMaxCodeBits = 12;
constexpr int kTableSize = 1 << kMaxCodeBits;
constexpr int kNoCode = -1;

// Codes least significant bit first from the image's data sub-blocks; the length bytes
// are skipped. Ends (returns -1) with the data or at the block terminator.
class CodeReader {
  public:
    CodeReader(Bytes data, size_t at) : data_(data), pos_(at) {}

    int Next(int width) {
        while (bit_count_ < width) {
            if (block_left_ == 0) {
                if (pos_ >= data_.size() || data_[pos_] == 0) return kNoCode;
                block_left_ = data_[pos_++];
            }
            if (pos_ >= data_.size()) return kNoCode;
            bits_ |= uint32_t{data_[pos_++]} << bit_count_;
            bit_count_ += 8;
            --block_left_;
        }
        const int code = static_cast<int>(bits_ & ((1u << width) - 1));
        bits_ >>= width;
        bit_count_ -= width;
        return code;
    }

  private:
    Bytes data_;
    size_t pos_;
    size_t block_left_ = 0;
    uint32_t bits_ = 0;
    int bit_count_ = 0;
};

// Hands out decoded pixels in row order, interlaced or not; pixels past the last row
// are dropped.
class RowSink {
  public:
    static constexpr bool kCountsOnly = false;
    RowSink(Picture& pic, bool interlaced) : pic_(pic), interlaced_(interlaced) {}

    bool full() const { return row_ >= pic_.height || pic_.width == 0; }
    void Put(uint8_t v) {
        if (full()) return;
        pic_.Row(row_)[x_] = v;
        if (++x_ < pic_.width) return;
        x_ = 0;
        if (!interlaced_) {
            ++row_;
            return;
        }
        // Passes: every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
        static constexpr int kStart[4] = {0, 4, 2, 1};
        static constexpr int kStep[4] = {8, 8, 4, 2};
        row_ += kStep[pass_];
        while (row_ >= pic_.height && pass_ < 3) {
            ++pass_;
            row_ = kStart[pass_];
        }
    }

  private:
    Picture& pic_;
    bool interlaced_;
    int row_ = 0, x_ = 0, pass_ = 0;
};

// Counts the pixels a code stream yields instead of storing them, up to `limit`: a string
// adds its length in one step, so counting costs a step per code whatever the strings'
// lengths, and tells before allocating how much of a picture the data can fill.
class PixelCount {
  public:
    static constexpr bool kCountsOnly = true;
    explicit PixelCount(uint64_t limit) : limit_(limit) {}

    bool full() const { return count_ >= limit_; }
    void Add(uint64_t n) { count_ += n; }
    uint64_t count() const { return std::min(count_, limit_); }

  private:
    uint64_t limit_;
    uint64_t count_ = 0;
};

// The LZW decoder, into a RowSink or a PixelCount.
template <class Sink>
void DecodeLzw(Bytes data, size_t at, int min_size, Sink& sink) {
    constexpr bool kCountsOnly = Sink::kCountsOnly;
    if (min_size < 1 || min_size > 11) return;  // no valid code width follows from it
    uint16_t prefix[kTableSize + 1];
    uint8_t suffix[kTableSize + 1];
    uint16_t length[kTableSize + 1];  // of each code's string
    uint8_t stack[kTableSize + 1];
    const int clear = 1 << min_size;
    const int end = clear + 1;
    for (int i = 0; i < clear; ++i) {
        prefix[i] = 0;
        suffix[i] = static_cast<uint8_t>(i);
        length[i] = 1;
    }
    CodeReader codes(data, at);
    int width = min_size + 1;
    int next_free = clear + 2;
    int previous = kNoCode;
    uint8_t first = 0;
    // Each pass emits at least one pixel or reads a clear code; both are bounded by the
    // data and the picture.
    while (!sink.full()) {
        const int code = codes.Next(width);
        if (code == kNoCode || code == end) return;
        if (code == clear) {
            width = min_size + 1;
            next_free = clear + 2;
            previous = kNoCode;
            continue;
        }
        if (previous == kNoCode) {
            if (code >= clear) return;  // the first code after a clear must be a pixel
            first = static_cast<uint8_t>(code);
            if constexpr (kCountsOnly) {
                sink.Add(1);
            } else {
                sink.Put(first);
            }
            previous = code;
            continue;
        }
        if (code > next_free) return;  // damaged data: keep what was decoded
        if constexpr (kCountsOnly) {
            sink.Add(code == next_free ? length[previous] + 1u : length[code]);
        } else {
            // The prefix chain of a code only leads to lower codes, so the walk ends within
            // the table.
            int depth = 0;
            int c = code;
            if (code == next_free) {
                // The string just being defined: the previous one plus its own first pixel.
                stack[depth++] = first;
                c = previous;
            }
            while (c >= clear && depth < kTableSize) {
                stack[depth++] = suffix[c];
                c = prefix[c];
            }
            stack[depth++] = suffix[c];
            first = suffix[c];
            while (depth > 0)
                sink.Put(stack[--depth]);
        }
        if (next_free < kTableSize) {
            prefix[next_free] = static_cast<uint16_t>(previous);
            suffix[next_free] = first;
            length[next_free] = static_cast<uint16_t>(length[previous] + 1);
            ++next_free;
            if (next_free == (1 << width) && width < kMaxCodeBits) ++width;
        }
        previous = code;
    }
}

// A colour table of red, green, blue triples; its size is in the low bits of `flags`.
void ReadColorTable(ByteReader& r, uint8_t flags, Picture& pic) {
    const int n = 2 << (flags & 7);
    for (int i = 0; i < n; ++i) {
        const uint8_t red = r.U8(), g = r.U8(), b = r.U8();
        pic.colors[static_cast<size_t>(i)] = (uint32_t{red} << 16) | (g << 8) | b;
    }
    pic.color_count = n;
}

}  // namespace

DecodeResult DecodeGif(Bytes data, Picture& pic) {
    DecodeResult result;
    ByteReader r(data);
    r.Seek(10);
    const uint8_t flags = r.U8();
    r.Skip(2);  // background, aspect
    if (flags & 0x80) {
        ReadColorTable(r, flags, pic);
    } else {
        pic.color_count = 256;
    }
    // Extensions up to the first image; anything else (the trailer, garbage, the end of
    // the data) ends the load quietly with nothing decoded.
    for (;;) {
        const uint8_t tag = r.U8();
        if (!r.ok()) return result;
        if (tag == ',') break;
        if (tag != '!') return result;
        r.U8();  // label
        for (uint8_t len = r.U8(); r.ok() && len != 0; len = r.U8())
            r.Skip(len);
        if (!r.ok()) return result;
    }
    r.Skip(4);  // image position: the picture is the image alone
    const uint16_t width = r.U16();
    const uint16_t height = r.U16();
    const uint8_t image_flags = r.U8();
    if (image_flags & 0x80) {
        // The image's own colours stand before the code size; they are the picture's.
        ReadColorTable(r, image_flags, pic);
    }
    const uint8_t min_size = r.U8();
    if (!r.ok()) return result;
    if (!PictureFits(width, height, 8, result)) return result;
    // Rows are filled as codes arrive and decoding stops where the data does, but the
    // picture is sized first: only as large as the data can fill.
    PixelCount count(uint64_t{width} * height);
    DecodeLzw(data, r.pos(), min_size, count);
    if (!AllocatePicture(pic, width, height, 8, count.count(), result)) return result;
    RowSink sink(pic, (image_flags & 0x40) != 0);
    DecodeLzw(data, r.pos(), min_size, sink);
    return result;
}

}  // namespace korvel::pictures
