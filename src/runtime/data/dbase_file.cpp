/*
 * Reads and writes dBase III tables at the byte level. ReadLayout checks the fixed header and the
 * field descriptors against the source's size and builds the Layout that gives every field its
 * offset in the record; the text helpers convert field bytes to and from program values. TableFile
 * reads through a POSIX descriptor relative to a start offset, stays within the window of a table
 * linked inside a program file, and serves small reads from a read-ahead block. Writes need
 * OpenForWriting first. Each write takes an exclusive fcntl lock, and an append takes the record
 * count from disk under that lock, syncs the record and only then counts it in the header.
 */
#include "runtime/data/dbase_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/bytes.h"
#include "common/file_error.h"
#include "progfile/runtime_errors.h"

namespace korvel::data::dbase {

namespace {

// Header offsets of the 32-bit little-endian record count, the 16-bit header size and the 16-bit
// record size. The three offsets below lie within one field descriptor.
constexpr size_t kCountAt = 4;
constexpr size_t kHeaderSizeAt = 8;
constexpr size_t kRecordSizeAt = 10;
constexpr size_t kTypeAt = 11;
constexpr size_t kLengthAt = 16;
constexpr size_t kDecimalsAt = 17;
// Reads of at least half this size bypass the read-ahead block.
constexpr size_t kReadAhead = 64 * 1024;
// Version, date and record count: what an append changes in the header.
constexpr size_t kCountedHeaderBytes = 8;

// A refusal carries a runtime error and no file error.
Problem Refused(uint32_t runtime_error) {
    return Problem{runtime_error, 0};
}

// The unsigned comparison keeps bytes 0x80 and above, the Windows-1252 letters, from counting as
// blanks; NUL counts as one.
bool IsBlankOrControl(char c) {
    return static_cast<uint8_t>(c) <= ' ';
}

}  // namespace

uint32_t Layout::RecordCount() const {
    return LoadLE32(header.data() + kCountAt);
}

void Layout::SetRecordCount(uint32_t count) {
    StoreLE32(header.data() + kCountAt, count);
}

Problem ReadLayout(progfile::ByteSource& source, Layout& out) {
    // The layout is reset first. On failure it keeps whatever was read before the check that
    // failed.
    out = Layout{};
    uint32_t error = 0;
    if (!source.ReadAt(0, out.header.data(), kHeaderBytes, error)) return Problem{0, error};
    // The low four bits of the version byte must be 3.
    if ((out.header[0] & 0x0F) != 3) return Refused(progfile::kErrNotDbase);
    out.header_size = LoadLE16(out.header.data() + kHeaderSizeAt);
    out.record_size = LoadLE16(out.header.data() + kRecordSizeAt);
    if (out.header_size < kHeaderBytes) return Refused(progfile::kErrNotDbase);
    const size_t area = out.header_size - kHeaderBytes;
    // A descriptor area over kMaxDescriptorArea is refused as too many fields before anything is
    // allocated for it.
    if (area > kMaxDescriptorArea) return Refused(progfile::kErrDbTooManyFields);
    if (out.header_size > source.Size()) return Refused(progfile::kErrNotDbase);
    // Every record starts with its deletion mark.
    if (out.record_size == 0) return Refused(progfile::kErrNotDbase);

    std::vector<uint8_t> descriptors(area);
    if (area > 0 && !source.ReadAt(kHeaderBytes, descriptors.data(), area, error))
        return Problem{0, error};
    // The field count is header_size in whole descriptors, less one; a remainder short of a whole
    // descriptor is dropped.
    const size_t count = out.header_size / kDescriptorBytes - 1;
    out.fields.resize(count);
    uint32_t offset = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* d = descriptors.data() + i * kDescriptorBytes;
        Field& f = out.fields[i];
        std::memcpy(f.name.data(), d, f.name.size());
        f.type = static_cast<char>(d[kTypeAt]);
        f.length = d[kLengthAt];
        f.decimals = d[kDecimalsAt];
        // Fields lie back to back behind the deletion mark. A 16-byte record takes fields of 10
        // and 5 bytes (1 + 15) but refuses one byte more.
        f.offset = offset;
        offset += f.length;
        if (1 + static_cast<uint64_t>(offset) > out.record_size)
            return Refused(progfile::kErrNotDbase);
    }
    // The product is formed in 64 bits, so a huge count cannot wrap past the size check.
    const uint64_t records = static_cast<uint64_t>(out.RecordCount()) * out.record_size;
    if (out.header_size + records > source.Size()) return Refused(progfile::kErrNotDbase);
    return Problem{};
}

