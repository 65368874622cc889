// SPDX-License-Identifier: GPL-3.0-or-later
#include "frames/Framer.h"

#include "stream/RtacPcap.h"

namespace frames {

namespace {

struct NamedProtocol {
    Protocol protocol;
    const char* name;
};

constexpr NamedProtocol kProtocols[] = {
    {Protocol::ModbusRtu, "modbus-rtu"},
    {Protocol::Dnp3, "dnp3"},
    {Protocol::Iec101, "iec101"},
};

} // namespace

std::optional<Protocol> protocolNamed(QStringView name) {
    for (const NamedProtocol& p : kProtocols)
        if (name == QLatin1String(p.name))
            return p.protocol;
    return std::nullopt;
}

QString protocolName(Protocol protocol) {
    for (const NamedProtocol& p : kProtocols)
        if (p.protocol == protocol)
            return QString::fromLatin1(p.name);
    return {};
}

QStringList protocolNames() {
    QStringList names;
    for (const NamedProtocol& p : kProtocols)
        names << QString::fromLatin1(p.name);
    return names;
}

int64_t defaultGapMicros(Protocol protocol, unsigned rate, int characterBits) {
    if (rate == 0)
        return 0;
    if (protocol == Protocol::ModbusRtu && rate > 19200)
        return 1750;
    // 3.5 character times.
    return (int64_t(characterBits) * 3500000 + rate - 1) / rate;
}

// The placeholder that keeps the build whole while the framer is written: every record passes
// unchanged.
struct Framer::Private {
    FramerSettings settings;
    FramerCounts counts;
};

Framer::Framer(const FramerSettings& settings) : d(std::make_unique<Private>()) {
    d->settings = settings;
}

Framer::~Framer() = default;

void Framer::add(const stream::RecordingRecord& record, stream::RecordBatch& out) {
    stream::RecordHead head;
    head.seconds = uint32_t(record.micros / 1000000);
    head.micros = uint32_t(record.micros % 1000000);
    head.event = record.event;
    head.lines = record.lines;
    head.footer = record.footer;
    out.append(head, record.payload);
    if (record.event == stream::kDataRxStart || record.event == stream::kDataTxStart) {
        ++d->counts.frames;
        d->counts.bytes += record.payload.size();
    }
}

void Framer::add(const stream::RecordsView& records, stream::RecordBatch& out) {
    qsizetype at = 0;
    for (const stream::RecordEntry& entry : records.records) {
        stream::RecordingRecord record;
        record.micros = int64_t(entry.head.seconds) * 1000000 + entry.head.micros;
        record.event = entry.head.event;
        record.lines = entry.head.lines;
        record.footer = entry.head.footer;
        record.payload = records.bytes.sliced(at + stream::kRecordHeadSize,
                                              qsizetype(entry.size) - stream::kRecordHeadSize);
        add(record, out);
        at += entry.size;
    }
}

void Framer::idle(int64_t, stream::RecordBatch&) {}

void Framer::finish(stream::RecordBatch&) {}

const FramerSettings& Framer::settings() const {
    return d->settings;
}

const FramerCounts& Framer::counts() const {
    return d->counts;
}

} // namespace frames
