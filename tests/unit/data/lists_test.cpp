// String lists: every command on a small list under both index bases, the line rules of
// loading and pasting, save and load round trips, the clipboard round trip on the
// headless desktop, and the errors a program can run into.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/codepage.h"
#include "data_harness.h"
#include "interp/window.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "runtime/data/lists.h"

namespace korvel::testing {
namespace {

// These are the variable numbers of the two lists and of the integer result that the tests name.
constexpr uint8_t kList = 3;
constexpr uint8_t kOther = 4;
constexpr uint8_t kResult = 5;

// These are the opcode numbers the programs below emit; kDispose is the general dispose command,
// applied here to a list.
enum ListOpcode : int {
    kListToClip = 300,
    kListClear = 321,
    kListSetCount = 322,
    kListAdd = 323,
    kListInsert = 324,
    kListMove = 325,
    kListDelete = 326,
    kListCount = 327,
    kListLoad = 329,
    kListSwap = 330,
    kListFind = 331,
    kListAssign = 332,
    kListSave = 333,
    kListFromClip = 334,
    kDispose = 160,
};

// A list operand is a marker byte followed by the list number; ListEntry appends an index
// expression to address one element.
Operand ListRef(uint8_t n) {
    return Raw({0xD2, n});
}
Operand ListEntry(uint8_t n, int32_t index) {
    return Cat({ListRef(n), Int(index)});
}

// A data machine whose desktop is the headless window system, for the clipboard.
class ListMachine : public DataMachine {
  public:
    // Clipboard commands reach the desktop through m.window, so the machine gets a headless window
    // system driven by the harness clock.
    ListMachine() {
        platform::HeadlessOptions o;
        o.clock = &clock;
        ws = platform::CreateHeadlessWindowSystem(o);
        window.ws = ws.get();
        m.window = &window;
    }
    // This clears the machine's pointer before the members window and ws are destroyed, so the
    // base machine never keeps a pointer to a window that is gone.
    ~ListMachine() { m.window = nullptr; }

    std::vector<std::string> Items(uint8_t list) {
        data::StringList* l = static_cast<data::ListRegistry*>(m.lists)->Find(m, list);
        return l ? l->items : std::vector<std::string>{"<none>"};
    }

