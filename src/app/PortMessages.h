// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "seams/SerialPort.h"

#include <QString>

// What the user can do about a port failure, shown below the message that reports it.
namespace app {

// After "Couldn't open the device: N"; empty for failures the user cannot act on.
QString openFailureHint(SerialError error);
// After "Serial port error", when the error closed the port.
QString closedAfterErrorHint();
// After "Couldn't open the device: N", when the port of the other connector (named, "J4" or
// "J5") holds the device.
QString heldByOtherConnectorHint(const QString& connector);

} // namespace app
