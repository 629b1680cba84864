// The breakpoints of the whole IDE: one list of line numbers shared by every module, in
// the order lines were first toggled. The compiler matches the line it compiles against
// the set entries, so a line number here means that line in whichever module is compiled.
#pragma once

#include <vector>

namespace korvel::ide {

class Breakpoints {
  public:
    struct Entry {
        int line = 0;
        bool set = false;
    };

    // A line with an entry flips it; another line gets a new, set entry. The list is
    // released once no entry is set.
    void Toggle(int line);
    bool IsSet(int line) const;
    int count() const { return set_count_; }
    const std::vector<Entry>& entries() const { return entries_; }
    // The set lines, in entry order.
    std::vector<int> SetLines() const;
    void Clear();

    // A line inserted at `line` in any module: entries at or below it move down.
    void LineInserted(int line, int how_many = 1);
    // Lines deleted from `line` on: entries below the deleted lines move up.
    void LinesDeleted(int line, int how_many = 1);

  private:
    std::vector<Entry> entries_;
    int set_count_ = 0;
};

}  // namespace korvel::ide
