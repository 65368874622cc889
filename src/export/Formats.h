// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "export/Timeline.h"
#include "files/CaptureFile.h"

#include <QByteArray>
#include <cstdint>
#include <functional>

// The exports of a parsed capture. Each is written piece by piece, in order, to a sink (a file
// being written, standard output), so that a large export needs no memory of its size; the
// to... forms give the bytes of the whole file.
namespace exporter {

// Takes the next piece of an export; false when it could not be written, which ends the export.
using Sink = std::function<bool(const char* data, qsizetype size)>;

// pcap, link type 250 (LINKTYPE_RTAC_SERIAL). Every record starts with the 12-byte RTAC header,
// big-endian: seconds, microseconds, event type, control lines, a zero footer; then the bytes.
// Port 1's bytes (the RxD row) are received data (DATA_RX_START), port 2's (TxD) transmitted data
// (DATA_TX_START); a data record ends at a gap marker, a turn of direction or a change of the
// mask; every change of the mask after slot 1 is a STATUS_CHANGE record of its own. The file
// header and the record headers are little-endian, as pcap readers expect from either order.
inline constexpr uint32_t kLinkTypeRtacSerial = 250;
inline constexpr uint32_t kPcapMagicMicros = 0xA1B2C3D4;
inline constexpr uint32_t kPcapMagicNanos = 0xA1B23C4D;
inline constexpr qsizetype kPcapFileHeader = 24;
inline constexpr qsizetype kPcapRecordHeader = 16;
inline constexpr qsizetype kRtacHeader = 12;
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
// The footer of a record whose event type does not say its direction (an error, a break, an
// overflow, lost data) names its port: 1 port 1 (J4, the RxD row), 2 port 2 (J5, the TxD row).
// Every other record has footer 0.
inline constexpr uint16_t kFooterPort1 = 1;
inline constexpr uint16_t kFooterPort2 = 2;
// The RTAC control-line byte of a mask: CTS 0x01, DCD 0x02, DSR 0x04, RTS 0x08, DTR 0x10, RI 0x20.
uint8_t rtacLines(int32_t mask);
// The mask of an RTAC control-line byte; bits 0x40 and 0x80 are no line and are left out.
int32_t maskOfRtacLines(uint8_t lines);
bool writePcap(const files::CaptureFileContent& capture, const Options& options, const Sink& sink);
QByteArray toPcap(const files::CaptureFileContent& capture, const Options& options);

// Value Change Dump: RXD and TXD as 8N1 UART waveforms (idle high, LSB first), then the six
// handshake lines as wires named as the rows are (1 while asserted). The time unit is the
// largest power of ten that still gives at least 8 samples per bit.
bool writeVcd(const files::CaptureFileContent& capture, const Options& options, const Sink& sink);
QByteArray toVcd(const files::CaptureFileContent& capture, const Options& options);
// The VCD time unit in nanoseconds for a rate.
int64_t vcdTickNs(int32_t baud);

// One row per slot with a header row, LF line ends:
// slot,TxD,RxD,kind,RTS,CTS,DTR,DSR,DCD,RI   (TxD is port 2's value, RxD port 1's, as saved)
bool writeCsv(const files::CaptureFileContent& capture, const Sink& sink);
QByteArray toCsv(const files::CaptureFileContent& capture);

// Counts and the slots where each line changed, as plain text.
QByteArray toSummary(const files::CaptureFileContent& capture);

} // namespace exporter
