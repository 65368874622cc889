// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/App.h"
#include "app/FileTypes.h"
#include "app/Window1.h"
#include "platform/QtSerialPort.h"
#include "seams/FileSizeSignal.h"
#include "widgets/QtDialogs.h"

int main(int argc, char** argv) {
    platform::ignoreFileSizeSignal();
    FileTypes::pTextPlain();
    App app(argc, argv);
    QtSerialSystem serialSystem;
    QtDialogs dialogs;
    Window1 window(serialSystem, dialogs);
    window.show();
    return app.exec();
}
