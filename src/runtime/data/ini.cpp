// INI values: READINISTRING, WRITEINISTRING and opcode 307 (READININUM), with the
// semantics of the Windows profile-string calls (platform/profile.h).
//
// A relative INI name is taken relative to the current directory, like every other file
// name of a program, and not looked for in a "Windows directory" as the Windows call
// would: a program writes and reads back its own INI file either way, and on Linux there
// is no shared folder that such files belong in.
#include <optional>

#include "interp/core.h"
#include "interp/engine.h"
#include "interp/operands.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "runtime/data/ini_number.h"
#include "runtime/data/state.h"

namespace korvel::data {

using interp::Machine;

namespace {

// The reader's buffer holds 250 characters including the terminating zero.
constexpr size_t kMaxValue = 249;

struct IniName {
    std::string file, section, key;
};

IniName ReadIniName(Machine& m) {
    IniName n;
    n.file = ReadName(m);
    n.section = ReadName(m);
    n.key = ReadName(m);
    return n;
}

std::string ReadValue(const IniName& n, std::string_view default_value) {
    if (n.file.empty()) return std::string(default_value);
    std::string v =
        platform::ReadProfileString(platform::MapPath(n.file), n.section, n.key, default_value);
    if (v.size() > kMaxValue) v.resize(kMaxValue);
    return v;
}

void OpReadIniString(Machine& m) {
    IniName n = ReadIniName(m);
    interp::Ref ref = interp::ReadStringTarget(m);
    StoreText(m, ReadValue(n, ""), ref);
}

void OpReadIniNumber(Machine& m) {
    IniName n = ReadIniName(m);
    interp::Ref ref = interp::ReadRef(m);
    StoreResult(m, IniNumber(ReadValue(n, "0")), ref);
}

// An empty key deletes the section, an empty value the key. Failures are not reported,
// as the Windows call's result was never looked at.
void OpWriteIniString(Machine& m) {
    IniName n = ReadIniName(m);
    std::string value = ReadName(m);
    if (n.file.empty()) return;
    const std::string host = platform::MapPath(n.file);
    std::optional<std::string_view> key, val;
    if (!n.key.empty()) key = n.key;
    if (!value.empty()) val = value;
    platform::WritePrivateProfileString(std::string_view(n.section), key, val, host);
}

}  // namespace

int32_t IniNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    uint32_t base = 10;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Decimal numbers must fit a signed 32-bit value (with the sign), hexadecimal ones
    // any 32-bit pattern.
    const uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
    uint64_t value = 0;
    bool digits = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<uint32_t>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<uint32_t>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<uint32_t>(c - 'A' + 10);
        else
            break;
        const uint64_t next = value * base + d;
        if (next > limit) break;
        value = next;
        digits = true;
    }
    // A text that is not wholly a number gives the digits read so far, without the sign.
    if (i < text.size() || !digits) return static_cast<int32_t>(static_cast<uint32_t>(value));
    const uint32_t bits = static_cast<uint32_t>(value);
    return static_cast<int32_t>(negative ? 0u - bits : bits);
}

void RegisterIniCommands(interp::DispatchTable& t) {
    using progfile::Op;
    static constexpr interp::CommandEntry kCommands[] = {
        {Op::READINISTRING, OpReadIniString},
        {Op::WRITEINISTRING, OpWriteIniString},
        {Op::READININUM, OpReadIniNumber},
    };
    t.Register(kCommands);
}

}  // namespace korvel::data
