#include "exebind/exebind.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "common/bytes.h"
#include "progfile/reader.h"
#include "progfile/writer.h"
#include "support/temp_dir.h"

namespace korvel::exebind {
namespace {

using korvel::testing::TempDir;
using progfile::ProgramImage;

ProgramImage SmallImage() {
    ProgramImage img;
    img.numeric.assign(8, 0);
    img.code = {1, 2, 3, 4, 5, 6, 7, 8};
    img.strings = {"HELLO", "WORLD"};
    return img;
}

// A stand-in for the stub: what the builder needs of one is its ELF signature and bytes.
std::string WriteFakeStub(const TempDir& dir, size_t size) {
    std::string stub(size, '\0');
    std::memcpy(stub.data(),
                "\x7f"
                "ELF",
                4);
    for (size_t i = 4; i < size; ++i)
        stub[i] = static_cast<char>(i * 7);
    return dir.Write("stub", stub);
}

BindRequest Request(const TempDir& dir, const std::string& program, const std::string& stub) {
    BindRequest r;
    r.program_path = program;
    r.stub_path = stub;
    r.output_path = dir.file("out");
    return r;
}

struct InspectCase {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    bool compilation;
    bool linkable;
    std::vector<std::string> remarks;
};

std::vector<uint8_t> WithVersion(uint16_t v) {
    auto b = progfile::BuildProgramBytes(SmallImage());
    StoreLE16(b.data() + 0x10, v);
    return b;
}

TEST(Inspect, DecidesWhatMayBeBound) {
    const std::vector<InspectCase> cases = {
        {"plain program", [] { return progfile::BuildProgramBytes(SmallImage()); }, true, true, {}},
        {"127 bytes",
         [] { return std::vector<uint8_t>(127, 'K'); },
         false,
         false,
         {kMsgNotCompilation}},
        {"chain",
         [] {
             auto img = SmallImage();
             img.chain = true;
             return progfile::BuildProgramBytes(img);
         },
         true,
         false,
         {kMsgChain}},
        {"debug information is advice only",
         [] {
             auto img = SmallImage();
             img.header.line_info = 1;
             return progfile::BuildProgramBytes(img);
         },
         true,
         true,
         {kMsgDebug}},
        {"old version 1.0", [] { return WithVersion(0x0100); }, true, true, {}},
        {"last 4.x version", [] { return WithVersion(0x0450); }, true, true, {}},
        {"newer version",
         [] { return WithVersion(0x0451); },
         true,
         false,
         {kMsgOtherVersion, kMsgCannotLink, kMsgCompileNew}},
        {"older version",
         [] { return WithVersion(0x0300); },
         true,
         false,
         {kMsgOtherVersion, kMsgCannotLink, kMsgCompileNew}},
        {"PROG kind with foreign magic",
         [] {
             auto b = progfile::BuildProgramBytes(SmallImage());
             std::memcpy(b.data(), "XXXX", 4);
             return b;
         },
         true,
         true,
         {}},
        {"neither magic nor kind",
         [] {
             auto b = progfile::BuildProgramBytes(SmallImage());
             std::memcpy(b.data(), "XXXX", 4);
             std::memcpy(b.data() + 8, "DATA", 4);
             return b;
         },
         false,
         false,
         {kMsgNotCompilation}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = c.make();
        Inspection info = InspectProgramBytes(bytes);
        EXPECT_EQ(info.file_error, 0u);
        EXPECT_EQ(info.compilation, c.compilation);
        EXPECT_EQ(info.linkable, c.linkable);
        EXPECT_EQ(info.remarks, std::vector<std::string>(c.remarks.begin(), c.remarks.end()));
    }
}

TEST(Inspect, ReadsAndUnscramblesTheResourceTableAndShowsProperties) {
    TempDir dir;
    auto img = SmallImage();
    img.header.multiple_instances = 0;
    img.resources = {{dir.Write("a.txt", "alpha"), "a.txt"}, {dir.Write("b.dat", "bb"), "b.dat"}};
    const std::string path = dir.file("P.KV4");
    ASSERT_TRUE(progfile::WriteProgramFile(path, img).ok);
    Inspection info = InspectProgram(path);
    ASSERT_TRUE(info.linkable);
    ASSERT_EQ(info.resources.size(), 2u);
    EXPECT_EQ(info.resources.entries()[0].name, "A.TXT");
    EXPECT_EQ(info.resources.entries()[1].size, 2u);

    auto rows = InfoRows(info);
    auto value = [&](const std::string& label) {
        for (const auto& [l, v] : rows)
            if (l == label) return v;
        return std::string("<missing>");
    };
    EXPECT_EQ(value("Korvel Version     "), "4.0");
    EXPECT_EQ(value("Target system        "), "Windows");
    EXPECT_EQ(value("Multiple Instances"), "No ");
    EXPECT_EQ(value("Debug information       "), "No ");
    EXPECT_EQ(value("Linked resources         "), "2");
}

TEST(Inspect, MissingFileIsAFileError) {
    TempDir dir;
    EXPECT_EQ(InspectProgram(dir.file("none.kv4")).file_error, 2u);
}

TEST(ShiftResourceTable, MovesEveryOffsetAndKeepsTheRest) {
    progfile::ResourceTable t;
    t.Add({1000, 5, "A.TXT"});
    t.Add({1005, 7, "LONGER.NAME"});
    auto plain = t.Serialize();
    plain.push_back(0xEE);  // bytes past the last entry stay as they were
    auto moved = ShiftResourceTable(plain, 2, 78848);
    ASSERT_TRUE(moved);
    ASSERT_EQ(moved->size(), plain.size());
    progfile::ResourceTable back;
    ASSERT_TRUE(back.Parse(*moved, 2));
    EXPECT_EQ(back.entries()[0].offset, 1000u + 78848u);
    EXPECT_EQ(back.entries()[1].offset, 1005u + 78848u);
    EXPECT_EQ(back.entries()[1].name, "LONGER.NAME");
    EXPECT_EQ(moved->back(), 0xEE);

    EXPECT_FALSE(ShiftResourceTable(std::span(plain).first(12), 2, 1)) << "cut table";
    EXPECT_FALSE(ShiftResourceTable(plain, 2, 0xFFFFFFFFull)) << "offset past 4 GiB";
}

TEST(Trailer, RoundTripsAndRejectsWhatDoesNotAddUp) {
    Trailer t{5000, 300, "Aquarium"};
    auto b = EncodeTrailer(t);
    const uint64_t size = 5000 + 300 + kTrailerSize;
    auto back = DecodeTrailer(b, size);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->program_offset, 5000u);
    EXPECT_EQ(back->program_size, 300u);
    EXPECT_EQ(back->display_name, "Aquarium");

    EXPECT_FALSE(DecodeTrailer(b, size + 1)) << "file longer than its parts";
    EXPECT_FALSE(DecodeTrailer(b, 100)) << "file shorter than its parts";
    auto bad = b;
    bad[kTrailerSize - 1] ^= 1;
    EXPECT_FALSE(DecodeTrailer(bad, size)) << "magic";
    EXPECT_FALSE(DecodeTrailer(EncodeTrailer({5000, 100, ""}), 5000 + 100 + kTrailerSize))
        << "program no longer than a header";

    auto long_name = EncodeTrailer({10, 200, std::string(40, 'N')});
    EXPECT_EQ(DecodeTrailer(long_name, 10 + 200 + kTrailerSize)->display_name,
              std::string(kMaxSaverName, 'N'));
}

TEST(Bind, ProgramWithResourcesFollowsTheStubWithShiftedOffsets) {
    TempDir dir;
    auto img = SmallImage();
    img.resources = {{dir.Write("one.txt", "first resource"), "one.txt"},
                     {dir.Write("two.txt", "2nd"), "two.txt"}};
    const std::string program = dir.file("P.KV4");
    ASSERT_TRUE(progfile::WriteProgramFile(program, img).ok);
    const size_t stub_len = 4321;
    const std::string stub = WriteFakeStub(dir, stub_len);
    Inspection info = InspectProgram(program);

    BindResult r = Bind(Request(dir, program, stub), info);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, kMsgFinished);

