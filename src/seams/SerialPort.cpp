// SPDX-License-Identifier: GPL-3.0-or-later
#include "seams/SerialPort.h"

#include <QFileInfo>

bool SerialPort::sameDevice(const QString& one, const QString& other) {
    // Plain names ("ttyUSB0") stand for devices in /dev.
    auto location = [](const QString& name) {
        const QString path = name.startsWith(u'/') ? name : QStringLiteral("/dev/") + name;
        const QString canonical = QFileInfo(path).canonicalFilePath();
        return canonical.isEmpty() ? path : canonical;
    };
    return !one.isEmpty() && !other.isEmpty() && location(one) == location(other);
}

void SerialPort::discardInput() {
    while (readByte() != kNoByte) {
    }
}
