// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Values.h"

// Slots first through BufIndex inclusive; empty when first is beyond BufIndex.
QList<CaptureSlot> slotsOf(const capture::CaptureState& state, int32_t first) {
    QList<CaptureSlot> result;
    for (int32_t k = first; k <= state.BufIndex; ++k)
        result.append({state.rxdBuf[k], state.txdBuf[k], state.pBuf[k]});
    return result;
}

// Byte i is (i*step + offset) mod 256: step 3, offset 1 gives 1, 4, 7, and so on.
QByteArray traffic(qsizetype size, int step, int offset) {
    QByteArray result(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        result[i] = char((i * step + offset) % 256);
    return result;
}

// Starts at slot 1, so slot 0 is never read. Values outside 0..255 are dropped.
QByteArray channel(const std::vector<int32_t>& buf, int32_t last) {
    QByteArray result;
    for (int32_t k = 1; k <= last; ++k) {
        if (buf[k] >= 0 && buf[k] <= 255)
            result.append(char(buf[k]));
    }
    return result;
}
