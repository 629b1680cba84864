/*
 * Builds and runs the IDE's main window: menus, a toolbar and a four-part status line around an
 * EditorView and ModuleTabs, and the commands they trigger. The window keeps a list of modules,
 * each owning an Editor, and current_ indexes the one shown; Activate switches the view, tabs,
 * menus and status to it together. Menu items, hidden accelerators and toolbar buttons call
 * Command by numeric id, except the recent-file entries, which call OpenRecent. Compiling goes
 * through compiler::Compile, running starts a detached interpreter, and a message bus read by
 * BusReadable feeds a RunSession whose stop and end events come back here. Settings are read from
 * a profile at construction and written back on close, while an open project keeps its own
 * companion profile.
 */
#include "ide/app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include <dlfcn.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>

#include "common/codepage.h"
#include "ide/app/dialogs.h"
#include "ide/app/editor_view.h"
#include "ide/app/module_tabs.h"
#include "ide/help/helpfile.h"
#include "ide/session/report.h"
#include "piclib/krvpic4.h"
#include "platform/tempdir.h"

namespace korvel::ide {

namespace {

// Editor, help and compiler texts are held as Windows-1252 bytes; this converts them through UTF-8
// into a QString before they reach a widget or dialog.
QString Ansi(std::string_view text) {
    return QString::fromStdString(Cp1252ToUtf8(text));
}

// A Colour packs red in its lowest byte, green in the next and blue in the third, so 0x00FF8040
// gives red 0x40, green 0x80 and blue 0xFF; any higher bits are ignored.
QColor ToQColor(Colour c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// Only the extension decides, case-insensitively, so "A.KVR" and "a.kvr" both open as projects and
// every other name opens as a module.
bool IsProjectFile(const QString& file) {
    return file.endsWith(".kvr", Qt::CaseInsensitive);
}

// One entry of the static menu table; an entry with id 0 is drawn as a separator and its text and
// shortcut are null.
struct MenuItem {
    int id;
    const char* text;      // with its mnemonic; " ..." for a dialog; German key after a tab
    const char* shortcut;  // Qt's name of the accelerator; null: none of Qt's
};

struct Menu {
    const char* title;
    std::vector<MenuItem> items;  // id 0: a separator
};

// Built once on first use. The part of a text after the tab is only displayed; a key is bound only
// through the shortcut field, so entries such as Block Read show a key hint while Qt binds nothing
// to it. The order here is the order on screen.
const std::vector<Menu>& Menus() {
    static const std::vector<Menu> kMenus = {
        {"&File",
         {{cmd::kNewProject, "&New Project ...\tStrg+N", "Ctrl+N"},
          {cmd::kOpenProject, "&Open Project ...\tStrg+O", "Ctrl+O"},
          {cmd::kSaveProject, "&Save Project\tStrg+S", "Ctrl+S"},
          {cmd::kSaveProjectAs, "Save Project &As ...", nullptr},
          {cmd::kCloseProject, "&Close Project", nullptr},
          {0, nullptr, nullptr},
          {cmd::kNewFile, "New &File ...", nullptr},
          {cmd::kOpenFile, "Open F&ile ...\tF3", "F3"},
          {cmd::kSaveFile, "Sa&ve File\tF2", "F2"},
          {cmd::kSaveFileAs, "Save File As ...", nullptr},
          {cmd::kCloseFile, "Close Fil&e\tAlt+F3", "Alt+F3"},
          {0, nullptr, nullptr},
          {cmd::kPrint, "&Print ...\tStrg+P", "Ctrl+P"},
          {cmd::kDeleteFile, "&Delete File ...", nullptr},
          {0, nullptr, nullptr},
          {cmd::kExit, "E&xit\tAlt+X", "Alt+X"}}},
        {"&Edit",
         {{cmd::kCut, "Cu&t\tStrg+X", "Ctrl+X"},
          {cmd::kCopy, "&Copy\tStrg+C", "Ctrl+C"},
          {cmd::kPaste, "&Paste\tStrg+V", "Ctrl+V"},
          {cmd::kDelete, "&Delete\tStrg+Entf", "Ctrl+Del"},
          {cmd::kSelectAll, "Select &All\tStrg+A", "Ctrl+A"},
          {0, nullptr, nullptr},
          {cmd::kBlockRead, "Block &Read ...\tStrg+K R", nullptr},
          {cmd::kBlockSave, "Block &Save ...\tStrg+K W", nullptr}}},
        {"&Search",
         {{cmd::kFind, "&Find ...\tStrg+F", "Ctrl+F"},
          {cmd::kFindAgain, "Find &Again\tStrg+L", "Ctrl+L"},
          {cmd::kReplace, "&Replace ...\tStrg+R", "Ctrl+R"},
          {cmd::kShowLastError, "Show Last &Error\tStrg+Q W", nullptr},
          {cmd::kFindLine, "Find &Line ...", nullptr}}},
        {"&Run",
         {{cmd::kRun, "&Run\tF9", "F9"},
          {cmd::kStep, "&Step\tUmsch+F9", "Shift+F9"},
          {cmd::kSingleStep, "S&ingle Step\tF11", "F11"},
          {cmd::kStepOver, "Step &Over\tF12", "F12"},
          {cmd::kRunToCursor, "Run to &Cursor\tF4", "F4"},
          {cmd::kShowExecutionPoint, "Show &Execution Point", nullptr},
          {0, nullptr, nullptr},
          {cmd::kPlay, "&Play ...", nullptr}}},
        {"&Compiler",
         {{cmd::kCompile, "&Compile\tStrg+F9", "Ctrl+F9"},
          {cmd::kCompileChain, "Compile C&hain", nullptr}}},
        {"&Options",
         {{cmd::kOptionsProgram, "&Program ...", nullptr},
          {cmd::kOptionsCompiler, "&Compiler ...", nullptr},
          {cmd::kOptionsEnvironment, "&Environment ...", nullptr}}},
        {"&Info",
         {{cmd::kShowBuffer, "Show &Buffer\tF8", "F8"},
          {cmd::kPictures, "&Pictures ...", nullptr},
          {cmd::kSounds, "&Sounds ...", nullptr},
          {cmd::kMovies, "&Movies ...", nullptr},
          {cmd::kFileList, "&File List ...", nullptr},
          {cmd::kSystemInfo, "System &Info ...", nullptr},
          {0, nullptr, nullptr},
          {cmd::kAbout, "&Korvel ...", nullptr}}},
    };
    return kMenus;
}

// Accelerators without a menu item.
const std::pair<int, const char*> kAccelerators[] = {
    {cmd::kContextHelp, "F1"},          {cmd::kHelpAgain, "Alt+F1"}, {cmd::kHelpFile, "Ctrl+F1"},
    {cmd::kHello, "Ctrl+F2"},           {cmd::kMaximise, "F5"},      {cmd::kNextModule, "F6"},
    {cmd::kPreviousModule, "Shift+F6"}, {cmd::kCut, "Shift+Del"},    {cmd::kCopy, "Ctrl+Ins"},
    {cmd::kPaste, "Shift+Ins"},         {cmd::kLineCopy, "Alt+Del"}, {cmd::kLineInsert, "Alt+Ins"},
};

// A toolbar button; when the group differs from the previous entry's, a separator goes before the
// button, and the entry's position selects its picture in ToolbarStrip.
struct ToolButton {
    int id;
    const char* tooltip;
    int group;
};
// The order must match the cells drawn by ToolbarStrip: entry i takes the 32-pixel cell at x = i *
// 32, so moving or inserting a button here without changing the strip gives it another button's
// picture. There are 18 entries for the 18 cells.
const ToolButton kToolButtons[] = {
    {cmd::kNewFile, " Create new file ", 1},
    {cmd::kOpenProject, " Open project ", 1},
    {cmd::kOpenFile, " Open file ", 1},
    {cmd::kSaveFile, " Save file ", 1},
    {cmd::kCut, " Cut ", 2},
    {cmd::kCopy, " Copy ", 2},
    {cmd::kPaste, " Paste ", 2},
    {cmd::kFind, " Find ", 2},
    {cmd::kReplace, " Replace", 2},
    {cmd::kIndentRight, " Indent right ", 2},
    {cmd::kIndentLeft, " Indent left ", 2},
    {cmd::kRun, " Run program ", 3},
    {cmd::kStep, " Step into program ", 3},
    {cmd::kOptionsProgram, " Window options ", 4},
    {cmd::kShowBuffer, " Show background buffer ", 4},
    {cmd::kPictures, " Show picture ", 4},
    {cmd::kContextHelp, " Kontext sensitive help ", 5},
    {cmd::kHelpFile, " Help ", 5},
};

}  // namespace

// Titles and messages for dialog ids. The ids listed are answered here; any other id, such as the
// 1027, 1028, 1064 and 1066 used below, goes to EditorText and is converted from Windows-1252.
QString MainWindow::Text(int id) const {
    switch (id) {
        case 1026:
            return " Confirm";
        case 1029:
            return "Delete";
        case 1030:
            return " ?";
        case 1033:
            return "Background buffer not available.";
        case 1035:
            return "Please terminate the running animation  \nbefore starting new!";
        case 1056:
            return " New project";
        case 1057:
            return " Open project";
        case 1058:
            return " Save project as";
        case 1059:
            return " New file";
        case 1060:
            return " Open file";
        case 1063:
            return " Erase file";
        case 1065:
            return " Play animation";
        default:
            return Ansi(EditorText(id));
    }
}

MainWindow::MainWindow(std::string settings_path, const QStringList& files)
    : settings_path_(std::move(settings_path)) {
    setObjectName("KORVEL_ZQ");
    // Settings are read before any widget is built because the colours, window placement and
    // modules to reopen all come from them.
    platform::ProfileDocument ini;
    platform::LoadProfile(settings_path_, ini);
    settings_.Read(ini);
    sounds_folder_ = QString::fromStdString(settings_.sounds);
    movies_folder_ = QString::fromStdString(settings_.movies);
    // Editors read the backup and step-jump behaviour from shared_.settings, not from settings_,
    // so the values are copied across here; backup is copied again before each save and after the
    // environment dialog.
    shared_.settings.backup = settings_.backup;
    shared_.settings.left_step_line_jump = settings_.left_step_line_jump;

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    view_ = new EditorView;
    tabs_ = new ModuleTabs;
    layout->addWidget(view_, 1);
    layout->addWidget(tabs_);
    setCentralWidget(central);
    // A tab click hands its index straight to Activate, which ignores indices out of range.
    connect(tabs_, &ModuleTabs::Clicked, this, &MainWindow::Activate);
    connect(view_, &EditorView::ContextHelp, this, [this] { ContextHelp(false); });
    connect(view_, &EditorView::CursorMoved, this, [this] {
        // The error stays in the status line until the cursor moves or the text changes.
        const Editor* e = current_editor();
        // error_at_ and error_edits_ are recorded by ShowError, so any cursor move or edit after
        // an error clears the message and the normal status returns.
        if (!error_status_.isEmpty() && e &&
            (e->cursor() != error_at_ || e->edits() != error_edits_)) {
            error_status_.clear();
        }
        UpdateStatus();
    });
    // Four labels; only the last gets stretch factor 1, so the project name takes the rest of the
    // bar.
    for (int i = 0; i < 4; ++i) {
        status_[i] = new QLabel;
        status_[i]->setObjectName(QString("status%1").arg(i + 1));
        statusBar()->addWidget(status_[i], i == 3 ? 1 : 0);
    }
    BuildMenus();
    BuildToolbar();
    ApplyColours();

    // The stored placement is fitted against the primary screen's available area by
    // WindowPlacement; without a primary screen Qt's default geometry stays.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect g = screen->availableGeometry();
        const Rect r = settings_.WindowPlacement({g.x(), g.y(), g.width(), g.height()});
        setGeometry(r.x, r.y, r.width, r.height);
    }

