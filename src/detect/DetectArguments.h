// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "detect/Detect.h"
#include "recordercore/Arguments.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

// The command line of `quorvane-record --detect`, and the recording command it suggests.
namespace detect {

struct DetectRequest {
    std::optional<QString> port1; // J4
    std::optional<QString> port2; // J5
    std::vector<qint32> extraRates;
    double timeoutSeconds = recorder::kDefaultDetectSeconds;
    bool verbose = false;
};

using ParsedDetect = std::variant<DetectRequest, recorder::ShowHelp, recorder::UsageError>;

// Whether the arguments ask for detection (--detect among them).
bool asksForDetection(const QStringList& arguments);
// Reads the arguments after the program name, --detect among them.
ParsedDetect parseDetectArguments(const QStringList& arguments);

// The command line that records the ports at what was found for them (nothing when a port has
// no setting): a common --baud and --framing when both ports agree.
QString recordCommand(const std::optional<QString>& port1, const std::optional<LineSetting>& s1,
                      const std::optional<QString>& port2, const std::optional<LineSetting>& s2);

} // namespace detect
