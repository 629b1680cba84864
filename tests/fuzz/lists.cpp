// String list text: the lines of a loaded file and of pasted clipboard text. Every
// element fits the 255-character limit and holds no line end, a file's lines keep every
// other byte in order, and lines written back as a file load as they were (a full line's
// line end starting an empty line of its own).
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/data/lists.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using korvel::data::kMaxListText;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    korvel::data::StringList file;
    korvel::data::SplitFileLines(text, file.items);
    std::string kept;
    for (const std::string& line : file.items) {
        if (line.size() > kMaxListText) Fail("file line longer than 255");
        if (line.find_first_of("\r\n") != std::string::npos) Fail("file line holds a line end");
        kept += line;
    }
    std::string expected;
    for (char c : text)
        if (c != '\r' && c != '\n') expected.push_back(c);
    if (kept != expected) Fail("file lines lost or changed bytes");

    std::vector<std::string> again;
    korvel::data::SplitFileLines(korvel::data::ClipboardText(file), again);
    std::vector<std::string> want;
    for (const std::string& line : file.items) {
        want.push_back(line);
        if (line.size() == kMaxListText) want.emplace_back();
    }
    if (again != want) Fail("saved lines do not load as they were");

    std::vector<std::string> pasted;
    korvel::data::SplitClipboardText(text, pasted);
    if (pasted.empty()) Fail("pasting gives no line at all");
    for (const std::string& line : pasted) {
        if (line.size() > kMaxListText) Fail("pasted line longer than 255");
        for (char c : line) {
            const auto u = static_cast<uint8_t>(c);
            if (u == '\r' || (u >= 1 && u <= 12) || u == 0) Fail("pasted line holds a control");
        }
    }
    return 0;
}
