// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/App.h"

#include "app/MenuBar1.h"

#include <QIcon>

App::App(int& argc, char** argv) : QApplication(argc, argv) {
    // The menu bar exists as long as the application does; the main window takes it.
    MenuBar1::shared();
    setApplicationName(QStringLiteral("Quorvane"));
    setApplicationDisplayName(QStringLiteral("Quorvane"));
    // The desktop entry, the AppStream id and the icon share one name. The icon comes from the
    // program itself, so the window and the task bar show it also when it runs from a build.
    setDesktopFileName(QStringLiteral("io.github.quorvane.quorvane"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/io.github.quorvane.quorvane.svg")));
    // Closing the main window, by its close box or by Quit, ends the program.
    setQuitOnLastWindowClosed(true);
}
