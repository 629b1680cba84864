// The picture tool under Qt's offscreen platform: recognition of files the tests write,
// the exports, marking and moving rectangles with synthetic mouse events and the exact
// clipboard texts, and reviewed pictures of the viewer and the coordinates box.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/counted_string.h"
#include "piclib/krvpic4.h"
#include "piclib/picinfo.h"
#include "piclib/tool.h"
#include "platform/paths.h"
#include "platform/tempdir.h"

namespace korvel::piclib {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Writes the low 16 bits of v little-endian into a buffer that is already long enough. Put16(b, 0,
// 0x1234) leaves 0x34 at b[0] and 0x12 at b[1].
void Put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = v & 0xFF;
    b[at + 1] = (v >> 8) & 0xFF;
}
// Writes two little-endian halves, the low half first, so 0x11223344 lands in the file as 44 33 22
// 11.
void Put32(Bytes& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// The palette of the 8-bit test pictures, as 0x00RRGGBB.
uint32_t TestPalette(int i) {
    // Red is i, green is 255 - i and blue is 3i wrapped to a byte, so entry 37 comes out as
    // 0x25DA6F. Only i from 0 to 255 keeps red inside its byte.
    return (static_cast<uint32_t>(i) << 16) | (static_cast<uint32_t>(255 - i) << 8) |
           static_cast<uint32_t>((i * 3) & 0xFF);
}
// Gives the palette index of pixel x,y in the 8-bit pictures, always 0..255 through the mask.
// Pixel 3,2 gives 15 + 22 = 37 and pixel 12,7 gives 60 + 77 = 137.
int TestIndex(int x, int y) {
    return (x * 5 + y * 11) & 0xFF;
}
// Gives the true-colour test pixel: red is 9x and green is 13y, each wrapped to a byte, and blue
// is fixed at 0x40. Pixel 3,1 is 0x1B0D40. The * binds before the &, so the mask applies to the
// product.
uint32_t TestRgb(int x, int y) {
    return (static_cast<uint32_t>(x * 9 & 0xFF) << 16) |
           (static_cast<uint32_t>(y * 13 & 0xFF) << 8) | 0x40;
}

// A bottom-up BMP with a 40-byte header; `header_size` lets a test claim another one.
Bytes WriteBmp(int width, int height, int bits, uint32_t header_size = 40) {
    // Rows are padded to a multiple of four bytes. Five pixels at 8 bits take 8 bytes, four at 24
    // bits take 12, and forty at 24 bits take 120.
    const int row = ((bits * width + 31) / 32) * 4;
    const int colors = bits == 8 ? 256 : 0;
    // The pixel offset always counts a 40-byte header. A claimed `header_size` therefore changes
    // only the field at 14, and the data stays where a 40-byte header puts it. An 8-bit picture's
    // pixels start at 14 + 40 + 1024 = 1078.
    const size_t offset = 14 + 40 + static_cast<size_t>(colors) * 4;
    // The buffer is zero-filled, so fields not written below, such as the compression at 30, stay
    // 0.
    Bytes b(offset + static_cast<size_t>(row) * height, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<uint32_t>(b.size()));
    Put32(b, 10, static_cast<uint32_t>(offset));
    Put32(b, 14, header_size);
    Put32(b, 18, static_cast<uint32_t>(width));
    Put32(b, 22, static_cast<uint32_t>(height));
    Put16(b, 26, 1);
    Put16(b, 28, static_cast<uint32_t>(bits));
    // Colours used is 256 for 8 bits and 0 for 24 bits, which has no table.
    Put32(b, 46, static_cast<uint32_t>(colors));
    for (int i = 0; i < colors; ++i)
        Put32(b, 54 + static_cast<size_t>(i) * 4, TestPalette(i));
    for (int y = 0; y < height; ++y) {
        // Rows are stored bottom-up: picture row y is file row height - 1 - y, so the top row is
        // written last.
        uint8_t* dst = b.data() + offset + static_cast<size_t>(row) * (height - 1 - y);
        for (int x = 0; x < width; ++x) {
            if (bits == 8) {
                dst[x] = static_cast<uint8_t>(TestIndex(x, y));
            } else {
                const uint32_t c = TestRgb(x, y);
                // 24-bit pixels are stored blue, green, red.
                dst[3 * x] = c & 0xFF;
                dst[3 * x + 1] = (c >> 8) & 0xFF;
                dst[3 * x + 2] = (c >> 16) & 0xFF;
            }
        }
    }
    return b;
}

// Eighteen bytes of Targa header with one 2 × 2 picture's worth of 16-bit pixels.
Bytes Targa(uint8_t type, uint8_t depth) {
    // 18 header bytes plus 16 zero pixel bytes give the 34 bytes the recognition cases expect.
    // There is no id and no colour map, and width and height are both 2.
    Bytes b(18 + 2 * 2 * 4, 0);
    b[2] = type;
    Put16(b, 12, 2);
    Put16(b, 14, 2);
    b[16] = depth;
    return b;
}

// A string literal reaches the string_view through a length search for its terminator, so the
// bytes stop before the literal's first zero byte.
Bytes Text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Takes the buffer by value, so calls can nest. It grows the buffer with zero bytes when s would
// run past its end, then copies s at `at` without a terminator. Putting "JFIF" at 6 of a 6-byte
// buffer gives 10 bytes.
Bytes WithAt(Bytes b, size_t at, std::string_view s) {
    if (b.size() < at + s.size()) b.resize(at + s.size());
    std::copy(s.begin(), s.end(), b.begin() + static_cast<ptrdiff_t>(at));
    return b;
}

class PicLib : public ::testing::Test {
  protected:
    // Runs once before the suite's first test. The QApplication made here lives for the rest of
    // the process and is shared with every later suite.
    static void SetUpTestSuite() {
        // The buffer file lives in the private temporary directory; the tests get one of
        // their own instead of the user's, which the interpreters write to.
        static const fs::path runtime =
            fs::temp_directory_path() / ("korvel_piclib_run_" + std::to_string(getpid()));
        // The per-process runtime directory is created before the permissions and the environment
        // variable refer to it.
        fs::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        // The platform must be chosen before the application object exists, so no display is
        // needed.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps references to argc and argv, so they are static and outlive this
        // function.
        static int argc = 1;
        static char name[] = "piclib_tests";
        static char* argv[] = {name, nullptr};
        // Only one application object may exist per process. A suite that runs later reuses the
        // first one.
        if (!QApplication::instance()) new QApplication(argc, argv);
    }

    void SetUp() override {
        // Each test gets one directory per process, emptied first so leftovers of an earlier
        // failed run are not picked up by the selector or the recognisers.
        dir_ = fs::temp_directory_path() / ("korvel_piclib_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The tool's state is process-wide. Resetting it keeps a selection or a busy flag from one
        // test out of the next.
        Tool() = ToolState{};
    }
    void TearDown() override { fs::remove_all(dir_); }

    QString Write(const std::string& name, const Bytes& bytes) {
        const fs::path p = dir_ / name;
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before its path is returned.
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return QString::fromStdString(p.string());
    }
    // Builds a 7 × 5 picture and saves it with Qt's own encoder in the given format. The alpha
    // byte is forced opaque, so only TestRgb's colour is stored.
    QString WriteImage(const std::string& name, const char* format) {
        QImage image(7, 5, QImage::Format_RGB32);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                image.setPixel(x, y, 0xFF000000u | TestRgb(x, y));
        const QString path = QString::fromStdString((dir_ / name).string());
        // A failed save is reported, but the path is still returned so the caller's own checks
        // run.
        EXPECT_TRUE(image.save(path, format));
        return path;
    }

    // A viewer on a picture file, as the exports make it.
    ViewerWindow* Open(const QString& path) {
        // A failed load is reported, yet the viewer is still built so the test reaches its own
        // checks. The window is not deleted here; each test closes it.
        ShownPicture picture = LoadShown(path);
        EXPECT_TRUE(picture.shown()) << path.toStdString();
        // The viewer gets both the native path and its Windows form, and shares the tool's
        // selection object, which the corner exports read later.
        auto* v =
            new ViewerWindow(std::move(picture), path, platform::ToWindowsPath(path.toStdString()),
                             Tool().selection, nullptr);
        // Showing the viewer lets key and mouse events reach it under the offscreen platform.
        v->show();
        return v;
    }

    static QString Clipboard() { return QGuiApplication::clipboard()->text(); }
    static void Key(QWidget* w, Qt::Key key) { QTest::keyClick(w, key); }
    // The move to the midpoint gives the view at least one move event with the button held before
    // the pointer reaches `to`.
    static void Drag(QWidget* view, QPoint from, QPoint to) {
        QTest::mousePress(view, Qt::LeftButton, {}, from);
        QTest::mouseMove(view, (from + to) / 2);
        QTest::mouseMove(view, to);
        QTest::mouseRelease(view, Qt::LeftButton, {}, to);
    }
    static QString Label(QWidget* box, const char* name) {
        auto* l = box->findChild<QLabel*>(name);
        // A missing label yields text such as "<no x>". That fails the comparison and names the
        // label instead of dereferencing null.
        return l ? l->text() : QString("<no %1>").arg(name);
    }

    fs::path dir_;
};

// Files as the selector and the viewer see them: their type, size, depth and length, and
// whether the viewer can show them.
TEST_F(PicLib, RecognisesGeneratedFiles) {
    // Two BMPs whose exact byte counts the cases below expect as their lengths.
    const Bytes bmp8 = WriteBmp(5, 3, 8);
    const Bytes bmp24 = WriteBmp(4, 2, 24);
    struct Case {
        const char* name;
        QString path;
        PictureFacts want;
        bool shown;
    } cases[] = {
        {"8-bit BMP", Write("a.bmp", bmp8), {kTypeBitmap, 5, 3, 8, int32_t(bmp8.size())}, true},
        {"24-bit BMP", Write("b.BMP", bmp24), {kTypeBitmap, 4, 2, 24, int32_t(bmp24.size())}, true},
        {"PNG", WriteImage("c.png", "PNG"), {kTypePng, 7, 5, 24, 0}, true},
        {"JPEG", WriteImage("d.jpg", "JPEG"), {kTypeJpeg, 7, 5, 24, 0}, true},
        {"16-bit Targa", Write("e.tga", Targa(2, 16)), {kTypeTarga, 2, 2, 16, 34}, true},
        {"15-bit Targa", Write("f.tga", Targa(2, 15)), {kTypeUnknown, 0, 0, 0, 34}, false},
        {"BMP with a 56-byte header",
         Write("g.bmp", WriteBmp(2, 2, 24, 56)),
         {kTypeUnknown, 0, 0, 0, 70},
         false},
        {"not a picture", Write("h.txt", Text("REM just some text\r\n")), {0, 0, 0, 0, 20}, false},
        {"BMP cut inside its header",
         Write("i.bmp", Bytes(bmp8.begin(), bmp8.begin() + 20)),
         {kTypeBitmap, 0, 0, 0, 20},
         false},
        {"Photo CD without its image",
         Write("j.pcd", WithAt(Bytes(2305, 0xFF), 2048, "PCD_IPI")),
         {kTypePhotoCd, 0, 0, 0, 2305},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each file is loaded through the same call the viewer uses, so the facts and whether the
        // picture can be shown come from one result.
        const ShownPicture p = LoadShown(c.path);
        // PNG and JPEG sizes depend on Qt's encoder, so a 0 in `want` means the size on disk.
        const int32_t length = c.want.length ? c.want.length : int32_t(QFileInfo(c.path).size());
        EXPECT_EQ(p.facts.type, c.want.type);
        EXPECT_EQ(p.facts.width, c.want.width);
        EXPECT_EQ(p.facts.height, c.want.height);
        EXPECT_EQ(p.facts.depth, c.want.depth);
        EXPECT_EQ(p.facts.length, length);
        EXPECT_EQ(p.shown(), c.shown);
    }

    // The pixels come through our readers and the toolkit's alike.
    const ShownPicture palette = LoadShown(cases[0].path);
    // The 8-bit BMP arrives with all 256 table entries. Its pixel 3,2 has index 37, and its shown
    // colour must be entry 37 with the alpha byte masked off.
    ASSERT_EQ(palette.palette.size(), 256u);
    EXPECT_EQ(palette.indexed.pixelIndex(3, 2), TestIndex(3, 2));
    EXPECT_EQ(palette.image.pixel(3, 2) & 0xFFFFFFu, TestPalette(TestIndex(3, 2)));
    // The 24-bit BMP has no table, and its pixel 3,1 must come out as 0x1B0D40.
    const ShownPicture rgb = LoadShown(cases[1].path);
    EXPECT_TRUE(rgb.palette.empty());
    EXPECT_EQ(rgb.image.pixel(3, 1) & 0xFFFFFFu, TestRgb(3, 1));
    // The PNG goes through the toolkit's reader, and its pixel 6,4 must equal TestRgb(6,4).
    EXPECT_EQ(LoadShown(cases[2].path).image.pixel(6, 4) & 0xFFFFFFu, TestRgb(6, 4));
}

// The first bytes alone, rule by rule, including the neighbours each rule must refuse.
TEST(PicLibRecognition, FirstBytes) {
    // 2304 bytes starting FF FF, one byte short of the 2305 that the accepted Photo CD case has.
    // The signature at 2048 alone is therefore not enough.
    Bytes pcd_short(2304, 0);
    pcd_short[0] = pcd_short[1] = 0xFF;
    const struct {
        const char* name;
        Bytes bytes;
        int32_t type;
    } cases[] = {
        {"bitmap array", Text("BA\x1a\0\0\0"), kTypeOs2Bitmap},
        {"BMP, 12-byte header", WriteBmp(1, 1, 24, 12), kTypeBitmap},
        {"BMP, 108-byte header", WriteBmp(1, 1, 24, 108), kTypeBitmap},
        {"BMP, 124-byte header", WriteBmp(1, 1, 24, 124), kTypeBitmap},
        {"BMP, 56-byte header", WriteBmp(1, 1, 24, 56), kTypeUnknown},
        {"Targa, scrambled", Targa(201, 8), kTypeTarga},
        {"Targa, grey", Targa(3, 8), kTypeUnknown},
        {"Targa, 15 bits", Targa(10, 15), kTypeUnknown},
        {"PCX", Bytes{10, 5, 1, 8}, kTypePcx},
        {"PCX, wrong encoding", Bytes{10, 5, 2, 8}, kTypeUnknown},
        {"GIF87a", Text("GIF87a"), kTypeGif},
        {"GIF89a", Text("GIF89a"), kTypeGif},
        {"GIF88a", Text("GIF88a"), kTypeUnknown},
        {"PNG", Text("\x89PNG\r\n\x1a\n"), kTypePng},
        {"JFIF", WithAt(Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16}, 6, "JFIF"), kTypeJpeg},
        {"Photo CD", WithAt(WithAt(Bytes(2305, 0), 0, "\xFF\xFF"), 2048, "PCD_IPI"), kTypePhotoCd},
        {"Photo CD, 2304 bytes", WithAt(pcd_short, 2048, "PCD_IPI"), kTypeUnknown},
        {"Photo CD overview", Text("PCD_OPA"), kTypeUnknown},
        {"icon", Bytes{0, 0, 1, 0, 1, 0}, kTypeUnknown},
        {"empty", Bytes{}, kTypeUnknown},
        // JFIF comes before the Photo CD image, and after rules the runtime has but the
        // tool does not.
        {"JFIF and Photo CD", WithAt(WithAt(Bytes(2305, 0xFF), 6, "JFIF"), 2048, "PCD_IPI"),
         kTypeJpeg},
        {"JFIF behind an icon header", WithAt(Bytes{0, 0, 1, 0, 1, 0}, 6, "JFIF"), kTypeJpeg},
        {"JFIF in a 15-bit Targa header", WithAt(Targa(2, 15), 6, "JFIF"), kTypeJpeg},
    };
    for (const auto& c : cases) {
        // RecogniseType sees only the bytes in memory, with no file name or extension.
        progfile::MemorySource source(c.bytes);
        EXPECT_EQ(RecogniseType(source), c.type) << c.name;
    }
}

TEST(PicLibExports, InitialDirectoryRoundTrip) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:\\PICS\\A.BMP", "C:\\PICS\\"},
        {"C:\\PICS", "C:\\PICS\\"},  // no dot: a folder
        {"C:\\PICS\\", "C:\\PICS\\"},
        {"D:\\V1.2\\PICS", "D:\\V1.2\\"},  // a dot anywhere: a file name
        {"C:A.BMP", "C:"},
        {"PICS", "PICS\\"},
        {"A.BMP", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        // Each input is stored and read back. The stored form is the folder with a trailing
        // backslash, or nothing when only a bare file name was given.
        CountedString in(c.in);
        EXPECT_EQ(SETINIPATH(in.slot()), 0);
        // The buffer is filled first, so an empty result shows that GETINIPATH overwrote the old
        // text.
        CountedString out("garbage");
        GETINIPATH(out.slot(), 255);
        EXPECT_EQ(out.str(), c.out) << c.in;
    }
    CountedString in("C:\\PICS\\A.BMP");
    SETINIPATH(in.slot());
    CountedString out;
    // A limit of 3 cuts "C:\PICS\" to its first three characters, and the call returns that count.
    EXPECT_EQ(GETINIPATH(out.slot(), 3), 3);
    EXPECT_EQ(out.str(), "C:\\");
    // A negative limit writes nothing and returns 0.
    EXPECT_EQ(GETINIPATH(out.slot(), -1), 0);
    EXPECT_TRUE(out.empty());
}

// The shared library as the IDE binds it: by ordinal.
TEST(PicLibExports, OrdinalTableOfTheSharedLibrary) {
    // RTLD_NOW resolves every symbol at load time, so an unresolved reference fails here rather
    // than at a later call.
    void* lib = dlopen(KORVEL_PICLIB_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const auto* table = static_cast<const KrvPicOrdinal*>(dlsym(lib, "KrvPic_Ordinals"));
    ASSERT_NE(table, nullptr);
    // The names are indexed by ordinal. A null marks an ordinal without an export, whose table
    // entry must have neither a name nor an address.
    const char* const names[KRVPIC_ORDINALS] = {
        nullptr,        "SHOWBUFFER", "SHOWPICTURE", "SETINIPATH", "GETPICPIX",  "GETPICLINES",
        "GETPICAUFLSG", "GETPICTYP",  "GETPICFLEN",  "GETINIPATH", "GETPOINTLO", "GETPOINTRU",
        nullptr,        nullptr,      nullptr,       nullptr,      nullptr,      nullptr,
        nullptr,        nullptr,      "SORTPAL"};
    for (int i = 0; i < KRVPIC_ORDINALS; ++i) {
        if (!names[i]) {
            EXPECT_EQ(table[i].name, nullptr) << i;
            EXPECT_EQ(table[i].address, nullptr) << i;
            continue;
        }
        ASSERT_NE(table[i].name, nullptr) << i;
        EXPECT_STREQ(table[i].name, names[i]);
        // The table entry and the symbol found by name must be the same function, so binding by
        // ordinal and binding by name reach one implementation.
        EXPECT_EQ(table[i].address, dlsym(lib, names[i])) << names[i];
    }
    using SetPath = int32_t (*)(const uint8_t*);
    using GetPath = int32_t (*)(uint8_t*, int32_t);
    // Ordinal 3 is SETINIPATH and ordinal 9 is GETINIPATH, called here through the table alone.
    auto set = reinterpret_cast<SetPath>(table[3].address);
    auto get = reinterpret_cast<GetPath>(table[9].address);
    CountedString in("C:\\Bilder\\Urlaub\\Strand.PCX");
    set(in.slot());
    CountedString out;
    // "C:\Bilder\Urlaub\" has 17 characters; the file name after the last backslash is dropped.
    EXPECT_EQ(get(out.slot(), 255), 17);
    EXPECT_EQ(out.str(), "C:\\Bilder\\Urlaub\\");
    // Only the exports leave the library.
    EXPECT_EQ(dlsym(lib, "_ZN6korvel6piclib4ToolEv"), nullptr);
    dlclose(lib);
}

// Marking, moving and normalising with the mouse, and what "Copy coordinates" makes of it.
TEST_F(PicLib, MarkingAndMovingGiveTheCoordinateTexts) {
    // The picture is 64 × 48, so every coordinate is clamped to at most 63 and 47.
    ViewerWindow* v = Open(Write("marks.bmp", WriteBmp(64, 48, 8)));
    QWidget* view = v->view();
    // Filled by the corner exports further down.
    KrvPicPoint lo{}, ru{};

    // No rectangle yet: the pointer's position.
    QTest::mouseMove(view, QPoint(7, 9));
    // F3 copies coordinates. With no rectangle yet, it copies a single x,y.
    Key(v, Qt::Key_F3);
    EXPECT_EQ(Clipboard(), "7,9");

    const struct {
        const char* name;
        QPoint from, to;
        const char* text;
    } draws[] = {
        {"down and right", {10, 8}, {30, 20}, "10,8,30,20"},
        {"up and left", {40, 30}, {20, 10}, "20,10,40,30"},
        {"a click", {5, 6}, {5, 6}, "5,6"},
        {"past the edge", {50, 40}, {90, 70}, "50,40,63,47"},
    };
    // Each drag replaces the previous rectangle. The corners come out in order, a press and
    // release on one point copies only that point, and a drag to 90,70 is clamped to the last
    // pixel, 63,47.
    for (const auto& d : draws) {
        SCOPED_TRACE(d.name);
        Drag(view, d.from, d.to);
        Key(v, Qt::Key_F3);
        EXPECT_EQ(Clipboard(), d.text);
    }

    // Drawn from the lower right, the exports still give the corners in order; the right
    // button makes them the anchor and the opposite corner.
    Drag(view, {40, 30}, {20, 10});
    // The exports give the upper left and lower right corners whatever the drawing direction.
    GETPOINTLO(&lo);
    GETPOINTRU(&ru);
    EXPECT_EQ(std::make_pair(lo.x, lo.y), std::make_pair(20, 10));
    EXPECT_EQ(std::make_pair(ru.x, ru.y), std::make_pair(40, 30));
    // The press point, 40,30, is the anchor even though it is the lower right corner.
    EXPECT_EQ(Tool().selection.anchor(), (Point{40, 30}));
    QTest::mouseClick(view, Qt::RightButton, {}, QPoint(1, 1));
    EXPECT_EQ(Tool().selection.anchor(), (Point{20, 10}));

    // Pressed inside, the rectangle moves with the pointer, and stops at the edges.
    Drag(view, {30, 20}, {35, 22});
    // The press at 30,20 falls inside 20,10–40,30 and moves the rectangle by 5,2, so every corner
    // shifts by the same amount.
    Key(v, Qt::Key_F3);
    EXPECT_EQ(Clipboard(), "25,12,45,32");
    // (QTest takes the point 0,0 for the widget's centre, so the pointer leaves the picture.)
    Drag(view, {30, 20}, {-5, -5});
    // A move of -35,-25 would put the left edge at -10 and the top at -13. The rectangle stops at
    // 0,0 and keeps its 20 × 20 size.
    Key(v, Qt::Key_F3);
    EXPECT_EQ(Clipboard(), "0,0,20,20");
    GETPOINTRU(&ru);
    // The export reports the same clamped corner as the clipboard text.
    EXPECT_EQ(std::make_pair(ru.x, ru.y), std::make_pair(20, 20));
    v->close();
    // Lets the close be processed before the next test resets the tool.
    QApplication::processEvents();
}

TEST_F(PicLib, ColorAndPathTexts) {
    const QString path = Write("Bild.bmp", WriteBmp(64, 48, 8));
    ViewerWindow* v = Open(path);
    // A palette picture copies the entry chosen in the palette window, 0 until one is.
    Key(v, Qt::Key_F4);
    // ColorText builds the expected string from entry 0's colour, so the check does not depend on
    // the text's format.
    EXPECT_EQ(Clipboard().toStdString(), ColorText(TestPalette(0)));
    Key(v, Qt::Key_F2);
    // F2 opens the palette window for an 8-bit picture.
    ASSERT_NE(v->palette_window(), nullptr);
    EXPECT_EQ(v->palette_window()->size(), QSize(295, 218));
    // Entry 37: row 2, column 5.
    QTest::mouseClick(
        v->palette_window(), Qt::LeftButton, {},
        QPoint(kPaletteLeft + 5 * kPaletteCellWidth + 4, kPaletteTop + 2 * kPaletteCellHeight + 4));
    // The click above lands 4 pixels into the cell of entry 37: 2 × 16 + 5, with sixteen cells to
    // a row. F4 pressed in the palette window copies that entry.
    Key(v->palette_window(), Qt::Key_F4);
    EXPECT_EQ(Clipboard().toStdString(), ColorText(TestPalette(37)));
    // F5 pressed in the palette window acts on the viewer.
    Key(v->palette_window(), Qt::Key_F5);
    // The expected text is the absolute path, upper-cased, with slashes turned into backslashes,
    // "C:" in front and single quotes around it.
    EXPECT_EQ(Clipboard(), "'C:" + path.toUpper().replace('/', '\\') + "'");
    // A second F2 closes the window. processEvents lets the close finish so palette_window()
    // reports none.
    Key(v, Qt::Key_F2);
    QApplication::processEvents();
    EXPECT_EQ(v->palette_window(), nullptr);
    v->close();

    // A true-colour picture has no palette window and copies the pixel under the pointer.
    ViewerWindow* t = Open(Write("rgb.bmp", WriteBmp(16, 8, 24)));
    // At 24 bits the palette action is disabled and F2 opens nothing.
    EXPECT_FALSE(t->action(kCmdPalette)->isEnabled());
    Key(t, Qt::Key_F2);
    EXPECT_EQ(t->palette_window(), nullptr);
    // Pixel 11,6 of the 16 × 8 picture has red 99 and green 78, so F4 copies the text for
    // 0x634E40.
    QTest::mouseMove(t->view(), QPoint(11, 6));
    Key(t, Qt::Key_F4);
    EXPECT_EQ(Clipboard().toStdString(), ColorText(TestRgb(11, 6)));
    t->close();
    QApplication::processEvents();
}

TEST_F(PicLib, CoordinatesBoxFollowsThePointer) {
    ViewerWindow* v = Open(Write("info.bmp", WriteBmp(32, 24, 8)));
    // F1 opens the box and checks the Coordinates action.
    Key(v, Qt::Key_F1);
    CoordsBox* box = v->coords_box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), " Farb-Info");
    EXPECT_TRUE(v->action(kCmdCoordinates)->isChecked());

    // Pixel 12,7 has index 137. The labels, found by object name, show the position, the index,
    // the three channels of entry 137 and its Brightness.
    QTest::mouseMove(v->view(), QPoint(12, 7));
    const uint32_t c = TestPalette(TestIndex(12, 7));
    EXPECT_EQ(Label(box, "x"), "12");
    EXPECT_EQ(Label(box, "y"), "7");
    EXPECT_EQ(Label(box, "index"), QString::number(TestIndex(12, 7)));
    EXPECT_EQ(Label(box, "red"), QString::number((c >> 16) & 0xFF));
    EXPECT_EQ(Label(box, "green"), QString::number((c >> 8) & 0xFF));
    EXPECT_EQ(Label(box, "blue"), QString::number(c & 0xFF));
    EXPECT_EQ(Label(box, "luma"), QString::number(Brightness(c)));

    // While marking, the size takes the colour group's place.
    QTest::mousePress(v->view(), Qt::LeftButton, {}, QPoint(2, 3));
    // The press at 2,3 and the move to 11,5 measure 10 × 3, because both ends count: 11 - 2 + 1
    // and 5 - 3 + 1.
    QTest::mouseMove(v->view(), QPoint(11, 5));
    EXPECT_TRUE(box->findChild<QGroupBox*>("size")->isVisibleTo(box));
    EXPECT_FALSE(box->findChild<QGroupBox*>("rgby")->isVisibleTo(box));
    EXPECT_EQ(Label(box, "sizeX"), "10");
    EXPECT_EQ(Label(box, "sizeY"), "3");
    // After the release the colour group shows again in place of the size.
    QTest::mouseRelease(v->view(), Qt::LeftButton, {}, QPoint(11, 5));
    EXPECT_TRUE(box->findChild<QGroupBox*>("rgby")->isVisibleTo(box));

    // A second F1 closes the box and unchecks the action.
    Key(v, Qt::Key_F1);
    QApplication::processEvents();
    EXPECT_EQ(v->coords_box(), nullptr);
    EXPECT_FALSE(v->action(kCmdCoordinates)->isChecked());
    v->close();
    QApplication::processEvents();
}

TEST(PicLibTexts, BrightnessAndPaletteCells) {
    // Red, green and blue weigh 30, 59 and 11 percent of white. 0x808080 is 128/255 of white,
    // about 50.2, reported as 50.
    EXPECT_EQ(Brightness(0xFFFFFF), 100);
    EXPECT_EQ(Brightness(0xFF0000), 30);
    EXPECT_EQ(Brightness(0x00FF00), 59);
    EXPECT_EQ(Brightness(0x0000FF), 11);
    EXPECT_EQ(Brightness(0x808080), 50);
    // These cases put the grid at 2,3 with cells 18 wide and 12 high, sixteen to a row. 272,183
    // and 289,194 are the first and last pixels of cell 255, and 1,3, 2,2, 290,10 and 10,195 lie
    // outside and give -1.
    const struct {
        int x, y, entry;
    } cells[] = {{2, 3, 0},       {19, 14, 0},     {20, 3, 1},      {2, 15, 16},
                 {272, 183, 255}, {289, 194, 255}, {271, 194, 254}, {1, 3, -1},
                 {2, 2, -1},      {290, 10, -1},   {10, 195, -1}};
    for (const auto& c : cells)
        EXPECT_EQ(PaletteEntryAt(c.x, c.y), c.entry) << c.x << "," << c.y;
    // Windows-1252 letters change case too.
    EXPECT_EQ(PathText("c:\\bilder\\\xF6l.bmp"), "'C:\\BILDER\\\xD6L.BMP'");
}

// Runs `check` once the export's own event loop is running, then closes every window the
// check left open so the export returns.
void WhileRunning(std::function<void()> check, bool& ran) {
    // A zero-interval timer fires only once an event loop processes events. When the export is
    // called right after this, that loop is the export's own.
    QTimer::singleShot(0, [check, &ran] {
        // `ran` is captured by reference, so the caller's flag must outlive the export call.
        ran = true;
        check();
        // Closing every visible top-level window ends the export's loop, even when an assertion
        // inside `check` returned early.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) w->close();
    });
}

// Collects the visible top-level widgets with the given object name; hidden ones are left out.
QList<QWidget*> Windows(const char* name) {
    QList<QWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible()) found << w;
    return found;
}

