// The IDE's main window under Qt's offscreen platform, driving the real compiler and a
// real interpreter over the broadcast bus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QSignalSpy>
#include <filesystem>
#include <fstream>
#include <string>

#include "ide/app/editor_view.h"
#include "ide/app/main_window.h"
#include "ide/app/module_tabs.h"

namespace korvel::ide {
namespace {

namespace fs = std::filesystem;

class IdeWindow : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "ide_window_tests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) app_ = new QApplication(argc, argv);
    }

    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("korvel_ide_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "bus");
        fs::create_directories(dir_ / "tmp");
        // The interpreter started by the IDE runs headless, talks on a bus of its own and
        // finds the run file where the IDE's compiler put it.
        qputenv("KORVEL_BUS_DIR", (dir_ / "bus").c_str());
        qputenv("KORVEL_HEADLESS", "1");
        qputenv("KORVEL_PLAYER", KORVEL_PLAYER_PATH);
        qputenv("XDG_CONFIG_HOME", dir_.c_str());
        qputenv("KORVEL_BIN_DIR", fs::path(KORVEL_PLAYER_PATH).parent_path().c_str());
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Write(const std::string& name, const std::string& text) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }

    fs::path dir_;
    static inline QApplication* app_ = nullptr;
};

TEST_F(IdeWindow, ProjectCompileErrorFixRunAndStepThreeLines) {
    const std::string project = Write("game.kvr",
                                      "DEF(A)\r\n"
                                      "BEGIN\r\n"
                                      "A := 1\r\n"
                                      "A := A + \r\n"
                                      "A := A * 3\r\n"
                                      "A := A - 1\r\n"
                                      "END\r\n");
    Write("game.kvp", "[MODULES]\r\nCount=1\r\nEditWindow=1\r\n[COMPILER]\r\nDebug=1\r\n");
    MainWindow w((dir_ / "Korvel.ini").string(), {});
    w.resize(800, 600);
    w.show();
    ASSERT_TRUE(w.OpenProject(QString::fromStdString(project)));
    EXPECT_TRUE(w.project_open());
    EXPECT_TRUE(w.settings().debug);  // from the companion file
    EXPECT_TRUE(w.status_text().contains("Project:  game.kvr"));

    // Compile: the error places the cursor on its line and shows in the status line.
    w.Command(cmd::kCompile);
    ASSERT_FALSE(w.last_compile().ok);
    Editor* e = w.current_editor();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->cursor().line, 4);
    EXPECT_TRUE(w.status_text().startsWith("Error  ")) << w.status_text().toStdString();

    // Fix the line by typing, then step.
    e->PlaceCursor(4, 10);
    for (char c : std::string("2"))
        e->Char(static_cast<uint8_t>(c));
    EXPECT_EQ(e->LineText(4), "A := A + 2");
    QSignalSpy stopped(&w, &MainWindow::ProgramStopped);
    QSignalSpy ended(&w, &MainWindow::ProgramEnded);
    w.Command(cmd::kStep);
    ASSERT_TRUE(w.last_compile().ok) << w.last_compile().message;
    EXPECT_FALSE(e->changed());  // saved before compiling
    std::vector<int> lines;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(stopped.count() > i || stopped.wait(15000)) << "no stop " << i;
        lines.push_back(stopped.at(i).at(0).toInt());
        EXPECT_EQ(e->cursor().line, lines.back());
        EXPECT_TRUE(w.action(cmd::kSingleStep)->isEnabled());
        w.Command(cmd::kSingleStep);
    }
    EXPECT_EQ(lines, (std::vector<int>{3, 4, 5}));
    w.Command(cmd::kRun);  // while stopped: continues instead of starting a second run
    ASSERT_TRUE(ended.count() > 0 || ended.wait(15000));
    EXPECT_FALSE(w.session().running());
    EXPECT_FALSE(w.action(cmd::kSingleStep)->isEnabled());

    // A breakpoint set in the margin stops a plain run there; the source changed, so the
    // run compiles again first.
    e->DoubleClickMargin(6);
    e->PlaceCursor(1, 1);
    e->Char(' ');
    e->Char(ch::kBackspace);
    stopped.clear();
    ended.clear();
    w.Command(cmd::kRun);
    ASSERT_TRUE(stopped.count() > 0 || stopped.wait(15000))
        << "the breakpoint did not stop the run";
    EXPECT_EQ(stopped.at(0).at(0).toInt(), 6);
    w.Command(cmd::kRun);
    ASSERT_TRUE(ended.count() > 0 || ended.wait(15000));
    w.close();
}