std::string_view TrimmedText(std::string_view chars) {
    size_t first = 0, end = chars.size();
    while (first < end && IsBlankOrControl(chars[first]))
        ++first;
    while (end > first && IsBlankOrControl(chars[end - 1]))
        --end;
    return chars.substr(first, end - first);
}

bool NumericValue(std::string_view chars, int32_t& out) {
    // Numbers stand right-aligned behind blanks; some writers pad with NULs instead.
    std::string_view text = TrimmedText(chars);
    if (text.empty()) {
        out = 0;
        return true;
    }
    // from_chars does not take a leading '+', so it is dropped here. Text that does not parse in
    // full, or that gives infinity or NaN, fails.
    if (text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return false;
    // nearbyint rounds in the current mode, to nearest with halves to even by default, so "12.7"
    // gives 13 and "2.5" gives 2. Values beyond int32 saturate, so "1e10" gives 2147483647.
    const double rounded = std::nearbyint(value);
    if (rounded >= 2147483647.0)
        out = 2147483647;
    else if (rounded <= -2147483648.0)
        out = -2147483647 - 1;
    else
        out = static_cast<int32_t>(rounded);
    return true;
}

void StoreText(const Field& field, uint8_t* record, std::string_view text) {
    uint8_t* place = record + 1 + field.offset;
    // Text longer than the field is cut, and shorter text is padded with spaces. Storing also
    // marks the record valid.
    const size_t n = text.size() < field.length ? text.size() : field.length;
    std::memcpy(place, text.data(), n);
    std::memset(place + n, ' ', field.length - n);
    record[0] = kValidMark;
}

std::string DateChars(int32_t day, int32_t month, int32_t year) {
    // Two-digit years count from 2000, so 7, 3, 24 give "20240307". The buffer holds any three
    // int32 values.
    if (year < 100) year += 2000;
    char text[48];
    std::snprintf(text, sizeof text, "%d%02d%02d", year, month, day);
    return text;
}

std::string ShownText(const Field& field, std::string_view chars) {
    // Only dates are reformatted, as "20240307" to "2024.03.07". A shorter date shows just the
    // parts it has, and other types come back untrimmed.
    if (field.type != 'D') return std::string(chars);
    std::string shown(chars.substr(0, 4));
    if (chars.size() > 4) shown.append(".").append(chars.substr(4, 2));
    if (chars.size() > 6) shown.append(".").append(chars.substr(6, 2));
    return shown;
}

std::string ShownName(const Field& field) {
    // The name keeps the array's full length, with NUL padding turned into spaces.
    std::string name(field.name.begin(), field.name.end());
    for (char& c : name) {
        if (c == '\0') c = ' ';
    }
    return name;
}

bool FieldMatches(std::string_view field, std::string_view text) {
    // The texts must be equal over the shorter length, so text longer than the field must begin
    // with the whole field.
    if (text.size() >= field.size()) return text.substr(0, field.size()) == field;
    return field.substr(0, text.size()) == text;
}

// --- the table file ----------------------------------------------------------------------

// An exclusive lock on the whole file for the life of the object. Open-file-description
// locks belong to this descriptor alone, so nothing else the process does with the file
// can drop them; kernels without them get the classic process lock. A file system that
// cannot lock at all still gets its writes (one interpreter alone is then still safe).
class TableFile::Lock {
  public:
    explicit Lock(int fd, short type = F_WRLCK) : fd_(fd) { Set(type); }
    ~Lock() { Set(F_UNLCK); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

  private:
    void Set(short type) {
        // The zeroed fields lock from offset 0 with length 0, which is the whole file, and give
        // l_pid 0 as open-file-description locks require.
        struct flock fl {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
#if defined(F_OFD_SETLKW)
        // A failure of the open-file-description lock other than EINVAL leaves the file unlocked.
        // EINVAL switches this object to the process lock, so the unlock in its destructor uses
        // the same kind.
        if (!classic_) {
            if (Call(F_OFD_SETLKW, fl) || errno != EINVAL) return;
            classic_ = true;
        }
#endif
        Call(F_SETLKW, fl);
    }
    bool Call(int command, struct flock& fl) {
        // A waiting call interrupted by a signal is retried.
        while (::fcntl(fd_, command, &fl) < 0) {
            if (errno != EINTR) return false;
        }
        return true;
    }

    int fd_;
    bool classic_ = false;
};

TableFile::~TableFile() {
    if (fd_ >= 0) ::close(fd_);
}

TableFile::SharedLock::SharedLock(TableFile& file)
    : lock_(file.fd_ >= 0 && !file.linked_ ? std::make_unique<Lock>(file.fd_, F_RDLCK) : nullptr) {}

TableFile::SharedLock::~SharedLock() = default;

uint32_t TableFile::Open(const std::string& host_path, uint64_t start, uint64_t window,
                         bool linked) {
    // A successful open resets write access and drops the read-ahead block; on failure fd_ is -1.
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return FileErrorFromErrno(errno);
    host_path_ = host_path;
    start_ = start;
    window_ = window;
    linked_ = linked;
    writable_ = false;
    block_size_ = 0;
    return kFileOk;
}

uint64_t TableFile::Size() const {
    // A linked table's size is its window. Otherwise it is the file's current size past start_, so
    // records appended by others are included.
    if (linked_) return window_;
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    return size > start_ ? size - start_ : 0;
}

bool TableFile::ReadDirect(uint64_t offset, void* dst, size_t size, size_t& done,
                           uint32_t& file_error) {
    auto* out = static_cast<uint8_t*>(dst);
    done = 0;
    // Offsets are relative to start_. End of file ends the loop early and still returns true, so
    // callers must compare done with size.
    while (done < size) {
        const ssize_t n =
            ::pread(fd_, out + done, size - done, static_cast<off_t>(start_ + offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            file_error = FileErrorFromErrno(errno);
            return false;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool TableFile::ReadAt(uint64_t offset, void* dst, size_t size, uint32_t& file_error) {
    // The check is written as size > window_ - offset so that the sum cannot overflow.
    if (linked_ && (offset > window_ || size > window_ - offset)) {
        file_error = kDiskReadError;
        return false;
    }
    // A hit needs the whole range inside the block. Writes and refills zero block_size_, so the
    // block holds only bytes read since the last write; it is not refreshed when other processes
    // write.
    if (offset >= block_at_ && offset - block_at_ <= block_size_ &&
        size <= block_size_ - (offset - block_at_)) {
        std::memcpy(dst, block_.data() + (offset - block_at_), size);
        return true;
    }
    size_t done = 0;
    // Large reads go straight into dst and leave the block as it was.
    if (size >= kReadAhead / 2) {
        if (!ReadDirect(offset, dst, size, done, file_error)) return false;
    } else {
        // Small reads refill the block from offset, capped at a linked table's window. Reading a
        // 100-byte record at 1000 also brings bytes up to 66535 into the block.
        uint64_t want = kReadAhead;
        if (linked_ && want > window_ - offset) want = window_ - offset;
        block_.resize(kReadAhead);
        // block_size_ is zeroed first so that a failed read leaves no stale block.
        block_size_ = 0;
        size_t got = 0;
        if (!ReadDirect(offset, block_.data(), static_cast<size_t>(want), got, file_error))
            return false;
        block_at_ = offset;
        block_size_ = got;
        done = got < size ? got : size;
        std::memcpy(dst, block_.data(), done);
    }
    // A short read, such as a range past the end of the file, is a disk read error.
    if (done < size) {
        file_error = kDiskReadError;
        return false;
    }
    return true;
}

uint32_t TableFile::OpenForWriting() {
    if (writable_) return kFileOk;
    if (linked_) return kFileAccessDenied;
    // The read-write descriptor is opened before the old one is closed, so a failed open keeps the
    // read-only descriptor in use.
    const int fd = ::open(host_path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return FileErrorFromErrno(errno);
    ::close(fd_);
    fd_ = fd;
    writable_ = true;
    return kFileOk;
}

uint32_t TableFile::WriteAll(uint64_t offset, const void* data, size_t size) {
    // Every write invalidates the read-ahead block.
    block_size_ = 0;
    const auto* in = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::pwrite(fd_, in + done, size - done, static_cast<off_t>(start_ + offset + done));
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes is taken as a disk write error instead of being retried forever.
        if (n <= 0) return n < 0 ? FileErrorFromErrno(errno) : kDiskWriteError;
        done += static_cast<size_t>(n);
    }
    return kFileOk;
}

uint32_t TableFile::ReadFileCount(uint32_t& count) {
    // Past the read-ahead block: another process may have counted records since.
    uint8_t bytes[4];
    size_t done = 0;
    uint32_t error = 0;
    if (!ReadDirect(kCountAt, bytes, sizeof bytes, done, error)) return error;
    if (done < sizeof bytes) return kDiskReadError;
    count = LoadLE32(bytes);
    return kFileOk;
}

uint32_t TableFile::WriteRecord(const Layout& layout, uint32_t n, const uint8_t* record) {
    if (!writable_) return kFileNotOpenForOutput;
    // An exclusive lock needs the read-write descriptor, hence the writable_ check first.
    Lock lock(fd_);
    return WriteAll(layout.RecordPosition(n), record, layout.record_size);
}

uint32_t TableFile::AppendRecord(Layout& layout, const uint8_t* record_with_end_mark) {
    if (!writable_) return kFileNotOpenForOutput;
    Lock lock(fd_);
    uint32_t on_file = 0;
    if (uint32_t e = ReadFileCount(on_file); e != kFileOk) return e;
    // The new record goes behind the larger of the file's count and the layout's count: with 10
    // counted here and 12 on file, it becomes record 13.
    const uint32_t last = on_file > layout.RecordCount() ? on_file : layout.RecordCount();
    // A count at the 32-bit maximum cannot grow.
    if (last == UINT32_MAX) return kDiskWriteError;
    const uint32_t n = last + 1;
    // Record and end mark are written together, which moves the end mark behind the new record.
    if (uint32_t e = WriteAll(layout.RecordPosition(n), record_with_end_mark,
                              static_cast<size_t>(layout.record_size) + 1);
        e != kFileOk)
        return e;
    // The record must be on disk before the header counts it.
    if (::fdatasync(fd_) != 0) return FileErrorFromErrno(errno);
    // The layout's count follows, so ReadRecord can then reach records that other interpreters
    // appended. Only the version, date and count bytes are written back.
    layout.SetRecordCount(n);
    return WriteAll(0, layout.header.data(), kCountedHeaderBytes);
}

uint32_t TableFile::WriteHeader(Layout& layout) {
    if (!writable_) return kFileNotOpenForOutput;
    Lock lock(fd_);
    uint32_t on_file = 0;
    if (uint32_t e = ReadFileCount(on_file); e != kFileOk) return e;
    // With 12 records on file and 10 here, the header is written with 12.
    if (on_file > layout.RecordCount()) layout.SetRecordCount(on_file);
    if (uint32_t e = WriteAll(0, layout.header.data(), kHeaderBytes); e != kFileOk) return e;
    // The sync puts date and count on disk before the lock is released on return.
    if (::fdatasync(fd_) != 0) return FileErrorFromErrno(errno);
    return kFileOk;
}

bool TableSource::ReadAt(uint64_t offset, void* dst, size_t size, uint32_t& file_error) {
    // Any range past size_ is refused before the table file is read, and the check is written so
    // that offset plus size cannot overflow.
    if (offset > size_ || size > size_ - offset) {
        file_error = kDiskReadError;
        return false;
    }
    return file_.ReadAt(offset, dst, size, file_error);
}

}  // namespace korvel::data::dbase
