// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/GapMarkers.h"

#include "capture/Sampler.h"
#include "capture/TextNumber.h"

namespace display {

void gapTick(capture::CaptureState& state, bool markersWanted, SerialPort& port1,
             SerialPort& port2) {
    if (state.OldBufIndex == state.BufIndex && markersWanted)
        capture::appendGapMarker(state, port1, port2);
    state.OldBufIndex = state.BufIndex;
}

bool gapTimeTooShort(const QString& text) {
    return capture::textToNumber(text) < kMinGapTime;
}

} // namespace display
