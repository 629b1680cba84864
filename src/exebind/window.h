// The builder's window: open a compiled program, see what it is and whether it can be
// bound, choose an icon and a screen-saver name, and build. Every decision is the core's
// (exebind.h, icon.h); this file only shows it. Controls carry their menu ids or role
// names as object names, so tests (and accessibility tools) find them.
#pragma once

#include <QMainWindow>
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "exebind/exebind.h"

class QAction;
class QLabel;
class QListWidget;
class QTableWidget;

namespace korvel::exebind {

// Menu item ids.
enum MenuId : int {
    kMenuOpen = 11,
    kMenuExit = 12,
    kMenuMakeExe = 21,
    kMenuMakeScr = 22,
    kMenuLoadIcon = 31,
    kMenuDeleteIcon = 32,
    kMenuSaverName = 33,
    kMenuResources = 34,
    kMenuDesktopFiles = 35,
    kMenuInternetLibrary = 36,
    kMenuHelp = 41,
    kMenuInfo = 42,
};

class BuilderWindow : public QMainWindow {
    Q_OBJECT
  public:
    // The questions the window asks; tests answer them without a dialog.
    struct Prompts {
        std::function<QString(const QString& title, const QString& filter)> open_file;
        std::function<void(const QString& title, const QString& text)> error;
        std::function<std::optional<QString>(const QString& current)> saver_name;
        // Shows the progress box's texts; returning lets the build go on.
        std::function<void(const QString& status)> progress;
    };

    // `exe_stub` and `saver_stub` are the run-only interpreters (the saver's may be
    // missing: the screen-saver items are then left out).
    BuilderWindow(std::string exe_stub, std::string saver_stub, QWidget* parent = nullptr);

    Prompts& prompts() { return prompts_; }
    // Milliseconds each progress text stays up (0 in tests).
    void setStatusPause(int ms) { status_pause_ms_ = ms; }

    bool openProgram(const std::string& path);
    bool loadIcon(const std::string& path);
    void deleteIcon();
    BindResult make(Target target);
    // Pressing any button of the progress box while a build runs.
    void terminateBuild() { abort_ = true; }

    const Inspection& program() const { return info_; }
    const std::string& programPath() const { return program_path_; }
    const std::vector<uint8_t>& icon() const { return icon_; }
    const std::string& saverName() const { return saver_name_; }
    void setSaverName(const std::string& name);
    bool building() const { return building_; }
    QAction* action(int id) const;

  private:
    void BuildMenus();
    void ShowProgram();
    void UpdateActions();
    void ShowError(const QString& title, const QString& text);
    void Status(const QString& text);
    void OpenFromMenu();
    void LoadIconFromMenu();
    void AskSaverName();
    void ShowResources();
    void ShowHelp();
    void ShowInfo();

    std::string exe_stub_, saver_stub_;
    bool saver_available_ = false;
    Prompts prompts_;
    int status_pause_ms_ = 600;

    std::string program_path_;
    Inspection info_;
    std::vector<uint8_t> icon_;
    std::string icon_path_;
    std::string saver_name_;
    std::atomic<bool> abort_{false};
    bool building_ = false;

    QLabel* project_ = nullptr;
    QTableWidget* rows_ = nullptr;
    QListWidget* remarks_ = nullptr;
    QLabel* icon_label_ = nullptr;
    QLabel* icon_view_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace korvel::exebind
