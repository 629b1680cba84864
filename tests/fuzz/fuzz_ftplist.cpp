// FTP LIST answers as servers send them: parsed into entries, then built into the
// lister's list with flags and masks taken from the input, and drained in both orders.
// Entries must keep their names whole and in range, and the list must end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "inetlib/ftplist.h"
#include "support.h"

namespace inet = korvel::inet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks the flags, the text up to the first NUL (if any) the masks.
    const uint32_t flags = size ? static_cast<uint32_t>(data[0]) << 1 : 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!text.empty()) text.remove_prefix(1);
    std::string_view masks = "*.*";
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos && nul < 64) {
        masks = text.substr(0, nul);
        text.remove_prefix(nul + 1);
    }
    const auto entries = inet::ParseFtpListing(text, 2024, 6);
    for (const inet::FtpEntry& e : entries) {
        if (e.name.empty()) Fail("an entry without a name");
        if (e.name.find('\n') != std::string::npos) Fail("a name ran over its line");
        if (e.month < 1 || e.month > 12 || e.day < 1 || e.day > 31) Fail("a date out of range");
        if (e.hour < 0 || e.hour > 23 || e.minute < 0 || e.minute > 59) Fail("a time out of range");
    }
    inet::FtpDirectoryList list;
    const int32_t count = list.Build(entries, masks, flags);
    std::string entry;
    int32_t found = 0, sorted = 0;
    while (list.Next(entry))
        ++found;
    std::string last;
    while (list.NextSorted(entry)) {
        if (sorted > 0 && !(last < entry)) Fail("sorted order went backwards");
        last = entry;
        ++sorted;
    }
    if (found != count || sorted > count) Fail("the list delivered more than it holds");
    return 0;
}
