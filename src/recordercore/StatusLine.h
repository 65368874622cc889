// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "frames/Framer.h"
#include "stream/RecordBuilder.h"

#include <QString>
#include <cstdint>

namespace recorder {

// What became of a port's latency in a recording with frames.
enum class Latency : uint8_t {
    NotAsked, // no frames, or no such port
    Lowered,  // the driver hands bytes over at once (FTDI: its latency timer at 1 ms)
    NotLowered,
};

// What a recording with frames adds to the status line.
struct FrameStatus {
    frames::FramerCounts counts;
    Latency latency[2] = {Latency::NotAsked, Latency::NotAsked}; // J4, J5
};

// The one line a recording keeps current on a terminal: bytes per port, errors, line changes,
// lost stretches when there were any, with frames their count and the ports' latency, and the
// file being written.
QString statusLine(const stream::Tally& tally, const QString& file,
                   const FrameStatus* frames = nullptr);

} // namespace recorder
