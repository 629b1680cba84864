// READFILES over a folder tree the test makes: which entries each flag lists, their
// form (brackets, padding, details), the sorted order, and how text fields and string
// lists receive them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "data_harness.h"
#include "runtime/data/dirlist.h"
#include "runtime/data/lists.h"

namespace korvel::testing {
namespace {

// Instruction number of READFILES, and the variable numbers of the text field and string list the
// tests fill.
constexpr int kReadFiles = 202;
constexpr uint8_t kField = 2;
constexpr uint8_t kList = 3;

// Raw two-byte operand that names string list n.
Operand ListRef(uint8_t n) {
    return Raw({0xD2, n});
}

// tree/: b.txt (5 bytes), A.txt, c.doc, .hidden.txt, Sub/ (with x.txt), ro/ (read-only).
class Tree {
  public:
    Tree() {
        // Write returns the host path of the file it wrote. Dropping the five characters of
        // "b.txt" leaves the tree folder with its final '/'.
        root = dir.Write("tree/b.txt", "12345");
        root = root.substr(0, root.size() - 5);
        dir.Write("tree/A.txt", "");
        dir.Write("tree/c.doc", "doc");
        dir.Write("tree/.hidden.txt", "");
        dir.Write("tree/Sub/x.txt", "");
        dir.Write("tree/ro/y.txt", "");
        ::chmod((root + "ro").c_str(), 0555);
        // b.txt last changed on 5 March 2024 at 07:09 local time.
        struct tm t {};
        t.tm_year = 124;
        t.tm_mon = 2;
        t.tm_mday = 5;
        t.tm_hour = 7;
        t.tm_min = 9;
        // tm_isdst -1 lets mktime decide on daylight saving, so the listed time matches the local
        // clock time set here.
        t.tm_isdst = -1;
        const time_t when = std::mktime(&t);
        // The access time and the modification time are set to the same instant.
        struct timeval times[2] = {{when, 0}, {when, 0}};
        ::utimes((root + "b.txt").c_str(), times);
    }
    // Gives ro back its write permission so the temporary folder can be removed with its contents.
    ~Tree() { ::chmod((root + "ro").c_str(), 0755); }

