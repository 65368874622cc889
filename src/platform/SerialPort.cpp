/*
 * Gives the user-facing advice for a port that failed to open or was closed after an error, tells
 * whether two port names reach the same device, and supplies a default discardInput that drains
 * the port through readByte.
 */
#include "platform/SerialPort.h"

#include <QFileInfo>
#include <QSerialPort>

// The error codes of a port are QSerialPort's; the real port reports them unchanged.
QString SerialPort::openFailureHint(int code) {
    // Codes without advice here, such as a read or time-out error, give an empty string.
    switch (code) {
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("The device is not there. Plug the adapter back in and choose the "
                              "port again; restart Quorvane to read the list of ports anew.");
    case QSerialPort::PermissionError:
        return QStringLiteral(
            "You may not use this port, or another program holds it. On Debian the serial "
            "devices belong to the group \"dialout\": run \"sudo adduser $USER dialout\", then "
            "log out and in again. If you are in that group already, close the program that "
            "uses the port.");
    case QSerialPort::OpenError:
        return QStringLiteral("The port is open already: choose each port under J4 or J5 only "
                              "once.");
    case QSerialPort::UnsupportedOperationError:
        return QStringLiteral("This device is not a serial port.");
    default:
        return {};
    }
}

QString SerialPort::closedAfterErrorHint() {
    return QStringLiteral("The port has been closed, most often because its adapter was "
                          "unplugged. Plug it in and choose the port again.");
}

QString SerialPort::heldByOtherConnectorHint(const QString& connector) {
    return QStringLiteral("This port is already chosen under %1. Choose each port under J4 or J5 "
                          "only once.")
        .arg(connector);
}

// Names are compared after resolving symbolic links, so "/dev/ttyV0" linked to "/dev/pts/3" counts
// as the same device as "/dev/pts/3".
bool SerialPort::sameDevice(const QString& one, const QString& other) {
    // Plain names ("ttyUSB0") stand for devices in /dev.
    auto location = [](const QString& name) {
        const QString path = name.startsWith(u'/') ? name : QStringLiteral("/dev/") + name;
        const QString canonical = QFileInfo(path).canonicalFilePath();
        // A path that does not exist has no canonical form; the plain path is compared instead.
        return canonical.isEmpty() ? path : canonical;
    };
    // An empty name never matches, not even another empty name.
    return !one.isEmpty() && !other.isEmpty() && location(one) == location(other);
}

void SerialPort::discardInput() {
    // Reads and drops each byte until readByte reports none left; QtSerialPort overrides this to
    // clear what the driver holds as well.
    while (readByte() != kNoByte) {
    }
}
