/*
 * Builds the IDE's modal dialogs and the non-modal compile progress box. Each dialog function
 * fills its controls from the caller's values, runs the dialog with exec(), and writes results
 * back only when it is accepted. Cancelling leaves the caller's structures untouched. Every
 * control gets its dialog identifier as object name through Named, so tests and scripts can find
 * it. Text crosses between the editor's single-byte strings and QString through Ansi and ToAnsi.
 * CompileBox is driven by the compiler through Open, File, Line, Pump, Finish and Close, and the
 * compiler polls it through Cancelled.
 */
#include "ide/app/dialogs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "common/codepage.h"
#include "ide/session/pathtext.h"
#include "ide/session/report.h"
#include "ide/session/settings.h"

namespace korvel::ide {

namespace {

// Sets the object name and hands back the same pointer, so a widget can be created, named and
// stored in one expression.
template <typename W>
W* Named(W* w, const char* id) {
    w->setObjectName(id);
    return w;
}

// Both buttons end up children of the same group box, so Qt's auto-exclusive radio buttons make
// each pair an independent two-way choice. The two out-parameters receive the buttons so the
// caller can set and read them.
QGroupBox* Pair(const char* title, const char* id, QRadioButton*& first, const char* first_id,
                const char* first_text, QRadioButton*& second, const char* second_id,
                const char* second_text) {
    auto* box = Named(new QGroupBox(title), id);
    auto* layout = new QVBoxLayout(box);
    first = Named(new QRadioButton(first_text), first_id);
    second = Named(new QRadioButton(second_text), second_id);
    layout->addWidget(first);
    layout->addWidget(second);
    return box;
}

// Converts single-byte editor text for display through Cp1252ToUtf8. ToAnsi below goes the other
// way, for text read back from the controls.
QString Ansi(const std::string& text) {
    return QString::fromStdString(Cp1252ToUtf8(text));
}
std::string ToAnsi(const QString& text) {
    return Utf8ToCp1252(text.toStdString());
}

}  // namespace

QString ShortPath(const QString& path, int width) {
    // A negative width is clamped to 0 before the size_t cast, so it cannot wrap around to a huge
    // width.
    return Ansi(ShortenPath(ToAnsi(path), static_cast<size_t>(std::max(width, 0))));
}

void ShowSystemInfo(QWidget* parent, const std::vector<std::string>& lines) {
    QDialog d(parent);
    d.setObjectName("INFODIALOG");
    d.setWindowTitle("Korvel system info");
    auto* layout = new QVBoxLayout(&d);
    // Only the first ten lines are shown, named "101" to "110". Extra lines are dropped, and fewer
    // lines simply give fewer labels.
    for (size_t i = 0; i < lines.size() && i < 10; ++i) {
        auto* label = Named(new QLabel(Ansi(lines[i])), std::to_string(101 + i).c_str());
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label);
    }
    auto* buttons = new QDialogButtonBox;
    Named(buttons->addButton("OK", QDialogButtonBox::AcceptRole), "200")->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    layout->addWidget(buttons);
    d.exec();
}

std::optional<int> ChooseModule(QWidget* parent, const QStringList& files, int current) {
    QDialog d(parent);
    d.setObjectName("DATEILISTE");
    d.setWindowTitle(" File list ");
    auto* layout = new QVBoxLayout(&d);
    auto* list = Named(new QListWidget, "100");
    list->addItems(files);
    // A current row of -1 or past the end leaves nothing selected. Accepting in that state returns
    // nothing, through the currentRow() < 0 test below.
    list->setCurrentRow(current);
    list->setMinimumWidth(600);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox;
    Named(buttons->addButton("OK", QDialogButtonBox::AcceptRole), "1")->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    // A double-click accepts at once, with the clicked item as the current row.
    QObject::connect(list, &QListWidget::itemDoubleClicked, &d, &QDialog::accept);
    layout->addWidget(buttons);
    if (d.exec() != QDialog::Accepted || list->currentRow() < 0) return std::nullopt;
    return list->currentRow();
}

