// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <cstdint>
#include <vector>

// Recordings for the tests: pcap files of link type 250 built record by record, the way
// quorvane-record writes them, with the layout of the file header chosen by the test.
namespace recordings {

// 2026-12-13T14:05:00Z in microseconds since 1970.
inline constexpr int64_t kStart = 1797170700LL * 1000000;

struct Record {
    int64_t micros = kStart;
    uint8_t event = 0;
    uint8_t lines = 0;
    uint16_t footer = 0;
    QByteArray payload;
};

// Port 1's bytes (DATA_RX_START), port 2's (DATA_TX_START), a STATUS_CHANGE and the records
// that carry their port in the footer, at a time in milliseconds after kStart.
Record rx(double ms, const QByteArray& bytes, uint8_t lines = 0);
Record tx(double ms, const QByteArray& bytes, uint8_t lines = 0);
Record status(double ms, uint8_t lines);
Record onPort(double ms, uint8_t event, uint16_t footer, const QByteArray& payload = {});

struct Layout {
    bool bigEndian = false;
    bool nanoseconds = false;
    uint16_t major = 2;
    uint32_t linkType = 250;
    uint32_t snapLength = 262144;
};

QByteArray pcapOf(const std::vector<Record>& records, const Layout& layout = {});

} // namespace recordings
