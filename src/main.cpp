// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/App.h"
#include "app/FileTypes.h"
#include "app/Window1.h"
#include "platform/QtSerialPort.h"
#include "seams/FileSizeSignal.h"
#include "widgets/QtDialogs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kHelp[] = "Usage: quorvane [--help | --version]\n"
                         "\n"
                         "Watches the traffic and handshake lines of an RS-232 link through two\n"
                         "serial ports tapped onto it (J4 and J5 in the window). Saved captures\n"
                         "convert to pcap, VCD and CSV with quorvane-export.\n"
                         "\n"
                         "The window takes no other arguments; the options every Qt program\n"
                         "understands, such as -platform, are read by the toolkit.\n"
                         "See quorvane(1).\n";

// Prints a text for --help or --version; 0 when it was written, 1 (with the reason on the
// standard error) when not.
int print(const char* text) {
    if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "quorvane: standard output could not be written: %s\n",
                     std::strerror(errno));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Answered before the application object exists, which needs a display: a terminal without
    // one, a package check or a script can still ask.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0)
            return print("quorvane " QUORVANE_VERSION "\n");
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return print(kHelp);
    }
    platform::ignoreFileSizeSignal();
    FileTypes::pTextPlain();
    App app(argc, argv);
    app.setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
    QtSerialSystem serialSystem;
    QtDialogs dialogs;
    Window1 window(serialSystem, dialogs);
    window.show();
    return app.exec();
}
