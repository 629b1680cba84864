// The compiler's lookup structures and source texts: word indexes, the growing name
// table, the label table with its arrays for loop and procedure exits, and sources read
// from files of every size and encoding.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "common/bytes.h"
#include "compile_helper.h"
#include "compiler/labels.h"
#include "compiler/names.h"
#include "compiler/source_text.h"
#include "support/temp_dir.h"

namespace korvel::testing {
namespace {

using compiler::LabelTable;
using compiler::NameTable;
using compiler::SourceText;
using compiler::WordIndex;

struct Entry {
    std::string name;
    int value = 0;
};

TEST(NameTable, EveryNameIsFoundThroughGrowthAndEntriesStayPut) {
    NameTable<Entry> table;
    Entry& first = table.Add("N0");
    for (int i = 0; i < 5000; ++i)
        table.Add("N" + std::to_string(i)).value = i;
    EXPECT_EQ(&first, table.Find("N0"));  // grown many times, never moved
    for (int i = 0; i < 5000; ++i) {
        const Entry* e = table.Find("N" + std::to_string(i));
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(e->name, "N" + std::to_string(i));
        EXPECT_EQ(e->value, i);
    }
    EXPECT_EQ(&table.Add("N17"), table.Find("N17"));  // adding again gives the same entry
    EXPECT_EQ(table.Find("N17")->value, 17);
    for (const char* absent : {"N5000", "N", "", "n1", "N1 "})
        EXPECT_EQ(table.Find(absent), nullptr) << absent;
}

TEST(WordIndex, TheFirstValueOfAWordCountsThroughGrowth) {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> w;
        for (int i = 0; i < 300; ++i)
            w.push_back("WORD" + std::to_string(i));
        return w;
    }();
    WordIndex<int> index(2);  // far fewer than will come
    for (size_t i = 0; i < words.size(); ++i)
        index.Add(words[i], static_cast<int>(i) + 1);
    index.Add(words[5], 999);
    for (size_t i = 0; i < words.size(); ++i)
        EXPECT_EQ(index.Find(words[i], 0), static_cast<int>(i) + 1) << words[i];
    for (const char* absent : {"WORD", "WORD300", "word1", ""})
        EXPECT_EQ(index.Find(absent, -1), -1) << absent;
}

TEST(LabelTable, LoopNumbersAreReadOnlyFromTheCompilersOwnSpelling) {
    struct Case {
        const char* name;
        int loop;
    };
    const Case cases[] = {
        {"~LOOP0", 0},    {"~LOOP7", 7}, {"~LOOP65535", 65535}, {"~LOOP65536", -1},
        {"~LOOP007", -1}, {"~LOOP", -1}, {"~LOOP1a", -1},       {"~LOOP-1", -1},
        {"~loop1", -1},   {"LOOP1", -1}, {"~EXIT", -1},         {"~LOOP123456789", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LabelTable::LoopNumber(c.name), c.loop) << c.name;
}

// Loop and procedure exits live in arrays, other names in a hash table; a label is one
// label however it is named or looked up.
TEST(LabelTable, EveryLabelIsOneLabelWhicheverWayItIsReached) {
    LabelTable t;
    t.AddLoopExit(1, 5, 100);
    t.Add(2, "~LOOP5", 200);       // loop 5's slot belongs to procedure 1
    t.Add(1, "~LOOP05", 300);      // not the compiler's spelling: another name
    t.AddLoopExit(3, 70000, 400);  // past the slots
    t.Add(4, "~EXIT", 500);
    t.Add(0, "Top", 600);
    t.Add(7, "~LOOP9", 700);  // a name that happens to look like a loop exit
    struct Case {
        int proc;
        const char* name;
        int loop;      // >= 0: looked up as that loop's exit
        int64_t want;  // -1: none
    };
    const Case cases[] = {
        {1, "~LOOP5", -1, 100},  {1, nullptr, 5, 100},     {2, "~LOOP5", -1, 200},
        {2, nullptr, 5, 200},    {3, nullptr, 5, -1},      {1, "~LOOP05", -1, 300},
        {2, "~LOOP05", -1, -1},  {3, nullptr, 70000, 400}, {3, "~LOOP70000", -1, 400},
        {4, nullptr, 70000, -1}, {4, "~EXIT", -1, 500},    {3, "~EXIT", -1, -1},
        {5, "~EXIT", -1, -1},    {0, "Top", -1, 600},      {1, "Top", -1, -1},
        {0, "top", -1, -1},      {7, nullptr, 9, 700},     {7, "~LOOP9", -1, 700},
    };
    for (const Case& c : cases) {
        const uint32_t* found =
            c.loop >= 0 ? t.FindLoopExit(c.proc, c.loop) : t.Find(c.proc, c.name);
        const std::string what =
            std::to_string(c.proc) + ":" + (c.name ? c.name : "loop " + std::to_string(c.loop));
        if (c.want < 0) {
            EXPECT_EQ(found, nullptr) << what;
        } else {
            ASSERT_NE(found, nullptr) << what;
            EXPECT_EQ(*found, static_cast<uint32_t>(c.want)) << what;
        }
    }
}

// Compiled: loop exits of many procedures sharing numbers with labels the program names
// like them. BREAK jumps behind its own loop whichever table holds the exit.
TEST(LabelTable, BreakFindsItsLoopInEveryProcedure) {
    std::string source;
    for (int p = 0; p < 40; ++p) {
        source += "PROCEDURE P" + std::to_string(p) + "\nREPEAT\nBREAK\nUNTIL 1\n";
        source += ":~LOOP" + std::to_string(p + 2) + "\nRETURN\n";
    }
    source += "BEGIN\nEND\n";
    Compiled c = CompileText(source);
    ASSERT_TRUE(c.result.ok) << c.result.error << " " << c.result.message << " at "
                             << c.result.line;
    // Each procedure: BREAK (a GOTO with a 32-bit address), UNTIL, RETURN; the jump goes
    // to the RETURN.
    auto procs = Instructions(c.image.procedure);
    ASSERT_EQ(procs.size(), 40u * 3);
    uint32_t offset = 0;
    for (size_t p = 0; p < 40; ++p) {
        const Bytes& jump = procs[p * 3];
        const uint32_t behind_until =
            offset + static_cast<uint32_t>(jump.size() + procs[p * 3 + 1].size());
        ASSERT_EQ(jump.size(), 7u);
        EXPECT_EQ(jump[1], 33);
        EXPECT_EQ(LoadLE32(&jump[3]), behind_until) << "procedure " << p;
        offset = behind_until + static_cast<uint32_t>(procs[p * 3 + 2].size());
    }
}

class SourceFiles : public ::testing::Test {
  protected:
    std::string Read(const std::string& name, const std::string& bytes) {
        SourceText text;
        std::string why;
        EXPECT_TRUE(text.ReadFile(dir.Write(name, bytes), why)) << why;
        return std::string(text.view());
    }
    TempDir dir;
};

TEST_F(SourceFiles, TextsOfEverySizeAndEncoding) {
    const std::string big(3 * SourceText::kMapFrom, 'x');  // read into pages of its own
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"Empty", "", ""},
        {"Ascii", "BEGIN\r\nEND\r\n", "BEGIN\r\nEND\r\n"},
        {"AsciiBig", big, big},
        {"JustBelowMapping", std::string(SourceText::kMapFrom - 2, 'y'),
         std::string(SourceText::kMapFrom - 2, 'y')},
        {"Windows1252StaysAsItIs", "PRINT('\xE4\x80')", "PRINT('\xE4\x80')"},
        {"Utf8IsConverted", "PRINT('\xC3\xA4\xE2\x82\xAC')", "PRINT('\xE4\x80')"},
        {"ByteOrderMarkGoes",
         "\xEF\xBB\xBF"
         "BEEP",
         "BEEP"},
        {"BigUtf8IsConverted", big + "\xC3\xA4", big + "\xE4"},
        {"BigWindows1252StaysAsItIs", big + "\xE4", big + "\xE4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Read(std::string(c.name) + ".KVT", c.bytes), c.text) << c.name;
}

TEST_F(SourceFiles, FailuresSayWhy) {
    std::filesystem::create_directories(dir.file("folder.kvt"));
    struct Case {
        const char* name;
        std::string path;
        std::string why_has;
    };
    const Case cases[] = {
        {"Missing", dir.file("none.kvt"), "cannot open " + dir.file("none.kvt")},
        {"MissingReason", dir.file("none.kvt"), std::strerror(ENOENT)},
        {"Directory", dir.file("folder.kvt"), "is a directory"},
    };
    for (const Case& c : cases) {
        SourceText text;
        std::string why;
        EXPECT_FALSE(text.ReadFile(c.path, why)) << c.name;
        EXPECT_NE(why.find(c.why_has), std::string::npos) << c.name << ": " << why;
        EXPECT_TRUE(text.view().empty()) << c.name;
    }
}

// A pipe has no size to read up to: the text grows as it comes.
TEST_F(SourceFiles, APipeIsReadToItsEnd) {
    const std::string fifo = dir.file("pipe.kvt");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    std::string sent;
    for (int i = 0; i < 20000; ++i)
        sent += "BEEP " + std::to_string(i) + "\n";
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << sent; });
    SourceText text;
    std::string why;
    const bool ok = text.ReadFile(fifo, why);
    writer.join();
    ASSERT_TRUE(ok) << why;
    EXPECT_EQ(text.view(), sent);
}

// A stream without end is no source: reading stops at the size limit with a reason,
// instead of growing until memory runs out.
TEST_F(SourceFiles, AnEndlessStreamStopsAtTheSizeLimit) {
    SourceText text;
    std::string why;
    EXPECT_FALSE(text.ReadFile("/dev/zero", why));
    EXPECT_NE(why.find("larger than 32 MiB"), std::string::npos) << why;
    EXPECT_TRUE(text.view().empty());
}

TEST_F(SourceFiles, AMovedTextKeepsItsBytes) {
    const std::string big(2 * SourceText::kMapFrom, 'z');
    for (const std::string& bytes : {std::string("small"), big}) {
        SourceText a;
        std::string why;
        ASSERT_TRUE(a.ReadFile(dir.Write("m.kvt", bytes), why)) << why;
        SourceText b(std::move(a));
        EXPECT_EQ(b.view(), bytes);
        SourceText c;
        c = std::move(b);
        EXPECT_EQ(c.view(), bytes);
        EXPECT_TRUE(SourceText(std::string("held")).view() == "held");
    }
}

}  // namespace
}  // namespace korvel::testing
