// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/CaptureState.h"

namespace capture {

// kLastIndex + 1 zeroed entries let a slot number index each array directly.
CaptureState::CaptureState()
    : rxdBuf(kLastIndex + 1, 0), txdBuf(kLastIndex + 1, 0), pBuf(kLastIndex + 1, 0) {}

bool CaptureState::appendSlot(int32_t rxd, int32_t txd, int32_t mask) {
    if (isFull())
        return false;
    // The counter moves first, so BufIndex always names the last filled slot and never goes above
    // kLastIndex.
    ++BufIndex;
    rxdBuf[BufIndex] = rxd;
    txdBuf[BufIndex] = txd;
    pBuf[BufIndex] = mask;
    return true;
}

int32_t handshakeSnapshot(SerialPort& port1, SerialPort& port2) {
    // Each port is read once, so all six bits come from one reading; index 0 is port 1.
    const LineLevels levels[2] = {port1.lineLevels(), port2.lineLevels()};
    int32_t mask = 0;
    for (const Row& line : kLines)
        if (levels[line.port == Port::J4 ? 0 : 1].*levelOf(line.input))
            mask |= line.maskBit;
    return mask;
}

int32_t maskOfInputs(Port port, int inputs) {
    int32_t mask = 0;
    for (const Row& line : kLines)
        if (line.port == port && (inputs & lineBitOf(line.input)))
            mask |= line.maskBit;
    return mask;
}

LineLevels levelsOfMask(Port port, int32_t mask) {
    LineLevels levels;
    // Only this port's rows write a field: levelsOfMask(Port::J5, 1) sets dcd (drawn as RTS) and
    // clears dsr.
    for (const Row& line : kLines)
        if (line.port == port)
            levels.*levelOf(line.input) = (mask & line.maskBit) != 0;
    return levels;
}

} // namespace capture
