// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PortMessages.h"

namespace app {

// Only four errors get a hint; any other SerialError gives an empty string, meaning there is
// nothing to show below the message.
QString openFailureHint(SerialError error) {
    switch (error) {
    case SerialError::DeviceNotFound:
        return QStringLiteral("The device is not there. Plug the adapter back in and choose the "
                              "port again; restart Quorvane to read the list of ports anew.");
    case SerialError::Permission:
        return QStringLiteral(
            "You may not use this port, or another program holds it. On Debian the serial "
            "devices belong to the group \"dialout\": run \"sudo adduser $USER dialout\", then "
            "log out and in again. If you are in that group already, close the program that "
            "uses the port.");
    case SerialError::AlreadyOpen:
        // Two connectors can pick the same device, and the second open then fails this way.
        return QStringLiteral("The port is open already: choose each port under J4 or J5 only "
                              "once.");
    case SerialError::NotSerialPort:
        return QStringLiteral("This device is not a serial port.");
    default:
        return {};
    }
}

QString closedAfterErrorHint() {
    // Takes no input and returns the same text on every call.
    return QStringLiteral("The port has been closed, most often because its adapter was "
                          "unplugged. Plug it in and choose the port again.");
}

QString heldByOtherConnectorHint(const QString& connector) {
    // The name goes into the one %1: "J4" gives "This port is already chosen under J4. ...". The
    // "J4 or J5" later in the text is literal.
    return QStringLiteral("This port is already chosen under %1. Choose each port under J4 or J5 "
                          "only once.")
        .arg(connector);
}

} // namespace app