bool AskPrint(QWidget* parent, PrintRequest& request, bool have_block) {
    QDialog d(parent);
    d.setObjectName("PRNDIALOG");
    d.setWindowTitle(" Printer options");
    auto* layout = new QVBoxLayout(&d);
    auto* frame = Named(new QGroupBox(" File "), "100");
    (new QVBoxLayout(frame))->addWidget(Named(new QLabel(request.file), "101"));
    layout->addWidget(frame);
    auto* block = Named(new QCheckBox("  Print marked block"), "110");
    // With no marked block the check box stays disabled and unchecked, so block_only comes back
    // false.
    block->setEnabled(have_block);
    auto* wrap = Named(new QCheckBox("  Wrap lines"), "111");
    layout->addWidget(block);
    layout->addWidget(wrap);
    auto* buttons = new QDialogButtonBox;
    Named(buttons->addButton("OK", QDialogButtonBox::AcceptRole), "200")->setDefault(true);
    Named(buttons->addButton("Cancel", QDialogButtonBox::RejectRole), "201");
    auto* setup = Named(buttons->addButton("Setup ...", QDialogButtonBox::ActionRole), "202");
    QObject::connect(setup, &QPushButton::clicked, &d, [&d] {
        QPrinter printer;
        QPrintDialog(&printer, &d).exec();
    });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    layout->addWidget(buttons);
    // request is written only on OK, so a cancel leaves the caller's block_only and wrap as they
    // were.
    if (d.exec() != QDialog::Accepted) return false;
    request.block_only = block->isChecked();
    request.wrap = wrap->isChecked();
    return true;
}

QString PrintText(QWidget*, const QString& document, const std::vector<std::string>& lines,
                  bool wrap) {
    QPrinter printer;
    QString pdf;
    // Falls back to PDF when the default printer is invalid or no printer is installed.
    if (!printer.isValid() || QPrinterInfo::availablePrinters().isEmpty()) {
        // No printer on this system: the printout goes into a PDF file instead.
        pdf = document + ".pdf";
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
    }
    printer.setDocName(QFileInfo(document).fileName());
    QPainter p;
    // A painter that cannot start returns an empty string, the same as a successful print on a
    // real printer.
    if (!p.begin(&printer)) return {};
    const QFontMetrics metrics = p.fontMetrics();
    const int line_height = std::max(1, metrics.height());
    const int char_width = std::max(1, metrics.averageCharWidth());
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    // Characters per printed line come from page width over average character width. For example,
    // a 4800-pixel page with 40-pixel characters gives 120 columns. PrintLines then cuts or wraps
    // the lines to that width.
    const size_t capacity = static_cast<size_t>(std::max(1, page.width() / char_width));
    int y = 0;
    for (const std::string& line : PrintLines(lines, capacity, wrap)) {
        // A new page starts when the next line would pass the bottom, but never before a page's
        // first line. A line taller than the page therefore still prints instead of looping on
        // empty pages.
        if (y > 0 && y + line_height > page.height()) {
            printer.newPage();
            y = 0;
        }
        // drawText takes a baseline, so the ascent is added to the line's top.
        p.drawText(0, y + metrics.ascent(), Ansi(line));
        y += line_height;
    }
    p.end();
    return pdf;
}

