// SPDX-License-Identifier: GPL-3.0-or-later
#include "recorder/Output.h"

#include "seams/OutputFile.h"
#include "seams/SystemText.h"

#include <QDateTime>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recorder {

namespace {

QString systemReason(int error) {
    return platform::systemText(error);
}

// Where the record that holds byte `at` of a piece ends: `at` itself at a record's start. A
// piece that is not records (the file header) is one whole: it ends where it started or at its
// end.
qsizetype recordEnd(const stream::RecordsView& piece, qsizetype at) {
    if (piece.records.empty())
        return at == 0 ? 0 : piece.bytes.size();
    qsizetype end = 0;
    for (size_t i = 0; end < at && i < piece.records.size(); ++i)
        end += piece.records[i].size;
    return end;
}

// Where the last record that ends at or before byte `at` of a piece ends.
qsizetype wholeEnd(const stream::RecordsView& piece, qsizetype at) {
    qsizetype end = 0;
    for (const stream::RecordEntry& record : piece.records) {
        if (end + qsizetype(record.size) > at)
            break;
        end += record.size;
    }
    return end;
}

int64_t monotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

Output::~Output() {
    close();
}

bool Output::fail(const QString& reason) {
    m_reason = reason;
    return false;
}

void Output::setStop(std::function<bool()> stopping, std::function<void(const QString&)> say) {
    m_stopping = std::move(stopping);
    m_say = std::move(say);
}

bool Output::open(const QString& target, const recorder::RingPolicy& ring, int64_t nowMicros) {
    m_target = target;
    m_ring = ring;
    if (target == QStringLiteral("-"))
        return openStandardOutput();
    if (m_ring.rotates())
        return openRing(nowMicros);
    return openTarget(nowMicros);
}

bool Output::openStandardOutput() {
    m_fd = STDOUT_FILENO;
    m_ownsFd = false;
    m_name = QStringLiteral("standard output");
    struct stat info {};
    // A closed standard output is held by /dev/null, read-only (holdClosedStandardStreams).
    if (platform::standardStreamWasClosed(m_fd) || ::fstat(m_fd, &info) != 0 ||
        (::fcntl(m_fd, F_GETFL) & O_ACCMODE) == O_RDONLY)
        return fail(QStringLiteral("standard output is closed: give -w FILE, or send standard "
                                   "output to a file or a pipe (-w - > FILE)"));
    if (::isatty(m_fd))
        return fail(QStringLiteral("standard output is a terminal, and a recording is not "
                                   "text: send it to a file or a pipe (-w - > FILE, -w - | "
                                   "PROGRAM) or give -w FILE"));
    // Standard output sent to a file ("> cap.pcap") is a file: cut back and synced as one.
    m_stream = !S_ISREG(info.st_mode);
    if (!m_stream) {
        if (m_ring.rotates())
            return fail(QStringLiteral("%1: a ring of files needs -w FILE").arg(m_name));
        m_size = ::lseek(m_fd, 0, SEEK_END);
        m_files = {m_name};
        const QByteArray head = stream::fileHeader();
        if (!append(head.constData(), head.size()))
            return false;
        m_startBytes = m_size;
        return true;
    }
    // Written without blocking; the flags are given back at close().
    m_savedFlags = ::fcntl(m_fd, F_GETFL);
    ::fcntl(m_fd, F_SETFL, m_savedFlags | O_NONBLOCK);
    return startStream();
}

bool Output::openRing(int64_t nowMicros) {
    const QString shown = platform::shownName(m_target);
    struct stat info {};
    if (::stat(QFile::encodeName(m_target).constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode))
            return fail(QStringLiteral("%1: is a folder").arg(shown));
        return fail(
            QStringLiteral("%1: a ring of files needs a regular file, not a stream").arg(shown));
    }
    return openFile(nowMicros);
}

bool Output::openTarget(int64_t nowMicros) {
    const QString shown = platform::shownName(m_target);
    const QByteArray path = QFile::encodeName(m_target);
    bool said = false;
    for (;;) {
        const platform::OpenedOutput opened = platform::openOutput(m_target, {fileMode(), true});
        if (opened.fd >= 0 && opened.regular)
            return openFile(nowMicros, opened);
        if (opened.fd >= 0) {
            // A FIFO or a device is written in place as a stream (Wireshark's extcap FIFO, a
            // named pipe into another program).
            m_fd = opened.fd;
            m_stream = true;
            m_name = m_target;
            return startStream();
        }
        if (!opened.refusal.isEmpty())
            return fail(opened.refusal);
        struct stat info {};
        if (opened.error != ENXIO || ::stat(path.constData(), &info) != 0 ||
            !S_ISFIFO(info.st_mode)) {
            if (opened.error == EISDIR)
                return fail(QStringLiteral("%1: is a folder").arg(shown));
            return fail(QStringLiteral("%1: %2").arg(shown, systemReason(opened.error)));
        }
        if (!waitForFifoReader(shown, said))
            return false;
    }
}

