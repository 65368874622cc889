// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Recordings.h"

#include <cmath>

namespace recordings {

namespace {

// Most significant byte first when bigEndian: 0x01020304 gives 01 02 03 04, otherwise 04 03 02 01.
void put32(QByteArray& out, uint32_t value, bool bigEndian) {
    for (int k = 0; k < 4; ++k)
        out.append(char(value >> (bigEndian ? 24 - 8 * k : 8 * k)));
}

void put16(QByteArray& out, uint16_t value, bool bigEndian) {
    out.append(char(bigEndian ? value >> 8 : value));
    out.append(char(bigEndian ? value : value >> 8));
}

// Milliseconds after kStart in microseconds, rounded: 1.5 ms gives kStart + 1500.
int64_t at(double ms) {
    return kStart + std::llround(ms * 1000);
}

} // namespace

Record rx(double ms, const QByteArray& bytes, uint8_t lines) {
    return {at(ms), 0x02, lines, 0, bytes};
}

Record tx(double ms, const QByteArray& bytes, uint8_t lines) {
    return {at(ms), 0x01, lines, 0, bytes};
}

Record status(double ms, uint8_t lines) {
    return {at(ms), 0x00, lines, 0, {}};
}

// The lines byte is always 0 here; the port is carried in the footer.
Record onPort(double ms, uint8_t event, uint16_t footer, const QByteArray& payload) {
    return {at(ms), event, 0, footer, payload};
}

// The file header is the magic, major version, minor 4, zone and accuracy 0, the snap length and
// the link type, all in the layout's byte order.
QByteArray pcapOf(const std::vector<Record>& records, const Layout& layout) {
    const bool big = layout.bigEndian;
    QByteArray out;
    // The pcap magic picks nanosecond or microsecond stamps in the record headers.
    put32(out, layout.nanoseconds ? 0xA1B23C4D : 0xA1B2C3D4, big);
    put16(out, layout.major, big);
    put16(out, 4, big);
    put32(out, 0, big);
    put32(out, 0, big);
    put32(out, layout.snapLength, big);
    put32(out, layout.linkType, big);
    for (const Record& record : records) {
        const auto seconds = uint32_t(record.micros / 1000000);
        const auto micros = uint32_t(record.micros % 1000000);
        const auto length = uint32_t(12 + record.payload.size());
        put32(out, seconds, big);
        put32(out, layout.nanoseconds ? micros * 1000 : micros, big);
        put32(out, length, big);
        put32(out, length, big);
        // The RTAC header is big-endian whatever the file's order.
        put32(out, seconds, true);
        // The RTAC header keeps microseconds even when the pcap header holds nanoseconds.
        put32(out, micros, true);
        out.append(char(record.event));
        out.append(char(record.lines));
        put16(out, record.footer, true);
        out.append(record.payload);
    }
    return out;
}

} // namespace recordings
