/*
 * Parses the lines of an FTP LIST answer into FtpEntry values and turns those entries into the
 * lister's text rows. ParseFtpListing splits the text at '\n', drops a trailing '\r', and tries
 * each line first as a Unix "ls -l" line and then as a DOS line, keeping only lines one of them
 * accepts. FtpDirectoryList::Build filters the entries by flag bits and ';'-separated masks, and
 * formats each kept one as a padded name plus optional size, date and time. Next walks the stored
 * rows in order, while NextSorted rescans them all on each call. Build resets both cursors, so it
 * must run before either reader.
 */
#include "inetlib/ftplist.h"

#include <algorithm>
#include <cstdio>

#include "common/glob.h"

namespace korvel::inet {

namespace {

// Only blank and tab separate tokens; any other whitespace byte counts as part of a token.
bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
// Folds only ASCII A-Z and leaves every other byte as it is, whatever the C locale is.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The view points into the caller's line, and `end` lets a parser take the name from the raw line
// so blanks inside the name survive.
struct Token {
    std::string_view text;
    size_t end = 0;  // offset just past the token in the line
};

// Splits at most `limit` tokens from the front and leaves the rest of the line unsplit; e.g. "a  b
// c" with limit 2 gives "a" (end 1) and "b" (end 4).
std::vector<Token> Tokens(std::string_view line, size_t limit) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < line.size() && out.size() < limit) {
        while (i < line.size() && IsSpace(line[i]))
            ++i;
        if (i >= line.size()) break;
        const size_t start = i;
        while (i < line.size() && !IsSpace(line[i]))
            ++i;
        out.push_back({line.substr(start, i - start), i});
    }
    return out;
}

