/*
 * Tests the editor core through a scripted host. Each test builds an EditorShared block and a
 * ScriptHost, then builds an Editor over both. It loads text with SetText or Load, drives the
 * editor with key strings, mouse calls or direct methods, and checks the lines, cursor, block,
 * bookmarks and what the host recorded. Keys turns a compact key notation into Char and KeyDown
 * calls. Lines flattens the text with '|' between lines, and FromBars turns that notation back
 * into CR LF text. The parameterised EditorKeys suite holds the keystroke cases; the other tests
 * cover files, blocks, search and scrolling.
 */
#include "ide/editor/editor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvel::ide {
namespace {

// Answers the editor's questions from a script and records what it was told.
class ScriptHost final : public EditorHost {
  public:
    // Records the question and returns the scripted confirm value, so a test can refuse a prompt
    // and still check what was asked.
    bool Confirm(std::string_view text) override {
        asked.emplace_back(text);
        return confirm;
    }
    void Report(std::string_view text) override { reports.emplace_back(text); }
    // Records the title id so a test can tell which file dialog was asked for. The second argument
    // is ignored, and file_name is returned as set; if it was never set, no name comes back.
    std::optional<std::string> AskFileName(int title_id, bool) override {
        titles.push_back(title_id);
        return file_name;
    }
    // Answers are used front to back. Once the queue is empty, every later prompt gets kCancel.
    Answer AskReplace(std::string_view text) override {
        asked.emplace_back(text);
        if (answers.empty()) return Answer::kCancel;
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    // Requests are only counted and kept in order; the editor gets no reply.
    void Requested(Request r) override { requests.push_back(r); }

    // Starts as true, so prompts are accepted unless a test turns this off.
    bool confirm = true;
    std::optional<std::string> file_name;
    std::deque<Answer> answers;
    std::vector<std::string> asked, reports;
    std::vector<int> titles;
    std::vector<Request> requests;
};

// Keys as a string: plain characters are typed; <Name> is a key (a ^ inside for Ctrl,
// a ! for Alt: <^Left>, <!Del>); ^K and ^Q are the prefix characters.
void Keys(Editor& e, std::string_view keys) {
    // Only these names go through KeyDown with modifiers. BS, Tab and Ret are typed as characters,
    // and any ^ or ! in front of them has no effect.
    static const std::pair<const char*, EditKey> kNames[] = {
        {"Left", EditKey::kLeft},   {"Right", EditKey::kRight},   {"Up", EditKey::kUp},
        {"Down", EditKey::kDown},   {"Home", EditKey::kHome},     {"End", EditKey::kEnd},
        {"PgUp", EditKey::kPageUp}, {"PgDn", EditKey::kPageDown}, {"Ins", EditKey::kInsert},
        {"Del", EditKey::kDelete},
    };
    for (size_t i = 0; i < keys.size(); ++i) {
        // Outside angle brackets, only ^K and ^Q become prefix characters. Any other ^ is typed as
        // itself, so "^X" types '^' and then 'X'.
        if (keys[i] == '^' && i + 1 < keys.size() && (keys[i + 1] == 'K' || keys[i + 1] == 'Q')) {
            e.Char(keys[++i] == 'K' ? ch::kCtrlK : ch::kCtrlQ);
            continue;
        }
        if (keys[i] != '<') {
            // The cast to uint8_t makes bytes above 127 reach Char as 128..255 instead of negative
            // values.
            e.Char(static_cast<uint8_t>(keys[i]));
            continue;
        }
        const size_t close = keys.find('>', i);
        // An ASSERT inside a void helper returns from Keys only. The remaining keys are skipped,
        // but the test goes on and fails.
        ASSERT_NE(close, std::string_view::npos) << keys;
        std::string_view name = keys.substr(i + 1, close - i - 1);
        // i moves onto the '>', so the loop's ++i carries on after the key name.
        i = close;
        bool ctrl = false, alt = false;
        // ^ must come before !. "<^!Left>" sets both modifiers, but "<!^Left>" leaves "^Left" as
        // the name and fails the lookup.
        if (!name.empty() && name[0] == '^') ctrl = true, name.remove_prefix(1);
        if (!name.empty() && name[0] == '!') alt = true, name.remove_prefix(1);
        if (name == "BS") {
            e.Char(ch::kBackspace);
            continue;
        }
        if (name == "Tab") {
            e.Char(ch::kTab);
            continue;
        }
        if (name == "Ret") {
            e.Char(ch::kReturn);
            continue;
        }
        bool found = false;
        for (const auto& [n, k] : kNames) {
            if (name == n) {
                e.KeyDown(k, ctrl, alt);
                found = true;
            }
        }
        ASSERT_TRUE(found) << "unknown key " << name;
    }
}

// The text with its lines joined by '|'.
std::string Lines(const Editor& e) {
    std::string out;
    // Lines count from 1. An empty line between two others shows as two bars, as in "a||b".
    for (int i = 1; i <= e.line_count(); ++i) {
        if (i > 1) out += '|';
        out += e.LineText(i);
    }
    return out;
}

// Each '|' becomes CR LF and one more CR LF is added at the end, so "ab|cd" becomes
// "ab\r\ncd\r\n". Loading does not count that final line end as an extra line.
std::string FromBars(std::string_view text) {
    std::string out;
    for (char c : text)
        out += c == '|' ? std::string("\r\n") : std::string(1, c);
    return out + "\r\n";
}

// One keystroke case: the text and start position go in, the keys run, then the flattened text and
// the cursor are both compared.
struct KeyCase {
    const char* name;
    std::string text;  // lines separated by '|'
    TextPos start;
    const char* keys;
    std::string want;
    TextPos cursor;
    // The default is true, so only the case that needs the other behaviour has to give this field.
    bool jump = true;  // LeftStepLineJump
};

class EditorKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(EditorKeys, TextAndCursor) {
    const KeyCase& c = GetParam();
    EditorShared shared;
    // The setting lives in the shared block and is set here before the editor is built.
    shared.settings.left_step_line_jump = c.jump;
    ScriptHost host;
    Editor e(shared, host);
    e.SetText(FromBars(c.text));
    // The start may lie past the end of the line, in virtual space, as type_in_virtual_space
    // starts at column 6 of "ab".
    e.PlaceCursor(c.start.line, c.start.column);
    Keys(e, c.keys);
    EXPECT_EQ(Lines(e), c.want);
    // Printing the position shows where the cursor ended when a case fails.
    EXPECT_EQ(e.cursor(), c.cursor) << "cursor at " << e.cursor().line << ":" << e.cursor().column;
}

// Worked example, tab_three_blanks: Tab at column 2 of "ab" inserts three blanks, giving "a   b"
// with the cursor at 2 + 3 = 5. In delete_join_keeps_what_does_not_fit, the line holds 250 a's and
// the cursor is at 252. Delete pads column 251 with a blank and pulls "1234" into columns 252 to
// 255. The rest, "567890", stays on the next line because a line ends at column 255.
const KeyCase kKeyCases[] = {
    // Typing, virtual space and the 255-column limit.
    {"type_inserts", "abc", {1, 2}, "XY", "aXYbc", {1, 4}},
    {"type_overwrites", "abc", {1, 2}, "<Ins>XY", "aXY", {1, 4}},
    {"type_in_virtual_space", "ab", {1, 6}, "Z", "ab   Z", {1, 7}},
    {"last_column_pushes_nothing_further",
     "",
     {1, 254},
     "ABC",
     std::string(253, ' ').append("AC"),
     {1, 255}},
    {"tab_three_blanks", "ab", {1, 2}, "<Tab>", "a   b", {1, 5}},
    {"tab_near_the_end_keeps_cursor",
     "",
     {1, 253},
     "<Tab>x",
     std::string(252, ' ').append("x"),
     {1, 254}},
    {"backspace", "abc", {1, 3}, "<BS><BS><BS>", "c", {1, 1}},
    {"trailing_blanks_trimmed", "ab", {1, 3}, "   <Down>", "ab", {1, 6}},
    // Return.
    {"return_splits", "abcd", {1, 3}, "<Ret>", "ab|cd", {2, 1}},
    {"return_at_column_one_opens_above", "ab|cd", {2, 1}, "<Ret>", "ab||cd", {3, 1}},
    {"return_overwrite_moves_only", "ab|cd", {1, 2}, "<Ins><Ret>", "ab|cd", {2, 1}},
    // Delete.
    {"delete_inside", "abc", {1, 2}, "<Del>", "ac", {1, 2}},
    {"delete_empty_line_at_column_one", "a||b", {2, 1}, "<Del>", "a|b", {2, 1}},
    {"delete_behind_text_joins_at_cursor", "ab|cd", {1, 5}, "<Del>", "ab  cd", {1, 5}},
    {"delete_join_keeps_what_does_not_fit",
     std::string(250, 'a') + "|1234567890",
     {1, 252},
     "<Del>",
     std::string(250, 'a') + " 1234|567890",
     {1, 252}},
    {"ctrl_q_y_clears_to_end", "abcdef", {1, 3}, "^QY", "ab", {1, 3}},
    {"ctrl_q_l_restores_line", "abc|x", {1, 1}, "XY<Del>^QL", "abc|x", {1, 3}},
    // Cursor keys.
    {"end_and_home", "abc", {1, 2}, "<End>", "abc", {1, 4}},
    {"left_jumps_to_previous_end", "abc|d", {2, 1}, "<Left>", "abc|d", {1, 4}},
    {"left_stays_without_jump", "abc|d", {2, 1}, "<Left>", "abc|d", {2, 1}, false},
    {"right_stops_at_255", "", {1, 254}, "<Right><Right>", "", {1, 255}},
    {"up_down_keep_column", "abcdef|x|abcdef", {1, 5}, "<Down><Down>", "abcdef|x|abcdef", {3, 5}},
    {"ctrl_left_word_start", "foo(bar, baz)", {1, 11}, "<^Left>", "foo(bar, baz)", {1, 10}},
    {"ctrl_left_over_separators", "foo(bar, baz)", {1, 10}, "<^Left>", "foo(bar, baz)", {1, 5}},
    {"ctrl_left_at_column_one", "abc|x", {2, 1}, "<^Left>", "abc|x", {1, 4}},
    {"ctrl_right_next_word", "foo(bar, baz)", {1, 1}, "<^Right>", "foo(bar, baz)", {1, 5}},
    {"ctrl_right_behind_text_next_line", "ab|cd", {1, 3}, "<^Right>", "ab|cd", {2, 1}},
    {"ctrl_pgup", "a|b|c", {3, 2}, "<^PgUp>", "a|b|c", {1, 1}},
    // Line buffer.
    {"alt_del_alt_ins", "one|two", {1, 2}, "<!Del><Down><!Ins>", "one|two|one", {3, 1}},
    // Blocks.
    {"copy_block", "abcdef", {1, 2}, "^KB<Right><Right>^KK<End>^KC", "abcdefbc", {1, 7}},
    {"move_block_forward", "abc|def|ghi", {1, 1}, "^KL<Down><Down><End>^KV", "def|ghiabc|", {2, 4}},
    {"move_block_backward", "abc|def|ghi", {2, 1}, "^KL<Up><Home>^KV", "def|abc|ghi", {1, 1}},
    {"move_onto_itself_does_nothing",
     "abcdef",
     {1, 2},
     "^KB<Right><Right>^KK<Left>^KV",
     "abcdef",
     {1, 3}},
    {"delete_block_lines", "a|b|c|d", {2, 1}, "^KB<Down><Down>^KK^KY", "a|d", {2, 1}},
    {"indent_right_skips_empty_lines",
     "a||b|c",
     {1, 1},
     "^KB<Down><Down><Down>^KK^KI",
     " a|| b|c",
     {4, 1}},
    {"indent_left_only_lines_with_blank",
     " a|b|  c",
     {1, 1},
     "^KB<Down><Down><End>^KK^KU",
     "a|b| c",
     {3, 3}},
    {"ctrl_k_with_ctrl_held_letter", "abc", {1, 1}, "^K\x0c^K\x19", "", {1, 1}},
};

// Each case is named after its name field. These names must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Keys, EditorKeys, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Members are built in declaration order, so shared and host exist before e takes references to
// them.
struct Fixture {
    EditorShared shared;
    ScriptHost host;
    Editor e{shared, host};
};

TEST(EditorFiles, TypingAtColumn200AndSavingStoresBlanksThenTheCharacter) {
    Fixture f;
    // An empty text with the cursor at column 200: typing stores 199 blanks before the character.
    f.e.PlaceCursor(1, 200);
    f.e.Char('x');
    EXPECT_EQ(f.e.Text(), std::string(199, ' ') + "x\r\n");
}

TEST(EditorFiles, LoadingSplitsAsTheRulesSay) {
    // Raw file bytes paired with the expected '|'-joined lines. For example, 300 x's split into
    // 255 and 45, because a line holds at most 255 characters.
    struct Case {
        const char* name;
        std::string bytes;
        std::string want;
    } cases[] = {
        {"cr_lf_and_lone_ends", "a\r\nb\rc\nd", "a|b|c|d"},
        {"final_end_adds_no_line", "a\r\n", "a"},
        {"empty_file_one_line", "", ""},
        {"tab_is_one_blank", "a\tb", "a b"},
        {"trailing_blanks_go", "a  \r\n  ", "a|"},
        {"long_line_continues", std::string(300, 'x'),
         std::string(255, 'x') + "|" + std::string(45, 'x')},
        {"utf8_converted", "gr\xc3\xbc\xc3\x9f", "gr\xfc\xdf"},
    };
    // A new Fixture for each case keeps text and state from carrying over.
    for (const Case& c : cases) {
        Fixture f;
        f.e.SetText(c.bytes);
        EXPECT_EQ(Lines(f.e), c.want) << c.name;
    }
}

TEST(EditorFiles, SaveWritesCrLfAndKeepsABackupCopy) {
    // The process id in the folder name keeps test runs at the same time apart.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("korvel_editor_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "prog.kvt").string();
    { std::ofstream(path, std::ios::binary) << "old\n"; }
    Fixture f;
    // With backup on, Save keeps the old file next to it under the same stem with .bak.
    f.shared.settings.backup = true;
    ASSERT_EQ(f.e.Load(path), 0);
    EXPECT_FALSE(f.e.changed());
    // The cursor is at 1:1, so 'N' goes in front of "old". The save writes "Nold" with a CR LF
    // end, while the backup keeps the original LF bytes.
    f.e.Char('N');
    EXPECT_TRUE(f.e.changed());
    ASSERT_EQ(f.e.Save(path), 0);
    EXPECT_FALSE(f.e.changed());
    auto read = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    EXPECT_EQ(read(path), "Nold\r\n");
    EXPECT_EQ(read(dir / "prog.bak"), "old\n");
    Fixture g;
    // Load reports failure as an errno value and returns 0 on success.
    EXPECT_EQ(g.e.Load((dir / "missing.kvt").string()), ENOENT);
    EXPECT_EQ(g.e.Load(dir.string()), EISDIR);
    std::filesystem::remove_all(dir);
}

TEST(EditorBlocks, BookmarksToggleAndFollowInsertedLines) {
    Fixture f;
    f.e.SetText("a\r\nb\r\nc\r\n");
    f.e.PlaceCursor(2, 1);
    // ^K followed by a digit sets that bookmark on the cursor line. Setting it again on the same
    // line clears it, and a cleared bookmark shows line -1.
    Keys(f.e, "^K3");
    EXPECT_EQ(f.e.bookmarks()[3].line, 2);
    Keys(f.e, "^K3");
    EXPECT_EQ(f.e.bookmarks()[3].line, -1);  // set again on the same line: cleared
    Keys(f.e, "<End>^K3<^PgUp><Ret>");
    EXPECT_EQ(f.e.bookmarks()[3].line, 3);  // a line inserted above moves it down
    Keys(f.e, "^Q3");
    EXPECT_EQ(f.e.cursor(), (TextPos{3, 2}));
    f.e.PlaceCursor(3, 1);
    // Deleting at 3:1 removes the character before the marked column 2, so the mark moves back to
    // column 1.
    Keys(f.e, "<Del>");  // the bookmark's column follows the deleted character
    EXPECT_EQ(f.e.bookmarks()[3].column, 1);
}

TEST(EditorBlocks, DeleteAsksAndCutPasteGoThroughTheClipboard) {
    Fixture f;
    f.e.SetText("one\r\ntwo\r\nthree\r\n");
    f.e.DoubleClickText(2);
    EXPECT_EQ(f.e.block(), (Block{true, {2, 1}, {3, 0}}));
    EXPECT_EQ(f.e.cursor(), (TextPos{3, 1}));
    EXPECT_EQ(f.e.BlockText(), "two\r\n");
    f.host.confirm = false;
    // The host refuses, so DeleteBlock returns false and the text stays the same. Cut afterwards
    // removes the block even though confirm stays false.
    EXPECT_FALSE(f.e.DeleteBlock(true));
    EXPECT_EQ(f.host.asked.back(), "Delete block?");
    EXPECT_EQ(Lines(f.e), "one|two|three");
    f.e.Cut();
    EXPECT_EQ(Lines(f.e), "one|three");
    f.e.PlaceCursor(3, 1);
    EXPECT_EQ(f.e.cursor(), (TextPos{2, 1}));
    f.e.KeyDown(EditKey::kEnd);
    f.e.Paste();
    // Pasting "two\r\n" at the end of "three" gives "threetwo" followed by an empty line.
    EXPECT_EQ(Lines(f.e), "one|threetwo|");
    f.e.PlaceCursor(1, 1);
    f.e.PasteText("x\r\ny");
    EXPECT_EQ(Lines(f.e), "x|yone|threetwo|");
    // Pasted text becomes the marked block, here from 1:1 to the paste end at 2:1.
    EXPECT_EQ(f.e.block(), (Block{true, {1, 1}, {2, 1}}));
}

TEST(EditorBlocks, MouseDragMarksAndMarginTogglesBreakpoints) {
    Fixture f;
    f.e.SetText("abcdef\r\nghijkl\r\n");
    // A drag from 1:3 to 2:2 marks up to but not including 2:2, giving "cdef\r\ng".
    f.e.MouseDown({1, 3});
    f.e.MouseDrag({2, 2});
    f.e.MouseUp();
    EXPECT_EQ(f.e.BlockText(), "cdef\r\ng");
    f.e.MouseDown({2, 5});
    // An upward drag is put in order, from 1:5 to 2:5.
    f.e.MouseDrag({1, 5});
    EXPECT_EQ(f.e.BlockText(), "ef\r\nghij");
    // Breakpoints live in the shared block, not in the editor, and they are toggled by line
    // number.
    f.e.DoubleClickMargin(2);
    EXPECT_TRUE(f.shared.breakpoints.IsSet(2));
    f.e.PlaceCursor(1, 1);
    Keys(f.e, "<Ret>");  // breakpoints are line numbers and follow inserted lines
    EXPECT_TRUE(f.shared.breakpoints.IsSet(3));
    f.e.MarkAll();
    EXPECT_EQ(f.e.block(), (Block{true, {1, 1}, {f.e.line_count(), 253}}));
}

TEST(EditorBlocks, ReadAndWriteBlockFiles) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("korvel_block_" + std::to_string(getpid()) + ".txt"))
                                 .string();
    Fixture f;
    f.e.SetText("abc\r\ndef\r\n");
    f.e.DoubleClickText(1);
    // The same scripted name answers both the write (^KW) and the read (^KR) file prompts.
    f.host.file_name = path;
    Keys(f.e, "^KW");
    EXPECT_EQ(f.host.titles.back(), msg::kWriteBlock);
    f.e.PlaceCursor(2, 1);
    Keys(f.e, "^KR");
    EXPECT_EQ(f.host.titles.back(), msg::kReadBlock);
    // Reading at 2:1 inserts the written "abc\r\n" in front of "def".
    EXPECT_EQ(Lines(f.e), "abc|abc|def");
    std::filesystem::remove(path);
    // Once the file is removed, the read fails and the host gets a report instead.
    Keys(f.e, "^KR");
    EXPECT_EQ(f.host.reports.back(), "File error.");
    // Each of these four commands hands one Request to the host.
    Keys(f.e, "^KS^QF^QA^QW");
    EXPECT_EQ(f.host.requests.size(), 4u);
}

