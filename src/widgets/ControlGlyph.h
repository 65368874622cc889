// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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
// The colours of the box and its letters, and while selected.
inline const QColor kControlInk(0x7A, 0x28, 0x00);
inline const QColor kControlBox(0xFF, 0xDE, 0xAD);

// The two-letter mnemonic of a control picture, nullptr for any other character.
const char* controlMnemonic(char16_t ch);

// Width and height of a control glyph in pixels: the box, a pixel narrower than a cell, so
// that two control bytes side by side stay apart.
inline constexpr int kControlGlyphWidth = 5;
inline constexpr int kControlGlyphHeight = 13;

// The glyph of a control picture in the given colours; a null image for any other character.
QImage controlGlyph(char16_t ch, QColor ink, QColor box);

} // namespace widgets
