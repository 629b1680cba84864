// The text of a module: a doubly linked list of line records, each holding at most 255
// characters of Windows-1252 text in a small length-prefixed block.
//
// A list and not an array: inserting or deleting a line, or a block of lines, must cost
// the same in a 20 000-line source as in a 200-line one. Lines are found by number
// through a remembered position (the last line looked up), so the editor's usual walks —
// the cursor's line, its neighbours, the visible page — cost the distance moved, never
// the length of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::ide {

inline constexpr int kMaxColumns = 255;

// Characters of code 32 and below count as blanks: they are trimmed from line ends.
inline bool IsBlank(uint8_t c) {
    return c <= 32;
}
// `text` without its trailing blanks.
std::string_view TrimRight(std::string_view text);

// A line's characters: a length byte and the text in a block of a multiple of 16 bytes,
// reallocated only when that size changes. An empty line has no block.
class LineText {
  public:
    LineText() = default;
    explicit LineText(std::string_view text) { Assign(text); }
    ~LineText() { delete[] block_; }
    LineText(const LineText&) = delete;
    LineText& operator=(const LineText&) = delete;

    // Stores `text` without its trailing blanks, cut at 255 characters.
    void Assign(std::string_view text);
    std::string_view view() const {
        return block_ ? std::string_view(reinterpret_cast<const char*>(block_ + 1), block_[0])
                      : std::string_view();
    }
    size_t size() const { return block_ ? block_[0] : 0; }
    bool empty() const { return size() == 0; }
    // Bytes held for the text (0 for an empty line); tells a test when a block was kept.
    size_t capacity() const;

  private:
    uint8_t* block_ = nullptr;
};

struct Line {
    Line* prev = nullptr;
    Line* next = nullptr;
    LineText text;
};

// Lines are numbered from 1.
class LineList {
  public:
    LineList() = default;
    ~LineList() { Clear(); }
    LineList(const LineList&) = delete;
    LineList& operator=(const LineList&) = delete;
    LineList(LineList&& other) noexcept { Swap(other); }
    LineList& operator=(LineList&& other) noexcept {
        if (this != &other) {
            Clear();
            Swap(other);
        }
        return *this;
    }
    void Swap(LineList& other) noexcept;

    int count() const { return count_; }
    bool empty() const { return count_ == 0; }

    // Line `n` (1..count), found from the nearest of the two ends and the remembered one.
    Line* At(int n) const;
    std::string_view Text(int n) const { return At(n)->text.view(); }
    void SetText(int n, std::string_view text) { At(n)->text.Assign(text); }

    // A new line that becomes line `n` (1..count + 1); the lines from `n` on move down.
    Line* Insert(int n, std::string_view text);
    void Append(std::string_view text) { Insert(count_ + 1, text); }
    // Removes lines n .. n + how_many - 1 (clipped to the list).
    void Erase(int n, int how_many = 1);
    // Moves every line of `other` in before line `n` (1..count + 1); `other` ends empty.
    void SpliceIn(int n, LineList& other);
    void Clear();

  private:
    void Remember(Line* line, int n) const {
        cache_ = line;
        cache_n_ = n;
    }

    Line* head_ = nullptr;
    Line* tail_ = nullptr;
    int count_ = 0;
    mutable Line* cache_ = nullptr;
    mutable int cache_n_ = 0;
};

}  // namespace korvel::ide
