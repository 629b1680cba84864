/*
 * Tests the version module: the version number against the value the build defines, the conversion
 * of compiler-style dates such as "Dec 15 2026" to ISO form and the refusal of malformed ones, the
 * shape of the build date, and the banner line. The banner line is built from the program name,
 * the version and that build date.
 */
#include "common/version.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel {
namespace {

TEST(Version, NumberIsTheProjectVersion) {
    EXPECT_EQ(VersionNumber(), KORVEL_EXPECTED_VERSION);
}

TEST(Version, CompilerDatesBecomeIsoDates) {
    struct Case {
        const char* compiler_date;
        const char* iso;  // "" when refused
    };
    // A space-padded day such as "Jan  5" must become "05". A lower-case month, a two-digit year,
    // day 0 or 32, stray letters, dashes and ISO input itself must all give the empty string.
    const Case cases[] = {
        {"Dec 15 2026", "2026-12-15"}, {"Jan  5 2027", "2027-01-05"}, {"Sep 30 1999", "1999-09-30"},
        {"Oct 01 2030", "2030-10-01"}, {"Feb 29 2028", "2028-02-29"}, {"", ""},
        {"Foo 15 2026", ""},           {"dec 15 2026", ""},           {"Dec 15 26", ""},
        {"Dec  0 2026", ""},           {"Dec 32 2026", ""},           {"Dec 1x 2026", ""},
        {"Dec 15 20X6", ""},           {"Dec-15-2026", ""},           {"2026-12-15", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsoDateFromCompilerDate(c.compiler_date), c.iso) << '"' << c.compiler_date << '"';
}

TEST(Version, BuildDateIsAnIsoDate) {
    const std::string date(BuildDate());
    ASSERT_EQ(date.size(), 10u) << date;
    // Positions 4 and 7 hold the dashes of YYYY-MM-DD, and every other position must be a digit.
    for (size_t i = 0; i < date.size(); ++i) {
        if (i == 4 || i == 7) {
            EXPECT_EQ(date[i], '-') << date;
        } else {
            EXPECT_TRUE(date[i] >= '0' && date[i] <= '9') << date;
        }
    }
    // The digit checks above make stoi safe here. The day is only bounded by 31, whatever the
    // month.
    const int month = std::stoi(date.substr(5, 2));
    const int day = std::stoi(date.substr(8, 2));
    EXPECT_TRUE(month >= 1 && month <= 12) << date;
    EXPECT_TRUE(day >= 1 && day <= 31) << date;
}

TEST(Version, TextNamesProgramVersionAndDate) {
    EXPECT_EQ(VersionText("korvelc"), "korvelc (Korvel ZQ) " +
                                          std::string(KORVEL_EXPECTED_VERSION) + ", built " +
                                          std::string(BuildDate()) + "\n");
    EXPECT_EQ(VersionText("exebind").substr(0, 20), "exebind (Korvel ZQ) ");
}

}  // namespace
}  // namespace korvel
