// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder's cost and accuracy, side by side with jpnevulator.
//
// Both ports are fed at 115200 and 921600 bit/s for a few seconds each, and per case the
// benchmark reports: bytes lost (every byte fed must be in the recording, in order, read back
// with the exporter's reader), bytes out of arrival order across the two ports, the reader's CPU
// time per second of line, its resident memory at the start and end of the feed, and the error
// of the recorded times against the times the bytes became readable.
//
// - Adapter models (tests/support/adapters), every model: the line runs in real time (time scale
//   1) through the model's receiving UART, whose packets reach the pty when the driver would hand
//   them over. The models act only in the process that links them, so the session runs in this
//   process; its CPU is the sum of its own threads (capture thread, writer, line watchers), each
//   read from /proc/self/task/TID/schedstat before and after the feed. A byte's true time is the
//   wall time of its character's stop bit (EmulatedPort::wallTime); the time it was handed over
//   to the tty is given apart, which is the part the recorder can be asked to meet.
// - Plain ptys: a feeder thread writes both masters every millisecond (the bytes due) and notes
//   CLOCK_REALTIME before each write. The reader is a child process: the floor (bench/
//   floor_reader.cpp, a bare poll/read/stamp loop, what any reader pays), the real
//   quorvane-record, then jpnevulator, fed the same way; its CPU is the sum of its threads'
//   schedstat over the feed (its whole life's rusage in brackets), its memory /proc/PID/status.
//   Two feeds: a continuous stream at each rate, and Modbus RTU polls at 921600 (requests on
//   port 1, responses on port 2, silences between), read by the floor, quorvane-record plain,
//   with --frames and with --protocol modbus-rtu. A summary gives each reader's CPU against the
//   floor's and plain recording's on the same feed.
//
// `bench_record --only TEXT` runs only the cases whose name ("FTDI 921600", "ptys jpnevulator
// 115200", "modbus floor 921600") holds TEXT (given again, any of them). `--rounds N` runs the
// pty cases N times in turn and the summary takes the medians. `--compare PROGRAM` (again for
// more) runs another build of quorvane-record plain beside the pty readers, `--program PROGRAM`
// replaces it. `bench_record --long SECONDS` also runs quorvane-record over plain ptys at 921600
// on both ports for that long and prints its resident memory as it goes.
#include "recorder/Session.h"
#include "recordercore/Arguments.h"
#include "stream/RecordingReader.h"
#include "stream/RtacPcap.h"
#include "support/Pty.h"
#include "support/Values.h"
#include "support/adapters/AdapterModel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kSeconds = 4.0;
constexpr int kRates[] = {115200, 921600};

int64_t realtimeNanos() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// CPU time of every thread of a process, in nanoseconds, by thread id.
std::map<pid_t, int64_t> threadCpu(pid_t pid) {
    std::map<pid_t, int64_t> cpu;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (stat.open(QIODevice::ReadOnly))
            cpu[pid_t(tid.toInt())] = stat.readAll().split(' ').value(0).toLongLong();
    }
    return cpu;
}

int64_t cpuOf(const std::map<pid_t, int64_t>& before, const std::map<pid_t, int64_t>& after,
              const std::vector<pid_t>& threads) {
    int64_t sum = 0;
    for (pid_t tid : threads) {
        const auto a = after.find(tid);
        const auto b = before.find(tid);
        if (a != after.end())
            sum += a->second - (b != before.end() ? b->second : 0);
    }
    return sum;
}

