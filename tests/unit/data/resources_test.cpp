// Files linked into the program file: read by bare name from inside the program file,
// also after the program file has been moved, and what the open publishes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "data_harness.h"
#include "interp/core.h"
#include "platform/tempdir.h"
#include "progfile/writer.h"
#include "runtime/data/fileio.h"

namespace korvel::testing {
namespace {

namespace fs = std::filesystem;

// A program reading three linked files in three ways; results in variables and fields.
struct LinkedProgram {
    ProgramBuilder b;
    // Both results start at -99, so any value the program stores is visible.
    uint8_t copied = b.AddInt(-99);
    uint8_t size = b.AddInt(-99);

    LinkedProgram() {
        b.main.Emit(kNew, {NewText(2, 40, 5)});
        b.main.Emit(kNew, {NewField(3, 1, 6)});
        // The path names directories that do not exist; the linked file is still found by its bare
        // name Level.txt, without regard to case.
        b.main.Emit(kReadText, {TextArray(2), Text("C:\\ANY\\WHERE\\Level.TXT"), Int(1), Int(5)});
        b.main.Emit(kReadBlock, {WholeField(3), Text("data.bin"), Int(1), Int(6)});
        // OTHER.TXT matches the entry stored as src\Other.txt, so only the last part of a stored
        // name is compared.
        b.main.Emit(kCopyFile, {Text("OTHER.TXT"), Text("OUT\\"), Int(0), IVar(copied)});
        // The expected result, 15, is the byte length of the text linked as Level.txt.
        b.main.Emit(kLet, {IVar(size), Fn(40, {Text("level.txt")})});
        b.main.Emit(kEnd);
    }
};

TEST(LinkedResources, ReadFromInsideTheProgramFileWhereverItLies) {
    InScratchDir scratch;
    const std::string level = scratch.Write("src/level.txt", "first\r\nsecond\r\n");
    const std::string data = scratch.Write("src/data.bin", std::string("\x00\x01\x02\x03", 4));
    const std::string other = scratch.Write("src/other.txt", "copied out");
    LinkedProgram p;
    progfile::ProgramImage image = p.b.Image();
    // Each pair gives the file on disk to link and the name stored in the program file.
    image.resources = {{level, "Level.txt"}, {data, "DATA.BIN"}, {other, "src\\Other.txt"}};
    const std::string first = scratch.dir.file("one/prog.kv4");
    fs::create_directories(scratch.dir.path() / "one");
    ASSERT_TRUE(progfile::WriteProgramFile(first, image).ok);
    // The linked files are gone: only the program file holds them now.
    fs::remove_all(scratch.dir.path() / "src");
    const std::string second = scratch.dir.file("two/moved.kv4");
    fs::create_directories(scratch.dir.path() / "two");

    for (const std::string& path : {first, second}) {
        SCOPED_TRACE(path);
        // The second pass copies the program file elsewhere and deletes the first, so resources
        // must be located inside whichever file was loaded.
        if (path == second) {
            fs::copy_file(first, second);
            fs::remove_all(scratch.dir.path() / "one");
        }
        fs::create_directories(scratch.dir.path() / "OUT");
        DataMachine t;
        ASSERT_TRUE(interp::LoadProgram(t.m, path));
        interp::Run(t.m);
        EXPECT_EQ(t.Error(), 0u);
        EXPECT_EQ(t.FileError(), 0u);
        EXPECT_EQ(t.Element(2, 1), "first");
        EXPECT_EQ(t.Element(2, 2), "second");
        EXPECT_EQ(t.Element(2, 3), "");
        EXPECT_EQ(t.LineCounter(), 4);  // the block read came last
        // The block reads the 4 linked bytes into a 6-byte field, and the last two bytes stay
        // zero.
        EXPECT_EQ(t.FieldText(3), std::string("\x00\x01\x02\x03\x00\x00", 6));
        EXPECT_EQ(t.Int(p.copied), 0);
        EXPECT_EQ(scratch.Read("OUT/OTHER.TXT"), "copied out");
        EXPECT_EQ(t.Int(p.size), 15);
        // The last open (the copy's source) published the program file and its window.
        const data::ReadSourceInfo& source = data::LastReadSource(t.m);
        EXPECT_EQ(source.host_path, path);
        // The window's size is 10, the length of "copied out", and its start lies past the first
        // 128 bytes of the program file.
        EXPECT_EQ(source.size, 10u);
        EXPECT_GT(source.start, 128u);
        fs::remove_all(scratch.dir.path() / "OUT");
    }
}

TEST(LinkedResources, TheOpenRoutineGivesAWindowOfTheProgramFile) {
    InScratchDir scratch;
    const std::string linked = scratch.Write("pic.bmp", "BMxxxx");
    scratch.Write("plain.txt", "plain");
    ProgramBuilder b;
    b.main.Emit(kEnd);
    progfile::ProgramImage image = b.Image();
    image.resources = {{linked, "PIC.BMP"}};
    ASSERT_TRUE(progfile::WriteProgramFile(scratch.dir.file("p.kv4"), image).ok);
    DataMachine t;
    ASSERT_TRUE(interp::LoadProgram(t.m, scratch.dir.file("p.kv4")));
    struct Case {
        const char* name;
        std::string bytes;
        bool linked;
        uint32_t error;
    };
    const Case cases[] = {
        {"sub\\Pic.Bmp", "BMxxxx", true, 0},
        {"PLAIN.TXT", "plain", false, 0},
        {"missing.txt", "", false, 2},
        {"", "", false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t.m.err.file_error = 0;
        data::ReadFile file;
        EXPECT_EQ(data::OpenForReading(t.m, c.name, file), c.error == 0);
        EXPECT_EQ(t.FileError(), c.error);
        // The name is recorded even when the open fails, and also when it is empty.
        EXPECT_EQ(t.m.err.last_file_name, c.name);
        if (c.error != 0) continue;
        EXPECT_EQ(file.linked(), c.linked);
        std::string got(file.Size(), '\0');
        uint32_t e = 0;
        EXPECT_TRUE(file.ReadAt(0, got.data(), got.size(), e));
        EXPECT_EQ(got, c.bytes);
        // Reads stay inside the window.
        char extra;
        EXPECT_FALSE(file.ReadAt(file.Size(), &extra, 1, e));
        // A read past the window's end fails with error 100 instead of reading on into the rest of
        // the program file.
        EXPECT_EQ(e, 100u);
    }
    // A table entry reaching past the end of the program file fails the open.
    t.m.err.file_error = 0;
    // The entry claims a gigabyte starting at offset 100, far more than this program file holds.
    t.m.prog.program.resources.Add({100, 1u << 30, "BROKEN.DAT"});
    data::ReadFile file;
    EXPECT_FALSE(data::OpenForReading(t.m, "broken.dat", file));
    EXPECT_EQ(t.FileError(), 100u);
}

// A stand-in for the internet component: "web:" names are HTTP, "dead:" ends the run.
int FakeRecognise(interp::Machine& m, std::string& name) {
    if (name.rfind("web:", 0) == 0) {
        name.erase(0, 4);
        return 3;
    }
    if (name.rfind("dead:", 0) == 0) {
        interp::Stop(m);
        return -1;
    }
    return 0;
}

uint32_t FakeFetch(interp::Machine&, const std::string& remote, int protocol,
                   const std::string& local) {
    // What an earlier fetch left must be gone before a new one.
    EXPECT_FALSE(std::filesystem::exists(local));
    if (remote == "missing") return 2;
    // The fetched file is a single line holding the remote name and the protocol, so "web:page"
    // reads back as "page 3".
    std::ofstream(local, std::ios::binary) << remote << ' ' << protocol << "\r\n";
    return 0;
}

int32_t FakeExist(interp::Machine&, const std::string& name) {
    return name == "there" ? 1 : 0;
}

TEST(InternetNames, GoThroughTheInternetComponent) {
    InScratchDir scratch;
    ProgramBuilder b;
    uint8_t there = b.AddInt(-1);
    uint8_t not_there = b.AddInt(-1);
    b.main.Emit(kRunError, {Int(0)});
    b.main.Emit(kReadText, {TextArray(1), Text("web:page"), Int(1), Int(1)});
    b.main.Emit(kReadText, {TextArray(1), Text("web:missing"), Int(2), Int(1)});
    b.main.Emit(kExist, {Text("web:there"), IVar(there)});
    b.main.Emit(kExist, {Text("web:elsewhere"), IVar(not_there)});
    b.main.Emit(kReadText, {TextArray(1), Text("dead:x"), Int(3), Int(1)});
    b.main.Emit(kLet, {IVar(there), Int(99)});
    b.main.Emit(kEnd);
    DataMachine t;
    data::InternetHooks& net = data::Internet(t.m);
    net.recognise = FakeRecognise;
    net.fetch = FakeFetch;
    net.exist = FakeExist;
    ASSERT_TRUE(t.Run(b));
    // The recognise hook removed the web: prefix before the fetch, and the fetch wrote protocol 3.
    EXPECT_EQ(t.Element(1, 1), "page 3");
    EXPECT_EQ(t.Element(1, 2), "");
    EXPECT_EQ(t.m.err.io_error, 2u);
    EXPECT_EQ(t.Int(there), 1);
    EXPECT_EQ(t.Int(not_there), 0);
    EXPECT_TRUE(t.Stopped());
    EXPECT_EQ(t.FileError(), 0u);
    // The stop leaves file_error at 0, and the last name is recorded with its prefix, as the
    // program wrote it.
    EXPECT_EQ(t.m.err.last_file_name, "dead:x");
    ::unlink((platform::TempDir() + "NETFILE.TMP").c_str());
}

}  // namespace
}  // namespace korvel::testing