TEST_F(PicLib, ShowBufferAndTheBusyFlag) {
    const std::string temp = platform::TempDir();
    // An empty directory would make the buffer path relative to the working directory.
    ASSERT_FALSE(temp.empty());
    const Bytes bmp = WriteBmp(40, 30, 24);
    // The buffer file must exist before SHOWBUFFER is called; the name is appended directly to the
    // directory string.
    std::ofstream(temp + "BUFFER.TMP", std::ios::binary)
        .write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
    bool ran = false;
    WhileRunning(
        [] {
            const QList<QWidget*> viewers = Windows("PICDLL4");
            // While the export runs, its viewer must be the only visible window named PICDLL4.
            ASSERT_EQ(viewers.size(), 1);
            EXPECT_EQ(viewers[0]->windowTitle(), " Background buffer ");
            // The picture exports report the buffer's width, height, depth and type while it is
            // shown.
            EXPECT_EQ(GETPICPIX(), 40);
            EXPECT_EQ(GETPICLINES(), 30);
            EXPECT_EQ(GETPICAUFLSG(), 24);
            EXPECT_EQ(GETPICTYP(), kTypeBitmap);
            // 14 + 40 header bytes plus 30 rows of 120 bytes give 3654.
            EXPECT_EQ(GETPICFLEN(), 14 + 40 + 120 * 30);
            // Busy: both exports come straight back without a second viewer or selector.
            EXPECT_EQ(SHOWBUFFER(nullptr), 0);
            EXPECT_EQ(SHOWPICTURE(nullptr), 0);
            EXPECT_EQ(Windows("PICDLL4").size(), 1);
            EXPECT_TRUE(Windows("FILESEL1E").isEmpty());
        },
        ran);
    // Returns only after WhileRunning's timer has closed the viewer.
    EXPECT_EQ(SHOWBUFFER(nullptr), 0);
    EXPECT_TRUE(ran);
    // The busy flag is cleared once the export returns, so a later call can open a viewer again.
    EXPECT_FALSE(Tool().busy);
    std::remove((temp + "BUFFER.TMP").c_str());
    // Without a buffer file nothing opens and the call returns at once.
    EXPECT_EQ(SHOWBUFFER(nullptr), 0);
    // With no file, the picture type reported falls back to unknown.
    EXPECT_EQ(GETPICTYP(), kTypeUnknown);
}

