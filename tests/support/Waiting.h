// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <functional>

class QProcess;

// Polls a condition every 2 ms until it holds (true) or `ms` have passed (false).
bool waitFor(const std::function<bool()>& condition, int ms = 10000);

// Appends what a descriptor has to `into` until it reports its end, an error, or (non-blocking)
// nothing more waiting.
void readWhatIsThere(int fd, QByteArray& into);

// How a program the test started ended: its status, whether it died of a signal, what it wrote.
struct Run {
    int status = -1;
    bool crashed = false;
    QByteArray out, err;
};

// Closes the program's standard input and waits for its end (at most `timeoutMs`).
Run finish(QProcess& process, int timeoutMs = 60000);
