// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "detect/DetectArguments.h"

#include <QString>
#include <functional>

namespace recorder {

// quorvane-record --detect: listens on the request's ports (both at once, each on a thread of
// its own), writes for each port what was found and how sure that is, then the command line
// that records with it. Returns the exit status: recorder::kExitOk when every port's setting was
// found, recorder::kExitFailed otherwise.
int detectPorts(const detect::DetectRequest& request,
                const std::function<void(const QString&)>& write);

} // namespace recorder
