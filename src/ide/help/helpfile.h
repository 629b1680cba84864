// The IDE's context help: the help file KOR4HELP.HLP (written by docs/tools/build_help.py,
// layout described there) and the word under the editor cursor that F1 looks up.
//
// The file comes from outside the program, so every read is checked against its size: a
// damaged file gives message 1073, never a read out of bounds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::help {

inline constexpr char kHelpFileName[] = "KOR4HELP.HLP";
inline constexpr char kHelpPageName[] = "KOR4HELP.HTM";
inline constexpr char kDemoDirectory[] = "DEMOS";

// Message numbers and texts of the help's failures; shown with the title " Information ".
inline constexpr int kMsgWrongVersion = 1072;
inline constexpr int kMsgReadError = 1073;
inline constexpr int kMsgDemoNotFound = 1074;
inline constexpr char kMessageTitle[] = " Information ";
// The text of one of the three messages above, or an empty view.
std::string_view MessageText(int message);

struct Topic {
    std::string keyword;
    std::string text;  // Windows-1252, lines ended by LF
    std::string demo;  // file name of the demo program in DEMOS, or empty
};

class HelpFile {
  public:
    // Reads and checks a whole help file. A file larger than this is refused as
    // unreadable: the real one is well below a megabyte.
    static constexpr size_t kMaxFileSize = 16u << 20;

    static HelpFile Open(const std::string& path);
    static HelpFile FromBytes(std::vector<uint8_t> bytes);

    // 0 when the file was read and checked, else kMsgWrongVersion (a header of another
    // version or a size field that does not match the file) or kMsgReadError.
    int error() const { return error_; }
    bool ok() const { return error_ == 0; }

    size_t keyword_count() const { return keywords_.size(); }
    std::string_view keyword(size_t i) const;

    // The topic of a keyword (any letter case), or nothing when the file has none.
    std::optional<Topic> Find(std::string_view word) const;

  private:
    struct Entry {
        uint32_t name_offset;
        uint8_t name_length;
        uint32_t text_offset;
        uint16_t text_length;
    };

    std::vector<uint8_t> bytes_;
    std::vector<Entry> keywords_;
    int error_ = kMsgReadError;
};

// The word F1 looks up: the run of '@'..'Z' characters around `column` (0-based) of the
// line once it is upper-cased, taking the word that ends just before the column when the
// character at the column is not part of one (the cursor right after a word). Empty when
// there is no word there.
std::string WordUnderCursor(std::string_view line, size_t column);

// The full name of a topic's demo program in the DEMOS directory beside the help file,
// or nothing when the file does not exist (message kMsgDemoNotFound).
std::optional<std::string> DemoPath(const std::string& help_file_path, std::string_view demo);

}  // namespace korvel::help
