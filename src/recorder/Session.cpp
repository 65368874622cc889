// SPDX-License-Identifier: GPL-3.0-or-later
#include "recorder/Session.h"

#include "platform/TapPort.h"
#include "record/MarkDecoder.h"
#include "record/StatusLine.h"
#include "recorder/Output.h"

#include <QByteArray>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace recorder {

namespace {

int64_t wallMicros() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

int64_t monotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

const char* connectorName(int port) {
    return port == record::kPort1 ? "J4" : "J5";
}

// A line change seen by a watcher thread, waiting for the capture thread.
struct InputEvent {
    int port = 0;
    int64_t micros = 0;
    int levels = 0;
    int moved = 0;
    quint64 generation = 0;
};

} // namespace

platform::TapSettings tapSettings(int baud, const record::Framing& framing) {
    platform::TapSettings settings;
    settings.baud = baud;
    settings.dataBits = framing.dataBits;
    settings.parity = framing.parity == record::Framing::Parity::None   ? 'N'
                      : framing.parity == record::Framing::Parity::Even ? 'E'
                                                                        : 'O';
    settings.stopBits = framing.stopBits;
    return settings;
}

struct Session::Private {
    explicit Private(record::RecordRequest r) : request(std::move(r)) {}

    struct Port {
        int number = 0;
        std::optional<record::PortRequest> request;
        std::unique_ptr<platform::TapPort> tap;
        record::MarkDecoder decoder;
        record::MarkClassifier classifier;
        bool counting = false;
        // Counts openings, so that a change queued by a closed port's watcher is dropped.
        quint64 generation = 0;
        int64_t retryAtMs = 0;
    };

    record::RecordRequest request;
    std::function<void(const QString&)> log;
    bool statusLine = false;
    bool statusShown = false;
    Output output;
    Port ports[2];
    record::RecordBuilder builder;
    int wake = -1; // eventfd that wakes the capture thread

    std::mutex inputLock;
    std::vector<InputEvent> inputs;

    // The queue between the capture thread and the writer.
    mutable std::mutex queueLock;
    std::condition_variable queued;
    QByteArray queue;
    qsizetype queueLimit = kQueueLimit;
    record::Tally tally;
    bool dropped = false;
    std::atomic<bool> captureStop{false};

    mutable std::mutex messageLock;
    QString message;

    void say(const QString& text);
    bool openPort(Port& port, bool first);
    void closePort(Port& port, int64_t micros, const QString& why);
    void readPort(Port& port, char* buffer, qsizetype size);
    void countErrors(Port& port, int64_t micros);
    void capture();
    void hand();
    void showStatus(bool final);
};