    interp::WindowState window;
    std::unique_ptr<platform::WindowSystem> ws;
};

// A program: field base, NEW of the list, the elements a, b, c, d, then `body`.
using Body = std::function<void(ProgramBuilder&, int base)>;
// The field base is set first, so every index the body emits is read relative to it.
void ListProgram(ProgramBuilder& b, int base, const Body& body) {
    b.main.Emit(kFieldBase, {Int(base)});
    b.main.Emit(kNew, {ListRef(kList)});
    for (const char* s : {"a", "b", "c", "d"})
        b.main.Emit(kListAdd, {ListRef(kList), Text(s)});
    body(b, base);
    b.main.Emit(kEnd);
}

TEST(StringList, CommandsUnderBothIndexBases) {
    // Indexes in the cases count from 0; the program adds the base, so every case must
    // come out the same under both.
    struct Case {
        const char* name;
        std::function<void(ProgramBuilder&, int)> body;
        std::vector<std::string> expected;
    };
    using B = ProgramBuilder;
    const std::vector<Case> cases = {
        {"append",
         [](B& b, int) {
             b.main.Emit(kListAdd, {ListRef(kList), Text("e")});
         },
         {"a", "b", "c", "d", "e"}},
        {"insert before an element",
         [](B& b, int base) {
             b.main.Emit(kListInsert, {ListRef(kList), Int(1 + base), Text("x")});
         },
         {"a", "x", "b", "c", "d"}},
        {"insert at the count appends",
         [](B& b, int base) {
             b.main.Emit(kListInsert, {ListRef(kList), Int(4 + base), Text("x")});
         },
         {"a", "b", "c", "d", "x"}},
        {"insert far beyond the count appends",
         [](B& b, int base) {
             b.main.Emit(kListInsert, {ListRef(kList), Int(90 + base), Text("x")});
         },
         {"a", "b", "c", "d", "x"}},
        {"move forward stands before the element that was at to",
         [](B& b, int base) {
             // The element is taken out before it is put back: removing a gives b, c, d, and
             // inserting at index 1 gives b, a, c, d.
             b.main.Emit(kListMove, {ListRef(kList), Int(0 + base), Int(2 + base)});
         },
         {"b", "a", "c", "d"}},
        {"move backward",
         [](B& b, int base) {
             // Taking d out of position 3 and putting it back at 1 gives a, d, b, c.
             b.main.Emit(kListMove, {ListRef(kList), Int(3 + base), Int(1 + base)});
         },
         {"a", "d", "b", "c"}},
        {"move to the count goes to the end",
         [](B& b, int base) {
             b.main.Emit(kListMove, {ListRef(kList), Int(0 + base), Int(4 + base)});
         },
         {"b", "c", "d", "a"}},
        {"move with positions out of range is clamped",
         [](B& b, int base) {
             // 50 clamps to the last element, d, and -7 clamps to the first position, so d moves
             // to the front.
             b.main.Emit(kListMove, {ListRef(kList), Int(50 + base), Int(-7)});
         },
         {"d", "a", "b", "c"}},
        {"delete",
         [](B& b, int base) {
             b.main.Emit(kListDelete, {ListRef(kList), Int(1 + base)});
         },
         {"a", "c", "d"}},
        {"delete beyond the count does nothing",
         [](B& b, int base) {
             b.main.Emit(kListDelete, {ListRef(kList), Int(4 + base)});
         },
         {"a", "b", "c", "d"}},
        {"swap",
         [](B& b, int base) {
             b.main.Emit(kListSwap, {ListRef(kList), Int(0 + base), Int(3 + base)});
         },
         {"d", "b", "c", "a"}},
        {"swap with a missing element does nothing",
         [](B& b, int base) {
             b.main.Emit(kListSwap, {ListRef(kList), Int(0 + base), Int(4 + base)});
         },
         {"a", "b", "c", "d"}},
        {"assign an element",
         [](B& b, int base) {
             b.main.Emit(kStoreString, {ListEntry(kList, 2 + base), Text("Z")});
         },
         {"a", "b", "Z", "d"}},
        {"set count larger appends empty elements",
         [](B& b, int) {
             // The new count is a count, not an index, so the base is not added.
             b.main.Emit(kListSetCount, {ListRef(kList), Int(6)});
         },
         {"a", "b", "c", "d", "", ""}},
        {"set count smaller drops the rest",
         [](B& b, int) {
             b.main.Emit(kListSetCount, {ListRef(kList), Int(2)});
         },
         {"a", "b"}},
        {"set count 0 leaves the list",
         [](B& b, int) {
             // A count of 0 leaves the list unchanged instead of clearing it.
             b.main.Emit(kListSetCount, {ListRef(kList), Int(0)});
         },
         {"a", "b", "c", "d"}},
        {"clear", [](B& b, int) { b.main.Emit(kListClear, {ListRef(kList)}); }, {}},
        {"dispose empties", [](B& b, int) { b.main.Emit(kDispose, {ListRef(kList)}); }, {}},
        {"assigning another list empties the first",
         [](B& b, int) {
             b.main.Emit(kNew, {ListRef(kOther)});
             // kOther is new and empty, so the assignment replaces the four elements with nothing.
             b.main.Emit(kListAssign, {ListRef(kList), ListRef(kOther)});
         },
         {}},
    };
    // Each case runs on a fresh machine under each base, so no list contents carry over between
    // cases.
    for (int base : {0, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", base " + std::to_string(base));
            ListMachine t;
            ProgramBuilder b;
            ListProgram(b, base, c.body);
            ASSERT_TRUE(t.Run(b));
            EXPECT_EQ(t.Error(), 0u);
            EXPECT_EQ(t.Items(kList), c.expected);
        }
    }
}

TEST(StringList, ReadingElementsAndCountUnderBothBases) {
    for (int base : {0, 1}) {
        SCOPED_TRACE(base);
        ListMachine t;
        ProgramBuilder b;
        ListProgram(b, base, [](ProgramBuilder& b, int base) {
            b.main.Emit(kRecordString, {ListEntry(kList, 0 + base)});
            b.main.Emit(kRecordString, {ListEntry(kList, 3 + base)});
            // An index at the count is beyond the end and reads as an empty string rather than an
            // error.
            b.main.Emit(kRecordString, {ListEntry(kList, 4 + base)});  // beyond: ""
            // The count is the number of elements, 4, whatever the base.
            b.main.Emit(kListCount, {ListRef(kList), IVar(kResult)});
        });
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(t.host.texts, (std::vector<std::string>{"a", "d", ""}));
        EXPECT_EQ(t.Int(kResult), 4);
    }
}

TEST(StringList, FindUnderBothBases) {
    struct Case {
        const char* name;
        std::vector<std::string> items;
        std::string text;
        // The start field is an index counted from 0; the program adds the base before emitting
        // it.
        int start;  // from 0; -1 is below the base
        int prefix;
        int found;  // from 0; -1 none
    };
    const std::vector<Case> cases = {
        {"whole text ignores case", {"x", "Abc", "abc"}, "ABC", 0, 0, 1},
        {"from a later start", {"abc", "x", "ABC"}, "abc", 1, 0, 2},
        {"a beginning without the prefix flag is no match", {"ABC"}, "ab", 0, 0, -1},
        {"the text a beginning of the element", {"ABC"}, "ab", 0, 1, 0},
        {"the element a beginning of the text", {"AB"}, "abcd", 0, 1, 0},
        {"an empty element never answers a text", {"", "b"}, "b", 0, 1, 1},
        {"an empty text finds an empty element", {"a", ""}, "", 0, 0, 1},
        {"a start at the count finds nothing", {"a"}, "a", 1, 0, -1},
        {"a start below the base finds nothing", {"a"}, "a", -1, 0, -1},
        {"an empty list finds nothing", {}, "a", 0, 0, -1},
    };
    for (int base : {0, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", base " + std::to_string(base));
            ListMachine t;
            ProgramBuilder b;
            b.main.Emit(kFieldBase, {Int(base)});
            b.main.Emit(kNew, {ListRef(kList)});
            for (const std::string& s : c.items)
                b.main.Emit(kListAdd, {ListRef(kList), Text(s)});
            // -1 becomes base - 1, one below the first valid index: -1 under base 0 and 0 under
            // base 1.
            const int start = c.start < 0 ? base - 1 : c.start + base;
            b.main.Emit(kListFind,
                        {ListRef(kList), Text(c.text), IVar(kResult), Int(start), Int(c.prefix)});
            b.main.Emit(kEnd);
            ASSERT_TRUE(t.Run(b));
            EXPECT_EQ(t.Error(), 0u);
            // Not found is -1 under both bases; a found index is shifted by the base like every
            // other index.
            EXPECT_EQ(t.Int(kResult), c.found < 0 ? -1 : c.found + base);
        }
    }
}

