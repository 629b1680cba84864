// The IDE's small dialogs: find and replace, find line, the compile progress box, and the
// option dialogs. Controls carry their dialog identifiers as object names ("111" for the
// case check box of the find dialog), so tests and scripts can find them.
#pragma once

#include <QDialog>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "ide/editor/editor.h"

class QLabel;
class QPushButton;

namespace korvel::ide {

struct IdeSettings;

// "Find text" (SUCHBOX), or with `replace` "Replace text" (SUCHERSBOX). Accepted with
// "Replace All" sets replace_all.
std::optional<SearchOptions> AskSearch(QWidget* parent, bool replace, const SearchOptions& last);

// " Find line" (ZSEEK): the number typed, or nothing when cancelled or not a number.
std::optional<int> AskLine(QWidget* parent);

// "Compiler options" (COMPDIALOG) and " Environment" (SYSTEMDIALOG): true when accepted.
bool EditCompilerOptions(QWidget* parent, bool& debug);
bool EditEnvironment(QWidget* parent, IdeSettings& settings);
// "Parameters of application" (SCREENDIALOG).
bool EditApplication(QWidget* parent, compiler::AppSettings& app);

// The compile progress box (COMPBOX), driven by the compiler.
class CompileBox final : public QDialog, public compiler::Progress {
    Q_OBJECT
  public:
    explicit CompileBox(QWidget* parent);
    void Open(bool chain, const std::string& project) override;
    void File(const std::string& name) override;
    void Line(int line) override;
    void Pump() override;
    bool Cancelled() override { return cancelled_; }
    void Finish() override;
    void Close() override;

  private:
    QLabel* title_;
    QLabel* project_;
    QLabel* file_;
    QLabel* line_;
    QPushButton* button_;
    bool cancelled_ = false;
    bool finished_ = false;
};

// A path shortened to `width` characters (folders give way to a ".." marker).
QString ShortPath(const QString& path, int width);

// "Korvel system info" (INFODIALOG): the ten lines 101..110.
void ShowSystemInfo(QWidget* parent, const std::vector<std::string>& lines);
// " File list " (DATEILISTE): the chosen module, or nothing when the box was closed.
std::optional<int> ChooseModule(QWidget* parent, const QStringList& files, int current);
// " Printer options" (PRNDIALOG) and the printout of `lines` (the module's or the block's).
struct PrintRequest {
    QString file;
    bool block_only = false;
    bool wrap = false;
};
bool AskPrint(QWidget* parent, PrintRequest& request, bool have_block);
// Prints on the default printer, or into a PDF beside the source when there is none;
// returns the PDF's name in that case, else an empty string.
QString PrintText(QWidget* parent, const QString& document, const std::vector<std::string>& lines,
                  bool wrap);

}  // namespace korvel::ide
