#include "ide/editor/lines.h"

#include <gtest/gtest.h>

#include <string>

#include "ide/editor/breakpoints.h"

namespace korvel::ide {
namespace {

std::string Dump(const LineList& list) {
    std::string out;
    for (int i = 1; i <= list.count(); ++i) {
        if (i > 1) out += '|';
        out += list.Text(i);
    }
    return out;
}

TEST(LineText, TrimsCutsAndKeepsBlocksInSixteens) {
    LineText t;
    EXPECT_EQ(t.capacity(), 0u);
    t.Assign("abc  \t\x01");
    EXPECT_EQ(t.view(), "abc");
    EXPECT_EQ(t.capacity(), 16u);
    t.Assign(std::string(15, 'x'));  // 15 + the length byte fill one block exactly
    EXPECT_EQ(t.capacity(), 16u);
    t.Assign(std::string(16, 'x'));
    EXPECT_EQ(t.capacity(), 32u);
    t.Assign(std::string(300, 'y'));
    EXPECT_EQ(t.size(), 255u);
    t.Assign("   ");
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.capacity(), 0u);
    // Storing a line's own text back onto it.
    t.Assign("hello world");
    t.Assign(t.view().substr(6));
    EXPECT_EQ(t.view(), "world");
}

TEST(LineList, InsertEraseSpliceKeepOrderFromEveryStartingPoint) {
    LineList list;
    for (int i = 1; i <= 9; ++i)
        list.Append(std::to_string(i));
    EXPECT_EQ(list.Text(5), "5");  // remembered position in the middle
    list.Insert(5, "a");
    list.Insert(1, "b");
    list.Insert(list.count() + 1, "c");
    EXPECT_EQ(Dump(list), "b|1|2|3|4|a|5|6|7|8|9|c");
    list.Erase(3, 4);
    EXPECT_EQ(Dump(list), "b|1|5|6|7|8|9|c");
    list.Erase(8, 100);
    EXPECT_EQ(Dump(list), "b|1|5|6|7|8|9");
    LineList other;
    other.Append("x");
    other.Append("y");
    list.SpliceIn(2, other);
    EXPECT_TRUE(other.empty());
    EXPECT_EQ(Dump(list), "b|x|y|1|5|6|7|8|9");
    // Walking backwards and forwards from wherever the list last looked agrees.
    for (int i = list.count(); i >= 1; --i)
        EXPECT_FALSE(list.Text(i).empty());
    EXPECT_EQ(list.Text(4), "1");
    list.Erase(1, list.count());
    EXPECT_TRUE(list.empty());
    list.Append("z");
    EXPECT_EQ(Dump(list), "z");
}

TEST(Breakpoints, ToggleShiftAndRelease) {
    Breakpoints b;
    b.Toggle(10);
    b.Toggle(4);
    b.Toggle(10);  // flips the existing entry
    EXPECT_FALSE(b.IsSet(10));
    EXPECT_TRUE(b.IsSet(4));
    EXPECT_EQ(b.count(), 1);
    EXPECT_EQ(b.entries().size(), 2u);
    b.Toggle(10);
    EXPECT_EQ(b.SetLines(), (std::vector<int>{10, 4}));  // order of first toggling
    b.LineInserted(4);                                   // at or below moves down
    EXPECT_EQ(b.SetLines(), (std::vector<int>{11, 5}));
    b.LinesDeleted(5);  // the entry on the deleted line stays; below it moves up
    EXPECT_EQ(b.SetLines(), (std::vector<int>{10, 5}));
    b.Toggle(10);
    b.Toggle(5);
    EXPECT_EQ(b.count(), 0);
    EXPECT_TRUE(b.entries().empty());  // released once nothing is set
}

}  // namespace
}  // namespace korvel::ide
