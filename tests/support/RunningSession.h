// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recorder/Session.h"
#include "recordercore/Arguments.h"

#include <QStringList>
#include <memory>
#include <mutex>
#include <thread>

// A recording session run in-process as quorvane-record runs it: opened, then run() on a thread
// of its own until finish() stops it; its messages are kept. A rig that owns the ports the
// session reads calls finish() in its own destructor, before the ports go.
struct RunningSession {
    std::unique_ptr<recorder::Session> session;
    std::thread thread;
    int status = -1;

    RunningSession() = default;
    RunningSession(const RunningSession&) = delete;
    RunningSession& operator=(const RunningSession&) = delete;
    ~RunningSession() { finish(); }

    // False, with the session's message, when open() fails.
    bool start(const recorder::RecordRequest& request);
    // Stops the session and waits for run() to return; status is then its exit status.
    void finish();
    // What the session logged so far.
    QStringList messages();

private:
    QStringList m_log;
    std::mutex m_logLock;
};
