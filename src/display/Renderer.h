// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/CaptureState.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>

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

// Whether a value draws the gap text instead of cells of its own: in ASCII the no-byte value,
// a gap marker, CR and LF; in hex only a gap marker (no byte is three blanks there).
constexpr bool drawsGapText(int32_t value, Format format) {
    if (value == capture::kGapMarker)
        return true;
    return format == Format::Ascii && (value == capture::kNoByte || value == 13 || value == 10);
}

// The rows the window shows: the renderer's output (the eight row strings), its input beside
// the capture (the gap text) and its spare buffers. The capture itself does not hold them: one
// capture can be drawn into any number of these.
struct RenderedRows {
    QString txdStr, rxdStr, rtsStr, ctsStr, dtrStr, dsrStr, riStr, dcdStr;
    QByteArray TGC; // gap text, in bytes

    // The string of row `index` of capture::kRows.
    QString& row(int index) { return this->*kMembers[size_t(index)]; }
    const QString& row(int index) const { return this->*kMembers[size_t(index)]; }

    // The buffers of the redraw before last, by row. The rows on screen let go of them when
    // they take the new texts, so the next redraw writes into them instead of allocating eight
    // large strings every tick.
    std::array<QString, 8> spares;

private:
    static constexpr std::array<QString RenderedRows::*, 8> kMembers{
        &RenderedRows::rxdStr, &RenderedRows::txdStr, &RenderedRows::rtsStr, &RenderedRows::ctsStr,
        &RenderedRows::dtrStr, &RenderedRows::dsrStr, &RenderedRows::dcdStr, &RenderedRows::riStr};
};

// Rebuilds the eight row strings of the capture from slot 1 to BufIndex in the given format
// with the gap text rows.TGC, each in the buffer of the redraw before last; the previous texts
// become the next spares.
void renderRows(const capture::CaptureState& state, Format format, RenderedRows& rows);

} // namespace display
