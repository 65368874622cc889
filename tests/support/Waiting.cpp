// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Waiting.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <unistd.h>

// A condition that already holds returns true without sleeping. After the deadline it returns
// false without a last check.
bool waitFor(const std::function<bool()>& condition, int ms) {
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(2);
    }
    return true;
}

// Stops at the first read that gives 0 or an error. On a blocking descriptor it waits for more.
void readWhatIsThere(int fd, QByteArray& into) {
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        into.append(buffer, n);
}

// Closing standard input lets a program that reads to the end of its input finish. Output is read
// after the wait, so a program still running at the timeout gives only what it wrote so far.
Run finish(QProcess& process, int timeoutMs) {
    process.closeWriteChannel();
    process.waitForFinished(timeoutMs);
    Run r;
    r.crashed = process.exitStatus() != QProcess::NormalExit;
    r.status = process.exitCode();
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    return r;
}
