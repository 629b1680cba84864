// INI values: READINISTRING, WRITEINISTRING and opcode 307 with its integer conversion.
#include <gtest/gtest.h>

#include <string>

#include "data_harness.h"
#include "runtime/data/ini_number.h"

namespace korvel::testing {
namespace {

TEST(IniNumber, ConvertsLikeThePascalVal) {
    struct Case {
        const char* text;
        int32_t value;
    };
    const Case cases[] = {
        {"42", 42},
        {"  -42", -42},
        {"+7", 7},
        {"$FF", 255},
        {"0x1f", 31},
        {"X10", 16},
        {"-$10", -16},
        {"$FFFFFFFF", -1},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"12abc", 12},
        {"-12abc", 12},             // not wholly a number: the sign is not applied
        {"2147483648", 214748364},  // the digit that overflows ends the number
        {"1 2", 1},
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"0", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(data::IniNumber(c.text), c.value) << '"' << c.text << '"';
}

TEST(IniValues, WriteReadDeleteKeysAndSections) {
    InScratchDir scratch;
    scratch.Write("long.ini", "[s]\r\nk=" + std::string(260, 'v') + "\r\n");
    ProgramBuilder b;
    uint8_t name = b.AddString("old");
    // The three string targets start as "old", so a read that finds nothing has visibly
    // overwritten them with an empty string.
    uint8_t gone = b.AddString("old");
    uint8_t missing = b.AddString("old");
    uint8_t longest = b.AddString();
    // The integer targets start at -99, so a result of 0 proves the read stored something.
    uint8_t score = b.AddInt(-99);
    uint8_t no_score = b.AddInt(-99);
    uint8_t hex = b.AddInt(-99);
    // The three writes spell the file name in different cases, but the final check finds a single
    // Game.ini with one [Player] section, so file names match without regard to case.
    b.main.Emit(kWriteIni, {Text("Game.ini"), Text("Player"), Text("Name"), Text("Ann")});
    b.main.Emit(kWriteIni, {Text("GAME.INI"), Text("Player"), Text("Score"), Text("-42")});
    b.main.Emit(kWriteIni, {Text("game.ini"), Text("Player"), Text("Mask"), Text("$1F")});
    b.main.Emit(kWriteIni, {Text("game.ini"), Text("Temp"), Text("A"), Text("1")});
    // Rewriting Mask replaces its value where it stands: the file keeps Mask after Score and holds
    // only "0x10".
    b.main.Emit(kWriteIni, {Text("game.ini"), Text("Player"), Text("Mask"), Text("0x10")});
    b.main.Emit(kWriteIni, {Text("game.ini"), Text("Player"), Text("Extra"), Text("x")});
    b.main.Emit(kWriteIni, {Text("game.ini"), Text("Player"), Text("Extra"), Text("")});
    // An empty key and value delete the whole Temp section, which is why the file ends after the
    // Player keys.
    b.main.Emit(kWriteIni, {Text("game.ini"), Text("Temp"), Text(""), Text("")});
    // The file, section and key are all spelled in a different case from the writes and still
    // match.
    b.main.Emit(kReadIni, {Text("GAME.ini"), Text("PLAYER"), Text("name"), SVar(name)});
    b.main.Emit(kReadIni, {Text("game.ini"), Text("Player"), Text("Extra"), SVar(gone)});
    b.main.Emit(kReadIni, {Text("none.ini"), Text("Player"), Text("Name"), SVar(missing)});
    b.main.Emit(kReadIni, {Text("long.ini"), Text("s"), Text("k"), SVar(longest)});
    b.main.Emit(kReadIniNumber, {Text("game.ini"), Text("player"), Text("score"), IVar(score)});
    b.main.Emit(kReadIniNumber, {Text("game.ini"), Text("player"), Text("none"), IVar(no_score)});
    b.main.Emit(kReadIniNumber, {Text("game.ini"), Text("player"), Text("mask"), IVar(hex)});
    b.main.Emit(kEnd);
    DataMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.Error(), 0u);
    EXPECT_EQ(t.FileError(), 0u);
    EXPECT_EQ(t.String(name), "Ann");
    EXPECT_EQ(t.String(gone), "");
    EXPECT_EQ(t.String(missing), "");
    EXPECT_EQ(t.String(longest), std::string(249, 'v'));
    EXPECT_EQ(t.Int(score), -42);
    EXPECT_EQ(t.Int(no_score), 0);
    // "0x10" goes through the same integer conversion as IniNumber and gives 16.
    EXPECT_EQ(t.Int(hex), 16);
    EXPECT_EQ(scratch.Read("Game.ini"), "[Player]\r\nName=Ann\r\nScore=-42\r\nMask=0x10\r\n");
}

TEST(IniValues, ReadIntoATextFieldElementAndAFloatVariable) {
    InScratchDir scratch;
    scratch.Write("a.ini", "[s]\r\nn=12\r\n");
    ProgramBuilder b;
    uint8_t f = b.AddFloat(0);
    // The string read can target element 3 of text field 1, and the number read can target a float
    // variable, which gets 12.0.
    b.main.Emit(kReadIni, {Text("a.ini"), Text("s"), Text("n"), TextElem(1, Int(3))});
    b.main.Emit(kReadIniNumber, {Text("a.ini"), Text("s"), Text("n"), FVar(f)});
    b.main.Emit(kEnd);
    DataMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.Error(), 0u);
    EXPECT_EQ(t.Element(1, 3), "12");
    EXPECT_EQ(t.Float(f), 12.0f);
}

}  // namespace
}  // namespace korvel::testing
