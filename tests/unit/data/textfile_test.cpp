// READTEXT and SAVETEXT: the line rules, chunked reading of big files, the written form,
// and what failures do to the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "data_harness.h"
#include "interp/errors.h"

namespace korvel::testing {
namespace {

// Number of the text field that every test builds.
constexpr uint8_t kField = 2;
const std::string kKeep = "kp";  // fits every width used here

// Program: NEW text field kField (width, count), every element set to "keep", then
// READTEXT of `file` from `first` with `lines`.
void BuildRead(ProgramBuilder& b, int width, int count, const std::string& file, int first,
               int lines) {
    // Filling every element first means an element the read did not touch shows kKeep instead of
    // an empty string, which an empty line would also give.
    b.main.Emit(kNew, {NewText(kField, width, count)});
    for (int i = 1; i <= count; ++i)
        b.main.Emit(kStoreString, {TextElem(kField, Int(i)), Text(kKeep)});
    b.main.Emit(kReadText, {TextArray(kField), Text(file), Int(first), Int(lines)});
    b.main.Emit(kEnd);
}

// Each case checks the five elements and the line counter, which counts the lines actually stored.
// From the cases: CR LF ends a line. A bare CR also ends one but drops the byte after it, so
// "abc\rdef" gives "abc" and "ef". A bare LF stays inside the line, and a line longer than the
// width is cut with the rest of it skipped.
TEST(ReadText, LineRules) {
    const std::string long_line(300, 'x');
    struct Case {
        const char* name;
        std::string bytes;
        int width, first, lines;
        std::vector<std::string> expected;  // elements 1..count
        int32_t counted;
    };
    const std::vector<Case> cases = {
        {"three CR LF lines, more asked for",
         "one\r\ntwo\r\nthree\r\n",
         20,
         1,
         5,
         {"one", "two", "three", kKeep, kKeep},
         3},
        {"bare CRs lose each next line's first character",
         "abc\rdef\rghi",
         20,
         1,
         5,
         {"abc", "ef", "hi", kKeep, kKeep},
         3},
        {"last line without a line end comes whole",
         "one\r\ntwo",
         20,
         1,
         5,
         {"one", "two", kKeep, kKeep, kKeep},
         2},
        {"a 300-character line is cut to the width, the next line follows",
         long_line + "\r\nnext\r\n",
         20,
         1,
         5,
         {std::string(20, 'x'), "next", kKeep, kKeep, kKeep},
         2},
        {"the count limits the lines",
         "a\r\nb\r\nc\r\n",
         20,
         1,
         2,
         {"a", "b", kKeep, kKeep, kKeep},
         2},
        {"count 0 reads one line", "a\r\nb\r\n", 20, 1, 0, {"a", kKeep, kKeep, kKeep, kKeep}, 1},
        {"from a later element on", "a\r\nb\r\n", 20, 3, 3, {kKeep, kKeep, "a", "b", kKeep}, 2},
        {"empty lines", "\r\n\r\nz", 20, 1, 5, {"", "", "z", kKeep, kKeep}, 3},
        {"bare LFs make one line", "a\nb\n", 20, 1, 5, {"a\nb\n", kKeep, kKeep, kKeep, kKeep}, 1},
        {"an empty file reads nothing", "", 20, 1, 5, {kKeep, kKeep, kKeep, kKeep, kKeep}, 0},
        {"width 3", "abcdef\r\ngh\r\n", 3, 1, 5, {"abc", "gh", kKeep, kKeep, kKeep}, 2},
    };
    // Each case writes its own file in a fresh scratch folder and reads it into a five-element
    // field on a fresh machine.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InScratchDir scratch;
        scratch.Write("in.txt", c.bytes);
        ProgramBuilder b;
        BuildRead(b, c.width, 5, "in.txt", c.first, c.lines);
        DataMachine t;
        ASSERT_TRUE(t.Run(b));
        // A file shorter than the count, or empty, is not an error: both error states stay 0 and
        // the elements left over keep kKeep.
        EXPECT_EQ(t.Error(), 0u);
        EXPECT_EQ(t.FileError(), 0u);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(t.Element(kField, i + 1), c.expected[i]) << "element " << i + 1;
        EXPECT_EQ(t.LineCounter(), c.counted);
    }
}

// The lines a CR LF file holds, each cut to 255 characters.
std::vector<std::string> SplitLines(const std::string& bytes) {
    // The reference split for the big-file test. Moving two bytes past each CR LF means a file
    // that ends in CR LF adds no empty last line, and a last line without one is taken whole. The
    // cut at 255 matches the field width used there.
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find("\r\n", pos);
        if (end == std::string::npos) end = bytes.size();
        lines.push_back(bytes.substr(pos, std::min<size_t>(end - pos, 255)));
        pos = end + 2;
    }
    return lines;
}

