// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/App.h"
#include "app/CommandLine.h"
#include "app/FileTypes.h"
#include "app/Window1.h"
#include "platform/QtSerialPort.h"
#include "seams/FileSizeSignal.h"
#include "seams/OutputFile.h"
#include "seams/SystemText.h"
#include "widgets/QtDialogs.h"

#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Until the application object exists, a fatal message from Qt means that no display could be
// opened (no platform plugin could start): that is said plainly, without the core dump.
bool g_applicationMade = false;
QtMessageHandler g_qtHandler = nullptr;

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg && !g_applicationMade) {
        const QByteArray where =
            qgetenv("WAYLAND_DISPLAY").isEmpty() ? qgetenv("DISPLAY") : qgetenv("WAYLAND_DISPLAY");
        if (where.isEmpty())
            std::fputs("quorvane: no display found; start Quorvane in a desktop session\n", stderr);
        else
            std::fprintf(stderr,
                         "quorvane: no display found: '%s' could not be opened; start Quorvane "
                         "in a desktop session\n",
                         where.constData());
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (g_qtHandler)
        g_qtHandler(type, context, text);
}

// Whether a display can be asked for at all: a desktop session names one, and so does a
// platform chosen by hand (QT_QPA_PLATFORM, -platform).
bool displayNamed(int argc, char** argv) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (!qgetenv(name).isEmpty())
            return true;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    }
    return false;
}

// Prints a text for --help or --version; 0 when it was written, 1 (with the reason on the
// standard error) when not.
int print(const char* text) {
    if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "quorvane: standard output could not be written: %s\n",
                     qPrintable(platform::systemText(errno)));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Answered before the application object exists, which needs a display: a terminal without
    // one, a package check or a script can still ask.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const app::WindowCommand early = app::readEarly(arguments);
    if (early.showVersion)
        return print("quorvane " QUORVANE_VERSION "\n");
    if (early.showHelp)
        return print(app::helpText().toLocal8Bit().constData());
    if (!displayNamed(argc, argv)) {
        std::fputs("quorvane: no display found (DISPLAY and WAYLAND_DISPLAY are unset); start "
                   "Quorvane in a desktop session\n",
                   stderr);
        return 1;
    }
    platform::ignoreFileSizeSignal();
    FileTypes::pTextPlain();
    g_qtHandler = qInstallMessageHandler(onQtMessage);
    App app(argc, argv);
    g_applicationMade = true;
    QStringList rest = QCoreApplication::arguments();
    rest.removeFirst();
    if (const QString error = app::usageError(rest); !error.isEmpty()) {
        std::fprintf(stderr, "quorvane: %s\nTry 'quorvane --help'.\n",
                     error.toLocal8Bit().constData());
        return 2;
    }
    app.setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
    QtSerialSystem serialSystem;
    QtDialogs dialogs;
    Window1 window(serialSystem, dialogs);
    window.show();
    return app.exec();
}
