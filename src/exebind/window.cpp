/*
 * The builder's Qt main window. Opening a program inspects it and fills the info table, the
 * remarks list and the icon view; an icon comes either from the project settings or from the menu.
 * `make` fills a BindRequest and runs Bind on the GUI thread. Meanwhile a progress box stays
 * responsive because the status and block callbacks pump events, and Terminate or closing the box
 * sets abort_. building_ and info_.linkable decide, through UpdateActions, which menu items are
 * enabled. Hooks set in prompts_ take the place of the file, name, error and progress dialogs.
 */
#include "exebind/window.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <filesystem>

#include "common/codepage.h"
#include "common/version.h"
#include "progfile/writer.h"

namespace korvel::exebind {

namespace {

// Stored names are cp1252; they go through UTF-8 to reach a QString.
QString Ansi(const std::string& cp1252) {
    return QString::fromStdString(Cp1252ToUtf8(cp1252));
}

// Host paths use the local 8-bit encoding; HostOf below converts back the same way.
QString Host(const std::string& host_path) {
    return QString::fromLocal8Bit(host_path.c_str());
}

std::string HostOf(const QString& path) {
    return path.toLocal8Bit().toStdString();
}

const char kHelpText[] =
    "How to make a stand-alone program:\n\n"
    "1. Compile the program in the IDE without debug information.\n"
    "2. Open the compiled program (.KV4) with \"Open project\" (F3).\n"
    "3. If you like, load a 32x32 pixel icon with 16 colours (.ICO) with \"Load icon\".\n"
    "4. Choose \"Make EXE file\": the executable appears beside the program, under its\n"
    "   name without extension.\n\n"
    "For a screen saver, give it a name of at most 32 characters with \"Screensaver name\"\n"
    "and choose \"Make SCR file\". With \"Desktop files\" checked the builder also writes\n"
    "the launcher entry (.desktop) and the icon (.png) beside an executable, and beside a\n"
    "screen saver the lines that register it with xscreensaver (.xscreensaver: add the\n"
    "line to the programs: list of ~/.xscreensaver) and other screen-saver daemons\n"
    "(.desktop: copy it to ~/.local/share/applications/screensavers).\n\n"
    "A program that uses the internet needs libkrvinet2.so beside it; with \"Copy\n"
    "internet library\" checked the builder puts a copy there.";

}  // namespace

BuilderWindow::BuilderWindow(std::string exe_stub, std::string saver_stub, QWidget* parent)
    : QMainWindow(parent), exe_stub_(std::move(exe_stub)), saver_stub_(std::move(saver_stub)) {
    setObjectName("EXEBIND");
    setWindowTitle("Korvel ExeBind Tool");
    std::error_code ec;
    // The error_code overload keeps a missing or unreadable saver stub from throwing. Without the
    // stub, no screen-saver menu items are created at all.
    saver_available_ = !saver_stub_.empty() && std::filesystem::is_regular_file(saver_stub_, ec);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    project_ = new QLabel(central);
    project_->setObjectName("project");
    layout->addWidget(project_);
    rows_ = new QTableWidget(0, 2, central);
    rows_->setObjectName("info");
    rows_->horizontalHeader()->hide();
    rows_->verticalHeader()->hide();
    rows_->horizontalHeader()->setStretchLastSection(true);
    rows_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    rows_->setSelectionMode(QAbstractItemView::NoSelection);
    layout->addWidget(rows_, 1);
    remarks_ = new QListWidget(central);
    remarks_->setObjectName("remarks");
    remarks_->setSelectionMode(QAbstractItemView::NoSelection);
    layout->addWidget(remarks_);
    auto* icon_row = new QHBoxLayout();
    icon_label_ = new QLabel("Icon:", central);
    icon_label_->setObjectName("iconLabel");
    icon_view_ = new QLabel(central);
    icon_view_->setObjectName("icon");
    icon_view_->setFixedSize(kIconSide, kIconSide);
    icon_row->addWidget(icon_label_);
    icon_row->addWidget(icon_view_);
    icon_row->addStretch(1);
    layout->addLayout(icon_row);
    setCentralWidget(central);
    // BuildMenus must run before ShowProgram, because ShowProgram calls UpdateActions, which
    // dereferences the actions it looks up.
    BuildMenus();
    ShowProgram();
    resize(520, 440);
}

// Actions are found by an object name equal to their menu id. An id that was never added, such as
// kMenuMakeScr without a saver stub, gives null.
QAction* BuilderWindow::action(int id) const {
    return findChild<QAction*>(QString::number(id));
}

void BuilderWindow::BuildMenus() {
    // A null `slot` leaves the connection to the caller, as is done for Exit and the Make items.
    auto add = [this](QMenu* menu, int id, const QString& text, QKeySequence key,
                      void (BuilderWindow::*slot)()) {
        QAction* a = menu->addAction(text);
        a->setObjectName(QString::number(id));
        if (!key.isEmpty()) a->setShortcut(key);
        if (slot) connect(a, &QAction::triggered, this, slot);
        return a;
    };
    QMenu* file = menuBar()->addMenu("&File");
    add(file, kMenuOpen, "&Open project ...", QKeySequence(Qt::Key_F3),
        &BuilderWindow::OpenFromMenu);
    add(file, kMenuExit, "&Exit", QKeySequence(Qt::ALT | Qt::Key_X), nullptr);
    connect(action(kMenuExit), &QAction::triggered, this, &QWidget::close);

    QMenu* start = menuBar()->addMenu("&Start");
    QAction* make_exe = add(start, kMenuMakeExe, "&Make EXE file", {}, nullptr);
    connect(make_exe, &QAction::triggered, this, [this] { make(Target::kExecutable); });
    if (saver_available_) {
        QAction* make_scr = add(start, kMenuMakeScr, "Make &SCR file", {}, nullptr);
        connect(make_scr, &QAction::triggered, this, [this] { make(Target::kScreenSaver); });
    }

    QMenu* options = menuBar()->addMenu("&Options");
    add(options, kMenuLoadIcon, "&Load icon", {}, &BuilderWindow::LoadIconFromMenu);
    add(options, kMenuDeleteIcon, "&Delete Icon", {}, &BuilderWindow::deleteIcon);
    if (saver_available_) {
        add(options, kMenuSaverName, "Screensaver &name", {}, &BuilderWindow::AskSaverName);
    }
    add(options, kMenuResources, "&Resources list ", {}, &BuilderWindow::ShowResources);
    options->addSeparator();
    QAction* desktop = add(options, kMenuDesktopFiles, "Desktop &files", {}, nullptr);
    desktop->setCheckable(true);
    QAction* inet = add(options, kMenuInternetLibrary, "Copy &internet library", {}, nullptr);
    inet->setCheckable(true);
    // Copying the internet library starts checked; "Desktop files" starts unchecked.
    inet->setChecked(true);

    QMenu* help = menuBar()->addMenu("&Help");
    add(help, kMenuHelp, "&Help", QKeySequence(Qt::Key_F1), &BuilderWindow::ShowHelp);
    add(help, kMenuInfo, "&Info", {}, &BuilderWindow::ShowInfo);
    UpdateActions();
}

void BuilderWindow::UpdateActions() {
    const bool ready = info_.linkable && !building_;
    action(kMenuMakeExe)->setEnabled(ready);
    if (QAction* a = action(kMenuMakeScr)) a->setEnabled(ready);
    action(kMenuDeleteIcon)->setEnabled(!icon_.empty());
    // A resource list needs both a table and the "KORV" magic, since resource_table stays empty
    // without the magic.
    action(kMenuResources)->setEnabled(info_.header.resource_table_size > 0 && info_.korv_magic);
    action(kMenuOpen)->setEnabled(!building_);
}

void BuilderWindow::ShowProgram() {
    project_->setText(program_path_.empty() ? QString() : " Project: " + Host(program_path_));
    // The table is rebuilt from scratch on every call, so it always mirrors info_.
    rows_->setRowCount(0);
    for (const auto& [label, value] : InfoRows(info_)) {
        const int r = rows_->rowCount();
        rows_->insertRow(r);
        rows_->setItem(r, 0, new QTableWidgetItem(QString::fromStdString(label)));
        rows_->setItem(r, 1, new QTableWidgetItem(QString::fromStdString(value)));
    }
    remarks_->clear();
    if (!info_.remarks.empty()) {
        remarks_->addItem(kRemarks);
        for (const auto& r : info_.remarks)
            remarks_->addItem(QString::fromStdString(r));
    }
    const bool has_icon = !icon_.empty();
    icon_label_->setVisible(has_icon);
    icon_view_->setVisible(has_icon);
    if (has_icon) {
        const auto pixels = IconPixels(icon_);
        // This QImage only wraps the local pixel array, so copy() detaches it before `pixels` goes
        // out of scope. Format_ARGB32 reads each 32-bit word as 0xAARRGGBB, the layout IconPixels
        // produces.
        QImage image(reinterpret_cast<const uchar*>(pixels.data()), kIconSide, kIconSide,
                     QImage::Format_ARGB32);
        icon_view_->setPixmap(QPixmap::fromImage(image.copy()));
    }
    UpdateActions();
}

void BuilderWindow::ShowError(const QString& title, const QString& text) {
    // When the error hook is set, it replaces the message box completely.
    if (prompts_.error) {
        prompts_.error(title, text);
        return;
    }
    QMessageBox::critical(this, title, text);
}

bool BuilderWindow::openProgram(const std::string& path) {
    // The path is kept even when inspection fails, so the label keeps showing what was tried.
    program_path_ = path;
    info_ = InspectProgram(path);
    if (info_.file_error) {
        // The code is saved first because info_ is reset to an empty Inspection before the error
        // is shown.
        const uint32_t code = info_.file_error;
        info_ = Inspection{};
        ShowProgram();
        ShowError("File error", QString::fromStdString(FileErrorText(code)));
        return false;
    }
    ShowProgram();
    // The project's icon is loaded only for a linkable program; otherwise any icon already loaded
    // stays.
    if (!info_.linkable) return false;
    // The project's own icon comes back with it.
    const std::string icon = ProjectIconPath(path);
    // If loading this icon fails, the icon is cleared and the error shown, but opening still
    // counts as successful.
    if (!icon.empty()) loadIcon(icon);
    return true;
}

bool BuilderWindow::loadIcon(const std::string& path) {
    IconCheck check = LoadIconFile(path);
    // A rejected icon also drops the previous icon, so a later build carries none.
    if (check.error != kIconOk) {
        icon_.clear();
        icon_path_.clear();
        ShowProgram();
        ShowError("File error",
                  QString::fromStdString(check.file_error ? FileErrorText(check.error)
                                                          : IconErrorText(check.error)));
        return false;
    }
    icon_ = std::move(check.image);
    icon_path_ = path;
    ShowProgram();
    return true;
}

void BuilderWindow::deleteIcon() {
    icon_.clear();
    icon_path_.clear();
    ShowProgram();
}

void BuilderWindow::setSaverName(const std::string& name) {
    // Keeps at most 32 bytes, which is 32 characters because cp1252 uses one byte per character.
    saver_name_ = name.substr(0, std::min(name.size(), kMaxSaverName));
}

void BuilderWindow::Status(const QString& text) {
    if (status_) status_->setText(text);
    if (prompts_.progress) prompts_.progress(text);
    // Events are pumped for at least status_pause_ms_ so each text stays readable. With a pause of
    // 0 or less, the do-while still makes one pass.
    QElapsedTimer shown;
    shown.start();
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    } while (shown.elapsed() < status_pause_ms_);
}

