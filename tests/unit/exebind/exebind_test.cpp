/*
 * Tests the binder that turns a compiled program into a runnable file: a stub executable, then the
 * program bytes with resource offsets shifted by the stub's length, then an optional icon image,
 * then a fixed-size trailer. Inspection decides whether a program may be bound, lists remarks and
 * builds info rows. Bind uses that inspection, and ReadTrailer or DecodeTrailer accept a trailer
 * only if its sizes add up to the file's length. Further tests cover project settings, path
 * shortening, desktop and screen saver registration files, copying a library beside the target,
 * and default output names. Each test builds its inputs in its own TempDir.
 */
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

// Base image for most tests: no resources and not a chain, with eight zero numerics, eight code
// bytes and two strings; callers copy it and change single fields.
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
    // Each byte after the signature depends on its position, so a stub copied short or shifted
    // fails the byte-wise prefix comparison; byte 5 holds 35, and byte 40 holds 280 wrapped to 24.
    for (size_t i = 4; i < size; ++i)
        stub[i] = static_cast<char>(i * 7);
    return dir.Write("stub", stub);
}

// The output is always the file "out" in the test folder, which the refusal test checks is never
// created.
BindRequest Request(const TempDir& dir, const std::string& program, const std::string& stub) {
    BindRequest r;
    r.program_path = program;
    r.stub_path = stub;
    r.output_path = dir.file("out");
    return r;
}

// One row of the inspection table: make builds the bytes, and the expectations are the two flags
// and the exact remark list in order.
struct InspectCase {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    bool compilation;
    bool linkable;
    std::vector<std::string> remarks;
};

// Overwrites only the little-endian 16-bit version field at offset 0x10 of otherwise well-formed
// program bytes.
std::vector<uint8_t> WithVersion(uint16_t v) {
    auto b = progfile::BuildProgramBytes(SmallImage());
    StoreLE16(b.data() + 0x10, v);
    return b;
}

// The table brackets the accepted versions: 0x0100 and 0x0450 stay linkable while 0x0300 and
// 0x0451 do not. Under 128 bytes is no compilation, a chain compiles but will not link, and debug
// information adds only a remark. Bytes still count as a compilation if either the first four
// bytes or the four at offset 8 are as built.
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
        // Bytes are inspected in memory, so file_error stays 0 in every case.
        Inspection info = InspectProgramBytes(bytes);
        EXPECT_EQ(info.file_error, 0u);
        EXPECT_EQ(info.compilation, c.compilation);
        EXPECT_EQ(info.linkable, c.linkable);
        // The whole remark vector is compared, so order and count matter; an unsupported version
        // yields three remarks.
        EXPECT_EQ(info.remarks, std::vector<std::string>(c.remarks.begin(), c.remarks.end()));
    }
}

// The program is written with two resources so that a real resource table exists; its names come
// back upper-cased ("a.txt" becomes "A.TXT"), and b.dat's size is that of its content "bb".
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
    // Labels are matched exactly, trailing padding included, so the padding is part of what
    // InfoRows promises. The lambda captures rows by reference, so lookups after rows is
    // reassigned below see the new rows.
    auto value = [&](const std::string& label) {
        for (const auto& [l, v] : rows)
            if (l == label) return v;
        return std::string("<missing>");
    };
    EXPECT_EQ(value("Korvel Version     "), "4.0");
    EXPECT_EQ(value("Target system        "), "Windows");
    EXPECT_EQ(value("Multiple Instances"), "<missing>") << "only version 1.0 has the line";
    EXPECT_EQ(value("Frame            "), "<missing>");
    EXPECT_EQ(value("Debug information       "), "No ");
    EXPECT_EQ(value("Linked resources         "), "2");
    // Each row is the padded upper-cased name, a tab, then the size right-aligned.
    EXPECT_EQ(ResourceRows(info),
              (std::vector<std::string>{"A.TXT             \t  5", "B.DAT             \t  2"}));

    // Only a version 1.0 header shows the Multiple Instances and Frame rows, so the image is
    // rebuilt in memory with the version forced to 0x0100; frame_style 3 is shown as "sizeable
    // frame".
    auto old = SmallImage();
    old.header.multiple_instances = 0;
    old.header.frame_style = 3;
    auto old_bytes = progfile::BuildProgramBytes(old);
    StoreLE16(old_bytes.data() + 0x10, 0x0100);
    rows = InfoRows(InspectProgramBytes(old_bytes));
    EXPECT_EQ(value("Korvel Version     "), "1.0");
    EXPECT_EQ(value("Multiple Instances"), "No ");
    EXPECT_EQ(value("Frame            "), "sizeable frame");
}

TEST(Inspect, MissingFileIsAFileError) {
    TempDir dir;
    // A path that does not exist is reported through file_error (2) rather than as a remark.
    EXPECT_EQ(InspectProgram(dir.file("none.kv4")).file_error, 2u);
}

