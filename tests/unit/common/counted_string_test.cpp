#include "common/counted_string.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel {
namespace {

// A text whose every position holds a different-looking byte, so a cut at the wrong
// place or a shifted copy shows up in the contents, not only in the length.
std::string Pattern(size_t n, char first = 'A') {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(first + i % 26);
    return s;
}

TEST(CountedString, AssignCutsAt255) {
    for (size_t n : {0u, 1u, 254u, 255u, 256u, 1000u}) {
        SCOPED_TRACE(n);
        const std::string text = Pattern(n);
        const CountedString s(text);
        const size_t kept = std::min<size_t>(n, 255);
        EXPECT_EQ(s.size(), kept);
        EXPECT_EQ(s.empty(), kept == 0);
        EXPECT_EQ(s.view(), std::string_view(text).substr(0, kept));
        EXPECT_EQ(s.slot()[0], kept);
    }
}

TEST(CountedString, SlotHoldsLengthThenBytes) {
    CountedString s(std::string_view("a\0\xE4\xFF", 4));
    const uint8_t* slot = s.slot();
    EXPECT_EQ(slot[0], 4);
    EXPECT_EQ(slot[1], 'a');
    EXPECT_EQ(slot[2], 0);  // zero bytes are characters, not terminators
    EXPECT_EQ(slot[3], 0xE4);
    EXPECT_EQ(slot[4], 0xFF);
    EXPECT_EQ(s[3], 0xFF);
    EXPECT_EQ(s.str().size(), 4u);

    // Code that fills the slot directly (a file read, a library call) sets the length
    // byte itself; the accessors follow it.
    s.slot()[0] = 1;
    EXPECT_EQ(s.view(), "a");
}

TEST(CountedString, AppendKeepsWhatFits) {
    struct Case {
        size_t before;
        size_t added;
        size_t after;
        bool whole;
    };
    const Case cases[] = {
        {0, 0, 0, true},     {0, 255, 255, true},  {0, 300, 255, false},
        {250, 5, 255, true}, {250, 6, 255, false}, {255, 1, 255, false},
        {255, 0, 255, true}, {100, 0, 100, true},  {100, 1000, 255, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " + " << c.added);
        const std::string head = Pattern(c.before, 'a');
        const std::string tail = Pattern(c.added, 'A');
        CountedString s(head);
        EXPECT_EQ(s.append(tail), c.whole);
        EXPECT_EQ(s.size(), c.after);
        EXPECT_EQ(s.view(), (head + tail).substr(0, c.after));
    }
}

TEST(CountedString, PushBackStopsWhenFull) {
    CountedString s(Pattern(254));
    EXPECT_TRUE(s.push_back('x'));
    EXPECT_EQ(s.size(), 255u);
    EXPECT_EQ(s[254], 'x');
    EXPECT_FALSE(s.push_back('y'));
    EXPECT_EQ(s.size(), 255u);
    EXPECT_EQ(s[254], 'x');
}

TEST(CountedString, TruncateOnlyShortens) {
    CountedString s("abcdef");
    s.truncate(10);
    EXPECT_EQ(s.view(), "abcdef");
    s.truncate(6);
    EXPECT_EQ(s.view(), "abcdef");
    s.truncate(3);
    EXPECT_EQ(s.view(), "abc");
    // The bytes beyond the length are gone for good: appending does not revive them.
    s.append("X");
    EXPECT_EQ(s.view(), "abcX");
    s.truncate(0);
    EXPECT_TRUE(s.empty());
}

TEST(CountedString, AssignFromItsOwnBytes) {
    // MID$-style assignments hand the string a view into itself.
    CountedString s("abcdef");
    s.assign(s.view().substr(2));
    EXPECT_EQ(s.view(), "cdef");

    CountedString twice("xyz");
    EXPECT_TRUE(twice.append(twice.view()));
    EXPECT_EQ(twice.view(), "xyzxyz");
}

TEST(CountedString, EqualityIgnoresBytesPastTheLength) {
    CountedString a("abcdef");
    a.truncate(3);
    const CountedString b("abc");
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == CountedString("abd"));
    EXPECT_FALSE(a == CountedString("ab"));
    EXPECT_TRUE(CountedString() == CountedString(""));
}

TEST(CountedString, ClearAndCopy) {
    CountedString s(Pattern(255));
    const CountedString copy = s;
    s.clear();
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(copy.view(), Pattern(255));
    EXPECT_EQ(copy.c_str_copy(), Pattern(255));
}

}  // namespace
}  // namespace korvel
