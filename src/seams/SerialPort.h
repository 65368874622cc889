// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// Levels of the four modem-status inputs of one port; true means asserted.
struct LineLevels {
    bool cts = false;
    bool dsr = false;
    bool dcd = false;
    bool ri = false;
    friend bool operator==(const LineLevels&, const LineLevels&) = default;
};

// The line-error and overrun counters a driver keeps (TIOCGICOUNT, struct
// serial_icounter_struct's fields), as the recorder reads them from its tap ports.
struct ErrorCounts {
    quint32 frame = 0;
    quint32 parity = 0;
    quint32 brk = 0;
    quint32 overrun = 0;
    quint32 bufOverrun = 0;
};

// Why a port failed. The numbers are the codes the user sees ("Couldn't open the device: 2"):
// QSerialPort's, which the real port reports unchanged, and 102 for a rate the driver refuses.
enum class SerialError : int {
    None = 0,
    DeviceNotFound = 1,
    Permission = 2, // no rights, or another program holds the port
    AlreadyOpen = 3,
    Write = 4,
    Read = 5,
    Resource = 6, // the device went away
    NotSerialPort = 7,
    Unknown = 8,
    Timeout = 9,
    NotOpen = 10,
    RateTooHigh = 102,
};

// The number the user is shown for an error.
constexpr int errorCode(SerialError error) {
    return static_cast<int>(error);
}

// One host serial port as the window uses it. The Qt-backed implementation wraps QSerialPort;
// tests use a scripted fake. Every notification is delivered on the UI thread.
class SerialPort : public QObject {
    Q_OBJECT
public:
    // Value of readByte() when no byte is waiting.
    static constexpr int kNoByte = 256;
    // Input lines, as bits of a watched-lines set and as entries of lineStateChanged's list.
    static constexpr int kCts = 1;
    static constexpr int kDsr = 2;
    static constexpr int kDcd = 4;
    static constexpr int kRi = 8;
    static constexpr int kAllLines = kCts | kDsr | kDcd | kRi;
    // The rate an opening falls back to when the driver refuses the rate set on the closed port.
    static constexpr qint32 kFallbackRate = 9600;
    // No serial hardware runs faster. A closed port stores any typed rate, so whatever sizes
    // something by a rate (a test pattern, an export's time axis) caps the rate at this first;
    // the command lines of both programs take no higher rate.
    static constexpr qint32 kFastestRate = 16000000;

    using QObject::QObject;

    // Whether two host port names (as given to setHostPort() or returned by hostPort()) name
    // the same device. A name that is not an absolute path stands for /dev/NAME. Two existing
    // character devices are the same when their device numbers are (a link, a second node),
    // other files when they are one file; a name that does not exist is compared by its path.
    static bool sameDevice(const QString& one, const QString& other);
    ~SerialPort() override = default;

    // The host port (a name from SerialSystem::portNames(), or a device path) used at the next
    // open().
    virtual void setHostPort(const QString& name) = 0;
    virtual QString hostPort() const = 0;
    // Opens the assigned port; on failure lastError() says why, and no notification is raised.
    // When the driver refuses the rate set while closed, the port opens at kFallbackRate and
    // raises errorOccurred with RateTooHigh.
    virtual bool open() = 0;
    // Harmless when the port is not open; reports nothing. Bytes not read yet are gone.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // On a closed port any rate is stored (open() applies it). On an open port a rate the
    // driver refuses (below 1, beyond the hardware) leaves the previous rate in force and raises
    // errorOccurred with RateTooHigh.
    virtual void setBaudRate(qint32 rate) = 0;
    virtual qint32 baudRate() const = 0;
    // Makes an open port use its current settings; does nothing on a closed port.
    virtual void reset() = 0;

    // The next waiting byte (0..255), or kNoByte when none is waiting or the port is closed.
    virtual int readByte() = 0;
    // Drops every byte that has arrived and not been read yet.
    virtual void discardInput();
    // Whether bytes that arrive are kept for readByte() (the default). A port that does not keep
    // them drops them as they come, so that its memory stays flat however long nobody reads it.
    virtual void setKeepInput(bool keep) = 0;
    // Sends the bytes out of an open port; a closed port drops them.
    virtual void write(const QByteArray& bytes) = 0;

    // Input levels as the port last learned them; all false for a closed port or a driver that
    // cannot report them. Cheap enough to call for every slot; never raises an error
    // notification.
    virtual LineLevels lineLevels() = 0;
    virtual SerialError lastError() const = 0;

    // The inputs (kCts | kDsr | ...) whose changes raise lineStateChanged while the port is
    // open; none at creation.
    virtual void setWatchedLines(int lines) { m_watchedLines = lines; }
    int watchedLines() const { return m_watchedLines; }

signals:
    // The port detected an error; lastError() says which. Not raised for failures that
    // the call itself reports (open()).
    void errorOccurred();
    // Input lines changed; the list names the changed lines and is informational only.
    void lineStateChanged(const QList<qint32>& changed);

private:
    int m_watchedLines = 0;
};

// The host's serial ports: enumeration and creation of port objects.
class SerialSystem {
public:
    virtual ~SerialSystem() = default;
    // Display names in a stable order; each one can be passed to SerialPort::setHostPort().
    virtual QStringList portNames() const = 0;
    // A new, closed port object with no host port assigned, owned by parent.
    virtual SerialPort* createPort(QObject* parent) = 0;
};
