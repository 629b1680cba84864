// The C exports over the tool's windows and state.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <algorithm>
#include <cstring>

#include "common/counted_string.h"
#include "piclib/krvpic4.h"
#include "piclib/tool.h"
#include "platform/paths.h"
#include "platform/tempdir.h"

namespace korvel::piclib {

namespace {

// The caller's application when it has one; ours, kept for the rest of the process,
// when the caller is not a Qt program. Null for a Qt program without widgets.
QApplication* Application() {
    if (QCoreApplication* app = QCoreApplication::instance())
        return qobject_cast<QApplication*>(app);
    static int argc = 1;
    static char name[] = "krvpic4";
    static char* argv[] = {name, nullptr};
    auto* app = new QApplication(argc, argv);
    // Our viewer closing must not end an event loop the caller might run later.
    app->setQuitOnLastWindowClosed(false);
    return app;
}

// Set while SHOWPICTURE or SHOWBUFFER runs, whatever way it returns.
class BusyScope {
  public:
    BusyScope() { Tool().busy = true; }
    ~BusyScope() { Tool().busy = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
};

// A second call while the tool is busy only brings the viewer to the front.
bool AlreadyBusy() {
    ToolState& tool = Tool();
    if (!tool.busy) return false;
    if (tool.viewer) {
        tool.viewer->show();
        tool.viewer->raise();
        tool.viewer->activateWindow();
    }
    return true;
}

// Shows the picture and returns once its viewer closes.
void View(QWidget* parent, const QString& host_path, const QString& title) {
    ToolState& tool = Tool();
    ShownPicture picture = LoadShown(host_path);
    tool.last = picture.facts;
    if (!picture.shown()) return;
    auto* viewer =
        new ViewerWindow(std::move(picture), title,
                         platform::ToWindowsPath(host_path.toStdString()), tool.selection, parent);
    tool.viewer = viewer;
    QEventLoop loop;
    QObject::connect(viewer, &QObject::destroyed, &loop, &QEventLoop::quit);
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
    loop.exec();
}

}  // namespace

}  // namespace korvel::piclib

using namespace korvel;
using namespace korvel::piclib;

extern "C" {

int32_t SHOWBUFFER(void* parent) {
    if (AlreadyBusy()) return 0;
    if (!Application()) return -1;
    BusyScope busy;
    const std::string& temp = platform::TempDir();
    if (temp.empty()) return 0;
    View(static_cast<QWidget*>(parent), QString::fromStdString(temp + "BUFFER.TMP"),
         " Background buffer ");
    return 0;
}

int32_t SHOWPICTURE(void* parent) {
    if (AlreadyBusy()) return 0;
    if (!Application()) return -1;
    BusyScope busy;
    ToolState& tool = Tool();
    const std::string start = platform::MapPath(tool.ini_directory);
    QString chosen;
    {
        FileSelector selector(static_cast<QWidget*>(parent), QString::fromStdString(start));
        if (selector.exec() != QDialog::Accepted || selector.selectedFiles().isEmpty()) return 0;
        chosen = selector.selectedFiles().first();
    }
    tool.ini_directory = IniDirectory(platform::ToWindowsPath(chosen.toStdString()));
    View(static_cast<QWidget*>(parent), chosen, QDir::toNativeSeparators(chosen));
    return 0;
}

int32_t SETINIPATH(const uint8_t* path) {
    const std::string_view text =
        path ? std::string_view(reinterpret_cast<const char*>(path + 1), path[0])
             : std::string_view();
    Tool().ini_directory = IniDirectory(text);
    return 0;
}

int32_t GETPICPIX(void) {
    return Tool().last.width;
}
int32_t GETPICLINES(void) {
    return Tool().last.height;
}
int32_t GETPICAUFLSG(void) {
    return Tool().last.depth;
}
int32_t GETPICTYP(void) {
    return Tool().last.type;
}
int32_t GETPICFLEN(void) {
    return Tool().last.length;
}

int32_t GETINIPATH(uint8_t* out, int32_t max_length) {
    if (!out) return 0;
    const std::string& dir = Tool().ini_directory;
    const size_t n = std::min(
        {dir.size(), CountedString::kMaxLength, static_cast<size_t>(std::max(max_length, 0))});
    out[0] = static_cast<uint8_t>(n);
    std::memcpy(out + 1, dir.data(), n);
    return static_cast<int32_t>(n);
}

int32_t GETPOINTLO(KrvPicPoint* out) {
    if (!out) return 0;
    const Point p = Tool().selection.lo();
    *out = {p.x, p.y};
    return 0;
}

int32_t GETPOINTRU(KrvPicPoint* out) {
    if (!out) return 0;
    const Point p = Tool().selection.ru();
    *out = {p.x, p.y};
    return 0;
}

int32_t SORTPAL(void) {
    return 0;
}

}  // extern "C"
