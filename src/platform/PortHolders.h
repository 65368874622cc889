// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// The other processes that have a device open, as "PID 1234 (picocom)", read from /proc/*/fd:
// every descriptor whose file is the same character device (st_rdev), this process left out.
// Only what this user may see: a plain user sees its own processes, root all of them.
QStringList processesHolding(const QString& path);

// The processes that hold an flock() on the file (/proc/locks, matched by device and inode).
QStringList processesLocking(const QString& path);

// "held exclusively by another program: PID 1234 (picocom)" for a port whose exclusive flag is
// set (or whose opening failed with EBUSY), "locked by another program: ..." for a port with an
// flock() held; the holders named as far as they are visible.
QString heldExclusively(const QString& path);
QString heldByLock(const QString& path);

} // namespace platform
