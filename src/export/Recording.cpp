// SPDX-License-Identifier: GPL-3.0-or-later
#include "export/Recording.h"

#include "capture/GapMarkers.h"
#include "capture/Sampler.h"
#include "export/Formats.h"
#include "seams/SerialPort.h"

#include <QDateTime>
#include <QRegularExpression>
#include <algorithm>
#include <deque>

namespace exporter {

namespace {

uint32_t get32(const char* p, bool bigEndian) {
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    return bigEndian ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]
                     : uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
}

uint16_t get16(const char* p, bool bigEndian) {
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    return bigEndian ? uint16_t(b[0] << 8 | b[1]) : uint16_t(b[1] << 8 | b[0]);
}

RecordingError refusal(const QString& what) {
    return {what};
}

RecordingError recordRefusal(int64_t number, qsizetype at, const QString& what) {
    return refusal(QStringLiteral("record %1 (at byte %2) %3").arg(number).arg(at).arg(what));
}

constexpr int64_t kMicrosPerSecond = 1000000;
// The sampler's period, as the window's Timer1 runs it.
constexpr int64_t kSamplerMicros = 10000;

// A port that hands out the bytes a recording brought it and reports the levels of the lines in
// force, so that the window's own drain, line-change and gap-tick code files the slots.
class ReplayPort final : public SerialPort {
public:
    void setHostPort(const QString&) override {}
    QString hostPort() const override { return {}; }
    bool open() override { return true; }
    void close() override {}
    bool isOpen() const override { return true; }
    void setBaudRate(qint32) override {}
    qint32 baudRate() const override { return 0; }
    void reset() override {}
    int readByte() override {
        if (m_bytes.empty())
            return kNoByte;
        const int byte = m_bytes.front();
        m_bytes.pop_front();
        return byte;
    }
    void setKeepInput(bool) override {}
    void write(const QByteArray&) override {}
    LineLevels lineLevels() override { return m_levels; }
    SerialError lastError() const override { return SerialError::None; }

    void receive(QByteArrayView bytes) {
        for (const char c : bytes)
            m_bytes.push_back(uint8_t(c));
    }
    bool waiting() const { return !m_bytes.empty(); }
    void setLevels(const LineLevels& levels) { m_levels = levels; }

private:
    std::deque<uint8_t> m_bytes;
    LineLevels m_levels;
};

// The window's filing of one recording, event by event in time order.
class Filing {
public:
    Filing(capture::CaptureState& state, int64_t start, int64_t gapMicros, int64_t firstRecord)
        : m_state(&state), m_start(start), m_gapMicros(gapMicros), m_firstRecord(firstRecord) {
        capture::startCapture(*m_state);
        m_nextGapTick = gapMicros > 0 ? start + gapMicros : -1;
    }

    void setLines(int32_t mask) {
        m_mask = mask;
        m_port1.setLevels({bool(mask & capture::kPort1Cts), bool(mask & capture::kPort1Dsr),
                           bool(mask & capture::kPort1Dcd), bool(mask & capture::kPort1Ri)});
        m_port2.setLevels(
            {false, bool(mask & capture::kPort2Dsr), bool(mask & capture::kPort2Dcd), false});
    }

    // Runs the sampler and gap ticks due at or before the time, in time order; at one instant
    // the sampler's tick comes first.
    bool runTicksUpTo(int64_t now) {
        for (;;) {
            const bool drainDue = m_drainAt >= 0 && m_drainAt <= now;
            const bool gapDue = m_nextGapTick >= 0 && m_nextGapTick <= now;
            if (drainDue && (!gapDue || m_drainAt <= m_nextGapTick)) {
                if (!drain())
                    return false;
            } else if (gapDue) {
                capture::CaptureState& state = *m_state;
                if (m_drainAt < 0 && state.OldBufIndex == state.BufIndex) {
                    // A quiet line: every tick up to now files a marker. A stretch of days
                    // would be refused only after a hundred thousand ticks; count them instead.
                    const int64_t ticks = (now - m_nextGapTick) / m_gapMicros + 1;
                    const int64_t room = capture::kLastIndex - state.BufIndex;
                    if (ticks > room)
                        return full(m_nextGapTick + room * m_gapMicros);
                }
                if (state.isFull() && state.OldBufIndex == state.BufIndex)
                    return full(m_nextGapTick);
                capture::gapTick(state, true, m_port1, m_port2);
                m_nextGapTick += m_gapMicros;
            } else {
                return true;
            }
        }
    }

