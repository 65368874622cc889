// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

namespace platform {

// The bit rate a serial driver actually runs an open descriptor at, which can differ from the
// rate asked for when the driver clamps it to what the hardware can do; -1 when the platform
// cannot tell.
qint32 driverRate(qintptr descriptor);

// How far the rate a driver reports may lie from the one asked for before it counts as not the
// rate asked for: drivers round to a divisor of their clock by a few percent.
inline constexpr int kRateTolerancePercent = 5;
bool rateWithinTolerance(qint32 effective, qint32 requested);

} // namespace platform
