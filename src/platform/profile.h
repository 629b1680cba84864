// Profile ("INI") files with the semantics of the Windows profile-string calls, used by
// READINISTRING/WRITEINISTRING, the IDE's "Korvel.ini" and the builder's ".KVP" files.
//
// Text is bytes (Windows-1252 as programs write it). Rules:
//  - "[name]" starts a section; "name=value" is a key inside the current section.
//    Section and key names compare case-insensitively under the Windows-1252 case rules;
//    blanks around names and values do not count.
//  - On read a value enclosed in matching double or single quotes loses them, as
//    GetPrivateProfileString does.
//  - Lines starting with ';' are comments; lines without '=' are not keys; both, like
//    every line a change does not touch, are written back exactly as they were,
//    including each line's own line end. Lines we add use the file's first line end
//    (CR LF for a new file or one without any).
//  - A section that appears twice counts as one: reads search the parts in file order,
//    deletions remove every part, a new key goes into the first part.
//  - A UTF-8 byte order mark at the start is kept and skipped.
//
// Every call reads the file afresh: profile files are small, and this way a change made
// by another process (the IDE, a second program) is always seen. Writes replace the whole
// file atomically: the new text goes to a temporary file in the same directory, which is
// flushed to disk and renamed over the old one, so a crash or a full disk never leaves a
// half-written profile. Paths are host paths; callers map program paths first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::platform {

// A profile file in memory. Use it directly to make several changes with one write.
class ProfileDocument {
  public:
    static ProfileDocument Parse(std::string_view bytes);
    std::string Serialize() const;

    // The value (trimmed, quotes removed), or nullopt when the key is absent.
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    // Names in file order as spelled in the file, each name once.
    std::vector<std::string> Sections() const;
    std::vector<std::string> Keys(std::string_view section) const;

    // Each returns whether the document changed.
    bool Set(std::string_view section, std::string_view key, std::string_view value);
    bool DeleteKey(std::string_view section, std::string_view key);
    bool DeleteSection(std::string_view section);

    bool Empty() const { return lines_.empty() && bom_.empty(); }

  private:
    struct Line {
        std::string text;  // without its line end
        std::string end;   // "\r\n", "\n", "\r", or "" for a last line without one
    };
    // Index range [begin, end) of each part of `section` (header line included).
    std::vector<std::pair<size_t, size_t>> SectionParts(std::string_view section) const;
    size_t SectionEnd(size_t header) const;

    std::string bom_;
    std::string newline_ = "\r\n";
    std::vector<Line> lines_;
};

// Reads (missing file, section or key: the default; an unreadable file counts as
// missing, as on Windows).
std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view default_value);
std::vector<std::string> ReadProfileSectionNames(const std::string& path);
std::vector<std::string> ReadProfileKeyNames(const std::string& path, std::string_view section);

// Changes. Results are file error codes (korvel::FileErrorFromErrno), 0 on success.
// A write creates the file, the section and the key as needed; deletions of something
// absent succeed without touching the file.
uint32_t WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                            std::string_view value);
uint32_t DeleteProfileKey(const std::string& path, std::string_view section, std::string_view key);
uint32_t DeleteProfileSection(const std::string& path, std::string_view section);

// The Win32 call shapes, for callers that pass "no section/key/value" through:
// GetPrivateProfileString with no section lists the section names, with no key the key
// names of the section, each name followed by '\0'.
std::string GetPrivateProfileString(std::optional<std::string_view> section,
                                    std::optional<std::string_view> key,
                                    std::string_view default_value, const std::string& path);
// WritePrivateProfileString: no value deletes the key, no key deletes the section, no
// section (the cache flush call) does nothing and succeeds.
uint32_t WritePrivateProfileString(std::optional<std::string_view> section,
                                   std::optional<std::string_view> key,
                                   std::optional<std::string_view> value, const std::string& path);

// Loads and atomically saves a document (for several changes in one write). Load gives
// an empty document and 0 for a missing file.
uint32_t LoadProfile(const std::string& path, ProfileDocument& out);
uint32_t SaveProfile(const std::string& path, const ProfileDocument& doc);

}  // namespace korvel::platform
