// dBase III tables without the machine: the header and field descriptors checked against
// the bytes that hold them, the field texts of a record, and the table file on disk with
// its locked, crash-safe writes. The database commands (dbase.cpp) are built on this; the
// fuzzer and the benchmark use it directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "progfile/source.h"

namespace korvel::data::dbase {

inline constexpr size_t kHeaderBytes = 32;
inline constexpr size_t kDescriptorBytes = 32;
inline constexpr size_t kMaxDescriptorArea = 8192;
inline constexpr uint8_t kValidMark = ' ';
inline constexpr uint8_t kDeletedMark = '*';
inline constexpr uint8_t kEndOfData = 26;

struct Field {
    std::array<char, 11> name{};  // NUL-padded as in the file
    char type = 0;
    uint8_t length = 0;
    uint8_t decimals = 0;
    uint32_t offset = 0;  // within the record, counted from the byte after the deletion mark
};

// The table as its header describes it. `header` is kept as read (its count and date are
// what a flush writes back); the descriptors themselves are never written.
struct Layout {
    std::array<uint8_t, kHeaderBytes> header{};
    std::vector<Field> fields;
    uint16_t header_size = 0;
    uint16_t record_size = 0;

    uint32_t RecordCount() const;
    void SetRecordCount(uint32_t count);
    // Byte position of record n (from 1) relative to the start of the table.
    uint64_t RecordPosition(uint32_t n) const {
        return header_size + static_cast<uint64_t>(n - 1) * record_size;
    }
};

// How a table was refused: a runtime error number (500 not dBase III or damaged, 502 too
// many fields) or a file error; both 0 when it was accepted.
struct Problem {
    uint32_t runtime_error = 0;
    uint32_t file_error = 0;
    explicit operator bool() const { return runtime_error != 0 || file_error != 0; }
};

// Reads and checks the header and descriptors at the start of `source`. Sizes that do not
// fit the bytes available (a header longer than the source, records past its end, a field
// running past the record) are refused as not a dBase III table, so nothing later reads
// outside the table.
Problem ReadLayout(progfile::ByteSource& source, Layout& out);

// The characters of field `index` (from 0) in a record buffer laid out as `layout` says.
inline std::string_view FieldChars(const Layout& layout, const uint8_t* record, size_t index) {
    const Field& f = layout.fields[index];
    return {reinterpret_cast<const char*>(record) + 1 + f.offset, f.length};
}

// A field's text as programs get it: blanks and control characters cut from both ends.
std::string_view TrimmedText(std::string_view chars);

// The value of a numeric field's characters rounded to the nearest integer (ties to
// even); false when they are not a decimal number. Blank characters give 0.
bool NumericValue(std::string_view chars, int32_t& out);

// Puts `text` into the field of a record buffer, cut or padded with blanks to the field
// length, and marks the record valid.
void StoreText(const Field& field, uint8_t* record, std::string_view text);

// The characters of a date field for a day, month and year (years below 100 are taken as
// 20xx): the year in decimal, then month and day with two digits each.
std::string DateChars(int32_t day, int32_t month, int32_t year);

// The text a field shows on screen: a date field as YYYY.MM.DD, other fields as stored.
std::string ShownText(const Field& field, std::string_view chars);

// The field name as programs get it: 11 characters, NULs shown as blanks.
std::string ShownName(const Field& field);

// Whether a record's field matches a search text: the whole field against the text cut to
// the field length, or the field's first characters against a shorter text.
bool FieldMatches(std::string_view field, std::string_view text);

// The table file. Reads go by position inside the table's bytes (a window of the host
// file for a table linked into a program file). Writes take an exclusive fcntl lock, so
// interpreters sharing a file never interleave records, and are ordered so that a crash
// at any point leaves a file whose header counts only records written in full.
class TableFile {
  public:
    TableFile() = default;
    ~TableFile();
    TableFile(const TableFile&) = delete;
    TableFile& operator=(const TableFile&) = delete;

    // Opens the host file read-only with the table `start` bytes in; a linked table is
    // bounded by `window`, a plain one reaches to the end of the file as it grows. Returns
    // 0 or the file error.
    uint32_t Open(const std::string& host_path, uint64_t start, uint64_t window, bool linked);
    bool is_open() const { return fd_ >= 0; }
    bool writable() const { return writable_; }
    // Bytes of the table available now.
    uint64_t Size() const;
    // Small reads are served from a read-ahead block, so reading a table record by record
    // costs one system call per block, not per record. This process's writes drop the
    // block; another process's changes to records inside it show at the next block.
    bool ReadAt(uint64_t offset, void* dst, size_t size, uint32_t& file_error);

    // Opens the file again for reading and writing. A linked table is refused (its bytes
    // lie inside a program file, which a write must never change): file error 5.
    uint32_t OpenForWriting();
    // Writes record n (from 1) of `layout`'s size in place.
    uint32_t WriteRecord(const Layout& layout, uint32_t n, const uint8_t* record);
    // Appends the record after the last one the file's header counts now (another process
    // may have appended since this table was opened), followed by the end mark, makes it
    // durable, and only then counts it in the file's header (with `layout`'s date bytes).
    // `layout`'s count becomes the new count, which is the record's number.
    uint32_t AppendRecord(Layout& layout, const uint8_t* record_with_end_mark);
    // Writes the 32 header bytes; the count written is never below what the file's header
    // holds now. Then makes the table durable.
    uint32_t WriteHeader(Layout& layout);

  private:
    class Lock;

  public:
    // While it lives, no other process appends or rewrites the header: a table's size and
    // its header are read as one state (an append grows the file before it counts the
    // record). Nothing for a linked table, which never changes.
    class SharedLock {
      public:
        explicit SharedLock(TableFile& file);
        ~SharedLock();
        SharedLock(const SharedLock&) = delete;
        SharedLock& operator=(const SharedLock&) = delete;

      private:
        std::unique_ptr<Lock> lock_;
    };

  private:
    bool ReadDirect(uint64_t offset, void* dst, size_t size, size_t& done, uint32_t& file_error);
    uint32_t ReadFileCount(uint32_t& count);
    uint32_t WriteAll(uint64_t offset, const void* data, size_t size);

    int fd_ = -1;
    std::string host_path_;
    uint64_t start_ = 0;
    uint64_t window_ = 0;
    bool linked_ = false;
    bool writable_ = false;
    std::vector<uint8_t> block_;
    uint64_t block_at_ = 0;
    size_t block_size_ = 0;
};

// A ByteSource over a table file, for ReadLayout.
class TableSource final : public progfile::ByteSource {
  public:
    explicit TableSource(TableFile& file) : file_(file), size_(file.Size()) {}
    uint64_t Size() const override { return size_; }
    bool ReadAt(uint64_t offset, void* dst, size_t size, uint32_t& file_error) override;

  private:
    TableFile& file_;
    uint64_t size_;
};

}  // namespace korvel::data::dbase
