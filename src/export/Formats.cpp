// SPDX-License-Identifier: GPL-3.0-or-later
#include "export/Formats.h"

#include <QString>
#include <algorithm>
#include <bit>
#include <charconv>

namespace exporter {

namespace {

// A block of output that goes to the sink whenever the next piece might not fit. Writers ask
// for room for the most one step can write, write through the pointer and hand it back.
class Chunks {
public:
    static constexpr qsizetype kSize = 1 << 20;

    explicit Chunks(const Sink& sink) : m_sink(sink), m_block(kSize, Qt::Uninitialized) {}

    // A pointer with room for `size` bytes (at most kSize); nullptr once the sink failed.
    char* room(qsizetype size) {
        if (m_used + size > kSize && !flush())
            return nullptr;
        return m_block.data() + m_used;
    }
    void done(const char* end) { m_used = end - m_block.constData(); }

    bool append(const char* data, qsizetype size) {
        if (size > kSize)
            return flush() && (m_ok = m_sink(data, size));
        char* p = room(size);
        if (!p)
            return false;
        std::copy(data, data + size, p);
        done(p + size);
        return true;
    }

    bool flush() {
        if (m_ok && m_used > 0)
            m_ok = m_sink(m_block.constData(), m_used);
        m_used = 0;
        return m_ok;
    }

private:
    const Sink& m_sink;
    QByteArray m_block;
    qsizetype m_used = 0;
    bool m_ok = true;
};

// Writes pcap records; a data record is kept until it ends, as its length comes first.
class PcapWriter {
public:
    explicit PcapWriter(Chunks& out) : m_out(out) { m_record.reserve(4096); }

    bool status(int64_t ns, uint8_t lines) {
        if (!close())
            return false;
        start(ns, stream::kStatusChange, lines);
        return close();
    }

    bool data(int64_t ns, uint8_t event, uint8_t lines, int32_t value) {
        if (m_open && m_event != event && !close())
            return false;
        if (!m_open)
            start(ns, event, lines);
        m_record.append(char(value));
        return true;
    }

    bool openFor(uint8_t event) const { return m_open && m_event == event; }

    bool close() {
        if (!m_open)
            return true;
        m_open = false;
        stream::writeRecordHead(m_record.data(), m_head,
                                uint32_t(m_record.size() - stream::kRecordHeadSize));
        return m_out.append(m_record.constData(), m_record.size());
    }

private:
    void start(int64_t ns, uint8_t event, uint8_t lines) {
        m_open = true;
        m_event = event;
        m_head = {uint32_t(ns / 1000000000), uint32_t(ns % 1000000000 / 1000), event, lines,
                  stream::kNoPort};
        // The headers are written when the record closes, as they hold its length.
        m_record.resize(stream::kRecordHeadSize);
    }

