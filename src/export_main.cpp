// SPDX-License-Identifier: GPL-3.0-or-later
// quorvane-export: converts a capture file to pcap, VCD, CSV or a summary.
#include "export/Command.h"
#include "seams/FileSizeSignal.h"
#include "seams/OutputFile.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    // A closed standard output fails its writes (EBADF) instead of lending its number to the
    // next file opened.
    platform::holdClosedStandardStreams();
    platform::ignoreFileSizeSignal();
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return exporter::runCommand(arguments);
}
