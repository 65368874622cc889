// SPDX-License-Identifier: GPL-3.0-or-later
#include "recorder/Session.h"

#include "frames/Framer.h"
#include "platform/TapPort.h"
#include "recorder/Output.h"
#include "recordercore/StatusLine.h"
#include "seams/OutputFile.h"
#include "seams/SystemText.h"
#include "stream/MarkDecoder.h"

#include <QByteArray>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <termios.h>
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
    return port == stream::kPort1 ? "J4" : "J5";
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

platform::TapSettings tapSettings(int baud, const recorder::Framing& framing) {
    platform::TapSettings settings;
    settings.baud = baud;
    settings.dataBits = framing.dataBits;
    settings.parity = framing.parity == recorder::Framing::Parity::None   ? 'N'
                      : framing.parity == recorder::Framing::Parity::Even ? 'E'
                                                                          : 'O';
    settings.stopBits = framing.stopBits;
    return settings;
}

struct Session::Private {
    explicit Private(recorder::RecordRequest r) : request(std::move(r)) {}

    struct Port {
        int number = 0;
        std::optional<recorder::PortRequest> request;
        std::unique_ptr<platform::TapPort> tap;
        stream::MarkDecoder decoder;
        stream::MarkClassifier classifier;
        bool counting = false;
        // Counts openings, so that a change queued by a closed port's watcher is dropped.
        quint64 generation = 0;
        int64_t retryAtMs = 0;
    };

    // A CAPTURE_DATA_LOST record waiting in the queue at the place where a port's bytes were
    // dropped. The marks live in a fixed array: placing one needs no memory.
    struct Mark {
        qsizetype at = 0;    // the queue's size when the port's first byte was dropped
        qsizetype index = 0; // and its count of records
        stream::RecordEntry entry;
        char record[stream::kRecordHeadSize] = {};

        stream::RecordsView view() const {
            return {QByteArrayView(record, sizeof record), {&entry, 1}};
        }
    };
    static constexpr int kMarks = 8;

    recorder::RecordRequest request;
    std::function<void(const QString&)> log;
    bool statusLine = false;
    bool statusShown = false;
    Output output;
    Port ports[2];
    stream::RecordBuilder builder;
    int wake = -1; // eventfd that wakes the capture thread
    std::vector<char> buffer;
    std::vector<stream::Piece> pieces;

    std::mutex inputLock;
    std::vector<InputEvent> inputs;
    std::vector<InputEvent> taken;
    // Set after a change is queued (or lost): the capture thread takes the list only then.
    std::atomic<bool> inputsQueued{false};
    // A line change a watcher could not queue (no memory), per port.
    std::atomic<bool> changeLost[2] = {false, false};

    // The queue between the capture thread and the writer. Its bound holds for the memory of
    // both: the queue's buffers (the records' bytes and their index) and the batch being written
    // (`writing`).
    mutable std::mutex queueLock;
    std::condition_variable queued;
    stream::RecordBatch queue;
    std::array<Mark, kMarks> marks;
    int markCount = 0;
    qsizetype writing = 0;
    qsizetype queueLimit = kQueueLimit;
    // Per port: its records are dropped until the queue is down to half its bound.
    bool dropping[2] = {false, false};
    stream::Tally tally;
    std::thread captureThread;
    std::condition_variable started;
    bool go = false;
    std::atomic<bool> captureStop{false};
    // When the duration is over (monotonic ms; 0: no duration).
    std::atomic<int64_t> endMs{0};

    mutable std::mutex messageLock;
    QString message;

    // With frames: the framer, on the writer thread, between the queue and the output, and what
    // it wrote. The capture thread says up to when everything read has been queued: the time
    // before its last wait, which then lasts at most kFramePollMs. The writer tells the framer
    // that time, after which the frames whose silence has passed are written. (Now, while the
    // capture thread waits, would not do: woken by bytes but not yet run, it has not read them.)
    std::unique_ptr<frames::Framer> framer;
    stream::RecordBatch framed;
    std::atomic<int64_t> readThrough{0};
    // What became of each port's latency (recorder::Latency), for the status line.
    std::atomic<Latency> latency[2] = {Latency::NotAsked, Latency::NotAsked};