// The stopped flag separates index errors, which end the run, from dimension errors, after which
// the run goes on.
TEST(StringList, Errors) {
    struct Case {
        const char* name;
        std::function<void(ProgramBuilder&)> body;
        uint32_t error;
        bool stopped;
    };
    const std::vector<Case> cases = {
        {"a list never created",
         [](ProgramBuilder& b) {
             b.main.Emit(kListAdd, {ListRef(kOther), Text("x")});
         },
         progfile::kErrNotDimensioned, false},
        {"NEW on a list with elements",
         [](ProgramBuilder& b) { b.main.Emit(kNew, {ListRef(kList)}); },
         progfile::kErrAlreadyDimensioned, false},
        {"an index below the base",
         [](ProgramBuilder& b) {
             b.main.Emit(kListDelete, {ListRef(kList), Int(0)});
         },
         progfile::kErrTextIndex, true},
        {"reading below the base",
         [](ProgramBuilder& b) { b.main.Emit(kRecordString, {ListEntry(kList, 0)}); },
         progfile::kErrTextIndex, true},
        {"assigning beyond the count",
         [](ProgramBuilder& b) {
             b.main.Emit(kStoreString, {ListEntry(kList, 5), Text("x")});
         },
         progfile::kErrTextIndex, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListMachine t;
        ProgramBuilder b;
        // The body is built under base 1, so an index of 0 is below the base.
        ListProgram(b, 1, [&](ProgramBuilder& b, int) { c.body(b); });
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(t.Error(), c.error);
        EXPECT_EQ(t.Stopped(), c.stopped);
    }
}

// A second NEW on a list that has no elements does not raise kErrAlreadyDimensioned, unlike the
// case in the Errors test.
TEST(StringList, NewOnAnEmptyListIsAllowed) {
    ListMachine t;
    ProgramBuilder b;
    b.main.Emit(kNew, {ListRef(kList)});
    b.main.Emit(kNew, {ListRef(kList)});
    b.main.Emit(kListAdd, {ListRef(kList), Text("x")});
    b.main.Emit(kEnd);
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.Error(), 0u);
    EXPECT_EQ(t.Items(kList), (std::vector<std::string>{"x"}));
}

