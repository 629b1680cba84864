/*
 * Loads the help file whole into memory and checks its layout once, so that later lookups read
 * only ranges already proven to lie inside the kept bytes. Open reads and size-checks the file,
 * then FromBytes checks the header, the run of length-prefixed keyword names after it and the
 * index of text offsets and lengths that follows, keeping one Entry per keyword. Find scans those
 * entries for a case-blind match and cuts the topic's demo name and text out of the bytes.
 * WordUnderCursor and DemoPath supply the word F1 looks up and the path of a topic's demo.
 */
#include "ide/help/helpfile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "common/bytes.h"

namespace korvel::help {

namespace {

// Header layout as the checks below use it: 128 bytes, the version byte at offset 17 (just after
// kVersionOffset), a little-endian 32-bit file size at 18 and a 16-bit keyword count at 26. Each
// index entry is a 32-bit text offset and a 16-bit text length.
constexpr size_t kHeaderSize = 128;
constexpr size_t kVersionOffset = 16;
constexpr size_t kSizeOffset = 18;
constexpr size_t kCountOffset = 26;
constexpr size_t kIndexEntrySize = 6;
constexpr uint8_t kVersion = 4;
// Bytes of a topic text before its demo name: topic number, reserved, name length.
constexpr size_t kTopicPrefix = 5;

uint8_t UpperAscii(uint8_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

// Takes upper-cased input only: '@' and 'A'..'Z', so lower-case letters count once passed through
// UpperAscii, while digits and '_' end a word.
bool IsWordChar(uint8_t upper) {
    return upper >= '@' && upper <= 'Z';
}

}  // namespace

std::string_view MessageText(int message) {
    switch (message) {
        case kMsgWrongVersion:
            return "Wrong NORVA-Help Version.";
        case kMsgReadError:
            return "NORVA help file read error.";
        case kMsgDemoNotFound:
            return "Demo file not found.";
        default:
            return {};
    }
}

HelpFile HelpFile::Open(const std::string& path) {
    HelpFile file;
    // Each early return leaves error_ at its default, kMsgReadError: a missing file, not a regular
    // file, a file over kMaxFileSize, or a short read.
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) return file;
    struct stat st {};
    if (fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > kMaxFileSize)
        return file;
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    // An empty file skips fread and reaches FromBytes, which reports it as the wrong version.
    if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
        return file;
    // A file that grew since fstat is not the file whose size was checked.
    if (std::fgetc(f.get()) != EOF) return file;
    return FromBytes(std::move(bytes));
}

HelpFile HelpFile::FromBytes(std::vector<uint8_t> bytes) {
    HelpFile file;
    file.bytes_ = std::move(bytes);
    const std::vector<uint8_t>& b = file.bytes_;
    if (b.size() < kHeaderSize) {
        // Too short to hold the size field the version check compares: another format.
        file.error_ = kMsgWrongVersion;
        return file;
    }
    // The size field must equal the byte count exactly, so a truncated or padded file is reported
    // as another version, not as damaged.
    if (b[kVersionOffset + 1] != kVersion || LoadLE32(&b[kSizeOffset]) != b.size()) {
        file.error_ = kMsgWrongVersion;
        return file;
    }
    const size_t count = LoadLE16(&b[kCountOffset]);
    ByteReader r(b.data(), b.size());
    r.Seek(kHeaderSize);
    file.keywords_.reserve(count);
    // Keyword names come first, each a length byte and that many bytes; only their offset into
    // bytes_ is kept. An overrun or a zero-length name clears the list and leaves error_ at
    // kMsgReadError.
    for (size_t i = 0; i < count; ++i) {
        Entry e{};
        e.name_length = r.U8();
        e.name_offset = static_cast<uint32_t>(r.pos());
        r.Skip(e.name_length);
        if (!r.ok() || e.name_length == 0) {
            file.keywords_.clear();
            return file;
        }
        file.keywords_.push_back(e);
    }
    // All count index entries must fit in what is left before any of them is read.
    if (r.remaining() < count * kIndexEntrySize) {
        file.keywords_.clear();
        return file;
    }
    for (Entry& e : file.keywords_) {
        e.text_offset = r.U32();
        e.text_length = r.U16();
        // Comparing text_length with the size minus the offset, not offset plus length with the
        // size, cannot overflow. Byte 4 of a text is its demo name length and must fit after the
        // 5-byte prefix: a length of 20 with byte 4 equal to 6 leaves 9 bytes of help text.
        if (!r.ok() || e.text_offset > b.size() || e.text_length > b.size() - e.text_offset ||
            e.text_length < kTopicPrefix || b[e.text_offset + 4] > e.text_length - kTopicPrefix) {
            file.keywords_.clear();
            return file;
        }
    }
    // Reached only when every entry passed, so Find may index bytes_ without further checks.
    file.error_ = 0;
    return file;
}

std::string_view HelpFile::keyword(size_t i) const {
    if (i >= keywords_.size()) return {};
    const Entry& e = keywords_[i];
    return {reinterpret_cast<const char*>(bytes_.data() + e.name_offset), e.name_length};
}

std::optional<Topic> HelpFile::Find(std::string_view word) const {
    // Names are stored with a one-byte length, so a longer word cannot match. Keywords are tried
    // in file order and the first case-blind match wins.
    if (!ok() || word.empty() || word.size() > 255) return std::nullopt;
    for (size_t i = 0; i < keywords_.size(); ++i) {
        std::string_view k = keyword(i);
        if (k.size() != word.size() ||
            !std::equal(k.begin(), k.end(), word.begin(), [](char a, char b) {
                return UpperAscii(static_cast<uint8_t>(a)) == UpperAscii(static_cast<uint8_t>(b));
            }))
            continue;
        const Entry& e = keywords_[i];
        const char* text = reinterpret_cast<const char*>(bytes_.data() + e.text_offset);
        // Checked at load time to be at most text_length - 5.
        const size_t demo_length = static_cast<uint8_t>(text[4]);
        Topic t;
        t.keyword = std::string(k);
        t.demo.assign(text + kTopicPrefix, demo_length);
        t.text.assign(text + kTopicPrefix + demo_length,
                      e.text_length - kTopicPrefix - demo_length);
        return t;
    }
    return std::nullopt;
}

std::string WordUnderCursor(std::string_view line, size_t column) {
    auto at = [&](size_t i) { return IsWordChar(UpperAscii(static_cast<uint8_t>(line[i]))); };
    // Example: in "PRINT x" column 5 is the blank; the 'T' before it makes pos 4 and the word
    // "PRINT". A column past the end is treated as the end.
    size_t pos = std::min(column, line.size());
    if (pos == line.size() || !at(pos)) {
        if (pos == 0 || !at(pos - 1)) return {};
        --pos;
    }
    size_t begin = pos, end = pos + 1;
    while (begin > 0 && at(begin - 1))
        --begin;
    while (end < line.size() && at(end))
        ++end;
    std::string word(line.substr(begin, end - begin));
    for (char& c : word)
        c = static_cast<char>(UpperAscii(static_cast<uint8_t>(c)));
    return word;
}

std::optional<std::string> DemoPath(const std::string& help_file_path, std::string_view demo) {
    // A demo name is a plain file name: nothing that leaves the DEMOS directory.
    if (demo.empty() || demo.find('/') != std::string_view::npos ||
        demo.find('\\') != std::string_view::npos || demo == "." || demo == "..")
        return std::nullopt;
    // Without a '/' the help file path has no directory part, giving the relative path "DEMOS/"
    // followed by the name.
    const size_t slash = help_file_path.rfind('/');
    std::string path =
        slash == std::string::npos ? std::string() : help_file_path.substr(0, slash + 1);
    path += kDemoDirectory;
    path += '/';
    path += demo;
    struct stat st {};
    // Only an existing regular file counts; a directory of that name gives nothing.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return path;
}

}  // namespace korvel::help