    const std::string out = TempDir::Read(dir.file("out"));
    const std::string prog_bytes = TempDir::Read(program);
    ASSERT_EQ(out.size(), stub_len + prog_bytes.size() + kTrailerSize);
    EXPECT_EQ(out.substr(0, stub_len), TempDir::Read(stub));

    struct stat st {};
    ASSERT_EQ(::stat(dir.file("out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    auto trailer = ReadTrailer(dir.file("out"));
    ASSERT_TRUE(trailer);
    EXPECT_EQ(trailer->program_offset, stub_len);
    EXPECT_EQ(trailer->program_size, prog_bytes.size());

    // The stub's view: the program at the stub's length, resources at absolute offsets.
    progfile::Program loaded;
    ASSERT_TRUE(progfile::LoadMainProgramFile(dir.file("out"), loaded, stub_len).ok);
    ASSERT_EQ(loaded.resources.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const auto& e = loaded.resources.entries()[i];
        EXPECT_EQ(e.offset, info.resources.entries()[i].offset + stub_len);
        EXPECT_EQ(out.substr(e.offset, e.size), i == 0 ? "first resource" : "2nd");
    }
    // Outside the table the program's bytes are untouched.
    const auto& h = info.header;
    std::string bound = out.substr(stub_len, prog_bytes.size());
    EXPECT_EQ(bound.substr(0, h.resource_table_offset),
              prog_bytes.substr(0, h.resource_table_offset));
    const size_t table_end = h.resource_table_offset + h.resource_table_size;
    EXPECT_EQ(bound.substr(table_end), prog_bytes.substr(table_end));
    EXPECT_NE(bound.substr(h.resource_table_offset, h.resource_table_size),
              prog_bytes.substr(h.resource_table_offset, h.resource_table_size));
}

TEST(Bind, ProgramWithoutResourcesIsCopiedUnchanged) {
    TempDir dir;
    const std::string program = dir.Write("P.KV4", progfile::BuildProgramBytes(SmallImage()));
    const std::string stub = WriteFakeStub(dir, 999);
    auto req = Request(dir, program, stub);
    req.target = Target::kScreenSaver;
    ASSERT_TRUE(Bind(req, InspectProgram(program)).ok);
    const std::string out = TempDir::Read(req.output_path);
    EXPECT_EQ(out.substr(999, out.size() - 999 - kTrailerSize), TempDir::Read(program));
    EXPECT_EQ(ReadTrailer(req.output_path)->display_name, kDefaultSaverName);

    req.saver_name = "Fish";
    ASSERT_TRUE(Bind(req, InspectProgram(program)).ok);
    EXPECT_EQ(ReadTrailer(req.output_path)->display_name, "Fish");
}

TEST(Bind, RefusalsAndFailuresLeaveNoFileBehind) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&, BindRequest&)> arrange;
        std::string message;
    };
    static std::atomic<bool> aborted{true};
    const std::vector<Case> cases = {
        {"chain file",
         [](const TempDir& d, BindRequest& r) {
             auto img = SmallImage();
             img.chain = true;
             r.program_path = d.Write("C.KC4", progfile::BuildProgramBytes(img));
         },
         kMsgChain},
        {"other version",
         [](const TempDir& d, BindRequest& r) {
             r.program_path = d.Write("V.KV4", WithVersion(0x0200));
         },
         kMsgOtherVersion},
        {"stub is no executable",
         [](const TempDir& d, BindRequest& r) { r.stub_path = d.Write("stub", "MZ not elf"); },
         "is not an executable"},
        {"stub already carries a program",
         [](const TempDir& d, BindRequest& r) {
             std::string s = TempDir::Read(r.stub_path) + std::string(200, 'p');
             auto t = EncodeTrailer({s.size() - 200, 200, ""});
             s.append(t.begin(), t.end());
             r.stub_path = d.Write("stub", s);
         },
         "already carries a program"},
        {"no disk space",
         [](const TempDir&, BindRequest& r) {
             r.free_space = [](const std::string&) -> uint64_t { return 1000; };
         },
         kMsgNoDiskSpace},
        {"output folder missing",
         [](const TempDir& d, BindRequest& r) { r.output_path = d.file("missing/dir/out"); },
         "No such file or directory"},
        {"output folder is a file",
         [](const TempDir& d, BindRequest& r) { r.output_path = d.Write("plain", "x") + "/out"; },
         "Not a directory"},
        {"aborted", [](const TempDir&, BindRequest& r) { r.abort = &aborted; }, "Terminated."},
        {"missing program",
         [](const TempDir& d, BindRequest& r) { r.program_path = d.file("none.KV4"); },
         "File not found."},
        {"output over the program",
         [](const TempDir&, BindRequest& r) { r.output_path = r.program_path; }, "overwrite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string program = dir.Write("P.KV4", progfile::BuildProgramBytes(SmallImage()));
        auto req = Request(dir, program, WriteFakeStub(dir, 5000));
        c.arrange(dir, req);
        const auto before = TempDir::Read(req.program_path);
        BindResult r = Bind(req, InspectProgram(req.program_path));
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
        EXPECT_EQ(TempDir::Read(req.program_path), before);
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            EXPECT_NE(e.path().filename().string().front(), '.') << "temporary left behind";
        }
    }
}

TEST(Bind, ReplacesAnExistingTargetWhole) {
    TempDir dir;
    const std::string program = dir.Write("P.KV4", progfile::BuildProgramBytes(SmallImage()));
    auto req = Request(dir, program, WriteFakeStub(dir, 300));
    dir.Write("out", std::string(100000, 'x'));
    ASSERT_TRUE(Bind(req, InspectProgram(program)).ok);
    EXPECT_TRUE(ReadTrailer(req.output_path));
    EXPECT_EQ(std::filesystem::file_size(req.output_path),
              300 + TempDir::Read(program).size() + kTrailerSize);
}

TEST(DefaultOutputPath, NamesTheTarget) {
    struct Case {
        const char* program;
        Target target;
        const char* expected;
    };
    const Case cases[] = {
        {"dir/GAME.KV4", Target::kExecutable, "dir/GAME"},
        {"dir/GAME.KV4", Target::kScreenSaver, "dir/GAME.scr"},
        {"my.game.kv4", Target::kExecutable, "my.game"},
        {"noext", Target::kExecutable, "noext.bin"},
        {"noext.scr", Target::kScreenSaver, "noext.scr.bin"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DefaultOutputPath(c.program, c.target), c.expected) << c.program;
    }
}

}  // namespace
}  // namespace korvel::exebind
