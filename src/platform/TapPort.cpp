// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/TapPort.h"

#include "platform/DriverRate.h"
#include "platform/LineWatcher.h"
#include "platform/PortHolders.h"
#include "seams/SerialPort.h"
#include "seams/SystemText.h"

#include <QThread>
#include <atomic>
#include <cerrno>
#include <cstring>

#if defined(Q_OS_LINUX)
// The kernel's termios2 carries the rate as a number; it cannot share a translation unit with
// the C library's <termios.h>.
#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

int fromTiocm(int bits) {
#if defined(Q_OS_LINUX)
    return ((bits & TIOCM_CTS) ? SerialPort::kCts : 0) |
           ((bits & TIOCM_DSR) ? SerialPort::kDsr : 0) |
           ((bits & TIOCM_CD) ? SerialPort::kDcd : 0) | ((bits & TIOCM_RI) ? SerialPort::kRi : 0);
#else
    Q_UNUSED(bits);
    return 0;
#endif
}

QString systemReason(int error) {
    return systemText(error);
}

} // namespace

QString TapPort::devicePath(const QString& name) {
    return name.contains(u'/') ? name : QStringLiteral("/dev/") + name;
}

#if defined(Q_OS_LINUX)

struct TapPort::Found {
    termios2 settings{};
    // The low-latency flag was set by the recorder: cleared again at the close.
    bool clearLowLatency = false;
};

namespace {

// The ports open now with the settings they were found with, for a signal handler: fixed slots,
// each claimed before it is written and published by its descriptor.
struct HeldPort {
    std::atomic<bool> claimed{false};
    std::atomic<int> fd{-1};
    termios2 settings{};
    std::atomic<bool> clearLowLatency{false};
};
HeldPort g_held[16];

void hold(int fd, const termios2& settings) {
    for (HeldPort& slot : g_held) {
        bool expected = false;
        if (slot.claimed.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
            slot.settings = settings;
            slot.clearLowLatency.store(false, std::memory_order_relaxed);
            slot.fd.store(fd, std::memory_order_release);
            return;
        }
    }
}

// The port's slot: its low-latency flag is the recorder's, to be cleared.
void holdLowLatency(int fd) {
    for (HeldPort& slot : g_held) {
        if (slot.fd.load(std::memory_order_acquire) == fd) {
            slot.clearLowLatency.store(true, std::memory_order_release);
            return;
        }
    }
}

// Clears the low-latency flag (system calls only: a signal handler calls it). The other flags
// stay as they are now.
void clearLowLatency(int fd) {
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) == -1 || !(serial.flags & ASYNC_LOW_LATENCY))
        return;
    serial.flags &= ~int(ASYNC_LOW_LATENCY);
    ::ioctl(fd, TIOCSSERIAL, &serial);
}

void release(int fd) {
    for (HeldPort& slot : g_held) {
        int expected = fd;
        if (slot.fd.compare_exchange_strong(expected, -1, std::memory_order_acq_rel)) {
            slot.claimed.store(false, std::memory_order_release);
            return;
        }
    }
}

} // namespace

void TapPort::giveBackAllForSignal() {
    for (HeldPort& slot : g_held) {
        const int fd = slot.fd.load(std::memory_order_acquire);
        if (fd < 0)
            continue;
        ::ioctl(fd, TCFLSH, TCIFLUSH);
        ::ioctl(fd, TCSETS2, &slot.settings);
        if (slot.clearLowLatency.load(std::memory_order_acquire))
            clearLowLatency(fd);
        ::ioctl(fd, TIOCNXCL);
    }
}

TapPort::TapPort() = default;

std::unique_ptr<TapPort> TapPort::open(const QString& name, const TapSettings& settings,
                                       InputHandler onInputs, QString* reason) {
    std::unique_ptr<TapPort> port(new TapPort);
    port->m_path = devicePath(name);
    auto failed = [&](const QString& why) {
        if (reason)
            *reason = why;
        return nullptr;
    };
    port->m_fd = ::open(port->m_path.toLocal8Bit().constData(),
                        O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port->m_fd < 0) {
        const int error = errno;
        // A terminal whose exclusive flag is set refuses every opening but root's with EBUSY.
        if (error == EBUSY)
            return failed(systemReason(error) + QStringLiteral(": ") +
                          heldExclusively(port->m_path));
        return failed(systemReason(error));
    }
    const int fd = port->m_fd;
    if (!::isatty(fd))
        return failed(QStringLiteral("not a serial port"));

    // Nothing of the port changes before it is known to be free. Root's opening passes the
    // exclusive flag: it is read. A kernel without TIOCGEXCL (before 3.8) cannot tell.
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0)
        return failed(heldExclusively(port->m_path));
    // The lock other serial programs take and honour, root's too. A file system without locks
    // is no reason to refuse.
    if (::flock(fd, LOCK_EX | LOCK_NB) == -1 && errno == EWOULDBLOCK)
        return failed(heldByLock(port->m_path));
    auto found = std::make_unique<Found>();
    if (::ioctl(fd, TCGETS2, &found->settings) == -1)
        return failed(systemReason(errno));
    // From here on the destructor puts the port back, and so does a signal that ends the program.
    hold(fd, found->settings);
    port->m_found = std::move(found);
    if (::ioctl(fd, TIOCEXCL) == -1)
        return failed(systemReason(errno));
    if (!port->retune(settings, reason))
        return nullptr;

    port->m_watcher = std::make_unique<LineWatcher>(
        fd, [handler = std::move(onInputs)](int, int moved, int levels) {
            if (handler)
                handler(fromTiocm(levels), fromTiocm(moved));
        });
    // The levels at the start belong in the first record, and the watcher reports only changes
    // from its first look: wait for that look (a USB round trip; longer only on a machine so
    // busy that the thread has not run yet).
    for (int i = 0; i < 10000 && port->m_watcher->state() == LineWatcher::State::Starting; ++i)
        QThread::usleep(200);
    return port;
}