    Chunks& m_out;
    QByteArray m_record;
    stream::RecordHead m_head;
    bool m_open = false;
    uint8_t m_event = 0;
};

QByteArray collect(const std::function<bool(const Sink&)>& write) {
    QByteArray out;
    write([&](const char* data, qsizetype size) {
        out.append(data, size);
        return true;
    });
    return out;
}

// A VCD time stamp, unless it is the last one written. The pointer is passed and returned
// rather than captured, so that the compiler can keep it in a register across the byte stores.
inline char* putStamp(char* p, int64_t at, int64_t& stamped) {
    if (at == stamped)
        return p;
    stamped = at;
    *p++ = '#';
    p = std::to_chars(p, p + 20, at).ptr;
    *p++ = '\n';
    return p;
}

inline char* putLevel(char* p, bool high, char wire) {
    p[0] = high ? '1' : '0';
    p[1] = wire;
    p[2] = '\n';
    return p + 3;
}

QByteArray timescaleText(int64_t tickNs) {
    static const char* const units[] = {"ns", "us", "ms", "s"};
    int unit = 0;
    while (tickNs >= 1000 && unit < 3) {
        tickNs /= 1000;
        ++unit;
    }
    return QByteArray::number(tickNs) + ' ' + units[unit];
}

// One wire per row, named as the row is on screen, in capitals.
constexpr int kWires = int(capture::kRows.size());
constexpr char kWireIds[kWires + 1] = "!\"#$%&'(";

} // namespace

bool writePcap(const files::CaptureFileContent& capture, const Options& options, const Sink& sink) {
    Chunks out(sink);
    char head[stream::kFileHeaderSize];
    stream::writeFileHeader(head);
    if (!out.append(head, sizeof head))
        return false;

    PcapWriter writer(out);
    Clock clock(options.baud, gapMillis(capture.settings, options));
    int32_t previous = -1;
    for (const files::Slot& slot : capture.slotData) {
        const int32_t mask = slot.mask & capture::kLineBits;
        const uint8_t lines = capture::rtacLines(mask);
        const int64_t now = clock.at();
        bool ok = true;
        if (previous >= 0 && mask != previous)
            ok = writer.status(now, lines);
        previous = mask;
        const SlotKind kind = slotKind(slot);
        if (kind == SlotKind::GapMarker) {
            ok = ok && writer.close();
        } else if (kind == SlotKind::Byte) {
            // Both ports can bring a byte in one slot: the one that continues the open record
            // goes first, so that a slot turns the direction at most once.
            const bool txFirst = writer.openFor(stream::kDataTxStart);
            if (txFirst && isByte(slot.txd))
                ok = ok && writer.data(now, stream::kDataTxStart, lines, slot.txd);
            if (isByte(slot.rxd))
                ok = ok && writer.data(now, stream::kDataRxStart, lines, slot.rxd);
            if (!txFirst && isByte(slot.txd))
                ok = ok && writer.data(now, stream::kDataTxStart, lines, slot.txd);
        }
        if (!ok)
            return false;
        clock.advance(kind);
    }
    return writer.close() && out.flush();
}

QByteArray toPcap(const files::CaptureFileContent& capture, const Options& options) {
    return collect([&](const Sink& sink) { return writePcap(capture, options, sink); });
}

int64_t vcdTickNs(int32_t baud) {
    const int64_t rate = std::clamp(baud, 1, SerialPort::kFastestRate);
    int64_t tick = 1000000000;
    while (tick > 1 && tick * 8 * rate > 1000000000)
        tick /= 10;
    return tick;
}

namespace {

// The VCD header: what the file holds, the time unit, one wire per row, and every wire's level
// at time 0 (the data lines idle high, the handshake lines at `lineLevels`).
QByteArray vcdHeader(const Clock& clock, int64_t tickNs, int32_t lineLevels) {
    QByteArray head;
    head += "$comment\n  quorvane-export: RXD and TXD are 8N1 UART lines at ";
    head += QByteArray::number(clock.baud());
    head += " bit/s (idle high), the handshake lines are 1 while asserted.\n"
            "  Synthetic time: one idle character before slot 1, one character time per slot, "
            "a gap marker ";
    head += QByteArray::number(double(clock.gapNs()) / 1000000.0, 'g', 12);
    head += " ms.\n$end\n$timescale ";
    head += timescaleText(tickNs);
    head += " $end\n$scope module quorvane $end\n";
    for (int w = 0; w < kWires; ++w)
        head += QByteArray("$var wire 1 ") + kWireIds[w] + ' ' +
                QByteArray(capture::kRows[size_t(w)].label).toUpper() + " $end\n";
    head += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n1!\n1\"\n";
    for (size_t l = 0; l < capture::kLines.size(); ++l) {
        head += lineLevels & capture::kLines[l].maskBit ? '1' : '0';
        head += kWireIds[2 + l];
        head += '\n';
    }
    head += "$end\n";
    return head;
}

// Ten time stamps and every wire changing at each: the most one slot writes.
constexpr qsizetype kMaxVcdSlot = 10 * 22 + 10 * kWires * 3;

// Writes the changes of one slot that starts at tick `start`: the handshake lines that differ
// from `lineLevels` (which then take the slot's levels), and each data line's frame, its bit
// edges at `bitTicks` after the start. Returns the end of what was written.
inline char* putVcdSlot(char* p, const files::Slot& slot, SlotKind kind, int64_t start,
                        const int64_t (&bitTicks)[10], int32_t& lineLevels, int64_t& stamped) {
    const int32_t mask = slot.mask & capture::kLineBits;
    const int32_t lineChanges = mask ^ lineLevels;
    lineLevels = mask;
    // The levels of the ten bit times of each line as bits 0..9 (start, data LSB first,
    // stop), a line without a byte idle; every frame ends high, so each starts from high.
    const auto frame = [&](int32_t value) {
        return kind == SlotKind::Byte && isByte(value) ? uint32_t(value) << 1 | 0x200u : 0x3FFu;
    };
    const uint32_t rxFrame = frame(slot.rxd), txFrame = frame(slot.txd);
    const uint32_t rxEdges = (rxFrame ^ (rxFrame << 1 | 1)) & 0x3FF;
    const uint32_t txEdges = (txFrame ^ (txFrame << 1 | 1)) & 0x3FF;
    if (lineChanges) {
        p = putStamp(p, start, stamped);
        for (size_t l = 0; l < capture::kLines.size(); ++l) {
            if (lineChanges & capture::kLines[l].maskBit)
                p = putLevel(p, mask & capture::kLines[l].maskBit, kWireIds[2 + l]);
        }
    }
    for (uint32_t edges = rxEdges | txEdges; edges; edges &= edges - 1) {
        const int k = std::countr_zero(edges);
        p = putStamp(p, start + bitTicks[k], stamped);
        if (rxEdges >> k & 1)
            p = putLevel(p, rxFrame >> k & 1, kWireIds[0]);
        if (txEdges >> k & 1)
            p = putLevel(p, txFrame >> k & 1, kWireIds[1]);
    }
    return p;
}

} // namespace

bool writeVcd(const files::CaptureFileContent& capture, const Options& options, const Sink& sink) {
    const int64_t gapMs = gapMillis(capture.settings, options);
    Clock clock(options.baud, gapMs);
    const int64_t tickNs = vcdTickNs(clock.baud());
    const auto ticks = [&](int64_t ns) { return (ns + tickNs / 2) / tickNs; };

    // The lines start at the levels of slot 1.
    int32_t lineLevels =
        capture.slotData.empty() ? 0 : capture.slotData[0].mask & capture::kLineBits;
    Chunks out(sink);
    const QByteArray head = vcdHeader(clock, tickNs, lineLevels);
    if (!out.append(head.constData(), head.size()))
        return false;

    // The bit edges of a frame in ticks after its start; each within a tick of its exact time,
    // so a frame keeps its length wherever it starts.
    int64_t bitTicks[10];
    for (int k = 0; k < 10; ++k)
        bitTicks[k] = ticks(int64_t(k) * 1000000000 / clock.baud());

    int64_t stamped = 0; // the last time stamp written
    for (const files::Slot& slot : capture.slotData) {
        char* p = out.room(kMaxVcdSlot);
        if (!p)
            return false;
        const SlotKind kind = slotKind(slot);
        out.done(putVcdSlot(p, slot, kind, ticks(clock.at()), bitTicks, lineLevels, stamped));
        clock.advance(kind);
    }
    // The end, so that the last stop bit or gap has its length.
    char tail[24];
    char* p = tail;
    *p++ = '#';
    p = std::to_chars(p, tail + sizeof tail, ticks(clock.at())).ptr;
    *p++ = '\n';
    return out.append(tail, p - tail) && out.flush();
}

QByteArray toVcd(const files::CaptureFileContent& capture, const Options& options) {
    return collect([&](const Sink& sink) { return writeVcd(capture, options, sink); });
}

bool writeCsv(const files::CaptureFileContent& capture, const Sink& sink) {
    static constexpr char kHeader[] = "slot,TxD,RxD,kind,RTS,CTS,DTR,DSR,DCD,RI\n";
    // slot, two values, the longest kind, six lines and the separators.
    constexpr qsizetype kMaxRow = 11 + 2 * 12 + 12 + 6 * 2 + 1;
    Chunks out(sink);
    if (!out.append(kHeader, sizeof kHeader - 1))
        return false;
    int64_t number = 0;
    for (const files::Slot& slot : capture.slotData) {
        char* p = out.room(kMaxRow);
        if (!p)
            return false;
        char* const end = p + kMaxRow;
        p = std::to_chars(p, end, ++number).ptr;
        *p++ = ',';
        p = std::to_chars(p, end, slot.txd).ptr;
        *p++ = ',';
        p = std::to_chars(p, end, slot.rxd).ptr;
        *p++ = ',';
        const char* kind = "no byte";
        switch (slotKind(slot)) {
        case SlotKind::Byte:
            kind = "byte";
            break;
        case SlotKind::GapMarker:
            kind = "gap marker";
            break;
        case SlotKind::NoByte:
            break;
        }
        while (*kind)
            *p++ = *kind++;
        for (const capture::Row& line : capture::kLines) {
            *p++ = ',';
            *p++ = slot.mask & line.maskBit ? '1' : '0';
        }
        *p++ = '\n';
        out.done(p);
    }
    return out.flush();
}

QByteArray toCsv(const files::CaptureFileContent& capture) {
    return collect([&](const Sink& sink) { return writeCsv(capture, sink); });
}

QByteArray toSummary(const files::CaptureFileContent& capture) {
    int64_t rxBytes = 0, txBytes = 0, gaps = 0, lineSlots = 0;
    std::array<QByteArray, 6> changes;
    std::array<int64_t, 6> changeCounts{};
    int64_t number = 0;
    int32_t previous = 0;
    for (const files::Slot& slot : capture.slotData) {
        ++number;
        rxBytes += isByte(slot.rxd);
        txBytes += isByte(slot.txd);
        const SlotKind kind = slotKind(slot);
        gaps += kind == SlotKind::GapMarker;
        lineSlots += kind == SlotKind::NoByte;
        if (number > 1) {
            for (size_t l = 0; l < capture::kLines.size(); ++l) {
                if ((slot.mask ^ previous) & capture::kLines[l].maskBit) {
                    char text[24] = {' '};
                    const char* const end = std::to_chars(text + 1, text + sizeof text, number).ptr;
                    changes[l].append(text, end - text);
                    ++changeCounts[l];
                }
            }
        }
        previous = slot.mask;
    }
    QByteArray out;
    out += "slots: " + QByteArray::number(number) + '\n';
    out += "bytes RxD (port 1, received): " + QByteArray::number(rxBytes) + '\n';
    out += "bytes TxD (port 2, transmitted): " + QByteArray::number(txBytes) + '\n';
    out += "gap markers: " + QByteArray::number(gaps) + '\n';
    out += "line-change slots (no byte on either port): " + QByteArray::number(lineSlots) + '\n';
    if (!capture.slotData.empty()) {
        out += "levels at slot 1:";
        for (const capture::Row& line : capture::kLines) {
            out += QByteArray(" ") + line.label + '=' +
                   (capture.slotData.front().mask & line.maskBit ? '1' : '0');
        }
        out += '\n';
    }
    for (size_t l = 0; l < capture::kLines.size(); ++l) {
        out += QByteArray(capture::kLines[l].label) + " changed at " +
               QByteArray::number(changeCounts[l]) + (changeCounts[l] == 1 ? " slot" : " slots") +
               (changeCounts[l] ? ":" : "") + changes[l] + '\n';
    }
    return out;
}

} // namespace exporter
