// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace recorder {

// How a character is framed on the line: 5 to 8 data bits, no/even/odd parity, 1 or 2 stop
// bits, written as "8N1", "7E1", "8N2" ...
struct Framing {
    enum class Parity { None, Even, Odd };
    int dataBits = 8;
    Parity parity = Parity::None;
    int stopBits = 1;

    // Bit times of one character, start bit included.
    int bitsPerCharacter() const {
        return 1 + dataBits + (parity == Parity::None ? 0 : 1) + stopBits;
    }
    QString text() const;
    friend bool operator==(const Framing&, const Framing&) = default;
};

// The framing a text names (case does not matter); nothing for anything else.
std::optional<Framing> parseFraming(QStringView text);

} // namespace recorder
