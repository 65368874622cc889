// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recordercore/Ring.h"
#include "seams/OutputFile.h"
#include "stream/RecordBatch.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <sys/types.h>

namespace recorder {

// Where a recording goes: a regular file, a ring of files, or a stream (standard output, a FIFO,
// a character device) written in place.
//
// Only whole records are written, each batch with one write() where the system takes it whole.
// When a write to a file fails part way (a full disk, the file-size limit), the file is cut back
// to the end of the last whole record, so what was written before stays readable. Files are
// synced (fdatasync) by sync(), which the session calls periodically, and at each file's end.
//
// Files are made owner-only (0600), or 0640 with groupRead; a name another user planted in a
// shared folder, a terminal and a closed standard output are refused (platform::openOutput). A
// stream is written without blocking: a slow reader is waited for while recording, and after
// stop() for kStopGraceMs more, then for the record being written, and the rest is counted as not
// written.
class Output {
public:
    // How long a slow stream is still waited for once the recording is to stop.
    static constexpr int kStopGraceMs = 2000;
    Output() = default;
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Files made from now on may be read by their group (0640 instead of 0600).
    void setGroupRead(bool groupRead) { m_groupRead = groupRead; }
    // Whether the recording is to stop (a signal, the duration over): it ends the wait for a
    // FIFO's reader and the wait for a slow stream (after kStopGraceMs). `say` tells the user
    // that a FIFO waits.
    void setStop(std::function<bool()> stopping, std::function<void(const QString&)> say);

    // Opens the target ("-" is standard output) and writes the pcap file header. A ring's first
    // file is numbered 1. A FIFO without a reader is waited for (said once), until stopped.
    // False and reason() on failure, with no file left behind; stopped() when stopped waiting.
    bool open(const QString& target, const recorder::RingPolicy& ring, int64_t nowMicros);
    // Writes whole records, starting new files of a ring where they are due, with one write()
    // per piece that goes to one file (all of them but for a ring sized by bytes). The records'
    // entries say where each ends and which lines and time the next file starts with: the bytes
    // are not read back. False on failure: readerGone() (a stream's reader closed it) or
    // reason().
    bool write(const stream::RecordsView& records, int64_t nowMicros);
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
    // Looks, without writing, whether a stream's reader has closed it (POLLERR, POLLHUP); then
    // readerGone().
    bool readerClosed();
    // Whether open() ended because the recording was stopped while it waited for a reader.
    bool stopped() const { return m_stopped; }
    // Whether open() had to wait for a FIFO's reader.
    bool waited() const { return m_waited; }
    // After a stop, what a too slow reader did not take: whole records and their bytes.
    int64_t unwrittenRecords() const { return m_unwrittenRecords; }
    int64_t unwrittenBytes() const { return m_unwrittenBytes; }
    // Whether the reader took not even the rest of the record being written at the stop.
    bool cutRecord() const { return m_cutRecord; }
    const QString& reason() const { return m_reason; }
    // The file being written ("standard output" for -).
    QString current() const { return m_name; }
    // A ring's files still on disk, oldest first; the one file otherwise.
    QStringList files() const { return m_files; }

private:
    // The ways open() goes: standard output, a ring's first file, a named file, FIFO or device.
    bool openStandardOutput();
    bool openRing(int64_t nowMicros);
    bool openTarget(int64_t nowMicros);
    // A FIFO without a reader: says so once (`said`) and waits a little; false when stopped.
    bool waitForFifoReader(const QString& shown, bool& said);
    // Starts a file: the one given, already open, or the next name (a ring's).
    bool openFile(int64_t nowMicros, const platform::OpenedOutput& given = {});
    bool rotate(int64_t nowMicros);
    // Writes bytes at the end of the current file. On failure (a full disk, the file-size limit)
    // cuts the file back to the end of the last of `records` (the bytes' records, in order)
    // written whole; to its size before the call when none was, or the bytes are no records.
    bool append(const char* data, qsizetype size,
                std::span<const stream::RecordEntry> records = {});
    // The records from the record `first` (at byte `from`) on that go to the current file: those
    // that fit a ring sized by bytes, at least one so that every file holds a record beyond its
    // start; all of them otherwise.
    stream::RecordsView nextPiece(const stream::RecordsView& records, size_t first,
                                  qsizetype from) const;
    // Writes to a stream without blocking, waiting for it with poll. A piece without entries (the
    // file header) is one whole. After a stop, gives up at a record's end once the grace is over,
    // counting what was left.
    bool appendStream(const stream::RecordsView& piece);
    // A stream that took nothing now, `done` bytes of the piece written: waits for it a little,
    // or, once the recording is to stop and the grace is over, sets `limit` to the end of the
    // record being written. Where writing ends when it is to end now.
    std::optional<qsizetype> waitForStream(const stream::RecordsView& piece, qsizetype done,
                                           qsizetype& limit);
    // Counts the records of the piece from byte `from` on as not written, and writes no more.
    bool giveUp(const stream::RecordsView& piece, qsizetype from);
    bool fail(const QString& reason);
    bool startStream();
    mode_t fileMode() const { return m_groupRead ? 0640 : 0600; }

    QString m_target;
    recorder::RingPolicy m_ring;
    int m_fd = -1;
    bool m_stream = false;
    bool m_ownsFd = true;
    bool m_readerGone = false;
    bool m_groupRead = false;
    bool m_stopped = false;
    bool m_waited = false;
    bool m_gaveUp = false;
    bool m_cutRecord = false;
    int m_savedFlags = -1; // standard output's flags before O_NONBLOCK
    std::function<bool()> m_stopping;
    std::function<void(const QString&)> m_say;
    int64_t m_stopSeenMs = -1;
    int64_t m_unwrittenRecords = 0;
    int64_t m_unwrittenBytes = 0;
    bool m_dirty = false;
    QString m_reason;
    QString m_name;
    QStringList m_files;
    int m_number = 0;
    int64_t m_size = 0;
    int64_t m_startBytes = 0;
    int64_t m_fileStart = 0;
    // The last record written, whose lines and time start the next file.
    stream::RecordHead m_last;
    bool m_haveLast = false;
};

} // namespace recorder
