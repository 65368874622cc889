// SPDX-License-Identifier: GPL-3.0-or-later
#include "seams/SystemText.h"

#include <cstring>

namespace platform {

QString systemText(int errorNumber) {
    char buffer[256];
    // The GNU strerror_r: it returns either a text of its own or the buffer, filled.
    return QString::fromLocal8Bit(::strerror_r(errorNumber, buffer, sizeof buffer));
}

} // namespace platform