    void say(const QString& text);
    bool openPort(Port& port, bool first);
    void closePort(Port& port, int64_t micros, const QString& why);
    void readPort(Port& port);
    void countErrors(Port& port, int64_t micros);
    void capture();
    void captureOnce(int64_t& nextCountMs);
    // The steps of captureOnce(): waits for the ports and the watchers' wake-up (at most 100 ms),
    // files the line changes the watchers queued, reads the ports that are ready, and looks
    // after every port (a watcher gone, the error counters, a port to try again).
    int pollPorts(pollfd (&fds)[3], Port* (&owners)[3], nfds_t& count);
    void takeLineChanges();
    void readReady(const pollfd* fds, Port* const* owners, nfds_t count);
    void tendPorts(int64_t nowMs, int64_t nextCountMs);
    // What open() needs before the output is made; false with the message when it is not had.
    bool reserve();
    // Points the output's waits at the session's stop and duration, and its words at the log.
    void setUpOutput(const std::atomic<bool>& stop);
    // Writes the queue (with frames, the frames that are ready; at the end all the framer holds);
    // false when the output failed.
    bool writeQueued(bool end = false);
    // Writes records, through the framer when there is one.
    bool writeRecords(const stream::RecordsView& records, int64_t now);
    // Writes the frames the framer has ready after a silence up to `seen` (at the end, all).
    bool writeFrames(bool end, int64_t seen, int64_t now);
    // Asks a port's driver for a low latency, for frames.
    void lowerLatency(Port& port);
    // run()'s loop: writes, rotates, syncs and shows the status until stopped, the duration is
    // over or the output fails. The outcome goes to `failed`, `readerGone`, `noMemory`.
    void writeUntilStopped(const std::atomic<bool>& stop, int64_t startMs, bool& failed,
                           bool& readerGone, bool& noMemory);
    // The end of run(): the last records, the words about what a slow reader did not take and
    // about a failure; the exit status.
    int finishRun(bool failed, bool readerGone, bool noMemory);
    // Moves the builder's records of a port (0: the session's own) into the queue, or drops
    // them when there is no room.
    void hand(int port);
    // These three are called with queueLock held.
    qsizetype held() const { return queue.capacity() + writing; }
    bool room(qsizetype bytes, qsizetype records);
    void startDropping(int port, int64_t micros);
    // Records a loss of a port's records at that time (no memory for them).
    void lost(int port, int64_t micros);
    void endCapture();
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
            try {
                const std::lock_guard lock(inputLock);
                inputs.push_back({number, wallMicros(), levels, moved, generation});
            } catch (const std::bad_alloc&) {
                changeLost[number - 1].store(true);
            }
            inputsQueued.store(true, std::memory_order_release);
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
        },
        &reason);
    if (!port.tap) {
        if (first) {
            const std::lock_guard lock(messageLock);
            message =
                QStringLiteral("%1 (%2): %3")
                    .arg(QLatin1String(connectorName(number)),
                         platform::shownName(platform::TapPort::devicePath(port.request->name)),
                         reason);
        }
        return false;
    }
    port.decoder.reset();
    port.classifier.reset();
    ErrorCounts counts;
    port.counting = port.tap->counts(counts);
    if (port.counting)
        port.classifier.counted(counts);
    if (request.frames.on)
        lowerLatency(port);
    return true;
}

void Session::Private::lowerLatency(Port& port) {
    QString why;
    const bool lowered = port.tap->lowerLatency(&why);
    const Latency before =
        latency[port.number - 1].exchange(lowered ? Latency::Lowered : Latency::NotLowered);
    // Said once, not at every return of the port; Wireshark would show it as the capture's error.
    if (!lowered && before == Latency::NotAsked && !request.extcap)
        say(QStringLiteral("%1 (%2): its latency could not be lowered (%3): frames are cut at the "
                           "silences its driver lets through")
                .arg(QLatin1String(connectorName(port.number)), port.tap->path(), why));
}