    // Bytes that arrived at the time on port 1 (J4) or port 2 (J5); the tick after it files them.
    void receive(int port, QByteArrayView bytes, int64_t now) {
        if (bytes.isEmpty())
            return;
        (port == 1 ? m_port1 : m_port2).receive(bytes);
        if (m_drainAt < 0) {
            m_waitingSince = now;
            m_drainAt = m_start + ((now - m_start) / kSamplerMicros + 1) * kSamplerMicros;
        }
    }

    // New lines at the time: what arrived before them is filed first, then the line change.
    bool changeLines(int32_t mask, int64_t now) {
        if (mask == m_mask)
            return true;
        if (m_drainAt >= 0 && !drain())
            return false;
        setLines(mask);
        if (m_state->isFull())
            return full(now);
        capture::appendLineChange(*m_state, m_port1, m_port2);
        return true;
    }

    // The end: the ticks before it, then the bytes still waiting for their tick.
    bool finish(int64_t end) { return runTicksUpTo(end - 1) && (m_drainAt < 0 || drain()); }

    const std::optional<RecordingError>& error() const { return m_error; }

private:
    bool drain() {
        m_drainAt = -1;
        capture::drainPorts(*m_state, m_port1, m_port2);
        if (m_port1.waiting() || m_port2.waiting())
            return full(m_waitingSince);
        return true;
    }

    // Refuses the range: what came in at the time no longer fits, everything before it did.
    bool full(int64_t cut) {
        const QString offset = offsetText(cut - m_firstRecord);
        m_error = RecordingError{
            QStringLiteral("the range holds more than %1 slots, the most a capture holds; the "
                           "first slot past them comes from %2 (+%3 s after the first record). "
                           "Narrow the range with --from and --to: --to +%3 converts up to "
                           "there, --from +%3 the rest.")
                .arg(capture::kLastIndex)
                .arg(isoTime(cut), offset)};
        return false;
    }

    capture::CaptureState* m_state;
    ReplayPort m_port1, m_port2;
    int64_t m_start;
    int64_t m_gapMicros;
    int64_t m_firstRecord;
    int64_t m_nextGapTick = -1; // -1: no gap timer
    int64_t m_drainAt = -1;     // the sampler tick that files the waiting bytes; -1: none waiting
    int64_t m_waitingSince = 0; // when the first of the waiting bytes came
    int32_t m_mask = 0;
    std::optional<RecordingError> m_error;
};

// The port a record's footer names, or 0.
int footerPort(const RecordingRecord& record) {
    if (record.footer == kFooterPort1)
        return 1;
    return record.footer == kFooterPort2 ? 2 : 0;
}

} // namespace

