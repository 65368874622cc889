// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/CaptureState.h"
#include "display/Renderer.h"
#include "pins/PinLabels.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace display {

// The name of a byte that has no picture of its own: the ASCII control names ("NUL", "ESC",
// "CR", "DEL"), the C1 control names (128..159), "NBSP" and "SHY"; empty for any other byte.
QString controlName(int byte);

// One channel value as words: "41 hex, 65 decimal, 'A'", "1B hex, 27 decimal, ESC",
// "no byte", "gap marker".
QString channelValueText(int32_t value);

// What a slot holds, for the tooltip of its cells: its number, both channels' values and the
// six lines' levels, each row named as the wiring labels it (by the input it comes from where
// the wiring gives it no name, or without a wiring).
QString slotDescription(const capture::CaptureState& state, int32_t slot,
                        const std::optional<pins::Wiring>& wiring);

// The slot a cell of a data row belongs to, for a row drawn from `values` (slots 1..last) in a
// format with a gap text of gapCells cells; 0 when the cell is past the row's end. Every value
// takes the format's cells except those drawn with the gap text, so the cells follow the slots
// one for one unless the gap text is narrower (an empty ASCII gap text).
int32_t slotAtCell(const std::vector<int32_t>& values, int32_t last, Format format,
                   qsizetype gapCells, qsizetype cell);

// Cells per slot of a format: 1 in ASCII, 3 in hex.
inline int cellsPerSlot(Format format) {
    return format == Format::Ascii ? 1 : 3;
}

} // namespace display