bool Output::waitForFifoReader(const QString& shown, bool& said) {
    // Opening a FIFO without a reader to write would block until one comes, deaf to the stop
    // signals; it is tried again instead.
    if (!said && m_say)
        m_say(QStringLiteral("%1: waiting for a reader on this FIFO").arg(shown));
    said = true;
    m_waited = true;
    if (m_stopping && m_stopping()) {
        m_stopped = true;
        return fail(QStringLiteral("%1: stopped while waiting for a reader; nothing was recorded")
                        .arg(shown));
    }
    ::usleep(50 * 1000);
    return true;
}

bool Output::startStream() {
    if (m_ring.rotates())
        return fail(QStringLiteral("%1: a ring of files needs a regular file, not a stream")
                        .arg(platform::shownName(m_name)));
    m_files = {m_name};
    const QByteArray head = stream::fileHeader();
    return appendStream({head, {}});
}

bool Output::openFile(int64_t nowMicros, const platform::OpenedOutput& given) {
    ++m_number;
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(nowMicros / 1000);
    m_name = m_ring.rotates() ? recorder::ringFileName(m_target, m_number, start) : m_target;
    const QByteArray path = QFile::encodeName(m_name);
    // The oldest files go before the next one is made, as a ring buffer drops its oldest entry
    // before it writes the next: a disk with room for exactly --max-files files is enough.
    for (const QString& old : m_ring.expired(m_files + QStringList{m_name})) {
        ::unlink(QFile::encodeName(old).constData());
        m_files.removeOne(old);
    }
    platform::OpenedOutput opened = given;
    if (opened.fd < 0)
        opened = platform::openOutput(m_name, {fileMode(), true});
    if (opened.fd < 0) {
        if (!opened.refusal.isEmpty())
            return fail(opened.refusal);
        return fail(
            QStringLiteral("%1: %2").arg(platform::shownName(m_name), systemReason(opened.error)));
    }
    m_fd = opened.fd;
    if (!opened.regular) {
        ::close(m_fd);
        m_fd = -1;
        return fail(QStringLiteral("%1: a ring of files needs regular files, not a stream")
                        .arg(platform::shownName(m_name)));
    }
    m_size = 0;
    m_fileStart = nowMicros;
    m_files << m_name;
    QByteArray head = stream::fileHeader();
    // Every file after the first starts with the lines as they are; the first file's starting
    // record comes from the session.
    if (m_haveLast) {
        stream::RecordHead status = m_last;
        status.event = stream::kStatusChange;
        status.footer = stream::kNoPort;
        stream::appendRecord(head, status);
    }
    if (!append(head.constData(), head.size())) {
        // Not even the header fits: nothing half-written stays.
        ::close(m_fd);
        m_fd = -1;
        ::unlink(path.constData());
        m_files.removeLast();
        return false;
    }
    m_startBytes = m_size;
    return true;
}

bool Output::append(const char* data, qsizetype size,
                    std::span<const stream::RecordEntry> records) {
    const int64_t before = m_size;
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size_t(size - done));
        if (n > 0) {
            done += n;
            m_size += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        const int error = n < 0 ? errno : ENOSPC;
        // Back to the end of the last record written whole: the records that fit stay.
        int64_t whole = before;
        for (const stream::RecordEntry& record : records) {
            if (whole + record.size > m_size)
                break;
            whole += record.size;
        }
        if (m_size != whole && ::ftruncate(m_fd, whole) == 0)
            m_size = whole;
        ::lseek(m_fd, m_size, SEEK_SET);
        return fail(QStringLiteral("%1: %2").arg(platform::shownName(m_name), systemReason(error)));
    }
    m_dirty = true;
    return true;
}

bool Output::giveUp(const stream::RecordsView& piece, qsizetype from) {
    qsizetype at = 0;
    for (const stream::RecordEntry& record : piece.records) {
        if (at >= from) {
            ++m_unwrittenRecords;
            m_unwrittenBytes += record.size;
        }
        at += record.size;
    }
    m_gaveUp = true;
    return true;
}