    TempDir dir;
    std::string root;  // host path ending in '/'
};

// Lists the tree into a new list in a fresh machine and returns the list's items. When count is
// given, it receives the line counter.
std::vector<std::string> ListFolder(const Tree& tree, const std::string& masks, int flags,
                                    int32_t* count = nullptr) {
    DataMachine t;
    ProgramBuilder b;
    b.main.Emit(kNew, {ListRef(kList)});
    b.main.Emit(kReadFiles, {ListRef(kList), Text(tree.root), Text(masks), Int(flags)});
    b.main.Emit(kEnd);
    EXPECT_TRUE(t.Run(b));
    EXPECT_EQ(t.Error(), 0u);
    if (count) *count = t.LineCounter();
    return static_cast<data::ListRegistry*>(t.m.lists)->Find(t.m, kList)->items;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(ReadFiles, EntriesByFlags) {
    Tree tree;
    struct Case {
        const char* name;
        std::string masks;
        int flags;
        std::vector<std::string> expected;
        bool exact_order;  // else the found order is the file system's
    };
    // The cases use these flag bits: 32 files, 64 folders, 128 drives, 1 sorted, 16 names without
    // padding to 12, 2 size, 4 date, 8 time, and 256 details before the name. Masks match without
    // case, .hidden.txt never appears, and "[..]" comes before the other folders.
    const std::vector<Case> cases = {
        {"files sorted", "*.*", 32 + 1 + 16, {"A.txt", "b.txt", "c.doc"}, true},
        {"files in found order", "*.*", 32 + 16, {"A.txt", "b.txt", "c.doc"}, false},
        {"masks in their order", "*.DOC;*.txt", 32 + 16, {"c.doc", "A.txt", "b.txt"}, false},
        {"short names padded to 12", "*.doc", 32, {"c.doc       "}, true},
        {"folders in brackets, parent first, read-only ones left out",
         "",
         64 + 16,
         {"[..]", "[Sub]"},
         true},
        {"padded folders", "", 64, {"[..]", "[Sub]       "}, true},
        {"folders before files", "*.doc", 64 + 32 + 16, {"[..]", "[Sub]", "c.doc"}, true},
        {"drives", "", 128, {"[C:]"}, true},
        {"size after the name", "b.txt", 32 + 16 + 2, {"b.txt          5"}, true},
        {"every detail, 26 characters",
         "b.txt",
         32 + 16 + 2 + 4 + 8,
         {"b.txt          5 05.03.24 07:09"},
         true},
        {"details first", "b.txt", 32 + 16 + 8 + 256, {" 07:09 b.txt"}, true},
        {"nothing matches", "*.none", 32, {"kept"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataMachine t;
        ProgramBuilder b;
        b.main.Emit(kNew, {ListRef(kList)});
        // Leaves "kept" in the list first. The last case expects it to survive when nothing
        // matches, and the others expect only the entries found.
        b.main.Emit(323, {ListRef(kList), Text("kept")});
        b.main.Emit(kReadFiles, {ListRef(kList), Text(tree.root), Text(c.masks), Int(c.flags)});
        b.main.Emit(kEnd);
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(t.Error(), 0u);
        const auto& items = static_cast<data::ListRegistry*>(t.m.lists)->Find(t.m, kList)->items;
        if (c.exact_order) {
            EXPECT_EQ(items, c.expected);
        } else {
            EXPECT_EQ(Sorted(items), Sorted(c.expected));
        }
        const bool none = c.expected == std::vector<std::string>{"kept"};
        // The line counter holds the number of entries found, or 0 when nothing matched.
        EXPECT_EQ(t.LineCounter(), none ? 0 : static_cast<int32_t>(c.expected.size()));
    }
}

TEST(ReadFiles, MaskGroupsKeepTheirOrder) {
    Tree tree;
    // Without the sort flag, entries follow the mask groups, so c.doc comes before the .txt files.
    const std::vector<std::string> found = ListFolder(tree, "*.DOC;*.TXT", 32 + 16);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], "c.doc");
}

TEST(ReadFiles, ATextFieldTakesAsManyAsItHolds) {
    Tree tree;
    DataMachine t;
    ProgramBuilder b;
    // A text field of 3 characters by 2 lines.
    b.main.Emit(kNew, {NewText(kField, 3, 2)});
    b.main.Emit(kReadFiles, {TextArray(kField), Text(tree.root), Text("*.*"), Int(32 + 16 + 1)});
    b.main.Emit(kEnd);
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.Error(), 0u);
    // Sorted, the tree has three files, but the field has only two lines, and each entry is cut to
    // the field's three characters.
    EXPECT_EQ(t.LineCounter(), 2);
    EXPECT_EQ(t.Element(kField, 1), "A.t");
    EXPECT_EQ(t.Element(kField, 2), "b.t");
}

TEST(ReadFiles, AListNeverCreatedIsAnError) {
    Tree tree;
    DataMachine t;
    ProgramBuilder b;
    b.main.Emit(kReadFiles, {ListRef(kList), Text(tree.root), Text("*.*"), Int(32)});
    b.main.Emit(kEnd);
    ASSERT_TRUE(t.Run(b));
    // READFILES into a list never made with kNew reports kErrNotDimensioned.
    EXPECT_EQ(t.Error(), progfile::kErrNotDimensioned);
}

TEST(ReadFiles, WindowsFormOfThePath) {
    // Backslashes, no final separator, letters in another case.
    Tree tree;
    // Drops the final '/', turns the separators into backslashes and upper-cases the last folder
    // name; the drive prefix is added below.
    std::string windows = tree.root.substr(0, tree.root.size() - 1);
    std::replace(windows.begin(), windows.end(), '/', '\\');
    const size_t last = windows.rfind('\\');
    for (size_t i = last + 1; i < windows.size(); ++i)
        windows[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(windows[i])));
    DataMachine t;
    ProgramBuilder b;
    b.main.Emit(kNew, {ListRef(kList)});
    b.main.Emit(kReadFiles, {ListRef(kList), Text("C:" + windows), Text("*.DOC"), Int(32 + 16)});
    b.main.Emit(kEnd);
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(static_cast<data::ListRegistry*>(t.m.lists)->Find(t.m, kList)->items,
              (std::vector<std::string>{"c.doc"}));
}

TEST(DirectoryLister, SortedReadsSkipRepeats) {
    Tree tree;
    const data::DirectoryLister& l = data::LocalLister();
    // init makes the listing state that read, get_file, get_sorted_file and close all work on.
    void* listing = l.init();
    // The same files twice over two masks: found order keeps both, sorted order once.
    ASSERT_EQ(l.read(listing, tree.root, "*.txt;*.TXT", 32 + 16), 4);
    std::vector<std::string> sorted;
    std::string entry;
    // Each call gives the next name in sorted order until none remain; 255 is the longest entry it
    // may hand back.
    while (l.get_sorted_file(listing, entry, 255))
        sorted.push_back(entry);
    EXPECT_EQ(sorted, (std::vector<std::string>{"A.txt", "b.txt"}));
    // A short buffer cuts the entry.
    ASSERT_EQ(l.read(listing, tree.root, "c.doc", 32 + 16), 1);
    ASSERT_TRUE(l.get_file(listing, entry, 3));
    EXPECT_EQ(entry, "c.d");
    // After the one entry, get_file reports that no more remain.
    EXPECT_FALSE(l.get_file(listing, entry, 3));
    l.close(listing);
}

}  // namespace
}  // namespace korvel::testing
