// The builder's window under Qt's offscreen platform, building with a stand-in stub.
#include "exebind/window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QTableWidget>
#include <cstring>
#include <filesystem>

#include "common/bytes.h"
#include "progfile/writer.h"
#include "support/temp_dir.h"

namespace korvel::exebind {
namespace {

using korvel::testing::TempDir;

// Each test gets a fresh temporary directory. The fixture writes stub, program and icon files into
// it and builds windows whose error and progress prompts are recorded rather than shown.
class BuilderWindowTest : public ::testing::Test {
  protected:
    // The offscreen platform must be selected before the application object exists, because Qt
    // reads it at construction. The application is created once for the whole run, and argc and
    // argv are static because QApplication keeps references to them.
    static void SetUpTestSuite() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "exebind_window_tests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }

    // Writes a 3000-byte file of filler 's' bytes whose first four bytes are the ELF signature,
    // and returns its path.
    std::string Stub(const std::string& name) {
        std::string bytes(3000, 's');
        std::memcpy(bytes.data(),
                    "\x7f"
                    "ELF",
                    4);
        return dir.Write(name, bytes);
    }

    // Writes a minimal compiled program: eight zero numeric entries, four code bytes and one
    // string. chain sets the chain flag and debug sets the header's line-info flag; the opening
    // test expects both to be reported as remarks.
    std::string Program(const std::string& name, bool chain = false, bool debug = false) {
        progfile::ProgramImage img;
        img.numeric.assign(8, 0);
        img.code = {1, 2, 3, 4};
        img.strings = {"A"};
        img.chain = chain;
        img.header.line_info = debug ? 1 : 0;
        return dir.Write(name, progfile::BuildProgramBytes(img));
    }

    // Builds a one-image ICO file: type 1 and count 1 in the header, image data at offset 22, then
    // a 40-byte bitmap header for a 32-wide image whose height 64 covers both masks, one plane and
    // the given bit depth. The default 4 bits is the 16-colour form the window accepts.
    std::string Icon(const std::string& name, int bits = 4) {
        std::vector<uint8_t> f(22 + kIconImageSize, 0);
        StoreLE16(&f[2], 1);
        StoreLE16(&f[4], 1);
        StoreLE32(&f[18], 22);
        StoreLE32(&f[22], 40);
        StoreLE32(&f[26], 32);
        StoreLE32(&f[30], 64);
        StoreLE16(&f[34], 1);
        StoreLE16(&f[36], static_cast<uint16_t>(bits));
        return dir.Write(name, f);
    }

    // Without a saver stub the second path names a file that is never written. Every error prompt
    // is recorded as title|text and every progress message as its text, for the tests to compare.
    std::unique_ptr<BuilderWindow> Window(bool with_saver = true) {
        auto w = std::make_unique<BuilderWindow>(Stub("kor4stub"),
                                                 with_saver ? Stub("korsaver") : dir.file("none"));
        w->setStatusPause(0);
        w->prompts().error = [this](const QString& title, const QString& text) {
            errors.push_back((title + "|" + text).toStdString());
        };
        w->prompts().progress = [this](const QString& s) { statuses.push_back(s.toStdString()); };
        return w;
    }

    // Collects the texts of the list widget named remarks, in display order.
    static std::vector<std::string> Remarks(const BuilderWindow& w) {
        std::vector<std::string> out;
        auto* list = w.findChild<QListWidget*>("remarks");
        for (int i = 0; i < list->count(); ++i)
            out.push_back(list->item(i)->text().toStdString());
        return out;
    }

