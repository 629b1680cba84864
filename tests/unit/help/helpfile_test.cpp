// The help file as the build writes it, read back: every keyword the compiler knows has a
// topic, the version and size checks refuse damaged files with the right message, and
// the word under the cursor is the one F1 looks up.
#include "ide/help/helpfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "progfile/builtins.h"
#include "progfile/opcodes.h"
#include "progfile/sysvars.h"

namespace korvel::help {
namespace {

std::vector<uint8_t> BuiltFile() {
    std::ifstream in(KORVEL_HELP_FILE, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every word the compiler's tables give a meaning to, as a user may press F1 on it.
std::vector<std::string> CompilerKeywords() {
    std::vector<std::string> words;
    for (const auto& op : progfile::kOpTable) {
        if (op.has_keyword() && op.number != progfile::OpNumber(progfile::Op::LABEL))
            words.emplace_back(op.keyword);
    }
    for (const auto& v : progfile::kSysVarTable) {
        if (v.has_name()) words.emplace_back(v.name);
    }
    for (const auto& b : progfile::kBuiltinTable)
        words.emplace_back(b.name);
    return words;
}

TEST(HelpFile, BuiltFileHasATopicForEveryCompilerKeyword) {
    HelpFile file = HelpFile::Open(KORVEL_HELP_FILE);
    ASSERT_TRUE(file.ok()) << "message " << file.error();
    for (const std::string& word : CompilerKeywords()) {
        auto topic = file.Find(word);
        ASSERT_TRUE(topic) << word << " has no topic";
        EXPECT_EQ(topic->keyword, word);
        // The text starts with the keyword's own title line, so a topic that points at
        // its neighbour's text is caught.
        EXPECT_EQ(topic->text.substr(0, word.size() + 1), word + "\n") << word;
    }
}

TEST(HelpFile, KeywordsAreUpperCaseAndInAscendingOrder) {
    HelpFile file = HelpFile::Open(KORVEL_HELP_FILE);
    ASSERT_TRUE(file.ok());
    ASSERT_GT(file.keyword_count(), 0u);
    for (size_t i = 0; i < file.keyword_count(); ++i) {
        std::string_view k = file.keyword(i);
        for (char c : k)
            EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') << k;
        if (i > 0) {
            EXPECT_LT(file.keyword(i - 1), k);
        }
    }
    EXPECT_TRUE(file.keyword(file.keyword_count()).empty());
}

TEST(HelpFile, LookupIgnoresLetterCaseAndMissesUnknownWords) {
    HelpFile file = HelpFile::Open(KORVEL_HELP_FILE);
    ASSERT_TRUE(file.ok());
    auto topic = file.Find("printAt");
    ASSERT_TRUE(topic);
    EXPECT_EQ(topic->keyword, "PRINTAT");
    EXPECT_FALSE(file.Find("PRINTATX"));
    EXPECT_FALSE(file.Find("PRINTA"));
    EXPECT_FALSE(file.Find(""));
    EXPECT_FALSE(file.Find(std::string(300, 'A')));
}

TEST(HelpFile, DemoTopicNamesAProgramInstalledBesideTheHelpFile) {
    HelpFile file = HelpFile::Open(KORVEL_HELP_FILE);
    ASSERT_TRUE(file.ok());
    auto topic = file.Find("PRINTAT");
    ASSERT_TRUE(topic);
    ASSERT_EQ(topic->demo, "PRINTAT.KVT");
    auto path = DemoPath(KORVEL_HELP_FILE, topic->demo);
    ASSERT_TRUE(path);
    std::ifstream demo(*path);
    std::string first;
    std::getline(demo, first);
    EXPECT_FALSE(first.empty());
    // A topic without a demo, and names that would leave the demo directory.
    auto plain = file.Find("BEEP");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->demo, "");
    for (const char* name : {"", "MISSING.KVT", "../KOR4HELP.HLP", "..\\KOR4HELP.HLP", ".."})
        EXPECT_FALSE(DemoPath(KORVEL_HELP_FILE, name)) << name;
}

// A damaged copy of the built file and the message it must give.
struct Damage {
    const char* what;
    void (*apply)(std::vector<uint8_t>&);
    int message;
};

void SetSizeField(std::vector<uint8_t>& b) {
    StoreLE32(&b[18], static_cast<uint32_t>(b.size()));
}

const Damage kDamages[] = {
    {"version 3", [](std::vector<uint8_t>& b) { b[17] = 3; }, kMsgWrongVersion},
    {"version 5", [](std::vector<uint8_t>& b) { b[17] = 5; }, kMsgWrongVersion},
    {"size field one more",
     [](std::vector<uint8_t>& b) { StoreLE32(&b[18], LoadLE32(&b[18]) + 1); }, kMsgWrongVersion},
    {"last byte cut off", [](std::vector<uint8_t>& b) { b.pop_back(); }, kMsgWrongVersion},
    {"one byte appended", [](std::vector<uint8_t>& b) { b.push_back(0); }, kMsgWrongVersion},
    {"shorter than a header", [](std::vector<uint8_t>& b) { b.resize(100); }, kMsgWrongVersion},
    {"empty", [](std::vector<uint8_t>& b) { b.clear(); }, kMsgWrongVersion},
    {"cut in the keyword list, size field fixed",
     [](std::vector<uint8_t>& b) {
         b.resize(140);
         SetSizeField(b);
     },
     kMsgReadError},
    {"cut in the topic index, size field fixed",
     [](std::vector<uint8_t>& b) {
         b.resize(LoadLE32(&b[32]) + 8);
         SetSizeField(b);
     },
     kMsgReadError},
    {"more keywords than the list holds",
     [](std::vector<uint8_t>& b) { StoreLE16(&b[26], 0xFFFF); }, kMsgReadError},
    {"a topic text past the end",
     [](std::vector<uint8_t>& b) {
         StoreLE32(&b[LoadLE32(&b[32])], static_cast<uint32_t>(b.size() - 2));
     },
     kMsgReadError},
    {"a topic offset far past the end",
     [](std::vector<uint8_t>& b) { StoreLE32(&b[LoadLE32(&b[32])], 0xFFFFFFF0u); }, kMsgReadError},
    {"a topic shorter than its prefix",
     [](std::vector<uint8_t>& b) { StoreLE16(&b[LoadLE32(&b[32]) + 4], 4); }, kMsgReadError},
    {"a demo name longer than its topic",
     [](std::vector<uint8_t>& b) {
         const uint32_t entry = LoadLE32(&b[32]);
         StoreLE16(&b[entry + 4], 7);  // the prefix and two bytes
         b[LoadLE32(&b[entry]) + 4] = 3;
     },
     kMsgReadError},
    {"an empty keyword", [](std::vector<uint8_t>& b) { b[128] = 0; }, kMsgReadError},
};

TEST(HelpFile, DamagedFilesGiveTheirMessage) {
    const std::vector<uint8_t> good = BuiltFile();
    ASSERT_GT(good.size(), 128u);
    ASSERT_TRUE(HelpFile::FromBytes(good).ok());
    for (const Damage& d : kDamages) {
        std::vector<uint8_t> bytes = good;
        d.apply(bytes);
        SCOPED_TRACE(d.what);
        HelpFile file = HelpFile::FromBytes(bytes);
        EXPECT_EQ(file.error(), d.message) << d.what;
        EXPECT_FALSE(file.Find("PRINTAT")) << d.what;
    }
}

TEST(HelpFile, OnlyTheVersionsHighByteCounts) {
    std::vector<uint8_t> bytes = BuiltFile();
    ASSERT_GT(bytes.size(), 128u);
    bytes[16] = 0x77;
    EXPECT_TRUE(HelpFile::FromBytes(bytes).ok());
}

TEST(HelpFile, UnreadableFileIsAReadError) {
    EXPECT_EQ(HelpFile::Open("/nonexistent/KOR4HELP.HLP").error(), kMsgReadError);
    EXPECT_EQ(HelpFile::Open("/").error(), kMsgReadError);
}

TEST(HelpFile, MessageTexts) {
    EXPECT_EQ(MessageText(kMsgWrongVersion), "Wrong NORVA-Help Version.");
    EXPECT_EQ(MessageText(kMsgReadError), "NORVA help file read error.");
    EXPECT_EQ(MessageText(kMsgDemoNotFound), "Demo file not found.");
    EXPECT_EQ(MessageText(1075), "");
}

TEST(HelpFile, WordUnderCursor) {
    struct Case {
        const char* line;
        size_t column;
        const char* word;
    };
    const Case cases[] = {
        {"PRINTAT(10, 20, 'x')", 0, "PRINTAT"},
        {"PRINTAT(10, 20, 'x')", 3, "PRINTAT"},
        {"PRINTAT(10, 20, 'x')", 7, "PRINTAT"},  // just after the word
        {"PRINTAT(10, 20, 'x')", 8, ""},         // on a digit after "("
        {"  printAt(1, 2, s)", 4, "PRINTAT"},    // upper-cased
        {"  printAt(1, 2, s)", 1, ""},           // blanks before the word
        {"IF KEYPRESSED THEN", 13, "KEYPRESSED"},
        {"IF KEYPRESSED THEN", 14, "THEN"},
        {"X := F1", 6, "F"},   // digits are not part of a word
        {"MY_NAME", 1, "MY"},  // nor is the underscore
        {"@AB[CD", 1, "@AB"},  // '@' is, '[' is not
        {"WAIT(10)", 99, ""},  // past the end of the line, after ")"
        {"WAIT", 99, "WAIT"},  // past the end, right after a word
        {"", 0, ""},
        {"Gr\xf6\xdf"
         "e",
         1, "GR"},  // letters beyond ASCII end a word
    };
    for (const Case& c : cases)
        EXPECT_EQ(WordUnderCursor(c.line, c.column), c.word) << c.line << " @" << c.column;
}

}  // namespace
}  // namespace korvel::help
