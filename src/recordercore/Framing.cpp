// SPDX-License-Identifier: GPL-3.0-or-later
#include "recordercore/Framing.h"

namespace recorder {

// Writes the three-letter form that parseFraming reads back, e.g. 8 data bits, even parity, 1 stop
// bit gives "8E1"; any parity other than None or Even is written as 'O'.
QString Framing::text() const {
    const char parityLetter = parity == Parity::None ? 'N' : parity == Parity::Even ? 'E' : 'O';
    return QStringLiteral("%1%2%3").arg(dataBits).arg(QLatin1Char(parityLetter)).arg(stopBits);
}

std::optional<Framing> parseFraming(QStringView text) {
    // Only the exact three-character form is accepted, and the parity letter may be lower case, so
    // "7e2" parses.
    if (text.size() != 3)
        return std::nullopt;
    Framing framing;
    const QChar bits = text[0];
    const QChar parity = text[1].toUpper();
    const QChar stops = text[2];
    if (bits < u'5' || bits > u'8' || (stops != u'1' && stops != u'2'))
        return std::nullopt;
    // The digit is already checked to be 5 to 8, so '7' minus '0' gives 7.
    framing.dataBits = bits.unicode() - u'0';
    framing.stopBits = stops.unicode() - u'0';
    if (parity == u'N')
        framing.parity = Framing::Parity::None;
    else if (parity == u'E')
        framing.parity = Framing::Parity::Even;
    else if (parity == u'O')
        framing.parity = Framing::Parity::Odd;
    else
        return std::nullopt;
    return framing;
}

} // namespace recorder
