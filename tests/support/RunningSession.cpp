// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/RunningSession.h"

// The log callback is set before open, so open's own messages are kept. It runs on the session's
// thread, hence the lock. When open fails no thread starts and finish does nothing.
bool RunningSession::start(const recorder::RecordRequest& request) {
    session = std::make_unique<recorder::Session>(request);
    session->setLog([this](const QString& line) {
        const std::lock_guard lock(m_logLock);
        m_log << line;
    });
    if (!session->open())
        return false;
    // status is written on the session thread and is read only after finish has joined it.
    thread = std::thread([this] { status = session->run(); });
    return true;
}

// stop comes before join; without it join would wait for run to end by itself. A second call finds
// the thread no longer joinable.
void RunningSession::finish() {
    if (thread.joinable()) {
        session->stop();
        thread.join();
    }
}

QStringList RunningSession::messages() {
    const std::lock_guard lock(m_logLock);
    return m_log;
}