std::optional<SearchOptions> AskSearch(QWidget* parent, bool replace, const SearchOptions& last) {
    QDialog d(parent);
    d.setObjectName(replace ? "SUCHERSBOX" : "SUCHBOX");
    d.setWindowTitle(replace ? "Replace text" : "Find text");
    auto* grid = new QGridLayout(&d);
    // Every field starts from the last search's options, so repeating a search needs only OK.
    auto* find = Named(new QLineEdit(Ansi(last.text)), "101");
    grid->addWidget(Named(new QLabel("Find:"), "100"), 0, 0);
    grid->addWidget(find, 0, 1, 1, 3);
    QLineEdit* with = nullptr;
    if (replace) {
        with = Named(new QLineEdit(Ansi(last.replacement)), "103");
        grid->addWidget(Named(new QLabel("Replace with:"), "102"), 1, 0);
        grid->addWidget(with, 1, 1, 1, 3);
    }
    auto* options = Named(new QGroupBox(" Options "), "110");
    auto* ol = new QVBoxLayout(options);
    auto* cs = Named(new QCheckBox(" Case sensitive"), "111");
    auto* words = Named(new QCheckBox(" Whole words only"), "112");
    cs->setChecked(last.case_sensitive);
    words->setChecked(last.whole_words);
    ol->addWidget(cs);
    ol->addWidget(words);
    QCheckBox* prompt = nullptr;
    if (replace) {
        prompt = Named(new QCheckBox(" Prompt on replace"), "113");
        prompt->setChecked(last.prompt);
        ol->addWidget(prompt);
    }
    QRadioButton *forward, *backward, *global, *selected, *entire, *cursor;
    grid->addWidget(options, 2, 0, 1, 2);
    grid->addWidget(
        Pair(" Direction ", "120", forward, "121", " Forward", backward, "122", " Backward"), 2, 2,
        1, 2);
    grid->addWidget(
        Pair(" Scope ", "130", global, "131", " Global", selected, "132", " Selected text"), 3, 0,
        1, 2);
    grid->addWidget(
        Pair(" Origin ", "140", entire, "141", " Entire scope", cursor, "142", " From cursor"), 3,
        2, 1, 2);
    (last.backward ? backward : forward)->setChecked(true);
    (last.selected_only ? selected : global)->setChecked(true);
    (last.from_cursor ? cursor : entire)->setChecked(true);
    auto* buttons = new QDialogButtonBox;
    auto* ok = Named(buttons->addButton("OK", QDialogButtonBox::AcceptRole), "200");
    ok->setDefault(true);
    bool all = false;
    if (replace) {
        auto* replace_all =
            Named(buttons->addButton("Replace All", QDialogButtonBox::AcceptRole), "202");
        // Replace All has the accept role, so it closes the dialog like OK does. The flag is set
        // during the same click, before exec returns, which is how the caller tells the two apart.
        QObject::connect(replace_all, &QPushButton::clicked, [&] { all = true; });
    }
    Named(buttons->addButton("Cancel", QDialogButtonBox::RejectRole), "201");
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    grid->addWidget(buttons, 4, 0, 1, 4);
    // Accepting with an empty Find field counts as a cancel.
    if (d.exec() != QDialog::Accepted || find->text().isEmpty()) return std::nullopt;
    SearchOptions o;
    o.text = ToAnsi(find->text());
    o.case_sensitive = cs->isChecked();
    o.whole_words = words->isChecked();
    o.backward = backward->isChecked();
    o.selected_only = selected->isChecked();
    o.from_cursor = cursor->isChecked();
    // Replacement, prompt and replace_all are read only in replace mode, because with and prompt
    // are null otherwise.
    if (replace) {
        o.replacement = ToAnsi(with->text());
        o.prompt = prompt->isChecked();
        o.replace_all = all;
    }
    return o;
}

std::optional<int> AskLine(QWidget* parent) {
    QDialog d(parent);
    d.setObjectName("ZSEEK");
    d.setWindowTitle(" Find line");
    auto* layout = new QVBoxLayout(&d);
    layout->addWidget(new QLabel(" New line number:"));
    auto* number = Named(new QComboBox, "100");
    number->setEditable(true);
    layout->addWidget(number);
    auto* buttons = new QDialogButtonBox;
    Named(buttons->addButton("OK", QDialogButtonBox::AcceptRole), "1")->setDefault(true);
    Named(buttons->addButton("Cancel", QDialogButtonBox::RejectRole), "2");
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    layout->addWidget(buttons);
    if (d.exec() != QDialog::Accepted) return std::nullopt;
    bool ok = false;
    // Surrounding spaces are trimmed before conversion, so " 42 " gives 42, while "abc" or an
    // empty field gives nothing. The number is returned as typed, with no range check.
    const int line = number->currentText().trimmed().toInt(&ok);
    if (!ok) return std::nullopt;
    return line;
}

// Adds OK and Cancel under the given identifiers and then runs the dialog. It must therefore be
// called only after every other control is in place, and it returns true only when accepted.
static bool OkCancel(QDialog& d, QLayout* layout, const char* ok_id, const char* cancel_id) {
    auto* buttons = new QDialogButtonBox;
    Named(buttons->addButton("OK", QDialogButtonBox::AcceptRole), ok_id)->setDefault(true);
    Named(buttons->addButton("Cancel", QDialogButtonBox::RejectRole), cancel_id);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    layout->addWidget(buttons);
    return d.exec() == QDialog::Accepted;
}

