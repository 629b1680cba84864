// Labels by procedure (0: the main program) and name. Most labels are the compiler's own,
// the exit of every loop ("~LOOP<n>") and of every procedure ("~EXIT"): those are kept
// in arrays indexed by number, any other name in a hash table. A label the program
// writes itself under one of those names is the same label, whichever way it is reached.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/names.h"

namespace korvel::compiler {

class LabelTable {
  public:
    // Loop numbers below this have array slots; higher ones go to the hash table.
    static constexpr uint32_t kLoopSlots = 1u << 16;

    // The offset of a label, or null when there is none.
    uint32_t* Find(int proc, std::string_view name);
    uint32_t* FindLoopExit(int proc, int loop);
    // Adds a label that Find does not know yet.
    void Add(int proc, std::string_view name, uint32_t offset);
    void AddLoopExit(int proc, int loop, uint32_t offset);

    // The loop number of a name written "~LOOP<n>" the way the compiler writes it
    // (decimal, no leading zero) with n below kLoopSlots, or -1.
    static int LoopNumber(std::string_view name);

  private:
    struct Slot {
        int proc = -1;  // -1: free
        uint32_t offset = 0;
    };
    struct Entry {
        std::string name;  // "<proc>:<name>"
        uint32_t offset = 0;
    };
    const std::string& Key(int proc, std::string_view name, int loop);
    uint32_t* FindOther(int proc, std::string_view name, int loop);

    std::vector<Slot> exits_;  // by procedure number
    std::vector<Slot> loops_;  // by loop number
    NameTable<Entry> others_;
    std::string key_;
};

}  // namespace korvel::compiler