std::optional<qsizetype> Output::waitForStream(const stream::RecordsView& piece, qsizetype done,
                                               qsizetype& limit) {
    const int64_t nowMs = monotonicMs();
    if (m_stopSeenMs < 0 && m_stopping && m_stopping())
        m_stopSeenMs = nowMs;
    if (m_stopSeenMs >= 0 && nowMs - m_stopSeenMs >= kStopGraceMs) {
        // The reader is too slow to wait for: the record being written is finished (for another
        // grace at most), the rest left.
        if (limit < 0) {
            limit = recordEnd(piece, done);
            if (limit == done)
                return done;
        }
        if (nowMs - m_stopSeenMs >= 2 * int64_t{kStopGraceMs}) {
            // Not even that: the reader gets a cut record.
            m_cutRecord = true;
            return wholeEnd(piece, done);
        }
    }
    pollfd wait{m_fd, POLLOUT, 0};
    ::poll(&wait, 1, 20);
    return std::nullopt;
}

bool Output::appendStream(const stream::RecordsView& piece) {
    if (m_gaveUp)
        return giveUp(piece, 0);
    const qsizetype size = piece.bytes.size();
    qsizetype done = 0;
    // Once the grace is over: the end of the record being written, where writing ends.
    qsizetype limit = -1;
    while (done < size) {
        if (done == limit)
            return giveUp(piece, done);
        const qsizetype upTo = limit >= 0 ? limit : size;
        const ssize_t n = ::write(m_fd, piece.bytes.data() + done, size_t(upTo - done));
        if (n > 0) {
            done += n;
            m_size += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (const std::optional<qsizetype> end = waitForStream(piece, done, limit))
                return giveUp(piece, *end);
            continue;
        }
        const int error = n < 0 ? errno : EIO;
        if (error == EPIPE)
            m_readerGone = true;
        return fail(QStringLiteral("%1: %2").arg(platform::shownName(m_name), systemReason(error)));
    }
    return true;
}

bool Output::readerClosed() {
    if (!m_stream || m_fd < 0 || m_readerGone)
        return m_readerGone;
    pollfd look{m_fd, 0, 0};
    if (::poll(&look, 1, 0) > 0 && (look.revents & (POLLERR | POLLHUP)))
        m_readerGone = true;
    return m_readerGone;
}

bool Output::rotate(int64_t nowMicros) {
    sync();
    ::close(m_fd);
    m_fd = -1;
    return openFile(nowMicros);
}

bool Output::rotateIfDue(int64_t nowMicros) {
    if (m_stream || m_fd < 0 || !m_ring.rotates())
        return true;
    if (m_ring.due(m_size, m_startBytes, nowMicros - m_fileStart))
        return rotate(nowMicros);
    return true;
}

stream::RecordsView Output::nextPiece(const stream::RecordsView& records, size_t first,
                                      qsizetype from) const {
    size_t last = records.records.size();
    qsizetype bytes = records.bytes.size() - from;
    if (!m_stream && m_ring.maxBytes > 0) {
        int64_t size = m_size;
        last = first;
        bytes = 0;
        do {
            const qsizetype length = records.records[last].size;
            if (last != first && size + length > m_ring.maxBytes)
                break;
            size += length;
            bytes += length;
            ++last;
        } while (last < records.records.size());
    }
    return {records.bytes.sliced(from, bytes), records.records.subspan(first, last - first)};
}

bool Output::write(const stream::RecordsView& records, int64_t nowMicros) {
    if (m_fd < 0)
        return fail(QStringLiteral("not open"));
    size_t first = 0;
    qsizetype from = 0;
    while (first < records.records.size()) {
        if (!rotateIfDue(nowMicros))
            return false;
        const stream::RecordsView piece = nextPiece(records, first, from);
        if (!(m_stream ? appendStream(piece)
                       : append(piece.bytes.data(), piece.bytes.size(), piece.records)))
            return false;
        // The last record of the piece: its lines and time start the next file.
        m_last = piece.records.back().head;
        m_haveLast = true;
        first += piece.records.size();
        from += piece.bytes.size();
    }
    return true;
}

void Output::sync() {
    if (m_fd >= 0 && !m_stream && m_dirty)
        ::fdatasync(m_fd);
    m_dirty = false;
}

bool Output::checkLinked(int64_t nowMicros, QString* notice) {
    struct stat info {};
    if (m_stream || m_fd < 0 || ::fstat(m_fd, &info) != 0 || info.st_nlink > 0)
        return true;
    const QString removed = m_name;
    if (!m_ring.rotates())
        return fail(QStringLiteral("%1: removed while recording").arg(removed));
    m_files.removeOne(removed);
    if (!rotate(nowMicros))
        return fail(QStringLiteral("%1: removed while recording; %2").arg(removed, m_reason));
    *notice = QStringLiteral("%1: removed while recording; going on with %2").arg(removed, m_name);
    return true;
}

void Output::close() {
    if (m_fd < 0)
        return;
    sync();
    if (m_savedFlags != -1)
        ::fcntl(m_fd, F_SETFL, m_savedFlags);
    m_savedFlags = -1;
    if (m_ownsFd)
        ::close(m_fd);
    m_fd = -1;
}

} // namespace recorder
