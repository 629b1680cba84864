// Hash tables keyed by upper-case words: the fixed vocabulary's indexes and the names of
// one compilation. Open addressing over string views, so a lookup neither allocates nor
// hashes twice; entries never move once added.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::compiler {

// FNV-1a over the bytes: names are short, so a byte loop beats anything cleverer.
inline uint32_t HashName(std::string_view s) {
    uint32_t h = 2166136261u;
    for (char c : s) {
        h ^= static_cast<uint8_t>(c);
        h *= 16777619u;
    }
    return h;
}

// Words mapped to values, filled once and then only read. `key` must outlive the index
// (the vocabulary's names are literals).
template <typename Value>
class WordIndex {
  public:
    explicit WordIndex(size_t expected) : slots_(SlotCount(expected)) {}

    // A word added again keeps its first value.
    void Add(std::string_view key, Value value) {
        if ((count_ + 1) * 2 > slots_.size()) {
            std::vector<Slot> old(slots_.size() * 2);
            old.swap(slots_);
            for (const Slot& s : old) {
                if (s.used) Place(s);
            }
        }
        const uint32_t h = HashName(key);
        for (size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            const Slot& s = slots_[i];
            if (!s.used) break;
            if (s.hash == h && s.key == key) return;
        }
        Place({key, h, value, true});
        ++count_;
    }

    // The value of `key`, or `missing`.
    Value Find(std::string_view key, Value missing) const {
        const uint32_t h = HashName(key);
        for (size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            const Slot& s = slots_[i];
            if (!s.used) return missing;
            if (s.hash == h && s.key == key) return s.value;
        }
    }

  private:
    struct Slot {
        std::string_view key;
        uint32_t hash = 0;
        Value value{};
        bool used = false;
    };
    // At most half full, a power of two.
    static size_t SlotCount(size_t expected) {
        size_t n = 16;
        while (n < expected * 2)
            n *= 2;
        return n;
    }
    void Place(const Slot& slot) {
        size_t i = slot.hash & (slots_.size() - 1);
        while (slots_[i].used)
            i = (i + 1) & (slots_.size() - 1);
        slots_[i] = slot;
    }
    std::vector<Slot> slots_;
    size_t count_ = 0;
};

// Entries with their own copy of the name that grow as names are added. `Entry` needs a
// `name` string member.
template <typename Entry>
class NameTable {
  public:
    NameTable() : slots_(256) {}

    Entry* Find(std::string_view name) const { return Probe(name, HashName(name)); }

    // The entry of `name`, added empty when there is none.
    Entry& Add(std::string_view name) {
        const uint32_t h = HashName(name);
        if (Entry* e = Probe(name, h)) return *e;
        if ((entries_.size() + 1) * 2 > slots_.size()) Grow();
        Entry& e = entries_.emplace_back();
        e.name.assign(name);
        Place({&e, h});
        return e;
    }

  private:
    struct Slot {
        Entry* entry = nullptr;
        uint32_t hash = 0;
    };
    Entry* Probe(std::string_view name, uint32_t h) const {
        const size_t mask = slots_.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (!s.entry || (s.hash == h && s.entry->name == name)) return s.entry;
        }
    }
    void Place(Slot slot) {
        const size_t mask = slots_.size() - 1;
        size_t i = slot.hash & mask;
        while (slots_[i].entry)
            i = (i + 1) & mask;
        slots_[i] = slot;
    }
    void Grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& s : old) {
            if (s.entry) Place(s);
        }
    }

    std::deque<Entry> entries_;
    std::vector<Slot> slots_;  // a power of two, at most half full
};

}  // namespace korvel::compiler
