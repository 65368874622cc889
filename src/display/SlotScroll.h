// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPoint>
#include <QtGlobal>

namespace display {

// How the eight rows are moved by the keyboard of a focused row. Every move is by whole count.
enum class RowMove { SlotBack, SlotForward, PageBack, PageForward, First, Last };

// Moves an offset (pixels from the start of the rows' text) by whole count of slotWidth pixels:
// forward to the next slot boundaries, back to the previous ones, so a move of one slot from a
// place between two boundaries lands on the nearer boundary in that direction. The result is
// kept between 0 and furthest, the offset at which the end of the text meets the right edge.
int offsetAfterSlots(int offset, int count, int slotWidth, int furthest);

// Whole count that fit in a view viewWidth pixels wide; at least 1.
int slotsInView(int viewWidth, int slotWidth);

// The scroll bar position, in steps of maximum per width of the reference row, nearest to an
// offset: the inverse of the scroll bar's own mapping. Kept between 0 and maximum.
int thumbValue(int offset, qsizetype referenceCells, int cellWidth, int maximum);

// Turns wheel and touchpad deltas into whole count (positive toward the end of the capture).
// Wheels and touchpads report a gesture in many small parts; what does not yet make a whole
// slot is kept for the next event, and dropped when the direction turns.
class WheelSteps {
public:
    // Pixel deltas (touchpads) move one slot per slotWidth pixels. Otherwise the angle: a notch
    // of 120 units moves linesPerNotch count, as far as a wheel scrolls lines elsewhere. The
    // larger of the two axes counts; wheel up and wheel left go back.
    int add(QPoint pixelDelta, QPoint angleDelta, int slotWidth, int linesPerNotch);

private:
    int m_pixels = 0; // pixel delta not yet turned into count
    int m_angle = 0;  // angle delta, in units of 120 per notch, times linesPerNotch
};

} // namespace display
