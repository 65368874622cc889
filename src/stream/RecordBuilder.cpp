// SPDX-License-Identifier: GPL-3.0-or-later
#include "stream/RecordBuilder.h"

#include "capture/CaptureState.h"

#include <algorithm>

namespace stream {

int32_t RecordBuilder::maskBits(int port, int inputs) {
    // Port 1 takes J4's mask bits, and any other port number takes J5's.
    return capture::maskOfInputs(port == kPort1 ? capture::Port::J4 : capture::Port::J5, inputs);
}

int64_t RecordBuilder::stamp(int64_t micros) {
    // m_last starts at 0; with m_last at 5,000,000, a time of 4,999,000 is stamped 5,000,000.
    m_last = std::max(m_last, micros);
    return m_last;
}

void RecordBuilder::setInputs(int port, int inputs) {
    const int32_t all = maskBits(port, SerialPort::kAllLines);
    m_mask = (m_mask & ~all) | maskBits(port, inputs);
}

void RecordBuilder::append(int64_t micros, uint8_t event, uint16_t footer, QByteArrayView payload) {
    const int64_t at = stamp(micros);
    // The head takes the lines as m_mask holds them now, and a time of 7,250,000 µs becomes 7
    // seconds and 250,000 microseconds.
    m_out.append({uint32_t(at / 1000000), uint32_t(at % 1000000), event, lines(), footer}, payload);
    ++m_tally.records;
}

void RecordBuilder::status(int64_t micros) {
    append(micros, kStatusChange, kNoPort, {});
}

void RecordBuilder::inputs(int64_t micros, int port, int levels, int moved) {
    const int32_t all = maskBits(port, SerialPort::kAllLines);
    const int32_t now = (m_mask & ~all) | maskBits(port, levels);
    const int32_t changed = now ^ m_mask;
    // A moved input whose level ends where it began was a pulse: if CTS moved but reads low before
    // and after, it is in pulsed and not in changed.
    const int32_t pulsed = maskBits(port, moved) & ~changed;
    if (pulsed) {
        const int32_t steady = m_mask;
        // The pulsed bits are flipped for one record and put back for the next, both at this time
        // and before any level change is recorded.
        m_mask = steady ^ pulsed;
        status(micros);
        m_mask = steady;
        status(micros);
        m_tally.lineChanges += 2;
    }
    if (changed) {
        m_mask = now;
        status(micros);
        ++m_tally.lineChanges;
    }
}

void RecordBuilder::data(int64_t micros, int port, QByteArrayView bytes) {
    // Empty bytes make no record and no count. Longer ones are split into payloads of at most
    // 262,132 bytes (the snap length less the RTAC header), so 300,000 bytes give 262,132 and
    // 37,868.
    if (bytes.isEmpty())
        return;
    // A record holds at most the snap length a reader was promised.
    for (qsizetype at = 0; at < bytes.size(); at += kSnapLength - kRtacHeaderSize)
        append(micros, port == kPort1 ? kDataRxStart : kDataTxStart, kNoPort,
               bytes.sliced(at,
                            std::min<qsizetype>(kSnapLength - kRtacHeaderSize, bytes.size() - at)));
    // The byte count goes to index 0 for port 1 and index 1 for any other port, once per call
    // however many records it took.
    m_tally.bytes[port == kPort1 ? 0 : 1] += bytes.size();
}

void RecordBuilder::portEvent(int64_t micros, uint8_t event, int port, QByteArrayView payload) {
    append(micros, event, uint16_t(port), payload);
    // Every event but a data loss counts as an error.
    if (event == kCaptureDataLost)
        ++m_tally.lost;
    else
        ++m_tally.errors;
}

void RecordBuilder::chunk(int64_t micros, int port, const std::vector<Piece>& pieces,
                          MarkClassifier& marks) {
    for (const Piece& piece : pieces) {
        if (piece.kind == Piece::Kind::Data) {
            data(micros, port, piece.bytes);
            continue;
        }
        // Each classify() uses up counter rises, so the marks are classified in the order they
        // arrived.
        switch (marks.classify(piece)) {
        case MarkClassifier::Kind::Break:
            portEvent(micros, kSerialBreak, port);
            break;
        case MarkClassifier::Kind::Parity:
            portEvent(micros, kParityError, port, piece.bytes);
            break;
        case MarkClassifier::Kind::Framing:
            portEvent(micros, kFramingError, port, piece.bytes);
            break;
        }
    }
}

RecordHead RecordBuilder::lost(int64_t micros, int port) {
    // This is stamped and counted as append() does, but nothing goes into m_out.
    const int64_t at = stamp(micros);
    ++m_tally.records;
    ++m_tally.lost;
    return {uint32_t(at / 1000000), uint32_t(at % 1000000), kCaptureDataLost, lines(),
            uint16_t(port)};
}

void RecordBuilder::clear() {
    // A buffer a burst made large is given back; the usual one is reused without allocating.
    if (m_out.capacity() > (1 << 20))
        m_out = RecordBatch();
    else
        m_out.clear();
}

RecordBatch RecordBuilder::take() {
    // The swap leaves m_out an empty batch with no buffers.
    RecordBatch out;
    out.swap(m_out);
    return out;
}

} // namespace stream
