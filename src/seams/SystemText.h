// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace platform {

// The system's text for an errno value ("No such file or directory"), in the user's language.
// Safe from any thread: the recorder's threads report their errors with it, and strerror's
// buffer may be shared between threads.
QString systemText(int errorNumber);

} // namespace platform
