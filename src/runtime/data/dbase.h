// The database commands' state: 16 slots of open dBase III tables and the current one.
// Private to this folder.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/data/dbase_file.h"

namespace korvel::interp {
class DispatchTable;
struct Machine;
}  // namespace korvel::interp

namespace korvel::data {

inline constexpr int kDatabaseSlots = 16;

// One open table and the record it has in hand.
struct Database {
    dbase::Layout layout;
    dbase::TableFile file;
    uint32_t count_at_open = 0;  // DBCTR: appends do not change it
    bool valid = false;          // DBVALID
    int32_t current = 0;         // DBENTRY
    uint64_t position = 0;       // of the current record, within the table
    // The record buffer, with room behind the record for the end mark of an append.
    std::vector<uint8_t> buffer;
    bool header_changed = false;  // set by the first write, cleared by a flush
    uint32_t appended = 0;
};

struct DatabaseSlots {
    std::array<std::unique_ptr<Database>, kDatabaseSlots + 1> slots;  // 1..16
    Database* current = nullptr;
    int current_slot = 1;
};

void RegisterDatabaseCommands(interp::DispatchTable& t);
// The DB system variables.
void InstallDatabases(interp::Machine& m);
// Closes every slot, writing back changed headers (the end of a run).
void ReleaseDatabases(interp::Machine& m);

}  // namespace korvel::data
