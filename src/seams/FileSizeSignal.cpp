// SPDX-License-Identifier: GPL-3.0-or-later
#include "seams/FileSizeSignal.h"

#include <csignal>

namespace platform {

void ignoreFileSizeSignal() {
    // Value-initialised, so sa_flags is zero; the previous action is not kept (null old-action
    // pointer).
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXFSZ, &action, nullptr);
}

} // namespace platform
