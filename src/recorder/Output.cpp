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

uint32_t le32(const char* p) {
    return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 |
           uint32_t(uint8_t(p[3])) << 24;
}

qsizetype recordLength(const char* p) {
    return stream::kRecordHeaderSize + qsizetype(le32(p + 8));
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
    if (target == QStringLiteral("-")) {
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
    const QString shown = platform::shownName(target);
    const QByteArray path = QFile::encodeName(target);
    if (m_ring.rotates()) {
        struct stat info {};
        if (::stat(path.constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
            if (S_ISDIR(info.st_mode))
                return fail(QStringLiteral("%1: is a folder").arg(shown));
            return fail(QStringLiteral("%1: a ring of files needs a regular file, not a stream")
                            .arg(shown));
        }
        return openFile(nowMicros);
    }
    bool said = false;
    for (;;) {
        const platform::OpenedOutput opened = platform::openOutput(target, {fileMode(), true});
        if (opened.fd >= 0 && opened.regular)
            return openFile(nowMicros, opened);
        if (opened.fd >= 0) {
            // A FIFO or a device is written in place as a stream (Wireshark's extcap FIFO, a
            // named pipe into another program).
            m_fd = opened.fd;
            m_stream = true;
            m_name = target;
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
        // A FIFO without a reader: opening it to write would block until one comes, deaf to
        // the stop signals; it is tried again instead.
        if (!said && m_say)
            m_say(QStringLiteral("%1: waiting for a reader on this FIFO").arg(shown));
        said = true;
        m_waited = true;
        if (m_stopping && m_stopping()) {
            m_stopped = true;
            return fail(QStringLiteral("%1: stopped while waiting for a reader; nothing was "
                                       "recorded")
                            .arg(shown));
        }
        ::usleep(50 * 1000);
    }
}

bool Output::startStream() {
    if (m_ring.rotates())
        return fail(QStringLiteral("%1: a ring of files needs a regular file, not a stream")
                        .arg(platform::shownName(m_name)));
    m_files = {m_name};
    const QByteArray head = stream::fileHeader();
    return appendStream(head.constData(), head.size(), false);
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

bool Output::append(const char* data, qsizetype size) {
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
        // Back to the end of the last whole record.
        if (m_size != before && ::ftruncate(m_fd, before) == 0)
            m_size = before;
        ::lseek(m_fd, m_size, SEEK_SET);
        return fail(QStringLiteral("%1: %2").arg(platform::shownName(m_name), systemReason(error)));
    }
    m_dirty = true;
    return true;
}

bool Output::appendStream(const char* data, qsizetype size, bool records) {
    qsizetype done = 0;
    // Counts the records from `from` on as not written.
    const auto leave = [&](qsizetype from) {
        if (records) {
            for (const char* p = data + from; p < data + size; p += recordLength(p)) {
                ++m_unwrittenRecords;
                m_unwrittenBytes += recordLength(p);
            }
        }
        m_gaveUp = true;
        return true;
    };
    if (m_gaveUp)
        return leave(0);
    // Once the grace is over: the end of the record being written, where writing ends.
    qsizetype limit = -1;
    while (done < size) {
        if (done == limit)
            return leave(done);
        const qsizetype upTo = limit >= 0 ? limit : size;
        const ssize_t n = ::write(m_fd, data + done, size_t(upTo - done));
        if (n > 0) {
            done += n;
            m_size += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int64_t nowMs = monotonicMs();
            if (m_stopSeenMs < 0 && m_stopping && m_stopping())
                m_stopSeenMs = nowMs;
            if (m_stopSeenMs >= 0 && nowMs - m_stopSeenMs >= kStopGraceMs) {
                // The reader is too slow to wait for: the record being written is finished
                // (for another grace at most), the rest left.
                if (limit < 0) {
                    limit = 0;
                    if (records) {
                        while (limit < done)
                            limit += recordLength(data + limit);
                    } else {
                        limit = done == 0 ? 0 : size;
                    }
                    if (limit == done)
                        return leave(done);
                }
                if (nowMs - m_stopSeenMs >= 2 * int64_t{kStopGraceMs}) {
                    // Not even that: the reader gets a cut record.
                    m_cutRecord = true;
                    qsizetype start = 0;
                    while (records && start + recordLength(data + start) <= done)
                        start += recordLength(data + start);
                    return leave(start);
                }
            }
            pollfd wait{m_fd, POLLOUT, 0};
            ::poll(&wait, 1, 20);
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

bool Output::write(QByteArrayView records, int64_t nowMicros) {
    if (m_fd < 0)
        return fail(QStringLiteral("not open"));
    const char* p = records.data();
    const char* end = p + records.size();
    while (p < end) {
        if (!rotateIfDue(nowMicros))
            return false;
        // The whole records that fit the current file of a ring sized by bytes; at least one,
        // so that every file holds a record beyond its start.
        const char* stop = end;
        if (!m_stream && m_ring.maxBytes > 0) {
            stop = p;
            int64_t size = m_size;
            do {
                const qsizetype length = recordLength(stop);
                if (stop != p && size + length > m_ring.maxBytes)
                    break;
                size += length;
                stop += length;
            } while (stop < end);
        }
        if (!(m_stream ? appendStream(p, stop - p, true) : append(p, stop - p)))
            return false;
        // The last record of the piece: its lines and time start the next file.
        const char* last = p;
        while (last + recordLength(last) < stop)
            last += recordLength(last);
        const char* rtac = last + stream::kRecordHeaderSize;
        m_last.seconds = uint32_t(uint8_t(rtac[0])) << 24 | uint32_t(uint8_t(rtac[1])) << 16 |
                         uint32_t(uint8_t(rtac[2])) << 8 | uint32_t(uint8_t(rtac[3]));
        m_last.micros = uint32_t(uint8_t(rtac[4])) << 24 | uint32_t(uint8_t(rtac[5])) << 16 |
                        uint32_t(uint8_t(rtac[6])) << 8 | uint32_t(uint8_t(rtac[7]));
        m_last.lines = uint8_t(rtac[9]);
        m_haveLast = true;
        p = stop;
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