void Session::Private::say(const QString& text) {
    const std::lock_guard lock(messageLock);
    if (statusShown)
        std::fputs("\r\033[K", stderr);
    if (log)
        log(text);
    else
        std::fprintf(stderr, "quorvane-record: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

bool Session::Private::openPort(Port& port, bool first) {
    QString reason;
    const int number = port.number;
    const quint64 generation = ++port.generation;
    port.tap = platform::TapPort::open(
        port.request->name, tapSettings(port.request->baud, port.request->framing),
        [this, number, generation](int levels, int moved) {
            {
                const std::lock_guard lock(inputLock);
                inputs.push_back({number, wallMicros(), levels, moved, generation});
            }
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
        },
        &reason);
    if (!port.tap) {
        if (first) {
            const std::lock_guard lock(messageLock);
            message = QStringLiteral("%1 (%2): %3")
                          .arg(QLatin1String(connectorName(number)),
                               platform::TapPort::devicePath(port.request->name), reason);
        }
        return false;
    }
    port.decoder.reset();
    port.classifier.reset();
    platform::TapCounts counts;
    port.counting = port.tap->counts(counts);
    if (port.counting)
        port.classifier.counted(
            {counts.frame, counts.parity, counts.brk, counts.overrun, counts.bufOverrun});
    return true;
}

void Session::Private::closePort(Port& port, int64_t micros, const QString& why) {
    say(QStringLiteral("%1 (%2): %3; recording goes on without it, and it is tried again "
                       "every %4 ms")
            .arg(QLatin1String(connectorName(port.number)), port.tap->path(), why)
            .arg(kRetryMs));
    port.tap.reset();
    ++port.generation;
    builder.portEvent(micros, record::kCaptureDataLost, port.number);
    // Nothing is known of a missing port's lines: they count as not asserted.
    builder.inputs(micros, port.number, 0, 0);
    port.retryAtMs = monotonicMs() + kRetryMs;
}

void Session::Private::countErrors(Port& port, int64_t micros) {
    platform::TapCounts counts;
    if (!port.counting || !port.tap->counts(counts))
        return;
    port.classifier.counted(
        {counts.frame, counts.parity, counts.brk, counts.overrun, counts.bufOverrun});
    if (port.classifier.takeOverruns() > 0)
        builder.portEvent(micros, record::kSerialOverflow, port.number);
}

void Session::Private::readPort(Port& port, char* buffer, qsizetype size) {
    const qsizetype n = port.tap->read(buffer, size);
    const int64_t micros = wallMicros();
    if (n < 0) {
        closePort(port, micros, QString::fromLocal8Bit(::strerror(errno)));
        return;
    }
    if (n == 0)
        return;
    std::vector<record::Piece> pieces;
    port.decoder.decode(QByteArrayView(buffer, n), pieces);
    // The counters say what the marks were and whether bytes were lost before these.
    countErrors(port, micros);
    builder.chunk(micros, port.number, pieces, port.classifier);
}

void Session::Private::hand() {
    if (builder.empty())
        return;
    QByteArray records = builder.take();
    {
        const std::lock_guard lock(queueLock);
        if (queue.size() + records.size() > queueLimit) {
            dropped = true;
        } else {
            queue.append(records);
        }
        tally = builder.tally();
        // The writer takes the queue every kWriteMs by itself; it is woken early only for a
        // large queue, so that a busy line costs no wake-up and no write per chunk.
        if (queue.size() < Session::kWakeWriterBytes)
            return;
    }
    queued.notify_one();
}

void Session::Private::capture() {
    std::vector<char> buffer(64 * 1024);
    int64_t nextCountMs = monotonicMs();
    while (!captureStop.load(std::memory_order_acquire)) {
        {
            std::unique_lock lock(queueLock);
            if (dropped && queue.size() < queueLimit / 2) {
                dropped = false;
                lock.unlock();
                for (Port& port : ports) {
                    if (port.request)
                        builder.portEvent(wallMicros(), record::kCaptureDataLost, port.number);
                }
            }
        }
        pollfd fds[3];
        Port* owners[3] = {nullptr, nullptr, nullptr};
        nfds_t count = 0;
        for (Port& port : ports) {
            if (port.tap) {
                owners[count] = &port;
                fds[count++] = {port.tap->descriptor(), POLLIN, 0};
            }
        }
        fds[count++] = {wake, POLLIN, 0};
        const int ready = ::poll(fds, count, 100);
        if (ready > 0 && (fds[count - 1].revents & POLLIN)) {
            // Reset before the list is taken: a change queued after this wakes the next poll.
            uint64_t value = 0;
            [[maybe_unused]] const ssize_t n = ::read(wake, &value, sizeof value);
        }
        // Line changes first: each was stamped when its watcher saw it, before the reads below
        // return, so the records stay in the order of their times.
        std::vector<InputEvent> changes;
        {
            const std::lock_guard lock(inputLock);
            changes.swap(inputs);
        }
        for (const InputEvent& change : changes) {
            const Port& port = ports[change.port - 1];
            if (port.tap && change.generation == port.generation)
                builder.inputs(change.micros, change.port, change.levels, change.moved);
        }
        if (ready > 0) {
            for (nfds_t i = 0; i + 1 < count; ++i) {
                Port& port = *owners[i];
                if (fds[i].revents & POLLIN)
                    readPort(port, buffer.data(), qsizetype(buffer.size()));
                else if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL))
                    closePort(port, wallMicros(), QStringLiteral("hung up"));
            }
        }
        const int64_t nowMs = monotonicMs();
        for (Port& port : ports) {
            if (port.tap && port.tap->watcherGone())
                closePort(port, wallMicros(), QStringLiteral("the device stopped answering"));
            if (port.tap && nowMs >= nextCountMs)
                countErrors(port, wallMicros());
            if (port.request && !port.tap && nowMs >= port.retryAtMs) {
                port.retryAtMs = nowMs + kRetryMs;
                if (openPort(port, false)) {
                    say(QStringLiteral("%1 (%2): back, recording again")
                            .arg(QLatin1String(connectorName(port.number)), port.tap->path()));
                    builder.inputs(wallMicros(), port.number, port.tap->inputs(), 0);
                }
            }
        }
        if (nowMs >= nextCountMs)
            nextCountMs = nowMs + 100;
        hand();
    }
    hand();
}

