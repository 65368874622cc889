// SPDX-License-Identifier: GPL-3.0-or-later
#include "stream/RecordingReader.h"

#include <QBuffer>

namespace stream {

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;

uint32_t get32(const char* p, bool bigEndian) {
    // The byte order is the one readFileHeader() found from the magic.
    return bigEndian ? getBe32(p) : getLe32(p);
}

uint16_t get16(const char* p, bool bigEndian) {
    return bigEndian ? getBe16(p) : getLe16(p);
}

} // namespace

qint64 RecordingReader::readUpTo(char* to, qint64 size) {
    // A read() can return fewer bytes than asked. The loop goes on until size bytes are in, a read
    // gives 0 (taken as the end) or a read fails.
    qint64 got = 0;
    while (got < size) {
        const qint64 read = m_device->read(to + got, size - got);
        if (read < 0)
            return -1;
        if (read == 0)
            break;
        got += read;
    }
    return got;
}

bool RecordingReader::refuse(const QString& why) {
    // Setting m_ended makes every later next() return nullptr, while refusal() keeps the reason.
    m_refusal = RecordingError{why};
    m_ended = true;
    return false;
}

bool RecordingReader::refuseRecord(int64_t number, const QString& what) {
    // m_at is where the record being read starts, giving a message such as "record 3 (at byte
    // 1052) has a cut header (9 of 16 bytes)".
    return refuse(QStringLiteral("record %1 (at byte %2) %3").arg(number).arg(m_at).arg(what));
}

bool RecordingReader::readFileHeader() {
    char header[kFileHeaderSize];
    const qint64 size = readUpTo(header, kFileHeaderSize);
    if (size < 0)
        return refuse(QStringLiteral("could not be read: ") + m_device->errorString());
    // The pcapng first four bytes are checked before the magic, so such a file gets its own
    // message rather than "not a pcap file".
    if (size >= 4 && getLe32(header) == 0x0A0D0D0A)
        return refuse(QStringLiteral("a pcapng file; only pcap is read (convert it with "
                                     "'editcap -F pcap IN OUT')"));
    // Either magic, in either byte order; the record times come from the RTAC headers, so the
    // resolution of the pcap record times does not matter.
    const auto isMagic = [](uint32_t magic) {
        return magic == kPcapMagicMicros || magic == kPcapMagicNanos;
    };
    // The file is refused when it has fewer than 4 bytes or when neither byte order reads a known
    // magic.
    if (size < 4 || !(isMagic(getLe32(header)) || isMagic(getBe32(header))))
        return refuse(QStringLiteral("not a pcap file"));
    // When the little-endian reading is not a magic, the big-endian one is; every later field is
    // read in that order.
    m_bigEndian = !isMagic(getLe32(header));
    m_nanoseconds = get32(header, m_bigEndian) == kPcapMagicNanos;
    // The magic is checked before the length, so a short file that is no pcap file at all is
    // refused as such.
    if (size < kFileHeaderSize)
        return refuse(QStringLiteral("the pcap file header is cut (%1 of %2 bytes)")
                          .arg(size)
                          .arg(kFileHeaderSize));
    const uint16_t major = get16(header + 4, m_bigEndian), minor = get16(header + 6, m_bigEndian);
    // Only major version 2 is taken; any minor version passes.
    if (major != 2)
        return refuse(QStringLiteral("pcap version %1.%2 (2.4 expected)").arg(major).arg(minor));
    // A snap length of 0 is kept and puts no file limit on records in lengthAllowed().
    m_snapLength = get32(header + 16, m_bigEndian);
    // The upper bits may carry the frame check sequence length; the link type is the low 16.
    const uint32_t linkType = get32(header + 20, m_bigEndian) & 0xFFFF;
    if (linkType != kLinkTypeRtacSerial)
        return refuse(QStringLiteral("link type %1, not %2 (RTAC serial) as a recording has")
                          .arg(linkType)
                          .arg(kLinkTypeRtacSerial));
    // The first record starts right after the 24-byte file header.
    m_next = kFileHeaderSize;
    return true;
}

bool RecordingReader::readRecordHeader() {
    const qint64 got = readUpTo(m_header, kRecordHeaderSize);
    if (got < 0)
        return refuse(QStringLiteral("could not be read at byte %1: %2")
                          .arg(m_at)
                          .arg(m_device->errorString()));
    if (got == 0) {
        // A file that shrank below where the reader got to ends at a record boundary, as a
        // whole file does; its size tells them apart.
        if (!m_device->isSequential() && m_device->size() < m_at)
            return refuseRecord(m_number + 1,
                                QStringLiteral("is past the end of the file (%1 bytes): the file "
                                               "shrank while it was read and is cut")
                                    .arg(m_device->size()));
        // A clean end leaves m_refusal empty, so refusal() reports nothing.
        m_ended = true;
        return false;
    }
    // The record is counted as soon as any of its header is there, so a cut header is refused
    // under the number it would have had.
    ++m_number;
    if (got < kRecordHeaderSize)
        return refuseRecord(
            m_number,
            QStringLiteral("has a cut header (%1 of %2 bytes)").arg(got).arg(kRecordHeaderSize));
    return true;
}