RecordingRead readRecording(QByteArrayView bytes) {
    const char* const data = bytes.data();
    const qsizetype size = bytes.size();
    if (size >= 4 && get32(data, false) == 0x0A0D0D0A)
        return refusal(QStringLiteral("a pcapng file; only pcap is read (convert it with "
                                      "'editcap -F pcap IN OUT')"));
    // Either magic, in either byte order; the record times come from the RTAC headers, so the
    // resolution of the pcap record times does not matter.
    const auto isMagic = [](uint32_t magic) {
        return magic == kPcapMagicMicros || magic == kPcapMagicNanos;
    };
    if (size < 4 || !(isMagic(get32(data, false)) || isMagic(get32(data, true))))
        return refusal(QStringLiteral("not a pcap file"));
    const bool bigEndian = !isMagic(get32(data, false));
    if (size < kFileHeaderSize)
        return refusal(QStringLiteral("the pcap file header is cut (%1 of %2 bytes)")
                           .arg(size)
                           .arg(kFileHeaderSize));
    const uint16_t major = get16(data + 4, bigEndian), minor = get16(data + 6, bigEndian);
    if (major != 2)
        return refusal(QStringLiteral("pcap version %1.%2 (2.4 expected)").arg(major).arg(minor));
    const uint32_t snapLength = get32(data + 16, bigEndian);
    // The upper bits may carry the frame check sequence length; the link type is the low 16.
    const uint32_t linkType = get32(data + 20, bigEndian) & 0xFFFF;
    if (linkType != kLinkTypeRtacSerial)
        return refusal(QStringLiteral("link type %1, not %2 (RTAC serial) as a recording has")
                           .arg(linkType)
                           .arg(kLinkTypeRtacSerial));

    Recording recording;
    qsizetype at = kFileHeaderSize;
    int64_t number = 0;
    while (at < size) {
        ++number;
        const qsizetype left = size - at;
        if (left < kRecordHeaderSize)
            return recordRefusal(number, at,
                                 QStringLiteral("has a cut header (%1 of %2 bytes)")
                                     .arg(left)
                                     .arg(kRecordHeaderSize));
        const uint32_t length = get32(data + at + 8, bigEndian);
        if (snapLength > 0 && length > snapLength)
            return recordRefusal(number, at,
                                 QStringLiteral("is %1 bytes long, beyond the snap length %2")
                                     .arg(length)
                                     .arg(snapLength));
        if (qint64(length) > left - kRecordHeaderSize)
            return recordRefusal(number, at,
                                 QStringLiteral("is %1 bytes long, past the end of the file (%2 "
                                                "bytes left): the file is cut")
                                     .arg(length)
                                     .arg(left - kRecordHeaderSize));
        if (qsizetype(length) < kRtacHeaderSize)
            return recordRefusal(number, at,
                                 QStringLiteral("is %1 bytes long, shorter than its %2-byte RTAC "
                                                "header")
                                     .arg(length)
                                     .arg(kRtacHeaderSize));
        const char* const rtac = data + at + kRecordHeaderSize;
        const uint32_t micros = get32(rtac + 4, true);
        if (micros >= kMicrosPerSecond)
            return recordRefusal(
                number, at, QStringLiteral("has %1 microseconds, not below a second").arg(micros));
        RecordingRecord record;
        record.micros = int64_t(get32(rtac, true)) * kMicrosPerSecond + micros;
        record.event = uint8_t(rtac[8]);
        record.lines = uint8_t(rtac[9]);
        record.footer = get16(rtac + 10, true);
        record.payload =
            QByteArrayView(rtac + kRtacHeaderSize, qsizetype(length) - kRtacHeaderSize);
        recording.records.push_back(record);
        at += kRecordHeaderSize + qsizetype(length);
    }
    return recording;
}

std::optional<TimePoint> parseTimePoint(const QString& text) {
    // An offset: "+" and seconds with an optional fraction; microseconds at most.
    static const QRegularExpression offset(QStringLiteral("^\\+(\\d{1,10})(?:\\.(\\d{1,6}))?$"));
    if (const QRegularExpressionMatch m = offset.match(text); m.hasMatch()) {
        const int64_t micros = m.captured(2).leftJustified(6, u'0').toLongLong();
        return TimePoint{true, m.captured(1).toLongLong() * kMicrosPerSecond + micros};
    }
    // Qt reads ISO 8601 to the millisecond; the fraction is read here to the microsecond.
    static const QRegularExpression iso(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d(?:[T ]\\d\\d:\\d\\d(?::\\d\\d)?)?)"
                       "(?:[.,](\\d{1,9}))?(Z|[+-]\\d\\d(?::?\\d\\d)?)?$"));
    const QRegularExpressionMatch m = iso.match(text);
    if (!m.hasMatch() || (m.capturedLength(2) > 0 && !m.captured(1).contains(u':')))
        return std::nullopt;
    const QDateTime time = QDateTime::fromString(m.captured(1) + m.captured(3), Qt::ISODate);
    if (!time.isValid())
        return std::nullopt;
    const int64_t fraction = m.captured(2).left(6).leftJustified(6, u'0').toLongLong();
    return TimePoint{false, time.toMSecsSinceEpoch() * 1000 + fraction};
}

QString isoTime(int64_t micros) {
    const int64_t seconds = micros >= 0 ? micros / kMicrosPerSecond
                                        : -((-micros + kMicrosPerSecond - 1) / kMicrosPerSecond);
    const int64_t fraction = micros - seconds * kMicrosPerSecond;
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)
               .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           QStringLiteral(".%1Z").arg(fraction, 6, 10, QChar(u'0'));
}

