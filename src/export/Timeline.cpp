// SPDX-License-Identifier: GPL-3.0-or-later
#include "export/Timeline.h"

#include "capture/TextNumber.h"

#include <algorithm>
#include <cmath>

namespace exporter {

SlotKind slotKind(const files::Slot& slot) {
    if (isByte(slot.rxd) || isByte(slot.txd))
        return SlotKind::Byte;
    if (slot.rxd == capture::kGapMarker || slot.txd == capture::kGapMarker)
        return SlotKind::GapMarker;
    return SlotKind::NoByte;
}

int64_t gapMillis(const files::Settings& settings, const Options& options) {
    // An override is only held within 0 and one hour, so --gap 10 gives 10 ms, below the 50 ms
    // that the header's gap time is raised to.
    if (options.gapMs)
        return std::clamp<int64_t>(*options.gapMs, 0, kMaxGapMs);
    const double typed = std::round(capture::textToNumber(settings.gapTime));
    // Written as a negation so that a NaN from the text also fails it and falls to the minimum.
    if (!(typed >= double(capture::kMinGapMs)))
        return capture::kMinGapMs;
    return typed >= double(kMaxGapMs) ? kMaxGapMs : int64_t(typed);
}

Clock::Clock(int32_t baud, int64_t gapMs) : m_baud(std::clamp(baud, 1, SerialPort::kFastestRate)) {
    // Forty bit times, rounded up to whole nanoseconds: at 9600 baud that is 4166667 ns, and a gap
    // of 0 ms is raised to it.
    const int64_t minimum = (kMinGapBits * 1000000000 + m_baud - 1) / m_baud;
    m_gapNs = std::max(gapMs * 1000000, minimum);
}

} // namespace exporter