TEST_F(PicLib, ShowPictureThroughTheSelector) {
    const QString png = WriteImage("shot.png", "PNG");
    // The selector opens in the folder stored by SETINIPATH, here the test directory in its
    // Windows form.
    CountedString start(platform::ToWindowsPath(dir_.string()));
    SETINIPATH(start.slot());
    bool ran = false;
    // Runs once the selector's dialog loop is up.
    QTimer::singleShot(0, [&] {
        ran = true;
        const QList<QWidget*> selectors = Windows("FILESEL1E");
        ASSERT_EQ(selectors.size(), 1);
        auto* selector = static_cast<FileSelector*>(selectors[0]);
        EXPECT_EQ(selector->windowTitle(), " Show pictures ");
        EXPECT_EQ(fs::path(selector->directory().absolutePath().toStdString()), dir_);
        // Emitting currentChanged makes the selector read the PNG as if it were highlighted,
        // filling its info labels and preview.
        emit selector->currentChanged(png);
        // The labels are looked up by their object names "112", "113", "110" and "111", which hold
        // the type, the colour text, the width and the height.
        EXPECT_EQ(Label(selector, "112"), "PNG");
        EXPECT_EQ(Label(selector, "113"), "16 Mio. (24 Bit)");
        EXPECT_EQ(Label(selector, "110"), "7");
        EXPECT_EQ(Label(selector, "111"), "5");
        auto* preview = selector->findChild<QLabel*>("100");
        ASSERT_NE(preview, nullptr);
        EXPECT_FALSE(preview->pixmap().isNull());
        // Highlighting alone already sets the type the exports report.
        EXPECT_EQ(GETPICTYP(), kTypePng);
        selector->selectFile(png);
        // Scheduled before accept, so the check runs inside the viewer loop that the accept
        // starts.
        WhileRunning(
            [png] {
                const QList<QWidget*> viewers = Windows("PICDLL4");
                ASSERT_EQ(viewers.size(), 1);
                EXPECT_EQ(viewers[0]->windowTitle(), png);
            },
            ran);
        // Accepting with the file selected opens the viewer. SHOWPICTURE returns once WhileRunning
        // has closed it.
        static_cast<QDialog*>(selector)->accept();  // the Open button
    });
    EXPECT_EQ(SHOWPICTURE(nullptr), 0);
    EXPECT_TRUE(ran);
    CountedString folder;
    GETINIPATH(folder.slot(), 255);
    // After the selector closes, the stored folder is the test directory with a trailing
    // backslash.
    EXPECT_EQ(folder.str(), platform::ToWindowsPath(dir_.string()) + "\\");
}

