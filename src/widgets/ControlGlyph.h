// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "display/Renderer.h"

#include <QColor>
#include <QImage>
#include <QtGlobal>

namespace widgets {

// Control bytes in the ASCII rows are control pictures (U+2400..U+241F, U+2421 for DEL) in the
// text, but a font draws those as faint smears at 10 pixels. The rows paint them instead as
// their two-letter mnemonic (NU, SH, ..., EC for ESC, DT for DEL), the two letters one above
// the other in a 3 x 5 pixel font, on a tinted box: apart from printable text by the box and
// its colours, and from each other by their letters.
//
// The bytes 128..255 that would show nothing (C1 controls, NBSP, SHY) are braille patterns in
// the text (display::byteGlyph) and are painted the same way, with the RFC 1345 names of the
// C1 controls (PA, HO, ..., CI for CSI, ..., AC for APC), NS for NBSP and -- for SHY, on a
// blue box instead of an orange one: told from the C0 boxes before their letters are read.
//
// The colours of the box and its letters; while selected, the selection's.
inline const QColor kControlInk(0x7A, 0x28, 0x00);
inline const QColor kControlBox(0xFF, 0xDE, 0xAD);
inline const QColor kHighControlInk(0x10, 0x38, 0x80);
inline const QColor kHighControlBox(0xCF, 0xE0, 0xFF);

// The two-letter mnemonic of a control picture or of the braille pattern of a C1 control, NBSP
// or SHY; nullptr for any other character.
const char* controlMnemonic(char16_t ch);
// Whether a character with a mnemonic stands for a byte of 128..255 (the blue boxes).
inline bool isHighControl(char16_t ch) {
    return ch >= display::kBytePatterns + 0x80 && ch < display::kBytePatterns + 0x100;
}

// Width and height of a control glyph in pixels: the box, a pixel narrower than a cell, so
// that two control bytes side by side stay apart.
inline constexpr int kControlGlyphWidth = 5;
inline constexpr int kControlGlyphHeight = 13;

// The glyph of a control picture in the given colours; a null image for any other character.
QImage controlGlyph(char16_t ch, QColor ink, QColor box);

} // namespace widgets
