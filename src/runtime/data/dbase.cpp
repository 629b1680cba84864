// dBase III databases: OPENDBANK .. DBFLUSH over 16 slots and the current database.
//
// A table is read record by record into the buffer of its slot; field commands work on
// the buffer and WRITEDBENTRY puts it back. The file is opened read-only and again for
// writing at the first write. Appends go behind the last record the file's header counts
// at that moment and count the record in the header straight away (TableFile), so
// interpreters appending to one file at the same time never write over each other's
// records; a flush writes back the date and never lowers the count.
//
// A table linked into a program file is read like any other but refused for writing:
// its bytes lie inside the program file, which an append would run past.
#include "runtime/data/dbase.h"

#include "common/file_error.h"
#include "interp/engine.h"
#include "interp/operands.h"
#include "platform/clock.h"
#include "progfile/opcodes.h"
#include "progfile/runtime_errors.h"
#include "progfile/sysvars.h"
#include "runtime/data/state.h"

namespace korvel::data {

using interp::Machine;
using progfile::Op;
using progfile::SysVar;

namespace {

// Every database command reaches the 16 slots and the current table through the machine's data
// state.
DatabaseSlots& Slots(Machine& m) {
    return State(m).databases;
}

// The current database; null with error 501 when there is none.
Database* Current(Machine& m) {
    Database* db = Slots(m).current;
    if (!db) interp::SetRuntimeError(m, progfile::kErrDbNotOpen);
    return db;
}

// Used when the table file itself fails: the file error is set and the run stops, whereas the
// field commands below stop without setting any error code.
void FailWithFileError(Machine& m, uint32_t error) {
    interp::SetFileError(m, error);
    interp::Stop(m);
}

// The field of a 1-based number, or null when there is no such field.
const dbase::Field* FieldOf(const Database& db, int32_t number) {
    if (number < 1 || static_cast<size_t>(number) > db.layout.fields.size()) return nullptr;
    return &db.layout.fields[static_cast<size_t>(number) - 1];
}

bool HoldsText(const dbase::Field& f) {
    return f.type == 'C' || f.type == 'D' || f.type == 'N';
}

// Byte 0 of the buffer is the deletion mark, so a field's characters start one byte after its
// offset. A field at offset 10 of length 5 is buffer bytes 11 to 15. The view is raw, padding
// included.
std::string_view CharsOf(const Database& db, const dbase::Field& f) {
    return {reinterpret_cast<const char*>(db.buffer.data()) + 1 + f.offset, f.length};
}

// Writes the header only when a write has changed it since the last flush. header_changed is
// cleared only on success, so a failed flush is tried again by the next DBFLUSH or close.
uint32_t Flush(Database& db) {
    if (!db.header_changed) return kFileOk;
    const uint32_t e = db.file.WriteHeader(db.layout);
    if (e == kFileOk) db.header_changed = false;
    return e;
}

// Empties a slot, writing back its header; a failed write is a file error.
void CloseSlot(Machine& m, int slot) {
    DatabaseSlots& s = Slots(m);
    if (!s.slots[slot]) return;
    if (uint32_t e = Flush(*s.slots[slot]); e != kFileOk) interp::SetFileError(m, e);
    // Clearing current before the reset keeps DBENTRY and the other readers from reaching a freed
    // table.
    if (s.current == s.slots[slot].get()) s.current = nullptr;
    s.slots[slot].reset();
}

// Reads record n into the buffer. A number past the records leaves buffer and current
// record as they were. False (file error and stop flag set) when the read failed.
bool ReadRecord(Machine& m, Database& db, int64_t n) {
    // valid drops to false before anything else, so a number past the records reads as an invalid
    // record (DBVALID 0) while the buffer keeps its old bytes.
    db.valid = false;
    // Numbers below 1 read the first record.
    if (n < 1) n = 1;
    // RecordCount is the count in the layout's header, which appends raise, so records appended
    // since opening can be read.
    if (n > db.layout.RecordCount()) return true;
    db.current = static_cast<int32_t>(n);
    db.position = db.layout.RecordPosition(static_cast<uint32_t>(n));
    uint32_t error = 0;
    if (!db.file.ReadAt(db.position, db.buffer.data(), db.layout.record_size, error)) {
        FailWithFileError(m, error);
        return false;
    }
    db.valid = db.buffer[0] == dbase::kValidMark;
    return true;
}

void OpOpenDbank(Machine& m) {
    const std::string name = ReadPrefixedName(m);
    const int32_t slot = interp::ReadInt(m);
    // An out-of-range slot stops the run. A good slot is emptied first, flushing the table it
    // held, even when the new open then fails.
    if (slot < 1 || slot > kDatabaseSlots) {
        interp::SetRuntimeError(m, progfile::kErrDbIndex);
        interp::Stop(m);
        return;
    }
    CloseSlot(m, slot);
    auto db = std::make_unique<Database>();
    {
        // source turns the name into a host path and a window (start, size, linked). The table
        // opens its own descriptor on that window, and source goes out of scope when the block
        // ends.
        ReadFile source;
        if (!OpenForReading(m, name, source)) {
            interp::Stop(m);
            return;
        }
        if (uint32_t e =
                db->file.Open(source.host_path(), source.start(), source.Size(), source.linked());
            e != kFileOk) {
            FailWithFileError(m, e);
            return;
        }
    }
    dbase::Problem p;
    {
        // The shared lock keeps other interpreters' appends from changing the file while the
        // layout is read. TableSource refuses reads beyond its size.
        dbase::TableFile::SharedLock lock(db->file);
        dbase::TableSource table(db->file);
        p = dbase::ReadLayout(table, db->layout);
    }
    // Either error of the Problem may be set, and both are reported before the run stops.
    if (p) {
        if (p.runtime_error) interp::SetRuntimeError(m, p.runtime_error);
        if (p.file_error) interp::SetFileError(m, p.file_error);
        interp::Stop(m);
        return;
    }
    // The 16 spare bytes behind the record hold the end mark that WRITEDBENTRY puts at record_size
    // for an append.
    db->buffer.assign(static_cast<size_t>(db->layout.record_size) + 16, 0);
    // DBCTR and READDBNEW's search limit keep this count for as long as the slot holds the table.
    db->count_at_open = db->layout.RecordCount();
    db->position = db->layout.header_size;
    DatabaseSlots& s = Slots(m);
    // A newly opened table becomes the current database.
    s.current = db.get();
    s.current_slot = slot;
    s.slots[slot] = std::move(db);
}

void OpCloseDbank(Machine& m) {
    const int32_t slot = interp::ReadInt(m);
    DatabaseSlots& s = Slots(m);
    // Unknown or empty slots are ignored without an error.
    if (slot < 1 || slot > kDatabaseSlots || !s.slots[slot]) return;
    CloseSlot(m, slot);
    s.current = nullptr;
}

void OpDbank(Machine& m) {
    const int32_t slot = interp::ReadInt(m);
    // An empty slot in range makes current null, so the next database command fails with 501.
    if (slot < 1 || slot > kDatabaseSlots) return;
    DatabaseSlots& s = Slots(m);
    s.current = s.slots[slot].get();
    s.current_slot = slot;
}

void OpReadDbEntry(Machine& m) {
    Database* db = Current(m);
    if (!db) return;
    ReadRecord(m, *db, interp::ReadInt(m));
}

void OpReadDbNew(Machine& m) {
    Database* db = Current(m);
    if (!db) return;
    const int64_t start = interp::ReadInt(m);
    const int32_t number = interp::ReadInt(m);
    CountedString text;
    interp::ReadString(m, text);
    const dbase::Field* f = FieldOf(*db, number);
    // An unknown field number stops the run without setting an error code.
    if (!f) {
        interp::Stop(m);
        return;
    }
    // current is set one below start, clamped to int32, and each pass reads the next record. For
    // start 1 on a table of 3, records 1, 2 and 3 are read; with no match, current ends at 3 with
    // record 3 in the buffer.
    int64_t current = start - 1;
    db->current = static_cast<int32_t>(interp::ClampInt(current, INT32_MIN, INT32_MAX));
    do {
        // ReadRecord does not move current past the records, so a start past the end makes one
        // pass. The loop stops at count_at_open, so records appended after opening are not
        // searched.
        if (!ReadRecord(m, *db, static_cast<int64_t>(db->current) + 1)) return;
        // Only records not marked deleted can match. FieldMatches compares over the shorter
        // length, so text "SMI" matches a field "SMITH     ", and empty text matches the first
        // valid record.
        if (db->valid && dbase::FieldMatches(CharsOf(*db, *f), text.view())) return;
    } while (static_cast<int64_t>(db->current) < db->count_at_open);
}

void OpGetDbVar(Machine& m) {
    Database* db = Current(m);
    if (!db) return;
    const int32_t number = interp::ReadInt(m);
    const interp::Ref ref = interp::ReadRef(m);
    const dbase::Field* f = FieldOf(*db, number);
    int32_t value = 0;
    // Only numeric fields convert. A text that does not parse, or an unknown field, stops the run.
    // A blank field gives 0, and " 12.7" gives 13.
    if (!f || f->type != 'N' || !dbase::NumericValue(CharsOf(*db, *f), value)) {
        interp::Stop(m);
        return;
    }
    StoreResult(m, value, ref);
}

void OpGetDbLine(Machine& m) {
    Database* db = Current(m);
    if (!db) return;
    const int32_t number = interp::ReadInt(m);
    const interp::Ref ref = interp::ReadRef(m);
    const dbase::Field* f = FieldOf(*db, number);
    // Any field type is read as text, trimmed of blanks and control bytes at both ends. An unknown
    // field number stores empty text.
    StoreText(m, f ? dbase::TrimmedText(CharsOf(*db, *f)) : std::string_view(), ref);
}

void OpSetDbLine(Machine& m) {
    Database* db = Current(m);
    if (!db) return;
    const int32_t number = interp::ReadInt(m);
    CountedString text;
    interp::ReadString(m, text);
    const dbase::Field* f = FieldOf(*db, number);
    if (!f || !HoldsText(*f)) {
        interp::Stop(m);
        return;
    }
    // Only the buffer changes: the text is cut or space-padded to the field's length, and the
    // buffer's mark is set to valid. WRITEDBENTRY puts the record into the file.
    dbase::StoreText(*f, db->buffer.data(), text.view());
}

void OpSetDbDate(Machine& m) {
    Database* db = Current(m);
    if (!db) return;
    const int32_t number = interp::ReadInt(m);
    const int32_t day = interp::ReadInt(m);
    const int32_t month = interp::ReadInt(m);
    const int32_t year = interp::ReadInt(m);
    const dbase::Field* f = FieldOf(*db, number);
    if (!f || f->type != 'D') {
        interp::Stop(m);
        return;
    }
    // Day 7, month 3, year 24 become "20240307". The values are not checked, and text longer than
    // the field is cut to its length.
    dbase::StoreText(*f, db->buffer.data(), dbase::DateChars(day, month, year));
}

void OpSetDbValid(Machine& m) {
    Database* db = Current(m);
    if (!db) return;
    db->valid = interp::ReadInt(m) != 0;
    // The buffer's mark byte follows, so the next WRITEDBENTRY writes the record as deleted or
    // valid.
    db->buffer[0] = db->valid ? dbase::kValidMark : dbase::kDeletedMark;
}

// The date of the last update, stamped on the first write after opening.
void StampDate(Machine& m, Database& db) {
    // Without a clock the date stays as it was read.
    if (!m.clock) return;
    const platform::LocalDateTime t = m.clock->LocalTime();
    // The year byte holds years since 2000, clamped to 0..255.
    const int year = t.year - 2000;
    db.layout.header[1] = static_cast<uint8_t>(year < 0 ? 0 : year > 255 ? 255 : year);
    db.layout.header[2] = static_cast<uint8_t>(t.month);
    db.layout.header[3] = static_cast<uint8_t>(t.day);
}

void OpWriteDbEntry(Machine& m) {
    Database* db = Current(m);
    if (!db) return;
    int64_t n = interp::ReadInt(m);
    // Numbers below 1 or past the header's count append. On a table of 10 records, writing 0 or 11
    // adds a new record behind the last one the file counts.
    const bool append = n < 1 || n > db->layout.RecordCount();
    // header_changed is false until the first write and again after each successful flush, so the
    // date is stamped then too. OpenForWriting returns at once when the file is already writable,
    // and it refuses a linked table.
    if (!db->header_changed) {
        StampDate(m, *db);
        if (uint32_t e = db->file.OpenForWriting(); e != kFileOk) {
            FailWithFileError(m, e);
            return;
        }
    }
    uint32_t e;
    if (append) {
        // The end mark goes into the spare bytes behind the record, so AppendRecord writes record
        // and mark in one piece.
        db->buffer[db->layout.record_size] = dbase::kEndOfData;
        e = db->file.AppendRecord(db->layout, db->buffer.data());
        if (e == kFileOk) {
            // AppendRecord has set the count to the new record's number, which also lies past
            // other interpreters' appends: with 10 counted here and 12 on file, n becomes 13.
            n = db->layout.RecordCount();
            ++db->appended;
        }
    } else {
        e = db->file.WriteRecord(db->layout, static_cast<uint32_t>(n), db->buffer.data());
    }
    if (e != kFileOk) {
        FailWithFileError(m, e);
        return;
    }
    // The written record becomes current, so DBENTRY reports an appended record's number.
    db->current = static_cast<int32_t>(interp::ClampInt(n, INT32_MIN, INT32_MAX));
    db->position = db->layout.RecordPosition(static_cast<uint32_t>(n));
    db->header_changed = true;
}

void OpGetDbFieldInfo(Machine& m) {
    Database* db = Current(m);
    if (!db) return;
    int32_t number = interp::ReadInt(m);
    const interp::Ref name = interp::ReadRef(m);
    const interp::Ref type = interp::ReadRef(m);
    const interp::Ref length = interp::ReadRef(m);
    const interp::Ref decimals = interp::ReadRef(m);
    const size_t fields = db->layout.fields.size();
    // A table without fields gives empty texts and zeros.
    if (fields == 0) {
        StoreText(m, {}, name);
        StoreText(m, {}, type);
        StoreResult(m, 0, length);
        StoreResult(m, 0, decimals);
        return;
    }
    // Numbers past either end give the nearest field.
    if (number < 1) number = 1;
    if (static_cast<size_t>(number) > fields) number = static_cast<int32_t>(fields);
    const dbase::Field& f = db->layout.fields[static_cast<size_t>(number) - 1];
    StoreText(m, dbase::ShownName(f), name);
    // The type letter comes back as a one-character text.
    StoreText(m, std::string_view(&f.type, 1), type);
    StoreResult(m, f.length, length);
    StoreResult(m, f.decimals, decimals);
}

void OpPrintDbLine(Machine& m) {
    Database* db = Current(m);
    if (!db) return;
    const int32_t x = interp::ReadInt(m);
    const int32_t y = interp::ReadInt(m);
    const dbase::Field* f = FieldOf(*db, interp::ReadInt(m));
    auto draw = State(m).display.draw_text;
    // Nothing is drawn for an unknown field, for a type other than C, D or N, or when no drawer is
    // set. Dates are drawn as YYYY.MM.DD.
    if (!f || !HoldsText(*f) || !draw) return;
    draw(m, x, y, dbase::ShownText(*f, CharsOf(*db, *f)));
}

void OpDbFlush(Machine& m) {
    Database* db = Current(m);
    if (!db) return;
    // Unlike a failed write, a failed flush sets the file error without stopping the run.
    if (uint32_t e = Flush(*db); e != kFileOk) interp::SetFileError(m, e);
}

}  // namespace

void RegisterDatabaseCommands(interp::DispatchTable& t) {
    static constexpr interp::CommandEntry kCommands[] = {
        {Op::OPENDBANK, OpOpenDbank},
        {Op::CLOSEDBANK, OpCloseDbank},
        {Op::DBANK, OpDbank},
        {Op::READDBENTRY, OpReadDbEntry},
        {Op::READDBNEW, OpReadDbNew},
        {Op::GETDBVAR, OpGetDbVar},
        {Op::GETDBLINE, OpGetDbLine},
        {Op::SETDBLINE, OpSetDbLine},
        {Op::SETDBDATE, OpSetDbDate},
        {Op::SETDBVALID, OpSetDbValid},
        {Op::WRITEDBENTRY, OpWriteDbEntry},
        {Op::GETDBFINFO, OpGetDbFieldInfo},
        {Op::PRINTDBLINE, OpPrintDbLine},
        {Op::DBFLUSH, OpDbFlush},
    };
    t.Register(kCommands);
}

void InstallDatabases(Machine& m) {
    // Each reader is a captureless function that looks up the current database at every read. The
    // variables therefore follow DBANK and read 0 when no table is current.
    auto reader = [&m](SysVar v) -> auto& {
        return m.system_variables[static_cast<size_t>(v)];
    };
    reader(SysVar::DBENTRY) = [](Machine& mm) {
        const Database* db = Slots(mm).current;
        return db ? db->current : 0;
    };
    reader(SysVar::DBCTR) = [](Machine& mm) {
        const Database* db = Slots(mm).current;
        // DBCTR is the count at opening; appends in this run do not raise it.
        return db ? static_cast<int32_t>(db->count_at_open) : 0;
    };
    reader(SysVar::DBVALID) = [](Machine& mm) {
        const Database* db = Slots(mm).current;
        return db && db->valid ? 1 : 0;
    };
    reader(SysVar::DBFIELDS) = [](Machine& mm) {
        const Database* db = Slots(mm).current;
        return db ? static_cast<int32_t>(db->layout.fields.size()) : 0;
    };
}

void ReleaseDatabases(Machine& m) {
    // Without data state there is nothing to close.
    if (!m.data) return;
    for (int slot = 1; slot <= kDatabaseSlots; ++slot)
        CloseSlot(m, slot);
    Slots(m).current = nullptr;
    // The readers are cleared so that no later read of a system variable reaches the released
    // slots.
    for (SysVar v : {SysVar::DBENTRY, SysVar::DBCTR, SysVar::DBVALID, SysVar::DBFIELDS})
        m.system_variables[static_cast<size_t>(v)] = nullptr;
}

}  // namespace korvel::data
