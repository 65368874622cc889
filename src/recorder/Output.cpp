// SPDX-License-Identifier: GPL-3.0-or-later
#include "recorder/Output.h"

#include <QDateTime>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recorder {

namespace {

QString systemReason(int error) {
    return QString::fromLocal8Bit(::strerror(error));
}

uint32_t le32(const char* p) {
    return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 |
           uint32_t(uint8_t(p[3])) << 24;
}

qsizetype recordLength(const char* p) {
    return record::kRecordHeaderSize + qsizetype(le32(p + 8));
}

} // namespace

Output::~Output() {
    close();
}

bool Output::fail(const QString& reason) {
    m_reason = reason;
    return false;
}

bool Output::open(const QString& target, const record::RingPolicy& ring, int64_t nowMicros) {
    m_target = target;
    m_ring = ring;
    if (target == QStringLiteral("-")) {
        m_fd = STDOUT_FILENO;
        m_ownsFd = false;
        m_name = QStringLiteral("standard output");
        struct stat info {};
        // Standard output sent to a file ("> cap.pcap") is a file: cut back and synced as one.
        m_stream = ::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode);
        if (!m_stream) {
            if (m_ring.rotates())
                return fail(QStringLiteral("%1: a ring of files needs -w FILE").arg(m_name));
            m_size = ::lseek(m_fd, 0, SEEK_END);
            m_files = {m_name};
            const QByteArray head = record::fileHeader();
            if (!append(head.constData(), head.size()))
                return false;
            m_startBytes = m_size;
            return true;
        }
    } else {
        struct stat info {};
        const QByteArray path = QFile::encodeName(target);
        // A FIFO or a device is written in place as a stream (Wireshark's extcap FIFO, a named
        // pipe into another program); only a regular file is made, cut and synced.
        if (::stat(path.constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
            if (S_ISDIR(info.st_mode))
                return fail(QStringLiteral("%1: is a folder").arg(target));
            m_fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
            if (m_fd < 0)
                return fail(QStringLiteral("%1: %2").arg(target, systemReason(errno)));
            m_stream = true;
            m_name = target;
        }
    }
    if (m_stream) {
        if (m_ring.rotates())
            return fail(QStringLiteral("%1: a ring of files needs a regular file, not a stream")
                            .arg(m_name));
        m_files = {m_name};
        const QByteArray head = record::fileHeader();
        return append(head.constData(), head.size());
    }
    return openFile(nowMicros);
}

bool Output::openFile(int64_t nowMicros) {
    ++m_number;
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(nowMicros / 1000);
    m_name = m_ring.rotates() ? record::ringFileName(m_target, m_number, start) : m_target;
    const QByteArray path = QFile::encodeName(m_name);
    // The oldest files go before the next one is made, as a ring buffer drops its oldest entry
    // before it writes the next: a disk with room for exactly --max-files files is enough.
    for (const QString& old : m_ring.expired(m_files + QStringList{m_name})) {
        ::unlink(QFile::encodeName(old).constData());
        m_files.removeOne(old);
    }
    m_fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0)
        return fail(QStringLiteral("%1: %2").arg(m_name, systemReason(errno)));
    m_size = 0;
    m_fileStart = nowMicros;
    m_files << m_name;
    QByteArray head = record::fileHeader();
    // Every file after the first starts with the lines as they are; the first file's starting
    // record comes from the session.
    if (m_haveLast) {
        record::RecordHead status = m_last;
        status.event = record::kStatusChange;
        status.footer = record::kNoPort;
        record::appendRecord(head, status);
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
        if (m_stream) {
            if (error == EPIPE)
                m_readerGone = true;
            return fail(QStringLiteral("%1: %2").arg(m_name, systemReason(error)));
        }
        // Back to the end of the last whole record.
        if (m_size != before && ::ftruncate(m_fd, before) == 0)
            m_size = before;
        ::lseek(m_fd, m_size, SEEK_SET);
        return fail(QStringLiteral("%1: %2").arg(m_name, systemReason(error)));
    }
    m_dirty = true;
    return true;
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
        if (!append(p, stop - p))
            return false;
        // The last record of the piece: its lines and time start the next file.
        const char* last = p;
        while (last + recordLength(last) < stop)
            last += recordLength(last);
        const char* rtac = last + record::kRecordHeaderSize;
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
    if (m_ownsFd)
        ::close(m_fd);
    m_fd = -1;
}

} // namespace recorder
