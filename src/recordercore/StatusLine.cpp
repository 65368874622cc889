// SPDX-License-Identifier: GPL-3.0-or-later
#include "recordercore/StatusLine.h"

namespace recorder {

QString statusLine(const stream::Tally& tally, const QString& file) {
    QString text = QStringLiteral("J4 %1 B  J5 %2 B  errors %3  line changes %4")
                       .arg(tally.bytes[0])
                       .arg(tally.bytes[1])
                       .arg(tally.errors)
                       .arg(tally.lineChanges);
    if (tally.lost > 0)
        text += QStringLiteral("  lost %1").arg(tally.lost);
    return text + QStringLiteral("  -> ") + file;
}

} // namespace recorder
