// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "stream/RecordBatch.h"
#include "stream/RecordingReader.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <memory>
#include <optional>

// Messages, not chunks: the records of a recording (one per read(), as the recorder builds them)
// rewritten one frame per record, so that a dissector fed one record gets one whole frame.
namespace frames {

enum class Protocol : uint8_t { None, ModbusRtu, Dnp3, Iec101 };

// "modbus-rtu", "dnp3", "iec101"; nothing for any other name (None has no name).
std::optional<Protocol> protocolNamed(QStringView name);
QString protocolName(Protocol protocol);
// The names protocolNamed() takes, in the order --help lists them.
QStringList protocolNames();

struct FramerSettings {
    Protocol protocol = Protocol::None;
    // The silence that ends a frame, in microseconds; 0: the protocol's own on this line
    // (defaultGapMicros).
    int64_t gapMicros = 0;
    // The line's rate and the bit times of one character (start, data, parity, stop bits). With
    // rate 0 the line is not known: a record's own time is taken as its bytes' arrival.
    unsigned rate = 0;
    int characterBits = 10;
};

// The silence a protocol's frames are cut at on a line of that rate and framing: 3.5 character
// times, 1750 us above 19200 bit/s (Modbus RTU's rule, taken for every protocol and without one:
// read times cannot tell shorter silences); 0 when it cannot be said (rate 0).
int64_t defaultGapMicros(Protocol protocol, unsigned rate, int characterBits);

// The footer of a data record whose bytes fit no frame of the protocol: they are kept, marked.
inline constexpr uint16_t kFooterUnframed = 0xFFFF;

// What a framer wrote so far.
struct FramerCounts {
    int64_t frames = 0;   // data records that hold one frame (or, without a protocol, one run)
    int64_t unframed = 0; // data records of bytes that fit no frame (kFooterUnframed)
    int64_t bytes = 0;    // data bytes written; always the data bytes added
};

// Rewrites records in file order. Data records are cut into frames per direction at silences
// (without a protocol) or by the protocol's rules with silences as hints; a frame's record is
// stamped with the estimated arrival of its first byte, never before the previous record's time.
// Every other record (line changes, errors, breaks, overflows, lost data) is written at its
// place: one of the frame's own port ends the frame's record there. Nothing is dropped: every
// data byte added is written once, in its direction's order.
class Framer {
public:
    explicit Framer(const FramerSettings& settings);
    ~Framer();
    Framer(const Framer&) = delete;
    Framer& operator=(const Framer&) = delete;

    // One record; what is ready is appended to out.
    void add(const stream::RecordingRecord& record, stream::RecordBatch& out);
    // Records as a builder batches them.
    void add(const stream::RecordsView& records, stream::RecordBatch& out);
    // Nothing more arrived up to `micros`: frames whose silence has passed are written.
    void idle(int64_t micros, stream::RecordBatch& out);
    // The end: everything held is written.
    void finish(stream::RecordBatch& out);

    const FramerSettings& settings() const;
    const FramerCounts& counts() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace frames