long rssKb(pid_t pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// One reader's output: runs of bytes of one port, in the reader's order, each with its time.
struct Segment {
    int port = 0; // 0 or 1
    int64_t micros = 0;
    QByteArray bytes;
};

struct Result {
    QString reader;
    QString feed;
    int rate = 0;
    QString refused;
    int64_t sent = 0;
    int64_t lost = 0;
    QString fault; // the first difference when the streams differ otherwise
    int64_t outOfOrder = 0;
    int64_t outOfOrderOver1Ms = 0; // of those, reaching back more than 1 ms
    double outOfOrderMaxMs = 0;
    int64_t timesBack = 0;   // runs stamped before the run given before them
    double cpuMs = 0;        // over the feed: the session's threads but the line watchers, or the
                             // child's threads
    double writerCpuMs = 0;  // of that, the thread writing the file (the recorder's)
    double watcherCpuMs = 0; // the line watchers (models), apart
    double lifeCpuMs = -1;   // the child's whole life (rusage)
    double lineSeconds = 0;
    long rssStart = -1;
    long rssEnd = -1;
    // |recorded time - true time| of every byte, ms
    double p50 = 0, p99 = 0, max = 0, within2 = 0;
    bool timed = true;   // false: the reader gives no times (the floor)
    int64_t records = 0; // data records (runs of one port) given, or the floor's reads
    int64_t frames = 0;  // frames fed (a protocol feed)
    // against the hand-over to the tty (models)
    std::optional<double> handP50, handP99, handMax;
};

struct Percentiles {
    double p50 = 0, p99 = 0, max = 0, within2 = 0;
};

Percentiles percentiles(std::vector<double> values) {
    Percentiles p;
    if (values.empty())
        return p;
    std::sort(values.begin(), values.end());
    p.p50 = values[values.size() / 2];
    p.p99 = values[std::min(values.size() - 1, values.size() * 99 / 100)];
    p.max = values.back();
    p.within2 = 100.0 *
                double(std::upper_bound(values.begin(), values.end(), 2.0) - values.begin()) /
                double(values.size());
    return p;
}

// Compares what a reader gave with what was fed, byte by byte in each port's order, and the
// times: truth[port][i] is the true time (ns since the epoch) of byte i of that port, hand the
// time it was handed to the tty (empty for plain ptys: the write's time is both). Arrival order
// is judged by the time a byte became readable: a byte given after one that became readable
// later is out of order. A reader that finds both ports with bytes waiting at one wake-up and
// reads them port by port cannot avoid it; how far back it reaches shows how long the bytes
// waited.
void judge(Result& r, const std::vector<Segment>& segments, const QByteArray (&sent)[2],
           const std::vector<int64_t> (&truth)[2], const std::vector<int64_t> (&hand)[2]) {
    QByteArray got[2];
    std::vector<double> errors;
    std::vector<double> handErrors;
    int64_t latestReadable = 0;
    int64_t lastMicros = 0;
    r.sent = sent[0].size() + sent[1].size();
    for (const Segment& s : segments) {
        const int p = s.port;
        if (s.micros < lastMicros)
            ++r.timesBack;
        lastMicros = std::max(lastMicros, s.micros);
        for (qsizetype k = 0; k < s.bytes.size(); ++k) {
            const qsizetype i = got[p].size() + k;
            if (i >= qsizetype(truth[p].size()))
                break;
            const int64_t t = truth[p][size_t(i)];
            errors.push_back(std::abs(double(s.micros * 1000 - t)) / 1e6);
            const int64_t readable = hand[p].empty() ? t : hand[p][size_t(i)];
            if (!hand[p].empty())
                handErrors.push_back(std::abs(double(s.micros * 1000 - readable)) / 1e6);
            if (readable < latestReadable) {
                ++r.outOfOrder;
                r.outOfOrderOver1Ms += latestReadable - readable > 1000000 ? 1 : 0;
                r.outOfOrderMaxMs =
                    std::max(r.outOfOrderMaxMs, double(latestReadable - readable) / 1e6);
            }
            latestReadable = std::max(latestReadable, readable);
        }
        got[p] += s.bytes;
    }
    for (int p = 0; p < 2; ++p) {
        r.lost += std::max<qsizetype>(0, sent[p].size() - got[p].size());
        if (got[p] != sent[p].left(got[p].size()) || got[p].size() > sent[p].size()) {
            qsizetype at = 0;
            while (at < got[p].size() && at < sent[p].size() && got[p][at] == sent[p][at])
                ++at;
            if (r.fault.isEmpty())
                r.fault = QStringLiteral("port %1 differs from byte %2").arg(p + 1).arg(at);
        }
    }
    const Percentiles e = percentiles(std::move(errors));
    r.p50 = e.p50;
    r.p99 = e.p99;
    r.max = e.max;
    r.within2 = e.within2;
    if (!handErrors.empty()) {
        const Percentiles h = percentiles(std::move(handErrors));
        r.handP50 = h.p50;
        r.handP99 = h.p99;
        r.handMax = h.max;
    }
}

std::vector<Segment> recordingSegments(const QString& path, QString* fault) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *fault = QStringLiteral("no recording");
        return {};
    }
    const QByteArray bytes = file.readAll();
    const stream::RecordingRead read = stream::readRecording(bytes);
    if (const auto* error = std::get_if<stream::RecordingError>(&read)) {
        *fault = error->message;
        return {};
    }
    std::vector<Segment> segments;
    for (const stream::RecordingRecord& record : std::get<stream::Recording>(read).records) {
        if (record.event == stream::kDataRxStart || record.event == stream::kDataTxStart)
            segments.push_back({record.event == stream::kDataRxStart ? 0 : 1, record.micros,
                                record.payload.toByteArray()});
    }
    return segments;
}

bool waitUntil(const std::function<bool()>& condition, int ms) {
    const int64_t end = realtimeNanos() + int64_t(ms) * 1000000;
    while (!condition()) {
        if (realtimeNanos() > end)
            return false;
        QThread::msleep(5);
    }
    return true;
}

pid_t currentTid() {
    return pid_t(::gettid());
}

// --- Adapter models, the session in this process ---

