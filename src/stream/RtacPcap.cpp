// SPDX-License-Identifier: GPL-3.0-or-later
#include "stream/RtacPcap.h"

namespace stream {

void writeFileHeader(char* p) {
    // The header is always written little-endian with the microsecond magic.
    putLe32(p, kPcapMagicMicros);
    // The version is written as two little-endian 16-bit numbers, major 2 and minor 4.
    p[4] = 2; // version 2.4
    p[5] = 0;
    p[6] = 4;
    p[7] = 0;
    putLe32(p + 8, 0);  // time zone
    putLe32(p + 12, 0); // accuracy
    putLe32(p + 16, kSnapLength);
    putLe32(p + 20, kLinkTypeRtacSerial);
}

QByteArray fileHeader() {
    QByteArray head(kFileHeaderSize, Qt::Uninitialized);
    writeFileHeader(head.data());
    return head;
}

void writeRecordHead(char* p, const RecordHead& head, uint32_t payload) {
    // Nothing is cut, so the same length goes in both the captured and the original length fields;
    // a 10-byte payload gives 22.
    const uint32_t length = uint32_t(kRtacHeaderSize) + payload;
    putLe32(p, head.seconds);
    putLe32(p + 4, head.micros);
    putLe32(p + 8, length);
    putLe32(p + 12, length);
    p += kRecordHeaderSize;
    // The RTAC header repeats the time, big-endian, and puts the footer's high byte first.
    putBe32(p, head.seconds);
    putBe32(p + 4, head.micros);
    p[8] = char(head.event);
    p[9] = char(head.lines);
    p[10] = char(head.footer >> 8);
    p[11] = char(head.footer);
}

void appendRecord(QByteArray& out, const RecordHead& head, QByteArrayView payload) {
    const qsizetype at = out.size();
    // The output grows once by the whole record, and the headers and payload are then written into
    // that space.
    out.resize(at + kRecordHeaderSize + kRtacHeaderSize + payload.size());
    writeRecordHead(out.data() + at, head, uint32_t(payload.size()));
    if (!payload.isEmpty())
        std::copy(payload.begin(), payload.end(),
                  out.data() + at + kRecordHeaderSize + kRtacHeaderSize);
}

} // namespace stream
