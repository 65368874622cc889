// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/ControlGlyph.h"

#include <array>

namespace widgets {

namespace {

// Two-letter mnemonics of the C0 controls, as in the character mnemonics of RFC 1345.
constexpr std::array<const char*, 32> kMnemonics{
    "NU", "SH", "SX", "EX", "ET", "EQ", "AK", "BL", "BS", "HT", "LF", "VT", "FF", "CR", "SO", "SI",
    "DL", "D1", "D2", "D3", "D4", "NK", "SY", "EB", "CN", "EM", "SB", "EC", "FS", "GS", "RS", "US"};
// And of the C1 controls 128..159.
constexpr std::array<const char*, 32> kHighMnemonics{
    "PA", "HO", "BH", "NH", "IN", "NL", "SA", "ES", "HS", "HJ", "VS", "PD", "PU", "RI", "S2", "S3",
    "DC", "P1", "P2", "TS", "CC", "MW", "SG", "EG", "SS", "GC", "SC", "CI", "ST", "OC", "PM", "AC"};

// Rows of a 3 x 5 pixel letter, top first; bit 2 is the left pixel.
using Letter = std::array<quint8, 5>;

// Each row is a 3-bit value, and a character not listed gets the default rows.
Letter letter(char c) {
    switch (c) {
    case 'A':
        return {2, 5, 7, 5, 5};
    case 'B':
        return {6, 5, 6, 5, 6};
    case 'C':
        return {3, 4, 4, 4, 3};
    case 'D':
        return {6, 5, 5, 5, 6};
    case 'E':
        return {7, 4, 6, 4, 7};
    case 'F':
        return {7, 4, 6, 4, 4};
    case 'G':
        return {3, 4, 5, 5, 3};
    case 'H':
        return {5, 5, 7, 5, 5};
    case 'I':
        return {7, 2, 2, 2, 7};
    case 'J':
        return {1, 1, 1, 5, 2};
    case 'K':
        return {5, 5, 6, 5, 5};
    case 'L':
        return {4, 4, 4, 4, 7};
    case 'M':
        return {5, 7, 7, 5, 5};
    case 'N':
        return {6, 5, 5, 5, 5};
    case 'O':
        return {2, 5, 5, 5, 2};
    case 'P':
        return {6, 5, 6, 4, 4};
    case 'Q':
        return {2, 5, 5, 6, 3};
    case 'R':
        return {6, 5, 6, 5, 5};
    case 'S':
        return {3, 4, 2, 1, 6};
    case 'T':
        return {7, 2, 2, 2, 2};
    case 'U':
        return {5, 5, 5, 5, 7};
    case 'V':
        return {5, 5, 5, 5, 2};
    case 'W':
        return {5, 5, 7, 7, 5};
    case 'X':
        return {5, 5, 2, 5, 5};
    case 'Y':
        return {5, 5, 2, 2, 2};
    case '1':
        return {2, 6, 2, 2, 7};
    case '2':
        return {6, 1, 2, 4, 7};
    case '3':
        return {6, 1, 2, 1, 6};
    case '4':
        return {5, 5, 7, 1, 1};
    case '-':
        return {0, 0, 7, 0, 0};
    default:
        return {7, 5, 5, 5, 7}; // not used by any mnemonic
    }
}

// The mnemonic's first letter is drawn in rows 1 to 5 and its second in rows 7 to 11, both in
// columns 1 to 3. The mnemonic must hold at least two characters, as every mnemonic here does.
QImage paint(const char* mnemonic, QColor ink, QColor box) {
    QImage image(kControlGlyphWidth, kControlGlyphHeight, QImage::Format_ARGB32_Premultiplied);
    // The image is filled first, so every pixel a letter leaves unset keeps the box colour.
    image.fill(box);
    for (int half = 0; half < 2; ++half) {
        const Letter rows = letter(mnemonic[half]);
        const int top = 1 + half * 6; // a pixel of box above, between and below the letters
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 3; ++x) {
                // 4 >> x picks bit 2, 1 and 0 for x 0, 1 and 2, so a row of 5 (binary 101) lights
                // the left and right pixels.
                if (rows[size_t(y)] & (4 >> x))
                    image.setPixelColor(1 + x, top + y, ink);
            }
        }
    }
    return image;
}

} // namespace

const char* controlMnemonic(char16_t ch) {
    // U+2400 to U+241F are Unicode's control pictures for bytes 0 to 31, so ch - 0x2400 is the
    // byte; U+240D gives index 13.
    if (ch >= 0x2400 && ch < 0x2420)
        return kMnemonics[size_t(ch - 0x2400)];
    // U+2420, between the two tests, gets no mnemonic.
    if (ch == 0x2421)
        return "DT"; // DEL
    // The bytes 128 to 159 shown at kBytePatterns plus the byte index the C1 table by the byte
    // less 128, so kBytePatterns + 0x85 gives index 5.
    if (ch >= display::kBytePatterns + 0x80 && ch < display::kBytePatterns + 0xA0)
        return kHighMnemonics[size_t(ch - display::kBytePatterns - 0x80)];
    if (ch == display::kBytePatterns + 0xA0)
        return "NS"; // NBSP
    if (ch == display::kBytePatterns + 0xAD)
        return "--"; // SHY
    // Every other character, printable bytes included, has no mnemonic.
    return nullptr;
}

QImage controlGlyph(char16_t ch, QColor ink, QColor box) {
    const char* mnemonic = controlMnemonic(ch);
    // A character with no mnemonic gets an empty QImage, for which isNull() is true.
    return mnemonic ? paint(mnemonic, ink, box) : QImage();
}

} // namespace widgets
