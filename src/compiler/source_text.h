// Source files in memory: read once per compilation, held while both passes run.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel::compiler {

// The text of one source. Large files are read into pages mapped for them alone and
// filled in one call: faulting in fresh heap pages one by one costs more than the read
// itself. Other texts (small files, texts from a read hook, converted texts) are held in
// a string.
class SourceText {
  public:
    SourceText() = default;
    explicit SourceText(std::string text) : text_(std::move(text)) {}
    SourceText(SourceText&& other) noexcept { *this = std::move(other); }
    SourceText& operator=(SourceText&& other) noexcept;
    SourceText(const SourceText&) = delete;
    SourceText& operator=(const SourceText&) = delete;
    ~SourceText() { Unmap(); }

    std::string_view view() const {
        return map_ ? std::string_view(static_cast<const char*>(map_), size_) : text_;
    }

    // Reads the file at `path` whole. Sources are Windows-1252; a text saved by a UTF-8
    // editor (with or without a byte order mark) is converted. On failure `why` says in
    // plain words what went wrong, with the system's reason.
    bool ReadFile(const std::string& path, std::string& why);

    // Files from this size on are read into their own pages.
    static constexpr size_t kMapFrom = 64 * 1024;
    // Largest source file read: 65535 lines of 255 characters and their line ends, with
    // room to spare. A name that leads to an endless stream (/dev/zero) stops here.
    static constexpr size_t kMaxBytes = size_t{32} << 20;

  private:
    void Unmap();
    void ConvertIfUtf8();

    std::string text_;
    void* map_ = nullptr;
    size_t map_size_ = 0;
    size_t size_ = 0;
};

}  // namespace korvel::compiler