// The main window as a user first sees it, against a reviewed picture of it.
TEST_F(IdeWindow, MainWindowLooksAsReviewed) {
    // A copy: closing the window saves the project's companion file.
    for (const char* name : {"starter.kvr", "starter.kvp", "starter.inc"}) {
        fs::copy_file(fs::path(KORVEL_SOURCE_PATH) / "examples" / name, dir_ / name);
    }
    const std::string source = (dir_ / "starter.kvr").string();
    MainWindow w((dir_ / "Korvel.ini").string(), {QString::fromStdString(source)});
    w.setGeometry(0, 0, 800, 560);
    w.show();
    QApplication::processEvents();
    const QImage shot = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString reference = QString(KORVEL_SOURCE_PATH) + "/tests/fixtures/ide/main_window.png";
    const QImage want = QImage(reference).convertToFormat(QImage::Format_RGB32);
    if (want.isNull() || want.size() != shot.size()) {
        const fs::path kept = fs::temp_directory_path() / "korvel_main_window.png";
        shot.save(QString::fromStdString(kept.string()));
        FAIL() << "no reference of this size; review " << kept.string() << " and keep it as "
               << reference.toStdString();
    }
    // Small differences in glyph rendering are allowed, not a changed layout.
    int differing = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x)
            differing += shot.pixel(x, y) != want.pixel(x, y);
    }
    EXPECT_LT(differing, shot.width() * shot.height() / 100) << differing << " pixels differ";
    w.close();
}

TEST_F(IdeWindow, ModulesTabsAndSettingsAtExit) {
    const std::string a = Write("a.kvt", "// a\r\n");
    const std::string b = Write("b.kvt", "// b\r\n");
    const std::string ini = (dir_ / "Korvel.ini").string();
    {
        MainWindow w(ini, {QString::fromStdString(a), QString::fromStdString(b)});
        EXPECT_EQ(w.module_count(), 2);  // the first file took the empty module's place
        EXPECT_EQ(w.current_module(), 1);
        w.Command(cmd::kNextModule);
        EXPECT_EQ(w.current_module(), 0);
        w.Command(cmd::kPreviousModule);
        EXPECT_EQ(w.current_module(), 1);
        EXPECT_TRUE(w.windowTitle().endsWith("b.kvt"));
        EXPECT_TRUE(w.action(cmd::kCloseFile)->isEnabled());
        EXPECT_FALSE(w.action(cmd::kSaveProject)->isEnabled());
        w.current_editor()->PlaceCursor(1, 4);
        w.close();
    }
    MainWindow again(ini, {});
    ASSERT_EQ(again.module_count(), 2);  // the modules of the last session, with their views
    EXPECT_EQ(again.current_module(), 1);
    EXPECT_EQ(again.current_editor()->cursor().column, 4);
    again.Command(cmd::kCloseFile);
    EXPECT_EQ(again.module_count(), 1);
    EXPECT_EQ(again.settings().closed_files.front(), b);
    EXPECT_FALSE(again.action(cmd::kCloseFile)->isEnabled());  // the only module
    again.close();
}

TEST(IdeParts, TabLabelsAndToolbarStrip) {
    EXPECT_EQ(TabLabel("/x/averyverylongname.kvt"), "averyverylon");
    static int argc = 1;
    static char name[] = "ide_window_tests";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!QApplication::instance()) new QApplication(argc, argv);
    const QImage strip = ToolbarStrip().toImage();
    EXPECT_EQ(strip.size(), QSize(576, 32));
    // Every button has a picture: each 32-pixel cell holds drawn pixels.
    for (int i = 0; i < 18; ++i) {
        int drawn = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x)
                drawn += qAlpha(strip.pixel(i * 32 + x, y)) != 0;
        }
        EXPECT_GT(drawn, 40) << "button " << i;
    }
}

}  // namespace
}  // namespace korvel::ide

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <functional>

#include "ide/app/dialogs.h"