bool TapPort::retune(const TapSettings& settings, QString* reason) {
    const int fd = m_fd;
    auto failed = [&](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    termios2 tio{};
    if (::ioctl(fd, TCGETS2, &tio) == -1)
        return failed(systemReason(errno));
    tio.c_iflag = INPCK | PARMRK;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    tio.c_cflag &= ~(CBAUD | CIBAUD | CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL | CMSPAR);
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT) | CLOCAL | CREAD;
    const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= sizes[qBound(5, settings.dataBits, 8) - 5];
    if (settings.parity != 'N')
        tio.c_cflag |= PARENB | (settings.parity == 'O' ? PARODD : 0);
    if (settings.stopBits == 2)
        tio.c_cflag |= CSTOPB;
    tio.c_ispeed = tio.c_ospeed = speed_t(settings.baud);
    for (cc_t& c : tio.c_cc)
        c = 0;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::ioctl(fd, TCSETS2, &tio) == -1)
        return failed(systemReason(errno));
    // Drivers do not fail a rate they cannot do, they change it: the rate is what runs.
    const qint32 effective = driverRate(fd);
    if (effective > 0 && !rateWithinTolerance(effective, settings.baud))
        return failed(QStringLiteral("the driver runs it at %1 bit/s, not %2")
                          .arg(effective)
                          .arg(settings.baud));
    m_rate = effective > 0 ? effective : settings.baud;
    // What arrived before is not part of what follows.
    ::ioctl(fd, TCFLSH, TCIFLUSH);
    return true;
}

bool TapPort::lowerLatency(QString* reason) {
    auto failed = [&](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    serial_struct serial{};
    if (::ioctl(m_fd, TIOCGSERIAL, &serial) == -1)
        return failed(errno == ENOTTY || errno == EINVAL
                          ? QStringLiteral("the driver has no latency setting")
                          : systemReason(errno));
    if (serial.flags & ASYNC_LOW_LATENCY)
        return true;
    // Only the flag changes; the rest goes back as it was read (which a plain user may write).
    serial.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(m_fd, TIOCSSERIAL, &serial) == -1)
        return failed(errno == ENOTTY || errno == EINVAL
                          ? QStringLiteral("the driver has no latency setting")
                          : systemReason(errno));
    // The flag is the recorder's to clear from here on, even if the driver did not keep it.
    m_found->clearLowLatency = true;
    holdLowLatency(m_fd);
    // Drivers without their own flags take them and keep nothing (the USB serial core answers
    // for them): read back.
    if (::ioctl(m_fd, TIOCGSERIAL, &serial) == -1 || !(serial.flags & ASYNC_LOW_LATENCY))
        return failed(QStringLiteral("the driver keeps no low-latency flag"));
    return true;
}

TapPort::~TapPort() {
    // The watcher uses the descriptor: it ends before the descriptor closes.
    if (m_watcher)
        m_watcher->stop();
    m_watcher.reset();
    if (m_fd < 0)
        return;
    if (m_found) {
        release(m_fd);
        // The port as it was found, before anyone else may open it: what arrived at the
        // recorder's settings is no one else's, the settings back, then the flag. On a device
        // that went away these fail, and there is nothing to put back.
        ::ioctl(m_fd, TCFLSH, TCIFLUSH);
        ::ioctl(m_fd, TCSETS2, &m_found->settings);
        if (m_found->clearLowLatency)
            clearLowLatency(m_fd);
        // A port found exclusive was refused: the flag is the recorder's own.
        ::ioctl(m_fd, TIOCNXCL);
    }
    // The close releases the lock.
    ::close(m_fd);
}

qsizetype TapPort::read(char* buffer, qsizetype size) {
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, size_t(size));
        if (n > 0)
            return n;
        if (n == 0) {
            // A hung-up terminal reads as the end of the file.
            errno = ENXIO;
            return -1;
        }
        if (errno == EINTR)
            continue;
        return errno == EAGAIN ? 0 : -1;
    }
}

bool TapPort::counts(ErrorCounts& counts) const {
    serial_icounter_struct icount{};
    if (::ioctl(m_fd, TIOCGICOUNT, &icount) == -1)
        return false;
    counts = {quint32(icount.frame), quint32(icount.parity), quint32(icount.brk),
              quint32(icount.overrun), quint32(icount.buf_overrun)};
    return true;
}

int TapPort::inputs() const {
    return m_watcher ? fromTiocm(m_watcher->levels()) : 0;
}

bool TapPort::watcherGone() const {
    return m_watcher && m_watcher->state() == LineWatcher::State::Gone;
}

#else

std::unique_ptr<TapPort> TapPort::open(const QString&, const TapSettings&, InputHandler,
                                       QString* reason) {
    if (reason)
        *reason = QStringLiteral("recording needs Linux");
    return nullptr;
}
struct TapPort::Found {};
TapPort::TapPort() = default;
void TapPort::giveBackAllForSignal() {}
TapPort::~TapPort() = default;
bool TapPort::retune(const TapSettings&, QString* reason) {
    if (reason)
        *reason = QStringLiteral("recording needs Linux");
    return false;
}
bool TapPort::lowerLatency(QString* reason) {
    if (reason)
        *reason = QStringLiteral("recording needs Linux");
    return false;
}
qsizetype TapPort::read(char*, qsizetype) {
    return -1;
}
bool TapPort::counts(ErrorCounts&) const {
    return false;
}
int TapPort::inputs() const {
    return 0;
}
bool TapPort::watcherGone() const {
    return false;
}

#endif

} // namespace platform
