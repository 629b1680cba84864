// FTP directory listings: the LIST answer of a server (Unix "ls -l" or DOS/IIS lines)
// parsed into entries, and the lister's list built from them with its formatting rules.
// The answer is outside input: any byte sequence gives some entries (maybe none), never
// a crash; lines that fit no known layout are skipped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::inet {

struct FtpEntry {
    std::string name;
    bool directory = false;
    uint64_t size = 0;
    // The time as the server wrote it (no time-zone conversion); year 0 when unknown.
    int year = 0, month = 1, day = 1, hour = 0, minute = 0;
};

// `this_year` and `this_month` date the Unix lines that carry a time instead of a year:
// such a line is of the last twelve months.
std::vector<FtpEntry> ParseFtpListing(std::string_view text, int this_year, int this_month);

// Windows-style wildcard match ('*', '?'), letter case ignored for ASCII; "*.*" also
// matches names without a dot.
bool FtpMaskMatch(std::string_view mask, std::string_view name);

// Flag bits of the FTP lister.
inline constexpr uint32_t kFtpSize = 2;
inline constexpr uint32_t kFtpDate = 4;
inline constexpr uint32_t kFtpTime = 8;
inline constexpr uint32_t kFtpLongNames = 16;
inline constexpr uint32_t kFtpFiles = 32;
inline constexpr uint32_t kFtpDirectories = 64;

// The list of one ReadDir_Read: entries in found order (folders, then the files of each
// mask in turn), each the name followed by its details.
class FtpDirectoryList {
  public:
    // Builds the list from parsed entries; returns the entry count.
    int32_t Build(const std::vector<FtpEntry>& entries, std::string_view masks, uint32_t flags);
    // Next entry in found order; false when none is left.
    bool Next(std::string& out);
    // Next entry in ascending byte order, skipping any equal to the last one delivered.
    bool NextSorted(std::string& out);
    int32_t size() const { return static_cast<int32_t>(items_.size()); }

  private:
    std::vector<std::string> items_;
    size_t next_ = 0;
    std::string last_sorted_;
    bool sorted_started_ = false;
};

}  // namespace korvel::inet
