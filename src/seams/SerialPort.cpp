// SPDX-License-Identifier: GPL-3.0-or-later
#include "seams/SerialPort.h"

#include <QFileInfo>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

bool SerialPort::sameDevice(const QString& one, const QString& other) {
    if (one.isEmpty() || other.isEmpty())
        return false;
    // Names that are not paths ("ttyUSB0", Qt's "pts/3") stand for devices in /dev.
    auto location = [](const QString& name) {
        return name.startsWith(u'/') ? name : QStringLiteral("/dev/") + name;
    };
    const QString first = location(one);
    const QString second = location(other);
#if defined(Q_OS_UNIX)
    // Two names of one device: a link, a second device node, the same node by two paths.
    struct stat a {};
    struct stat b {};
    if (::stat(first.toLocal8Bit().constData(), &a) == 0 &&
        ::stat(second.toLocal8Bit().constData(), &b) == 0) {
        if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode))
            return a.st_rdev == b.st_rdev;
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }
#endif
    // A name that does not exist (yet) is compared by name.
    auto canonical = [](const QString& path) {
        const QString found = QFileInfo(path).canonicalFilePath();
        return found.isEmpty() ? path : found;
    };
    return canonical(first) == canonical(second);
}

void SerialPort::discardInput() {
    while (readByte() != kNoByte) {
    }
}
