// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace platform {

// A write past the process's file-size limit (`ulimit -f`) raises SIGXFSZ, whose default action
// ends the process. Ignored, the write fails with EFBIG instead, so a save or an export reports
// the failure and the program goes on. Called once at start-up by every program.
void ignoreFileSizeSignal();

} // namespace platform
