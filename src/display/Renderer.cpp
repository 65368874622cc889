// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/Renderer.h"

#include <algorithm>
#include <array>
#include <vector>

namespace display {

namespace {

constexpr char16_t kHigh = u'\u2014'; // EM DASH: an asserted input
constexpr char16_t kLow = u'_';
constexpr char16_t kReplacement = u'\uFFFD';

const std::array<QChar, 256>& glyphTable() {
    static const std::array<QChar, 256> table = [] {
        std::array<QChar, 256> t{};
        for (int b = 0; b < 256; ++b) {
            if (b < 0x20)
                t[b] = QChar(char16_t(0x2400 + b)); // control pictures: NUL, SOH, ...
            else if (b == 0x7F)
                t[b] = QChar(char16_t(0x2421)); // DELETE picture
            else if ((b >= 0x80 && b <= 0xA0) || b == 0xAD)
                t[b] = QChar(char16_t(kBytePatterns + b)); // C1 controls, NBSP, SHY
            else
                t[b] = QChar(char16_t(b)); // ASCII and Latin-1
        }
        return t;
    }();
    return table;
}

// Length of the UTF-8 sequence that starts with this byte, 0 when it cannot start one.
int sequenceLength(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

} // namespace

QByteArray gapText(const QString& gapCharacters, Format format) {
    const QByteArray bytes = gapCharacters.toUtf8();
    if (format == Format::Ascii)
        return bytes.left(1);
    return (bytes + QByteArray("   ")).left(3);
}

QChar byteGlyph(int byte) {
    return glyphTable()[static_cast<unsigned char>(byte)];
}

QString gapCells(const QByteArray& tgc) {
    QString cells;
    cells.reserve(tgc.size());
    qsizetype i = 0;
    while (i < tgc.size()) {
        const auto lead = static_cast<unsigned char>(tgc[i]);
        const int length = sequenceLength(lead);
        if (length == 1) {
            cells += lead < 0x20 || lead == 0x7F ? byteGlyph(lead) : QChar(char16_t(lead));
            ++i;
            continue;
        }
        const QString decoded = length > 1 && i + length <= tgc.size()
                                    ? QString::fromUtf8(tgc.mid(i, length))
                                    : QString();
        // One character of the right length decoded whole; anything else is a broken piece.
        if (decoded.size() == 1 && decoded[0] != QChar(kReplacement)) {
            // A C1 control, NBSP or SHY as its byte's cell, so that no row holds a raw C1 code.
            const char16_t ch = decoded[0].unicode();
            cells += ch < 0x100 ? byteGlyph(ch) : QChar(ch);
            cells += QString(length - 1, u' ');
            i += length;
        } else {
            cells += QChar(kReplacement);
            ++i;
        }
    }
    return cells;
}

namespace {

// Writes the cells of one data row from its channel values into a string sized for the worst
// case, then cuts it to what was written. Every slot writes through a pointer: no small
// temporary strings in the loop.
void writeDataRow(QString& row, const std::vector<int32_t>& values, int32_t last, Format format,
                  const QString& tgc) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    const std::array<QChar, 256>& glyphs = glyphTable();
    const qsizetype width = format == Format::Ascii ? 1 : 3;
    row.resize(qsizetype(last) * std::max(width, tgc.size()));
    char16_t* const start = reinterpret_cast<char16_t*>(row.data());
    char16_t* out = start;
    const char16_t* const gap = reinterpret_cast<const char16_t*>(tgc.constData());
    const qsizetype gapSize = tgc.size();
    auto writeGap = [&] { out = std::copy(gap, gap + gapSize, out); };
    for (int32_t i = 1; i <= last; ++i) {
        const int32_t v = values[size_t(i)];
        if (drawsGapText(v, format)) {
            writeGap();
        } else if (format == Format::Ascii) {
            if (v >= 0 && v <= 255)
                *out++ = glyphs[size_t(v)].unicode();
            else
                *out++ = kReplacement; // only a hand-edited file holds such values
        } else if (v == capture::kNoByte) {
            *out++ = u' ';
            *out++ = u' ';
            *out++ = u' ';
        } else {
            // The last two hexadecimal digits of the value, uppercase, and a space.
            const auto low = static_cast<uint32_t>(v) & 0xFFu;
            *out++ = kDigits[low >> 4];
            *out++ = kDigits[low & 0xF];
            *out++ = u' ';
        }
    }
    row.resize(out - start);
}

} // namespace

void renderRows(const capture::CaptureState& state, Format format, RenderedRows& rows) {
    // Each row string takes the buffer of the redraw before last, which the rows on screen no
    // longer share, and keeps its capacity; the previous text becomes the next spare.
    for (size_t r = 0; r < capture::kRows.size(); ++r) {
        QString& row = rows.row(int(r));
        row.swap(rows.spares[r]);
        if (row.isDetached())
            row.resize(0);
        else
            row = QString();
    }
    const int32_t last = std::min(state.BufIndex, capture::kLastIndex);
    if (last < 1)
        return;

    const QString tgc = gapCells(rows.TGC);
    for (int r = 0; r < capture::kDataRows; ++r)
        writeDataRow(rows.row(r), capture::channel(state, capture::kRows[size_t(r)].port), last,
                     format, tgc);

    const int width = format == Format::Ascii ? 1 : 3;
    char16_t* out[capture::kLines.size()];
    for (size_t k = 0; k < capture::kLines.size(); ++k) {
        QString& row = rows.row(capture::kDataRows + int(k));
        row.resize(qsizetype(last) * width);
        out[k] = reinterpret_cast<char16_t*>(row.data());
    }
    for (int32_t i = 1; i <= last; ++i) {
        const int32_t p = state.pBuf[size_t(i)];
        for (size_t k = 0; k < capture::kLines.size(); ++k) {
            const char16_t stroke = (p & capture::kLines[k].maskBit) ? kHigh : kLow;
            for (int c = 0; c < width; ++c)
                *out[k]++ = stroke;
        }
    }
}

} // namespace display
