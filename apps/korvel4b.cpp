// korvel4b: the Korvel ZQ IDE.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>
#include <cstdio>
#include <cstring>

#include "ide/app/main_window.h"
#include "ide/session/settings.h"

namespace {

// Printed only for --help or -h. Unknown double-dash options print a one-line hint instead and
// exit with code 2.
const char kUsage[] =
    "Usage: korvel4b [options] [FILE.KVT | PROJECT.KVR ...]\n"
    "The Korvel ZQ IDE: edit, compile, run and step programs.\n"
    "\n"
    "A second start hands its files to the IDE already running and ends.\n"
    "Settings are kept in Korvel.ini in $XDG_CONFIG_HOME/korvel (~/.config/korvel).\n"
    "\n"
    "  --settings=FILE      use FILE instead of Korvel.ini\n"
    "  --new-instance       do not look for a running IDE\n"
    "  --help               this text\n"
    "  --version            the version\n";

// The user id in the name keeps one IDE per user rather than one per machine.
QString InstanceName() {
    return QString("korvel4b-%1").arg(getuid());
}

}  // namespace

int main(int argc, char** argv) {
    std::string settings;
    bool new_instance = false;
    QStringList files;
    // Every argument that does not start with two dashes is a file, made absolute here because it
    // may be handed to a running IDE with another working directory.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("korvel4b (Korvel ZQ IDE) 4.0");
            return 0;
        }
        if (std::strncmp(argv[i], "--settings=", 11) == 0) {
            settings = argv[i] + 11;
        } else if (std::strcmp(argv[i], "--new-instance") == 0) {
            new_instance = true;
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            std::fprintf(stderr, "korvel4b: unknown option %s (see --help)\n", argv[i]);
            return 2;
        } else {
            files << QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath();
        }
    }
    // QApplication is created only after the arguments are parsed, so --help, --version and option
    // errors return without starting Qt.
    QApplication app(argc, argv);
    app.setApplicationName("Korvel4B");
    // One IDE per user: a second start passes its files on, one per line.
    QLocalServer server;
    // With --new-instance, the server never listens, so the newConnection handler below is
    // connected but never fires.
    if (!new_instance) {
        QLocalSocket socket;
        socket.connectToServer(InstanceName());
        if (socket.waitForConnected(300)) {
            // All files go in one message, one per line, with a final newline so that the
            // receiver's canReadLine sees the last one too.
            socket.write((files.join('\n') + '\n').toUtf8());
            socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return 0;
        }
        // Clears a socket name left by an IDE that ended without closing it, so listen can take
        // the name.
        QLocalServer::removeServer(InstanceName());
        server.setSocketOptions(QLocalServer::UserAccessOption);
        server.listen(InstanceName());
    }
    korvel::ide::MainWindow window(settings.empty() ? korvel::ide::SettingsPath() : settings,
                                   files);
    QObject::connect(&server, &QLocalServer::newConnection, &window, [&] {
        while (QLocalSocket* client = server.nextPendingConnection()) {
            QObject::connect(client, &QLocalSocket::readyRead, &window, [client, &window] {
                // Returns until at least one full line has arrived; a message split across reads
                // is gathered by later readyRead signals.
                if (!client->canReadLine()) return;
                QStringList handed;
                while (client->canReadLine()) {
                    const QString line = QString::fromUtf8(client->readLine()).trimmed();
                    // Blank lines, including the lone newline sent when no files were named, are
                    // not added to the list.
                    if (!line.isEmpty()) handed << line;
                }
                window.OpenFiles(handed);
            });
            // Each client socket deletes itself once the sender disconnects.
            QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        }
    });
    window.show();
    window.activateWindow();
    return app.exec();
}
