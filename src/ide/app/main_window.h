// The IDE's main window: menus, toolbar, editor area, module tabs and status line; the
// modules and the project; compiling; running and stepping programs through the
// interpreter and the "KORVEL" broadcast.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <map>
#include <memory>
#include <vector>

#include "compiler/compiler.h"
#include "ide/editor/editor.h"
#include "ide/session/runner.h"
#include "ide/session/settings.h"
#include "platform/bus.h"

class QAction;
class QLabel;
class QSocketNotifier;
class QProcess;

namespace korvel::ide {

class EditorView;
class ModuleTabs;
class CompileBox;

// Command identifiers of menus, toolbar and accelerators.
namespace cmd {
inline constexpr int kNewProject = 101, kOpenProject = 102, kSaveProject = 103,
                     kSaveProjectAs = 104, kCloseProject = 105, kNewFile = 111, kOpenFile = 112,
                     kSaveFile = 113, kSaveFileAs = 114, kCloseFile = 115, kPrint = 120,
                     kDeleteFile = 130, kExit = 140, kRecent1 = 1001;
inline constexpr int kCut = 201, kCopy = 202, kPaste = 203, kDelete = 204, kSelectAll = 205,
                     kBlockRead = 206, kBlockSave = 207;
inline constexpr int kFind = 301, kFindAgain = 302, kReplace = 303, kShowLastError = 304,
                     kFindLine = 305;
inline constexpr int kRun = 401, kStep = 402, kSingleStep = 403, kStepOver = 404,
                     kRunToCursor = 405, kShowExecutionPoint = 406, kPlay = 407;
inline constexpr int kCompile = 501, kCompileChain = 502;
inline constexpr int kOptionsProgram = 601, kOptionsCompiler = 602, kOptionsEnvironment = 603;
inline constexpr int kShowBuffer = 701, kPictures = 702, kSounds = 703, kMovies = 704,
                     kFileList = 705, kSystemInfo = 706, kAbout = 707;
inline constexpr int kHelpFile = 800, kHelpAgain = 998, kContextHelp = 999;
inline constexpr int kMaximise = 2300, kLineCopy = 2401, kLineInsert = 2402, kNextModule = 2500,
                     kPreviousModule = 2501, kHello = 3005;
inline constexpr int kIndentLeft = 10011, kIndentRight = 10012;
}  // namespace cmd

class MainWindow final : public QMainWindow, public EditorHost {
    Q_OBJECT
  public:
    // `settings_path`: "Korvel.ini"; `files`: opened at start (a ".KVR" as the project).
    MainWindow(std::string settings_path, const QStringList& files);
    ~MainWindow() override;

    // Runs a command by its identifier, as the menu, toolbar and accelerators do.
    void Command(int id);
    // Opens files handed over by a second start.
    void OpenFiles(const QStringList& files);

    // For tests and the status line.
    EditorView* view() const { return view_; }
    Editor* current_editor() const;
    int module_count() const { return static_cast<int>(modules_.size()); }
    int current_module() const { return current_; }
    QString module_file(int index) const;
    bool project_open() const { return !project_.empty(); }
    const RunSession& session() const { return session_; }
    QAction* action(int id) const;
    QString status_text() const;
    const compiler::Result& last_compile() const { return last_result_; }
    IdeSettings& settings() { return settings_; }
    bool OpenProject(const QString& file);
    bool OpenModule(const QString& file);

    // EditorHost
    bool Confirm(std::string_view text) override;
    void Report(std::string_view text) override;
    std::optional<std::string> AskFileName(int title_id, bool for_writing) override;
    Answer AskReplace(std::string_view text) override;
    void Requested(Request request) override;

  signals:
    void ProgramStopped(int line);
    void ProgramEnded();
    void Compiled(bool ok);

  protected:
    void closeEvent(QCloseEvent* e) override;

  private:
    struct Module {
        std::unique_ptr<Editor> editor;
    };

    void BuildMenus();
    void BuildToolbar();
    void UpdateMenus();
    void UpdateStatus();
    void UpdateTitle();
    void UpdateTabs();
    void Activate(int index);
    int AddModule(const QString& file, bool load);
    bool SaveModule(int index, bool ask_name);
    bool SaveChanged(bool only_current);
    bool CloseModule(int index);
    bool CloseProject();
    void SaveProjectFile();
    void WriteSettings();
    void OpenRecent(int n);

    bool CompileNow(compiler::Mode mode);
    void ShowError(const compiler::Result& r);
    void RunProgram(bool step);
    void Play();
    void StartInterpreter(const std::string& program, bool call, bool step);
    void SendToProgram(const std::optional<RunSession::Message>& m);
    void BusReadable();
    void OnStopped(int line);
    void OnEnded();
    void FindCommand(bool replace);
    void FindLine();
    void DeleteFile();
    void Print();
    void ContextHelp(bool again);
    void ShowHelpTopic(const std::string& word);
    void RunDemo(const std::string& path);
    bool PictureTool();
    QString ToolPath(const QString& name) const;
    void Preview(bool movie);
    void ApplyColours();
    std::string CompileSource() const;
    QString Text(int id) const;

    std::string settings_path_;
    IdeSettings settings_;
    EditorShared shared_;
    std::vector<Module> modules_;
    int current_ = -1;
    std::string project_;  // project file, empty without a project
    EditorView* view_ = nullptr;
    ModuleTabs* tabs_ = nullptr;
    QLabel* status_[4] = {};
    QString error_status_;
    TextPos error_at_;
    uint64_t error_edits_ = 0;
    std::map<int, QAction*> actions_;
    CompileBox* compile_box_ = nullptr;
    bool compiling_ = false;
    uint64_t compiled_edits_ = ~0ull;  // sum of module edits at the last run compilation
    compiler::Result last_result_;
    bool have_error_ = false;
    int begin_line_ = 0;
    SearchOptions last_search_;
    std::string last_help_word_;
    platform::MessageBus bus_;
    QSocketNotifier* bus_notifier_ = nullptr;
    RunSession session_;
    bool minimised_for_run_ = false;
    QString sounds_folder_, movies_folder_;
    QPointer<QProcess> movie_preview_;
    // The picture tool library, bound on first use by ordinal.
    void* piclib_ = nullptr;
    bool piclib_tried_ = false;
    int32_t (*show_buffer_)(void*) = nullptr;
    int32_t (*show_picture_)(void*) = nullptr;
    int32_t (*set_ini_path_)(const uint8_t*) = nullptr;
    int32_t (*get_ini_path_)(uint8_t*, int32_t) = nullptr;
    uint64_t EditsSum() const;
};

// The toolbar's strip of eighteen 32 x 32 pictures, side by side in button order.
QPixmap ToolbarStrip();

}  // namespace korvel::ide
