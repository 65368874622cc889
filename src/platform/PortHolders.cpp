// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/PortHolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#if defined(Q_OS_LINUX)
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

// At most this many holders are named; a port held by more is a rare sight.
constexpr int kNamed = 3;

QString processName(const QString& pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    QString name;
    if (comm.open(QIODevice::ReadOnly))
        name = QString::fromLocal8Bit(comm.readAll()).trimmed();
    return name.isEmpty() ? QStringLiteral("PID %1").arg(pid)
                          : QStringLiteral("PID %1 (%2)").arg(pid, name);
}

QString named(const QString& what, const QStringList& holders) {
    if (holders.isEmpty())
        return what + QStringLiteral(" (none that this user can see)");
    return what + QStringLiteral(": ") + holders.join(QStringLiteral(", "));
}

} // namespace

#if defined(Q_OS_LINUX)

QStringList processesHolding(const QString& path) {
    struct stat device {};
    if (::stat(path.toLocal8Bit().constData(), &device) != 0 || !S_ISCHR(device.st_mode))
        return {};
    const QString self = QString::number(::getpid());
    QStringList holders;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        bool number = false;
        pid.toLong(&number);
        if (!number || pid == self)
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        // A process this user may not look into lists nothing.
        for (const QString& fd :
             fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            struct stat open {};
            if (::stat(fds.filePath(fd).toLocal8Bit().constData(), &open) == 0 &&
                S_ISCHR(open.st_mode) && open.st_rdev == device.st_rdev) {
                holders << processName(pid);
                break;
            }
        }
        if (holders.size() == kNamed)
            break;
    }
    return holders;
}

QStringList processesLocking(const QString& path) {
    struct stat file {};
    if (::stat(path.toLocal8Bit().constData(), &file) != 0)
        return {};
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return {};
    // "1: FLOCK  ADVISORY  WRITE 1234 00:19:3 0 EOF": the file as major:minor:inode, the first
    // two in hexadecimal. A waiting lock ("1: -> FLOCK ...") holds nothing.
    const QString id = QStringLiteral("%1:%2:%3")
                           .arg(major(file.st_dev), 2, 16, QLatin1Char('0'))
                           .arg(minor(file.st_dev), 2, 16, QLatin1Char('0'))
                           .arg(quint64(file.st_ino));
    const QString self = QString::number(::getpid());
    QStringList holders;
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QStringList fields =
            QString::fromLatin1(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() < 6 || fields[1] != QLatin1String("FLOCK") || fields[5] != id)
            continue;
        // A holder in another PID namespace shows as 0 (or not at all); the PID is the one that
        // took the lock, which may have ended and left it to a child that inherited it.
        const QString& pid = fields[4];
        if (pid == self || pid == QLatin1String("0") ||
            !QFileInfo::exists(QStringLiteral("/proc/") + pid))
            continue;
        const QString name = processName(pid);
        if (!holders.contains(name))
            holders << name;
        if (holders.size() == kNamed)
            break;
    }
    return holders;
}

#else

QStringList processesHolding(const QString&) {
    return {};
}
QStringList processesLocking(const QString&) {
    return {};
}

#endif

QString heldExclusively(const QString& path) {
    return named(QStringLiteral("held exclusively by another program"), processesHolding(path));
}

QString heldByLock(const QString& path) {
    QStringList holders = processesLocking(path);
    if (holders.isEmpty())
        holders = processesHolding(path);
    return named(QStringLiteral("locked by another program"), holders);
}

} // namespace platform
