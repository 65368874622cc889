// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <sys/types.h>

// Models of the Linux drivers of common serial adapters, put in front of pseudo-terminals.
//
// A pty reports no modem lines and takes any rate. A program (test or benchmark) that links the
// object library `quorvane_adapter_models` gets its own `ioctl`, which takes precedence over the
// C library's for the program and for Qt alike: for a pty slave registered as an EmulatedPort it
// answers TIOCMGET, TIOCGICOUNT and TIOCMIWAIT as the model's driver would, at the model's cost,
// and reports through TCGETS2 the rate the model's driver would run at. Every other descriptor
// and request goes to the C library unchanged.
namespace adapters {

struct Model {
    QString name;
    // Time one TIOCMGET takes, in microseconds (a USB control transfer takes about 1000).
    int levelReadMicros = 0;
    // TIOCMIWAIT waits on line changes; otherwise it fails with ENOTTY at once.
    bool waitsOnLines = false;
    // TIOCGICOUNT reports transition counters; otherwise it fails with ENOTTY.
    bool countsTransitions = false;
    // Rates below minRate are raised to it, rates above maxRate lowered to it; the others are
    // rounded to clock / divisor, the divisor a whole number of 1/divisorSteps.
    unsigned minRate = 1;
    unsigned maxRate = 0;
    unsigned clock = 0;
    unsigned divisorSteps = 1;

    // The rate the driver runs at when asked for requested.
    unsigned effectiveRate(unsigned requested) const;
};

// "FTDI", "CP210x", "PL2303", "UART".
QStringList modelNames();
// The model of that name; qFatal for an unknown name.
const Model& model(const QString& name);

// One pty slave seen through a model: the far end of the link sets its modem lines.
class EmulatedPort {
public:
    EmulatedPort(const QString& slavePath, const Model& model);
    ~EmulatedPort();
    EmulatedPort(const EmulatedPort&) = delete;
    EmulatedPort& operator=(const EmulatedPort&) = delete;

    // Sets a TIOCM_* input line, counting a transition when its level changes (RI counts only
    // its rising edges, as the drivers do).
    void set(int line, bool asserted);
    // Sets several lines at once, as one change.
    void setLines(int bits);
    // A pulse over before anyone could read the level: up and down again, both counted.
    void pulse(int line);
    // The device goes away: TIOCMGET and TIOCMIWAIT fail with EIO, a wait returns at once.
    void unplug();
    // Threads blocked in TIOCMIWAIT on this port right now.
    int waiters() const;
    // TIOCMGET calls answered for this port so far.
    int levelReads() const;

private:
    dev_t m_device;
};

// System calls the program made, counted from the first EmulatedPort on.
enum class Call { Tiocmget, Tiocmiwait, Tiocgicount, AnyIoctl, Read };
// All threads, or only the thread that made the first EmulatedPort (the UI thread).
enum class Thread { Any, Ui };
std::uint64_t callCount(Call call, Thread thread = Thread::Any);

} // namespace adapters
