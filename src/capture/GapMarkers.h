// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/CaptureState.h"

#include <QString>

class SerialPort;

namespace capture {

// The gap timer never runs faster than this many milliseconds: a shorter gap time is raised to
// it when an acquisition starts, and an export reads a capture's gap time the same way.
inline constexpr int kMinGapMs = 50;

// One tick of the gap timer: a gap-marker slot when nothing was appended since the previous
// tick and markers are wanted, then the tick remembers the slot count. Appends nothing when the
// arrays are full.
void gapTick(CaptureState& state, bool markersWanted, SerialPort& port1, SerialPort& port2);

// Whether a gap-time text is below the minimum: an acquisition would raise it, and the window
// shows it as a warning until then.
bool gapTimeTooShort(const QString& text);

} // namespace capture