// Two entries are shifted by 78848: each offset grows by exactly that amount, names and the byte
// past the table are kept, and the length does not change.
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

    // Twelve bytes cannot hold both entries, and 1000 plus 0xFFFFFFFF no longer fits in 32 bits,
    // so both calls fail.
    EXPECT_FALSE(ShiftResourceTable(std::span(plain).first(12), 2, 1)) << "cut table";
    EXPECT_FALSE(ShiftResourceTable(plain, 2, 0xFFFFFFFFull)) << "offset past 4 GiB";
}

// A trailer is accepted only if program offset plus program size plus kTrailerSize equals the file
// size exactly; here that is 5000 + 300 + kTrailerSize.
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
    // Flipping the lowest bit of the trailer's last byte breaks its magic.
    bad[kTrailerSize - 1] ^= 1;
    EXPECT_FALSE(DecodeTrailer(bad, size)) << "magic";
    // A program size of 100 is refused where 300 was accepted, because the program must be longer
    // than a header.
    EXPECT_FALSE(DecodeTrailer(EncodeTrailer({5000, 100, ""}), 5000 + 100 + kTrailerSize))
        << "program no longer than a header";

    // A 40-character name comes back cut to kMaxSaverName characters.
    auto long_name = EncodeTrailer({10, 200, std::string(40, 'N')});
    EXPECT_EQ(DecodeTrailer(long_name, 10 + 200 + kTrailerSize)->display_name,
              std::string(kMaxSaverName, 'N'));
}

// The output must be the stub unchanged, then the program, then the trailer, with nothing in
// between.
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
    // The bound file must be executable by its owner and readable and executable by everyone else.
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    auto trailer = ReadTrailer(dir.file("out"));
    ASSERT_TRUE(trailer);
    EXPECT_EQ(trailer->program_offset, stub_len);
    EXPECT_EQ(trailer->program_size, prog_bytes.size());

    // The stub's view: the program at the stub's length, resources at absolute offsets.
    progfile::Program loaded;
    // Loading with a base of stub_len reads the program as the stub would: every resource offset
    // equals the original plus stub_len and points at that resource's bytes in the output.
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

// Without resources there is nothing to shift, so the bytes between stub and trailer equal the
// program file.
TEST(Bind, ProgramWithoutResourcesIsCopiedUnchanged) {
    TempDir dir;
    const std::string program = dir.Write("P.KV4", progfile::BuildProgramBytes(SmallImage()));
    const std::string stub = WriteFakeStub(dir, 999);
    auto req = Request(dir, program, stub);
    req.target = Target::kScreenSaver;
    ASSERT_TRUE(Bind(req, InspectProgram(program)).ok);
    const std::string out = TempDir::Read(req.output_path);
    EXPECT_EQ(out.substr(999, out.size() - 999 - kTrailerSize), TempDir::Read(program));
    // A screen saver bound without saver_name carries kDefaultSaverName; the second Bind to the
    // same path shows that a given name replaces it.
    EXPECT_EQ(ReadTrailer(req.output_path)->display_name, kDefaultSaverName);

    req.saver_name = "Fish";
    ASSERT_TRUE(Bind(req, InspectProgram(program)).ok);
    EXPECT_EQ(ReadTrailer(req.output_path)->display_name, "Fish");
}

// Each case starts from a fresh folder with a valid program and a 5000-byte stub, then breaks one
// thing. Bind must fail with a message containing the expected text, create no "out", leave the
// program unchanged and leave no dot-named entry behind.
TEST(Bind, RefusalsAndFailuresLeaveNoFileBehind) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&, BindRequest&)> arrange;
        std::string message;
    };
    // Static, so the capture-less lambda below can take its address; it is already true, so the
    // abort is requested before Bind starts.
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
             // Appends 200 bytes and a trailer whose offset is the original stub length (5000), so
             // the sizes add up and the stub looks already bound.
             std::string s = TempDir::Read(r.stub_path) + std::string(200, 'p');
             auto t = EncodeTrailer({s.size() - 200, 200, ""});
             s.append(t.begin(), t.end());
             r.stub_path = d.Write("stub", s);
         },
         "already carries a program"},
        {"no disk space",
         [](const TempDir&, BindRequest& r) {
             // Reports 1000 free bytes, less than the 5000-byte stub alone needs.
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
        // Any entry whose name starts with a dot counts as a temporary left behind.
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            EXPECT_NE(e.path().filename().string().front(), '.') << "temporary left behind";
        }
    }
}

// A 100000-byte file already sits at the output; the final size shows it was replaced whole and
// none of its old tail remains.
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