void Session::Private::closePort(Port& port, int64_t micros, const QString& why) {
    say(QStringLiteral("%1 (%2): %3; recording goes on without it, and it is tried again "
                       "every %4 ms")
            .arg(QLatin1String(connectorName(port.number)), port.tap->path(), why)
            .arg(kRetryMs));
    port.tap.reset();
    ++port.generation;
    builder.portEvent(micros, stream::kCaptureDataLost, port.number);
    // Nothing is known of a missing port's lines: they count as not asserted.
    builder.inputs(micros, port.number, 0, 0);
    port.retryAtMs = monotonicMs() + kRetryMs;
}

void Session::Private::countErrors(Port& port, int64_t micros) {
    ErrorCounts counts;
    if (!port.counting || !port.tap->counts(counts))
        return;
    port.classifier.counted(counts);
    if (port.classifier.takeOverruns() > 0)
        builder.portEvent(micros, stream::kSerialOverflow, port.number);
}

void Session::Private::readPort(Port& port) {
    const qsizetype n = port.tap->read(buffer.data(), qsizetype(buffer.size()));
    const int64_t micros = wallMicros();
    if (n < 0) {
        closePort(port, micros, platform::systemText(errno));
        return;
    }
    if (n == 0)
        return;
    try {
        pieces.clear();
        port.decoder.decode(QByteArrayView(buffer.data(), n), pieces);
        // The counters say what the marks were and whether bytes were lost before these.
        countErrors(port, micros);
        builder.chunk(micros, port.number, pieces, port.classifier);
    } catch (const std::bad_alloc&) {
        // No memory for the chunk's records: its bytes are lost as a full queue loses them.
        port.decoder.reset();
        lost(port.number, micros);
    }
}

