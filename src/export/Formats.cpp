#include "export/Formats.h"

#include <QString>
#include <algorithm>
#include <charconv>

namespace exporter {

namespace {

// The largest pcap record: one byte per slot in one direction, and the RTAC header.
constexpr uint32_t kSnapLength = 262144;
constexpr qsizetype kRtacHeader = 12;
constexpr qsizetype kRecordHeader = 16;

void appendLe32(QByteArray& out, uint32_t value) {
    const char bytes[4] = {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
    out.append(bytes, 4);
}

void appendBe32(QByteArray& out, uint32_t value) {
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

void putLe32(char* p, uint32_t value) {
    p[0] = char(value);
    p[1] = char(value >> 8);
    p[2] = char(value >> 16);
    p[3] = char(value >> 24);
}

// Writes pcap records; a data record stays open while its bytes come.
class PcapWriter {
public:
    explicit PcapWriter(QByteArray& out) : m_out(out) {}

    void status(int64_t ns, uint8_t lines) {
        close();
        start(ns, kStatusChange, lines);
        close();
    }

    void data(int64_t ns, uint8_t event, uint8_t lines, int32_t value) {
        if (m_open >= 0 && m_event != event)
            close();
        if (m_open < 0)
            start(ns, event, lines);
        m_out.append(char(value));
    }

    bool openFor(uint8_t event) const { return m_open >= 0 && m_event == event; }

    void close() {
        if (m_open < 0)
            return;
        const auto length = uint32_t(m_out.size() - m_open - kRecordHeader);
        putLe32(m_out.data() + m_open + 8, length);
        putLe32(m_out.data() + m_open + 12, length);
        m_open = -1;
    }

private:
    void start(int64_t ns, uint8_t event, uint8_t lines) {
        const auto seconds = uint32_t(ns / 1000000000);
        const auto micros = uint32_t(ns % 1000000000 / 1000);
        m_open = m_out.size();
        m_event = event;
        appendLe32(m_out, seconds);
        appendLe32(m_out, micros);
        appendLe32(m_out, 0); // lengths, set when the record closes
        appendLe32(m_out, 0);
        appendBe32(m_out, seconds);
        appendBe32(m_out, micros);
        const char rest[4] = {char(event), char(lines), 0, 0};
        m_out.append(rest, 4);
    }

    QByteArray& m_out;
    qsizetype m_open = -1;
    uint8_t m_event = 0;
};

// The level of bit k (0 start, 1..8 data LSB first, 9 stop) of an 8N1 frame; no byte is idle.
inline char uartLevel(int32_t value, int k) {
    if (!isByte(value))
        return '1';
    if (k == 0)
        return '0';
    if (k == 9)
        return '1';
    return (value >> (k - 1)) & 1 ? '1' : '0';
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

constexpr int kWires = 8;
constexpr char kWireIds[kWires + 1] = "!\"#$%&'(";
const char* const kWireNames[kWires] = {"RXD", "TXD", "RTS", "CTS", "DTR", "DSR", "DCD", "RI"};

} // namespace

uint8_t rtacLines(int32_t mask) {
    uint8_t lines = 0;
    if (mask & capture::kPort1Cts)
        lines |= 0x01;
    if (mask & capture::kPort1Dcd)
        lines |= 0x02;
    if (mask & capture::kPort1Dsr)
        lines |= 0x04;
    if (mask & capture::kPort2Dcd) // RTS
        lines |= 0x08;
    if (mask & capture::kPort2Dsr) // DTR
        lines |= 0x10;
    if (mask & capture::kPort1Ri)
        lines |= 0x20;
    return lines;
}

QByteArray toPcap(const files::CaptureFileContent& capture, const Options& options) {
    QByteArray out;
    out.reserve(24 + qsizetype(capture.slotData.size()) * 4);
    appendLe32(out, 0xA1B2C3D4);
    const char version[4] = {2, 0, 4, 0};
    out.append(version, 4);
    appendLe32(out, 0); // time zone
    appendLe32(out, 0); // accuracy
    appendLe32(out, kSnapLength);
    appendLe32(out, kLinkTypeRtacSerial);

    PcapWriter writer(out);
    Clock clock(options.baud, gapMillis(capture.settings, options));
    int32_t previous = -1;
    for (const files::Slot& slot : capture.slotData) {
        const int32_t mask = slot.mask & kLineBits;
        const uint8_t lines = rtacLines(mask);
        const int64_t now = clock.at();
        if (previous >= 0 && mask != previous)
            writer.status(now, lines);
        previous = mask;
        const SlotKind kind = slotKind(slot);
        if (kind == SlotKind::GapMarker) {
            writer.close();
        } else if (kind == SlotKind::Byte) {
            // Both ports can bring a byte in one slot: the one that continues the open record
            // goes first, so that a slot turns the direction at most once.
            if (writer.openFor(kDataTxStart)) {
                if (isByte(slot.txd))
                    writer.data(now, kDataTxStart, lines, slot.txd);
                if (isByte(slot.rxd))
                    writer.data(now, kDataRxStart, lines, slot.rxd);
            } else {
                if (isByte(slot.rxd))
                    writer.data(now, kDataRxStart, lines, slot.rxd);
                if (isByte(slot.txd))
                    writer.data(now, kDataTxStart, lines, slot.txd);
            }
        }
        clock.advance(kind);
    }
    writer.close();
    return out;
}

int64_t vcdTickNs(int32_t baud) {
    const int64_t rate = std::clamp(baud, 1, kMaxBaud);
    int64_t tick = 1000000000;
    while (tick > 1 && tick * 8 * rate > 1000000000)
        tick /= 10;
    return tick;
}

QByteArray toVcd(const files::CaptureFileContent& capture, const Options& options) {
    const int64_t gapMs = gapMillis(capture.settings, options);
    Clock clock(options.baud, gapMs);
    const int64_t tickNs = vcdTickNs(clock.baud());
    const auto ticks = [&](int64_t ns) { return (ns + tickNs / 2) / tickNs; };

    QByteArray head;
    head += "$comment\n  quorvane-export: RXD and TXD are 8N1 UART lines at ";
    head += QByteArray::number(clock.baud());
    head += " bit/s (idle high), the handshake lines are 1 while asserted.\n"
            "  Synthetic time: one idle character before slot 1, one character time per slot, "
            "a gap marker ";
    head += QByteArray::number(clock.gapNs() / 1000000.0, 'g', 12);
    head += " ms.\n$end\n$timescale ";
    head += timescaleText(tickNs);
    head += " $end\n$scope module quorvane $end\n";
    for (int w = 0; w < kWires; ++w)
        head += QByteArray("$var wire 1 ") + kWireIds[w] + ' ' + kWireNames[w] + " $end\n";
    head += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";

    char levels[kWires];
    levels[0] = levels[1] = '1';
    const int32_t firstMask = capture.slotData.empty() ? 0 : capture.slotData[0].mask;
    for (int l = 0; l < 6; ++l)
        levels[2 + l] = firstMask & kLines[size_t(l)].maskBit ? '1' : '0';
    for (int w = 0; w < kWires; ++w) {
        head += levels[w];
        head += kWireIds[w];
        head += '\n';
    }
    head += "$end\n";

    // Room for the worst case of every slot: ten time stamps and every wire changing at each.
    constexpr qsizetype kMaxSlot = 10 * 22 + 10 * kWires * 3;
    QByteArray out = head;
    const qsizetype headSize = out.size();
    out.resize(headSize + qsizetype(capture.slotData.size()) * kMaxSlot + 32);
    char* p = out.data() + headSize;
    char* const end = out.data() + out.size();
    int64_t stamped = 0; // the last time stamp written
    const auto change = [&](int64_t at, int wire, char level) {
        if (levels[wire] == level)
            return;
        if (at != stamped) {
            *p++ = '#';
            p = std::to_chars(p, end, at).ptr;
            *p++ = '\n';
            stamped = at;
        }
        levels[wire] = level;
        *p++ = level;
        *p++ = kWireIds[wire];
        *p++ = '\n';
    };

    for (const files::Slot& slot : capture.slotData) {
        const int64_t start = ticks(clock.at());
        for (int l = 0; l < 6; ++l)
            change(start, 2 + l, slot.mask & kLines[size_t(l)].maskBit ? '1' : '0');
        const SlotKind kind = slotKind(slot);
        if (kind == SlotKind::Byte) {
            for (int k = 0; k < 10; ++k) {
                const int64_t at = k == 0 ? start : ticks(clock.at(k));
                change(at, 0, uartLevel(slot.rxd, k));
                change(at, 1, uartLevel(slot.txd, k));
            }
        }
        clock.advance(kind);
    }
    // The end, so that the last stop bit or gap has its length.
    const int64_t finish = ticks(clock.at());
    if (finish != stamped) {
        *p++ = '#';
        p = std::to_chars(p, end, finish).ptr;
        *p++ = '\n';
    }
    out.truncate(p - out.data());
    return out;
}

QByteArray toCsv(const files::CaptureFileContent& capture) {
    static constexpr char kHeader[] = "slot,TxD,RxD,kind,RTS,CTS,DTR,DSR,DCD,RI\n";
    // slot, two values, the longest kind, six lines and the separators.
    constexpr qsizetype kMaxRow = 11 + 2 * 12 + 12 + 6 * 2 + 1;
    QByteArray out;
    out.resize(qsizetype(sizeof kHeader - 1) + qsizetype(capture.slotData.size()) * kMaxRow);
    char* p = out.data();
    char* const end = out.data() + out.size();
    p = std::copy(kHeader, kHeader + sizeof kHeader - 1, p);
    int64_t number = 0;
    for (const files::Slot& slot : capture.slotData) {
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
        for (const Line& line : kLines) {
            *p++ = ',';
            *p++ = slot.mask & line.maskBit ? '1' : '0';
        }
        *p++ = '\n';
    }
    out.truncate(p - out.data());
    return out;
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
            for (size_t l = 0; l < kLines.size(); ++l) {
                if ((slot.mask ^ previous) & kLines[l].maskBit) {
                    changes[l] += ' ' + QByteArray::number(number);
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
        for (const Line& line : kLines) {
            out += QByteArray(" ") + line.name + '=' +
                   (capture.slotData.front().mask & line.maskBit ? '1' : '0');
        }
        out += '\n';
    }
    for (size_t l = 0; l < kLines.size(); ++l) {
        out += QByteArray(kLines[l].name) + " changed at " + QByteArray::number(changeCounts[l]) +
               (changeCounts[l] == 1 ? " slot" : " slots") + (changeCounts[l] ? ":" : "") +
               changes[l] + '\n';
    }
    return out;
}

} // namespace exporter
