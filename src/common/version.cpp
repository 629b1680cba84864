/*
 * Builds the version banner from the version number the build system defines and the compiler's
 * __DATE__, turned into a YYYY-MM-DD date.
 */
#include "common/version.h"

#include <array>

#ifndef KORVEL_VERSION
#error "KORVEL_VERSION must come from the build system (project VERSION)"
#endif

namespace korvel {

std::string_view VersionNumber() {
    return KORVEL_VERSION;
}

std::string_view BuildDate() {
    // The day this file was last compiled: an incremental build that does not recompile
    // it keeps the earlier date.
    static const std::string date = IsoDateFromCompilerDate(__DATE__);
    // Computed once, on the first call; a __DATE__ that does not parse leaves it empty.
    return date;
}

std::string VersionText(std::string_view program) {
    std::string text(program);
    text += " (Korvel ZQ) ";
    text += VersionNumber();
    text += ", built ";
    text += BuildDate();
    text += '\n';
    return text;
}

std::string IsoDateFromCompilerDate(std::string_view date) {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // __DATE__ reads "Mmm dd yyyy", eleven characters; any other shape gives an empty string.
    if (date.size() != 11 || date[3] != ' ' || date[6] != ' ') return {};
    size_t month = 0;
    while (month < kMonths.size() && kMonths[month] != date.substr(0, 3))
        ++month;
    if (month == kMonths.size()) return {};
    // A day below 10 has a blank as its tens digit, written here as '0'.
    const char tens = date[4] == ' ' ? '0' : date[4];
    if (!digit(tens) || !digit(date[5]) || tens > '3') return {};
    for (size_t i = 7; i < 11; ++i) {
        if (!digit(date[i])) return {};
    }
    const int day = (tens - '0') * 10 + (date[5] - '0');
    // Only the range 1..31 is checked, not the month's length.
    if (day < 1 || day > 31) return {};
    std::string iso(date.substr(7, 4));
    iso += '-';
    // Index 9 ("Oct") becomes month 10, written "10".
    iso += static_cast<char>('0' + (month + 1) / 10);
    iso += static_cast<char>('0' + (month + 1) % 10);
    iso += '-';
    iso += tens;
    iso += date[5];
    return iso;
}

}  // namespace korvel
