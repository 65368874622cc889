// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/RecordingDialogs.h"

namespace {

// A queued nullopt and an empty queue both answer nullopt, a cancel. The reply is copied before
// pop_front destroys the front.
std::optional<QString> takeFront(std::deque<std::optional<QString>>& replies) {
    if (replies.empty())
        return std::nullopt;
    const QString* path = replies.front() ? &*replies.front() : nullptr;
    std::optional<QString> reply;
    if (path)
        reply.emplace(*path);
    replies.pop_front();
    return reply;
}

} // namespace

// Counted on every ask, even when no reply is queued.
std::optional<QString> RecordingDialogs::saveLocation(QWidget*) {
    ++saveAsked;
    return takeFront(saveReplies);
}

// Only the filters of the latest call are kept.
std::optional<QString> RecordingDialogs::openLocation(QWidget*, const QStringList& filters) {
    ++openAsked;
    lastOpenFilters = filters;
    return takeFront(openReplies);
}
