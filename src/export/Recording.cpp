// SPDX-License-Identifier: GPL-3.0-or-later
#include "export/Recording.h"

#include "capture/GapMarkers.h"
#include "capture/Sampler.h"
#include "seams/SerialPort.h"

#include <QDateTime>
#include <QRegularExpression>
#include <algorithm>
#include <deque>
#include <limits>

namespace exporter {

namespace {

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

    // Keeps at most one byte more than a capture holds: a byte beyond what fits makes the
    // drain that meets it refuse the range, whatever comes after it.
    void receive(QByteArrayView bytes) {
        const size_t keep = size_t(capture::kLastIndex) + 1;
        const size_t room = keep - std::min(m_bytes.size(), keep);
        for (const char c : bytes.first(qsizetype(std::min(size_t(bytes.size()), room))))
            m_bytes.push_back(uint8_t(c));
    }
    size_t waitingBytes() const { return m_bytes.size(); }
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
        m_port1.setLevels(capture::levelsOfMask(capture::Port::J4, mask));
        m_port2.setLevels(capture::levelsOfMask(capture::Port::J5, mask));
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
    // False when they cannot fit: the range is refused then, and nothing more need be read.
    bool receive(int port, QByteArrayView bytes, int64_t now) {
        if (bytes.isEmpty())
            return true;
        ReplayPort& to = port == 1 ? m_port1 : m_port2;
        to.receive(bytes);
        if (m_drainAt < 0) {
            m_waitingSince = now;
            m_drainAt = m_start + ((now - m_start) / kSamplerMicros + 1) * kSamplerMicros;
        }
        // More bytes waiting on one port than there are slots left: the drain that files them
        // (at its tick, at a line change or at the end) refuses the range with this cut. Before
        // it, at most one gap tick can come (a gap time is at least 50 ms, a sampler tick 10 ms)
        // and file one marker; with two slots left it cannot fill the capture, so nothing can
        // refuse the range at another time first. Deciding now, a stream of bytes at one instant
        // is not read to its end.
        const size_t left = size_t(capture::kLastIndex - m_state->BufIndex);
        if (left >= 2 && to.waitingBytes() > left)
            return full(m_waitingSince);
        return true;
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

    const std::optional<stream::RecordingError>& error() const { return m_error; }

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
        m_error = stream::RecordingError{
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
    std::optional<stream::RecordingError> m_error;
};

// The port a record's footer names, or 0.
int footerPort(const stream::RecordingRecord& record) {
    if (record.footer == stream::kFooterPort1)
        return 1;
    return record.footer == stream::kFooterPort2 ? 2 : 0;
}

} // namespace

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

ConversionResult convertRecording(stream::RecordSource& source, const ConversionOptions& options,
                                  capture::CaptureState& state) {
    const stream::RecordingRecord* record = source.next();
    if (!record) {
        if (const std::optional<stream::RecordingError> refused = source.refusal())
            return *refused;
        return stream::RecordingError{QStringLiteral("the recording holds no record")};
    }
    const int64_t first = record->micros;
    const auto when = [&](const TimePoint& point) {
        return point.offset ? first + point.micros : point.micros;
    };
    // A range outside the recording is refused with its span: the last record's time is known
    // once every record has been read.
    int64_t latest = first;
    const auto outside = [&](const QString& what) -> ConversionResult {
        while (const stream::RecordingRecord* rest = source.next())
            latest = std::max(latest, rest->micros);
        if (const std::optional<stream::RecordingError> refused = source.refusal())
            return *refused;
        return stream::RecordingError{
            what + QStringLiteral("the recording runs from %1 to %2 (+%3 s)")
                       .arg(isoTime(first), isoTime(latest), offsetText(latest - first))};
    };
    const int64_t from = options.from ? when(*options.from) : first;
    const int64_t to = options.to ? when(*options.to) : std::numeric_limits<int64_t>::max();
    if (options.from && options.to && from >= to)
        return stream::RecordingError{
            QStringLiteral("--from (%1) is not before --to (%2)").arg(isoTime(from), isoTime(to))};
    if (to <= first)
        return outside(QStringLiteral("--to (%1) is not after the recording's first record; ")
                           .arg(isoTime(to)));

    // The acquisition starts at the range's start, or at the first record when the range starts
    // earlier: before the recording nothing is known about the line.
    const int64_t start = std::max(from, first);
    int64_t gapMs = options.gapMs;
    if (gapMs > 0)
        gapMs = std::max<int64_t>(gapMs, capture::kMinGapMs);
    Filing filing(state, start, gapMs * 1000, first);
    // The lines before the first status change are those the first record carries.
    filing.setLines(capture::maskOfRtacLines(record->lines));

    Conversion conversion;
    bool reachedTo = false;
    for (; record; record = source.next()) {
        if (record->micros < latest)
            ++conversion.wentBack;
        latest = std::max(latest, record->micros);
        const int64_t now = latest;
        if (now >= to) {
            // Nothing after it is read: the range ends here.
            reachedTo = true;
            break;
        }
        const bool inRange = now >= start;
        if (inRange && !filing.runTicksUpTo(now))
            return *filing.error();
        const int port = footerPort(*record);
        bool known = true;
        switch (record->event) {
        case stream::kStatusChange:
            known = record->footer == 0;
            if (known && !inRange)
                filing.setLines(capture::maskOfRtacLines(record->lines));
            else if (known && !filing.changeLines(capture::maskOfRtacLines(record->lines), now))
                return *filing.error();
            break;
        case stream::kDataRxStart:
        case stream::kDataTxStart:
            known = record->footer == 0;
            if (known && inRange &&
                !filing.receive(record->event == stream::kDataRxStart ? 1 : 2, record->payload,
                                now))
                return *filing.error();
            break;
        case stream::kFramingError:
        case stream::kParityError:
            // The byte received with the error, as the window's port would have read it.
            known = port != 0;
            if (known && inRange && !filing.receive(port, record->payload, now))
                return *filing.error();
            break;
        case stream::kSerialBreak:
            // The window's port reads a break as a 0 byte.
            known = port != 0;
            if (known && inRange && !filing.receive(port, QByteArrayView("\0", 1), now))
                return *filing.error();
            break;
        case stream::kSerialOverflow:
        case stream::kCaptureDataLost:
            known = port != 0;
            break;
        case stream::kDataTxEnd:
        case stream::kDataRxEnd:
        case stream::kCaptureComplete:
            known = record->footer == 0;
            break;
        default:
            known = false;
        }
        conversion.skipped += !known;
    }
    if (!reachedTo) {
        if (const std::optional<stream::RecordingError> refused = source.refusal())
            return *refused;
        // Every record was read: the latest is the last.
        if (from > latest)
            return outside(QStringLiteral("--from (%1) is after the recording's last record; ")
                               .arg(isoTime(from)));
    }
    // The range ends at --to when a record reached it, otherwise at the last record.
    if (!filing.finish(reachedTo ? to : latest))
        return *filing.error();

    state.HSpeedForSave = false;
    state.TimeGapForSave = gapMs > 0;
    state.GapTimeForSave = QString::number(gapMs > 0 ? gapMs : kDefaultCaptureGapMs);
    state.GapCharsForSave = QStringLiteral("-");
    return conversion;
}

ConversionResult convertRecording(const stream::Recording& recording,
                                  const ConversionOptions& options, capture::CaptureState& state) {
    // The records of a list, handed out one by one.
    class List final : public stream::RecordSource {
    public:
        explicit List(const std::vector<stream::RecordingRecord>& records) : m_records(&records) {}
        const stream::RecordingRecord* next() override {
            return m_next < m_records->size() ? &(*m_records)[m_next++] : nullptr;
        }
        std::optional<stream::RecordingError> refusal() const override { return std::nullopt; }

    private:
        const std::vector<stream::RecordingRecord>* m_records;
        size_t m_next = 0;
    };
    List list(recording.records);
    return convertRecording(list, options, state);
}

} // namespace exporter
