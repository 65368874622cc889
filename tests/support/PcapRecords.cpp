// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/PcapRecords.h"

#include <QFile>

namespace {

uint32_t le32(const char* p) {
    return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 |
           uint32_t(uint8_t(p[3])) << 24;
}

uint32_t be32(const char* p) {
    return uint32_t(uint8_t(p[0])) << 24 | uint32_t(uint8_t(p[1])) << 16 |
           uint32_t(uint8_t(p[2])) << 8 | uint32_t(uint8_t(p[3]));
}

} // namespace

PcapFile readPcap(const QByteArray& bytes) {
    PcapFile file;
    const char* p = bytes.constData();
    if (bytes.size() < 24 || le32(p) != 0xA1B2C3D4 || le32(p + 20) != 250) {
        file.fault = QStringLiteral("bad file header");
        return file;
    }
    qsizetype at = 24;
    while (at < bytes.size()) {
        if (bytes.size() - at < 28) {
            file.fault = QStringLiteral("cut record header at %1").arg(at);
            return file;
        }
        const char* r = p + at;
        const uint32_t length = le32(r + 8);
        if (length < 12 || le32(r + 12) != length || bytes.size() - at - 16 < length) {
            file.fault = QStringLiteral("bad or cut record at %1").arg(at);
            return file;
        }
        if (be32(r + 16) != le32(r) || be32(r + 20) != le32(r + 4)) {
            file.fault = QStringLiteral("times disagree at %1").arg(at);
            return file;
        }
        PcapRecord record;
        record.micros = int64_t(le32(r)) * 1000000 + le32(r + 4);
        record.event = uint8_t(r[24]);
        record.lines = uint8_t(r[25]);
        record.footer = uint16_t(uint8_t(r[26]) << 8 | uint8_t(r[27]));
        record.payload = QByteArray(r + 28, length - 12);
        file.records << record;
        at += 16 + length;
    }
    file.valid = true;
    return file;
}

PcapFile readPcapFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        PcapFile none;
        none.fault = QStringLiteral("cannot read ") + path;
        return none;
    }
    return readPcap(file.readAll());
}

QByteArray payloadOf(const QList<PcapRecord>& records, uint8_t event) {
    QByteArray bytes;
    for (const PcapRecord& record : records) {
        if (record.event == event)
            bytes += record.payload;
    }
    return bytes;
}