TEST(EditorSearch, FindOptionsAndMessages) {
    struct Case {
        const char* name;
        SearchOptions options;
        TextPos start;
        bool found;
        TextPos at;
    };
    // The setter lambdas are applied to o in order by a fold expression.
    auto opts = [](const char* text, auto... setters) {
        SearchOptions o;
        o.text = text;
        (setters(o), ...);
        return o;
    };
    auto cs = [](SearchOptions& o) { o.case_sensitive = true; };
    auto words = [](SearchOptions& o) { o.whole_words = true; };
    auto back = [](SearchOptions& o) { o.backward = true; };
    auto all = [](SearchOptions& o) { o.from_cursor = false; };
    auto sel = [](SearchOptions& o) { o.selected_only = true; };
    const Case cases[] = {
        {"ignores_case", opts("PRINT"), {1, 1}, true, {2, 3}},
        {"case_sensitive", opts("PRINT", cs), {1, 1}, true, {3, 1}},
        {"whole_words", opts("x", words), {1, 1}, true, {2, 9}},
        {"backward_from_cursor", opts("print", back), {3, 1}, true, {2, 3}},
        {"entire_scope_ignores_cursor", opts("print", all), {3, 3}, true, {2, 3}},
        {"selected_only", opts("print", sel), {1, 1}, true, {3, 1}},
        {"not_found", opts("nothing"), {1, 1}, false, {1, 1}},
        {"umlaut_folds", opts("\xc4rger"), {1, 1}, true, {1, 5}},
    };
    for (const Case& c : cases) {
        Fixture f;
        // The marked block 3:1 to 3:6 covers "PRINT ", so selected_only finds 3:1 although 2:3
        // comes first. With whole_words, the x in "xyz" is part of a word, so the first match is
        // the x at 2:9.
        f.e.SetText("xyz \xe4rger\r\n  print x;x\r\nPRINT 1\r\n");
        f.e.MouseDown({3, 1});
        f.e.MouseDrag({3, 6});
        f.e.PlaceCursor(c.start.line, c.start.column);
        EXPECT_EQ(f.e.Find(c.options), c.found) << c.name;
        if (c.found) {
            // A forward find leaves the cursor after the match, and a backward find leaves it at
            // the start. For ignores_case, 2:3 plus a length of 5 gives 2:8.
            const TextPos want{
                c.at.line,
                c.at.column + (c.options.backward ? 0 : static_cast<int>(c.options.text.size()))};
            EXPECT_EQ(f.e.cursor(), want) << c.name;
        } else {
            // Only not_found reaches this branch. The message puts doubled quotes around the
            // search text.
            EXPECT_EQ(f.host.reports.back(), "Search string ''nothing'' not found.");
        }
    }
}

