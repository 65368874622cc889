// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/SlotInfo.h"

#include <algorithm>
#include <array>

namespace display {

namespace {

// Names of the C0 control bytes, indexed by the byte value 0..31.
constexpr std::array<const char*, 32> kC0Names{
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
// Names of the C1 control bytes, indexed by byte minus 0x80, for 0x80..0x9F.
constexpr std::array<const char*, 32> kC1Names{
    "PAD", "HOP", "BPH", "NBH",  "IND", "NEL", "SSA", "ESA", "HTS", "HTJ", "VTS",
    "PLD", "PLU", "RI",  "SS2",  "SS3", "DCS", "PU1", "PU2", "STS", "CCH", "MW",
    "SPA", "EPA", "SOS", "SGCI", "SCI", "CSI", "ST",  "OSC", "PM",  "APC"};

// A row's name as the wiring labels it, with its pin, and the input it comes from (two rows
// can carry the same label); just the input where the wiring gives the row no name.
QString rowName(int row, const std::optional<pins::Wiring>& wiring) {
    const capture::Row& source = capture::kRows[size_t(row)];
    QString input = QStringLiteral("%1 %2").arg(QLatin1String(capture::portName(source.port)),
                                                QLatin1String(capture::inputName(source.input)));
    if (!wiring)
        return input;
    // Name and pin are trimmed, so a label that is only blanks counts as no name and the row falls
    // back to its input.
    const QString name = QString::fromLatin1((*wiring)[size_t(row)].name).trimmed();
    const QString pin = QString::fromLatin1((*wiring)[size_t(row)].pin).trimmed();
    if (name.isEmpty())
        return input;
    // A name N with pin P gives "N (P) via " followed by the input; without a pin, just "N via "
    // and the input.
    const QString labelled = pin.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, pin);
    return QStringLiteral("%1 via %2").arg(labelled, input);
}

} // namespace

// The bytes named here are the ones that show nothing printable; every other byte gets an empty
// string, which tells the caller to show the character itself.
QString controlName(int byte) {
    if (byte >= 0 && byte < 0x20)
        return QString::fromLatin1(kC0Names[size_t(byte)]);
    if (byte == 0x7F)
        return QStringLiteral("DEL");
    if (byte >= 0x80 && byte < 0xA0)
        return QString::fromLatin1(kC1Names[size_t(byte - 0x80)]);
    if (byte == 0xA0)
        return QStringLiteral("NBSP");
    if (byte == 0xAD)
        return QStringLiteral("SHY");
    return {};
}

QString channelValueText(int32_t value) {
    // The two markers are checked first, so they are named rather than caught by the range check
    // below.
    if (value == capture::kNoByte)
        return QStringLiteral("no byte");
    if (value == capture::kGapMarker)
        return QStringLiteral("gap marker");
    if (value < 0 || value > 0xFF)
        return QStringLiteral("%1, not a byte").arg(value); // only a hand-edited file
    // Two uppercase hexadecimal digits, zero-padded: 10 gives "0A hex, 10 decimal, LF".
    const QString hex = QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
    const QString number = QStringLiteral("%1 hex, %2 decimal").arg(hex).arg(value);
    const QString name = controlName(value);
    if (!name.isEmpty())
        return number + QStringLiteral(", ") + name;
    if (value == 0x20)
        return number + QStringLiteral(", space");
    // A printable byte is quoted as its Latin-1 character: 0x41 gives "41 hex, 65 decimal, 'A'".
    return number + QStringLiteral(", '") + QChar(char16_t(value)) + QLatin1Char('\'');
}

QString slotDescription(const capture::CaptureState& state, int32_t slot,
                        const std::optional<pins::Wiring>& wiring) {
    const int32_t last = std::min(state.BufIndex, capture::kLastIndex);
    // The same range the renderer draws, slots 1 to BufIndex capped at kLastIndex; any slot
    // outside it has no description.
    if (slot < 1 || slot > last)
        return {};
    QStringList lines;
    lines << QStringLiteral("Slot %1 of %2").arg(slot).arg(last);
    for (int row = 0; row < capture::kDataRows; ++row) {
        const capture::Port port = capture::kRows[size_t(row)].port;
        lines << rowName(row, wiring) + QStringLiteral(": ") +
                     channelValueText(capture::channel(state, port)[size_t(slot)]);
    }
    // The line rows read their level from this slot's mask bit, high when the bit is set.
    const int32_t mask = state.pBuf[size_t(slot)];
    for (int row = capture::kDataRows; row < int(capture::kRows.size()); ++row) {
        lines << rowName(row, wiring) + ((mask & capture::kRows[size_t(row)].maskBit)
                                             ? QStringLiteral(": high")
                                             : QStringLiteral(": low"));
    }
    return lines.join(QLatin1Char('\n'));
}

// Maps a cell column of a drawn row back to the slot it belongs to; 0 means no slot.
int32_t slotAtCell(const std::vector<int32_t>& values, int32_t last, Format format,
                   qsizetype gapCells, qsizetype cell) {
    // Clamping to the vector keeps every index below inside `values`.
    last = std::min<int32_t>(last, int32_t(values.size()) - 1);
    if (cell < 0 || last < 1)
        return 0;
    const qsizetype width = cellsPerSlot(format);
    // When the gap text is as wide as a slot, every slot takes the same number of cells: at width
    // 3, cell 7 gives 7 / 3 + 1 = 3, and cells 6..8 are slot 3.
    if (gapCells == width) {
        const qsizetype slot = cell / width + 1;
        return slot <= last ? int32_t(slot) : 0;
    }
    // A gap text of another width: walk the row as the renderer wrote it.
    qsizetype start = 0;
    // Otherwise the slot widths are summed until they pass the cell. At width 1 with a 2-cell gap
    // text, a CR in slot 1 covers cells 0..1, so cell 1 falls in slot 1 and cell 2 in slot 2.
    for (int32_t i = 1; i <= last; ++i) {
        const int32_t v = values[size_t(i)];
        start += drawsGapText(v, format) ? gapCells : width;
        if (cell < start)
            return i;
    }
    // A cell past the end of the row belongs to no slot.
    return 0;
}

} // namespace display