    // The notifier fires whenever the bus descriptor becomes readable. If the bus can't be opened
    // there is no notifier, no stop or end events arrive, and SendToProgram sends nothing.
    if (bus_.Open()) {
        bus_notifier_ = new QSocketNotifier(bus_.fd(), QSocketNotifier::Read, this);
        connect(bus_notifier_, &QSocketNotifier::activated, this, &MainWindow::BusReadable);
    }

    // What to open: the files named, else the last project, else the last modules.
    if (!files.isEmpty()) {
        OpenFiles(files);
    } else if (!settings_.project.empty() &&
               QFileInfo::exists(QString::fromStdString(settings_.project))) {
        OpenProject(QString::fromStdString(settings_.project));
    } else {
        // Each remembered module that still exists is reopened with its scroll position and
        // cursor, with the left column raised to at least 1; missing files are skipped silently
        // and load failures are reported by AddModule.
        for (const ModuleView& m : settings_.modules) {
            if (QFileInfo::exists(QString::fromStdString(m.file))) {
                const int index = AddModule(QString::fromStdString(m.file), true);
                if (index >= 0) {
                    Editor& e = *modules_[index].editor;
                    e.ScrollTo(m.top_line, std::max(1, m.left_col));
                    e.PlaceCursor(m.cursor_y, m.cursor_x);
                }
            }
        }
        if (!modules_.empty()) {
            // edit_window is 1-based and may point past modules that were not reopened; e.g. 5
            // with three modules restored clamps to index 2.
            Activate(std::clamp(settings_.edit_window - 1, 0, module_count() - 1));
        }
    }
    // At least one module is always open: an unnamed "Noname.kvt" placeholder that is named but
    // not read from disk.
    if (modules_.empty()) Activate(AddModule("Noname.kvt", false));
    UpdateMenus();
}

MainWindow::~MainWindow() = default;

// Each action's object name is its command id and it is kept in actions_, so UpdateMenus and
// Command can find it; each menu recomputes the enabled states just before it opens.
void MainWindow::BuildMenus() {
    for (const Menu& menu : Menus()) {
        QMenu* m = menuBar()->addMenu(menu.title);
        connect(m, &QMenu::aboutToShow, this, &MainWindow::UpdateMenus);
        for (const MenuItem& item : menu.items) {
            if (item.id == 0) {
                m->addSeparator();
                continue;
            }
            QAction* a = m->addAction(item.text);
            a->setObjectName(QString::number(item.id));
            if (item.shortcut) a->setShortcut(QKeySequence(item.shortcut));
            const int id = item.id;
            connect(a, &QAction::triggered, this, [this, id] { Command(id); });
            actions_[id] = a;
            // Six recent-file slots follow Delete File; their text and visibility are set by
            // UpdateMenus from settings_.closed_files, and they call OpenRecent with their slot
            // rather than Command.
            if (id == cmd::kDeleteFile) {
                m->addSeparator();
                for (int n = 0; n < 6; ++n) {
                    QAction* r = m->addAction(QString());
                    r->setObjectName(QString::number(cmd::kRecent1 + n));
                    connect(r, &QAction::triggered, this, [this, n] { OpenRecent(n); });
                    actions_[cmd::kRecent1 + n] = r;
                }
            }
        }
    }
    // Accelerators without a menu item are added to the window itself so their keys work while it
    // has focus. Some repeat a menu command under another key, such as Shift+Del for Cut; Command
    // looks up the menu action by id, so such a key is refused whenever the menu item is disabled.
    for (const auto& [id, key] : kAccelerators) {
        auto* a = new QAction(this);
        a->setShortcut(QKeySequence(key));
        a->setObjectName(QString("accel%1").arg(id));
        const int command = id;
        connect(a, &QAction::triggered, this, [this, command] { Command(command); });
        addAction(a);
    }
}

void MainWindow::BuildToolbar() {
    QToolBar* bar = addToolBar("Tools");
    bar->setObjectName("toolbar");
    bar->setMovable(false);
    bar->setIconSize(QSize(32, 32));
    // The strip is painted once; each button copies its own 32 x 32 cell out of it.
    const QPixmap strip = ToolbarStrip();
    int group = 1;
    for (size_t i = 0; i < std::size(kToolButtons); ++i) {
        const ToolButton& b = kToolButtons[i];
        // e.g. Cut is the first entry of group 2, so a separator goes between Save file and Cut.
        if (b.group != group) {
            bar->addSeparator();
            group = b.group;
        }
        QAction* a =
            bar->addAction(QIcon(strip.copy(static_cast<int>(i) * 32, 0, 32, 32)), QString());
        a->setToolTip(b.tooltip);
        a->setObjectName(QString("tool%1").arg(b.id));
        const int id = b.id;
        connect(a, &QAction::triggered, this, [this, id] { Command(id); });
    }
}

// Returns null for ids never registered, such as accelerator-only commands and toolbar-only ones
// like the indent buttons; callers check for null.
QAction* MainWindow::action(int id) const {
    const auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

// current_ is -1 only between clearing modules_ and activating a new module, so callers may see
// null during those steps.
Editor* MainWindow::current_editor() const {
    return current_ >= 0 ? modules_[current_].editor.get() : nullptr;
}

QString MainWindow::module_file(int index) const {
    return QString::fromStdString(modules_[index].editor->file_name());
}

// Adding the module count makes the sum change when a module is added or removed even though the
// edit counts stay: modules with 3 and 0 edits give 5, and after closing the second, 4. RunProgram
// compares it with compiled_edits_ to decide on a recompile; ~0ull there always forces one.
uint64_t MainWindow::EditsSum() const {
    uint64_t sum = 0;
    for (const Module& m : modules_)
        sum += m.editor->edits();
    return sum + modules_.size();
}

void MainWindow::UpdateMenus() {
    const bool project = project_open();
    // The project file is always module 0, so while it is current it can't be saved under another
    // name or closed as a file.
    const bool project_file_current = project && current_ == 0;
    const Editor* e = current_editor();
    const bool marked = e && e->block().marked;
    // Single step, step over, run to cursor and show execution point need a running program and
    // debug info switched on.
    const bool stepping = session_.running() && settings_.debug;
    auto enable = [this](int id, bool on) {
        if (QAction* a = action(id)) a->setEnabled(on);
    };
    enable(cmd::kSaveProject, project);
    enable(cmd::kSaveProjectAs, project);
    enable(cmd::kCloseProject, project);
    enable(cmd::kSaveFileAs, !project_file_current);
    // Close File stays disabled for a lone module, so the one-module rule is kept by the menu too.
    enable(cmd::kCloseFile, !project_file_current && module_count() > 1);
    for (int id : {cmd::kSingleStep, cmd::kStepOver, cmd::kRunToCursor, cmd::kShowExecutionPoint}) {
        enable(id, stepping);
    }
    enable(cmd::kCompile, !compiling_);
    enable(cmd::kCompileChain, !compiling_);
    enable(cmd::kPaste, !shared_.clipboard.empty() || QApplication::clipboard() != nullptr);
    for (int id : {cmd::kCut, cmd::kCopy, cmd::kDelete, cmd::kBlockSave})
        enable(id, marked);
    enable(cmd::kMovies, !movie_preview_ || movie_preview_->state() == QProcess::NotRunning);
    // Slot n is shown as "&(n+1) path" with the path shortened to 40 characters, so the third
    // closed file reads "&3 ..." with Alt+3 as its mnemonic; unused slots are hidden.
    for (int n = 0; n < 6; ++n) {
        QAction* a = action(cmd::kRecent1 + n);
        const bool have = static_cast<size_t>(n) < settings_.closed_files.size();
        a->setVisible(have);
        if (have) {
            a->setText(QString("&%1 %2").arg(n + 1).arg(
                ShortPath(QString::fromStdString(settings_.closed_files[n]), 40)));
        }
    }
}

// An error message, while set, fills the first label and blanks the other three; otherwise the
// labels show cursor position, insert mode, changed flag and the project's file name.
void MainWindow::UpdateStatus() {
    const Editor* e = current_editor();
    if (!error_status_.isEmpty()) {
        status_[0]->setText(error_status_);
        for (int i = 1; i < 4; ++i)
            status_[i]->clear();
        return;
    }
    if (!e) return;
    status_[0]->setText(QString::asprintf("%5d:%3d", e->cursor().line, e->cursor().column));
    status_[1]->setText(e->insert_mode() ? "Insert    " : "Overwrite   ");
    status_[2]->setText(e->changed() ? "Changed " : "");
    status_[3]->setText(project_open()
                            ? "Project:  " + QFileInfo(QString::fromStdString(project_)).fileName()
                            : QString());
    UpdateTitle();
}

// The four label texts in order joined by '|', for reading the whole status line as one string.
QString MainWindow::status_text() const {
    QStringList parts;
    for (QLabel* l : status_)
        parts << l->text();
    return parts.join('|');
}

void MainWindow::UpdateTitle() {
    const Editor* e = current_editor();
    // The title follows the current module, and is left as the bare prefix when no editor is
    // active.
    setWindowTitle("KORVEL ZQ/Basic - " + (e ? Ansi(e->file_name()) : QString()));
}

void MainWindow::UpdateTabs() {
    QStringList labels;
    for (const Module& m : modules_)
        labels << TabLabel(Ansi(m.editor->file_name()));
    // Labels are rebuilt from every module's file name, so renaming by Save As or closing a module
    // only shows after this call.
    tabs_->SetTabs(labels, current_);
}

void MainWindow::ApplyColours() {
    // Plain text, background and marked-block colours are taken from the settings, in the order
    // ViewColours declares them.
    view_->SetColours({ToQColor(settings_.plain_text), ToQColor(settings_.white_space),
                       ToQColor(settings_.marked_block)});
}

// Ignores an index out of range, which also swallows the -1 returned by a failed AddModule.
void MainWindow::Activate(int index) {
    if (index < 0 || index >= module_count()) return;
    current_ = index;
    view_->SetEditor(modules_[index].editor.get());
    // A stopped-line highlight belongs to the module it was set for, so it is cleared whenever the
    // shown module changes.
    view_->SetStoppedLine(0);
    UpdateTabs();
    UpdateMenus();
    UpdateStatus();
    view_->setFocus();
}

// Every editor shares shared_ (clipboard, breakpoints and settings) with the others and uses this
// window as its host for dialogs and requests. With load false the module is only named and
// nothing touches the disk. On a load failure the error is reported, nothing is added and -1 is
// returned.
int MainWindow::AddModule(const QString& file, bool load) {
    auto editor = std::make_unique<Editor>(shared_, *this);
    if (load) {
        if (const int error = editor->Load(file.toStdString())) {
            Report(std::string(EditorText(msg::kFileError)) + " " + file.toStdString() + ": " +
                   std::strerror(error));
            return -1;
        }
    } else {
        editor->set_file_name(file.toStdString());
    }
    modules_.push_back({std::move(editor)});
    return module_count() - 1;
}

// An already open file, compared by QFileInfo, is only activated, never loaded a second time;
// returns false when loading fails.
bool MainWindow::OpenModule(const QString& file) {
    for (int i = 0; i < module_count(); ++i) {
        if (QFileInfo(module_file(i)) == QFileInfo(file)) {
            Activate(i);
            return true;
        }
    }
    // A lone, untouched "Noname.kvt" gives way to the first file opened.
    if (module_count() == 1 && !project_open() && module_file(0) == "Noname.kvt" &&
        !modules_[0].editor->changed()) {
        modules_.clear();
        current_ = -1;
    }
    const int index = AddModule(file, true);
    if (index < 0) {
        // If the placeholder was removed and the load then failed, a fresh placeholder keeps the
        // one-module rule.
        if (modules_.empty()) Activate(AddModule("Noname.kvt", false));
        return false;
    }
    Activate(index);
    return true;
}

// Each name is opened as a project or a module by its extension; the window is then raised and
// activated so the opened files come to the front.
void MainWindow::OpenFiles(const QStringList& files) {
    for (const QString& f : files) {
        if (IsProjectFile(f)) {
            OpenProject(f);
        } else {
            OpenModule(f);
        }
    }
    raise();
    activateWindow();
}

// A name is asked for when requested, when the module is the placeholder, or when its path is
// relative. Cancelling the dialog or a failed save returns false, which callers use to stop
// closing or running.
bool MainWindow::SaveModule(int index, bool ask_name) {
    Editor& e = *modules_[index].editor;
    std::string path = e.file_name();
    if (ask_name || path == "Noname.kvt" || QFileInfo(QString::fromStdString(path)).isRelative()) {
        const QString chosen =
            QFileDialog::getSaveFileName(this, " Save file as", QString::fromStdString(path),
                                         "Korvel files   *.KVT,*.INC (*.kvt *.KVT *.inc *.INC)");
        if (chosen.isEmpty()) return false;
        path = chosen.toStdString();
    }
    // Editors read the backup flag from shared_.settings during Save, so the current setting is
    // copied over just before.
    shared_.settings.backup = settings_.backup;
    if (const int error = e.Save(path)) {
        Report(std::string(EditorText(msg::kFileError)) + " " + std::strerror(error));
        return false;
    }
    UpdateTabs();
    UpdateStatus();
    return true;
}

// Stops at the first changed module that fails to save or whose name dialog is cancelled and
// returns false, leaving later modules unsaved; with only_current set only the current module is
// looked at.
bool MainWindow::SaveChanged(bool only_current) {
    for (int i = 0; i < module_count(); ++i) {
        if (only_current && i != current_) continue;
        if (modules_[i].editor->changed() && !SaveModule(i, false)) return false;
    }
    return true;
}

// Yes saves first, No discards the changes, and Cancel or a failed save keeps the module open and
// returns false.
bool MainWindow::CloseModule(int index) {
    Editor& e = *modules_[index].editor;
    if (e.changed()) {
        const QString text = Text(1027) + Ansi(e.file_name()) + " " + Text(1028);
        const auto answer = QMessageBox::question(
            this, Text(1026), text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        if (answer == QMessageBox::Cancel) return false;
        if (answer == QMessageBox::Yes && !SaveModule(index, false)) return false;
    }
    // The placeholder never enters the recent-file list.
    if (e.file_name() != "Noname.kvt") settings_.RememberClosed(e.file_name());
    modules_.erase(modules_.begin() + index);
    if (modules_.empty()) AddModule("Noname.kvt", false);
    // Activates the module that took the closed one's place, or the new last one: closing index 2
    // of three activates index 1, closing index 0 activates the new index 0.
    Activate(std::min(index, module_count() - 1));
    return true;
}

bool MainWindow::OpenProject(const QString& file) {
    // A project already open is saved and closed first; if the user refuses, nothing changes and
    // false is returned.
    if (!CloseProject()) return false;
    // The project's modules replace what was open.
    while (module_count() > 0) {
        Editor& e = *modules_.back().editor;
        if (e.changed() && !CloseModule(module_count() - 1)) return false;
        if (module_count() == 1 && modules_[0].editor->file_name() == "Noname.kvt") break;
        if (!e.changed()) {
            settings_.RememberClosed(e.file_name());
            modules_.pop_back();
        }
    }
    // The project file itself is loaded as module 0; every later module follows it.
    modules_.clear();
    current_ = -1;
    // If the project file can't be loaded no project is open and a lone placeholder is shown.
    if (AddModule(file, true) < 0) {
        Activate(AddModule("Noname.kvt", false));
        return false;
    }
    project_ = file.toStdString();
    // The project's options and module list live in a companion profile whose path CompanionPath
    // derives from the project's path.
    platform::ProfileDocument kvp;
    platform::LoadProfile(CompanionPath(project_), kvp);
    ProjectFile p;
    p.Read(kvp, project_);
    settings_.app = p.app;
    settings_.debug = p.debug;
    // Entry 0 holds the view of the project file itself; entries from 1 on are loaded as further
    // modules. A module that fails to load is skipped, and its view settings are dropped with it.
    for (size_t i = 0; i < p.modules.size(); ++i) {
        int index = 0;
        if (i > 0) {
            // Modules beside the project are named relative to it, so a project folder
            // can move.
            const QString named = QString::fromStdString(p.modules[i].file);
            const QString path = QFileInfo(named).isRelative()
                                     ? QFileInfo(file).absoluteDir().filePath(named)
                                     : named;
            index = AddModule(path, true);
            if (index < 0) continue;
        }
        Editor& e = *modules_[index].editor;
        e.ScrollTo(p.modules[i].top_line, std::max(1, p.modules[i].left_col));
        e.PlaceCursor(p.modules[i].cursor_y, p.modules[i].cursor_x);
    }
    settings_.project = project_;
    // Forces a recompile on the next Run, since EditsSum practically never reaches ~0ull.
    compiled_edits_ = ~0ull;
    Activate(std::clamp(p.edit_window - 1, 0, module_count() - 1));
    return true;
}

// Writes one entry per open module in order, module 0 being the project file, together with the
// active module and the program and debug options; a failed save is reported.
void MainWindow::SaveProjectFile() {
    if (!project_open()) return;
    ProjectFile p;
    const QDir folder = QFileInfo(QString::fromStdString(project_)).absoluteDir();
    for (const Module& m : modules_) {
        const Editor& e = *m.editor;
        QString name = QString::fromStdString(e.file_name());
        // e.g. project /a/p.kvr and module /a/src/m.kvt give "src/m.kvt"; module /b/x.kvt would
        // give "../b/x.kvt", which starts with ".." and so is stored absolute.
        const QString relative = folder.relativeFilePath(name);
        if (!relative.startsWith("..")) name = relative;
        p.modules.push_back({name.toStdString(), e.cursor().column, e.cursor().line, e.top_line(),
                             e.cursor().line, e.left_column()});
    }
    // Stored 1-based, matching how OpenProject reads edit_window back.
    p.edit_window = current_ + 1;
    p.app = settings_.app;
    p.debug = settings_.debug;
    platform::ProfileDocument kvp;
    platform::LoadProfile(CompanionPath(project_), kvp);
    p.Write(kvp);
    if (platform::SaveProfile(CompanionPath(project_), kvp) != 0)
        Report(EditorText(msg::kFileError));
}

// Returns true at once when no project is open; returns false, leaving the project open, if a
// changed module isn't saved. On success the project enters the recent list and only a placeholder
// remains.
bool MainWindow::CloseProject() {
    if (!project_open()) return true;
    if (!SaveChanged(false)) return false;
    SaveProjectFile();
    settings_.RememberClosed(project_);
    project_.clear();
    settings_.project.clear();
    modules_.clear();
    current_ = -1;
    Activate(AddModule("Noname.kvt", false));
    return true;
}

void MainWindow::OpenRecent(int n) {
    // A slot beyond the list of closed files does nothing.
    if (static_cast<size_t>(n) >= settings_.closed_files.size()) return;
    const QString file = QString::fromStdString(settings_.closed_files[n]);
    if (IsProjectFile(file)) {
        OpenProject(file);
    } else {
        OpenModule(file);
    }
}

void MainWindow::WriteSettings() {
    platform::ProfileDocument ini;
    platform::LoadProfile(settings_path_, ini);
    // normalGeometry keeps the restored size and position even while maximised; win_state records
    // the maximised state separately.
    const QRect g = normalGeometry();
    settings_.win_x = g.x();
    settings_.win_y = g.y();
    settings_.win_width = g.width();
    settings_.win_height = g.height();
    settings_.win_state = isMaximized() ? 1 : 0;
    settings_.project = project_;
    // The picture library reports its folder as a counted string: byte 0 holds the length and that
    // many characters follow without a terminator.
    if (get_ini_path_) {
        uint8_t path[256] = {};
        get_ini_path_(path, 255);
        settings_.pictures.assign(reinterpret_cast<const char*>(path + 1), path[0]);
    }
    settings_.modules.clear();
    // Without a project the open modules are remembered here; with one, the project's companion
    // file keeps them and the list stays empty. The placeholder is skipped.
    if (!project_open()) {
        for (const Module& m : modules_) {
            const Editor& e = *m.editor;
            if (e.file_name() == "Noname.kvt") continue;
            settings_.modules.push_back({e.file_name(), e.cursor().column, e.cursor().line,
                                         e.top_line(), e.cursor().line, e.left_column()});
        }
        settings_.edit_window = current_ + 1;
    }
    settings_.Write(ini);
    platform::SaveProfile(settings_path_, ini);
}

// Each changed module is activated before its question so the user sees the text in question.
// Cancel or a failed save ignores the event and the window stays open, while saves already done
// stay done.
void MainWindow::closeEvent(QCloseEvent* ev) {
    for (int i = 0; i < module_count(); ++i) {
        Editor& e = *modules_[i].editor;
        if (!e.changed()) continue;
        Activate(i);
        const QString text = Text(1027) + Ansi(e.file_name()) + " " + Text(1028);
        const auto answer = QMessageBox::question(
            this, Text(1026), text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        if (answer == QMessageBox::Cancel ||
            (answer == QMessageBox::Yes && !SaveModule(i, false))) {
            ev->ignore();
            return;
        }
    }
    // Only once every module is settled are the project file and the settings written.
    SaveProjectFile();
    WriteSettings();
    if (bus_.is_open()) bus_.Broadcast(proto::kIdeHello, static_cast<uint32_t>(getpid()));
    ev->accept();
}

// --- EditorHost ---------------------------------------------------------------------

bool MainWindow::Confirm(std::string_view text) {
    // Only Yes returns true; No or closing the box returns false.
    return QMessageBox::question(this, " Bestätigen ", Ansi(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void MainWindow::Report(std::string_view text) {
    QMessageBox::information(this, " Information ", Ansi(text));
}

std::optional<std::string> MainWindow::AskFileName(int title_id, bool for_writing) {
    const QString filter = "Korvel files   *.KVT,*.INC (*.kvt *.KVT *.inc *.INC);;All files (*)";
    const QString name = for_writing
                             ? QFileDialog::getSaveFileName(this, Text(title_id), {}, filter)
                             : QFileDialog::getOpenFileName(this, Text(title_id), {}, filter);
    if (name.isEmpty()) return std::nullopt;
    return name.toStdString();
}

// The four buttons map to the four answers; Cancel, Escape or closing the box all give kCancel.
EditorHost::Answer MainWindow::AskReplace(std::string_view text) {
    QMessageBox box(QMessageBox::Question, " Bestätigen ", Ansi(text), QMessageBox::NoButton, this);
    box.setObjectName("BESTERS");
    QPushButton* yes = box.addButton("&Yes", QMessageBox::YesRole);
    QPushButton* no = box.addButton("&No", QMessageBox::NoRole);
    QPushButton* all = box.addButton("&All", QMessageBox::AcceptRole);
    box.addButton("&Cancel", QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == yes) return Answer::kYes;
    if (box.clickedButton() == no) return Answer::kNo;
    if (box.clickedButton() == all) return Answer::kAll;
    return Answer::kCancel;
}

// Keys handled inside the editor come back as requests so that they use the same dialogs,
// remembered search and error state as the menu commands.
void MainWindow::Requested(Request request) {
    switch (request) {
        case Request::kFind:
            FindCommand(false);
            break;
        case Request::kReplace:
            FindCommand(true);
            break;
        case Request::kSave:
            Command(cmd::kSaveFile);
            break;
        case Request::kShowLastError:
            Command(cmd::kShowLastError);
            break;
    }
}

// --- Commands ----------------------------------------------------------------------------

void MainWindow::FindCommand(bool replace) {
    // last_search_ pre-fills the dialog and is replaced only when the dialog is accepted.
    Editor* e = current_editor();
    if (!e) return;
    const std::optional<SearchOptions> o = AskSearch(this, replace, last_search_);
    if (!o) return;
    last_search_ = *o;
    if (replace) {
        e->Replace(*o);
    } else {
        e->Find(*o);
    }
    view_->Refresh();
}

void MainWindow::FindLine() {
    Editor* e = current_editor();
    if (!e) return;
    // A cancelled line dialog leaves the cursor where it is; the view is refreshed either way.
    if (const std::optional<int> line = AskLine(this)) e->GoToLine(*line);
    view_->Refresh();
}

// Removes the file from disk directly after an OK/Cancel warning; a module already open on that
// file stays open with its text.
void MainWindow::DeleteFile() {
    const QString file =
        QFileDialog::getOpenFileName(this, Text(1063), {},
                                     "Korvel files     *.KVR,*.KVT,*.INC ... (*.kvr *.KVR *.kvt "
                                     "*.KVT *.inc *.INC);;All files (*)");
    if (file.isEmpty()) return;
    QMessageBox box(QMessageBox::Warning, Text(1026), Text(1029) + " " + file + Text(1030),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    if (box.exec() != QMessageBox::Ok) return;
    // errno is read straight after the failed unlink, before any other call can change it.
    if (::unlink(file.toLocal8Bit().constData()) != 0) {
        Report(std::string(EditorText(msg::kFileError)) + " " + std::strerror(errno));
    }
}

// With a project open the project file is compiled whatever module is current; otherwise the
// current module, or an empty name when there is none.
std::string MainWindow::CompileSource() const {
    if (project_open()) return project_;
    return current_editor() ? current_editor()->file_name() : std::string();
}

// compiling_ stays set while Compile runs, so the Compile items are disabled and a second request
// returns false at once.
bool MainWindow::CompileNow(compiler::Mode mode) {
    if (compiling_) return false;
    compiler::Options o;
    o.source = CompileSource();
    o.mode = mode;
    o.debug_info = settings_.debug;
    // Breakpoints are passed as line numbers only, each with an empty file name.
    for (int line : shared_.breakpoints.SetLines())
        o.breakpoints.push_back({"", line});
    o.app = settings_.app;
    o.project_open = project_open();
    o.project_name = project_;
    // 1-based, matching the project's module numbering.
    o.current_module = current_ + 1;
    // The progress box is created on first use and kept for every later compile.
    if (!compile_box_) compile_box_ = new CompileBox(this);
    o.progress = compile_box_;
    compiling_ = true;
    UpdateMenus();
    last_result_ = compiler::Compile(o);
    compiling_ = false;
    UpdateMenus();
    if (!last_result_.ok) {
        // A cancelled compile is not an error: nothing is shown and Show Last Error keeps its
        // earlier state.
        if (!last_result_.cancelled) {
            have_error_ = true;
            ShowError(last_result_);
        }
        emit Compiled(false);
        return false;
    }
    have_error_ = false;
    // Kept for Run to Cursor, which passes it with the cursor line to the session.
    begin_line_ = last_result_.begin_line;
    emit Compiled(true);
    return true;
}

// The error's module is the last module whose file matches r.path; with no path or no match the
// current module stays.
void MainWindow::ShowError(const compiler::Result& r) {
    // The error's module: the one whose file it is, else the current one.
    int index = current_;
    for (int i = 0; i < module_count(); ++i) {
        if (!r.path.empty() &&
            QFileInfo(module_file(i)) == QFileInfo(QString::fromStdString(r.path))) {
            index = i;
        }
    }
    if (index != current_) Activate(index);
    Editor* e = current_editor();
    if (e && r.line > 0) {
        const int visible = view_->visible_lines();
        if (r.line < e->top_line())
            e->ScrollTo(std::max(1, r.line - visible / 2), e->left_column());
        // The cursor is set before and again after marking the line, so it ends on the error's
        // column, at least 1.
        e->PlaceCursor(r.line, std::max(1, r.column));
        e->DoubleClickText(r.line);  // marks the error line
        e->PlaceCursor(r.line, std::max(1, r.column));
    }
    view_->Refresh();
    // e.g. error 12 shows as "Error  12: " followed by the converted message, which UpdateStatus
    // then puts alone in the first label.
    error_status_ = QString("Error  %1: %2").arg(r.error).arg(Ansi(r.message));
    // The cursor and edit count at this moment let the CursorMoved handler tell when to clear the
    // message.
    if (e) {
        error_at_ = e->cursor();
        error_edits_ = e->edits();
    }
    UpdateStatus();
}

void MainWindow::StartInterpreter(const std::string& program, bool call, bool step) {
    RunRequest r;
    // The interpreter is "kor4play" beside the IDE unless KORVEL_PLAYER names another one.
    const QString beside = QCoreApplication::applicationDirPath() + "/kor4play";
    const QByteArray forced = qgetenv("KORVEL_PLAYER");
    r.interpreter = forced.isEmpty() ? beside.toStdString() : forced.toStdString();
    r.program = program;
    r.call = call;
    r.step = step;
    r.autosave_buffer = settings_.autosave_buffer;
    r.x = settings_.program_x;
    r.y = settings_.program_y;
    const std::vector<std::string> args = InterpreterArguments(r);
    QStringList rest;
    // The first argument is skipped because startDetached takes the program separately from its
    // arguments.
    for (size_t i = 1; i < args.size(); ++i)
        rest << QString::fromStdString(args[i]);
    // The interpreter runs in the folder of the program it plays.
    const QString working = QFileInfo(QString::fromStdString(program)).absolutePath();
    if (!QProcess::startDetached(QString::fromStdString(r.interpreter), rest, working)) {
        Report("cannot start " + r.interpreter);
        return;
    }
    // Only a run from the IDE (call set) starts a session; Play and demos run without one, so they
    // get no stepping.
    if (call) session_.Started();
    // The minimised state is remembered so OnEnded restores the window once the program ends.
    if (settings_.iconize) {
        minimised_for_run_ = true;
        showMinimized();
    }
    UpdateMenus();
}

void MainWindow::RunProgram(bool step) {
    // In debug mode a running program is resumed with Run(true) instead of being saved, compiled
    // and started again.
    if (session_.running()) {
        if (settings_.debug) {
            SendToProgram(session_.Run(true));
            return;
        }
    }
    // The autosave setting is passed as only_current, choosing whether just the current module or
    // every changed module is saved before running.
    if (!SaveChanged(settings_.autosave)) return;
    // Recompiles only when the edit sum differs from the one at the last successful run build.
    if (EditsSum() != compiled_edits_) {
        if (!CompileNow(compiler::Mode::kRun)) return;
        compiled_edits_ = EditsSum();
    }
    // A running program without debug info is not started twice: the bus is sent kRestore and the
    // user is asked to end it first.
    if (session_.running()) {
        bus_.Broadcast(proto::kRestore, 0);
        QMessageBox::information(this, " Information ", Text(1035));
        return;
    }
    // The compiled file's name is derived from the compile source and run mode.
    StartInterpreter(compiler::OutputName(CompileSource(), compiler::Mode::kRun, {}), true, step);
}

// Plays an existing animation file as it is, without compiling or a session.
void MainWindow::Play() {
    const QString file = QFileDialog::getOpenFileName(
        this, Text(1065), {}, "Animat.  *.KV4,*.KC4,*.ANI (*.KV4 *.kv4 *.ANI *.ani *.KC4 *.kc4)");
    if (file.isEmpty()) return;
    if (!QFileInfo::exists(file)) {
        Report("File " + file.toStdString() + " not found");
        return;
    }
    StartInterpreter(file.toStdString(), false, false);
}

// Prints the whole text, or with block_only just the lines of the marked block, through PrintText,
// which returns a PDF path when there is no printer.
void MainWindow::Print() {
    Editor* e = current_editor();
    if (!e) return;
    PrintRequest request;
    request.file = Ansi(e->file_name());
    if (!AskPrint(this, request, e->block().marked)) return;
    std::vector<std::string> lines;
    int first = 1, last = e->line_count();
    if (request.block_only && e->block().marked) {
        first = e->block().begin.line;
        last = e->block().end.line - (e->block().end.column <= 0 ? 1 : 0);
    }
    for (int l = first; l <= last; ++l)
        lines.emplace_back(e->LineText(l));
    const QString pdf = PrintText(this, request.file, lines, request.wrap);
    if (!pdf.isEmpty()) statusBar()->showMessage("No printer: printed to " + pdf, 8000);
}

// Sounds and movies share the dialog and playback path; each keeps its own last folder in a member
// and in the settings.
void MainWindow::Preview(bool movie) {
    QString& folder = movie ? movies_folder_ : sounds_folder_;
    const QString filter =
        movie
            ? "All movies. *.AVI..*.VBS (*.avi *.AVI *.fli *.FLI *.flc *.FLC *.mpg *.MPG *.mpeg "
              "*.MPEG *.vbs *.VBS *.wmv *.WMV *.mov *.MOV);;Flic movies. *.FLI,*.FLC (*.fli *.FLI "
              "*.flc *.FLC);;AVI+MOV videos.  *.AVI,*.MOV (*.avi *.AVI *.mov *.MOV)"
            : "Sounds   *.WAV (*.wav *.WAV)";
    const QString file =
        QFileDialog::getOpenFileName(this, movie ? Text(1066) : Text(1064), folder, filter);
    if (file.isEmpty()) return;
    if (!QFileInfo::exists(file)) {
        Report("File " + file.toStdString() + " not found");
        return;
    }
    // The chosen file's folder becomes the start folder next time and is written out with the
    // settings.
    folder = QFileInfo(file).absolutePath();
    (movie ? settings_.movies : settings_.sounds) = folder.toStdString();
    // The desktop's own player shows the preview.
    auto* player = new QProcess(this);
    // The process deletes itself when the player exits, so previews can be started repeatedly
    // without keeping them.
    connect(player, &QProcess::finished, player, &QObject::deleteLater);
    player->start("xdg-open", {file});
    // Only a movie player is tracked, so UpdateMenus can disable Movies while it runs; sound
    // players are not tracked.
    if (movie) movie_preview_ = player;
}

QString MainWindow::ToolPath(const QString& name) const {
    // The help files and the picture tool lie beside the IDE; KORVEL_BIN_DIR names another
    // folder (tests run the IDE from theirs).
    const QByteArray dir = qgetenv("KORVEL_BIN_DIR");
    return (dir.isEmpty() ? QCoreApplication::applicationDirPath() : QString::fromLocal8Bit(dir)) +
           "/" + name;
}

// The library is looked for only on the first call; the result stays cached and a missing library
// is reported on every call.
bool MainWindow::PictureTool() {
    if (!piclib_tried_) {
        piclib_tried_ = true;
        piclib_ =
            ::dlopen(ToolPath("libkrvpic4.so").toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        const auto* table =
            piclib_ ? static_cast<const KrvPicOrdinal*>(::dlsym(piclib_, "KrvPic_Ordinals"))
                    : nullptr;
        // The exported table's entries give the four function addresses used here.
        if (table) {
            show_buffer_ = reinterpret_cast<int32_t (*)(void*)>(table[1].address);
            show_picture_ = reinterpret_cast<int32_t (*)(void*)>(table[2].address);
            set_ini_path_ = reinterpret_cast<int32_t (*)(const uint8_t*)>(table[3].address);
            get_ini_path_ = reinterpret_cast<int32_t (*)(uint8_t*, int32_t)>(table[9].address);
        }
        // All four functions are needed; if any is missing, all are cleared and the tool counts as
        // absent.
        if (!show_buffer_ || !show_picture_ || !set_ini_path_ || !get_ini_path_) {
            show_buffer_ = show_picture_ = nullptr;
            set_ini_path_ = nullptr;
            get_ini_path_ = nullptr;
        } else {
            // The last picture folder goes to the library as a counted string.
            uint8_t path[256] = {};
            const std::string& dir = settings_.pictures;
            // The length byte is capped at 255: "/data/pics" gives path[0] = 10 followed by its
            // ten characters, and a longer folder name is cut to 255.
            path[0] = static_cast<uint8_t>(std::min<size_t>(dir.size(), 255));
            std::memcpy(path + 1, dir.data(), path[0]);
            set_ini_path_(path);
        }
    }
    if (!show_buffer_) {
        Report("The picture tool library libkrvpic4.so was not found beside the IDE.");
        return false;
    }
    return true;
}

void MainWindow::ContextHelp(bool again) {
    // Help Again reuses the last looked-up word instead of reading the cursor.
    std::string word = last_help_word_;
    if (!again) {
        const Editor* e = current_editor();
        if (!e) return;
        // The cursor column is 1-based while WordUnderCursor takes a 0-based index, hence the - 1.
        word = help::WordUnderCursor(e->LineText(e->cursor().line),
                                     static_cast<size_t>(e->cursor().column - 1));
    }
    // No word under the cursor means no help and the remembered word stays as it was.
    if (word.empty()) return;
    last_help_word_ = word;
    ShowHelpTopic(word);
}

void MainWindow::ShowHelpTopic(const std::string& word) {
    // The help file is opened afresh for each lookup; an unreadable file shows its error message
    // and a missing topic only a five-second status message.
    const QString path = ToolPath(help::kHelpFileName);
    const help::HelpFile file = help::HelpFile::Open(path.toStdString());
    if (!file.ok()) {
        QMessageBox::information(this, help::kMessageTitle, Ansi(help::MessageText(file.error())));
        return;
    }
    const std::optional<help::Topic> topic = file.Find(word);
    if (!topic) {
        statusBar()->showMessage("No help for " + Ansi(word), 5000);
        return;
    }
    QDialog d(this);
    d.setObjectName("HELPDIALOG");
    d.setWindowTitle(Ansi(topic->keyword));
    auto* layout = new QVBoxLayout(&d);
    auto* text = new QPlainTextEdit(Ansi(topic->text));
    text->setObjectName("101");
    text->setReadOnly(true);
    QFont font("Fixedsys");
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(9);
    text->setFont(font);
    text->setMinimumSize(560, 360);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox;
    QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    ok->setObjectName("200");
    ok->setDefault(true);
    QPushButton* demo = buttons->addButton("Demo", QDialogButtonBox::ActionRole);
    demo->setObjectName("201");
    // The Demo button shows only for topics that name a demo.
    demo->setVisible(!topic->demo.empty());
    connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    // Capturing by reference is sound because exec() is modal and returns before d, path and topic
    // go out of scope; the dialog is accepted before RunDemo so it closes first.
    connect(demo, &QPushButton::clicked, &d, [&] {
        const std::optional<std::string> program = help::DemoPath(path.toStdString(), topic->demo);
        if (!program) {
            QMessageBox::information(&d, help::kMessageTitle,
                                     Ansi(help::MessageText(help::kMsgDemoNotFound)));
            return;
        }
        d.accept();
        RunDemo(*program);
    });
    layout->addWidget(buttons);
    d.exec();
}

void MainWindow::RunDemo(const std::string& path) {
    // The demo is compiled on its own into the private folder; the open project and its
    // run file stay as they are.
    compiler::Options o;
    o.source = path;
    o.mode = compiler::Mode::kNormal;
    // Every demo compiles to the same name in the temporary folder, each one replacing the last.
    o.output = platform::TempDir() + "/KORDEMO.KV4";
    o.app = settings_.app;
    const compiler::Result r = compiler::Compile(o);
    if (!r.ok) {
        Report("Error " + std::to_string(r.error) + ": " + r.message);
        return;
    }
    StartInterpreter(r.output, false, false);
}

void MainWindow::SendToProgram(const std::optional<RunSession::Message>& m) {
    // A step command the session declines comes as nullopt and sends nothing; without an open bus
    // nothing is sent either.
    if (m && bus_.is_open()) bus_.Broadcast(m->wparam, m->lparam);
}

void MainWindow::BusReadable() {
    uint32_t w = 0, l = 0;
    // With a zero timeout every pending message is drained in one call, so each readable signal
    // handles the whole backlog.
    while (bus_.Receive(w, l, 0)) {
        switch (session_.Received(w, l)) {
            case RunSession::Event::kStopped:
                OnStopped(static_cast<int>(l));
                break;
            case RunSession::Event::kContinues:
                view_->SetStoppedLine(0);
                break;
            case RunSession::Event::kEnded:
                OnEnded();
                break;
            case RunSession::Event::kNone:
                break;
        }
    }
}

// Brings the IDE to the front and puts the cursor at the start of the stopped line, clamped into
// the current module's lines; the view gets the line unclamped for its highlight.
void MainWindow::OnStopped(int line) {
    raise();
    activateWindow();
    if (Editor* e = current_editor()) {
        e->PlaceCursor(std::clamp(line, 1, e->line_count()), 1);
        view_->SetStoppedLine(line);
        view_->Refresh();
    }
    UpdateMenus();
    emit ProgramStopped(line);
}

void MainWindow::OnEnded() {
    view_->SetStoppedLine(0);
    view_->Refresh();
    // The window is restored only if it was minimised for this run, back to maximised or normal as
    // win_state says.
    if (minimised_for_run_) {
        minimised_for_run_ = false;
        if (settings_.win_state) {
            showMaximized();
        } else {
            showNormal();
        }
    }
    UpdateMenus();
    emit ProgramEnded();
}

void MainWindow::Command(int id) {
    Editor* e = current_editor();
    // Shortcuts and toolbar buttons can fire while their menu item is disabled; a registered but
    // disabled action blocks the command here.
    if (QAction* a = action(id); a && !a->isEnabled()) return;
    switch (id) {
        case cmd::kNewProject: {
            const QString file = QFileDialog::getSaveFileName(
                this, Text(1056), {}, "Korvel projects    *.KVR (*.KVR *.kvr)");
            if (file.isEmpty()) break;
            if (!QFileInfo::exists(file)) {
                // A new project whose file doesn't exist yet gets an empty file written by a blank
                // editor; an existing file is opened as it is.
                Editor blank(shared_, *this);
                if (blank.Save(file.toStdString()) != 0) {
                    Report(EditorText(msg::kFileError));
                    break;
                }
            }
            OpenProject(file);
            // The companion file is written at once so the new project has its settings on disk.
            SaveProjectFile();
            break;
        }
        case cmd::kOpenProject: {
            const QString file = QFileDialog::getOpenFileName(
                this, Text(1057), {}, "Korvel projects    *.KVR (*.KVR *.kvr)");
            if (!file.isEmpty()) OpenProject(file);
            break;
        }
        case cmd::kSaveProject:
            SaveChanged(false);
            SaveProjectFile();
            break;
        case cmd::kSaveProjectAs: {
            const QString file = QFileDialog::getSaveFileName(
                this, Text(1058), {}, "Korvel projects    *.KVR (*.KVR *.kvr)");
            // Save As writes module 0's text to the new file, makes that file the project and
            // writes its companion file; the module keeps its editor.
            if (file.isEmpty() || !modules_[0].editor) break;
            if (modules_[0].editor->Save(file.toStdString()) != 0) {
                Report(EditorText(msg::kFileError));
                break;
            }
            project_ = file.toStdString();
            SaveProjectFile();
            UpdateTabs();
            break;
        }
        case cmd::kCloseProject:
            CloseProject();
            break;
        case cmd::kNewFile: {
            const QString file = QFileDialog::getSaveFileName(
                this, Text(1059), {}, "Korvel files   *.KVT,*.INC (*.kvt *.KVT *.inc *.INC)");
            if (file.isEmpty()) break;
            // New File with the name of an existing file opens that file instead of overwriting
            // it.
            if (QFileInfo::exists(file)) {
                OpenModule(file);
            } else {
                // The new module is only named; nothing is on disk until it is saved.
                Activate(AddModule(file, false));
            }
            break;
        }
        case cmd::kOpenFile: {
            const QString file = QFileDialog::getOpenFileName(
                this, Text(1060), {},
                "Korvel files   *.KVT,*.INC (*.kvt *.KVT *.inc *.INC);;All files (*)");
            if (!file.isEmpty()) OpenModule(file);
            break;
        }
        case cmd::kSaveFile:
            SaveModule(current_, false);
            break;
        case cmd::kSaveFileAs:
            SaveModule(current_, true);
            break;
        case cmd::kCloseFile:
            CloseModule(current_);
            break;
        case cmd::kDeleteFile:
            DeleteFile();
            break;
        case cmd::kExit:
            close();
            break;
        case cmd::kCut:
            if (e && e->block().marked) {
                // Cut and Copy put the block both on the system clipboard, as Unicode, and into
                // the editor's own buffer.
                QApplication::clipboard()->setText(Ansi(e->BlockText()));
                e->Cut();
            }
            break;
        case cmd::kCopy:
            if (e && e->block().marked) {
                QApplication::clipboard()->setText(Ansi(e->BlockText()));
                e->Copy();
            }
            break;
        case cmd::kPaste:
            if (e) {
                // System clipboard text takes precedence, converted back to Windows-1252; only
                // when it is empty does the editor paste its own buffer.
                const QString text = QApplication::clipboard()->text();
                if (!text.isEmpty()) {
                    e->PasteText(Utf8ToCp1252(text.toStdString()));
                } else {
                    e->Paste();
                }
            }
            break;
        case cmd::kDelete:
            if (e) e->DeleteBlock(true);
            break;
        case cmd::kSelectAll:
            if (e) e->MarkAll();
            break;
        case cmd::kBlockRead:
            if (e) {
                if (auto name = AskFileName(msg::kReadBlock, false)) e->ReadBlock(*name);
            }
            break;
        case cmd::kBlockSave:
            if (e && e->block().marked) {
                if (auto name = AskFileName(msg::kWriteBlock, true)) {
                    if (e->WriteBlock(*name) != 0) Report(EditorText(msg::kFileError));
                }
            }
            break;
        case cmd::kFind:
            FindCommand(false);
            break;
        case cmd::kFindAgain:
            if (e) e->FindAgain();
            break;
        case cmd::kReplace:
            FindCommand(true);
            break;
        case cmd::kShowLastError:
            if (have_error_) ShowError(last_result_);
            break;
        case cmd::kFindLine:
            FindLine();
            break;
        case cmd::kRun:
            RunProgram(false);
            break;
        case cmd::kStep:
            RunProgram(true);
            break;
        case cmd::kSingleStep:
            SendToProgram(session_.SingleStep(settings_.debug));
            break;
        case cmd::kStepOver:
            SendToProgram(session_.StepOver(settings_.debug));
            break;
        case cmd::kRunToCursor:
            if (e)
                SendToProgram(session_.RunToLine(settings_.debug, e->cursor().line, begin_line_));
            break;
        case cmd::kShowExecutionPoint:
            if (e && session_.running()) {
                e->PlaceCursor(std::clamp(session_.stopped_line(), 1, e->line_count()), 1);
            }
            break;
        case cmd::kPlay:
            Play();
            break;
        case cmd::kCompile:
        case cmd::kCompileChain:
            if (SaveChanged(false)) {
                CompileNow(id == cmd::kCompile ? compiler::Mode::kNormal : compiler::Mode::kChain);
            }
            break;
        case cmd::kOptionsProgram:
            // A changed program option or compiler option forces a recompile on the next Run.
            if (EditApplication(this, settings_.app)) compiled_edits_ = ~0ull;
            break;
        case cmd::kOptionsCompiler:
            if (EditCompilerOptions(this, settings_.debug)) compiled_edits_ = ~0ull;
            break;
        case cmd::kOptionsEnvironment:
            // Backup is the one environment setting the editors read, so it is copied into
            // shared_.settings.
            if (EditEnvironment(this, settings_)) shared_.settings.backup = settings_.backup;
            break;
        case cmd::kShowBuffer:
            // The interpreter saves the screen buffer there when it ends (/ASBUF).
            if (!QFileInfo::exists(QString::fromStdString(platform::TempDir()) + "/BUFFER.TMP")) {
                // Without the buffer file there is nothing to show, so the picture library is not
                // even loaded.
                QMessageBox::information(this, " Information ", Text(1033));
            } else if (PictureTool()) {
                show_buffer_(this);
            }
            break;
        case cmd::kPictures:
            if (PictureTool()) show_picture_(this);
            break;
        case cmd::kContextHelp:
            ContextHelp(false);
            break;
        case cmd::kHelpAgain:
            ContextHelp(true);
            break;
        case cmd::kHelpFile: {
            const QString page = ToolPath(help::kHelpPageName);
            // The help page opens in the desktop's handler only when it exists; otherwise nothing
            // happens.
            if (QFileInfo::exists(page)) QDesktopServices::openUrl(QUrl::fromLocalFile(page));
            break;
        }
        case cmd::kAbout:
            QMessageBox::about(this, "Korvel ZQ",
                               "KORVEL ZQ/Basic\nA multimedia programming environment.");
            break;
        case cmd::kMaximise:
            if (isMaximized()) {
                showNormal();
            } else {
                showMaximized();
            }
            break;
        case cmd::kNextModule:
            // Wraps around: with three modules, next from index 2 goes to 0 and previous from 0
            // goes to 2.
            Activate((current_ + 1) % module_count());
            break;
        case cmd::kPreviousModule:
            Activate((current_ + module_count() - 1) % module_count());
            break;
        case cmd::kLineCopy:
            if (e) e->KeyDown(EditKey::kDelete, false, true);
            break;
        case cmd::kLineInsert:
            if (e) e->KeyDown(EditKey::kInsert, false, true);
            break;
        case cmd::kHello:
            if (session_.running())
                bus_.Broadcast(proto::kIdeHello, static_cast<uint32_t>(getpid()));
            break;
        case cmd::kIndentLeft:
            if (e) e->IndentLeft();
            break;
        case cmd::kIndentRight:
            if (e) e->IndentRight();
            break;
        default:
            break;
    }
    // Every command, even one refused or cancelled, ends by redrawing the view and the status
    // line.
    view_->Refresh();
    UpdateStatus();
}

// --- Toolbar pictures -------------------------------------------------------------------------

QPixmap ToolbarStrip() {
    // Paints 18 cells of 32 x 32 side by side, cell i at x = i * 32, in the order of kToolButtons.
    QPixmap strip(18 * 32, 32);
    strip.fill(Qt::transparent);
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(40, 40, 40), paper(255, 255, 255), folder(230, 190, 80), blue(40, 90, 200),
        green(30, 150, 60), red(200, 40, 40);
    // A page with a folded corner, shifted by dx and dy inside cell x; Copy draws two overlapping
    // pages this way and Paste one over a clipboard.
    auto page = [&](int x, int dx, int dy) {
        p.setPen(QPen(ink, 1.2));
        p.setBrush(paper);
        p.drawPolygon(QPolygonF({QPointF(x + 7 + dx, 3 + dy), QPointF(x + 20 + dx, 3 + dy),
                                 QPointF(x + 26 + dx, 9 + dy), QPointF(x + 26 + dx, 29 + dy),
                                 QPointF(x + 7 + dx, 29 + dy)}));
    };
    // Five lines of text; with a non-zero indent the middle three are shifted right, which shows
    // indented lines.
    auto lines = [&](int x, int indent) {
        p.setPen(QPen(ink, 2));
        for (int i = 0; i < 5; ++i) {
            const int in = (i == 1 || i == 2 || i == 3) ? indent : 0;
            p.drawLine(x + 6 + in, 7 + i * 5, x + 22 + in, 7 + i * 5);
        }
    };
    // A filled blue triangle with its tip 6 pixels to the right or left of x and 8 pixels tall.
    auto arrow = [&](int x, int y, bool right) {
        p.setPen(Qt::NoPen);
        p.setBrush(blue);
        const int d = right ? 1 : -1;
        p.drawPolygon(QPolygonF({QPointF(x, y - 4), QPointF(x + 6 * d, y), QPointF(x, y + 4)}));
    };
    for (int i = 0; i < 18; ++i) {
        const int x = i * 32;
        switch (i) {
            case 0:  // new file
                page(x, 0, 0);
                p.setPen(QPen(green, 3));
                p.drawLine(x + 22, 18, x + 22, 28);
                p.drawLine(x + 17, 23, x + 27, 23);
                break;
            case 1:  // open project
            case 2:  // open file
                p.setPen(QPen(ink, 1.2));
                p.setBrush(folder);
                p.drawRect(QRectF(x + 3, 9, 26, 18));
                p.drawRect(QRectF(x + 3, 6, 10, 4));
                if (i == 1) {
                    p.setBrush(red);
                    p.drawEllipse(QPointF(x + 16, 18), 5, 5);
                }
                break;
            case 3:  // save
                p.setPen(QPen(ink, 1.2));
                p.setBrush(blue);
                p.drawRect(QRectF(x + 4, 4, 24, 24));
                p.setBrush(paper);
                p.drawRect(QRectF(x + 9, 4, 14, 9));
                p.drawRect(QRectF(x + 8, 18, 16, 10));
                break;
            case 4:  // cut
                p.setPen(QPen(ink, 2));
                p.drawLine(x + 10, 4, x + 21, 20);
                p.drawLine(x + 22, 4, x + 11, 20);
                p.setBrush(Qt::NoBrush);
                p.drawEllipse(QPointF(x + 9, 24), 4, 4);
                p.drawEllipse(QPointF(x + 23, 24), 4, 4);
                break;
            case 5:  // copy
                page(x, -3, -1);
                page(x, 3, 2);
                break;
            case 6:  // paste
                p.setPen(QPen(ink, 1.2));
                p.setBrush(folder);
                p.drawRect(QRectF(x + 5, 5, 20, 24));
                page(x, 4, 3);
                break;
            case 7:  // find
            case 8:  // replace
                p.setPen(QPen(ink, 3));
                p.setBrush(QColor(200, 230, 255));
                p.drawEllipse(QPointF(x + 13, 13), 8, 8);
                p.drawLine(x + 19, 19, x + 28, 28);
                // Replace is the find glass with two arrows pointing opposite ways.
                if (i == 8) {
                    arrow(x + 22, 6, true);
                    arrow(x + 10, 27, false);
                }
                break;
            case 9:   // indent right
            case 10:  // indent left
                // Indent right draws indented lines with a right arrow at the left edge; indent
                // left draws plain lines with a left arrow at the right edge.
                lines(x, i == 9 ? 5 : 0);
                arrow(x + (i == 9 ? 4 : 28), 17, i == 9);
                break;
            case 11:  // run
            case 12:  // step
                p.setPen(Qt::NoPen);
                p.setBrush(green);
                p.drawPolygon(
                    QPolygonF({QPointF(x + 8, 5), QPointF(x + 26, 16), QPointF(x + 8, 27)}));
                // Step is the Run triangle with a bar in front of it.
                if (i == 12) {
                    p.setBrush(ink);
                    p.drawRect(QRectF(x + 3, 5, 3, 22));
                }
                break;
            case 13:  // window options
                p.setPen(QPen(ink, 1.2));
                p.setBrush(paper);
                p.drawRect(QRectF(x + 3, 5, 26, 22));
                p.setBrush(blue);
                p.drawRect(QRectF(x + 3, 5, 26, 5));
                break;
            case 14:  // background buffer
                p.setPen(QPen(ink, 1.2));
                p.setBrush(QColor(30, 30, 60));
                p.drawRect(QRectF(x + 3, 4, 26, 19));
                p.setBrush(ink);
                p.drawRect(QRectF(x + 12, 24, 8, 4));
                break;
            case 15:  // picture
                p.setPen(QPen(ink, 1.2));
                p.setBrush(QColor(150, 200, 255));
                p.drawRect(QRectF(x + 3, 5, 26, 22));
                p.setBrush(green);
                p.drawPolygon(
                    QPolygonF({QPointF(x + 3, 27), QPointF(x + 13, 13), QPointF(x + 21, 27)}));
                p.setBrush(QColor(250, 220, 0));
                p.drawEllipse(QPointF(x + 23, 11), 3, 3);
                break;
            case 16:    // context help
            case 17: {  // help
                p.setPen(QPen(ink, 1.2));
                p.setBrush(i == 16 ? QColor(255, 255, 160) : QColor(200, 230, 255));
                p.drawEllipse(QPointF(x + 16, 16), 12, 12);
                QFont f;
                f.setPixelSize(18);
                f.setBold(true);
                p.setFont(f);
                p.setPen(blue);
                p.drawText(QRectF(x + 4, 4, 24, 24), Qt::AlignCenter, "?");
                break;
            }
        }
    }
    return strip;
}

}  // namespace korvel::ide
