// dBase III tables: headers that must be refused, the field texts and numbers, and the
// database commands with their errors, system variables and file effects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "data_harness.h"
#include "progfile/source.h"
#include "runtime/data/dbase_file.h"

namespace korvel::testing {
namespace {

namespace db = data::dbase;

// Instruction numbers the tests emit for each database command. The interpreter dispatches on
// these same numbers, so changing one changes which command every test below runs.
enum DbOpcode : int {
    kOpenDbank = 74,
    kReadDbEntry = 75,
    kReadDbNew = 76,
    kGetDbVar = 77,
    kCloseDbank = 78,
    kPrintDbLine = 83,
    kGetDbLine = 152,
    kSetDbLine = 211,
    kWriteDbEntry = 212,
    kGetDbFieldInfo = 226,
    kSetDbValid = 228,
    kDbank = 235,
    kSetDbDate = 305,
    kDbFlush = 350,
};
// Numbers of the database system variables read through SysVar. After OPENDBANK of the fruit table
// the tests expect DBENTRY 0, DBCTR 3 (the header's record count), DBVALID 0 and DBFIELDS 4.
enum DbSysVar : uint8_t { kDbEntry = 15, kDbCtr = 16, kDbValid = 17, kDbFields = 79 };

// One field descriptor for Table. The length is a single byte, so a field written this way holds
// at most 255 characters.
struct FieldDef {
    const char* name;
    char type;
    uint8_t length;
};

// A table as bytes: the descriptors, then records given as their full texts (deletion
// mark included), then the end mark.
std::string Table(const std::vector<FieldDef>& fields, const std::vector<std::string>& records) {
    // Starts at one byte for the deletion mark that leads every record. For kFields this gives 1 +
    // 6 + 4 + 8 + 1 = 20, the length of each kRecords text.
    uint16_t record_size = 1;
    for (const FieldDef& f : fields)
        record_size = static_cast<uint16_t>(record_size + f.length);
    std::string out(32, '\0');
    auto* h = reinterpret_cast<uint8_t*>(out.data());
    // Version byte 3 with no memo flag. The rest of the header, including the update date, stays
    // zero.
    h[0] = 3;
    StoreLE32(h + 4, static_cast<uint32_t>(records.size()));
    // The header length counts the 32-byte header, 32 bytes per descriptor and the closing '\r':
    // 32 + 4 * 32 + 1 = 161 for kFields.
    StoreLE16(h + 8, static_cast<uint16_t>(32 + 32 * fields.size() + 1));
    StoreLE16(h + 10, record_size);
    for (const FieldDef& f : fields) {
        // Each descriptor is 32 zero bytes with the name at offset 0, the type letter at 11 and
        // the length at 16. The name's terminating zero comes from the fill.
        std::string d(32, '\0');
        std::memcpy(d.data(), f.name, std::strlen(f.name));
        d[11] = f.type;
        d[16] = static_cast<char>(f.length);
        out += d;
    }
    // The '\r' closes the descriptor area and is counted in the header length above.
    out += '\r';
    for (const std::string& r : records)
        out += r;
    // End mark after the last record. The layout test shows that a table without it is still read.
    out += '\x1a';
    return out;
}

// NAME, QTY, DAY and OK take 6, 4, 8 and 1 characters. Counted from the byte after the deletion
// mark they start at 0, 6, 10 and 18, which is why the layout test expects 10 for DAY.
const std::vector<FieldDef> kFields = {
    {"NAME", 'C', 6}, {"QTY", 'N', 4}, {"DAY", 'D', 8}, {"OK", 'L', 1}};
// Each text is mark, NAME, QTY, DAY and OK. The first is a live record, the second is marked
// deleted with '*', and the third has a decimal quantity, a blank date and '?' as its logical
// value.
const std::string kRecords[] = {
    " Apple   1219990102T",
    "*Pear     320021231F",
    " Plum  -2.5        ?",
};
std::string Fruit() {
    return Table(kFields, {kRecords[0], kRecords[1], kRecords[2]});
}

// Overwrites a little-endian 16-bit header field in place. The tests use it on the header length
// (offset 8) and the record size (offset 10).
void Set16(std::string& s, size_t at, uint16_t v) {
    StoreLE16(reinterpret_cast<uint8_t*>(s.data()) + at, v);
}

// Parses a table held in memory, so layout checks need no file. The returned Problem is false when
// the table was accepted.
db::Problem ReadBytes(const std::string& bytes, db::Layout& layout) {
    progfile::MemorySource source({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    return db::ReadLayout(source, layout);
}

TEST(DbaseLayout, AcceptsWhatFitsAndRefusesTheRest) {
    struct Case {
        const char* name;
        void (*damage)(std::string&);
        uint32_t runtime_error, file_error;
    };
    // Each case damages a fresh copy of the fruit table. A memo flag in the version byte and a
    // missing end mark are still accepted. A file too short for a header is file error 100, a
    // descriptor area over 8192 bytes is 502, and every other damage is 500. Byte 4 set to 4
    // claims a fourth record the bytes lack, and byte 7 at 0x7f claims 0x7f000003 records. Offset
    // 48 is the first descriptor's length byte, raised to 255, past the 20-byte record.
    const Case cases[] = {
        {"as written", [](std::string&) {}, 0, 0},
        {"memo flag in the version", [](std::string& s) { s[0] = '\x83'; }, 0, 0},
        {"version 4", [](std::string& s) { s[0] = 4; }, 500, 0},
        {"shorter than a header", [](std::string& s) { s.resize(20); }, 0, 100},
        {"header length past the file", [](std::string& s) { Set16(s, 8, 4000); }, 500, 0},
        {"header shorter than 32", [](std::string& s) { Set16(s, 8, 16); }, 500, 0},
        {"descriptor area over 8192", [](std::string& s) { Set16(s, 8, 32 + 8193); }, 502, 0},
        {"record size 0", [](std::string& s) { Set16(s, 10, 0); }, 500, 0},
        {"field running past the record", [](std::string& s) { Set16(s, 10, 12); }, 500, 0},
        {"long field past the record", [](std::string& s) { s[32 + 16] = '\xff'; }, 500, 0},
        {"records past the end", [](std::string& s) { s[4] = 4; }, 500, 0},
        {"huge record count", [](std::string& s) { s[7] = '\x7f'; }, 500, 0},
        {"end mark missing", [](std::string& s) { s.pop_back(); }, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = Fruit();
        c.damage(bytes);
        db::Layout layout;
        const db::Problem p = ReadBytes(bytes, layout);
        EXPECT_EQ(p.runtime_error, c.runtime_error);
        EXPECT_EQ(p.file_error, c.file_error);
        // Only an accepted table has a layout to check. The same four fields and three records are
        // expected in each accepted case.
        if (!p) {
            ASSERT_EQ(layout.fields.size(), 4u);
            EXPECT_EQ(layout.fields[2].offset, 10u);
            EXPECT_EQ(layout.fields[3].type, 'L');
            EXPECT_EQ(layout.RecordCount(), 3u);
        }
    }
}

TEST(DbaseFields, NumbersTextsDatesAndMatches) {
    struct Number {
        std::string chars;
        bool ok;
        int32_t value;
    };
    // Blank, empty and NUL-filled texts read as 0, and a fraction rounds to the nearest integer
    // (-0.51 to -1). An exponent is accepted, and values beyond the int32 range are clamped to its
    // limits. Stray letters, a second point, a space after the sign and "nan" are refused.
    const Number numbers[] = {
        {"  12", true, 12},
        {"12  ", true, 12},
        {"    ", true, 0},
        {"", true, 0},
        {std::string(3, '\0'), true, 0},
        {" 2.5", true, 2},  // ties go to the even neighbour
        {" 3.5", true, 4},
        {"-2.5", true, -2},
        {"-0.51", true, -1},
        {" +7", true, 7},
        {"1e3", true, 1000},
        {"12a", false, 0},
        {"1.2.3", false, 0},
        {"- 1", false, 0},
        {"nan", false, 0},
        {"9e99", true, 2147483647},
        {"-9e99", true, INT32_MIN},
    };
    for (const Number& n : numbers) {
        SCOPED_TRACE(n.chars);
        // Seeded with -99 so that a successful parse that never wrote the value would show. On
        // refusal the value is not checked.
        int32_t value = -99;
        EXPECT_EQ(db::NumericValue(n.chars, value), n.ok);
        if (n.ok) {
            EXPECT_EQ(value, n.value);
        }
    }

    // Spaces, tabs and control bytes such as 0x01 are cut from both ends, but a byte above 0x7f is
    // kept as text. An all-blank text trims to empty.
    EXPECT_EQ(db::TrimmedText(" \t Apple \x01 "), "Apple");
    EXPECT_EQ(db::TrimmedText("\xe4 "), "\xe4");
    EXPECT_EQ(db::TrimmedText("   "), "");

    struct Date {
        int day, month, year;
        const char* chars;
    };
    // Years below 100 get 2000 added (5 becomes 2005, 99 becomes 2099). Years of 100 and above are
    // written as given, without padding to four digits, so day 1, month 1, year 100 gives the
    // seven characters 1000101.
    const Date dates[] = {
        {7, 3, 5, "20050307"},  {31, 12, 1999, "19991231"}, {1, 1, 99, "20990101"},
        {1, 1, 100, "1000101"}, {10, 11, 2026, "20261110"},
    };
    for (const Date& d : dates)
        EXPECT_EQ(db::DateChars(d.day, d.month, d.year), d.chars);

    db::Field date;
    date.type = 'D';
    date.length = 8;
    // A D field is shown with dots between year, month and day; other types show their text
    // unchanged.
    EXPECT_EQ(db::ShownText(date, "20050307"), "2005.03.07");
    db::Field text;
    text.type = 'C';
    EXPECT_EQ(db::ShownText(text, "20050307"), "20050307");
    // The name bytes after the last letter are zero. ShownName turns them into spaces and keeps
    // all 11 characters.
    std::memcpy(text.name.data(), "AB\0\0\0\0\0\0\0\0\0", 11);
    EXPECT_EQ(db::ShownName(text), "AB         ");

    struct Match {
        const char* field;
        const char* text;
        bool matches;
    };
    // Matching is case-sensitive and covers at most the field's length. A shorter text must be a
    // prefix of the field. A longer text matches when its first six characters equal the field, so
    // "Apple xyz" matches and "Applesauce" doesn't. An empty text matches any field.
    const Match matches[] = {
        {"Apple ", "App", true},   {"Apple ", "Apple ", true}, {"Apple ", "Apple xyz", true},
        {"Apple ", "Apple", true}, {"Apple ", "apple", false}, {"Apple ", "Applesauce", false},
        {"Apple ", "", true},
    };
    for (const Match& m : matches)
        EXPECT_EQ(db::FieldMatches(m.field, m.text), m.matches) << m.field << "|" << m.text;
}

TEST(DbaseFields, StoreCutsPadsAndMarksValid) {
    db::Layout layout;
    ASSERT_FALSE(ReadBytes(Fruit(), layout));
    // The deleted Pear record. Storing into it is expected to clear its '*' mark as well as
    // rewrite the fields.
    std::string record = kRecords[1];
    auto* bytes = reinterpret_cast<uint8_t*>(record.data());
    db::StoreText(layout.fields[0], bytes, "Bananas");
    db::StoreText(layout.fields[1], bytes, "7");
    // "Bananas" is cut to NAME's six characters. "7" is left-aligned and padded with spaces to
    // QTY's four, replacing "   3". DAY and OK are untouched and the mark becomes ' '.
    EXPECT_EQ(record, " Banana7   20021231F");
}

// --- the commands -------------------------------------------------------------------------

std::vector<std::string> drawn;
// A free function, so it can be passed to SetTextDrawer. It appends "x,y:text" to the file-level
// drawn list, which Run clears before every program.
void RecordDrawing(interp::Machine&, int x, int y, std::string_view text) {
    drawn.push_back(std::to_string(x) + "," + std::to_string(y) + ":" + std::string(text));
}

// Every test starts with FRUIT.DBF in a scratch folder. Programs open it as fruit.dbf, so these
// tests rely on file names matching regardless of case.
class DbaseCommands : public ::testing::Test {
  protected:
    void SetUp() override { scratch.Write("FRUIT.DBF", Fruit()); }

    // Runs `body` after OPENDBANK('fruit.dbf', 1).
    template <class Body>
    void Run(Body body, bool open = true) {
        // Builds, loads and runs one program. The drawer is installed and the capture list cleared
        // only once the program has loaded.
        ProgramBuilder b;
        if (open) b.main.Emit(kOpenDbank, {Text("fruit.dbf"), Int(1)});
        body(b);
        b.main.Emit(kEnd);
        ASSERT_TRUE(t.Load(b));
        data::SetTextDrawer(t.m, RecordDrawing);
        drawn.clear();
        interp::Run(t.m);
    }
    // The host stores recorded numbers as raw 32-bit words. Casting them back to int32_t lets
    // negative results compare with the expected lists.
    std::vector<int32_t> Numbers() const {
        std::vector<int32_t> out;
        for (uint32_t bits : t.host.numbers)
            out.push_back(static_cast<int32_t>(bits));
        return out;
    }
    // Records DBENTRY, DBCTR, DBVALID and DBFIELDS in that order, so each call adds four numbers
    // to the host's list.
    static void RecordVars(ProgramBuilder& b) {
        for (uint8_t v : {kDbEntry, kDbCtr, kDbValid, kDbFields})
            b.main.Emit(kRecordNumber, {SysVar(v)});
    }

    // Declared before t, so the scratch folder is set up before the machine is built and torn down
    // after the machine is destroyed.
    InScratchDir scratch;
    DataMachine t;
};

// Both slots open fruit.dbf, DBANK 1 selects slot 1, and CLOSEDBANK 2 closes the other slot. Every
// command is still expected to fail with 501, so the test expects that closing a slot leaves no
// current database. The error stops the run before RECORDNUMBER, so no number is recorded.
TEST_F(DbaseCommands, EveryRecordCommandNeedsACurrentDatabase) {
    const std::pair<int, Operand> commands[] = {
        {kReadDbEntry, Cat({Int(1)})},
        {kReadDbNew, Cat({Int(1), Int(1), Text("A")})},
        {kGetDbVar, Cat({Int(2), IVar(1)})},
        {kGetDbLine, Cat({Int(1), SVar(1)})},
        {kSetDbLine, Cat({Int(1), Text("A")})},
        {kSetDbDate, Cat({Int(3), Int(1), Int(1), Int(1)})},
        {kSetDbValid, Cat({Int(1)})},
        {kWriteDbEntry, Cat({Int(1)})},
        {kGetDbFieldInfo, Cat({Int(1), SVar(1), SVar(1), IVar(1), IVar(1)})},
        {kPrintDbLine, Cat({Int(1), Int(1), Int(1)})},
        {kDbFlush, Cat({})},
    };
    for (const auto& [opcode, operands] : commands) {
        SCOPED_TRACE(opcode);
        // A fresh machine per command keeps one command's error from carrying into the next.
        DataMachine fresh;
        ProgramBuilder b;
        // These give IVar(1) and SVar(1) a variable to name.
        b.AddInt();
        b.AddString();
        b.main.Emit(kOpenDbank, {Text("fruit.dbf"), Int(1)});
        b.main.Emit(kOpenDbank, {Text("fruit.dbf"), Int(2)});
        b.main.Emit(kDbank, {Int(1)});
        b.main.Emit(kCloseDbank, {Int(2)});
        b.main.Emit(opcode, {operands});
        b.main.Emit(kRecordNumber, {Int(1)});
        b.main.Emit(kEnd);
        ASSERT_TRUE(fresh.Load(b));
        interp::Run(fresh.m);
        EXPECT_EQ(fresh.Error(), 501u);
        EXPECT_TRUE(fresh.host.numbers.empty());
    }
}

TEST_F(DbaseCommands, OpeningFailures) {
    struct Case {
        const char* name;
        std::string file;
        int slot;
        uint32_t runtime_error, file_error;
    };
    // The same table with version byte 4, which the reader refuses.
    scratch.Write("V4.DBF", "\x04" + Fruit().substr(1));
    // Slots run from 1 to 16, so 0 and 17 are runtime error 505. A missing file and a missing
    // folder are file errors 2 and 3, and a version-4 table is 500. In every case the run stops
    // before DBFIELDS is recorded.
    const Case cases[] = {
        {"slot 0", "fruit.dbf", 0, 505, 0},     {"slot 17", "fruit.dbf", 17, 505, 0},
        {"missing file", "none.dbf", 1, 0, 2},  {"missing folder", "no\\fruit.dbf", 1, 0, 3},
        {"not dBase III", "v4.dbf", 1, 500, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataMachine fresh;
        ProgramBuilder b;
        b.main.Emit(kOpenDbank, {Text(c.file), Int(c.slot)});
        b.main.Emit(kRecordNumber, {SysVar(kDbFields)});
        b.main.Emit(kEnd);
        ASSERT_TRUE(fresh.Load(b));
        interp::Run(fresh.m);
        EXPECT_EQ(fresh.Error(), c.runtime_error);
        EXPECT_EQ(fresh.FileError(), c.file_error);
        EXPECT_TRUE(fresh.host.numbers.empty());
    }
}

TEST_F(DbaseCommands, ReadingSetsTheSystemVariables) {
    Run([](ProgramBuilder& b) {
        RecordVars(b);
        for (int n : {2, 0, 3, 9}) {
            b.main.Emit(kReadDbEntry, {Int(n)});
            RecordVars(b);
        }
    });
    EXPECT_EQ(t.Error(), 0u);
    // Record 2 is the deleted Pear, so DBENTRY becomes 2 while DBVALID stays 0. Reading 9 is past
    // the three records, so DBENTRY stays 3 and only DBVALID drops to 0. DBCTR stays 3 and
    // DBFIELDS 4 throughout.
    EXPECT_EQ(Numbers(), (std::vector<int32_t>{0, 3, 0, 4,     //
                                               2, 3, 0, 4,     // deleted
                                               1, 3, 1, 4,     // 0 reads 1
                                               3, 3, 1, 4,     //
                                               3, 3, 0, 4}));  // past the end: kept
}

// Numbers only from numeric fields, texts only into C, N and D fields, dates only into D
// fields: anything else stops the run without an error number.
TEST_F(DbaseCommands, FieldCommandsRefuseOtherTypes) {
    // A builder's first AddInt yields this number. Each case's fresh builder is checked against
    // it, so v names the same variable there.
    const uint8_t v = ProgramBuilder().AddInt();  // the first variable every program gets
    struct Case {
        const char* name;
        int opcode;
        Operand operands;
        bool stops;
        int32_t value;  // of the variable GETDBVAR stores into (-77 before)
    };
    // QTY of record 1 is "  12", so only the numeric field fills the variable. Texts go into C, N
    // and D fields but not L, and a date goes only into D. Field numbers 0 and 5 stop the run, as
    // does searching in field 5.
    const Case cases[] = {
        {"number of N", kGetDbVar, Cat({Int(2), IVar(v)}), false, 12},
        {"number of C", kGetDbVar, Cat({Int(1), IVar(v)}), true, -77},
        {"number of D", kGetDbVar, Cat({Int(3), IVar(v)}), true, -77},
        {"number of field 0", kGetDbVar, Cat({Int(0), IVar(v)}), true, -77},
        {"number of field 5", kGetDbVar, Cat({Int(5), IVar(v)}), true, -77},
        {"text into C", kSetDbLine, Cat({Int(1), Text("x")}), false, -77},
        {"text into N", kSetDbLine, Cat({Int(2), Text("x")}), false, -77},
        {"text into D", kSetDbLine, Cat({Int(3), Text("x")}), false, -77},
        {"text into L", kSetDbLine, Cat({Int(4), Text("x")}), true, -77},
        {"text into field 0", kSetDbLine, Cat({Int(0), Text("x")}), true, -77},
        {"date into D", kSetDbDate, Cat({Int(3), Int(1), Int(2), Int(3)}), false, -77},
        {"date into C", kSetDbDate, Cat({Int(1), Int(1), Int(2), Int(3)}), true, -77},
        {"search in field 5", kReadDbNew, Cat({Int(1), Int(5), Text("x")}), true, -77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataMachine fresh;
        ProgramBuilder b;
        if (b.AddInt(-77) != v) FAIL();
        b.main.Emit(kOpenDbank, {Text("fruit.dbf"), Int(1)});
        b.main.Emit(kReadDbEntry, {Int(1)});
        b.main.Emit(c.opcode, {c.operands});
        b.main.Emit(kRecordNumber, {Int(1)});  // reached only when the run goes on
        b.main.Emit(kEnd);
        ASSERT_TRUE(fresh.Load(b));
        interp::Run(fresh.m);
        // A stopped run records no number and still reports error 0.
        EXPECT_EQ(fresh.host.numbers.empty(), c.stops);
        EXPECT_EQ(fresh.Error(), 0u);
        EXPECT_EQ(fresh.Int(v), c.value);
    }
}

TEST_F(DbaseCommands, PrintsTextFieldsAndDates) {
    Run([](ProgramBuilder& b) {
        b.main.Emit(kReadDbEntry, {Int(1)});
        // x is ten times the field number, so each drawing names its field. Fields 4 (logical), 0
        // and 5 draw nothing.
        for (int field : {1, 2, 3, 4, 0, 5})
            b.main.Emit(kPrintDbLine, {Int(10 * field), Int(7), Int(field)});
    });
    // NAME is drawn untrimmed with its trailing space, QTY with its leading blanks, and DAY in the
    // dotted form.
    EXPECT_EQ(drawn, (std::vector<std::string>{"10,7:Apple ", "20,7:  12", "30,7:1999.01.02"}));
}

TEST_F(DbaseCommands, FieldInfoTakesTheNearestField) {
    Run([](ProgramBuilder& b) {
        const uint8_t name = b.AddString(), type = b.AddString();
        const uint8_t length = b.AddInt(), decimals = b.AddInt();
        // Field 0 gives the first field and 9 gives the last, so an out-of-range number is taken
        // to the nearest field.
        for (int field : {0, 2, 9}) {
            b.main.Emit(kGetDbFieldInfo,
                        {Int(field), SVar(name), SVar(type), IVar(length), IVar(decimals)});
            b.main.Emit(kRecordString, {SVar(name)});
            b.main.Emit(kRecordString, {SVar(type)});
            b.main.Emit(kRecordNumber, {IVar(length)});
        }
    });
    // Names come back padded with spaces to 11 characters, and the lengths are 6, 4 and 1. The
    // decimals variable is not checked.
    EXPECT_EQ(t.host.texts, (std::vector<std::string>{"NAME       ", "C", "QTY        ", "N",
                                                      "OK         ", "L"}));
    EXPECT_EQ(Numbers(), (std::vector<int32_t>{6, 4, 1}));
}

TEST_F(DbaseCommands, AppendsCountInTheHeaderAndDbCtrStays) {
    // The clock's local time supplies the update date written into the header.
    t.clock.SetLocalTime({2026, 12, 15, 10, 0, 0, 0, 0});
    Run([](ProgramBuilder& b) {
        // Record 1, with NAME set to Quince, is written as entry 0. That appends it as record 4,
        // which carries record 1's other fields. DBENTRY becomes 4 while DBCTR stays 3. Record 2
        // is then marked valid and written back in place. Reading record 4 still works although
        // DBCTR is 3.
        b.main.Emit(kReadDbEntry, {Int(1)});
        b.main.Emit(kSetDbLine, {Int(1), Text("Quince")});
        b.main.Emit(kWriteDbEntry, {Int(0)});
        RecordVars(b);
        b.main.Emit(kReadDbEntry, {Int(2)});
        b.main.Emit(kSetDbValid, {Int(1)});
        b.main.Emit(kWriteDbEntry, {Int(2)});
        b.main.Emit(kReadDbEntry, {Int(4)});
        RecordVars(b);
        b.main.Emit(kDbFlush);
    });
    EXPECT_EQ(t.Error(), 0u);
    EXPECT_EQ(Numbers(), (std::vector<int32_t>{4, 3, 1, 4, 4, 3, 1, 4}));
    const std::string file = scratch.Read("FRUIT.DBF");
    const std::string before = Fruit();
    // Offset of the first record: the 32-byte header, four 32-byte descriptors and the '\r'.
    const size_t records = 32 * 5 + 1;
    // Byte 0 keeps version 3, and bytes 1 to 3 hold 26, 12 and 15 from the clock's year, month and
    // day.
    EXPECT_EQ(file.substr(0, 4), std::string("\x03\x1a\x0c\x0f", 4));  // 2026-12-15
    EXPECT_EQ(LoadLE32(reinterpret_cast<const uint8_t*>(file.data()) + 4), 4u);
    // Everything from the header length through the descriptor terminator is unchanged.
    EXPECT_EQ(file.substr(4 + 4, records - 8), before.substr(8, records - 8));
    // Record 2 has lost its '*' mark. The appended Quince record copies the other fields of record
    // 1 and is followed by the end mark.
    EXPECT_EQ(file.substr(records),
              kRecords[0] + " " + kRecords[1].substr(1) + kRecords[2] + " Quince  1219990102T\x1a");
}

TEST_F(DbaseCommands, SearchSkipsDeletedRecords) {
    Run([](ProgramBuilder& b) {
        const std::pair<int, const char*> searches[] = {
            {1, "Pear"}, {1, "Pl"}, {3, "Apple"}, {1, "Apple xyz"}, {-5, "Apple"}};
        for (const auto& [start, text] : searches) {
            b.main.Emit(kReadDbNew, {Int(start), Int(1), Text(text)});
            b.main.Emit(kRecordNumber, {SysVar(kDbEntry)});
            b.main.Emit(kRecordNumber, {SysVar(kDbValid)});
        }
    });
    EXPECT_EQ(t.Error(), 0u);
    // Where nothing matches, record 3 is expected to be current and valid afterwards. The two
    // searches that find Apple land on record 1.
    EXPECT_EQ(Numbers(), (std::vector<int32_t>{3, 1, 3, 1, 3, 1, 1, 1, 1, 1}));
}

TEST_F(DbaseCommands, SlotsAndTheCurrentDatabase) {
    // A one-field table with no records, so the header length is 65 and the record size is 3.
    scratch.Write("EMPTY.DBF", Table({{"A", 'C', 2}}, {}));
    Run([](ProgramBuilder& b) {
        // Opening slot 16 makes it current. Reading record 1 of the empty table leaves DBENTRY,
        // DBCTR and DBVALID at 0, with DBFIELDS 1.
        b.main.Emit(kOpenDbank, {Text("empty.dbf"), Int(16)});
        b.main.Emit(kReadDbEntry, {Int(1)});
        RecordVars(b);
        b.main.Emit(kDbank, {Int(1)});
        b.main.Emit(kReadDbEntry, {Int(3)});
        RecordVars(b);
        b.main.Emit(kDbank, {Int(17)});  // ignored
        RecordVars(b);
        b.main.Emit(kDbank, {Int(2)});  // an empty slot
        RecordVars(b);
        b.main.Emit(kDbank, {Int(16)});
        b.main.Emit(kCloseDbank, {Int(16)});
        RecordVars(b);
    });
    EXPECT_EQ(t.Error(), 0u);
    // DBANK 17 changes nothing, so the fruit values repeat. Selecting the empty slot 2 sets all
    // four variables to 0 without an error. They stay 0 after slot 16 is selected and closed.
    EXPECT_EQ(Numbers(), (std::vector<int32_t>{0, 0, 0, 1, 3, 3, 1, 4, 3, 3, 1, 4,  //
                                               0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace korvel::testing
