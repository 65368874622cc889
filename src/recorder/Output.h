// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "record/Ring.h"
#include "record/RtacPcap.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace recorder {

// Where a recording goes: a regular file, a ring of files, or a stream (standard output, a FIFO,
// a character device) written in place.
//
// Only whole records are written, each batch with one write() where the system takes it whole.
// When a write to a file fails part way (a full disk, the file-size limit), the file is cut back
// to the end of the last whole record, so what was written before stays readable. Files are
// synced (fdatasync) by sync(), which the session calls periodically, and at each file's end.
class Output {
public:
    Output() = default;
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Opens the target ("-" is standard output) and writes the pcap file header. A ring's first
    // file is numbered 1. False and reason() on failure, with no file left behind.
    bool open(const QString& target, const record::RingPolicy& ring, int64_t nowMicros);
    // Writes whole records, starting new files of a ring where they are due. False on failure:
    // readerGone() (a stream's reader closed it) or reason().
    bool write(QByteArrayView records, int64_t nowMicros);
    // Starts the next file of a ring when its time is up.
    bool rotateIfDue(int64_t nowMicros);
    // Makes what was written to a file durable; nothing for streams.
    void sync();
    // Whether the file being written is still on disk (fstat's link count; the session asks at
    // its sync interval). A ring whose file was removed goes on with its next file and says so
    // in `notice`; false, with reason(), when a single file was removed or a ring's next file
    // cannot be made.
    bool checkLinked(int64_t nowMicros, QString* notice);
    void close();

    bool isStream() const { return m_stream; }
    bool readerGone() const { return m_readerGone; }
    const QString& reason() const { return m_reason; }
    // The file being written ("standard output" for -).
    QString current() const { return m_name; }
    // A ring's files still on disk, oldest first; the one file otherwise.
    QStringList files() const { return m_files; }

private:
    bool openFile(int64_t nowMicros);
    bool rotate(int64_t nowMicros);
    // Writes bytes at the end of the current file; on failure cuts a file back to its size
    // before the call.
    bool append(const char* data, qsizetype size);
    bool fail(const QString& reason);

    QString m_target;
    record::RingPolicy m_ring;
    int m_fd = -1;
    bool m_stream = false;
    bool m_ownsFd = true;
    bool m_readerGone = false;
    bool m_dirty = false;
    QString m_reason;
    QString m_name;
    QStringList m_files;
    int m_number = 0;
    int64_t m_size = 0;
    int64_t m_startBytes = 0;
    int64_t m_fileStart = 0;
    // The last record written, whose lines and time start the next file.
    record::RecordHead m_last;
    bool m_haveLast = false;
};

} // namespace recorder
