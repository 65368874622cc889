// SPDX-License-Identifier: GPL-3.0-or-later
#include "recordercore/StatusLine.h"

#include <QStringList>

namespace recorder {

namespace {

// "latency lowered", "latency not lowered", or per port when the two differ.
QString latencyText(const Latency (&latency)[2]) {
    // Turns a port's state into its word; callers pass only Lowered or NotLowered, since NotAsked
    // ports are dropped before this is used.
    const auto word = [](Latency state) {
        return state == Latency::Lowered ? QStringLiteral("lowered")
                                         : QStringLiteral("not lowered");
    };
    QStringList parts;
    for (int port = 0; port < 2; ++port) {
        if (latency[port] != Latency::NotAsked)
            parts << QStringLiteral("%1 %2").arg(port == 0 ? "J4" : "J5", word(latency[port]));
    }
    // Neither port asked (a recording without frames, or no such ports) adds nothing to the line.
    if (parts.isEmpty())
        return {};
    // Two equal answers collapse into one word: "  latency lowered" rather than "  latency J4
    // lowered, J5 lowered"; differing ones stay per port, as "  latency J4 lowered, J5 not
    // lowered".
    if (parts.size() == 2 && latency[0] == latency[1])
        return QStringLiteral("  latency ") + word(latency[0]);
    return QStringLiteral("  latency ") + parts.join(QStringLiteral(", "));
}

} // namespace

QString statusLine(const stream::Tally& tally, const QString& file, const FrameStatus* frames) {
    QString text = QStringLiteral("J4 %1 B  J5 %2 B  errors %3  line changes %4")
                       .arg(tally.bytes[0])
                       .arg(tally.bytes[1])
                       .arg(tally.errors)
                       .arg(tally.lineChanges);
    // Lost stretches appear only when there were any.
    if (tally.lost > 0)
        text += QStringLiteral("  lost %1").arg(tally.lost);
    // No frames pointer means a recording without frames: no frame count and no latency part.
    if (frames) {
        text += QStringLiteral("  frames %1").arg(frames->counts.frames);
        if (frames->counts.unframed > 0)
            text += QStringLiteral("  unframed %1").arg(frames->counts.unframed);
        text += latencyText(frames->latency);
    }
    // The file comes last, after "  -> ".
    return text + QStringLiteral("  -> ") + file;
}

} // namespace recorder
