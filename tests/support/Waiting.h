// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <functional>

// Polls a condition every 2 ms until it holds (true) or `ms` have passed (false).
bool waitFor(const std::function<bool()>& condition, int ms = 10000);

// Appends what a descriptor has to `into` until it reports its end, an error, or (non-blocking)
// nothing more waiting.
void readWhatIsThere(int fd, QByteArray& into);