// The two splitters are compared on the same bytes. Files keep tabs and zero bytes and take CR, LF
// or CR LF as a line end. The clipboard drops tabs and lone LFs, stops at a zero byte, and leaves
// an empty last element after a final CR LF. Both cut lines at 255 characters.
TEST(StringList, LineRulesOfFilesAndClipboard) {
    const std::string s255(255, 'x');
    const std::string s300(300, 'y');
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> file, clipboard;
    };
    const std::vector<Case> cases = {
        {"CR LF lines", "a\r\nb\r\n", {"a", "b"}, {"a", "b", ""}},
        {"LF alone", "a\nb\n", {"a", "b"}, {"ab"}},
        {"last line without a line end", "a\r\nabc", {"a", "abc"}, {"a", "abc"}},
        {"a tab stays in a file and is dropped from the clipboard", "a\tb", {"a\tb"}, {"ab"}},
        {"a lone CR", "a\rb", {"a", "b"}, {"a", ""}},
        {"a 300-character line is split",
         s300,
         {s300.substr(0, 255), s300.substr(255)},
         {s300.substr(0, 255), s300.substr(255)}},
        {"a 255-character line then a line end", s255 + "\r\nz", {s255, "", "z"}, {s255, "", "z"}},
        {"blank lines in between", "a\r\n\r\nb", {"a", "", "b"}, {"a", "", "b"}},
        {"the text ends at a zero byte", std::string("a\0b", 3), {std::string("a\0b", 3)}, {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> file, clip;
        data::SplitFileLines(c.bytes, file);
        data::SplitClipboardText(c.bytes, clip);
        EXPECT_EQ(file, c.file);
        EXPECT_EQ(clip, c.clipboard);
    }
}

TEST(StringList, SaveAndLoadRoundTrip) {
    InScratchDir dir;
    ListMachine t;
    const std::string long_text(255, 'q');
    ProgramBuilder b;
    b.main.Emit(kNew, {ListRef(kList)});
    b.main.Emit(kNew, {ListRef(kOther)});
    for (const std::string& s :
         {std::string("one"), std::string(), std::string("t\tab"), long_text})
        b.main.Emit(kListAdd, {ListRef(kList), Text(s)});
    // The save uses a backslash and mixed case, and the load uses a slash and other case, yet both
    // reach the same file.
    b.main.Emit(kListSave, {ListRef(kList), Text("SUB\\Out.txt")});
    b.main.Emit(kListAdd, {ListRef(kOther), Text("old")});
    b.main.Emit(kListLoad, {ListRef(kOther), Text("sub/OUT.TXT")});
    // An empty list writes nothing; an empty file leaves the list as it was.
    b.main.Emit(kListClear, {ListRef(kList)});
    b.main.Emit(kListSave, {ListRef(kList), Text("EMPTY.TXT")});
    b.main.Emit(kEnd);
    // This creates the lowercase sub directory before the run, so the saved file is found on disk
    // as sub/Out.txt.
    dir.dir.Write("sub/placeholder", "");
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.Error(), 0u);
    EXPECT_EQ(t.FileError(), 0u);
    // Each element, empty ones included, is written followed by CR LF, and the tab is kept.
    EXPECT_EQ(dir.Read("sub/Out.txt"), "one\r\n\r\nt\tab\r\n" + long_text + "\r\n");
    // A full 255-character line leaves its line end to an empty line of its own.
    EXPECT_EQ(t.Items(kOther), (std::vector<std::string>{"one", "", "t\tab", long_text, ""}));
    EXPECT_FALSE(std::filesystem::exists(dir.dir.file("EMPTY.TXT")));
}

// Loading an empty file and then a missing one both leave "kept" as the only element; the missing
// file records io_error 2.
TEST(StringList, LoadFailuresAndEmptyFiles) {
    InScratchDir dir;
    dir.Write("empty.txt", "");
    ListMachine t;
    ProgramBuilder b;
    b.main.Emit(kRunError, {Int(0)});
    b.main.Emit(kNew, {ListRef(kList)});
    b.main.Emit(kListAdd, {ListRef(kList), Text("kept")});
    b.main.Emit(kListLoad, {ListRef(kList), Text("empty.txt")});
    b.main.Emit(kListLoad, {ListRef(kList), Text("missing.txt")});
    b.main.Emit(kEnd);
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.Items(kList), (std::vector<std::string>{"kept"}));
    EXPECT_EQ(t.m.err.io_error, 2u);
}