BindResult BuilderWindow::make(Target target) {
    BindResult result;
    // A refused build gives the first remark as its message, or the not-a-compilation text when
    // there are no remarks.
    if (building_ || !info_.linkable || (target == Target::kScreenSaver && !saver_available_)) {
        result.message = info_.remarks.empty() ? kMsgNotCompilation : info_.remarks.front();
        return result;
    }
    // The icon is recorded in the project settings only for an executable build; a write error is
    // shown, but the build goes on.
    if (target == Target::kExecutable && !icon_path_.empty()) {
        if (uint32_t e = WriteProjectIcon(program_path_, icon_path_)) {
            ShowError("File error", QString::fromStdString(FileErrorText(e)));
        }
    }
    // Setting building_ before UpdateActions disables Make and Open for the whole build.
    building_ = true;
    abort_ = false;
    UpdateActions();

    QDialog box(this);
    box.setObjectName("progress");
    box.setWindowTitle(target == Target::kScreenSaver ? "Make ScreenSaver" : " Make EXE ");
    auto* layout = new QVBoxLayout(&box);
    auto* project = new QLabel(" Project: " + Host(ShortenPath(program_path_)), &box);
    project->setObjectName("progressProject");
    status_ = new QLabel(&box);
    status_->setObjectName("status");
    auto* button = new QPushButton("Terminate", &box);
    button->setObjectName("terminate");
    layout->addWidget(project);
    layout->addWidget(status_);
    layout->addWidget(button);
    // Any way of leaving the box during the build stops it; afterwards it just closes.
    connect(button, &QPushButton::clicked, &box, [this, &box] {
        if (building_)
            abort_ = true;
        else
            box.accept();
    });
    connect(&box, &QDialog::rejected, this, [this] {
        if (building_) abort_ = true;
    });
    // show() rather than exec(), so Bind runs right below. The box stays responsive through the
    // Status and block_done callbacks.
    box.show();

    BindRequest req;
    req.program_path = program_path_;
    req.stub_path = target == Target::kScreenSaver ? saver_stub_ : exe_stub_;
    req.output_path = DefaultOutputPath(program_path_, target);
    req.target = target;
    req.saver_name = saver_name_;
    req.icon_image = icon_;
    req.abort = &abort_;
    req.free_space = progfile::FreeSpaceOf;
    req.status = [this](const std::string& s) { Status(QString::fromStdString(s)); };
    // Pumping events after each block lets a Terminate click or a close reach abort_ while Bind is
    // still copying.
    req.block_done = [] { QApplication::processEvents(); };
    result = Bind(req, info_);
    // building_ is cleared before the box is reused, so from here on Terminate/OK closes the box
    // instead of aborting.
    building_ = false;

    if (result.ok) {
        uint32_t extra = 0;
        const QAction* desktop = action(kMenuDesktopFiles);
        if (desktop->isChecked()) {
            // A screen saver's registration uses its chosen name (cp1252, converted to UTF-8
            // below); an executable's launcher uses the output file's name.
            const std::string name =
                target == Target::kScreenSaver
                    ? (saver_name_.empty() ? kDefaultSaverName : saver_name_)
                    : std::filesystem::path(req.output_path).filename().string();
            extra = target == Target::kScreenSaver
                        ? WriteSaverRegistration(req.output_path, Cp1252ToUtf8(name))
                        : WriteDesktopFiles(req.output_path, name);
        }
        // The library is copied only when the desktop files raised no error and the program is
        // flagged as using the internet with the "KORV" magic. It is taken from beside the
        // executable stub, for screen savers as well.
        if (!extra && action(kMenuInternetLibrary)->isChecked() && info_.header.uses_internet &&
            info_.korv_magic) {
            const std::string library =
                (std::filesystem::path(exe_stub_).parent_path() / kInternetLibrary).string();
            extra = CopyBeside(req.output_path, library);
        }
        if (extra) ShowError("File error", QString::fromStdString(FileErrorText(extra)));
        button->setText(" OK");
        // Waits for the user to press OK; skipped when the status pause is 0 or less.
        if (status_pause_ms_ > 0) box.exec();
    } else if (!result.aborted) {
        // The title is " Error " only for the disk-space message without a file error code; every
        // other failure is titled "File error".
        ShowError(result.file_error || result.message != kMsgNoDiskSpace ? "File error" : " Error ",
                  QString::fromStdString(result.message));
    }
    // The status label was owned by the box, which is destroyed on return, so Status must no
    // longer reach it.
    status_ = nullptr;
    UpdateActions();
    return result;
}

