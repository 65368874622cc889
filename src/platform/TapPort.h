// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "seams/SerialPort.h"

#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>

namespace platform {

class LineWatcher;

// How a tap port's line is framed and clocked.
struct TapSettings {
    qint32 baud = 9600;
    int dataBits = 8;
    char parity = 'N'; // 'N', 'E' or 'O'
    int stopBits = 1;
};

// One receiving port of a tap, read straight from its descriptor: the recorder needs what
// QSerialPort does not offer, the driver's error marks (PARMRK) and counters.
//
// The port is opened without becoming the controlling terminal and non-blocking. A port that
// another program holds is refused before anything of it changes: one whose exclusive flag is set
// (TIOCGEXCL; a plain user's opening already fails with EBUSY, root's does not) or whose advisory
// lock (flock) another opening holds; the message names the holders this user can see. Then the
// port takes the lock and the exclusive flag (as QSerialPort opens it: a second opening fails with
// EBUSY, and root's is refused by the check above), keeps the settings it had, and is set up in
// raw mode with the framing, the receiver on and modem control ignored (CLOCAL), no flow
// control, parity checked (INPCK) and every errored byte and break marked in the stream (PARMRK;
// IGNPAR, ISTRIP, IGNBRK, BRKINT clear). HUPCL is cleared so that a recording never drops DTR.
// The rate is set as a number (termios2, BOTHER) and read back from the driver; a driver that runs
// more than platform::kRateTolerancePercent away from it is refused.
//
// Closing gives the port back as it was found: the input that arrived is dropped, the settings it
// had are put back (HUPCL too: a last close then drops DTR as it would have without the
// recorder, whose opening raised it), the exclusive flag is cleared and the lock released.
//
// A LineWatcher keeps the four inputs current and reports their changes (level and transition
// counters) on its own thread, as the serial seam's line bits (SerialPort::kCts ...).
class TapPort {
public:
    using InputHandler = std::function<void(int levels, int moved)>;

    // The device a port name stands for: a path as it is, a bare name (as the window lists
    // Qt's ports, "ttyUSB0") under /dev.
    static QString devicePath(const QString& name);

    // Opens and sets up the port; nothing and a reason on failure.
    static std::unique_ptr<TapPort> open(const QString& name, const TapSettings& settings,
                                         InputHandler onInputs, QString* reason);
    // Sets the port to other settings, as open() does (the input that arrived is dropped);
    // false and a reason when that fails, the port's settings then undefined until the next
    // successful call.
    bool retune(const TapSettings& settings, QString* reason);
    // Asks the driver to hand received bytes over without waiting: the low-latency flag of the
    // port's serial flags (TIOCGSERIAL, TIOCSSERIAL; a plain user may set it). The FTDI driver then
    // runs its latency timer at 1 ms instead of 16 ms. True when the flag is set (it may have been
    // set already); false with the reason when the driver has no such flags, refuses them, or
    // takes them without keeping the flag (drivers that have no latency to lower). The flag is put
    // back as it was at the close, and by giveBackAllForSignal().
    bool lowerLatency(QString* reason);
    // Gives every open port back as it was found (settings, exclusive flag, low-latency flag),
    // for a signal handler that ends the program: async-signal-safe, system calls only. The ports
    // stay open.
    static void giveBackAllForSignal();
    ~TapPort();
    TapPort(const TapPort&) = delete;
    TapPort& operator=(const TapPort&) = delete;

    int descriptor() const { return m_fd; }
    const QString& path() const { return m_path; }
    qint32 rate() const { return m_rate; }

    // What read() returns: bytes read (> 0), 0 when none are waiting, -1 when the device is gone
    // (errno says why).
    qsizetype read(char* buffer, qsizetype size);
    // The driver's counters; false when it keeps none (PL2303, a pseudo-terminal).
    bool counts(ErrorCounts& counts) const;
    // The inputs as last learned (bits as above).
    int inputs() const;
    // The watcher found the device failing (unplugged).
    bool watcherGone() const;

private:
    struct Found;
    TapPort();

    int m_fd = -1;
    std::unique_ptr<Found> m_found; // the settings the port had, put back at the close
    QString m_path;
    qint32 m_rate = 0;
    std::unique_ptr<LineWatcher> m_watcher;
};

} // namespace platform
