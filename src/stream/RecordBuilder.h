// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "seams/SerialPort.h"
#include "stream/MarkDecoder.h"
#include "stream/RecordBatch.h"
#include "stream/RtacPcap.h"

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <vector>

namespace stream {

// The two ports: port 1 (J4) receives the RxD direction, port 2 (J5) the TxD direction.
inline constexpr int kPort1 = 1;
inline constexpr int kPort2 = 2;

// What a recording holds so far, for the status line and the end.
struct Tally {
    int64_t bytes[2] = {0, 0}; // port 1, port 2
    int64_t errors = 0;        // framing, parity, breaks, overruns
    int64_t lineChanges = 0;
    int64_t lost = 0; // CAPTURE_DATA_LOST records
    int64_t records = 0;
};

// Turns what the ports deliver into pcap records (stream/RtacPcap), appended to a batch that
// holds each record's size, time and lines beside its bytes (stream/RecordBatch). Every
// record carries the six lines as they are at its time. Times are microseconds since the epoch
// and never go back: a time before the last record's is taken as the last record's.
class RecordBuilder {
public:
    // The mask bits (capture::kPort1Cts ...) a port's inputs (SerialPort::kCts | ...) stand for:
    // port 1's CTS, DSR, DCD and RI; port 2's DCD (drawn as RTS) and DSR (drawn as DTR).
    static int32_t maskBits(int port, int inputs);

    int64_t stamp(int64_t micros);
    int64_t lastTime() const { return m_last; }
    int32_t mask() const { return m_mask; }
    uint8_t lines() const { return rtacLines(m_mask); }

    // Sets the lines without a record (before the first record of a file).
    void setInputs(int port, int inputs);
    // A STATUS_CHANGE record of the lines as they are.
    void status(int64_t micros);
    // A port's inputs as its watcher saw them. `moved` holds the inputs that changed at all
    // (level or transition counter): one that moved with its level unchanged was a pulse, and
    // gives two records, there and back, before the record of the levels that changed.
    void inputs(int64_t micros, int port, int levels, int moved);
    // One chunk of a port's bytes, already split at its marks: data records and error records
    // in their order, all at the chunk's time.
    void chunk(int64_t micros, int port, const std::vector<Piece>& pieces, MarkClassifier& marks);
    // A data record of plain bytes.
    void data(int64_t micros, int port, QByteArrayView bytes);
    // An event record that names its port in the footer.
    void portEvent(int64_t micros, uint8_t event, int port, QByteArrayView payload = {});

    // The head of a CAPTURE_DATA_LOST record of a port, stamped and counted like a record built
    // here, for a caller that places the record itself (where the port's bytes went missing).
    RecordHead lost(int64_t micros, int port);

    const Tally& tally() const { return m_tally; }
    bool empty() const { return m_out.empty(); }
    qsizetype size() const { return m_out.size(); }
    // The records built since the last take() or clear().
    RecordsView records() const { return m_out.view(); }
    // Forgets them; the buffers are kept for the next ones (unless they grew large).
    void clear();
    // The records built since the last call.
    RecordBatch take();

private:
    void append(int64_t micros, uint8_t event, uint16_t footer, QByteArrayView payload);

    RecordBatch m_out;
    int64_t m_last = 0;
    int32_t m_mask = 0;
    Tally m_tally;
};

} // namespace stream