TEST(EditorSearch, FindAgainAndReplaceWithPrompt) {
    Fixture f;
    f.e.SetText("a.a.a\r\na\r\n");
    SearchOptions o;
    o.text = "a";
    // The first find matches at 1:1 and leaves the cursor at 1:2. FindAgain then matches at 1:3
    // and leaves it at 1:4.
    ASSERT_TRUE(f.e.Find(o));
    ASSERT_TRUE(f.e.FindAgain());
    EXPECT_EQ(f.e.cursor(), (TextPos{1, 4}));

    Fixture r;
    r.e.SetText("a.a.a\r\na\r\n");
    SearchOptions rep;
    rep.text = "a";
    rep.replacement = "bb";
    rep.replace_all = true;
    // There are four matches. Yes replaces the first, No skips the second, and All replaces the
    // third and fourth without asking, giving 3.
    r.host.answers = {EditorHost::Answer::kYes, EditorHost::Answer::kNo, EditorHost::Answer::kAll};
    EXPECT_EQ(r.e.Replace(rep), 3);
    EXPECT_EQ(Lines(r.e), "bb.a.bb|bb");
    EXPECT_EQ(r.host.asked.front(), "Replace this string ''a'' ?");

    Fixture once;  // without "replace all" only the first one found changes
    once.e.SetText("aaa\r\n");
    rep.prompt = false;
    rep.replace_all = false;
    // With both prompt and replace_all off, only the first match changes.
    EXPECT_EQ(once.e.Replace(rep), 1);
    EXPECT_EQ(Lines(once.e), "bbaa");

    Fixture grow;  // a replacement that contains the text does not loop
    grow.e.SetText("a\r\n");
    rep.replace_all = true;
    rep.replacement = "aa";
    // The search goes on after the inserted text, so replacing "a" with "aa" counts once.
    EXPECT_EQ(grow.e.Replace(rep), 1);
    EXPECT_EQ(Lines(grow.e), "aa");
}

