// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

// The records of a link-type-250 pcap file as the recorder writes them, read back by the tests
// with the stream's reader (stream/RecordingReader), which also checks that each record is whole;
// here the file header must be the one our writers write and the pcap headers must agree with
// the RTAC headers.
struct PcapRecord {
    int64_t micros = 0; // the RTAC header's time
    uint8_t event = 0;
    uint8_t lines = 0;
    uint16_t footer = 0;
    QByteArray payload;
};

struct PcapFile {
    bool valid = false; // header right, every record whole, pcap and RTAC times agree
    QString fault;      // why not
    QList<PcapRecord> records;
};

PcapFile readPcap(const QByteArray& bytes);
PcapFile readPcapFile(const QString& path);
// The payload bytes of every record with that event, in order.
QByteArray payloadOf(const QList<PcapRecord>& records, uint8_t event);