// Digits only, at most `max_digits` of them, into `value`.
bool Number(std::string_view s, size_t max_digits, uint64_t& value) {
    // An empty string fails, so a missing field is never read as 0; any non-digit byte also fails,
    // even after `value` has been partly built.
    if (s.empty() || s.size() > max_digits) return false;
    value = 0;
    for (char c : s) {
        if (!IsDigit(c)) return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// Returns 1..12 for a three-letter English month abbreviation in any letter case and 0 otherwise;
// e.g. "MAR" gives 3 and "March" gives 0.
int MonthNumber(std::string_view s) {
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    if (s.size() != 3) return 0;
    for (int i = 0; i < 12; ++i) {
        const char* m = kMonths[i];
        if (Lower(s[0]) == m[0] && Lower(s[1]) == m[1] && Lower(s[2]) == m[2]) return i + 1;
    }
    return 0;
}

// "HH:MM" with hours 0..23 and minutes 0..59.
bool ClockTime(std::string_view s, int& hour, int& minute) {
    // The first colon splits the text and each side needs one or two digits, so "7:05" reads as
    // 07:05 while "12:34:56" fails on its three-character right side.
    const size_t colon = s.find(':');
    if (colon == std::string_view::npos) return false;
    uint64_t h, m;
    if (!Number(s.substr(0, colon), 2, h) || !Number(s.substr(colon + 1), 2, m)) return false;
    if (h > 23 || m > 59) return false;
    hour = static_cast<int>(h);
    minute = static_cast<int>(m);
    return true;
}

// The rest of the line after the token that ends at `end` and one separating blank;
// names may start or end with blanks of their own.
std::string_view NameAfter(std::string_view line, size_t end) {
    // Only one blank is skipped, so for "12:34  a" the name is " a", with a leading blank of its
    // own.
    if (end < line.size() && IsSpace(line[end])) ++end;
    return line.substr(std::min(end, line.size()));
}

// drwxr-xr-x 2 owner group 4096 Mar  1 12:34 name  (group, links or owner may be missing)
bool ParseUnix(std::string_view line, int this_year, int this_month, FtpEntry& e) {
    // Shorter lines cannot hold the permission field, and only a regular file, directory or link
    // type letter is accepted.
    if (line.size() < 10) return false;
    const char type = line[0];
    if (type != '-' && type != 'd' && type != 'l') return false;
    // Twelve tokens are enough to reach the date fields even when the owner or group column is
    // missing; the name itself is cut from the raw line later.
    const std::vector<Token> t = Tokens(line, 12);
    // Looks for the first month token that has a size before it and a day and a year-or-time after
    // it; e.g. in "drwxr-xr-x 2 owner group 4096 Mar  1 12:34 name", t[5] "Mar" has size 4096, day
    // 1 and time 12:34. Starting at 2 keeps the permission field and the link count from being
    // read as the size.
    for (size_t i = 2; i + 2 < t.size(); ++i) {
        const int month = MonthNumber(t[i].text);
        if (month == 0) continue;
        uint64_t size, day, year;
        if (!Number(t[i - 1].text, 20, size)) continue;
        if (!Number(t[i + 1].text, 2, day) || day < 1 || day > 31) continue;
        e = FtpEntry{};
        // A number of four digits or fewer that is at least 1900 is a year, leaving the time at
        // 00:00; otherwise the token must be a clock time. With this_month 3, a "Nov" line with a
        // time is dated this_year - 1.
        if (Number(t[i + 2].text, 4, year) && year >= 1900) {
            e.year = static_cast<int>(year);
        } else if (ClockTime(t[i + 2].text, e.hour, e.minute)) {
            // Within the last twelve months: a month after this one was last year.
            e.year = month > this_month ? this_year - 1 : this_year;
        } else {
            continue;
        }
        e.month = month;
        e.day = static_cast<int>(day);
        e.size = size;
        e.directory = type == 'd';
        std::string_view name = NameAfter(line, t[i + 2].end);
        // Link lines read "name -> target"; only the text before the first " -> " is kept as the
        // name.
        if (type == 'l') {
            const size_t arrow = name.find(" -> ");
            if (arrow != std::string_view::npos) name = name.substr(0, arrow);
        }
        // A line that ends right after the time has no name and is rejected outright; later month
        // tokens are not tried.
        if (name.empty()) return false;
        e.name.assign(name);
        return true;
    }
    return false;
}

// 03-01-24  12:34PM       <DIR>          name
// 03-01-2024  09:05AM             1234 name
bool ParseDos(std::string_view line, FtpEntry& e) {
    // Only three tokens are split (date, time, then size or <DIR>), so a name with blanks stays
    // whole.
    const std::vector<Token> t = Tokens(line, 3);
    if (t.size() < 3) return false;
    std::string_view date = t[0].text;
    // The date must be MM-DD-YY or MM-DD-YYYY, with '-' at offsets 2 and 5.
    if (date.size() != 8 && date.size() != 10) return false;
    if (date[2] != '-' || date[5] != '-') return false;
    uint64_t month, day, year;
    if (!Number(date.substr(0, 2), 2, month) || !Number(date.substr(3, 2), 2, day) ||
        !Number(date.substr(6), 4, year))
        return false;
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    // Two-digit years pivot at 70: "24" gives 2024 and "85" gives 1985.
    if (date.size() == 8) year += year < 70 ? 2000 : 1900;
    std::string_view time = t[1].text;
    bool pm = false, am = false;
    // A trailing "AM" or "PM" in any case is taken off before the clock is read; e.g. "09:05PM"
    // leaves "09:05" with pm set.
    if (time.size() > 2) {
        const char a = Lower(time[time.size() - 2]), b = Lower(time[time.size() - 1]);
        if (b == 'm' && (a == 'a' || a == 'p')) {
            pm = a == 'p';
            am = a == 'a';
            time.remove_suffix(2);
        }
    }
    e = FtpEntry{};
    if (!ClockTime(time, e.hour, e.minute)) return false;
    if (am || pm) {
        // With a suffix the hour must be 1..12: 12AM becomes 0, 12PM stays 12 and 9PM becomes 21.
        if (e.hour < 1 || e.hour > 12) return false;
        e.hour = e.hour % 12 + (pm ? 12 : 0);
    }
    e.year = static_cast<int>(year);
    e.month = static_cast<int>(month);
    e.day = static_cast<int>(day);
    if (t[2].text == "<DIR>") {
        e.directory = true;
    } else {
        // Thousands separators are dropped, so "1,234" and "1.234" both read as 1234.
        std::string digits;
        for (char c : t[2].text)
            if (c != ',' && c != '.') digits.push_back(c);
        if (!Number(digits, 20, e.size)) return false;
    }
    // The name is everything after the third token with its leading blanks removed; trailing
    // blanks stay.
    std::string_view name = t[2].end < line.size() ? line.substr(t[2].end) : std::string_view();
    while (!name.empty() && IsSpace(name.front()))
        name.remove_prefix(1);
    if (name.empty()) return false;
    e.name.assign(name);
    return true;
}

// FTP names compare their ASCII letters without case.
bool MatchFrom(std::string_view p, std::string_view s) {
    // Both mask and name go through Lower, so only A-Z match their lower-case letters and other
    // bytes must be equal.
    return GlobMatch(p, s,
                     [](uint8_t c) { return static_cast<uint8_t>(Lower(static_cast<char>(c))); });
}

// Names shorter than 12 characters are padded with blanks to 12; longer names are left whole.
std::string Padded(std::string name, bool pad) {
    if (pad && name.size() < 12) name.append(12 - name.size(), ' ');
    return name;
}

// Appends the size right-aligned in 10 columns, " DD.MM.YYYY" and " HH:MM" as the flags ask. The
// modulo keeps each number within its width, and 10 + 11 + 6 = 27 characters fit the cap of 29
// unless the size has more than 10 digits.
std::string Details(const FtpEntry& e, uint32_t flags) {
    char buf[64];
    std::string d;
    if (flags & kFtpSize) {
        std::snprintf(buf, sizeof buf, "%10llu", static_cast<unsigned long long>(e.size));
        d += buf;
    }
    if (flags & kFtpDate) {
        std::snprintf(buf, sizeof buf, " %02d.%02d.%04d", e.day % 100, e.month % 100,
                      e.year % 10000);
        d += buf;
    }
    if (flags & kFtpTime) {
        std::snprintf(buf, sizeof buf, " %02d:%02d", e.hour % 100, e.minute % 100);
        d += buf;
    }
    if (d.size() > 29) d.resize(29);
    return d;
}

}  // namespace

std::vector<FtpEntry> ParseFtpListing(std::string_view text, int this_year, int this_month) {
    std::vector<FtpEntry> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        // Past the last newline `pos` moves beyond the text and the loop ends; a final line
        // without '\n' is still parsed.
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        FtpEntry e;
        // The Unix layout is tried first; each parser clears `e` before it fills it, so a rejected
        // Unix attempt leaves nothing behind for the DOS one.
        if (ParseUnix(line, this_year, this_month, e) || ParseDos(line, e)) {
            out.push_back(std::move(e));
        }
    }
    return out;
}