TEST(StringList, ClipboardRoundTrip) {
    ListMachine t;
    ProgramBuilder b;
    b.main.Emit(kNew, {ListRef(kList)});
    b.main.Emit(kNew, {ListRef(kOther)});
    // Pasting an empty clipboard does nothing.
    b.main.Emit(kListAdd, {ListRef(kOther), Text("kept")});
    b.main.Emit(kListFromClip, {ListRef(kOther)});
    // The field base is not set here, and index 1 reads "kept", the first element, so the default
    // base is 1.
    b.main.Emit(kRecordString, {ListEntry(kOther, 1)});
    b.main.Emit(kListAdd, {ListRef(kList), Text("a")});
    b.main.Emit(kListAdd, {ListRef(kList), Text("b")});
    // Copying writes each element followed by CR LF; pasting that back replaces kOther with a, b
    // and a trailing empty element.
    b.main.Emit(kListToClip, {ListRef(kList)});
    b.main.Emit(kListFromClip, {ListRef(kOther)});
    b.main.Emit(kEnd);
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.host.texts, (std::vector<std::string>{"kept"}));
    std::string clip;
    ASSERT_TRUE(t.ws->GetClipboardText(clip));
    EXPECT_EQ(clip, "a\r\nb\r\n");
    EXPECT_EQ(t.Items(kOther), (std::vector<std::string>{"a", "b", ""}));
}

TEST(StringList, SortedOrderIgnoresCaseThenTakesTheBytes) {
    // Against a plain comparison of lowered copies: random texts over a small alphabet
    // (so long shared beginnings, case twins and prefixes are common), of every length.
    const auto reference = [](const std::string& a, const std::string& b) {
        const std::string la = AnsiLower(a), lb = AnsiLower(b);
        return la != lb ? la < lb : a < b;
    };
    uint32_t x = 7;
    // A linear congruential generator with a fixed seed gives the same texts on every run; taking
    // the high bits avoids its short-period low bits.
    const auto next = [&x] { return (x = x * 1103515245u + 12345u) >> 16; };
    const char alphabet[] = {'a', 'A', 'b', 'B', '\0', '\xE4', '\xC4', ' '};
    std::vector<std::string> items;
    for (int i = 0; i < 4000; ++i) {
        std::string s(next() % 40, 'a');
        for (char& c : s)
            c = alphabet[next() % (i % 3 == 0 ? 2 : sizeof alphabet)];
        items.push_back(s);
    }
    // These two long texts differ only in case and in length, so the comparison must order them by
    // prefix.
    items.push_back(std::string(255, 'a'));
    items.push_back(std::string(254, 'A'));
    // OrderNoCase returns a permutation of indices into items rather than sorting the items
    // themselves.
    const std::vector<uint32_t> order = data::OrderNoCase(items);
    ASSERT_EQ(order.size(), items.size());
    std::vector<std::string> sorted, expected = items;
    for (uint32_t i : order)
        sorted.push_back(items[i]);
    std::sort(expected.begin(), expected.end(), reference);
    EXPECT_EQ(sorted, expected);
}

TEST(StringList, AMillionAppendsAndReadsInOrder) {
    // Appends and in-order reads must not walk the list: with a walk per element a
    // million of each would run far past the test's time limit.
    ListMachine t;
    data::ListRegistry& lists = *static_cast<data::ListRegistry*>(t.m.lists);
    lists.New(t.m, kList);
    data::StringList* l = lists.Find(t.m, kList);
    ASSERT_NE(l, nullptr);
    constexpr uint32_t kCount = 1000000;
    for (uint32_t i = 0; i < kCount; ++i)
        l->items.emplace_back(std::to_string(i));
    CountedString s;
    uint64_t digits = 0;
    for (uint32_t i = 1; i <= kCount; ++i) {
        // Index i reads element i - 1 under the default base of 1.
        ASSERT_TRUE(lists.ReadEntry(t.m, kList, i, s));
        digits += s.size();
    }
    // The digits total 10 for 0 to 9, plus 180, 2700, 36000, 450000 and 5400000 for the longer
    // numbers, which is 5888890.
    EXPECT_EQ(digits, 5888890u);
    // Reading the last index again after the sequential pass must still give the last element.
    EXPECT_TRUE(lists.ReadEntry(t.m, kList, kCount, s));
    EXPECT_EQ(s.str(), "999999");
}

}  // namespace
}  // namespace korvel::testing
