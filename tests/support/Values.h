// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/CaptureState.h"
#include "seams/SerialPort.h"

#include <QByteArray>
#include <QList>
#include <QTest>
#include <cstdint>
#include <vector>

// One slot of a capture state as the tests compare it: port 1's value (rxdBuf), port 2's
// (txdBuf), the mask. Not files::Slot, which holds a file's line in its order (port 2 first).
struct CaptureSlot {
    int32_t rxd;
    int32_t txd;
    int32_t mask;
    friend bool operator==(const CaptureSlot&, const CaptureSlot&) = default;
};

// Slots first..BufIndex of a capture.
QList<CaptureSlot> slotsOf(const capture::CaptureState& state, int32_t first = 1);

// A byte sequence that runs through every value, different for each step and offset.
QByteArray traffic(qsizetype size, int step, int offset);
// The bytes of one channel of slots 1..last, without the no-byte and gap-marker values.
QByteArray channel(const std::vector<int32_t>& buf, int32_t last);

// How QCOMPARE prints them.
namespace QTest {
template <> inline char* toString(const CaptureSlot& slot) {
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
