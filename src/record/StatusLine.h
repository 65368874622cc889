// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "record/RecordBuilder.h"

#include <QString>

namespace record {

// The one line a recording keeps current on a terminal: bytes per port, errors, line changes,
// lost stretches when there were any, and the file being written.
QString statusLine(const Tally& tally, const QString& file);

} // namespace record
