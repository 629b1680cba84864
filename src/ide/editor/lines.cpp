/*
 * Keeps the text as a doubly linked list of lines numbered from 1, each holding its characters in
 * a heap block whose first byte is the length. LineList::At starts from the head, the tail or the
 * last remembered line, whichever is nearest, and each insert, erase, splice or clear resets that
 * remembered line. At, Insert and SpliceIn abort on a bad number, while Erase ignores or clamps
 * it.
 */
#include "ide/editor/lines.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace korvel::ide {

namespace {

// The length byte plus the text, rounded up to 16: 20 characters need 21 bytes, so 32; an empty
// text gets no block.
size_t BlockSize(size_t length) {
    return length == 0 ? 0 : (length + 1 + 15) / 16 * 16;
}

}  // namespace

std::string_view TrimRight(std::string_view text) {
    size_t n = text.size();
    while (n > 0 && IsBlank(static_cast<uint8_t>(text[n - 1])))
        --n;
    return text.substr(0, n);
}

void LineText::Assign(std::string_view text) {
    // Cuts at kMaxColumns, then drops trailing blanks, so a stored line never ends in a blank.
    text = TrimRight(text.substr(0, std::min<size_t>(text.size(), kMaxColumns)));
    const size_t want = BlockSize(text.size());
    // A length in the same 16-byte step keeps the block: 20 and 25 characters both need 32 bytes,
    // so the text just moves in place.
    if (want != capacity()) {
        // The text may live in our own block (a line stored back onto itself).
        uint8_t* fresh = want ? new uint8_t[want] : nullptr;
        if (fresh) std::memcpy(fresh + 1, text.data(), text.size());
        delete[] block_;
        block_ = fresh;
    } else if (block_) {
        // memmove, because the source may overlap the block it is copied into.
        std::memmove(block_ + 1, text.data(), text.size());
    }
    if (block_) block_[0] = static_cast<uint8_t>(text.size());
}

size_t LineText::capacity() const {
    // Worked out from the stored length, since Assign always allocates BlockSize of it.
    return block_ ? BlockSize(block_[0]) : 0;
}

void LineList::Swap(LineList& other) noexcept {
    std::swap(head_, other.head_);
    std::swap(tail_, other.tail_);
    std::swap(count_, other.count_);
    std::swap(cache_, other.cache_);
    std::swap(cache_n_, other.cache_n_);
}

Line* LineList::At(int n) const {
    if (n < 1 || n > count_) std::abort();  // a caller's bug, never the user's input
    // Start from whichever known line is nearest.
    Line* line = head_;
    int at = 1;
    int distance = n - 1;
    if (count_ - n < distance) {
        line = tail_;
        at = count_;
        distance = count_ - n;
    }
    if (cache_ && std::abs(n - cache_n_) < distance) {
        line = cache_;
        at = cache_n_;
    }
    while (at < n) {
        line = line->next;
        ++at;
    }
    while (at > n) {
        line = line->prev;
        --at;
    }
    Remember(line, n);
    return line;
}

Line* LineList::Insert(int n, std::string_view text) {
    if (n < 1 || n > count_ + 1) std::abort();
    Line* line = new Line;
    line->text.Assign(text);
    // n = count + 1 appends after the tail; otherwise the new line goes before the current line n.
    Line* next = n <= count_ ? At(n) : nullptr;
    Line* prev = next ? next->prev : tail_;
    line->prev = prev;
    line->next = next;
    (prev ? prev->next : head_) = line;
    (next ? next->prev : tail_) = line;
    ++count_;
    Remember(line, n);
    return line;
}

void LineList::Erase(int n, int how_many) {
    if (n < 1 || n > count_) return;
    how_many = std::min(how_many, count_ - n + 1);
    if (how_many <= 0) return;
    Line* first = At(n);
    Line* prev = first->prev;
    Line* line = first;
    for (int i = 0; i < how_many; ++i) {
        Line* next = line->next;
        delete line;
        line = next;
    }
    (prev ? prev->next : head_) = line;
    (line ? line->prev : tail_) = prev;
    count_ -= how_many;
    // The remembered line becomes the one now numbered n, or the new last line, so it never points
    // at a freed line.
    if (line) {
        Remember(line, n);
    } else if (prev) {
        Remember(prev, n - 1);
    } else {
        Remember(nullptr, 0);
    }
}

void LineList::SpliceIn(int n, LineList& other) {
    if (n < 1 || n > count_ + 1) std::abort();
    if (other.empty()) return;
    Line* next = n <= count_ ? At(n) : nullptr;
    Line* prev = next ? next->prev : tail_;
    other.head_->prev = prev;
    other.tail_->next = next;
    (prev ? prev->next : head_) = other.head_;
    (next ? next->prev : tail_) = other.tail_;
    count_ += other.count_;
    Remember(other.head_, n);
    // The lines now belong to this list; other is left empty and usable.
    other.head_ = other.tail_ = nullptr;
    other.count_ = 0;
    other.Remember(nullptr, 0);
}

void LineList::Clear() {
    Line* line = head_;
    while (line) {
        Line* next = line->next;
        delete line;
        line = next;
    }
    head_ = tail_ = nullptr;
    count_ = 0;
    Remember(nullptr, 0);
}

}  // namespace korvel::ide