Result runModel(const QString& name, int rate, double seconds) {
    Result r;
    r.reader = QStringLiteral("quorvane-record (session)");
    r.feed = name + QStringLiteral(" model");
    r.rate = rate;
    const adapters::Model& model = adapters::model(name);
    Pty j4, j5;
    adapters::EmulatedPort port1(j4.slavePath(), model, j4.master());
    adapters::EmulatedPort port2(j5.slavePath(), model, j5.master());
    port1.setTimeScale(1.0);
    port2.setTimeScale(1.0);
    QTemporaryDir dir;
    recorder::RecordRequest request;
    request.port1 = recorder::PortRequest{j4.slavePath(), rate, {}};
    request.port2 = recorder::PortRequest{j5.slavePath(), rate, {}};
    request.output = dir.filePath(QStringLiteral("rec.pcap"));
    recorder::Session session(request);
    session.setStatusLine(false);
    std::mutex logLock;
    QStringList log;
    session.setLog([&](const QString& line) {
        const std::lock_guard lock(logLock);
        log << line;
    });
    const pid_t self = ::getpid();
    const auto beforeOpen = threadCpu(self);
    if (!session.open()) {
        r.refused = session.message();
        return r;
    }
    const auto afterOpen = threadCpu(self);
    std::vector<pid_t> watchers;
    for (const auto& [tid, cpu] : afterOpen) {
        if (!beforeOpen.count(tid))
            watchers.push_back(tid);
    }
    std::atomic<pid_t> writerTid{0};
    int status = -1;
    std::thread runner([&] {
        writerTid = currentTid();
        status = session.run();
    });
    std::vector<pid_t> recorderThreads;
    // The writer and the capture thread it starts.
    waitUntil(
        [&] {
            const auto now = threadCpu(self);
            recorderThreads.clear();
            for (const auto& [tid, cpu] : now) {
                if (!afterOpen.count(tid))
                    recorderThreads.push_back(tid);
            }
            return writerTid.load() != 0 && recorderThreads.size() >= 2;
        },
        5000);

    const double bytesPerSecond = rate / 10.0;
    const qsizetype total = qsizetype(bytesPerSecond * seconds);
    QByteArray sent[2] = {traffic(total, 7, 0), traffic(total, 13, 5)};
    const adapters::Framing framing;
    const auto cpu0 = threadCpu(self);
    // The line is kept 30 ms ahead of now, back to back: a continuous stream at the line rate.
    const int64_t start = realtimeNanos();
    qsizetype fed = 0;
    while (fed < total) {
        const double elapsed = double(realtimeNanos() - start) / 1e9;
        const qsizetype due = std::min(total, qsizetype((elapsed + 0.03) * bytesPerSecond));
        if (due > fed) {
            const std::string_view one(sent[0].constData() + fed, size_t(due - fed));
            const std::string_view two(sent[1].constData() + fed, size_t(due - fed));
            port1.transmit(one, unsigned(rate), framing);
            port2.transmit(two, unsigned(rate), framing);
            fed = due;
        }
        QThread::msleep(10);
    }
    port1.waitDelivered(int(seconds * 1000) + 10000);
    port2.waitDelivered(int(seconds * 1000) + 10000);
    waitUntil(
        [&] {
            const auto tally = session.tally();
            return tally.bytes[0] >= total && tally.bytes[1] >= total;
        },
        3000);
    const auto cpu1 = threadCpu(self);
    r.lineSeconds = seconds;
    r.cpuMs = double(cpuOf(cpu0, cpu1, recorderThreads)) / 1e6;
    r.writerCpuMs = double(cpuOf(cpu0, cpu1, {writerTid.load()})) / 1e6;
    r.watcherCpuMs = double(cpuOf(cpu0, cpu1, watchers)) / 1e6;
    session.stop();
    runner.join();

    std::vector<int64_t> truth[2], hand[2];
    adapters::EmulatedPort* ports[2] = {&port1, &port2};
    for (int p = 0; p < 2; ++p) {
        const auto received = ports[p]->received();
        for (const adapters::RxChar& c : received)
            truth[p].push_back(ports[p]->wallTime(c.time));
        hand[p].assign(truth[p].size(), 0);
        for (const adapters::EmulatedPort::Chunk& chunk : ports[p]->chunks()) {
            const int64_t at = ports[p]->wallTime(chunk.time);
            for (int i = chunk.first; i < chunk.first + chunk.count && i < int(hand[p].size()); ++i)
                hand[p][size_t(i)] = at;
        }
    }
    QString fault;
    const auto segments = recordingSegments(request.output, &fault);
    judge(r, segments, sent, truth, hand);
    if (!fault.isEmpty())
        r.fault = fault;
    if (status != recorder::kExitOk && r.fault.isEmpty())
        r.fault = QStringLiteral("exit status %1").arg(status);
    return r;
}

// --- Plain ptys, the reader a child process ---

// What the feeder writes: per port the bytes and the time each is due (ns after the start).
struct Feed {
    QString name;
    std::array<QByteArray, 2> bytes;
    std::array<std::vector<int64_t>, 2> due;
    std::array<int64_t, 2> frames = {0, 0}; // frames of a protocol feed
};

// Both ports a continuous stream at the line rate, back to back.
Feed continuousFeed(double bytesPerSecond, double seconds) {
    Feed feed;
    feed.name = QStringLiteral("plain ptys");
    const qsizetype total = qsizetype(bytesPerSecond * seconds);
    feed.bytes[0] = traffic(total, 7, 0);
    feed.bytes[1] = traffic(total, 13, 5);
    for (auto& due : feed.due) {
        due.reserve(size_t(total));
        for (qsizetype i = 0; i < total; ++i)
            due.push_back(int64_t(double(i) * 1e9 / bytesPerSecond) + 1);
    }
    return feed;
}

