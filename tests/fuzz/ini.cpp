// Profile (INI) text: parsed, queried and written back. Lines a change does not touch are
// written back exactly, so text parsed and serialised unchanged comes back byte for byte,
// and a value set is read back as set.
#include <cstdint>
#include <string>

#include "platform/profile.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = korvel::platform::ProfileDocument::Parse(text);
    if (doc.Serialize() != text) Fail("unchanged document not written back as read");
    for (const std::string& section : doc.Sections()) {
        for (const std::string& key : doc.Keys(section)) {
            if (!doc.Get(section, key)) Fail("listed key not found");
        }
    }
    // A change: the first section gets a key with a plain value.
    std::string section = doc.Sections().empty() ? "Fuzz" : doc.Sections().front();
    // Names with blanks at their ends or with brackets do not round-trip by design.
    if (section.empty() || section.find_first_of("[]") != std::string::npos) return 0;
    doc.Set(section, "FuzzKey", "value 1");
    auto again = korvel::platform::ProfileDocument::Parse(doc.Serialize());
    auto value = again.Get(section, "FuzzKey");
    if (!value || *value != "value 1") Fail("value set is not read back");
    doc.DeleteSection(section);
    if (korvel::platform::ProfileDocument::Parse(doc.Serialize()).Get(section, "FuzzKey"))
        Fail("deleted section still holds its key");
    return 0;
}