TEST(EditorSearch, GoToLineChecksItsRange) {
    Fixture f;
    f.e.SetText("a\r\nb\r\n");
    EXPECT_TRUE(f.e.GoToLine(2));
    // A line outside 1..line_count returns false, and the host is told the valid range.
    EXPECT_FALSE(f.e.GoToLine(3));
    EXPECT_EQ(f.host.reports.back(), "Line number between 1 and 2 .");
}

TEST(EditorView, PagingKeepsTheCursorInView) {
    Fixture f;
    std::string text;
    for (int i = 1; i <= 100; ++i)
        text += std::to_string(i) + "\r\n";
    f.e.SetText(text);
    f.e.SetViewSize(10, 40);
    Keys(f.e, "<PgDn>");
    EXPECT_EQ(f.e.cursor().line, 10);
    EXPECT_EQ(f.e.top_line(), 10);
    Keys(f.e, "<^End>");
    EXPECT_EQ(f.e.cursor().line, 19);
    Keys(f.e, "<^PgDn>");
    EXPECT_EQ(f.e.cursor().line, 100);
    EXPECT_EQ(f.e.top_line(), 91);
    Keys(f.e, "<^Home>");
    EXPECT_EQ(f.e.cursor().line, 91);
    Keys(f.e, "<PgUp><PgUp><PgUp><PgUp><PgUp><PgUp><PgUp><PgUp><PgUp><PgUp><PgUp>");
    EXPECT_EQ(f.e.cursor().line, 1);
    EXPECT_EQ(f.e.top_line(), 1);
    f.e.PlaceCursor(1, 100);
    // Column 100 in a 40-column view becomes the last visible column: 100 - 40 + 1 = 61.
    EXPECT_EQ(f.e.left_column(), 61);
}

}  // namespace
}  // namespace korvel::ide
