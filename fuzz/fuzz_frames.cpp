// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds the framer records made from the input (either port's bytes in chunks of any size, line
// changes, errors, breaks, overflows and lost data on either port, idle calls, times that jump
// and go back, records of unknown events), for each protocol and without one: every data byte
// comes out exactly once in its direction's order, every other record once in its order, the
// times never go back, no record is longer than a frame may be, and what it wrote reads back as
// a recording.
#include "frames/Framer.h"
#include "stream/RecordingReader.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Hands out the fuzz input front to back. byte() yields 0 once the input is used up, and take()
// shortens the count to what is left, so the last chunk may be short or empty.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool done() const { return m_at >= m_size; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    QByteArrayView take(size_t count) {
        count = std::min(count, m_size - m_at);
        const QByteArrayView bytes(reinterpret_cast<const char*>(m_data + m_at), qsizetype(count));
        m_at += count;
        return bytes;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// A record other than data, kept as it was fed so that the written records can be matched against
// it in order.
struct Other {
    uint8_t event;
    uint16_t footer;
    QByteArray payload;
};

// The port events that case 4 picks from with (op >> 4) % 5. Data lost and overflow get no payload
// byte.
constexpr uint8_t kPortEvents[] = {stream::kFramingError, stream::kParityError,
                                   stream::kSerialBreak, stream::kSerialOverflow,
                                   stream::kCaptureDataLost};
constexpr unsigned kRates[] = {0, 9600, 19200, 115200};
// The top two bits of op pick the factor for the step byte. For example, op 0xC0 with step byte
// 255 moves time by 25,500,000 µs.
constexpr int64_t kScales[] = {1, 100, 1000, 100000};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input(data, size);
    // The first byte sets the framer up: bits 0–1 pick the protocol, bits 2–3 the rate, bits 4–5
    // the character bits through % 3, and bit 6 a gap read from the next byte. For example, 0x5B
    // gives protocol 3, kRates[2] = 19200, 10 + 2 = 12 bits and a gap of 100 µs per unit of the
    // next byte.
    const uint8_t setup = input.byte();
    frames::FramerSettings settings;
    settings.protocol = frames::Protocol(setup % 4);
    settings.rate = kRates[(setup >> 2) % 4];
    settings.characterBits = 10 + (setup >> 4) % 3;
    if (setup & 0x40)
        settings.gapMicros = int64_t(input.byte()) * 100;
    frames::Framer framer(settings);

    stream::RecordBatch out;
    QByteArray sent[2];
    std::vector<Other> others;
    int64_t micros = 1797170700LL * 1000000;
    while (!input.done()) {
        const uint8_t op = input.byte();
        // The step byte is read for every op, idle and time-back ones too, so each op uses at
        // least two input bytes.
        const int64_t step = int64_t(input.byte()) * kScales[op >> 6];
        stream::RecordingRecord record;
        record.micros = micros += step;
        QByteArray payload;
        switch (op & 7) {
        case 0:
        case 1:
        case 2: {
            // Cases 0 and 1 send 1 to 8 bytes on port 1 or port 2, taken from bits 3–5. Case 2
            // picks the port from bit 3 and sends byte × 16 + 1 bytes, up to 4081, which is long
            // enough to need splitting into runs.
            const int port = (op & 7) == 2 ? 1 + (op >> 3) % 2 : 1 + (op & 1);
            const size_t count = (op & 7) == 2 ? size_t(input.byte()) * 16 + 1 : 1 + (op >> 3) % 8;
            payload = input.take(count).toByteArray();
            record.event = port == 1 ? stream::kDataRxStart : stream::kDataTxStart;
            record.footer = (op & 0x20) ? frames::kFooterUnframed : 0;
            // Port 1 is the RXD direction, so sent[0] is what written[0] must equal at the end.
            sent[port - 1] += payload;
            break;
        }
        case 3:
            record.event = stream::kStatusChange;
            record.lines = uint8_t(op >> 3);
            break;
        case 4:
            record.event = kPortEvents[(op >> 4) % 5];
            record.footer = uint16_t(1 + ((op >> 3) & 1));
            if (record.event != stream::kCaptureDataLost && record.event != stream::kSerialOverflow)
                payload = input.take(1).toByteArray();
            break;
        case 5:
            framer.idle(micros, out);
            continue;
        // micros already went up by step above, so this leaves it step below where it was. The
        // next record's time then lies in the past.
        case 6:
            micros -= 2 * step;
            continue;
        // Any event byte, with footer 0–3 and no payload. If that byte is a data event, it goes
        // neither into others nor into sent.
        default:
            record.event = input.byte();
            record.footer = input.byte() % 4;
            break;
        }
        record.payload = payload;
        if (record.event != stream::kDataRxStart && record.event != stream::kDataTxStart)
            others.push_back({record.event, record.footer, payload});
        framer.add(record, out);
    }
    // Flushes whatever frame the framer still holds, so that every byte fed reaches out before it
    // is read back.
    framer.finish(out);

    const QByteArray file = stream::fileHeader() + out.bytes();
    const stream::RecordingRead read = stream::readRecording(file);
    check(std::holds_alternative<stream::Recording>(read), "the records read back");
    const stream::Recording& recording = std::get<stream::Recording>(read);
    check(qsizetype(recording.records.size()) == out.count(), "every record reads back");
    QByteArray written[2];
    size_t other = 0;
    int64_t last = 0;
    int64_t dataRecords = 0;
    for (const stream::RecordingRecord& record : recording.records) {
        // This must hold even though the input's times go back, so the framer must not emit a time
        // earlier than one it already wrote.
        check(record.micros >= last, "times never go back");
        last = record.micros;
        const int direction = record.event == stream::kDataRxStart   ? 0
                              : record.event == stream::kDataTxStart ? 1
                                                                     : -1;
        if (direction >= 0) {
            check(!record.payload.empty(), "a data record holds bytes");
            check(record.payload.size() <= 4096, "a record holds at most a run");
            check(record.footer == 0 || record.footer == frames::kFooterUnframed,
                  "a data record is a frame or unframed");
            written[direction] += record.payload;
            ++dataRecords;
            continue;
        }
        // An extra record here means the framer wrote a record that was never fed.
        check(other < others.size(), "no record added");
        check(record.event == others[other].event && record.footer == others[other].footer &&
                  record.payload == others[other].payload,
              "the other records in their order");
        ++other;
    }
    check(other == others.size(), "every other record written");
    check(written[0] == sent[0] && written[1] == sent[1],
          "every byte once, in its direction's order");
    const frames::FramerCounts& counts = framer.counts();
    check(counts.bytes == sent[0].size() + sent[1].size(), "the bytes counted");
    // Each data record counts once, either as a frame or as unframed.
    check(counts.frames + counts.unframed == dataRecords, "the records counted");
    return 0;
}
