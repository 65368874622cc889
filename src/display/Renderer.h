// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/CaptureState.h"

#include <QByteArray>
#include <QString>
#include <array>

namespace display {

enum class Format { Ascii, Hex };

// The gap text for a format, from the gap-character text, in bytes of its UTF-8 form: the first
// byte for ASCII; for hex the text padded with spaces and cut to three bytes.
QByteArray gapText(const QString& gapCharacters, Format format);

// The one-cell glyph of a data byte in the ASCII format: printable ASCII as itself, control
// bytes as their Unicode control pictures, bytes 128..255 as their Latin-1 letters. The bytes
// of the upper half that would show nothing (the C1 controls 128..159, NBSP 160 and SHY 173)
// have no pictures in Unicode; they are the braille pattern of their value, U+2800 + byte, its
// eight dots the byte's eight bits: visible, one cell wide, harmless wherever it is pasted, and
// a copy can be read back byte for byte. The rows draw them as boxes (ControlGlyph).
QChar byteGlyph(int byte);
inline constexpr char16_t kBytePatterns = 0x2800;

// The cells of a gap text: one cell per byte, a complete UTF-8 character drawn in the first cell
// of its bytes with blanks after it, any byte that is not part of a complete character as U+FFFD.
QString gapCells(const QByteArray& tgc);

// The renderer's buffers of the redraw before last (txd, rxd, rts, cts, dtr, dsr, dcd, ri). The
// rows on screen let go of them when they take the new texts, so the next redraw writes into
// them instead of allocating eight large strings every tick.
using RowSpares = std::array<QString, 8>;

// Rebuilds the eight row strings of the capture from slot 1 to BufIndex in the given format,
// each in the buffer of the redraw before last; the previous texts become the next spares.
void renderRows(capture::CaptureState& state, Format format, RowSpares& spares);
// The same with buffers of its own, for a single drawing.
void renderRows(capture::CaptureState& state, Format format);

} // namespace display