bool Session::Private::room(qsizetype bytes, qsizetype records) {
    const qsizetype needBytes = queue.size() + bytes;
    const qsizetype needRecords = queue.count() + records;
    if (needBytes <= queue.byteCapacity() && needRecords <= queue.recordCapacity())
        return true;
    // The queue's buffers grow by doubling, as far as the bound leaves room beside the batch
    // being written; near the bound the index gets what it needs and the bytes the rest. A failed
    // allocation is a full queue.
    constexpr qsizetype kEntry = sizeof(stream::RecordEntry);
    const auto grown = [](qsizetype need, qsizetype capacity, qsizetype least) {
        return need <= capacity ? capacity : std::max({need, 2 * capacity, least});
    };
    qsizetype newBytes = grown(needBytes, queue.byteCapacity(), 4096);
    qsizetype newRecords = grown(needRecords, queue.recordCapacity(), 128);
    const qsizetype left = queueLimit - writing;
    if (newBytes + newRecords * kEntry > left) {
        newRecords = std::max(needRecords, queue.recordCapacity());
        newBytes = std::max(
            {needBytes, queue.byteCapacity(), std::min(newBytes, left - newRecords * kEntry)});
        if (newBytes + newRecords * kEntry > left)
            return false;
    }
    try {
        queue.reserve(newBytes, newRecords);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return needBytes <= queue.byteCapacity() && needRecords <= queue.recordCapacity();
}

void Session::Private::startDropping(int port, int64_t micros) {
    dropping[port - 1] = true;
    // A free mark is kept for every port that is not dropping (see hand()).
    Mark& mark = marks[markCount++];
    mark.at = queue.size();
    mark.index = queue.count();
    mark.entry = {builder.lost(micros, port), uint32_t(stream::kRecordHeadSize)};
    stream::writeRecordHead(mark.record, mark.entry.head, 0);
}

void Session::Private::lost(int port, int64_t micros) {
    builder.clear();
    const std::lock_guard lock(queueLock);
    if (!dropping[port - 1])
        startDropping(port, micros);
    tally = builder.tally();
}

void Session::Private::hand(int port) {
    if (builder.empty())
        return;
    bool wakeWriter = false;
    {
        const std::lock_guard lock(queueLock);
        const stream::RecordsView records = builder.records();
        const qsizetype bytes = records.bytes.size();
        const qsizetype count = qsizetype(records.records.size());
        if (port == 0) {
            // The session's own records (the lines at the start) find room made at the opening.
            if (room(bytes, count))
                queue.append(records);
        } else if (dropping[port - 1]) {
            // Once there is room again (half the bound, so that a queue at its bound does not
            // mark a hole per chunk), and a mark is free for each port that could drop next.
            if (held() <= queueLimit / 2 && markCount + 2 <= kMarks && room(bytes, count)) {
                dropping[port - 1] = false;
                queue.append(records);
            }
        } else if (room(bytes, count)) {
            queue.append(records);
        } else {
            // The port's first dropped record: its mark goes right after the port's last
            // record kept, with that record's time.
            startDropping(port, builder.lastTime());
        }
        builder.clear();
        tally = builder.tally();
        // The writer takes the queue every kWriteMs by itself; it is woken early only for a
        // large queue, so that a busy line costs no wake-up and no write per chunk.
        wakeWriter = queue.size() >= Session::kWakeWriterBytes;
    }
    if (wakeWriter)
        queued.notify_one();
}

void Session::Private::capture() {
    {
        std::unique_lock lock(queueLock);
        started.wait(lock, [this] { return go || captureStop.load(); });
    }
    int64_t nextCountMs = monotonicMs();
    while (!captureStop.load(std::memory_order_acquire)) {
        try {
            captureOnce(nextCountMs);
        } catch (const std::bad_alloc&) {
            // What was being recorded is lost, on every port it could belong to.
            const int64_t micros = wallMicros();
            for (Port& port : ports) {
                if (port.request)
                    lost(port.number, micros);
            }
        }
    }
}

int Session::Private::pollPorts(pollfd (&fds)[3], Port* (&owners)[3], nfds_t& count) {
    count = 0;
    for (Port& port : ports) {
        if (port.tap) {
            owners[count] = &port;
            fds[count++] = {port.tap->descriptor(), POLLIN, 0};
        }
    }
    fds[count++] = {wake, POLLIN, 0};
    // Everything read so far is queued: the framer may take the silence up to here as seen.
    if (framer)
        readThrough.store(wallMicros(), std::memory_order_release);
    const int ready = ::poll(fds, count, framer ? kFramePollMs : 100);
    if (ready > 0 && (fds[count - 1].revents & POLLIN)) {
        // Reset before the list is taken: a change queued after this wakes the next poll.
        uint64_t value = 0;
        [[maybe_unused]] const ssize_t n = ::read(wake, &value, sizeof value);
    }
    return ready;
}

void Session::Private::takeLineChanges() {
    // Most wake-ups are for bytes: no lock is taken then.
    if (!inputsQueued.exchange(false, std::memory_order_acq_rel))
        return;
    taken.clear();
    {
        const std::lock_guard lock(inputLock);
        taken.swap(inputs);
    }
    for (int i = 0; i < 2; ++i) {
        if (changeLost[i].exchange(false))
            lost(i + 1, wallMicros());
    }
    for (const InputEvent& change : taken) {
        const Port& port = ports[change.port - 1];
        if (port.tap && change.generation == port.generation) {
            builder.inputs(change.micros, change.port, change.levels, change.moved);
            hand(change.port);
        }
    }
}

void Session::Private::readReady(const pollfd* fds, Port* const* owners, nfds_t count) {
    for (nfds_t i = 0; i + 1 < count; ++i) {
        Port& port = *owners[i];
        if (fds[i].revents & POLLIN)
            readPort(port);
        else if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL))
            closePort(port, wallMicros(), QStringLiteral("hung up"));
        hand(port.number);
    }
}

