// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>

// The application object: the event loop and the shared menu bar.
class App : public QApplication {
    Q_OBJECT
public:
    App(int& argc, char** argv);
};
