// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/SlotScroll.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace display {

namespace {

// The axis a gesture mostly moves along, as a delta toward the end of the capture.
int forwardDelta(QPoint delta) {
    const int along = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
    return -along;
}

// Whole steps of size in *rest (toward zero), leaving the remainder there.
int takeWhole(int* rest, int size) {
    const int whole = *rest / size;
    *rest -= whole * size;
    return whole;
}

} // namespace

int offsetAfterSlots(int offset, int count, int slotWidth, int furthest) {
    furthest = std::max(furthest, 0);
    if (slotWidth <= 0)
        return std::clamp(offset, 0, furthest);
    const int64_t start = std::clamp(offset, 0, furthest);
    if (count == 0)
        return static_cast<int>(start);
    int64_t boundary = start / slotWidth; // the boundary at or before the offset
    if (count < 0 && start % slotWidth != 0)
        ++boundary; // going back from between two boundaries starts from the next one
    const int64_t target = (boundary + count) * slotWidth;
    return static_cast<int>(std::clamp<int64_t>(target, 0, furthest));
}

int slotsInView(int viewWidth, int slotWidth) {
    if (slotWidth <= 0)
        return 1;
    return std::max(1, viewWidth / slotWidth);
}

int thumbValue(int offset, qsizetype referenceCells, int cellWidth, int maximum) {
    const int64_t width = int64_t(referenceCells) * cellWidth;
    if (width <= 0 || maximum <= 0)
        return 0;
    // offset / width * maximum, to the nearest whole step (halves up), in whole numbers.
    const int64_t scaled = int64_t(std::clamp<int64_t>(offset, 0, width)) * maximum;
    return static_cast<int>((2 * scaled + width) / (2 * width));
}

int WheelSteps::add(QPoint pixelDelta, QPoint angleDelta, int slotWidth, int linesPerNotch) {
    constexpr int kNotch = 120;
    if (!pixelDelta.isNull() && slotWidth > 0) {
        const int delta = forwardDelta(pixelDelta);
        if ((delta > 0) != (m_pixels > 0) && m_pixels != 0)
            m_pixels = 0;
        m_angle = 0;
        m_pixels += delta;
        return takeWhole(&m_pixels, slotWidth);
    }
    const int delta = forwardDelta(angleDelta) * std::clamp(linesPerNotch, 1, 100);
    if ((delta > 0) != (m_angle > 0) && m_angle != 0)
        m_angle = 0;
    m_pixels = 0;
    m_angle += delta;
    return takeWhole(&m_angle, kNotch);
}

} // namespace display