bool EditCompilerOptions(QWidget* parent, bool& debug) {
    QDialog d(parent);
    d.setObjectName("COMPDIALOG");
    d.setWindowTitle("Compiler options");
    auto* layout = new QVBoxLayout(&d);
    auto* frame = Named(new QGroupBox(" Compiler "), "101");
    auto* check = Named(new QCheckBox("    Debug information"), "105");
    check->setChecked(debug);
    (new QVBoxLayout(frame))->addWidget(check);
    layout->addWidget(frame);
    // debug is written only when the dialog is accepted.
    if (!OkCancel(d, layout, "103", "104")) return false;
    debug = check->isChecked();
    return true;
}

// Each check box mirrors one IdeSettings flag. The four flags are copied in before exec and back
// out only on OK.
bool EditEnvironment(QWidget* parent, IdeSettings& s) {
    QDialog d(parent);
    d.setObjectName("SYSTEMDIALOG");
    d.setWindowTitle(" Environment");
    auto* layout = new QVBoxLayout(&d);
    auto* editor = Named(new QGroupBox(" Editor "), "100");
    auto* el = new QVBoxLayout(editor);
    auto* autosave = Named(new QCheckBox("  Autosave text"), "110");
    auto* backup = Named(new QCheckBox("  Create backup files"), "111");
    auto* iconize = Named(new QCheckBox("  Icon on program run"), "112");
    el->addWidget(autosave);
    el->addWidget(backup);
    el->addWidget(iconize);
    auto* buffer = Named(new QGroupBox(" Background buffer "), "120");
    auto* autobuf = Named(new QCheckBox("  Autosave "), "121");
    (new QVBoxLayout(buffer))->addWidget(autobuf);
    layout->addWidget(editor);
    layout->addWidget(buffer);
    autosave->setChecked(s.autosave);
    backup->setChecked(s.backup);
    iconize->setChecked(s.iconize);
    autobuf->setChecked(s.autosave_buffer);
    if (!OkCancel(d, layout, "200", "201")) return false;
    s.autosave = autosave->isChecked();
    s.backup = backup->isChecked();
    s.iconize = iconize->isChecked();
    s.autosave_buffer = autobuf->isChecked();
    return true;
}

bool EditApplication(QWidget* parent, compiler::AppSettings& app) {
    QDialog d(parent);
    d.setObjectName("SCREENDIALOG");
    d.setWindowTitle("Parameters of application");
    auto* layout = new QGridLayout(&d);
    auto* current = Named(new QGroupBox(" Current screen size "), "100");
    (new QVBoxLayout(current))
        ->addWidget(Named(new QLabel(QString("%1 x %2").arg(app.width).arg(app.height)), "101"));
    layout->addWidget(current, 0, 0, 1, 2);
    struct Size {
        const char* id;
        const char* text;
        int w, h;
    };
    static const Size kSizes[] = {
        {"121", "    320 x 200 Pixel ", 320, 200},   {"122", "    320 x 240 Pixel ", 320, 240},
        {"123", "    640 x 480 Pixel ", 640, 480},   {"124", "    800 x 600 Pixel ", 800, 600},
        {"125", "    1024 x 768 Pixel ", 1024, 768}, {"126", "    1280 x 1024 Pixel ", 1280, 1024},
    };
    auto* sizes = Named(new QGroupBox(" Größe Fenster "), "120");
    auto* sl = new QVBoxLayout(sizes);
    std::vector<QRadioButton*> size_buttons;
    for (const Size& s : kSizes) {
        auto* b = Named(new QRadioButton(s.text), s.id);
        // A screen size not in the list leaves every size button unchecked. Unless the user then
        // picks one, width and height stay unchanged on OK.
        b->setChecked(s.w == app.width && s.h == app.height);
        sl->addWidget(b);
        size_buttons.push_back(b);
    }
    layout->addWidget(sizes, 1, 0);
    auto* title = Named(new QGroupBox(" Title bar "), "130");
    auto* tl = new QVBoxLayout(title);
    auto* sysmenu = Named(new QCheckBox("   System menu "), "131");
    auto* minbox = Named(new QCheckBox("   Minimize box "), "132");
    auto* force = Named(new QCheckBox("   Force title bar"), "133");
    sysmenu->setChecked(app.system_menu);
    minbox->setChecked(app.minimize_box);
    force->setChecked(app.force_title_bar);
    tl->addWidget(sysmenu);
    tl->addWidget(minbox);
    tl->addWidget(force);
    layout->addWidget(title, 1, 1);
    // Radio buttons in the dialog's order, with the background index each one sets.
    static const std::pair<const char*, const char*> kColours[] = {
        {"141", " Black "},     {"142", " Dark Gray"}, {"143", " Gray "},
        {"144", " Light Gray"}, {"145", " White "},    {"146", " Transparent "},
    };
    // kIndex[i] is the background index of the i-th colour button, so the list runs in reverse.
    // Black sets 4, White sets 0, and Transparent sets 5. An app.background of 4 therefore checks
    // Black when the dialog opens.
    static const int kIndex[] = {4, 3, 2, 1, 0, 5};
    auto* colours = Named(new QGroupBox(" Background color "), "140");
    auto* cl = new QVBoxLayout(colours);
    std::vector<QRadioButton*> colour_buttons;
    for (size_t i = 0; i < 6; ++i) {
        auto* b = Named(new QRadioButton(kColours[i].second), kColours[i].first);
        b->setChecked(kIndex[i] == app.background);
        cl->addWidget(b);
        colour_buttons.push_back(b);
    }
    layout->addWidget(colours, 2, 0, 1, 2);
    auto* buttons_holder = new QVBoxLayout;
    // The OK/Cancel row goes into its own layout spanning the grid's bottom row, because OkCancel
    // adds the buttons with a plain addWidget.
    layout->addLayout(buttons_holder, 3, 0, 1, 2);
    if (!OkCancel(d, buttons_holder, "200", "201")) return false;
    // The loop index doubles as the kSizes index, since the buttons were created in kSizes order.
    for (size_t i = 0; i < size_buttons.size(); ++i) {
        if (size_buttons[i]->isChecked()) {
            app.width = kSizes[i].w;
            app.height = kSizes[i].h;
        }
    }
    for (size_t i = 0; i < colour_buttons.size(); ++i) {
        if (colour_buttons[i]->isChecked()) app.background = kIndex[i];
    }
    app.system_menu = sysmenu->isChecked();
    app.minimize_box = minbox->isChecked();
    app.force_title_bar = force->isChecked();
    // The title-bar options apply to a window: the dialog puts the program in one.
    if (app.window_mode == 0) app.window_mode = 1;
    return true;
}

