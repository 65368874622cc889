// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds every capture file the reader accepts to the four exports and checks their shape: no
// crash or undefined behaviour for any 32-bit values, masks or gap times; the CSV has a row per
// slot; the pcap is a sequence of whole records whose RTAC time is the record's time, in order;
// the VCD's time stamps only grow; the summary counts every slot.
#include "export/Formats.h"
#include "seams/SerialPort.h"

#include <QList>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

uint32_t le32(const QByteArray& b, qsizetype at) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData() + at);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t be32(const QByteArray& b, qsizetype at) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData() + at);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void checkPcap(const QByteArray& pcap, size_t slotCount) {
    check(pcap.size() >= 24 && le32(pcap, 20) == exporter::kLinkTypeRtacSerial, "pcap header");
    qsizetype at = 24;
    uint64_t last = 0;
    size_t payload = 0;
    while (at < pcap.size()) {
        check(pcap.size() - at >= 28, "whole record header");
        const uint32_t length = le32(pcap, at + 8);
        check(length >= 12 && le32(pcap, at + 12) == length, "record length");
        check(pcap.size() - at - 16 >= qsizetype(length), "whole record");
        check(be32(pcap, at + 16) == le32(pcap, at) && be32(pcap, at + 20) == le32(pcap, at + 4),
              "RTAC time is the record time");
        check(le32(pcap, at + 4) < 1000000, "microseconds");
        const uint64_t time = uint64_t(le32(pcap, at)) * 1000000 + le32(pcap, at + 4);
        check(time >= last, "records in time order");
        last = time;
        const auto event = uint8_t(pcap[at + 24]);
        check(event <= exporter::kDataRxStart, "event type");
        check((event == exporter::kStatusChange) == (length == 12), "payload only in data");
        check((uint8_t(pcap[at + 25]) & ~0x3F) == 0, "control lines");
        payload += length - 12;
        at += 16 + length;
    }
    check(payload <= 2 * slotCount, "at most two bytes a slot");
}

void checkVcd(const QByteArray& vcd) {
    const qsizetype body = vcd.indexOf("$enddefinitions $end\n");
    check(body > 0, "VCD definitions");
    int64_t last = -1;
    for (const QByteArray& line : vcd.mid(body).split('\n')) {
        if (!line.startsWith('#'))
            continue;
        bool ok = false;
        const qint64 time = line.mid(1).toLongLong(&ok);
        check(ok && time > last, "VCD time stamps grow");
        last = time;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const files::ReadResult result = files::readCaptureFile(
        QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    const auto* capture = std::get_if<files::CaptureFileContent>(&result);
    if (!capture)
        return 0;
    const size_t slotCount = capture->slotData.size();

    const QByteArray csv = exporter::toCsv(*capture);
    check(size_t(csv.count('\n')) == slotCount + 1 && csv.endsWith('\n'), "a CSV row per slot");

    // A rate from the input, so that the time unit and the gap minimum vary too.
    exporter::Options options;
    options.baud = 1 + int32_t(size * 7919 % SerialPort::kFastestRate);
    checkPcap(exporter::toPcap(*capture, options), slotCount);
    checkVcd(exporter::toVcd(*capture, options));

    const QByteArray summary = exporter::toSummary(*capture);
    check(summary.startsWith("slots: " + QByteArray::number(qulonglong(slotCount)) + '\n'),
          "summary counts the slotCount");
    return 0;
}
