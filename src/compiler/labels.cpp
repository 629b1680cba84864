/*
 * Stores label offsets per procedure in three places. exits_ holds one "~EXIT" slot per procedure
 * number, loops_ one slot per loop number, and others_ hashes every other name under
 * "<proc>:<name>". A loop exit whose slot already belongs to another procedure, or whose number is
 * too high, goes into others_ under "<proc>:~LOOP<n>", so loop lookups check both places. Keys are
 * built in the shared key_ buffer, which each lookup overwrites.
 */
#include "compiler/labels.h"

#include <algorithm>
#include <charconv>

namespace korvel::compiler {

namespace {

constexpr std::string_view kExit = "~EXIT";
constexpr std::string_view kLoop = "~LOOP";

}  // namespace

int LabelTable::LoopNumber(std::string_view name) {
    // For example, "~LOOP12" gives 12, while "~LOOP", "~LOOPX" and "~LOOP70000" give -1.
    if (name.size() <= kLoop.size() || name.substr(0, kLoop.size()) != kLoop) return -1;
    const std::string_view digits = name.substr(kLoop.size());
    // Five digits at most keeps the value within 32 bits. A leading zero is refused, so "~LOOP07"
    // stays an ordinary hash-table name.
    if (digits.size() > 5 || (digits.size() > 1 && digits[0] == '0')) return -1;
    uint32_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    return n < kLoopSlots ? static_cast<int>(n) : -1;
}

// For example, proc 2, name "~LOOP" and loop 70000 give "2:~LOOP70000". The returned reference
// points into key_ and changes on the next call.
const std::string& LabelTable::Key(int proc, std::string_view name, int loop) {
    char digits[16];
    key_.assign(digits, std::to_chars(digits, digits + sizeof digits, proc).ptr);
    key_ += ':';
    key_ += name;
    if (loop >= 0) key_.append(digits, std::to_chars(digits, digits + sizeof digits, loop).ptr);
    return key_;
}

uint32_t* LabelTable::FindOther(int proc, std::string_view name, int loop) {
    Entry* e = others_.Find(Key(proc, name, loop));
    return e ? &e->offset : nullptr;
}

uint32_t* LabelTable::Find(int proc, std::string_view name) {
    if (name == kExit) {
        const auto at = static_cast<size_t>(proc);
        // Checking proc makes a slot that a resize left at -1 read as absent.
        return at < exits_.size() && exits_[at].proc == proc ? &exits_[at].offset : nullptr;
    }
    if (const int loop = LoopNumber(name); loop >= 0) return FindLoopExit(proc, loop);
    return FindOther(proc, name, -1);
}

uint32_t* LabelTable::FindLoopExit(int proc, int loop) {
    const auto at = static_cast<size_t>(loop);
    // A slot held by another procedure, or by none, may still leave this procedure's exit in the
    // hash table.
    if (at < loops_.size() && loops_[at].proc == proc) return &loops_[at].offset;
    return FindOther(proc, kLoop, loop);
}

void LabelTable::Add(int proc, std::string_view name, uint32_t offset) {
    if (name == kExit) {
        const auto at = static_cast<size_t>(proc);
        // Grows the vector to reach this procedure's number, leaving earlier slots free.
        if (at >= exits_.size()) exits_.resize(at + 1);
        exits_[at] = {proc, offset};
    } else if (const int loop = LoopNumber(name); loop >= 0) {
        AddLoopExit(proc, loop, offset);
    } else {
        others_.Add(Key(proc, name, -1)).offset = offset;
    }
}

void LabelTable::AddLoopExit(int proc, int loop, uint32_t offset) {
    const auto at = static_cast<size_t>(loop);
    // Loop numbers at or above kLoopSlots skip the array and go straight to the hash table.
    if (at < kLoopSlots) {
        // Grows to at least double the size. For example, size 4 and loop 5 give 8 slots.
        if (at >= loops_.size()) loops_.resize(std::max(at + 1, loops_.size() * 2));
        if (loops_[at].proc < 0) {
            loops_[at] = {proc, offset};
            return;
        }
    }
    // The slot belongs to the same number in another procedure.
    others_.Add(Key(proc, kLoop, loop)).offset = offset;
}

}  // namespace korvel::compiler
