// Byte fields: block files, READARR/SAVEARR, COPYBLOCK/MOVEBLOCK and POSITION.
#include <gtest/gtest.h>

#include <string>

#include "data_harness.h"

namespace korvel::testing {
namespace {

// Every byte field starts as eight dots, so any byte a command leaves unchanged shows as a dot in
// the expected text.
const std::string kDots = "........";

// READBLOCK takes a field, a file name, a first index and a count. For "part, from the third
// byte", first 3 and count 4 put the file's first four bytes "ABCD" at positions 3 to 6 of the
// eight-byte field, giving "..ABCD..". A count of 8 is cut to the file's 6 bytes. Every failing
// case leaves the field all dots.
TEST(ReadBlock, IntoByteFields) {
    struct Case {
        const char* name;
        Operand field;
        std::string file;
        int first, count;
        std::string expected;
        // Transfer count after the run; it is preset to -1, so a case that transfers nothing on
        // failure still reads -1.
        int32_t counted;
        uint32_t runtime_error, file_error;
    };
    // "block past the field's end": first 6 with count 4 needs bytes 6 to 9 of an eight-byte
    // field, so nothing is read. A text field sets neither error.
    const Case cases[] = {
        {"whole file, count cut to its size", WholeField(1), "six.bin", 1, 8, "ABCDEF..", 6, 0, 0},
        {"part, from the third byte", WholeField(1), "six.bin", 3, 4, "..ABCD..", 4, 0, 0},
        {"count 0 reads nothing", WholeField(1), "six.bin", 1, 0, kDots, 0, 0, 0},
        {"block past the field's end", WholeField(1), "six.bin", 6, 4, kDots, -1, 424, 0},
        {"index below the base", WholeField(1), "six.bin", 0, 2, kDots, -1, 422, 0},
        {"missing file", WholeField(1), "none.bin", 1, 2, kDots, -1, 0, 2},
        {"a text field is not a byte field", TextArray(1), "six.bin", 1, 2, kDots, -1, 0, 0},
        {"a field that does not exist", WholeField(9), "six.bin", 1, 2, kDots, -1, 420, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh scratch directory is made current for each case, so the relative names resolve
        // inside it and nothing carries over from earlier cases.
        InScratchDir scratch;
        scratch.Write("six.bin", "ABCDEF");
        ProgramBuilder b;
        b.main.Emit(kReadBlock, {c.field, Text(c.file), Int(c.first), Int(c.count)});
        b.main.Emit(kEnd);
        DataMachine t;
        ASSERT_TRUE(t.Load(b));
        // The byte field is added after Load, as the harness requires, and before Run, so the
        // command finds it.
        t.AddByteField(1, kDots);
        data::SetTransferCount(t.m, -1);
        interp::Run(t.m);
        EXPECT_EQ(t.FieldText(1), c.expected);
        EXPECT_EQ(t.LineCounter(), c.counted);
        EXPECT_EQ(t.Error(), c.runtime_error);
        EXPECT_EQ(t.FileError(), c.file_error);
    }
}

// SAVEBLOCK writes count bytes from the first index as the whole file: "part" with first 3 and
// count 2 of "ABCDEFGH" writes "CD", and count 0 still creates an empty file. Each failing case
// creates no out.bin at all.
TEST(SaveBlock, WritesTheBlockAsAWholeFile) {
    struct Case {
        const char* name;
        std::string file;
        int first, count;
        const char* expected;  // null: no file
        uint32_t runtime_error, file_error;
    };
    const Case cases[] = {
        {"whole field", "out.bin", 1, 8, "ABCDEFGH", 0, 0},
        {"part", "out.bin", 3, 2, "CD", 0, 0},
        {"count 0 leaves an empty file", "out.bin", 1, 0, "", 0, 0},
        {"block past the field's end", "out.bin", 7, 3, nullptr, 424, 0},
        {"empty name", "", 1, 2, nullptr, 0, 2},
        {"missing folder", "no\\out.bin", 1, 2, nullptr, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InScratchDir scratch;
        ProgramBuilder b;
        b.main.Emit(kSaveBlock, {WholeField(1), Text(c.file), Int(c.first), Int(c.count)});
        b.main.Emit(kEnd);
        DataMachine t;
        ASSERT_TRUE(t.Load(b));
        t.AddByteField(1, "ABCDEFGH");
        interp::Run(t.m);
        EXPECT_EQ(t.Error(), c.runtime_error);
        EXPECT_EQ(t.FileError(), c.file_error);
        if (c.expected) {
            EXPECT_EQ(scratch.Read("out.bin"), c.expected);
        } else {
            // The scratch directory is new for each case, so a missing out.bin means this case
            // wrote nothing.
            EXPECT_FALSE(std::filesystem::exists(scratch.dir.file("out.bin")));
        }
    }
}

// SAVEARR writes a field's storage as raw bytes. Longs take 4 bytes, lowest byte first: 0x01020304
// becomes 04 03 02 01, the unset second element stays zero, and -2 becomes FE FF FF FF. READARR
// then fills the four-long field from the 12-byte file.
TEST(SaveArr, WholeFieldsOfAnyTypeAsTheirBytes) {
    InScratchDir scratch;
    ProgramBuilder b;
    b.main.Emit(kNew, {NewField(4, 4, 3)});  // three longs
    b.main.Emit(kNew, {NewField(5, 4, 4)});  // four longs
    b.main.Emit(kLet, {Elem(4, {Int(1)}), Int(0x01020304)});
    b.main.Emit(kLet, {Elem(4, {Int(3)}), Int(-2)});
    b.main.Emit(kLet, {Elem(5, {Int(4)}), Int(77)});
    b.main.Emit(kSaveArr, {WholeField(4), Text("longs.bin")});
    b.main.Emit(kReadArr, {WholeField(5), Text("longs.bin")});
    b.main.Emit(kEnd);
    DataMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.Error(), 0u);
    // The length is given explicitly because the bytes contain zeros, which would end a C string
    // early.
    const std::string expected("\x04\x03\x02\x01\0\0\0\0\xFE\xFF\xFF\xFF", 12);
    EXPECT_EQ(scratch.Read("longs.bin"), expected);
    // The shorter file fills the first three longs; the fourth keeps its value.
    EXPECT_EQ(t.FieldText(5), expected + std::string("\x4D\0\0\0", 4));
    EXPECT_EQ(t.LineCounter(), 12);
}

// Operands are source field, source index, target field, target index, count and an insert flag.
// Copy with insert puts "ABC" at index 3 of "abcdefgh" and pushes the rest up, so "fgh" falls off:
// "abABCcde". Move also closes the gap in the source and fills its end with zeros. Within one
// field the overlap is handled in both directions, and move and insert act as a plain copy. Each
// failing case leaves both fields unchanged.
TEST(CopyBlock, OverlapInsertAndMove) {
    struct Case {
        const char* name;
        int opcode;
        uint8_t source;
        int source_index;
        uint8_t target;
        int target_index, count, insert;
        std::string a, b;  // fields 1 and 2 afterwards
        uint32_t error;
    };
    // Built with an explicit length, because a literal of zeros would be read as an empty C
    // string.
    const std::string zero3("\0\0\0", 3);
    const Case cases[] = {
        {"copy to another field", kCopyBlock, 1, 1, 2, 3, 3, 0, "ABCDEFGH", "abABCfgh", 0},
        {"copy with insert shifts the target up", kCopyBlock, 1, 1, 2, 3, 3, 1, "ABCDEFGH",
         "abABCcde", 0},
        {"move removes the block from the source", kMoveBlock, 1, 1, 2, 3, 3, 0, "DEFGH" + zero3,
         "abABCfgh", 0},
        {"move with insert", kMoveBlock, 1, 6, 2, 1, 3, 1, "ABCDE" + zero3, "FGHabcde", 0},
        {"copy forward within one field", kCopyBlock, 1, 1, 1, 3, 4, 0, "ABABCDGH", "abcdefgh", 0},
        {"copy backward within one field", kCopyBlock, 1, 3, 1, 1, 4, 0, "CDEFEFGH", "abcdefgh", 0},
        {"move within one field only copies", kMoveBlock, 1, 1, 1, 3, 4, 0, "ABABCDGH", "abcdefgh",
         0},
        {"insert within one field does not shift", kCopyBlock, 1, 1, 1, 5, 2, 1, "ABCDABGH",
         "abcdefgh", 0},
        {"count 0", kMoveBlock, 1, 1, 2, 1, 0, 1, "ABCDEFGH", "abcdefgh", 0},
        {"block up to the last byte", kCopyBlock, 1, 6, 2, 6, 3, 0, "ABCDEFGH", "abcdeFGH", 0},
        {"source block past the end", kCopyBlock, 1, 7, 2, 1, 3, 0, "ABCDEFGH", "abcdefgh", 424},
        {"target block past the end", kCopyBlock, 1, 1, 2, 7, 3, 0, "ABCDEFGH", "abcdefgh", 424},
        {"source index below the base", kCopyBlock, 1, 0, 2, 1, 1, 0, "ABCDEFGH", "abcdefgh", 422},
        {"target index below the base", kCopyBlock, 1, 1, 2, 0, 1, 0, "ABCDEFGH", "abcdefgh", 422},
        {"no such field", kCopyBlock, 9, 1, 2, 1, 1, 0, "ABCDEFGH", "abcdefgh", 420},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramBuilder b;
        b.main.Emit(c.opcode, {WholeField(c.source), Int(c.source_index), WholeField(c.target),
                               Int(c.target_index), Int(c.count), Int(c.insert)});
        b.main.Emit(kEnd);
        DataMachine t;
        ASSERT_TRUE(t.Load(b));
        t.AddByteField(1, "ABCDEFGH");
        t.AddByteField(2, "abcdefgh");
        interp::Run(t.m);
        EXPECT_EQ(t.Error(), c.error);
        EXPECT_EQ(t.FieldText(1), c.a);
        EXPECT_EQ(t.FieldText(2), c.b);
    }
}

// With base 0, index 0 is the first byte and index 4 the fifth, so "AB" lands on "EF" and the
// result matches the base-1 copy from index 1 to index 5.
TEST(CopyBlock, IndexBaseZeroAddressesTheFirstByte) {
    ProgramBuilder b;
    b.main.Emit(kFieldBase, {Int(0)});
    b.main.Emit(kCopyBlock, {WholeField(1), Int(0), WholeField(1), Int(4), Int(2), Int(0)});
    b.main.Emit(kEnd);
    DataMachine t;
    ASSERT_TRUE(t.Load(b));
    t.AddByteField(1, "ABCDEFGH");
    interp::Run(t.m);
    EXPECT_EQ(t.Error(), 0u);
    EXPECT_EQ(t.FieldText(1), "ABCDABGH");
}

// POSITION stores, in the integer variable, the index in the current base of the first byte equal
// to the value at or after the start, or -1 if there is none. The variable is preset to 99, so an
// erroring case leaves it at 99. With base 0 and start 1, the next 'A' in "ABCABC" is the fourth
// byte, index 3. A value of 'C' + 256 matches nothing rather than being cut down to 'C'.
TEST(Position, FindsTheFirstEqualByteFromTheStart) {
    struct Case {
        const char* name;
        int base;
        std::vector<Operand> rest;  // start index and value, or the value alone
        int32_t expected;
        uint32_t error;
    };
    const std::vector<Case> cases = {
        {"from the first", 1, {Int(1), Int('C')}, 3, 0},
        {"from a later start", 1, {Int(4), Int('C')}, 6, 0},
        {"at the start itself", 1, {Int(6), Int('C')}, 6, 0},
        {"not there", 1, {Int(1), Int('Z')}, -1, 0},
        {"no byte has a value above 255", 1, {Int(1), Int('C' + 256)}, -1, 0},
        {"start past the end", 1, {Int(7), Int('C')}, 99, 422},
        {"start below the base", 1, {Int(0), Int('C')}, 99, 422},
        {"base 0", 0, {Int(1), Int('A')}, 3, 0},
        {"base 0 from the first", 0, {Int(0), Int('A')}, 0, 0},
        {"three operands: the value alone", 1, {Int('B')}, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramBuilder b;
        uint8_t x = b.AddInt(99);
        // The field and the result variable form the shared head; the case's start and value, or
        // the value alone, are appended so the four-operand and three-operand forms run through
        // the same code.
        Operand ops = Cat({WholeField(1), IVar(x)});
        for (const auto& o : c.rest)
            Append(ops, o);
        b.main.Emit(kFieldBase, {Int(c.base)});
        b.main.Emit(kPosition, {ops});
        b.main.Emit(kEnd);
        DataMachine t;
        ASSERT_TRUE(t.Load(b));
        t.AddByteField(1, "ABCABC");
        interp::Run(t.m);
        EXPECT_EQ(t.Error(), c.error);
        EXPECT_EQ(t.Int(x), c.expected);
    }
}

}  // namespace
}  // namespace korvel::testing
