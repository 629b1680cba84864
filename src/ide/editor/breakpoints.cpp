/*
 * Keeps breakpoint lines as entries that are flipped rather than removed. set_count_ tracks how
 * many are set, so Toggle can drop the whole list when the last one goes off. The line-shift
 * methods adjust every entry, set or not.
 */
#include "ide/editor/breakpoints.h"

namespace korvel::ide {

void Breakpoints::Toggle(int line) {
    for (Entry& e : entries_) {
        if (e.line == line) {
            e.set = !e.set;
            set_count_ += e.set ? 1 : -1;
            if (set_count_ == 0) entries_.clear();
            return;
        }
    }
    entries_.push_back({line, true});
    ++set_count_;
}

bool Breakpoints::IsSet(int line) const {
    for (const Entry& e : entries_) {
        if (e.line == line && e.set) return true;
    }
    return false;
}

std::vector<int> Breakpoints::SetLines() const {
    std::vector<int> lines;
    for (const Entry& e : entries_) {
        if (e.set) lines.push_back(e.line);
    }
    return lines;
}

void Breakpoints::Clear() {
    entries_.clear();
    set_count_ = 0;
}

void Breakpoints::LineInserted(int line, int how_many) {
    for (Entry& e : entries_) {
        if (e.line >= line) e.line += how_many;
    }
}

void Breakpoints::LinesDeleted(int line, int how_many) {
    // A breakpoint on a deleted line stays with the line that takes its place.
    for (Entry& e : entries_) {
        if (e.line >= line + how_many) {
            e.line -= how_many;
        } else if (e.line > line) {
            e.line = line;
        }
    }
}

}  // namespace korvel::ide
