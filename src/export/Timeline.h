// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/GapMarkers.h"
#include "capture/Rows.h"
#include "files/CaptureFile.h"
#include "frames/Framer.h"
#include "seams/SerialPort.h"

#include <array>
#include <cstdint>
#include <optional>

// A capture has no time axis: a slot is one step, appended when something happened. The
// exporters give it a synthetic one, the same in every format: the line is idle for one character
// time before slot 1; every slot but a gap marker lasts one character time (10 bit times of 8N1
// at the chosen rate, both directions side by side); a gap marker lasts the gap time of the
// capture's header, the period the gap timer ran at, and never less than four character times,
// so that decoders that split frames on an idle line see one there.
namespace exporter {

inline constexpr int32_t kDefaultBaud = 9600;
inline constexpr int64_t kBitsPerCharacter = 10;
// A longer gap would make a full capture outlast the 32-bit seconds of a pcap file.
inline constexpr int64_t kMaxGapMs = int64_t{3600} * 1000;
inline constexpr int64_t kMinGapBits = 4 * kBitsPerCharacter;

// Which port's side sends the requests of an exchange: decided from the traffic, or J4 (port 1)
// or J5 (port 2).
enum class MasterSide { Auto, Port1, Port2 };

// What the exchanges report shows in OUTPUT.
enum class ExchangeOutput { Table, Summary, Plot };

// The frames and exchanges verbs': the line the recording was made on and how it is cut.
struct LineOptions {
    // The protocol, the frame gap, and the rate and framing of the line (rate 0: not given).
    frames::FramerSettings framer{};
    MasterSide master = MasterSide::Auto;
    int64_t timeoutMicros = 1000000; // a request unanswered this long after its end: no response
    ExchangeOutput output = ExchangeOutput::Table;
};

struct Options {
    int32_t baud = kDefaultBaud;
    std::optional<int64_t> gapMs; // instead of the header's gap time
    LineOptions line{};           // Reads::Records
};

// What a slot is, as the rows draw it. A byte on either port makes a byte slot; otherwise a 257
// on either makes a gap marker; anything else (256, or a number no acquisition writes) is a
// slot without a byte.
enum class SlotKind { Byte, NoByte, GapMarker };

inline bool isByte(int32_t value) {
    return value >= 0 && value <= 255;
}
SlotKind slotKind(const files::Slot& slot);

// The gap time in milliseconds that one gap marker stands for: the override, or the header's
// gap time read as the acquisition reads it (rounded, at least 50 ms), at most one hour.
int64_t gapMillis(const files::Settings& settings, const Options& options);

// Walks the synthetic time of a capture slot by slot.
class Clock {
public:
    Clock(int32_t baud, int64_t gapMs);
    // Nanoseconds since the start at the given bit time within the current slot.
    int64_t at(int64_t bit = 0) const { return (m_bits + bit) * 1000000000 / m_baud + m_gapSum; }
    // Moves past a slot of the given kind.
    void advance(SlotKind kind) {
        if (kind == SlotKind::GapMarker)
            m_gapSum += m_gapNs;
        else
            m_bits += kBitsPerCharacter;
    }
    int32_t baud() const { return m_baud; }
    int64_t gapNs() const { return m_gapNs; }

private:
    int32_t m_baud;
    int64_t m_gapNs;                    // what one gap marker lasts
    int64_t m_bits = kBitsPerCharacter; // the idle character before slot 1
    int64_t m_gapSum = 0;
};

} // namespace exporter