// Any mask ending in ".*" also tries the part before it on dotless names; e.g. "README" matches
// "*.*" through "*", and "a" matches "a.*". Names that contain a dot use the full mask.
bool FtpMaskMatch(std::string_view mask, std::string_view name) {
    // "*.*" means every name, dotted or not.
    if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" &&
        name.find('.') == std::string_view::npos) {
        return MatchFrom(mask.substr(0, mask.size() - 2), name);
    }
    return MatchFrom(mask, name);
}

int32_t FtpDirectoryList::Build(const std::vector<FtpEntry>& entries, std::string_view masks,
                                uint32_t flags) {
    // Clearing both cursors makes a new Build restart Next and NextSorted from the beginning.
    items_.clear();
    next_ = 0;
    last_sorted_.clear();
    sorted_started_ = false;
    const bool long_names = (flags & kFtpLongNames) != 0;
    if (flags & kFtpDirectories) {
        for (const FtpEntry& e : entries) {
            // "." is dropped but ".." is kept. Folders are shown in brackets and padded only when
            // long names are not requested.
            if (!e.directory || e.name == ".") continue;
            items_.push_back(Padded("[" + e.name + "]", !long_names));
        }
    }
    if (flags & kFtpFiles) {
        size_t start = 0;
        // `<=` lets the piece after the last ';' be visited too; empty pieces are skipped. A file
        // matching two masks is listed twice, once for each.
        while (start <= masks.size()) {
            size_t semi = masks.find(';', start);
            if (semi == std::string_view::npos) semi = masks.size();
            std::string_view mask = masks.substr(start, semi - start);
            while (!mask.empty() && IsSpace(mask.front()))
                mask.remove_prefix(1);
            while (!mask.empty() && IsSpace(mask.back()))
                mask.remove_suffix(1);
            start = semi + 1;
            if (mask.empty()) continue;
            for (const FtpEntry& e : entries) {
                if (e.directory || !FtpMaskMatch(mask, e.name)) continue;
                // File rows are always padded, whatever kFtpLongNames says, and then get their
                // details appended.
                items_.push_back(Padded(e.name, true) + Details(e, flags));
            }
        }
    }
    return size();
}

bool FtpDirectoryList::Next(std::string& out) {
    if (next_ >= items_.size()) return false;
    out = items_[next_++];
    return true;
}

// Each call scans every row for the smallest one above the last row delivered, so a full sorted
// walk costs n squared comparisons and equal rows come out once. Rows compare as plain bytes.
bool FtpDirectoryList::NextSorted(std::string& out) {
    const std::string* best = nullptr;
    for (const std::string& item : items_) {
        if (sorted_started_ && item <= last_sorted_) continue;
        if (!best || item < *best) best = &item;
    }
    if (!best) return false;
    last_sorted_ = *best;
    sorted_started_ = true;
    out = *best;
    return true;
}

}  // namespace korvel::inet
