// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/Rows.h"

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>

// The pcap encoding of RS-232 events shared by quorvane-export and quorvane-record: link type 250
// (LINKTYPE_RTAC_SERIAL), microsecond time stamps. The file header and each record's pcap header
// are little-endian; every record then starts with the 12-byte RTAC header, big-endian as
// Wireshark's rtacser dissector reads it: seconds, microseconds, event type, control lines, a
// 2-byte footer; the payload bytes follow.
namespace stream {

inline constexpr uint32_t kLinkTypeRtacSerial = 250;
// The file's magic number, as written in its own byte order: microsecond or nanosecond times.
inline constexpr uint32_t kPcapMagicMicros = 0xA1B2C3D4;
inline constexpr uint32_t kPcapMagicNanos = 0xA1B23C4D;
// The largest record payload a reader is told to expect.
inline constexpr uint32_t kSnapLength = 262144;
inline constexpr qsizetype kFileHeaderSize = 24;
inline constexpr qsizetype kRecordHeaderSize = 16;
inline constexpr qsizetype kRtacHeaderSize = 12;
// Both headers: where a record's payload starts.
inline constexpr qsizetype kRecordHeadSize = kRecordHeaderSize + kRtacHeaderSize;

enum RtacEvent : uint8_t {
    kStatusChange = 0x00,
    kDataTxStart = 0x01,
    kDataRxStart = 0x02,
    kDataTxEnd = 0x03,
    kDataRxEnd = 0x04,
    kCaptureDataLost = 0x05,
    kCaptureComplete = 0x06,
    kFramingError = 0x07,
    kParityError = 0x08,
    kSerialBreak = 0x09,
    kSerialOverflow = 0x0A,
};

// The footer of a record whose event type does not say its direction: the port it happened on
// (1 = J4, the RxD direction; 2 = J5, the TxD direction). Every other record has footer 0.
inline constexpr uint16_t kNoPort = 0;
inline constexpr uint16_t kFooterPort1 = 1;
inline constexpr uint16_t kFooterPort2 = 2;

// The RTAC control-line byte of a handshake mask comes from the row table.
using capture::rtacLines;

inline void putLe32(char* p, uint32_t value) {
    p[0] = char(value);
    p[1] = char(value >> 8);
    p[2] = char(value >> 16);
    p[3] = char(value >> 24);
}

inline void putBe32(char* p, uint32_t value) {
    p[0] = char(value >> 24);
    p[1] = char(value >> 16);
    p[2] = char(value >> 8);
    p[3] = char(value);
}

inline uint32_t getLe32(const char* p) {
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    return uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
}

inline uint32_t getBe32(const char* p) {
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

inline uint16_t getLe16(const char* p) {
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    return uint16_t(b[1] << 8 | b[0]);
}

inline uint16_t getBe16(const char* p) {
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    return uint16_t(b[0] << 8 | b[1]);
}

// Writes the 24-byte file header at p.
void writeFileHeader(char* p);
QByteArray fileHeader();

struct RecordHead {
    uint32_t seconds = 0;
    uint32_t micros = 0;
    uint8_t event = kStatusChange;
    uint8_t lines = 0;
    uint16_t footer = kNoPort;
};

// Writes the pcap record header and the RTAC header (kRecordHeadSize bytes) of a record of
// `payload` bytes.
void writeRecordHead(char* p, const RecordHead& head, uint32_t payload);
// Appends a whole record.
void appendRecord(QByteArray& out, const RecordHead& head, QByteArrayView payload = {});

} // namespace stream