bool RecordingReader::lengthAllowed(uint32_t length) {
    if (m_snapLength > 0 && length > m_snapLength)
        return refuseRecord(m_number, QStringLiteral("is %1 bytes long, beyond the snap length %2")
                                          .arg(length)
                                          .arg(m_snapLength));
    // Checked before anything is read or held for it: a length read from a damaged or hostile
    // header could be anything up to 4 GiB.
    if (length > kMaxRecordLength)
        return refuseRecord(m_number,
                            QStringLiteral("is %1 bytes long, beyond %2, the longest record read")
                                .arg(length)
                                .arg(kMaxRecordLength));
    return true;
}

bool RecordingReader::readBody(uint32_t length) {
    // m_bytes is reused for each record and sized to the whole record before reading into it.
    m_bytes.resize(qsizetype(length));
    const qint64 body = readUpTo(m_bytes.data(), length);
    if (body < 0)
        return refuse(QStringLiteral("could not be read at byte %1: %2")
                          .arg(m_at + kRecordHeaderSize)
                          .arg(m_device->errorString()));
    // A short read means the device ended inside the body, and body is how many of its bytes were
    // there.
    if (body < qint64(length))
        return refuseRecord(m_number, QStringLiteral("is %1 bytes long, past the end of the file "
                                                     "(%2 bytes left): the file is cut")
                                          .arg(length)
                                          .arg(body));
    // This is checked after the read, so a cut record is refused as cut even if it is also short.
    if (qsizetype(length) < kRtacHeaderSize)
        return refuseRecord(m_number, QStringLiteral("is %1 bytes long, shorter than its %2-byte "
                                                     "RTAC header")
                                          .arg(length)
                                          .arg(kRtacHeaderSize));
    return true;
}

bool RecordingReader::decodeRtacHeader() {
    const char* const rtac = m_bytes.constData();
    const uint32_t micros = getBe32(rtac + 4);
    // The microsecond field must be below 1,000,000, so that adding it to the seconds cannot roll
    // into the next second.
    if (micros >= kMicrosPerSecond)
        return refuseRecord(m_number,
                            QStringLiteral("has %1 microseconds, not below a second").arg(micros));
    // Seconds 10 and microseconds 250,000 give 10,250,000.
    m_record.micros = int64_t(getBe32(rtac)) * kMicrosPerSecond + micros;
    m_record.event = uint8_t(rtac[8]);
    m_record.lines = uint8_t(rtac[9]);
    m_record.footer = getBe16(rtac + 10);
    // The payload points into m_bytes, so it is valid only until next() reads the next record into
    // the same buffer.
    m_record.payload = QByteArrayView(rtac + kRtacHeaderSize, m_bytes.size() - kRtacHeaderSize);
    const uint32_t fraction = get32(m_header + 4, m_bigEndian);
    m_record.pcapMicros = int64_t(get32(m_header, m_bigEndian)) * kMicrosPerSecond +
                          (m_nanoseconds ? fraction / 1000 : fraction);
    m_record.originalLength = get32(m_header + 12, m_bigEndian);
    return true;
}

const RecordingRecord* RecordingReader::next() {
    if (m_ended)
        return nullptr;
    // The file header is read on the first call to next(), not on construction.
    if (!m_started) {
        m_started = true;
        if (!readFileHeader())
            return nullptr;
    }
    // m_at is set before reading, so every refusal of this record names where it starts.
    m_at = m_next;
    if (!readRecordHeader())
        return nullptr;
    // The captured length is at byte 8 of the pcap record header; the original length at byte 12
    // is only reported.
    const uint32_t length = get32(m_header + 8, m_bigEndian);
    if (!lengthAllowed(length) || !readBody(length) || !decodeRtacHeader())
        return nullptr;
    // m_next moves on only after the whole record has been accepted.
    m_next = m_at + kRecordHeaderSize + qint64(length);
    return &m_record;
}

RecordingRead readRecording(QByteArrayView bytes) {
    // fromRawData wraps the caller's bytes without copying them, so bytes must outlive the
    // reading.
    QByteArray raw = QByteArray::fromRawData(bytes.data(), bytes.size());
    QBuffer buffer(&raw);
    buffer.open(QIODevice::ReadOnly);
    RecordingReader reader(buffer);
    Recording recording;
    while (const RecordingRecord* record = reader.next()) {
        RecordingRecord kept = *record;
        // The reader's payload points into its own buffer, which the next record overwrites. It is
        // pointed instead into bytes, past both headers: a first record at byte 24 has its payload
        // at 52.
        kept.payload =
            bytes.sliced(reader.recordOffset() + kRecordHeadSize, record->payload.size());
        recording.records.push_back(kept);
    }
    // A refusal anywhere discards the records already read, and only the error is returned.
    if (const std::optional<RecordingError> refused = reader.refusal())
        return *refused;
    return recording;
}

} // namespace stream
