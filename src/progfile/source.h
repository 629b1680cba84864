// Random-access byte sources the program readers pull from: a file on disk (optionally a
// window of it, for programs bound behind an executable stub) or a memory buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvel::progfile {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Total bytes available.
    virtual uint64_t Size() const = 0;
    // Reads exactly `size` bytes at `offset`; on failure returns false with a DOS-style
    // file error code (a read past the end is a disk read error, 100).
    virtual bool ReadAt(uint64_t offset, void* dst, size_t size, uint32_t& file_error) = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const uint8_t> data) : data_(data) {}
    uint64_t Size() const override { return data_.size(); }
    bool ReadAt(uint64_t offset, void* dst, size_t size, uint32_t& file_error) override;

private:
    std::span<const uint8_t> data_;
};

class FileSource final : public ByteSource {
public:
    FileSource() = default;
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // Opens a host path read-only; returns the DOS-style file error (0 on success).
    uint32_t Open(const std::string& host_path);
    bool is_open() const { return fd_ >= 0; }
    uint64_t Size() const override { return size_; }
    bool ReadAt(uint64_t offset, void* dst, size_t size, uint32_t& file_error) override;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

// A window [base, end of source) of another source, with offsets relative to base:
// the program inside a standalone executable starts at the stub's length.
class OffsetSource final : public ByteSource {
public:
    OffsetSource(ByteSource& inner, uint64_t base) : inner_(inner), base_(base) {}
    uint64_t Size() const override { return inner_.Size() > base_ ? inner_.Size() - base_ : 0; }
    bool ReadAt(uint64_t offset, void* dst, size_t size, uint32_t& file_error) override;

private:
    ByteSource& inner_;
    uint64_t base_;
};

}  // namespace korvel::progfile
