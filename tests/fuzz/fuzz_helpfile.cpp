// Help files: read and checked, every keyword looked up, and the input taken as an editor
// line for the word under the cursor. A file that passes the checks must give every
// keyword it lists a topic; the word found must be made of '@'..'Z' only.
#include <cstdint>
#include <string>
#include <vector>

#include "ide/help/helpfile.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using korvel::help::HelpFile;
    HelpFile file = HelpFile::FromBytes(std::vector<uint8_t>(data, data + size));
    if (file.ok()) {
        for (size_t i = 0; i < file.keyword_count(); ++i) {
            const std::string keyword(file.keyword(i));
            auto topic = file.Find(keyword);
            if (!topic) Fail("listed keyword %s has no topic", keyword.c_str());
            if (topic->text.size() + topic->demo.size() > size) Fail("topic larger than the file");
        }
    } else if (file.error() != korvel::help::kMsgWrongVersion &&
               file.error() != korvel::help::kMsgReadError) {
        Fail("unexpected message %d", file.error());
    }
    const std::string_view line(reinterpret_cast<const char*>(data), size < 512 ? size : 512);
    for (size_t column : {size_t{0}, line.size() / 2, line.size(), line.size() + 3}) {
        for (char c : korvel::help::WordUnderCursor(line, column)) {
            if (c < '@' || c > 'Z') Fail("word under the cursor holds 0x%02x", c & 0xFF);
        }
    }
    return 0;
}