void Session::Private::tendPorts(int64_t nowMs, int64_t nextCountMs) {
    for (Port& port : ports) {
        if (port.tap && port.tap->watcherGone())
            closePort(port, wallMicros(), QStringLiteral("the device stopped answering"));
        if (port.tap && nowMs >= nextCountMs)
            countErrors(port, wallMicros());
        if (port.request && !port.tap && nowMs >= port.retryAtMs) {
            port.retryAtMs = nowMs + kRetryMs;
            bool back = false;
            try {
                back = openPort(port, false);
            } catch (const std::system_error&) {
                // No thread for its watcher now: tried again like a port that is not there.
            }
            if (back) {
                say(QStringLiteral("%1 (%2): back, recording again")
                        .arg(QLatin1String(connectorName(port.number)), port.tap->path()));
                builder.inputs(wallMicros(), port.number, port.tap->inputs(), 0);
            }
        }
        hand(port.number);
    }
}

void Session::Private::captureOnce(int64_t& nextCountMs) {
    pollfd fds[3];
    Port* owners[3] = {nullptr, nullptr, nullptr};
    nfds_t count = 0;
    const int ready = pollPorts(fds, owners, count);
    // Line changes first: each was stamped when its watcher saw it, before the reads below
    // return, so the records stay in the order of their times.
    takeLineChanges();
    if (ready > 0)
        readReady(fds, owners, count);
    const int64_t nowMs = monotonicMs();
    tendPorts(nowMs, nextCountMs);
    if (nowMs >= nextCountMs)
        nextCountMs = nowMs + 100;
}

void Session::Private::endCapture() {
    if (!captureThread.joinable())
        return;
    {
        const std::lock_guard lock(queueLock);
        captureStop.store(true, std::memory_order_release);
    }
    started.notify_one();
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
    captureThread.join();
}

void Session::Private::showStatus(bool final) {
    if (!statusLine)
        return;
    stream::Tally now;
    {
        const std::lock_guard lock(queueLock);
        now = tally;
    }
    FrameStatus frameStatus;
    if (framer) {
        frameStatus.counts = framer->counts();
        for (int i = 0; i < 2; ++i)
            frameStatus.latency[i] = latency[i].load();
    }
    const std::lock_guard lock(messageLock);
    std::fprintf(stderr, "\r%s\033[K%s",
                 recorder::statusLine(now, output.current(), framer ? &frameStatus : nullptr)
                     .toLocal8Bit()
                     .constData(),
                 final ? "\n" : "");
    std::fflush(stderr);
    statusShown = !final;
}

Session::Session(recorder::RecordRequest request)
    : d(std::make_unique<Private>(std::move(request))) {
    d->ports[0].number = stream::kPort1;
    d->ports[0].request = d->request.port1;
    d->ports[1].number = stream::kPort2;
    d->ports[1].request = d->request.port2;
    if (d->request.frames.on) {
        // Both ports run at one rate and framing (the command line sees to it).
        const recorder::PortRequest& line = d->request.port1   ? *d->request.port1
                                            : d->request.port2 ? *d->request.port2
                                                               : recorder::PortRequest{};
        frames::FramerSettings settings;
        settings.protocol = d->request.frames.protocol;
        settings.gapMicros = d->request.frames.gapMicros;
        settings.rate = unsigned(line.baud);
        settings.characterBits = line.framing.bitsPerCharacter();
        d->framer = std::make_unique<frames::Framer>(settings);
    }
}

