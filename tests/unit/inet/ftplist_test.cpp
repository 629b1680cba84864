// FTP LIST answers in the layouts servers use, and the lister's list built from them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inetlib/ftplist.h"

namespace korvel::inet {
namespace {

// One expected parse of a single listing line. When name is set, every field left at its default
// is what the line must yield, so a folder line with no size column expects size 0.
struct ParseCase {
    const char* line;
    const char* name = nullptr;  // nullptr: the line is skipped
    bool directory = false;
    uint64_t size = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

// Every case is parsed with the reference year 2024 and month 6. For Unix lines that show a time
// instead of a year, the year comes from that reference: Mar 1 12:34 resolves to 2024. DOS lines
// carry two-digit years, so 24 becomes 2024 and 99 becomes 1999. 12:05AM gives hour 0, 11:00PM
// gives 23, and "1,234" gives 1234. A link keeps only the part before " -> ". A blank after the
// year column stays in the name.
TEST(FtpListing, ParsesUnixAndDosLines) {
    // Dated as if today were in June 2024.
    const ParseCase cases[] = {
        {"drwxr-xr-x  2 user group  4096 Mar  1 12:34 folder", "folder", true, 4096, 2024, 3, 1, 12,
         34},
        {"-rw-r--r-- 1 user group 1234 Jul 15  2023 a.txt", "a.txt", false, 1234, 2023, 7, 15, 0,
         0},
        // A month after this one with a time is last year's.
        {"-rw-r--r-- 1 user group 5 Dec 24 18:00 gift", "gift", false, 5, 2023, 12, 24, 18, 0},
        {"-rw-r--r-- 1 owner 99 Jan  2 03:04 no group", "no group", false, 99, 2024, 1, 2, 3, 4},
        {"-rw-r--r-- 1 u g 7 Feb  3 2022  two blanks", " two blanks", false, 7, 2022, 2, 3, 0, 0},
        {"lrwxrwxrwx 1 u g 5 Jan  2 03:04 link -> a.txt", "link", false, 5, 2024, 1, 2, 3, 4},
        {"03-01-24  12:34PM       <DIR>          Folder Two", "Folder Two", true, 0, 2024, 3, 1, 12,
         34},
        {"07-15-2023  12:05AM             1,234 b.txt", "b.txt", false, 1234, 2023, 7, 15, 0, 5},
        {"12-31-99  11:00PM                0 old", "old", false, 0, 1999, 12, 31, 23, 0},
        {"total 12", nullptr},
        {"", nullptr},
        {"-rw-r--r-- 1 u g 12 Foo 12 12:00 bad month", nullptr},
        {"-rw-r--r-- 1 u g 12 Jan 32 12:00 bad day", nullptr},
        {"-rw-r--r-- 1 u g 12 Jan 12 25:00 bad hour", nullptr},
        {"-rw-r--r-- 1 u g 12 Jan 12 12:00", nullptr},
        {"13-01-24  12:34PM  <DIR> bad month", nullptr},
        {"01-01-24  13:34PM  <DIR> bad hour", nullptr},
        {"01-01-24  12:34PM  12x bad size", nullptr},
    };
    // Each line is checked alone, so a bad line cannot disturb the entries of another case.
    for (const ParseCase& c : cases) {
        // The appended "\r\n" makes every case also check that the line end is stripped before the
        // name is taken.
        const std::vector<FtpEntry> got = ParseFtpListing(std::string(c.line) + "\r\n", 2024, 6);
        // Lines to skip are the "total" summary, an empty line, an impossible month, day or hour,
        // a line without a name and a size with a non-digit. Each must give no entry at all, not a
        // partial one.
        if (!c.name) {
            EXPECT_TRUE(got.empty()) << c.line;
            continue;
        }
        // ASSERT ends the test at the first wrong count, because got[0] below would be out of
        // range on an empty result.
        ASSERT_EQ(got.size(), 1u) << c.line;
        const FtpEntry& e = got[0];
        EXPECT_EQ(e.name, c.name) << c.line;
        EXPECT_EQ(e.directory, c.directory) << c.line;
        EXPECT_EQ(e.size, c.size) << c.line;
        // The five date fields are compared as one vector, so a mismatch prints all of them
        // together.
        EXPECT_EQ((std::vector<int>{e.year, e.month, e.day, e.hour, e.minute}),
                  (std::vector<int>{c.year, c.month, c.day, c.hour, c.minute}))
            << c.line;
    }
}

// Bare "\n" separators and a final line with no terminator must still give both entries, in input
// order.
TEST(FtpListing, LinesWithoutCarriageReturnsAndWithoutFinalLineEnd) {
    const auto got = ParseFtpListing(
        "-rw-r--r-- 1 u g 1 Jan  1 2020 a\n-rw-r--r-- 1 u g 2 Jan  1 2020 b", 2024, 6);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "a");
    EXPECT_EQ(got[1].name, "b");
}

// Matching ignores case: *.TXT takes a.txt and x takes X. ? stands for exactly one character, so
// ?.txt rejects ab.txt. *.* also takes readme, which has no dot, and * takes the empty name.
TEST(FtpListing, MasksMatchLikeWindows) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"*.*", "readme", true},  {"*.*", "a.txt", true},
        {"*.TXT", "a.txt", true}, {"?.txt", "ab.txt", false},
        {"a*", "abc", true},      {"*.doc", "a.txt", false},
        {"*", "", true},          {"b?d", "bad", true},
        {"x", "X", true},
    };
    for (const auto& [mask, name, expected] : cases)
        EXPECT_EQ(FtpMaskMatch(mask, name), expected) << mask << " " << name;
}