CompileBox::CompileBox(QWidget* parent) : QDialog(parent) {
    setObjectName("COMPBOX");
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    title_ = Named(new QLabel, "100");
    project_ = Named(new QLabel, "101");
    file_ = Named(new QLabel, "102");
    line_ = Named(new QLabel, "103");
    for (QLabel* l : {title_, project_, file_, line_})
        layout->addWidget(l);
    button_ = Named(new QPushButton("OK"), "200");
    layout->addWidget(button_);
    // One button serves two states. Before Finish it reads Cancel and only raises cancelled_,
    // which the compiler picks up through Cancelled(). After Finish it reads OK and closes the
    // box.
    connect(button_, &QPushButton::clicked, this, [this] {
        if (finished_) {
            Close();
        } else {
            cancelled_ = true;
        }
    });
    setMinimumWidth(320);
}

void CompileBox::Open(bool chain, const std::string& project) {
    // Both flags are reset, so a box reused for another compile starts neither cancelled nor
    // finished.
    cancelled_ = finished_ = false;
    const QString title = chain ? "Compile CHAIN" : "Compile animation";
    setWindowTitle(title);
    title_->setText(title);
    project_->setText("Project: " + ShortPath(QString::fromStdString(project), 35));
    file_->setText("File:");
    line_->setText("Current line:");
    button_->setText("Cancel");
    show();
    // Processing events here paints the box before the compiler starts its blocking work.
    QApplication::processEvents();
}

void CompileBox::File(const std::string& name) {
    file_->setText("File: " + ShortPath(QString::fromStdString(name), 35));
}

void CompileBox::Line(int line) {
    line_->setText("Current line: " + QString::number(line));
}

void CompileBox::Pump() {
    // Called by the compiler between steps. Without it the Cancel click would never reach the
    // button while a compile runs.
    QApplication::processEvents();
}

void CompileBox::Finish() {
    finished_ = true;
    title_->setText("Compiled.");
    button_->setText("OK");
    // The box stays open for the user to close: Enter closes it, as a click on OK does.
    button_->setDefault(true);
    activateWindow();
    button_->setFocus();
}

void CompileBox::Close() {
    // finished_ is set first, so a later button click cannot turn into a cancel.
    finished_ = true;
    hide();
}

}  // namespace korvel::ide
