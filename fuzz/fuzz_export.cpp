// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds every capture file the reader accepts to the four exports and checks their shape: no
// crash or undefined behaviour for any 32-bit values, masks or gap times; the CSV has a row per
// slot; the pcap is a sequence of whole records whose RTAC time is the record's time, in order;
// the VCD's time stamps only grow; the summary counts every slot.
#include "export/Formats.h"
#include "seams/SerialPort.h"
#include "stream/RecordingReader.h"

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

void checkPcap(const QByteArray& pcap, size_t slotCount) {
    check(pcap.startsWith(stream::fileHeader()), "pcap header");
    // The stream's reader refuses a cut record, one shorter than its RTAC header and a
    // microsecond count of a second or more.
    const stream::RecordingRead read = stream::readRecording(pcap);
    check(std::holds_alternative<stream::Recording>(read), "whole records");
    int64_t last = 0;
    size_t payload = 0;
    for (const stream::RecordingRecord& record : std::get<stream::Recording>(read).records) {
        check(record.originalLength == uint32_t(stream::kRtacHeaderSize + record.payload.size()),
              "record length");
        check(record.pcapMicros == record.micros, "RTAC time is the record time");
        check(record.micros >= last, "records in time order");
        last = record.micros;
        check(record.event <= stream::kDataRxStart, "event type");
        check((record.event == stream::kStatusChange) == record.payload.isEmpty(),
              "payload only in data");
        check((record.lines & ~0x3F) == 0, "control lines");
        payload += size_t(record.payload.size());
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
