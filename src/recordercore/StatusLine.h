// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "stream/RecordBuilder.h"

#include <QString>

namespace recorder {

// The one line a recording keeps current on a terminal: bytes per port, errors, line changes,
// lost stretches when there were any, and the file being written.
QString statusLine(const stream::Tally& tally, const QString& file);

} // namespace recorder
