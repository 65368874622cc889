// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/Rows.h"
#include "seams/SerialPort.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace capture {

// The arrays hold slots 0..kLastIndex; slot 0 is never used.
inline constexpr int32_t kLastIndex = 100000;
// An acquisition ends once a sampler tick leaves more slots than this.
inline constexpr int32_t kSlotLimit = 80000;

// Channel values of rxdBuf and txdBuf besides the bytes 0..255: what a port reads when no byte
// is waiting, and a gap marker.
inline constexpr int32_t kNoByte = SerialPort::kNoByte;
inline constexpr int32_t kGapMarker = 257;

// One capture: three parallel arrays of slots, the counters and the display settings it was
// taken with. Allocated once at full length, never resized. What the rows draw from it is the
// window's (display::RenderedRows).
struct CaptureState {
    CaptureState();

    std::vector<int32_t> rxdBuf; // port 1 (J4)
    std::vector<int32_t> txdBuf; // port 2 (J5)
    std::vector<int32_t> pBuf;   // handshake masks
    int32_t BufIndex = 0;
    int32_t OldBufIndex = 0; // BufIndex at the gap timer's last tick

    bool HSpeedForSave = false;
    bool TimeGapForSave = false;
    QString GapTimeForSave;
    QString GapCharsForSave;

    bool isFull() const { return BufIndex >= kLastIndex; }

    // The one way to add a slot: the counter first, then the three entries. Refuses (and
    // returns false) when the arrays are full.
    bool appendSlot(int32_t rxd, int32_t txd, int32_t mask);
};

// The values of a data row: port 1's channel (rxdBuf) or port 2's (txdBuf).
inline const std::vector<int32_t>& channel(const CaptureState& state, Port port) {
    return port == Port::J4 ? state.rxdBuf : state.txdBuf;
}

// The six handshake inputs as one mask (the lines of kRows). Reads whatever levels the ports
// report, open or not.
int32_t handshakeSnapshot(SerialPort& port1, SerialPort& port2);

// Where a line's input sits in a port's levels and in the serial seam's line bits
// (SerialPort::kCts ...). RxD is no line: the field is null, the bit 0.
constexpr bool LineLevels::*levelOf(Input input) {
    switch (input) {
    case Input::CTS:
        return &LineLevels::cts;
    case Input::DSR:
        return &LineLevels::dsr;
    case Input::DCD:
        return &LineLevels::dcd;
    case Input::RI:
        return &LineLevels::ri;
    case Input::RxD:
        break;
    }
    return nullptr;
}
constexpr int lineBitOf(Input input) {
    switch (input) {
    case Input::CTS:
        return SerialPort::kCts;
    case Input::DSR:
        return SerialPort::kDsr;
    case Input::DCD:
        return SerialPort::kDcd;
    case Input::RI:
        return SerialPort::kRi;
    case Input::RxD:
        break;
    }
    return 0;
}

// The mask bits a port's inputs (SerialPort::kCts | ...) stand for; an input no row shows
// (port 2's CTS and RI) stands for none.
int32_t maskOfInputs(Port port, int inputs);
// A port's levels as a mask holds them; an input no row shows is not asserted.
LineLevels levelsOfMask(Port port, int32_t mask);

} // namespace capture