Session::~Session() {
    d->endCapture();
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

bool Session::Private::reserve() {
    // The ports with their watcher threads, the capture thread (which waits for run()), the read
    // buffer and the queue's first block (half for the records' bytes, half for their index).
    try {
        buffer.resize(std::size_t{64} * 1024);
        pieces.reserve(64);
        const qsizetype first = std::min<qsizetype>(queueLimit, qsizetype{64} * 1024) / 2;
        queue.reserve(first, first / qsizetype(sizeof(stream::RecordEntry)));
        for (auto& port : ports) {
            if (port.request && !openPort(port, true))
                return false;
        }
        captureThread = std::thread([this] { capture(); });
    } catch (const std::system_error& error) {
        const std::lock_guard lock(messageLock);
        message = QStringLiteral("cannot start: %1")
                      .arg(QString::fromLocal8Bit(error.code().message().c_str()));
        return false;
    } catch (const std::bad_alloc&) {
        const std::lock_guard lock(messageLock);
        message = QStringLiteral("cannot start: %1").arg(platform::systemText(ENOMEM));
        return false;
    }
    return true;
}

void Session::Private::setUpOutput(const std::atomic<bool>& stop) {
    output.setGroupRead(request.groupRead);
    // A slow stream's writer looks at the duration too: it may be held up past it.
    output.setStop(
        [this, &stop] {
            const int64_t end = endMs.load(std::memory_order_acquire);
            return stop.load(std::memory_order_acquire) || (end > 0 && monotonicMs() >= end);
        },
        // Wireshark always opens its FIFO, and would show the words as the capture's error.
        [this](const QString& text) {
            if (!request.extcap)
                say(text);
        });
}

bool Session::open() {
    d->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    auto refuse = [this](const QString& why) {
        {
            const std::lock_guard lock(d->messageLock);
            d->message = why;
        }
        d->endCapture();
        for (auto& port : d->ports)
            port.tap.reset();
        return false;
    };
    // What the recording needs is had before the output is made, so that a program short of
    // memory or threads refuses to start instead of cutting a recording later.
    if (!d->reserve())
        return refuse(message());
    d->setUpOutput(m_stop);
    if (!d->output.open(d->request.output, d->request.ring, wallMicros()))
        return refuse(d->output.reason());
    if (d->output.waited()) {
        // What came while the FIFO had no reader is not part of the recording, as what came
        // before a port opened is not.
        for (auto& port : d->ports) {
            if (port.tap)
                ::tcflush(port.tap->descriptor(), TCIFLUSH);
        }
        const std::lock_guard lock(d->inputLock);
        d->inputs.clear();
    }
    const int64_t now = wallMicros();
    // A file starts with the lines as they are.
    for (auto& port : d->ports) {
        if (port.tap)
            d->builder.setInputs(port.number, port.tap->inputs());
    }
    d->builder.status(now);
    d->hand(0);
    return true;
}

bool Session::Private::writeRecords(const stream::RecordsView& records, int64_t now) {
    if (!framer)
        return output.write(records, now);
    framer->add(records, framed);
    return true;
}

bool Session::Private::writeFrames(bool end, int64_t seen, int64_t now) {
    if (end)
        framer->finish(framed);
    else
        framer->idle(seen, framed);
    const bool ok = framed.empty() || output.write(framed.view(), now);
    framed.clear();
    return ok;
}

bool Session::Private::writeQueued(bool end) {
    // Up to when everything read is in the queue: taken before the queue is.
    const int64_t seen = framer ? readThrough.load(std::memory_order_acquire) : 0;
    // The queue's buffers count against the bound until they are given back; the marks of
    // dropped records go between its records where they were placed.
    stream::RecordBatch batch;
    std::array<Mark, kMarks> taken;
    int count = 0;
    bool empty = false;
    {
        const std::lock_guard lock(queueLock);
        empty = queue.empty() && markCount == 0;
        if (!empty) {
            batch.swap(queue);
            writing = batch.capacity();
            taken = marks;
            count = std::exchange(markCount, 0);
        }
    }
    // An empty queue keeps its buffers; the framer may still have frames whose silence has
    // passed.
    if (empty)
        return !framer || writeFrames(end, seen, wallMicros());
    const int64_t now = wallMicros();
    bool ok = true;
    qsizetype from = 0, first = 0;
    for (int i = 0; ok && i < count; ++i) {
        const Mark& mark = taken[size_t(i)];
        if (mark.at > from)
            ok = writeRecords(batch.sliced(first, from, mark.index, mark.at), now);
        if (ok)
            ok = writeRecords(mark.view(), now);
        from = mark.at;
        first = mark.index;
    }
    if (ok && from < batch.size())
        ok = writeRecords(batch.sliced(first, from, batch.count(), batch.size()), now);
    if (ok && framer)
        ok = writeFrames(end, seen, now);
    batch = stream::RecordBatch();
    const std::lock_guard lock(queueLock);
    writing = 0;
    return ok;
}

void Session::Private::writeUntilStopped(const std::atomic<bool>& stop, int64_t startMs,
                                         bool& failed, bool& readerGone, bool& noMemory) {
    int64_t syncedMs = startMs;
    int64_t shownMs = 0;
    try {
        for (;;) {
            {
                std::unique_lock lock(queueLock);
                queued.wait_for(lock, std::chrono::milliseconds(kWriteMs), [this, &stop] {
                    return queue.size() >= Session::kWakeWriterBytes ||
                           stop.load(std::memory_order_acquire);
                });
            }
            // A stream's reader that went away is noticed on a quiet line too, not only at the
            // next write.
            if (!writeQueued() || !output.rotateIfDue(wallMicros()) || output.readerClosed()) {
                readerGone = output.readerGone();
                failed = !readerGone;
                return;
            }
            const int64_t nowMs = monotonicMs();
            if (nowMs - syncedMs >= kSyncMs) {
                output.sync();
                syncedMs = nowMs;
                QString notice;
                if (!output.checkLinked(wallMicros(), &notice)) {
                    failed = true;
                    return;
                }
                if (!notice.isEmpty())
                    say(notice);
            }
            if (nowMs - shownMs >= 250) {
                showStatus(false);
                shownMs = nowMs;
            }
            if (stop.load(std::memory_order_acquire) ||
                (request.durationSeconds > 0 &&
                 nowMs - startMs >= int64_t(request.durationSeconds * 1000)))
                return;
        }
    } catch (const std::bad_alloc&) {
        // Only starting a ring's next file or a message needs memory here; what was written
        // stays whole.
        failed = noMemory = true;
    }
}

int Session::Private::finishRun(bool failed, bool readerGone, bool noMemory) {
    endCapture();
    for (auto& port : ports)
        port.tap.reset();
    // With frames, the framer gives what it holds: the last frames are not lost.
    if (!failed && !readerGone && !writeQueued(true)) {
        readerGone = output.readerGone();
        failed = !readerGone;
    }
    output.close();
    showStatus(true);
    if (output.unwrittenRecords() > 0)
        say(QStringLiteral("%1 records (%2 bytes) were not written: the reader of %3 was too "
                           "slow%4")
                .arg(output.unwrittenRecords())
                .arg(output.unwrittenBytes())
                .arg(platform::shownName(output.current()),
                     output.cutRecord()
                         ? QStringLiteral("; it did not take the rest of the last record")
                         : QString()));
    if (!failed)
        return recorder::kExitOk;
    const QString why =
        noMemory ? QStringLiteral("%1: %2").arg(output.current(), platform::systemText(ENOMEM))
                 : output.reason();
    {
        const std::lock_guard lock(messageLock);
        message = why;
    }
    say(why);
    return recorder::kExitFailed;
}

int Session::run() {
    if (!d->captureThread.joinable())
        return recorder::kExitFailed;
    {
        const std::lock_guard lock(d->queueLock);
        d->go = true;
    }
    d->started.notify_one();
    const int64_t startMs = monotonicMs();
    if (d->request.durationSeconds > 0)
        d->endMs.store(startMs + int64_t(d->request.durationSeconds * 1000),
                       std::memory_order_release);
    bool failed = false;
    bool readerGone = false;
    bool noMemory = false;
    d->writeUntilStopped(m_stop, startMs, failed, readerGone, noMemory);
    return d->finishRun(failed, readerGone, noMemory);
}

bool Session::stopped() const {
    return d->output.stopped();
}

QString Session::message() const {
    const std::lock_guard lock(d->messageLock);
    return d->message;
}

stream::Tally Session::tally() const {
    const std::lock_guard lock(d->queueLock);
    return d->tally;
}

QStringList Session::files() const {
    return d->output.files();
}

} // namespace recorder