// Shared listing used by both list tests. It holds "." and "..", a folder name longer than 12
// characters, a size of 12345678901 that does not fit in 32 bits, and two .txt names that differ
// in case. All are dated with explicit years, so the 2024/6 reference does not affect them.
std::vector<FtpEntry> Sample() {
    return ParseFtpListing(
        "drwxr-xr-x 2 u g 0 Jan  1 2020 .\r\n"
        "drwxr-xr-x 2 u g 0 Jan  1 2020 ..\r\n"
        "drwxr-xr-x 2 u g 0 Jan  1 2020 a folder with a long name\r\n"
        "-rw-r--r-- 1 u g 12345678901 Feb 29 2020 big.doc\r\n"
        "-rw-r--r-- 1 u g 3 Mar  4 2021 b.txt\r\n"
        "-rw-r--r-- 1 u g 3 Mar  4 2021 A.TXT\r\n",
        2024, 6);
}

// Collects entries until the chosen cursor reports none left. sorted selects NextSorted over Next.
std::vector<std::string> Drain(FtpDirectoryList& list, bool sorted) {
    std::vector<std::string> out;
    std::string e;
    while (sorted ? list.NextSorted(e) : list.Next(e))
        out.push_back(e);
    return out;
}

// The expected strings show the layout. Names are blank-padded to 12 columns, and the size is
// right-aligned in 11 columns. The date adds " DD.MM.YYYY" and the time " HH:MM". Folders are
// bracketed; "." never appears but ".." does. With kFtpLongNames, folder names lose their padding.
TEST(FtpDirectoryList, FormatsFoldersFilesAndDetails) {
    struct Case {
        const char* masks;
        uint32_t flags;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"*.*", kFtpDirectories, {"[..]        ", "[a folder with a long name]"}},
        {"*.*", kFtpDirectories | kFtpLongNames, {"[..]", "[a folder with a long name]"}},
        {"*.txt", kFtpFiles, {"b.txt       ", "A.TXT       "}},
        {"*.txt", kFtpFiles | kFtpSize, {"b.txt                3", "A.TXT                3"}},
        {"big.doc",
         kFtpFiles | kFtpSize | kFtpDate | kFtpTime,
         {"big.doc     12345678901 29.02.2020 00:00"}},
        {"*.doc;;*.TXT",
         kFtpFiles | kFtpDate,
         {"big.doc      29.02.2020", "b.txt        04.03.2021", "A.TXT        04.03.2021"}},
        {"*.*", 0, {}},
    };
    for (const Case& c : cases) {
        FtpDirectoryList list;
        // Build returns the number of formatted entries. Here no name matches two masks, so that
        // equals what Next later hands out.
        EXPECT_EQ(list.Build(Sample(), c.masks, c.flags), static_cast<int32_t>(c.found.size()))
            << c.masks << " " << c.flags;
        // Next keeps mask order and then listing order, so for *.doc;;*.TXT big.doc comes first
        // and b.txt precedes A.TXT as in Sample. The empty mask between the two semicolons adds
        // nothing.
        EXPECT_EQ(Drain(list, false), c.found) << c.masks << " " << c.flags;
    }
}

TEST(FtpDirectoryList, SortedOrderIsByteOrderWithoutRepeats) {
    // *.txt finds b.txt and A.TXT, and b* finds b.txt and big.doc, which makes 4. Sorting by bytes
    // puts 'A' (0x41) before 'b' (0x62). kFtpLongNames leaves file names padded; only folder names
    // lose it.
    FtpDirectoryList list;
    // b.txt matches both masks: found twice, delivered once in sorted order.
    ASSERT_EQ(list.Build(Sample(), "*.txt;b*", kFtpFiles | kFtpLongNames), 4);
    EXPECT_EQ(Drain(list, true),
              (std::vector<std::string>{"A.TXT       ", "b.txt       ", "big.doc     "}));
    // Once exhausted, the sorted cursor does not start over.
    EXPECT_EQ(Drain(list, true), std::vector<std::string>{});
}

}  // namespace
}  // namespace korvel::inet
