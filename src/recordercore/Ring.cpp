// SPDX-License-Identifier: GPL-3.0-or-later
#include "recordercore/Ring.h"

namespace recorder {

bool RingPolicy::due(int64_t fileBytes, int64_t headerBytes, int64_t fileMicros) const {
    // By size only once the file holds a record beyond its start, so that a limit smaller than
    // a file's start cannot make file after file; by time whatever it holds, as dumpcap does.
    return (maxBytes > 0 && fileBytes > headerBytes && fileBytes >= maxBytes) ||
           (maxSeconds > 0 && fileMicros >= maxSeconds * 1000000);
}

QStringList RingPolicy::expired(const QStringList& written) const {
    if (maxFiles <= 0 || written.size() <= maxFiles)
        return {};
    return written.mid(0, written.size() - maxFiles);
}

QString ringFileName(const QString& base, int number, const QDateTime& start) {
    const qsizetype slash = base.lastIndexOf(u'/');
    const qsizetype dot = base.lastIndexOf(u'.');
    // A dot in a folder's name or at the start of the file's name is no extension.
    const bool hasSuffix = dot > slash + 1;
    const QString stem = hasSuffix ? base.left(dot) : base;
    const QString suffix = hasSuffix ? base.mid(dot) : QString();
    return QStringLiteral("%1_%2_%3%4")
        .arg(stem)
        .arg(number, 5, 10, QLatin1Char('0'))
        .arg(start.toString(QStringLiteral("yyyyMMddhhmmss")), suffix);
}

} // namespace recorder