// kIconImageSize bytes of filler with a header giving header size 40, width 32, height 64, one
// plane and 4 bits per pixel, the same values IconFile in the icon tests writes for an accepted
// icon.
std::vector<uint8_t> TinyIconImage() {
    std::vector<uint8_t> image(kIconImageSize, 0x5A);
    StoreLE32(&image[0], 40);
    StoreLE32(&image[4], 32);
    StoreLE32(&image[8], 64);
    StoreLE16(&image[12], 1);
    StoreLE16(&image[14], 4);
    return image;
}

// With an icon, the status callback receives these five messages in this order, the icon lies
// between program and trailer, program_size is unchanged, and resources still load at absolute
// offsets.
TEST(Bind, IconTravelsBehindTheProgramAndOpensAsResourcesDo) {
    TempDir dir;
    auto img = SmallImage();
    img.resources = {{dir.Write("r.txt", "resource"), "r.txt"}};
    const std::string program = dir.file("P.KV4");
    ASSERT_TRUE(progfile::WriteProgramFile(program, img).ok);
    auto req = Request(dir, program, WriteFakeStub(dir, 3000));
    req.icon_image = TinyIconImage();
    std::vector<std::string> statuses;
    req.status = [&](const std::string& s) { statuses.push_back(s); };
    ASSERT_TRUE(Bind(req, InspectProgram(program)).ok);
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"Assemble runonly interpreter ...", " Copy icon...",
                                        " Link files...", " Copy resources...", kMsgFinished}));
    auto trailer = ReadTrailer(req.output_path);
    ASSERT_TRUE(trailer);
    EXPECT_EQ(trailer->icon_size, kIconImageSize);
    EXPECT_EQ(trailer->program_size, TempDir::Read(program).size());
    EXPECT_EQ(ReadBoundIcon(req.output_path, *trailer), req.icon_image);
    progfile::Program loaded;
    ASSERT_TRUE(progfile::LoadMainProgramFile(req.output_path, loaded, 3000).ok);
    const auto& e = loaded.resources.entries()[0];
    EXPECT_EQ(TempDir::Read(req.output_path).substr(e.offset, e.size), "resource");

    // An image of zeros has none of the header fields above, so Bind refuses it.
    req.icon_image.assign(kIconImageSize, 0);
    BindResult refused = Bind(req, InspectProgram(program));
    EXPECT_FALSE(refused.ok) << "an image that is no icon is not bound";
}

// Sizes must add up with the icon included: 4000 + 300 + kIconImageSize + kTrailerSize. An
// icon_size other than kIconImageSize is refused, and so is a nonzero byte 53 of the trailer.
TEST(Trailer, IconSizeMustBeAnImageAndAddUp) {
    Trailer t{4000, 300, "", kIconImageSize};
    const uint64_t size = 4000 + 300 + kIconImageSize + kTrailerSize;
    auto b = EncodeTrailer(t);
    ASSERT_TRUE(DecodeTrailer(b, size));
    EXPECT_EQ(DecodeTrailer(b, size)->icon_size, kIconImageSize);
    EXPECT_FALSE(DecodeTrailer(b, size - kIconImageSize)) << "icon missing from the file";
    EXPECT_FALSE(
        DecodeTrailer(EncodeTrailer({4000, 300, "", 100}), 4000 + 300 + 100 + kTrailerSize))
        << "icon of another size";
    auto reserved = b;
    reserved[53] = 1;
    EXPECT_FALSE(DecodeTrailer(reserved, size)) << "reserved bytes set";
}

// The settings file takes the program's name with its extension replaced by ".KVP", or appended
// when there is none; the dot in "/a.b" is part of a folder, not an extension.
TEST(ProjectSettings, IconIsReadAndWrittenBesideTheProgram) {
    TempDir dir;
    const std::string program = dir.file("Game.KV4");
    EXPECT_EQ(ProjectSettingsPath(program), dir.file("Game.KVP"));
    EXPECT_EQ(ProjectSettingsPath("/a.b/noext"), "/a.b/noext.KVP");
    EXPECT_EQ(ProjectIconPath(program), "") << "no settings file";

    const std::string icon = dir.Write("art/App.ico", "icon");
    ASSERT_EQ(WriteProjectIcon(program, icon), 0u);
    EXPECT_EQ(ProjectIconPath(program), icon);
    // Written by a Windows tool: a relative name with backslashes and another letter case.
    dir.Write("Game.KVP", "[Animation]\r\nIcon=ART\\app.ICO\r\n[Other]\r\nX=1\r\n");
    // A relative name with backslashes and different letter case still resolves to the icon
    // written above.
    EXPECT_EQ(ProjectIconPath(program), icon);
    ASSERT_EQ(WriteProjectIcon(program, icon), 0u);
    EXPECT_NE(TempDir::Read(dir.file("Game.KVP")).find("X=1"), std::string::npos)
        << "other settings are kept";
    dir.Write("Game.KVP", "[ANIMATION]\r\nIcon=gone.ico\r\n");
    // An icon named in the settings file that does not exist gives an empty path.
    EXPECT_EQ(ProjectIconPath(program), "") << "an icon that does not exist";
}