// Appends `length` letters cycling from 'A' + k, then CR LF; with k = 1 and length 3 it adds "BCD"
// and CR LF. Because k changes from line to line, neighbouring lines differ, so a line read into
// the wrong element shows up.
void AddLine(std::string& out, size_t length, uint32_t k) {
    for (size_t i = 0; i < length; ++i)
        out.push_back(static_cast<char>('A' + (k + i) % 26));
    out += "\r\n";
}

// A CR LF file of exactly `size` bytes with lines of many lengths (0..255), and, when
// `long_at` is not 0, one line of `long_length` characters starting at that byte.
std::string LinesFile(size_t size, size_t long_at = 0, size_t long_length = 0) {
    std::string out;
    uint32_t k = 0;
    // fill_to ends the file exactly at byte `end`. While more than 600 bytes remain it adds lines
    // of 0 to 255 letters, at most 257 bytes each, which leaves 344 to 600. Lines of 202 bytes
    // then bring that down to 99 to 300, and the last line takes the rest minus its CR LF. With
    // 500 left, one 200-letter line leaves 298, and the last line has 296 letters, which
    // SplitLines cuts to 255.
    auto fill_to = [&](size_t end) {
        while (end - out.size() > 600)
            AddLine(out, (k * 97) % 256, k), ++k;
        while (end - out.size() > 300)
            AddLine(out, 200, k++);
        AddLine(out, end - out.size() - 2, k++);
    };
    // The long line starts exactly at long_at because fill_to ends there. The rest of the file
    // then fills up to size.
    if (long_at) {
        fill_to(long_at);
        AddLine(out, long_length, k++);
    }
    fill_to(size);
    return out;
}

// In the last two cases the long line (602 and 402 bytes with its CR LF) runs across byte 200000,
// ending at 200302 and 200132.
TEST(ReadText, BigFilesReadInChunksLoseNoLine) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"199999 bytes, one piece", LinesFile(199999)},
        {"exactly 200000 bytes, chunks", LinesFile(200000)},
        {"a long line across the first chunk's end", LinesFile(400000, 199700, 600)},
        {"a long line from just after the last line start of a chunk",
         LinesFile(400000, 199730, 400)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InScratchDir scratch;
        scratch.Write("big.txt", c.bytes);
        const std::vector<std::string> expected = SplitLines(c.bytes);
        // Three spare elements show that reading stops at the end of the file, not at the count.
        const int count = static_cast<int>(expected.size()) + 3;
        ProgramBuilder b;
        b.main.Emit(kNew, {NewText(kField, 255, count)});
        b.main.Emit(kReadText, {TextArray(kField), Text("big.txt"), Int(1), Int(count)});
        b.main.Emit(kEnd);
        DataMachine t;
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(t.Error(), 0u);
        EXPECT_EQ(t.FileError(), 0u);
        ASSERT_EQ(t.LineCounter(), static_cast<int32_t>(expected.size()));
        // Reporting stops after three differing lines, so one broken chunk does not flood the
        // output.
        int wrong = 0;
        for (size_t i = 0; i < expected.size() && wrong < 3; ++i) {
            if (t.Element(kField, static_cast<uint32_t>(i + 1)) != expected[i]) {
                ADD_FAILURE() << "line " << i + 1 << " differs";
                ++wrong;
            }
        }
    }
}

// Element 2 is never set, so it is written as an empty CR LF line. As with READTEXT, a count of 0
// writes one line.
TEST(SaveText, WritesCountElementsAsCrLfLines) {
    struct Case {
        const char* name;
        int first, lines;
        std::string expected;
    };
    const Case cases[] = {
        {"all", 1, 3, "alpha\r\n\r\ngamma\r\n"},
        {"count 0 writes one line", 1, 0, "alpha\r\n"},
        {"from the third", 3, 1, "gamma\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InScratchDir scratch;
        scratch.Write("out.txt", std::string(1000, '#'));  // replaced whole
        ProgramBuilder b;
        b.main.Emit(kNew, {NewText(kField, 10, 3)});
        b.main.Emit(kStoreString, {TextElem(kField, Int(1)), Text("alpha")});
        b.main.Emit(kStoreString, {TextElem(kField, Int(3)), Text("gamma")});
        b.main.Emit(kSaveText, {TextArray(kField), Text("out.txt"), Int(c.first), Int(c.lines)});
        b.main.Emit(kEnd);
        DataMachine t;
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(t.Error(), 0u);
        EXPECT_EQ(t.FileError(), 0u);
        EXPECT_EQ(scratch.Read("out.txt"), c.expected);
    }
}

// With index base 0 the program's first element is 0, while t.Element still counts from 1. So
// element 4 is the one stored at index 3, 180 times 'd'. Lines of 0 to 180 characters, the first
// one empty, must come back unchanged and be counted as 4.
TEST(SaveText, RoundTripWithIndexBaseZero) {
    InScratchDir scratch;
    ProgramBuilder b;
    b.main.Emit(kFieldBase, {Int(0)});
    b.main.Emit(kNew, {NewText(kField, 255, 4)});
    b.main.Emit(kNew, {NewText(3, 255, 4)});
    for (int i = 0; i < 4; ++i)
        b.main.Emit(kStoreString, {TextElem(kField, Int(i)), Text(std::string(60 * i, 'a' + i))});
    b.main.Emit(kSaveText, {TextArray(kField), Text("round.txt"), Int(0), Int(4)});
    b.main.Emit(kReadText, {TextArray(3), Text("round.txt"), Int(0), Int(4)});
    b.main.Emit(kEnd);
    DataMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.Error(), 0u);
    EXPECT_EQ(t.LineCounter(), 4);
    for (uint32_t i = 1; i <= 4; ++i)
        EXPECT_EQ(t.Element(3, i), t.Element(kField, i));
    EXPECT_EQ(t.Element(3, 4), std::string(180, 'd'));
}

