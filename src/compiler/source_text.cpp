#include "compiler/source_text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/codepage.h"

namespace korvel::compiler {

namespace {

// True when no byte has its top bit set: such a text reads the same in either encoding.
bool IsAscii(std::string_view text) {
    size_t i = 0;
    uint64_t high = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        high |= word;
    }
    for (; i < text.size(); ++i)
        high |= static_cast<uint8_t>(text[i]);
    return (high & 0x8080808080808080ull) == 0;
}

// Reads until the end of the file or until `size` bytes are in `buffer`; -1 on a read
// error (errno set).
ssize_t ReadUpTo(int fd, char* buffer, size_t size) {
    size_t filled = 0;
    while (filled < size) {
        const ssize_t n = ::read(fd, buffer + filled, size - filled);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        filled += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(filled);
}

}  // namespace

SourceText& SourceText::operator=(SourceText&& other) noexcept {
    if (this != &other) {
        Unmap();
        text_ = std::move(other.text_);
        map_ = other.map_;
        map_size_ = other.map_size_;
        size_ = other.size_;
        other.map_ = nullptr;
        other.map_size_ = other.size_ = 0;
    }
    return *this;
}

void SourceText::Unmap() {
    if (map_) ::munmap(map_, map_size_);
    map_ = nullptr;
    map_size_ = size_ = 0;
}

bool SourceText::ReadFile(const std::string& path, std::string& why) {
    Unmap();
    text_.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // open() accepts a directory; only reading it fails, with a less telling reason.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        why = path + " is a directory, not a source file";
        return false;
    }
    auto fail = [&] {
        why = "cannot read " + path + ": " + std::strerror(errno);
        ::close(fd);
        Unmap();
        text_.clear();
        return false;
    };
    auto too_large = [&] {
        why =
            path + " is larger than " + std::to_string(kMaxBytes >> 20) + " MiB; no source file is";
        ::close(fd);
        Unmap();
        text_.clear();
        return false;
    };
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxBytes) return too_large();
    // One byte more than the file's size, so a read that fills it shows the file grew.
    const size_t expected =
        S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 0;
    if (expected >= kMapFrom) {
        void* map = ::mmap(nullptr, expected, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (map != MAP_FAILED) {
            map_ = map;
            map_size_ = expected;
            const ssize_t n = ReadUpTo(fd, static_cast<char*>(map_), map_size_);
            if (n < 0) return fail();
            size_ = static_cast<size_t>(n);
            if (size_ == map_size_) {
                // Grown since fstat: the rest goes into a string.
                text_.assign(static_cast<const char*>(map_), size_);
                Unmap();
            }
        }
    }
    if (!map_) {
        size_t filled = text_.size();
        text_.resize(expected > filled ? expected : filled + 65536);
        for (;;) {
            const ssize_t n = ReadUpTo(fd, text_.data() + filled, text_.size() - filled);
            if (n < 0) return fail();
            filled += static_cast<size_t>(n);
            if (filled < text_.size()) break;
            if (text_.size() > kMaxBytes) return too_large();
            text_.resize(text_.size() * 2);
        }
        text_.resize(filled);
    }
    ::close(fd);
    ConvertIfUtf8();
    return true;
}

void SourceText::ConvertIfUtf8() {
    std::string_view text = view();
    if (IsAscii(text)) return;
    const bool bom = text.substr(0, 3) == "\xEF\xBB\xBF";
    if (bom) text.remove_prefix(3);
    if (!bom && !LooksLikeUtf8(text)) return;
    std::string converted = Utf8ToCp1252(text);
    Unmap();
    text_ = std::move(converted);
}

}  // namespace korvel::compiler
