// exebind: binds a compiled Korvel ZQ program to a run-only interpreter, giving a
// stand-alone executable or a screen saver.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#ifdef KORVEL_EXEBIND_WINDOW
#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include "exebind/window.h"
#endif

#include "common/codepage.h"
#include "common/version.h"
#include "exebind/exebind.h"
#include "progfile/writer.h"

namespace {

// Help text printed for --help on standard output and after a usage error on standard error. The
// exit codes it lists match the returns in main: 0 on success, 1 for a refused or failed build, 2
// for usage errors.
const char kUsage[] =
    "Usage: exebind [options] PROGRAM.KV4\n"
    "       exebind [--gui] [PROGRAM.KV4]\n"
    "Binds a compiled Korvel ZQ program into a stand-alone executable. Without a\n"
    "program, or with --gui, the builder's window opens (one per user: a second start\n"
    "hands its program to the window already open).\n"
    "\n"
    "Options:\n"
    "  --info          show the program's header properties and remarks; build nothing\n"
    "  --saver         build a screen saver (PROGRAM.scr) on the korsaver stub\n"
    "  --name=TEXT     screen saver name, 32 characters at most\n"
    "                  (default \"Korvel Screen Saver\")\n"
    "  --stub=FILE     the stub to copy (default: kor4stub or korsaver beside exebind)\n"
    "  -o FILE         the output file (default: PROGRAM without extension, or\n"
    "                  PROGRAM.scr with --saver)\n"
    "  --icon=FILE     a 32x32 16-colour .ICO for the program's window (default: the\n"
    "                  icon the project's .KVP names)\n"
    "  --desktop       also write OUTPUT.desktop and OUTPUT.png (the launcher entry and\n"
    "                  icon), or for --saver OUTPUT.xscreensaver and OUTPUT.desktop (the\n"
    "                  lines that register the saver with X11 screen-saver daemons)\n"
    "  --inet-library  copy libkrvinet2.so beside the output when the program uses\n"
    "                  the internet\n"
    "  --gui           open the window\n"
    "  --help          this text\n"
    "  --version       the version and build date\n"
    "\n"
    "Chain files and programs of other versions are refused. Exit code 0 when the\n"
    "file was built (or --info could read it), 1 when it was refused or failed, 2 on a\n"
    "usage error.\n";

// Set by OnInterrupt when SIGINT or SIGTERM arrives. Bind receives it through req.abort, so a
// Ctrl-C during binding reaches Bind as this flag instead of ending the process at once.
std::atomic<bool> g_abort{false};

// Only stores to the atomic flag, which keeps the handler to a single lock-free write.
void OnInterrupt(int) {
    g_abort = true;
}

// Paths for the stubs and the internet library are resolved next to the running exebind through
// the /proc/self/exe link. If that link cannot be read, the bare name is returned unchanged.
std::string Beside(const char* name) {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(name) : (self.parent_path() / name).string();
}

void PrintInfo(const korvel::exebind::Inspection& info) {
    // The header rows come first, then one line per bound resource. Each resource name is
    // converted from CP1252 to UTF-8 and printed with its size in a padded column. The remarks
    // follow, under the kRemarks heading, only when there are any.
    for (const auto& [label, value] : korvel::exebind::InfoRows(info)) {
        std::printf("%s  %s\n", label.c_str(), value.c_str());
    }
    for (const auto& e : info.resources.entries()) {
        std::string name = korvel::Cp1252ToUtf8(e.name);
        std::printf("  %-18s\t%u\n", name.c_str(), e.size);
    }
    if (!info.remarks.empty()) {
        std::printf("%s\n", korvel::exebind::kRemarks);
        for (const auto& r : info.remarks)
            std::printf("  %s\n", r.c_str());
    }
}

#ifdef KORVEL_EXEBIND_WINDOW
// The user id makes the instance name per user. Two users on one machine each get their own
// builder window and socket.
QString InstanceName() {
    return QString("EXEBIND-%1").arg(getuid());
}

int RunWindow(int argc, char** argv, const std::string& program) {
    QApplication app(argc, argv);
    app.setApplicationName("EXEBIND");
    // The program path is made absolute before anything else. It may be sent to a running instance
    // whose working directory differs from this one.
    const QString path =
        program.empty() ? QString()
                        : QFileInfo(QString::fromLocal8Bit(program.c_str())).absoluteFilePath();
    // One builder per user: a second start brings the first to the front with its program.
    {
        QLocalSocket socket;
        socket.connectToServer(InstanceName());
        // A 300 ms connect attempt decides whether a builder is already open. If one is, this
        // start sends a single line and exits with 0. With no program, that line is empty; the
        // receiver skips empty lines but still brings its window forward.
        if (socket.waitForConnected(300)) {
            socket.write((path + '\n').toUtf8());
            socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return 0;
        }
    }
    // Removes a socket left behind by an earlier instance that ended without closing it; otherwise
    // listen could fail on the stale name.
    QLocalServer::removeServer(InstanceName());
    QLocalServer server;
    // UserAccessOption limits connections to the same user, matching the per-user name.
    server.setSocketOptions(QLocalServer::UserAccessOption);
    server.listen(InstanceName());
    korvel::exebind::BuilderWindow window(Beside("kor4stub"), Beside("korsaver"));
    QObject::connect(&server, &QLocalServer::newConnection, &window, [&] {
        // Several clients may be pending at once, so all of them are taken in one go. Each gets
        // its own readyRead handler.
        while (QLocalSocket* client = server.nextPendingConnection()) {
            QObject::connect(client, &QLocalSocket::readyRead, &window, [client, &window] {
                while (client->canReadLine()) {
                    const QString line = QString::fromUtf8(client->readLine()).trimmed();
                    // Handed programs are dropped while a build runs, so an open request cannot
                    // replace the program under an active bind. The window is raised either way.
                    if (!line.isEmpty() && !window.building())
                        window.openProgram(line.toLocal8Bit().toStdString());
                }
                window.showNormal();
                window.raise();
                window.activateWindow();
            });
            // Each client socket deletes itself once the sender disconnects, so finished
            // connections are not kept.
            QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        }
    });
    window.show();
    // The program from the command line is opened only after the window is shown, using the
    // absolute path computed above.
    if (!program.empty()) window.openProgram(path.toLocal8Bit().toStdString());
    return app.exec();
}
#endif

}  // namespace