    TempDir dir;
    std::vector<std::string> errors, statuses;
};

// Each listed id only has to have an action. The make and delete-icon items start disabled until a
// program and an icon are loaded.
TEST_F(BuilderWindowTest, TitleMenusAndAccelerators) {
    auto w = Window();
    EXPECT_EQ(w->windowTitle(), "Korvel ExeBind Tool");
    EXPECT_EQ(w->objectName(), "EXEBIND");
    for (int id : {11, 12, 21, 22, 31, 32, 33, 34, 41, 42})
        EXPECT_NE(w->action(id), nullptr) << id;
    EXPECT_EQ(w->action(kMenuOpen)->shortcut(), QKeySequence(Qt::Key_F3));
    EXPECT_EQ(w->action(kMenuExit)->shortcut(), QKeySequence(Qt::ALT | Qt::Key_X));
    EXPECT_EQ(w->action(kMenuHelp)->shortcut(), QKeySequence(Qt::Key_F1));
    EXPECT_EQ(w->action(kMenuOpen)->text(), "&Open project ...");
    EXPECT_FALSE(w->action(kMenuMakeExe)->isEnabled()) << "nothing opened yet";
    EXPECT_FALSE(w->action(kMenuDeleteIcon)->isEnabled());

    // Without the screen-saver stub the saver items are not created at all, rather than created
    // disabled.
    auto without = Window(false);
    EXPECT_EQ(without->action(kMenuMakeScr), nullptr) << "no screen-saver stub";
    EXPECT_EQ(without->action(kMenuSaverName), nullptr);
}

TEST_F(BuilderWindowTest, OpeningShowsRemarksAndDecidesTheMakeItems) {
    struct Case {
        const char* name;
        std::function<std::string()> file;
        bool linkable;
        std::vector<std::string> remarks;
    };
    // Each file is written lazily, inside its own fresh window. The plain and debug programs can
    // be linked, the debug one with a remark. A chain program and a 127-byte file cannot be
    // linked, and the kRemarks heading appears only when there is a message under it.
    const std::vector<Case> cases = {
        {"program", [&] { return Program("P.KV4"); }, true, {}},
        {"debug information",
         [&] { return Program("D.KV4", false, true); },
         true,
         {kRemarks, kMsgDebug}},
        {"chain", [&] { return Program("C.KC4", true); }, false, {kRemarks, kMsgChain}},
        {"127 bytes",
         [&] { return dir.Write("S.KV4", std::string(127, 'K')); },
         false,
         {kRemarks, kMsgNotCompilation}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = Window();
        EXPECT_EQ(w->openProgram(c.file()), c.linkable);
        EXPECT_EQ(Remarks(*w), c.remarks);
        EXPECT_EQ(w->action(kMenuMakeExe)->isEnabled(), c.linkable);
        EXPECT_EQ(w->action(kMenuMakeScr)->isEnabled(), c.linkable);
        const int rows = w->findChild<QTableWidget*>("info")->rowCount();
        // Only the file that is not a compilation leaves the info table without rows.
        EXPECT_EQ(rows > 0, c.name != std::string("127 bytes"));
    }
    auto w = Window();
    // A missing file fails with exactly one recorded error prompt and no other.
    EXPECT_FALSE(w->openProgram(dir.file("missing.KV4")));
    EXPECT_EQ(errors, std::vector<std::string>{"File error|File not found."});
}

TEST_F(BuilderWindowTest, IconsAreCheckedAndTheProjectRemembersThem) {
    auto w = Window();
    const std::string program = Program("Game.KV4");
    ASSERT_TRUE(w->openProgram(program));
    // An 8-bit icon is refused with an error and leaves the delete item disabled.
    EXPECT_FALSE(w->loadIcon(Icon("bad.ico", 8)));
    EXPECT_EQ(errors, std::vector<std::string>{"File error|Icon must have 16 color format."});
    EXPECT_FALSE(w->action(kMenuDeleteIcon)->isEnabled());
    const std::string good = Icon("good.ico");
    ASSERT_TRUE(w->loadIcon(good));
    EXPECT_TRUE(w->action(kMenuDeleteIcon)->isEnabled());
    // After a successful build, the project gives back the path of the icon that was loaded.
    ASSERT_TRUE(w->make(Target::kExecutable).ok);
    EXPECT_EQ(ProjectIconPath(program), good);

    // A new window opening the same program gets the remembered icon back, kIconImageSize bytes of
    // it. Deleting it empties the image and disables the item again.
    auto again = Window();
    ASSERT_TRUE(again->openProgram(program));
    EXPECT_EQ(again->icon().size(), kIconImageSize) << "the icon came back with the project";
    again->deleteIcon();
    EXPECT_TRUE(again->icon().empty());
    EXPECT_FALSE(again->action(kMenuDeleteIcon)->isEnabled());
}

TEST_F(BuilderWindowTest, BuildsShowTheirStepsAndAnAbortLeavesNothing) {
    auto w = Window();
    const std::string program = Program("Game.KV4");
    ASSERT_TRUE(w->openProgram(program));
    ASSERT_TRUE(w->loadIcon(Icon("good.ico")));
    // Progress arrives in step order, with the icon step only because an icon is loaded, and ends
    // with kMsgFinished.
    BindResult r = w->make(Target::kExecutable);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"Assemble runonly interpreter ...", " Copy icon...",
                                        " Link files...", kMsgFinished}));
    // The executable is written next to the program under its name without the extension, with a
    // trailer that records the icon's size.
    auto trailer = ReadTrailer(dir.file("Game"));
    ASSERT_TRUE(trailer);
    EXPECT_EQ(trailer->icon_size, kIconImageSize);
    EXPECT_TRUE(w->action(kMenuMakeExe)->isEnabled()) << "ready for the next build";

    // A 40-character saver name is cut to kMaxSaverName. The screen-saver build appends .scr and
    // stores the shorter name in its trailer.
    w->setSaverName(std::string(40, 'n'));
    EXPECT_EQ(w->saverName().size(), kMaxSaverName);
    w->setSaverName("Fish");
    ASSERT_TRUE(w->make(Target::kScreenSaver).ok);
    EXPECT_EQ(ReadTrailer(dir.file("Game.scr"))->display_name, "Fish");

    // The earlier executable is removed first, so the final check shows the aborted build left no
    // file. The hook stops the build as the link step starts, and an abort raises no error prompt.
    std::filesystem::remove(dir.file("Game"));
    w->prompts().progress = [&](const QString& s) {
        if (s == " Link files...") w->terminateBuild();
    };
    r = w->make(Target::kExecutable);
    EXPECT_TRUE(r.aborted);
    EXPECT_FALSE(std::filesystem::exists(dir.file("Game")));
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(BuilderWindowTest, DesktopFilesOnRequest) {
    auto w = Window();
    ASSERT_TRUE(w->openProgram(Program("Game.KV4")));
    ASSERT_TRUE(w->loadIcon(Icon("good.ico")));
    ASSERT_TRUE(w->make(Target::kExecutable).ok);
    // Desktop files appear only once the menu item is checked: a .desktop and a .png beside the
    // executable. For the screen saver there is an .xscreensaver file that names
    // kDefaultSaverName, since no name was set.
    EXPECT_FALSE(std::filesystem::exists(dir.file("Game.desktop")));
    w->action(kMenuDesktopFiles)->setChecked(true);
    ASSERT_TRUE(w->make(Target::kExecutable).ok);
    EXPECT_TRUE(std::filesystem::exists(dir.file("Game.desktop")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("Game.png")));
    ASSERT_TRUE(w->make(Target::kScreenSaver).ok);
    EXPECT_NE(TempDir::Read(dir.file("Game.scr.xscreensaver")).find(kDefaultSaverName),
              std::string::npos);
}

}  // namespace
}  // namespace korvel::exebind