void BuilderWindow::OpenFromMenu() {
    const QString title = "Open Korvel program";
    const QString filter = "Korvel Program     *.KV4 (*.KV4 *.KVX *.KC4 *.kv4 *.kvx *.kc4)";
    const QString path = prompts_.open_file ? prompts_.open_file(title, filter)
                                            : QFileDialog::getOpenFileName(this, title, {}, filter);
    // An empty path means the dialog was cancelled.
    if (!path.isEmpty()) openProgram(HostOf(path));
}

void BuilderWindow::LoadIconFromMenu() {
    const QString title = "Load Icon";
    const QString filter = "Windows Icon *.ICO (*.ICO *.ico)";
    const QString path = prompts_.open_file ? prompts_.open_file(title, filter)
                                            : QFileDialog::getOpenFileName(this, title, {}, filter);
    if (!path.isEmpty()) loadIcon(HostOf(path));
}

void BuilderWindow::AskSaverName() {
    const QString current = Ansi(saver_name_);
    std::optional<QString> answer;
    if (prompts_.saver_name) {
        answer = prompts_.saver_name(current);
    } else {
        QDialog dialog(this);
        dialog.setWindowTitle(" Screen Saver Name ");
        auto* layout = new QVBoxLayout(&dialog);
        auto* edit = new QLineEdit(current, &dialog);
        edit->setObjectName("saverName");
        edit->setMaxLength(static_cast<int>(kMaxSaverName));
        auto* buttons =
            new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        layout->addWidget(edit);
        layout->addWidget(buttons);
        if (dialog.exec() == QDialog::Accepted) answer = edit->text();
    }
    // left() limits the name to 32 QString characters before conversion; setSaverName then limits
    // the bytes again.
    if (answer) setSaverName(Utf8ToCp1252(answer->left(kMaxSaverName).toStdString()));
}

void BuilderWindow::ShowResources() {
    QDialog dialog(this);
    dialog.setObjectName("resources");
    // The title is kept word for word, as the builder's other texts are.
    dialog.setWindowTitle(" Ressourcen-Liste");
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new QListWidget(&dialog);
    list->setFont(QFont("Monospace"));
    for (const auto& row : ResourceRows(info_))
        list->addItem(Ansi(row));
    layout->addWidget(list);
    auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    connect(ok, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addWidget(ok);
    dialog.exec();
}

void BuilderWindow::ShowHelp() {
    QMessageBox::information(this, " Make EXE Help ", kHelpText);
}

void BuilderWindow::ShowInfo() {
    QMessageBox::about(this, " Info ",
                       QString::fromStdString(VersionText("exebind")) +
                           "\nKorvel ExeBind Tool: stand-alone programs and screen savers.");
}

}  // namespace korvel::exebind
