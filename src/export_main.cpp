// SPDX-License-Identifier: GPL-3.0-or-later
// quorvane-export: converts a capture file to pcap, VCD, CSV or a summary.
#include "export/Command.h"
#include "seams/FileSizeSignal.h"

#include <QCoreApplication>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A standard stream the program was started without (`>&-`) is held by /dev/null opened the
// other way round. Otherwise the next file opened (Qt's own, or the output) would get its number
// and the export would go into it; this way a write to a closed standard output fails with
// EBADF and is reported like any other failed write.
void holdClosedStandardStreams() {
    const int wrongWay[] = {O_WRONLY, O_RDONLY, O_RDONLY};
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1)
            continue;
        const int held = ::open("/dev/null", wrongWay[fd] | O_CLOEXEC);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    holdClosedStandardStreams();
    platform::ignoreFileSizeSignal();
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return exporter::runCommand(arguments);
}
