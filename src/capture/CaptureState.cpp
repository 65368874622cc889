// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/CaptureState.h"

namespace capture {

CaptureState::CaptureState()
    : rxdBuf(kLastIndex + 1, 0), txdBuf(kLastIndex + 1, 0), pBuf(kLastIndex + 1, 0) {}

bool CaptureState::appendSlot(int32_t rxd, int32_t txd, int32_t mask) {
    if (isFull())
        return false;
    ++BufIndex;
    rxdBuf[BufIndex] = rxd;
    txdBuf[BufIndex] = txd;
    pBuf[BufIndex] = mask;
    return true;
}

int32_t handshakeSnapshot(SerialPort& port1, SerialPort& port2) {
    const LineLevels levels[2] = {port1.lineLevels(), port2.lineLevels()};
    int32_t mask = 0;
    for (const Row& line : kLines) {
        const LineLevels& port = levels[line.port == Port::J4 ? 0 : 1];
        const bool high = line.input == Input::CTS   ? port.cts
                          : line.input == Input::DSR ? port.dsr
                          : line.input == Input::DCD ? port.dcd
                                                     : port.ri;
        if (high)
            mask |= line.maskBit;
    }
    return mask;
}

} // namespace capture