uint16_t modbusCrc(const QByteArray& bytes) {
    uint16_t crc = 0xFFFF;
    for (const char c : bytes) {
        crc ^= uint8_t(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

// Modbus RTU polls at the line rate (8N1): requests on port 1, responses on port 2, characters
// back to back within a frame. Reads of holding registers (8-byte requests, answers of 7 to 255
// bytes) alternate with writes of multiple registers (11 to 255 bytes, 8-byte answers), 1 to 123
// registers each; the answer follows 1.5 to 3 ms after a request and the next request 2 to 4 ms
// after an answer, so each direction is silent at least 3.5 ms between its frames (the default
// Modbus gap above 19200 bit/s is 1.75 ms; the feeder's 1 ms writes move a frame's start by up to
// 1 ms). Every frame's CRC is good. The same seed gives every reader the same bytes.
Feed modbusFeed(int rate, double seconds) {
    Feed feed;
    feed.name = QStringLiteral("Modbus RTU ptys");
    const double charNs = 10 * 1e9 / rate;
    uint32_t seed = 23;
    auto random = [&seed](int from, int to) {
        seed = seed * 1664525u + 1013904223u;
        return from + int((seed >> 8) % uint32_t(to - from + 1));
    };
    auto frame = [&](int port, double& at, QByteArray bytes) {
        const uint16_t crc = modbusCrc(bytes);
        bytes.append(char(crc & 0xFF));
        bytes.append(char(crc >> 8));
        for (qsizetype i = 0; i < bytes.size(); ++i)
            feed.due[port].push_back(int64_t(at + double(i) * charNs) + 1);
        feed.bytes[port] += bytes;
        ++feed.frames[port];
        at += double(bytes.size()) * charNs;
    };
    double at = 1e6;
    for (int n = 0; at < seconds * 1e9; ++n) {
        const char unit = char(random(1, 247));
        const int count = random(1, 123);
        const int address = random(0, 0xFF00);
        QByteArray head;
        head.append(unit);
        head.append(char(n % 2 ? 16 : 3));
        head.append(char(address >> 8));
        head.append(char(address & 0xFF));
        head.append(char(0));
        head.append(char(count));
        QByteArray values;
        for (int i = 0; i < 2 * count; ++i)
            values.append(char(random(0, 255)));
        if (n % 2 == 0) {
            frame(0, at, head);
            at += random(1500, 3000) * 1e3;
            frame(1, at,
                  QByteArray().append(unit).append(char(3)).append(char(2 * count)) + values);
        } else {
            frame(0, at, QByteArray(head).append(char(2 * count)) + values);
            at += random(1500, 3000) * 1e3;
            frame(1, at, head);
        }
        at += random(2000, 4000) * 1e3;
    }
    return feed;
}

// Writes both masters every millisecond with the bytes that are due and notes, for every byte,
// CLOCK_REALTIME just before the write that carried it. A pty that does not take everything
// keeps the rest for the next round (a pty has flow control; a line would lose it).
struct PtyFeeder {
    const Pty* ptys[2];
    QByteArray sent[2];
    std::vector<int64_t> times[2];
    // tick, if given, is called about once a second with the seconds fed so far.
    void run(const Feed& feed, const std::function<void(double)>& tick = {}) {
        for (int p = 0; p < 2; ++p) {
            sent[p] = feed.bytes[p];
            times[p].clear();
            times[p].reserve(size_t(sent[p].size()));
        }
        const int64_t last = std::max(feed.due[0].empty() ? 0 : feed.due[0].back(),
                                      feed.due[1].empty() ? 0 : feed.due[1].back());
        timespec next{};
        ::clock_gettime(CLOCK_MONOTONIC, &next);
        const int64_t start = realtimeNanos();
        qsizetype done[2] = {0, 0};
        const int64_t deadline = start + last + int64_t(10e9);
        double lastTick = 0;
        while ((done[0] < sent[0].size() || done[1] < sent[1].size()) &&
               realtimeNanos() < deadline) {
            const int64_t elapsed = realtimeNanos() - start;
            for (int p = 0; p < 2; ++p) {
                const qsizetype due =
                    qsizetype(std::upper_bound(feed.due[p].begin(), feed.due[p].end(), elapsed) -
                              feed.due[p].begin());
                if (due <= done[p])
                    continue;
                const int64_t at = realtimeNanos();
                const ssize_t n = ::write(ptys[p]->master(), sent[p].constData() + done[p],
                                          size_t(due - done[p]));
                if (n > 0) {
                    done[p] += n;
                    times[p].insert(times[p].end(), size_t(n), at);
                }
            }
            if (tick && double(elapsed) / 1e9 - lastTick >= 1.0) {
                lastTick = double(elapsed) / 1e9;
                tick(lastTick);
            }
            next.tv_nsec += 1000000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }
};

// The child's CPU over its whole life, from wait4.
double waitChild(pid_t pid, int* status) {
    rusage usage{};
    ::wait4(pid, status, 0, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Starts a reader with its standard input and output on /dev/null.
pid_t spawn(const QByteArray& program, const QList<QByteArray>& arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.constData()));
    for (const QByteArray& a : arguments)
        argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);
    // jpnevulator prints local time; the comparison is in UTC. The environment is made before
    // fork(): the child of a process with threads may call only async-signal-safe functions,
    // which setenv() is not.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    QList<QByteArray> variables;
    for (const QString& variable : environment.toStringList())
        variables.push_back(variable.toLocal8Bit());
    std::vector<char*> envp;
    envp.reserve(size_t(variables.size()) + 1);
    for (QByteArray& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::execve(program.constData(), argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// jpnevulator --timing-print: "YYYY-mm-dd HH:MM:SS.uuuuuu: ALIAS" before every run of bytes,
// then lines of hexadecimal bytes.
std::vector<Segment> jpnevulatorSegments(const QString& path, QString* fault) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *fault = QStringLiteral("no output");
        return {};
    }
    std::vector<Segment> segments;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (line.size() > 28 && line[4] == '-' && line[26] == ':') {
            const QDateTime at = QDateTime::fromString(QString::fromLatin1(line.left(19)),
                                                       QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            Segment s;
            s.port = line.endsWith("B") ? 1 : 0;
            s.micros = QDateTime(at.date(), at.time(), Qt::UTC).toSecsSinceEpoch() * 1000000 +
                       line.mid(20, 6).toLongLong();
            segments.push_back(s);
        } else if (!segments.empty()) {
            segments.back().bytes += QByteArray::fromHex(line);
        }
    }
    return segments;
}

// The recorder the pty cases run (--program replaces it) and the floor beside it.
QByteArray g_recordProgram = QUORVANE_RECORD_PROGRAM;
const char* kFloorProgram = QUORVANE_FLOOR_PROGRAM;

// A reader of the pty cases: the floor (a bare poll/read/stamp loop), quorvane-record with
// options, or jpnevulator.
struct Reader {
    enum class Kind { Floor, Record, Jpnevulator };
    Kind kind = Kind::Record;
    QByteArray program; // Record: empty for g_recordProgram
    QList<QByteArray> options;
    QString name;
};

// The floor's counts file: bytes of each port and reads; false when it is not there.
bool floorCounts(const QString& path, int64_t (&bytes)[2], int64_t& reads) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    if (fields.size() < 3)
        return false;
    bytes[0] = fields[0].toLongLong();
    bytes[1] = fields[1].toLongLong();
    reads = fields[2].toLongLong();
    return true;
}

Result runPtyChild(const Reader& reader, const Feed& feed, int rate) {
    Result r;
    r.reader = reader.name;
    r.feed = feed.name;
    r.rate = rate;
    r.frames = feed.frames[0] + feed.frames[1];
    Pty j4, j5;
    QTemporaryDir dir;
    const QString out = dir.filePath(reader.kind == Reader::Kind::Jpnevulator ? "jpn.txt"
                                     : reader.kind == Reader::Kind::Floor     ? "counts.txt"
                                                                              : "rec.pcap");
    const QByteArray one = QFile::encodeName(j4.slavePath());
    const QByteArray two = QFile::encodeName(j5.slavePath());
    pid_t pid = -1;
    if (reader.kind == Reader::Kind::Jpnevulator) {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("jpnevulator"));
        if (program.isEmpty()) {
            r.reader = QStringLiteral("jpnevulator");
            r.refused = QStringLiteral("not installed (./dev bench installs it)");
            return r;
        }
        QProcess version;
        version.start(program, {QStringLiteral("--version")});
        version.waitForFinished(5000);
        r.reader = QString::fromLocal8Bit(version.readAllStandardOutput()).section(u'\n', 0, 0);
        r.reader.remove(QStringLiteral(" version"));
        // jpnevulator leaves the termios as it finds them: raw, as a sniffer needs them.
        for (const Pty* pty : {&j4, &j5}) {
            const int fd =
                ::open(QFile::encodeName(pty->slavePath()).constData(), O_RDWR | O_NOCTTY);
            termios settings{};
            ::tcgetattr(fd, &settings);
            ::cfmakeraw(&settings);
            ::cfsetspeed(&settings, rate == 115200 ? B115200 : B921600);
            ::tcsetattr(fd, TCSANOW, &settings);
            ::close(fd);
        }
        // A new run of bytes after 100 us of quiet: each of the feeder's writes gets its time.
        pid = spawn(QFile::encodeName(program),
                    {"--read", "--timing-print", "--timing-delta=100", "--width=64",
                     "--tty=" + one + ":A", "--tty=" + two + ":B",
                     "--file=" + QFile::encodeName(out)});
    } else if (reader.kind == Reader::Kind::Floor) {
        pid = spawn(kFloorProgram, {one, two, QFile::encodeName(out)});
    } else {
        pid = spawn(reader.program.isEmpty() ? g_recordProgram : reader.program,
                    QList<QByteArray>{"--j4", one, "--j5", two, "--baud", QByteArray::number(rate),
                                      "-q", "-w", QFile::encodeName(out)} +
                        reader.options);
    }
    // Both ports open before the feed starts.
    QThread::msleep(500);
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
        r.refused = QStringLiteral("exited at once (status %1)").arg(WEXITSTATUS(status));
        return r;
    }
    const auto cpu0 = threadCpu(pid);
    std::vector<pid_t> threads;
    r.rssStart = rssKb(pid);
    PtyFeeder feeder{{&j4, &j5}, {}, {}};
    feeder.run(feed);
    // Until the child is idle again: what it has read is written.
    QThread::msleep(300);
    const auto cpu1 = threadCpu(pid);
    threads.reserve(cpu1.size());
    for (const auto& [tid, cpu] : cpu1)
        threads.push_back(tid);
    r.lineSeconds = double(std::max(feed.due[0].empty() ? 0 : feed.due[0].back(),
                                    feed.due[1].empty() ? 0 : feed.due[1].back())) /
                    1e9;
    r.cpuMs = double(cpuOf(cpu0, cpu1, threads)) / 1e6;
    // quorvane-record writes on its main thread (Session::run()).
    if (reader.kind == Reader::Kind::Record)
        r.writerCpuMs = double(cpuOf(cpu0, cpu1, {pid})) / 1e6;
    r.rssEnd = rssKb(pid);
    ::kill(pid, reader.kind == Reader::Kind::Jpnevulator ? SIGINT : SIGTERM);
    r.lifeCpuMs = waitChild(pid, &status);
    QString fault;
    const std::vector<int64_t> none[2];
    if (reader.kind == Reader::Kind::Floor) {
        // The floor keeps no bytes: what it counted is what it read.
        int64_t bytes[2] = {0, 0};
        int64_t reads = 0;
        r.sent = feeder.sent[0].size() + feeder.sent[1].size();
        if (!floorCounts(out, bytes, reads))
            r.fault = QStringLiteral("no counts");
        for (int p = 0; p < 2; ++p) {
            r.lost += std::max<int64_t>(0, feeder.sent[p].size() - bytes[p]);
            if (bytes[p] > feeder.sent[p].size() && r.fault.isEmpty())
                r.fault = QStringLiteral("port %1 read more than it was fed").arg(p + 1);
        }
        r.records = reads;
        r.timed = false;
        return r;
    }
    const auto segments = reader.kind == Reader::Kind::Jpnevulator
                              ? jpnevulatorSegments(out, &fault)
                              : recordingSegments(out, &fault);
    r.records = qsizetype(segments.size());
    judge(r, segments, feeder.sent, feeder.times, none);
    if (!fault.isEmpty())
        r.fault = fault;
    return r;
}

QString ms(double value) {
    return QString::number(value, 'f', value < 10 ? 2 : 1);
}

void printTable(const std::vector<Result>& results) {
    std::printf("| reader | feed | bit/s | bytes fed | lost | out of arrival order; reaching back "
                "over 1 ms (at most) "
                "| times going back | CPU per s of line, ms (%% of a core): all / writer thread | "
                "line watchers | RSS start -> end | time error p50 / p99 / max, ms (within 2 ms) "
                "| against the hand-over p50 / p99 / max, ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Result& r : results) {
        if (!r.refused.isEmpty()) {
            std::printf("| %s | %s | %d | refused: %s |||||||||\n", qPrintable(r.reader),
                        qPrintable(r.feed), r.rate, qPrintable(r.refused));
            continue;
        }
        const double perSecond = r.cpuMs / r.lineSeconds;
        QString cpu = QStringLiteral("%1 (%2 %)").arg(ms(perSecond)).arg(perSecond / 10, 0, 'f', 2);
        if (r.writerCpuMs > 0)
            cpu += QStringLiteral(" / %1").arg(ms(r.writerCpuMs / r.lineSeconds));
        if (r.lifeCpuMs >= 0)
            cpu += QStringLiteral(" [life %1 ms]").arg(r.lifeCpuMs, 0, 'f', 0);
        const QString watchers =
            r.rssStart >= 0 ? QStringLiteral("-") : ms(r.watcherCpuMs / r.lineSeconds);
        const QString rss = r.rssStart >= 0
                                ? QStringLiteral("%1 -> %2 kB").arg(r.rssStart).arg(r.rssEnd)
                                : QStringLiteral("(in-process)");
        QString lost = QString::number(r.lost);
        if (!r.fault.isEmpty())
            lost += QStringLiteral(" (%1)").arg(r.fault);
        const QString order = r.outOfOrder == 0 ? QStringLiteral("0")
                                                : QStringLiteral("%1; %2 over 1 ms (%3 ms)")
                                                      .arg(r.outOfOrder)
                                                      .arg(r.outOfOrderOver1Ms)
                                                      .arg(ms(r.outOfOrderMaxMs));
        const QString hand =
            r.handP50
                ? QStringLiteral("%1 / %2 / %3").arg(ms(*r.handP50), ms(*r.handP99), ms(*r.handMax))
                : QStringLiteral("-");
        const QString error = r.timed ? QStringLiteral("%1 / %2 / %3 (%4 %)")
                                            .arg(ms(r.p50), ms(r.p99), ms(r.max))
                                            .arg(r.within2, 0, 'f', 1)
                                      : QStringLiteral("- (no times kept)");
        std::printf("| %s | %s | %d | %lld | %s | %s | %s | %s | %s | %s | %s | %s |\n",
                    qPrintable(r.reader), qPrintable(r.feed), r.rate,
                    static_cast<long long>(r.sent), qPrintable(lost),
                    qPrintable(r.timed ? order : QStringLiteral("-")),
                    qPrintable(r.timed ? QString::number(r.timesBack) : QStringLiteral("-")),
                    qPrintable(cpu), qPrintable(watchers), qPrintable(rss), qPrintable(error),
                    qPrintable(hand));
    }
    std::fflush(stdout);
}

void longRun(double seconds) {
    Pty j4, j5;
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("long.pcap"));
    const pid_t pid = spawn(g_recordProgram, {"--j4", QFile::encodeName(j4.slavePath()), "--j5",
                                              QFile::encodeName(j5.slavePath()), "--baud", "921600",
                                              "-q", "-w", QFile::encodeName(out)});
    QThread::msleep(500);
    std::printf("long run: quorvane-record over plain ptys, 921600 bit/s on both ports for %.0f "
                "s; resident memory:\n",
                seconds);
    std::printf("  at 0 s: %ld kB\n", rssKb(pid));
    std::fflush(stdout);
    PtyFeeder feeder{{&j4, &j5}, {}, {}};
    const double every = std::max(1.0, seconds / 10);
    double next = every;
    feeder.run(continuousFeed(92160, seconds), [&](double elapsed) {
        if (elapsed >= next) {
            std::printf("  at %.0f s: %ld kB\n", elapsed, rssKb(pid));
            std::fflush(stdout);
            next += every;
        }
    });
    QThread::msleep(300);
    std::printf("  at the end: %ld kB\n", rssKb(pid));
    ::kill(pid, SIGTERM);
    int status = 0;
    waitChild(pid, &status);
    QString fault;
    Result r;
    const auto segments = recordingSegments(out, &fault);
    const std::vector<int64_t> none[2];
    judge(r, segments, feeder.sent, feeder.times, none);
    std::printf("  bytes fed %lld, lost %lld%s; time error p50 %.2f, p99 %.2f, max %.2f ms\n",
                static_cast<long long>(r.sent), static_cast<long long>(r.lost),
                qPrintable(r.fault.isEmpty() ? QString() : QStringLiteral(" (") + r.fault + ")"),
                r.p50, r.p99, r.max);
}

