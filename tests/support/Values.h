// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/CaptureState.h"
#include "seams/SerialPort.h"

#include <QList>
#include <QTest>

// One slot of a capture as the tests compare it: port 1's value, port 2's, the mask.
struct Slot {
    int32_t rxd;
    int32_t txd;
    int32_t mask;
    friend bool operator==(const Slot&, const Slot&) = default;
};

// Slots first..BufIndex of a capture.
QList<Slot> slotsOf(const capture::CaptureState& state, int32_t first = 1);

// How QCOMPARE prints them.
namespace QTest {
template <> inline char* toString(const Slot& slot) {
    return qstrdup(QByteArray::number(slot.rxd) + ',' + QByteArray::number(slot.txd) + ',' +
                   QByteArray::number(slot.mask));
}
template <> inline char* toString(const LineLevels& levels) {
    return qstrdup(QByteArray("cts ") + QByteArray::number(levels.cts) + " dsr " +
                   QByteArray::number(levels.dsr) + " dcd " + QByteArray::number(levels.dcd) +
                   " ri " + QByteArray::number(levels.ri));
}
template <> inline char* toString(const SerialError& error) {
    return qstrdup(QByteArray::number(errorCode(error)));
}
} // namespace QTest
