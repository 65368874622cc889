// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "export/Timeline.h"
#include "files/CaptureFile.h"
#include "stream/RtacPcap.h"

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
// The encoding is stream/RtacPcap's, which the recorder writes too.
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
