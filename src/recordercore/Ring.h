// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace recorder {

// A ring of files as dumpcap keeps one: a new file once the current one reaches a size or an
// age, the oldest removed once there are more than a number of them.
struct RingPolicy {
    int64_t maxBytes = 0;   // 0: no size limit
    int64_t maxSeconds = 0; // 0: no time limit
    int maxFiles = 0;       // 0: keep every file

    bool rotates() const { return maxBytes > 0 || maxSeconds > 0; }
    // Whether the file being written is done: it holds more than its start (headerBytes: the
    // file header and the starting lines) and has reached the size, or has reached the age.
    bool due(int64_t fileBytes, int64_t headerBytes, int64_t fileMicros) const;
    // The files (oldest first) to remove once `written` (oldest first) have been started.
    QStringList expired(const QStringList& written) const;
};

// The name of a ring's file, dumpcap's way: the number (five digits) and the local start time
// between the name and its extension: "cap.pcap" -> "cap_00001_20261213140500.pcap".
QString ringFileName(const QString& base, int number, const QDateTime& start);

} // namespace recorder