// Compares a window with its reviewed picture; a missing or resized reference is written
// to the temporary directory for review instead.
void LooksAsReviewed(QWidget* w, const char* name) {
    // Both sides are converted to RGB32 so that format and alpha differences do not count as
    // differing pixels.
    const QImage shot = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString reference = QString(KORVEL_SOURCE_PATH) + "/tests/fixtures/piclib/" + name;
    const QImage want = QImage(reference).convertToFormat(QImage::Format_RGB32);
    // FAIL() returns from this function, so the comparison below never runs against a missing or
    // wrongly sized reference.
    if (want.isNull() || want.size() != shot.size()) {
        const fs::path kept = fs::temp_directory_path() / (std::string("korvel_") + name);
        shot.save(QString::fromStdString(kept.string()));
        FAIL() << "no reference of this size; review " << kept.string() << " and keep it as "
               << reference.toStdString();
    }
    // Small differences in glyph rendering are allowed, not a changed layout.
    int differing = 0;
    // Counts every pixel that differs at all. A 300 × 200 window may have at most 599 such pixels.
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            differing += shot.pixel(x, y) != want.pixel(x, y);
    EXPECT_LT(differing, shot.width() * shot.height() / 100) << differing << " pixels differ";
}

TEST_F(PicLib, ViewerAndCoordinatesBoxLookAsReviewed) {
    ViewerWindow* v = Open(Write("look.bmp", WriteBmp(96, 64, 8)));
    // Draws a rectangle from 20,12 to 60,40, dragged from its lower right corner.
    Drag(v->view(), {60, 40}, {20, 12});
    Key(v, Qt::Key_F1);
    QTest::mouseMove(v->view(), QPoint(33, 21));
    // Delivers pending paint and pointer updates so both grabs show the state for 33,21.
    QApplication::processEvents();
    LooksAsReviewed(v, "viewer.png");
    ASSERT_NE(v->coords_box(), nullptr);
    LooksAsReviewed(v->coords_box(), "coordinates.png");
    v->close();
    QApplication::processEvents();
}

}  // namespace
}  // namespace korvel::piclib