int main(int argc, char** argv) {
    using namespace korvel::exebind;
    // Starting with no arguments at all means the window, the same as --gui.
    bool info_only = false, saver = false, gui = argc == 1, desktop = false, inet = false;
    std::string program, stub, output, name, icon;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--version") {
            std::fputs(korvel::VersionText("exebind").c_str(), stdout);
            return 0;
        } else if (a == "--info") {
            info_only = true;
        } else if (a == "--gui") {
            gui = true;
        } else if (a == "--desktop") {
            desktop = true;
        } else if (a == "--inet-library") {
            inet = true;
        } else if (a.rfind("--icon=", 0) == 0) {
            icon = a.substr(7);
        } else if (a == "--saver") {
            saver = true;
        } else if (a.rfind("--name=", 0) == 0) {
            // The name is converted to CP1252 here, so the kMaxSaverName check below measures the
            // converted text, not the UTF-8 argument.
            name = korvel::Utf8ToCp1252(a.substr(7));
        } else if (a.rfind("--stub=", 0) == 0) {
            stub = a.substr(7);
        } else if (a == "-o" && i + 1 < argc) {
            output = argv[++i];
        } else if (a.rfind("-", 0) == 0 || !program.empty()) {
            std::fprintf(stderr, "exebind: unexpected argument %s\n%s", a.c_str(), kUsage);
            return 2;
        } else {
            program = a;
        }
    }
    // --gui wins over every other option. In the window, only the program name from the command
    // line is used.
    if (gui) {
#ifdef KORVEL_EXEBIND_WINDOW
        return RunWindow(argc, argv, program);
#else
        std::fputs("exebind: this build has no window (Qt 6 was missing)\n", stderr);
        return 2;
#endif
    }
    if (program.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (name.size() > kMaxSaverName) {
        std::fprintf(stderr, "exebind: the screen saver name has more than %zu characters\n",
                     kMaxSaverName);
        return 2;
    }

    Inspection info = InspectProgram(program);
    // The project line is printed before the error check, so a file error still shows which file
    // it came from.
    std::printf(" Project: %s\n", program.c_str());
    if (info.file_error) {
        std::fprintf(stderr, "File error: %s\n", FileErrorText(info.file_error).c_str());
        return 1;
    }
    PrintInfo(info);
    // --info succeeds when the file could be read as a compilation, even when it could not be
    // linked.
    if (info_only) return info.compilation ? 0 : 1;
    // The info rows and remarks have already been printed by this point, so a refusal returns 1
    // with no further message.
    if (!info.linkable) return 1;

    const Target target = saver ? Target::kScreenSaver : Target::kExecutable;
    BindRequest req;
    req.program_path = program;
    req.stub_path = stub.empty() ? Beside(saver ? "korsaver" : "kor4stub") : stub;
    req.output_path = output.empty() ? DefaultOutputPath(program, target) : output;
    req.target = target;
    req.saver_name = name;
    // The project's icon unless one is named; a named one is remembered for the project.
    const std::string icon_path = icon.empty() ? ProjectIconPath(program) : icon;
    if (!icon_path.empty()) {
        IconCheck check = LoadIconFile(icon_path);
        if (check.error != kIconOk) {
            // check.file_error chooses between a file-system message and an icon-format message
            // for the same error code.
            std::fprintf(
                stderr, "File error: %s: %s\n", icon_path.c_str(),
                (check.file_error ? FileErrorText(check.error) : IconErrorText(check.error))
                    .c_str());
            return 1;
        }
        req.icon_image = std::move(check.image);
        // Only an icon named on the command line is written back to the project, and only for
        // executables. Saver builds never change the project.
        if (!icon.empty() && target == Target::kExecutable) WriteProjectIcon(program, icon);
    }
    req.abort = &g_abort;
    req.free_space = korvel::progfile::FreeSpaceOf;
    req.status = [](const std::string& s) { std::printf("%s\n", s.c_str()); };
    // The handlers are installed just before Bind, the only long step, so an interrupt during
    // binding reaches Bind through g_abort.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    BindResult r = Bind(req, info);
    if (!r.ok) {
        if (r.file_error) {
            std::fprintf(stderr, "File error: %s\n", r.message.c_str());
        } else {
            std::fprintf(stderr, " Error : %s\n", r.message.c_str());
        }
        return 1;
    }
    // Holds the file error code of the optional extra files; 0 means no error so far.
    uint32_t extra = 0;
    if (desktop) {
        // A saver's title is its CP1252 name, or kDefaultSaverName, turned back into UTF-8. An
        // executable's title is its output file name, e.g. "game" for output "dir/game".
        const std::string title =
            saver ? korvel::Cp1252ToUtf8(name.empty() ? kDefaultSaverName : name)
                  : std::filesystem::path(req.output_path).filename().string();
        extra = saver ? WriteSaverRegistration(req.output_path, title)
                      : WriteDesktopFiles(req.output_path, title);
    }
    // The internet library is copied only if the desktop files did not fail, --inet-library was
    // given, and the file's header marks the program as using the internet.
    if (!extra && inet && info.korv_magic && info.header.uses_internet) {
        extra = CopyBeside(req.output_path, Beside(kInternetLibrary));
    }
    if (extra) {
        std::fprintf(stderr, "File error: %s\n", FileErrorText(extra).c_str());
        return 1;
    }
    // On success, the output path is the last line on standard output.
    std::printf("%s\n", req.output_path.c_str());
    return 0;
}
