// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "seams/SerialPort.h"

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <vector>

namespace stream {

// One part of what a port delivered with PARMRK set: plain data, a byte the driver marked as
// received with a framing or parity error, or a mark with a zero byte, which is a break (or an
// error on a NUL byte: only the driver's counters tell these apart).
struct Piece {
    enum class Kind { Data, Marked, MarkedZero };
    Kind kind = Kind::Data;
    QByteArray bytes; // the data, or the one marked byte
    friend bool operator==(const Piece&, const Piece&) = default;
};

// Splits the bytes n_tty delivers with INPCK|PARMRK (and IGNPAR, ISTRIP, IGNBRK, BRKINT clear)
// into pieces: "\377 \0 c" is byte c marked, "\377 \0 \0" a break, "\377 \377" a real 0xFF. A
// mark cut by the end of a chunk is held until the next chunk completes it, so a chunk's pieces
// never depend on where read() split the stream.
class MarkDecoder {
public:
    // Appends the pieces of the chunk to out; adjacent data goes into one piece.
    void decode(QByteArrayView chunk, std::vector<Piece>& out);
    // Whether the end of a mark is still awaited.
    bool pending() const { return m_state != State::Plain; }
    // Forgets a half-seen mark (the port was closed).
    void reset() { m_state = State::Plain; }

private:
    enum class State { Plain, Escape, Marked };
    State m_state = State::Plain;
};

// Decides what each mark was, from the rises of a driver's counters not yet given to a mark.
// A zero-byte mark is a break while the break counter has rises left, otherwise an error on a
// NUL byte. An error mark is a parity error when only the parity counter rose, a framing error
// otherwise: when both rose the framing errors are given out first, and when the driver keeps no
// counters (PL2303) or none rose, a framing error, the error a wrong rate or framing makes.
class MarkClassifier {
public:
    enum class Kind { Framing, Parity, Break };
    // The counters as last read (the first call sets the base and gives no rises).
    void counted(const ErrorCounts& now);
    // Overrun rises (overrun and buf_overrun) since the last call of this function.
    uint32_t takeOverruns();
    Kind classify(const Piece& mark);
    void reset() { *this = MarkClassifier(); }

private:
    bool m_based = false;
    ErrorCounts m_last;
    uint32_t m_frame = 0, m_parity = 0, m_brk = 0, m_overruns = 0;
};

} // namespace stream
