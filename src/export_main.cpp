// SPDX-License-Identifier: GPL-3.0-or-later
// quorvane-export: converts a capture file to pcap, VCD, CSV or a summary.
#include "export/Command.h"
#include "seams/FileSizeSignal.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    platform::ignoreFileSizeSignal();
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return exporter::runCommand(arguments);
}
