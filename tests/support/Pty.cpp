// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Pty.h"

#include "platform/QtSerialPort.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// On any failure m_master stays -1 and the slave path stays empty, which isValid reports. The
// descriptor is closed if granting, unlocking or naming fails, so none is left open.
Pty::Pty() {
    // Not inherited by the programs a test starts, so that closing the master ends the link.
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    // ptsname_r: tests open ptys from more than one thread.
    char name[128];
    if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, name, sizeof name) != 0) {
        ::close(fd);
        return;
    }
    m_master = fd;
    m_slave = QString::fromLocal8Bit(name);
}

Pty::~Pty() {
    closeMaster();
}

void Pty::closeMaster() {
    if (m_master >= 0)
        ::close(m_master);
    // Reset after closing so that a second call, or the destructor after an explicit close, does
    // not close the number again.
    m_master = -1;
}

// Each round writes what is left. EAGAIN, EINTR or a zero-byte write waits up to 20 ms for room
// and tries again. Any other error ends the loop with the short count. stop is checked before
// every round.
qsizetype Pty::writeAll(const QByteArray& bytes, const std::atomic<bool>& stop) const {
    qsizetype done = 0;
    while (done < bytes.size() && !stop.load()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
        pollfd waitFor{m_master, POLLOUT, 0};
        ::poll(&waitFor, 1, 20);
    }
    return done;
}

qsizetype Pty::writeAll(const QByteArray& bytes) const {
    // A flag that is never set, so the write runs until every byte is written or an error stops
    // it.
    const std::atomic<bool> never{false};
    return writeAll(bytes, never);
}

qsizetype Pty::writePaced(const QByteArray& bytes, double bytesPerSecond,
                          const std::atomic<bool>& stop) const {
    QElapsedTimer clock;
    clock.start();
    qsizetype done = 0;
    while (done < bytes.size() && !stop.load()) {
        // The count allowed by now: at 1000 bytes per second after 250 ms, due is 250, capped at
        // the size. Only the difference is written; when nothing is due yet the thread sleeps 1
        // ms.
        const auto due =
            std::min(bytes.size(), qsizetype(double(clock.nsecsElapsed()) * 1e-9 * bytesPerSecond));
        if (due > done)
            done += writeAll(bytes.mid(done, due - done), stop);
        else
            ::usleep(1000);
    }
    return done;
}

// The master is non-blocking, so an empty read returns at once and the loop sleeps 1 ms. Each read
// takes up to 4096 bytes, so the result can exceed count.
QByteArray Pty::read(qsizetype count, int timeoutMs) const {
    QByteArray result;
    QDeadlineTimer deadline(timeoutMs);
    char chunk[4096];
    while (result.size() < count && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const ssize_t n = ::read(m_master, chunk, sizeof chunk);
        if (n > 0)
            result.append(chunk, n);
        else
            ::usleep(1000);
    }
    return result;
}

// Each call makes a new port over the real serial port class; names decides which slave paths it
// is offered.
SerialPort* PtySerialSystem::createPort(QObject* parent) {
    return new QtSerialPort(parent);
}