namespace korvel::ide {
namespace {

// Works the next modal dialog by its controls' identifiers, then presses one of its buttons.
void WhenDialogOpens(std::function<void(QWidget*)> work) {
    QTimer::singleShot(0, [work] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        work(dialog);
    });
}

template <typename T>
T* Control(QWidget* dialog, const char* id) {
    T* w = dialog->findChild<T*>(id);
    EXPECT_NE(w, nullptr) << dialog->objectName().toStdString() << " has no " << id;
    return w;
}

TEST_F(IdeWindow, OptionDialogsWriteTheirSettings) {
    IdeSettings s;
    WhenDialogOpens([](QWidget* d) {
        EXPECT_EQ(d->objectName(), "SYSTEMDIALOG");
        EXPECT_EQ(d->windowTitle(), " Environment");
        Control<QCheckBox>(d, "111")->setChecked(true);   // backup
        Control<QCheckBox>(d, "121")->setChecked(false);  // autosave the buffer
        Control<QPushButton>(d, "200")->click();
    });
    ASSERT_TRUE(EditEnvironment(nullptr, s));
    EXPECT_TRUE(s.backup);
    EXPECT_FALSE(s.autosave_buffer);

    bool debug = false;
    WhenDialogOpens([](QWidget* d) {
        Control<QCheckBox>(d, "105")->setChecked(true);
        Control<QPushButton>(d, "104")->click();  // cancel keeps the old value
    });
    EXPECT_FALSE(EditCompilerOptions(nullptr, debug));
    EXPECT_FALSE(debug);

    compiler::AppSettings app;
    app.window_mode = 0;
    WhenDialogOpens([](QWidget* d) {
        Control<QRadioButton>(d, "124")->setChecked(true);  // 800 x 600
        Control<QRadioButton>(d, "142")->setChecked(true);  // dark grey
        Control<QCheckBox>(d, "131")->setChecked(true);
        Control<QPushButton>(d, "200")->click();
    });
    ASSERT_TRUE(EditApplication(nullptr, app));
    EXPECT_EQ(app.width, 800);
    EXPECT_EQ(app.height, 600);
    EXPECT_EQ(app.background, 3);
    EXPECT_TRUE(app.system_menu);
    EXPECT_EQ(app.window_mode, 1);  // the title-bar options put the program in a window

    WhenDialogOpens([](QWidget* d) {
        auto* find = d->findChild<QLineEdit*>("101");
        ASSERT_NE(find, nullptr);
        find->setText("PRINT");
        Control<QCheckBox>(d, "111")->setChecked(true);
        Control<QRadioButton>(d, "122")->setChecked(true);
        Control<QPushButton>(d, "202")->click();  // Replace All
    });
    SearchOptions last;
    const std::optional<SearchOptions> o = AskSearch(nullptr, true, last);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->text, "PRINT");
    EXPECT_TRUE(o->case_sensitive);
    EXPECT_TRUE(o->backward);
    EXPECT_TRUE(o->replace_all);
}

}  // namespace
}  // namespace korvel::ide

namespace korvel::ide {
namespace {

TEST_F(IdeWindow, F1ShowsTheTopicOfTheWordUnderTheCursor) {
    const std::string file = Write("help.kvt", "BEGIN\r\nPRINTAT(10, 10, 'Hi')\r\nEND\r\n");
    MainWindow w((dir_ / "Korvel.ini").string(), {QString::fromStdString(file)});
    w.current_editor()->PlaceCursor(2, 4);
    QString title;
    bool demo_offered = false;
    QString text;
    WhenDialogOpens([&](QWidget* d) {
        EXPECT_EQ(d->objectName(), "HELPDIALOG");
        title = d->windowTitle();
        auto* topic = d->findChild<QPlainTextEdit*>("101");
        if (topic) text = topic->toPlainText();
        auto* demo = d->findChild<QPushButton*>("201");
        demo_offered = demo && !demo->isHidden();
        Control<QPushButton>(d, "200")->click();
    });
    w.Command(cmd::kContextHelp);
    EXPECT_EQ(title, "PRINTAT");
    EXPECT_TRUE(text.contains("PRINTAT"));
    EXPECT_TRUE(demo_offered);
    // Alt+F1 looks the same word up again wherever the cursor is now.
    w.current_editor()->PlaceCursor(1, 1);
    title.clear();
    WhenDialogOpens([&](QWidget* d) {
        title = d->windowTitle();
        Control<QPushButton>(d, "200")->click();
    });
    w.Command(cmd::kHelpAgain);
    EXPECT_EQ(title, "PRINTAT");
    w.close();
}

}  // namespace
}  // namespace korvel::ide

namespace korvel::ide {
namespace {

TEST_F(IdeWindow, PicturesOpenThePictureToolsSelector) {
    MainWindow w((dir_ / "Korvel.ini").string(), {});
    QString shown;
    WhenDialogOpens([&](QWidget* d) {
        shown = d->objectName();
        d->close();
    });
    w.Command(cmd::kPictures);
    EXPECT_EQ(shown, "FILESEL1E");  // the library was bound by ordinal and showed its selector
    w.close();
}

}  // namespace
}  // namespace korvel::ide