void Session::Private::showStatus(bool final) {
    if (!statusLine)
        return;
    record::Tally now;
    {
        const std::lock_guard lock(queueLock);
        now = tally;
    }
    const std::lock_guard lock(messageLock);
    std::fprintf(stderr, "\r%s\033[K%s",
                 record::statusLine(now, output.current()).toLocal8Bit().constData(),
                 final ? "\n" : "");
    std::fflush(stderr);
    statusShown = !final;
}

Session::Session(record::RecordRequest request) : d(std::make_unique<Private>(std::move(request))) {
    d->ports[0].number = record::kPort1;
    d->ports[0].request = d->request.port1;
    d->ports[1].number = record::kPort2;
    d->ports[1].request = d->request.port2;
}

Session::~Session() {
    for (auto& port : d->ports)
        port.tap.reset();
    if (d->wake >= 0)
        ::close(d->wake);
}

void Session::setLog(std::function<void(const QString&)> log) {
    d->log = std::move(log);
}

void Session::setQueueLimit(qsizetype bytes) {
    d->queueLimit = bytes;
}

void Session::setStatusLine(bool show) {
    d->statusLine = show && ::isatty(STDERR_FILENO);
}

bool Session::open() {
    d->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    for (auto& port : d->ports) {
        if (port.request && !d->openPort(port, true)) {
            for (auto& other : d->ports)
                other.tap.reset();
            return false;
        }
    }
    const int64_t now = wallMicros();
    if (!d->output.open(d->request.output, d->request.ring, now)) {
        {
            const std::lock_guard lock(d->messageLock);
            d->message = d->output.reason();
        }
        for (auto& port : d->ports)
            port.tap.reset();
        return false;
    }
    // A file starts with the lines as they are.
    for (auto& port : d->ports) {
        if (port.tap)
            d->builder.setInputs(port.number, port.tap->inputs());
    }
    d->builder.status(now);
    d->hand();
    return true;
}

int Session::run() {
    std::thread captureThread([this] { d->capture(); });
    const int64_t startMs = monotonicMs();
    int64_t syncedMs = startMs;
    int64_t shownMs = 0;
    bool failed = false;
    bool readerGone = false;
    auto writeQueued = [&] {
        QByteArray batch;
        {
            const std::lock_guard lock(d->queueLock);
            batch.swap(d->queue);
        }
        if (batch.isEmpty() || d->output.write(batch, wallMicros()))
            return true;
        return false;
    };
    for (;;) {
        {
            std::unique_lock lock(d->queueLock);
            d->queued.wait_for(lock, std::chrono::milliseconds(kWriteMs), [this] {
                return d->queue.size() >= Session::kWakeWriterBytes ||
                       m_stop.load(std::memory_order_acquire);
            });
        }
        if (!writeQueued() || !d->output.rotateIfDue(wallMicros())) {
            readerGone = d->output.readerGone();
            failed = !readerGone;
            break;
        }
        const int64_t nowMs = monotonicMs();
        if (nowMs - syncedMs >= kSyncMs) {
            d->output.sync();
            syncedMs = nowMs;
            QString notice;
            if (!d->output.checkLinked(wallMicros(), &notice)) {
                failed = true;
                break;
            }
            if (!notice.isEmpty())
                d->say(notice);
        }
        if (nowMs - shownMs >= 250) {
            d->showStatus(false);
            shownMs = nowMs;
        }
        if (m_stop.load(std::memory_order_acquire) ||
            (d->request.durationSeconds > 0 &&
             nowMs - startMs >= int64_t(d->request.durationSeconds * 1000)))
            break;
    }
    d->captureStop.store(true, std::memory_order_release);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(d->wake, &one, sizeof one);
    captureThread.join();
    for (auto& port : d->ports)
        port.tap.reset();
    if (!failed && !readerGone && !writeQueued()) {
        readerGone = d->output.readerGone();
        failed = !readerGone;
    }
    d->output.close();
    d->showStatus(true);
    if (failed) {
        {
            const std::lock_guard lock(d->messageLock);
            d->message = d->output.reason();
        }
        d->say(d->output.reason());
        return record::kExitFailed;
    }
    return record::kExitOk;
}

QString Session::message() const {
    const std::lock_guard lock(d->messageLock);
    return d->message;
}

record::Tally Session::tally() const {
    const std::lock_guard lock(d->queueLock);
    return d->tally;
}

QStringList Session::files() const {
    return d->output.files();
}

} // namespace recorder
