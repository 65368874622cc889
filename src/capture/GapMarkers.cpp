// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/GapMarkers.h"

#include "capture/Sampler.h"
#include "capture/TextNumber.h"

namespace capture {

void gapTick(CaptureState& state, bool markersWanted, SerialPort& port1, SerialPort& port2) {
    // Equal counters mean nothing was appended since the last tick; startCapture's -1 keeps the
    // first tick from matching.
    if (state.OldBufIndex == state.BufIndex && markersWanted)
        appendGapMarker(state, port1, port2);
    // Remembered even when no marker is wanted.
    state.OldBufIndex = state.BufIndex;
}

bool gapTimeTooShort(const QString& text) {
    return textToNumber(text) < kMinGapMs;
}

} // namespace capture