// Results stay within 32 characters. Leading folders are replaced by "/.." while keeping as many
// trailing parts as fit: "/../korvel/aquarium/Fish.KV4" is 28 characters, and keeping "projects/"
// as well would make it 37.
TEST(ShortenPath, DropsLeadingFoldersUntilItFits) {
    const struct {
        const char* path;
        const char* shortened;
    } cases[] = {
        {"/home/ann/Game.KV4", "/home/ann/Game.KV4"},
        {"/home/ann/projects/korvel/aquarium/Fish.KV4", "/../korvel/aquarium/Fish.KV4"},
        {"/home/ann/projects/korvel/aquarium-of-many-fish/Fish.KV4", "/../Fish.KV4"},
        {"relative/folder/with/many/levels/x.kv4", "/../with/many/levels/x.kv4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShortenPath(c.path), c.shortened) << c.path;
        EXPECT_LE(ShortenPath(c.path).size(), 32u) << c.path;
    }
}

// WriteDesktopFiles needs a bound file with a trailer, so it fails before Bind runs.
TEST(DesktopFiles, LauncherEntryAndPngBesideTheExecutable) {
    TempDir dir;
    const std::string program = dir.Write("P.KV4", progfile::BuildProgramBytes(SmallImage()));
    auto req = Request(dir, program, WriteFakeStub(dir, 2000));
    req.output_path = dir.file("My $Game");
    EXPECT_NE(WriteDesktopFiles(req.output_path, "x"), 0u) << "nothing bound yet";
    ASSERT_TRUE(Bind(req, InspectProgram(program)).ok);
    DesktopFiles files;
    ASSERT_EQ(WriteDesktopFiles(req.output_path, "My Game", &files), 0u);
    EXPECT_EQ(files.png_path, "") << "bound without an icon";
    const std::string entry = TempDir::Read(files.desktop_path);
    // The Exec path is quoted and its "$" is written preceded by two backslashes; the C++ literal
    // "\\\\$" stands for that text.
    EXPECT_NE(entry.find("Exec=\"" + dir.file("My \\\\$Game") + "\"\n"), std::string::npos)
        << entry;
    EXPECT_EQ(entry.find("Icon="), std::string::npos);

    req.icon_image = TinyIconImage();
    ASSERT_TRUE(Bind(req, InspectProgram(program)).ok);
    ASSERT_EQ(WriteDesktopFiles(req.output_path, "My Game", &files), 0u);
    EXPECT_EQ(files.png_path, req.output_path + ".png");
    // Characters 1 to 3 of a PNG signature spell "PNG".
    EXPECT_EQ(TempDir::Read(files.png_path).substr(1, 3), "PNG");
    EXPECT_NE(TempDir::Read(files.desktop_path).find("Icon=" + files.png_path + "\n"),
              std::string::npos);
}

TEST(SaverRegistration, NamesTheSaverForTheDaemons) {
    TempDir dir;
    const std::string saver = dir.file("it's.scr");
    ASSERT_EQ(WriteSaverRegistration(saver, "Fish \"Tank\""), 0u);
    EXPECT_EQ(TempDir::Read(saver + ".xscreensaver"),
              "  \"Fish Tank\"  '" + dir.file("it'\\''s.scr") + "' -root  \\n\\\n");
    const std::string entry = TempDir::Read(saver + ".desktop");
    EXPECT_NE(entry.find("Categories=Screensaver;"), std::string::npos);
    EXPECT_NE(entry.find("Exec=\"" + saver + "\" -root\n"), std::string::npos) << entry;
}

TEST(CopyBeside, PutsTheLibraryInTheTargetsFolder) {
    TempDir dir;
    const std::string lib = dir.Write("lib/libkrvinet2.so", "ELF library");
    // Returns 3 when the target's folder does not exist; writing out/.keep below creates that
    // folder.
    EXPECT_EQ(CopyBeside(dir.file("out/GAME"), lib), 3u) << "missing folder";
    dir.Write("out/.keep", "");
    EXPECT_EQ(CopyBeside(dir.file("out/GAME"), lib), 0u);
    EXPECT_EQ(TempDir::Read(dir.file("out/libkrvinet2.so")), "ELF library");
    // Copying a library into the folder it already sits in succeeds without error.
    EXPECT_EQ(CopyBeside(dir.file("lib/GAME"), lib), 0u) << "already there";
    EXPECT_NE(CopyBeside(dir.file("out/GAME"), dir.file("none.so")), 0u);
}

// Executables drop the last extension and screen savers take ".scr". When that would give the
// program's own name, as with "noext" or "noext.scr", ".bin" is appended.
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