QString offsetText(int64_t micros) {
    QString text = QString::number(micros / kMicrosPerSecond);
    const int64_t fraction = std::abs(micros % kMicrosPerSecond);
    if (fraction != 0) {
        QString digits = QStringLiteral("%1").arg(fraction, 6, 10, QChar(u'0'));
        while (digits.endsWith(u'0'))
            digits.chop(1);
        text += u'.' + digits;
    }
    return text;
}

ConversionResult convertRecording(const Recording& recording, const ConversionOptions& options,
                                  capture::CaptureState& state) {
    const std::vector<RecordingRecord>& records = recording.records;
    if (records.empty())
        return RecordingError{QStringLiteral("the recording holds no record")};
    const int64_t first = records.front().micros;
    int64_t last = first;
    for (const RecordingRecord& record : records)
        last = std::max(last, record.micros);
    const auto when = [&](const TimePoint& point) {
        return point.offset ? first + point.micros : point.micros;
    };
    const QString span = QStringLiteral("the recording runs from %1 to %2 (+%3 s)")
                             .arg(isoTime(first), isoTime(last), offsetText(last - first));
    const int64_t from = options.from ? when(*options.from) : first;
    const int64_t to = options.to ? when(*options.to) : last + 1;
    if (options.from && options.to && from >= to)
        return RecordingError{
            QStringLiteral("--from (%1) is not before --to (%2)").arg(isoTime(from), isoTime(to))};
    if (from > last)
        return RecordingError{QStringLiteral("--from (%1) is after the recording's last record; ")
                                  .arg(isoTime(from)) +
                              span};
    if (to <= first)
        return RecordingError{
            QStringLiteral("--to (%1) is not after the recording's first record; ")
                .arg(isoTime(to)) +
            span};

    // The acquisition starts at the range's start, or at the first record when the range starts
    // earlier: before the recording nothing is known about the line.
    const int64_t start = std::max(from, first);
    const int64_t end = std::min(to, last);
    int64_t gapMs = options.gapMs;
    if (gapMs > 0)
        gapMs = std::max<int64_t>(gapMs, capture::kMinGapMs);
    Filing filing(state, start, gapMs * 1000, first);
    // The lines before the first status change are those the first record carries.
    filing.setLines(maskOfRtacLines(records.front().lines));

    Conversion conversion;
    int64_t latest = first;
    for (const RecordingRecord& record : records) {
        if (record.micros < latest)
            ++conversion.wentBack;
        latest = std::max(latest, record.micros);
        const int64_t now = latest;
        if (now >= to)
            break;
        const bool inRange = now >= start;
        if (inRange && !filing.runTicksUpTo(now))
            return *filing.error();
        const int port = footerPort(record);
        bool known = true;
        switch (record.event) {
        case kStatusChange:
            known = record.footer == 0;
            if (known && !inRange)
                filing.setLines(maskOfRtacLines(record.lines));
            else if (known && !filing.changeLines(maskOfRtacLines(record.lines), now))
                return *filing.error();
            break;
        case kDataRxStart:
        case kDataTxStart:
            known = record.footer == 0;
            if (known && inRange)
                filing.receive(record.event == kDataRxStart ? 1 : 2, record.payload, now);
            break;
        case kFramingError:
        case kParityError:
            // The byte received with the error, as the window's port would have read it.
            known = port != 0;
            if (known && inRange)
                filing.receive(port, record.payload, now);
            break;
        case kSerialBreak:
            // The window's port reads a break as a 0 byte.
            known = port != 0;
            if (known && inRange)
                filing.receive(port, QByteArrayView("\0", 1), now);
            break;
        case kSerialOverflow:
        case kCaptureDataLost:
            known = port != 0;
            break;
        case kDataTxEnd:
        case kDataRxEnd:
        case kCaptureComplete:
            known = record.footer == 0;
            break;
        default:
            known = false;
        }
        conversion.skipped += !known;
    }
    if (!filing.finish(end))
        return *filing.error();

    state.HSpeedForSave = false;
    state.TimeGapForSave = gapMs > 0;
    state.GapTimeForSave = QString::number(gapMs > 0 ? gapMs : kDefaultCaptureGapMs);
    state.GapCharsForSave = QStringLiteral("-");
    return conversion;
}

} // namespace exporter
