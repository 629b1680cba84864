/*
 * Reads, writes and searches the linked resource table, whose entries are stored back to back as a
 * 32-bit offset, a 32-bit size, a length byte and that many name bytes. Find normalises its
 * argument with ResourceName, the same key the writer stores names under.
 */
#include "progfile/resources.h"

#include "common/bytes.h"
#include "common/codepage.h"

namespace korvel::progfile {

std::string ResourceName(std::string_view path) {
    // For example "C:\data\pic.bmp" is cut to "pic.bmp" before upper-casing.
    size_t cut = path.find_last_of("\\/:");
    std::string_view bare = cut == std::string_view::npos ? path : path.substr(cut + 1);
    if (bare.size() > 255) bare = bare.substr(0, 255);
    return AnsiUpper(bare);
}

bool ResourceTable::Parse(std::span<const uint8_t> table, uint32_t count) {
    entries_.clear();
    ByteReader r(table);
    // Each entry needs at least 9 bytes; a count that cannot fit is refused before any
    // allocation so a hostile count costs nothing.
    if (count > table.size() / 9) return false;
    entries_.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        ResourceEntry e;
        e.offset = r.U32();
        e.size = r.U32();
        uint8_t len = r.U8();
        auto name = r.Bytes(len);
        // One check after all three reads covers a table that ends inside any field of this entry.
        if (!r.ok()) {
            entries_.clear();
            return false;
        }
        e.name.assign(name.begin(), name.end());
        entries_.push_back(std::move(e));
    }
    return true;
}

size_t ResourceTable::StoredSize() const {
    size_t n = 0;
    for (const auto& e : entries_) n += e.StoredSize();
    return n;
}

std::vector<uint8_t> ResourceTable::Serialize() const {
    ByteWriter w;
    for (const auto& e : entries_) {
        w.U32(e.offset);
        w.U32(e.size);
        size_t len = e.name.size() > 255 ? 255 : e.name.size();
        w.U8(static_cast<uint8_t>(len));
        w.Bytes(std::string_view(e.name).substr(0, len));
    }
    return std::move(w.bytes());
}

const ResourceEntry* ResourceTable::Find(std::string_view path) const {
    if (entries_.empty()) return nullptr;
    std::string key = ResourceName(path);
    for (const auto& e : entries_) {
        // Names are compared exactly, so of two entries with the same name only the first is ever
        // returned.
        if (e.name == key) return &e;
    }
    return nullptr;
}

}  // namespace korvel::progfile