// Per feed, each reader's median CPU over the rounds against the floor's and plain recording's
// (the recorder without options) of the same feed.
template <typename Case>
void printFloorSummary(const std::vector<std::pair<const Case*, Result>>& results, int rounds) {
    std::map<QString, std::map<QString, std::vector<double>>> cpu; // feed -> reader -> % a core
    std::map<QString, std::map<QString, const Result*>> last;
    std::vector<std::pair<QString, QString>> order;
    for (const auto& [c, r] : results) {
        const QString feed = QStringLiteral("%1 %2").arg(r.feed).arg(r.rate);
        if (!r.refused.isEmpty())
            continue;
        if (!cpu[feed].count(r.reader))
            order.emplace_back(feed, r.reader);
        cpu[feed][r.reader].push_back(r.cpuMs / r.lineSeconds / 10);
        last[feed][r.reader] = &r;
    }
    if (order.empty())
        return;
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    };
    std::printf("\nCPU against the floor, median of %d round(s) (%% of a core; every round's "
                "figure in brackets):\n\n",
                rounds);
    std::printf("| feed | reader | CPU %% of a core | x floor | x plain | data records (floor: "
                "reads) | frames fed | bytes lost |\n|---|---|---|---|---|---|---|---|\n");
    for (const auto& [feedName, readerName] : order) {
        // Copies: clang 14 cannot capture a structured binding in a lambda.
        const QString feed = feedName;
        const QString reader = readerName;
        const auto& readers = cpu[feed];
        const double mine = median(readers.at(reader));
        QString each;
        for (double v : readers.at(reader))
            each += (each.isEmpty() ? "" : ", ") + QString::number(v, 'f', 2);
        auto ratio = [&](const QString& base) {
            const auto found = readers.find(base);
            return found == readers.end() || found->first == reader
                       ? QStringLiteral("-")
                       : QString::number(mine / median(found->second), 'f', 2);
        };
        const Result& r = *last[feed][reader];
        std::printf("| %s | %s | %.2f (%s) | %s | %s | %lld | %s | %lld%s |\n", qPrintable(feed),
                    qPrintable(reader), mine, qPrintable(each), qPrintable(ratio("floor")),
                    qPrintable(ratio("quorvane-record")), static_cast<long long>(r.records),
                    r.frames ? qPrintable(QString::number(r.frames)) : "-",
                    static_cast<long long>(r.lost),
                    qPrintable(r.fault.isEmpty() ? QString() : " (" + r.fault + ")"));
    }
    std::fflush(stdout);
}

} // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): std::get only after the others returned
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double longSeconds = 0;
    const QStringList arguments = app.arguments();
    const qsizetype at = arguments.indexOf(QStringLiteral("--long"));
    if (at >= 0)
        longSeconds = arguments.value(at + 1, QStringLiteral("600")).toDouble();
    // --only TEXT (again for more): the cases whose "model rate", "ptys reader rate" or "modbus
    // reader rate" holds one of the TEXTs, to look again at them.
    QStringList only;
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QStringLiteral("--only"))
            only << arguments[i + 1];
    }
    auto wanted = [&](const QString& name) {
        return only.isEmpty() || std::any_of(only.begin(), only.end(), [&](const QString& text) {
                   return name.contains(text, Qt::CaseInsensitive);
               });
    };
    if (!Pty().isValid()) {
        std::printf("recorder: skipped, no pseudo-terminals on this host\n");
        return 0;
    }
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    std::printf("recorder and jpnevulator, both ports fed %.0f s per case; load average at the "
                "start %.2f (%ld cores)\n",
                kSeconds, load[0], ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf(
        "CPU: the sum of the reader's threads' run time (/proc/PID/task/TID/schedstat) from the "
        "feed's start until 0.3 s after its end, per second of line. Models: the session runs in "
        "this process (the models answer only its system calls); 'all' is its capture thread "
        "and its writer, the line watchers apart: on the models their TIOCMIWAIT is a 1 ms poll "
        "loop in the model (a driver sleeps in the kernel), CP210x's TIOCMGET a 1 ms sleep. "
        "Plain ptys: every thread of the child process ([life]: its rusage from start to exit). "
        "Time error: |recorded time - true time| of every byte; true time on the models: the "
        "wall time of its character's stop bit, the hand-over: when the model's driver hands "
        "its packet to the tty (the model writes due packets on a 1 ms tick); on plain ptys: "
        "CLOCK_REALTIME just before the write that carried it (each port written every 1 ms). "
        "Arrival order: a byte given after a byte of the other port that became readable later "
        "is out of order. jpnevulator: --timing-print --timing-delta=100, raw termios set "
        "before it starts, each run's time given to each of its bytes. UART at 921600: the "
        "16550 model's base rate is 115200, so the recorder refuses it. The floor: a bare "
        "poll/read/stamp loop of both ports (bench/floor_reader.cpp), a child process measured "
        "like the recorder; it keeps no bytes and no times, only counts them. Modbus RTU feed: "
        "requests on port 1, responses on port 2, each port silent at least 3.5 ms between its "
        "frames, every CRC good.\n");
    std::vector<Result> results;
    for (const QString& name : adapters::modelNames()) {
        for (int rate : kRates) {
            if (!wanted(QStringLiteral("%1 %2").arg(name).arg(rate)))
                continue;
            results.push_back(runModel(name, rate, kSeconds));
            std::printf(".");
            std::fflush(stdout);
        }
    }
    // The pty cases: the continuous stream at both rates (the floor, the recorder, jpnevulator;
    // with --compare also the recorder given there), then the Modbus RTU feed at 921600 (the
    // floor, the recorder plain, with --frames and with --protocol modbus-rtu). --rounds N runs
    // them N times in turn, so that a change in the machine's load reaches every reader alike.
    const Reader floor{Reader::Kind::Floor, {}, {}, QStringLiteral("floor")};
    const Reader plain{Reader::Kind::Record, {}, {}, QStringLiteral("quorvane-record")};
    const Reader jpnevulator{Reader::Kind::Jpnevulator, {}, {}, QStringLiteral("jpnevulator")};
    const Reader frames{
        Reader::Kind::Record, {}, {"--frames"}, QStringLiteral("quorvane-record --frames")};
    const Reader protocol{Reader::Kind::Record,
                          {},
                          {"--protocol", "modbus-rtu"},
                          QStringLiteral("quorvane-record --protocol modbus-rtu")};
    const qsizetype programAt = arguments.indexOf(QStringLiteral("--program"));
    if (programAt >= 0)
        g_recordProgram = QFile::encodeName(arguments.value(programAt + 1));
    // --compare PROGRAM (again for more): other builds of the recorder, run plain beside it.
    std::vector<Reader> compared;
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QStringLiteral("--compare"))
            compared.push_back({Reader::Kind::Record,
                                QFile::encodeName(arguments[i + 1]),
                                {},
                                QStringLiteral("quorvane-record (%1)").arg(arguments[i + 1])});
    }
    struct PtyCase {
        QString name; // what --only matches
        Reader reader;
        const Feed* feed;
        int rate;
    };
    std::map<int, Feed> streams;
    for (int rate : kRates)
        streams[rate] = continuousFeed(rate / 10.0, kSeconds);
    const Feed modbus = modbusFeed(921600, kSeconds);
    std::vector<PtyCase> ptyCases;
    for (int rate : kRates) {
        std::vector<Reader> readers{floor, plain, jpnevulator};
        readers.insert(readers.begin() + 2, compared.begin(), compared.end());
        for (const Reader& reader : readers)
            ptyCases.push_back({QStringLiteral("ptys %1 %2").arg(reader.name).arg(rate), reader,
                                &streams[rate], rate});
    }
    {
        std::vector<Reader> readers{floor, plain, frames, protocol};
        readers.insert(readers.begin() + 2, compared.begin(), compared.end());
        for (const Reader& reader : readers)
            ptyCases.push_back(
                {QStringLiteral("modbus %1 921600").arg(reader.name), reader, &modbus, 921600});
    }
    const qsizetype roundsAt = arguments.indexOf(QStringLiteral("--rounds"));
    const int rounds = std::max(1, roundsAt >= 0 ? arguments.value(roundsAt + 1).toInt() : 1);
    std::vector<std::pair<const PtyCase*, Result>> ptyResults;
    for (int round = 0; round < rounds; ++round) {
        for (const PtyCase& c : ptyCases) {
            if (!wanted(c.name))
                continue;
            ptyResults.emplace_back(&c, runPtyChild(c.reader, *c.feed, c.rate));
            results.push_back(ptyResults.back().second);
            std::printf(".");
            std::fflush(stdout);
        }
    }
    std::printf("\n");
    printTable(results);
    ::getloadavg(load, 3);
    std::printf("load average at the end %.2f\n", load[0]);
    printFloorSummary(ptyResults, rounds);
    if (longSeconds > 0)
        longRun(longSeconds);
    return 0;
}
