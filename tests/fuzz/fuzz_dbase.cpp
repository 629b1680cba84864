// dBase III tables: the header and descriptors checked by the reader, then every field of
// every record read as text, number and screen text. An accepted table must hold what its
// header promises, so no record or field read may fail; appending a record to it through
// the table file must leave a table the reader accepts again with one record more.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "progfile/source.h"
#include "runtime/data/dbase_file.h"
#include "support.h"

namespace {

namespace db = korvel::data::dbase;

// Records read per input; the rest of a big table adds nothing new.
constexpr uint32_t kMaxRecords = 2000;

void ReadEveryField(korvel::progfile::ByteSource& source, const db::Layout& layout) {
    std::vector<uint8_t> record(layout.record_size + 16u);
    const uint32_t count = layout.RecordCount() < kMaxRecords ? layout.RecordCount() : kMaxRecords;
    for (uint32_t n = 1; n <= count; ++n) {
        uint32_t error = 0;
        if (!source.ReadAt(layout.RecordPosition(n), record.data(), layout.record_size, error))
            Fail("record %u of an accepted table cannot be read (error %u)", n, error);
        for (size_t i = 0; i < layout.fields.size(); ++i) {
            const db::Field& f = layout.fields[i];
            if (1u + f.offset + f.length > layout.record_size) Fail("field %zu past the record", i);
            const std::string_view chars = db::FieldChars(layout, record.data(), i);
            const std::string_view text = db::TrimmedText(chars);
            if (text.size() > chars.size()) Fail("trimmed text longer than the field");
            int32_t value = 0;
            db::NumericValue(chars, value);
            db::ShownText(f, chars);
            if (!db::FieldMatches(chars, chars)) Fail("a field does not match itself");
            const std::string stored(text);
            db::StoreText(f, record.data(), stored);
            if (db::FieldChars(layout, record.data(), i).substr(0, stored.size()) != stored)
                Fail("stored text not read back");
        }
    }
}

void AppendThroughTheFile(const uint8_t* data, size_t size) {
    static const std::string dir = EnterPrivateDirectory("dbase");
    const std::string path = dir + "/TABLE.DBF";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) Fail("cannot write the table file");
    if (size && std::fwrite(data, 1, size, f) != size) Fail("cannot write the table file");
    std::fclose(f);

    db::TableFile file;
    if (file.Open(path, 0, 0, false) != 0) Fail("cannot open the table file");
    db::Layout layout;
    db::TableSource source(file);
    if (db::ReadLayout(source, layout)) Fail("file accepted differently from memory");
    if (layout.RecordCount() == UINT32_MAX) return;
    const uint32_t before = layout.RecordCount();
    std::vector<uint8_t> record(layout.record_size + 1u, ' ');
    record[layout.record_size] = db::kEndOfData;
    if (file.OpenForWriting() != 0 || file.AppendRecord(layout, record.data()) != 0 ||
        file.WriteHeader(layout) != 0)
        Fail("append to an accepted table failed");
    db::Layout again;
    db::TableSource grown(file);
    if (db::ReadLayout(grown, again)) Fail("table refused after an append");
    if (again.RecordCount() != before + 1) Fail("append not counted");
    ::unlink(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvel::progfile::MemorySource source({data, size});
    db::Layout layout;
    if (db::ReadLayout(source, layout)) return 0;
    if (layout.header_size + static_cast<uint64_t>(layout.RecordCount()) * layout.record_size >
        size)
        Fail("accepted records past the end");
    ReadEveryField(source, layout);
    AppendThroughTheFile(data, size);
    return 0;
}
