// The linked resource table: files bound into a program file at compile time. Every
// file-opening operation of a running program asks this table first, by bare file name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::progfile {

struct ResourceEntry {
    uint32_t offset = 0;  // file offset of the resource's bytes (absolute in the file)
    uint32_t size = 0;    // bytes
    std::string name;     // bare file name, upper case, Windows-1252

    // Bytes one entry occupies in the stored table.
    size_t StoredSize() const { return 9 + name.size(); }
};

// The name a resource is stored and looked up under: the part after the last '\', '/'
// or ':', upper-cased, cut to 255 bytes.
std::string ResourceName(std::string_view path);

class ResourceTable {
public:
    const std::vector<ResourceEntry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    void Add(ResourceEntry e) { entries_.push_back(std::move(e)); }
    void Clear() { entries_.clear(); }

    // Reads `count` entries from a plain (unscrambled) table. Fails, leaving the table
    // empty, when the bytes end before the last entry does.
    bool Parse(std::span<const uint8_t> table, uint32_t count);
    std::vector<uint8_t> Serialize() const;
    size_t StoredSize() const;

    // First entry whose name equals the bare, upper-cased name of `path`; null on a miss.
    const ResourceEntry* Find(std::string_view path) const;

private:
    std::vector<ResourceEntry> entries_;
};

}  // namespace korvel::progfile