// In each case exactly one of the two errors is set. The field has elements 1 to 5: a first
// element of 0 is below them, and 5 with 2 lines or 4 with 3 lines reaches element 6. An empty
// name gives the same file error 2 as a missing file, a missing folder gives 3, and a folder where
// a file is named gives 5.
TEST(TextFiles, FailuresGiveTheirErrors) {
    struct Case {
        const char* name;
        int opcode;
        uint8_t field;
        std::string file;
        int first, lines;
        uint32_t runtime_error, file_error;
    };
    const Case cases[] = {
        {"read into a field that does not exist", kReadText, 9, "in.txt", 1, 1, 420, 0},
        {"save a field that does not exist", kSaveText, 9, "out.txt", 1, 1, 420, 0},
        {"read below the first element", kReadText, kField, "in.txt", 0, 1, 423, 0},
        {"read past the last element", kReadText, kField, "in.txt", 5, 2, 423, 0},
        {"save past the last element", kSaveText, kField, "out.txt", 4, 3, 423, 0},
        {"read a missing file", kReadText, kField, "nothing.txt", 1, 1, 0, 2},
        {"read from a missing folder", kReadText, kField, "nowhere\\in.txt", 1, 1, 0, 3},
        {"read a folder", kReadText, kField, "sub", 1, 1, 0, 5},
        {"read an empty name", kReadText, kField, "", 1, 1, 0, 2},
        {"save to a missing folder", kSaveText, kField, "nowhere\\out.txt", 1, 1, 0, 3},
        {"save over a folder", kSaveText, kField, "sub", 1, 1, 0, 5},
        {"save to an empty name", kSaveText, kField, "", 1, 1, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InScratchDir scratch;
        // in.txt gives the field and range cases a file that exists, and sub is the folder that
        // the folder cases name.
        scratch.Write("in.txt", "line\r\n");
        scratch.Write("sub/file", "x");
        ProgramBuilder b;
        b.main.Emit(kNew, {NewText(kField, 10, 5)});
        b.main.Emit(c.opcode, {TextArray(c.field), Text(c.file), Int(c.first), Int(c.lines)});
        b.main.Emit(kEnd);
        DataMachine t;
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(t.Error(), c.runtime_error);
        EXPECT_EQ(t.FileError(), c.file_error);
        // Nothing was created, not even a temporary file.
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(scratch.dir.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"in.txt", "sub"}));
    }
}

// RUNERROR decides what a file failure does. When it is on, the run stops before the LET and the
// failure is a file error, which ReportErrors shows as one box naming the file. When it is off,
// the LET still runs, the file error stays 0 and the code goes to io_error instead; the missing
// DATA folder gives 3 in both.
TEST(TextFiles, RunErrorOffKeepsTheProgramGoingWithIoError) {
    for (bool run_error : {false, true}) {
        SCOPED_TRACE(run_error ? "RUNERROR on" : "RUNERROR off");
        InScratchDir scratch;
        ProgramBuilder b;
        // AddInt gives the number of a new integer variable starting at 0. The LET sets it to 1
        // only if the run gets past the read.
        uint8_t after = b.AddInt(0);
        b.main.Emit(kRunError, {Int(run_error ? 1 : 0)});
        b.main.Emit(kReadText, {TextArray(1), Text("DATA\\MISSING.TXT"), Int(1), Int(1)});
        b.main.Emit(kLet, {IVar(after), Int(1)});
        b.main.Emit(kEnd);
        DataMachine t;
        ASSERT_TRUE(t.Run(b));
        if (run_error) {
            EXPECT_EQ(t.Int(after), 0);
            EXPECT_EQ(t.FileError(), 3u);
            interp::ReportErrors(t.m);
            ASSERT_EQ(t.host.boxes.size(), 1u);
            EXPECT_EQ(t.host.boxes[0].title, " FILE-ERROR ");
            EXPECT_NE(t.host.boxes[0].text.find("DATA\\MISSING.TXT"), std::string::npos);
        } else {
            EXPECT_EQ(t.Int(after), 1);
            EXPECT_EQ(t.FileError(), 0u);
            EXPECT_EQ(t.m.err.io_error, 3u);
        }
    }
}

}  // namespace
}  // namespace korvel::testing
