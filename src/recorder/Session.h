// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/TapPort.h"
#include "recordercore/Arguments.h"
#include "stream/RecordBuilder.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

namespace recorder {

// The port reader's settings for a rate and framing.
platform::TapSettings tapSettings(int baud, const recorder::Framing& framing);

// One recording: the ports of a RecordRequest read into the output until stop() is called, the
// duration is over, or the output fails.
//
// Two threads do the work besides the ports' line watchers. A capture thread waits on both
// ports (poll), reads each chunk the moment it is there, stamps it with the wall-clock time the
// read returned, splits it at the driver's error marks and turns it and every line change into
// records, which it queues. The thread that calls run() writes the queue in batches of whole
// records every kWriteMs (sooner once kWakeWriterBytes are queued), starts the ring's files,
// syncs every kSyncMs and keeps the status line; a slow disk therefore never holds up the
// reading, and a busy line costs no wake-up and no write per chunk. The queue holds the
// builder's batches with their records' index (stream/RecordBatch), which the output splits and
// starts files by; it is bounded (kQueueLimit, the index and the batch being written included).
// A port whose records do not fit, or cannot be allocated, has them dropped until the queue is
// down to half its bound, and one CAPTURE_DATA_LOST record of that port stands where its first
// dropped record would have been.
//
// With frames (RecordRequest::frames), the writer passes the records through a frames::Framer
// before the output, the capture thread's path staying as it is but for waits of at most
// kFramePollMs: each write tick the framer gets the queued records and the time up to which
// everything read was queued, and writes the frames whose silence has passed (so a frame is
// written about one gap and one tick after its end); at the end, also after SIGINT or SIGTERM, it
// writes everything it holds. Each port's driver is asked for a low latency
// (platform::TapPort::lowerLatency), which its closing puts back; a driver that cannot is said once
// in the log.
//
// A port that fails (read error, hang-up, its watcher finding the device gone) is reported,
// recorded as CAPTURE_DATA_LOST for its direction and closed; the other port goes on, and the
// same name is tried again every kRetryMs.
//
// Usable in-process (tests, benchmarks): open(), then run() on a thread of its own, stop().
class Session {
public:
    static constexpr int kWriteMs = 100;
    static constexpr qsizetype kWakeWriterBytes = 256 << 10;
    static constexpr int kSyncMs = 500;
    static constexpr int kRetryMs = 500;
    static constexpr qsizetype kQueueLimit = 64 << 20;
    // With frames, the capture thread's longest wait: a silence is seen this much late at most.
    static constexpr int kFramePollMs = 5;

    explicit Session(recorder::RecordRequest request);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Where messages go (a whole line each, without its end); standard error by default.
    void setLog(std::function<void(const QString&)> log);
    // The queue's bound; a test makes it small to see what a full queue does.
    void setQueueLimit(qsizetype bytes);
    // Whether to keep a status line current on standard error (only when it is a terminal).
    void setStatusLine(bool show);

    // Opens the ports and starts the capture thread, then opens the output. False, with
    // message() saying why, when one fails (also for want of memory or a thread); no output is
    // made then.
    bool open();
    // Records until stopped; returns the exit status (recorder::kExitOk, kExitFailed).
    int run();
    // Ends run() soon after; safe from a signal handler.
    void stop() { m_stop.store(true, std::memory_order_release); }

    // Whether open() failed because stop() came while it waited for a FIFO's reader.
    bool stopped() const;
    QString message() const;
    stream::Tally tally() const;
    QStringList files() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
    std::atomic<bool> m_stop{false};
};

} // namespace recorder
