// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/PcapRecords.h"

#include "stream/RecordingReader.h"

#include <QFile>

// Reading stops at the first problem, with fault set and valid left false; any records accepted
// before the failing one stay in records.
PcapFile readPcap(const QByteArray& bytes) {
    PcapFile file;
    // The header both writers write, byte for byte: little-endian, microseconds, link type 250.
    if (!bytes.startsWith(stream::fileHeader())) {
        file.fault = QStringLiteral("bad file header");
        return file;
    }
    // The reader returns either a RecordingError or the whole Recording, so the get below cannot
    // fail once the error case has returned.
    const stream::RecordingRead read = stream::readRecording(bytes);
    if (const auto* error = std::get_if<stream::RecordingError>(&read)) {
        file.fault = error->message;
        return file;
    }
    for (const stream::RecordingRecord& record : std::get<stream::Recording>(read).records) {
        // The pcap header's original length must count the RTAC header as well as the payload. A
        // record whose lengths disagree ends the read.
        const auto length = uint32_t(stream::kRtacHeaderSize + record.payload.size());
        if (record.originalLength != length) {
            file.fault = QStringLiteral("original length %1 of a record of %2 bytes")
                             .arg(record.originalLength)
                             .arg(length);
            return file;
        }
        // pcapMicros comes from the pcap record header and micros from the RTAC header, and both
        // must name the same instant.
        if (record.pcapMicros != record.micros) {
            // The record is numbered from 1 as the count of records accepted so far plus one, so
            // the third record reports "at record 3".
            file.fault = QStringLiteral("times disagree at record %1").arg(file.records.size() + 1);
            return file;
        }
        file.records << PcapRecord{record.micros, record.event, record.lines, record.footer,
                                   record.payload.toByteArray()};
    }
    file.valid = true;
    return file;
}

// A file that cannot be opened gives a fault naming its path and no records; otherwise the result
// is exactly readPcap's.
PcapFile readPcapFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        PcapFile none;
        none.fault = QStringLiteral("cannot read ") + path;
        return none;
    }
    return readPcap(file.readAll());
}

// Records of other events are skipped. With no record of that event the result is empty.
QByteArray payloadOf(const QList<PcapRecord>& records, uint8_t event) {
    QByteArray bytes;
    for (const PcapRecord& record : records) {
        if (record.event == event)
            bytes += record.payload;
    }
    return bytes;
}
