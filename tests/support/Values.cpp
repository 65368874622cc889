// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Values.h"

QList<Slot> slotsOf(const capture::CaptureState& state, int32_t first) {
    QList<Slot> result;
    for (int32_t k = first; k <= state.BufIndex; ++k)
        result.append({state.rxdBuf[k], state.txdBuf[k], state.pBuf[k]});
    return result;
}
