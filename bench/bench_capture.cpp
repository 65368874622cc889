// SPDX-License-Identifier: GPL-3.0-or-later
// Capture throughput and sampler cost.
//
// 1. Real ports over pseudo-terminals: two writer threads push bytes into the pty masters as fast
//    as the ptys take them while the window acquires with the live display on, over a run of
//    acquisitions; the figure is the bytes per second per port that reached the captures, every
//    byte checked in order, against the 92160 B/s of a 921600 bit/s line. A second run paces
//    both writers at 92160 B/s through a single acquisition.
// 2. One sampler tick that files 1000 slots: with fake ports (the drain and snapshot alone) and
//    with the real ports over ptys (QSerialPort's buffer and the line-level reads).
// 3. Each adapter model (tests/support/adapters): both ports fed like a line without flow control
//    at 115200 and 921600 bit/s for several seconds while a CTS line toggles, through real ptys:
//    bytes lost, how long the capture needs to catch up once the line falls silent, the longest
//    time the UI thread was held, and system calls (ioctl and read) of the UI thread per slot.
// 4. Memory of a window whose ports are open and idle while 921600 bit/s arrive on both.
#include "app/Window1.h"
#include "capture/Sampler.h"
#include "platform/QtSerialPort.h"
#include "support/FakeSerialPort.h"
#include "support/Values.h"
#include "support/WindowFixture.h"
#include "support/adapters/AdapterModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <memory>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kLineBytesPerSecond = 92160.0; // 921600 bit/s, 10 bits a byte

// The window rig over two pty pairs, both chosen, and its Acquire button.
struct PtyRig : PtyWindow {
    void press() const { click("AcquirePB"); }
};

// How many bytes of one channel the capture holds (cheaper than extracting them).
qsizetype capturedBytes(const std::vector<int32_t>& buf, int32_t last) {
    qsizetype n = 0;
    for (int32_t k = 1; k <= last; ++k)
        n += buf[k] <= 255 ? 1 : 0;
    return n;
}

struct RunResult {
    double seconds = 0;
    bool intact = false;
    int32_t slotCount = 0;
};

// One acquisition over two ptys; perPort bytes on each, written at the given pace.
RunResult acquireOverPtys(qsizetype perPort, double bytesPerSecond) {
    PtyRig rig;
    rig.press(); // Acquire
    const QByteArray sent1 = traffic(perPort, 7, 0);
    const QByteArray sent2 = traffic(perPort, 13, 5);
    std::atomic<bool> stop{false};
    const capture::CaptureState& state = rig.window->capture();
    const auto start = Clock::now();
    std::thread writer1([&] { rig.pty1.writePaced(sent1, bytesPerSecond, stop); });
    std::thread writer2([&] { rig.pty2.writePaced(sent2, bytesPerSecond, stop); });
    RunResult result;
    while (Clock::now() - start < std::chrono::seconds(60)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (capturedBytes(state.rxdBuf, state.BufIndex) >= perPort &&
            capturedBytes(state.txdBuf, state.BufIndex) >= perPort)
            break;
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    writer1.join();
    writer2.join();
    QTest::qWait(30);
    rig.press(); // Stop
    result.intact = channel(state.rxdBuf, state.BufIndex) == sent1 &&
                    channel(state.txdBuf, state.BufIndex) == sent2;
    result.slotCount = state.BufIndex;
    return result;
}

// perPort bytes for each pty, far more than one capture holds, pushed as fast as the ptys take
// them in chunks of one acquisition each: Acquire, both chunks written, every byte of them in
// the capture, Stop. Acquire drops what waited in the ports before it, so the writers are idle
// between acquisitions; the time counted is the time the acquisitions ran, and the captures laid
// end to end must give back both streams exactly.
struct SustainedResult {
    double seconds = 0;
    int acquisitions = 0;
    bool intact = false;
};

SustainedResult sustainedOverPtys(qsizetype perPort) {
    // Both directions of a chunk fit one capture with room to spare.
    constexpr qsizetype kChunk = 30000;
    PtyRig rig;
    const capture::CaptureState& state = rig.window->capture();
    const QByteArray sent1 = traffic(perPort, 7, 0);
    const QByteArray sent2 = traffic(perPort, 13, 5);
    QByteArray received1;
    QByteArray received2;
    SustainedResult result;
    for (qsizetype offset = 0; offset < perPort; offset += kChunk) {
        const QByteArray part1 = sent1.mid(offset, kChunk);
        const QByteArray part2 = sent2.mid(offset, kChunk);
        rig.press(); // Acquire
        ++result.acquisitions;
        std::atomic<bool> stop{false};
        const auto start = Clock::now();
        std::thread writer1([&] { rig.pty1.writeAll(part1, stop); });
        std::thread writer2([&] { rig.pty2.writeAll(part2, stop); });
        while (Clock::now() - start < std::chrono::seconds(60)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (capturedBytes(state.rxdBuf, state.BufIndex) >= part1.size() &&
                capturedBytes(state.txdBuf, state.BufIndex) >= part2.size())
                break;
        }
        result.seconds += std::chrono::duration<double>(Clock::now() - start).count();
        stop = true;
        writer1.join();
        writer2.join();
        rig.press(); // Stop
        received1 += channel(state.rxdBuf, state.BufIndex);
        received2 += channel(state.txdBuf, state.BufIndex);
    }
    result.intact = received1 == sent1 && received2 == sent2;
    return result;
}

void benchPtyThroughput() {
    Pty probe;
    if (!probe.isValid()) {
        std::printf("pty throughput: skipped, no pseudo-terminals on this host\n");
        return;
    }
    constexpr qsizetype kPerPort = 4'000'000;
    const SustainedResult s = sustainedOverPtys(kPerPort);
    const double rate = double(kPerPort) / s.seconds;
    std::printf("pty sustained throughput, live display on: %lld bytes per port in %.2f s over "
                "%d acquisitions = %.0f B/s per port = %.1f x 92160 B/s; every byte in order, "
                "none lost or duplicated: %s\n",
                static_cast<long long>(kPerPort), s.seconds, s.acquisitions, rate,
                rate / kLineBytesPerSecond, s.intact ? "yes" : "NO");

    const qsizetype paced = qsizetype(kLineBytesPerSecond * 0.75);
    const RunResult r = acquireOverPtys(paced, kLineBytesPerSecond);
    std::printf("pty paced at 92160 B/s per port for 0.75 s, one acquisition: %lld bytes per port "
                "in %.3f s, %d slots; every byte in order, none lost or duplicated: %s\n",
                static_cast<long long>(paced), r.seconds, r.slotCount, r.intact ? "yes" : "NO");
}

void benchFakeTick() {
    FakeSerialPort one;
    FakeSerialPort two;
    one.open();
    two.open();
    capture::CaptureState state;
    const QByteArray bytes = traffic(1000, 3, 1);
    constexpr int kTicks = 2000;
    std::vector<double> micros;
    micros.reserve(kTicks);
    for (int i = 0; i < kTicks; ++i) {
        one.queue(bytes);
        two.queue(bytes);
        capture::startCapture(state);
        const auto start = Clock::now();
        capture::drainPorts(state, one, two);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    std::printf("sampler tick, fake ports, 1000 slots (1000 bytes on each port): median %.1f us "
                "(%.1f ns a slot), 99th percentile %.1f us; budget 5000 us\n",
                micros[micros.size() / 2], micros[micros.size() / 2] * 1000.0 / 1000.0,
                micros[micros.size() * 99 / 100]);
}

void benchRealTick() {
    Pty pty1;
    Pty pty2;
    if (!pty1.isValid() || !pty2.isValid())
        return;
    QtSerialPort one;
    QtSerialPort two;
    one.setWatchedLines(SerialPort::kAllLines);
    two.setWatchedLines(SerialPort::kDcd | SerialPort::kDsr);
    one.setHostPort(pty1.slavePath());
    two.setHostPort(pty2.slavePath());
    if (!one.open() || !two.open()) {
        std::printf("sampler tick, real ports: could not open the ptys\n");
        return;
    }
    capture::CaptureState state;
    const QByteArray bytes = traffic(1000, 3, 1);
    constexpr int kTicks = 200;
    std::vector<double> micros;
    for (int i = 0; i < kTicks; ++i) {
        pty1.writeAll(bytes);
        pty2.writeAll(bytes);
        QTest::qWait(3); // let QSerialPort take the bytes into its buffer
        capture::startCapture(state);
        const auto start = Clock::now();
        capture::drainPorts(state, one, two);
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (state.BufIndex == 1000)
            micros.push_back(us);
    }
    if (micros.empty()) {
        std::printf("sampler tick, real ports: no tick held exactly 1000 slots\n");
        return;
    }
    std::sort(micros.begin(), micros.end());
    std::printf("sampler tick, real ports over ptys, 1000 slots: median %.1f us, 99th percentile "
                "%.1f us (%zu of %d ticks measured)\n",
                micros[micros.size() / 2], micros[micros.size() * 99 / 100], micros.size(), kTicks);

    // A driver that reports levels answers TIOCMGET on every snapshot: two calls a slot.
    constexpr int kCalls = 100000;
    int bits = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kCalls; ++i)
        ::ioctl(pty1.master(), TIOCMGET, &bits);
    const double ns =
        std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kCalls;
    std::printf("one TIOCMGET system call on this host: %.0f ns, so about %.2f ms more per "
                "1000-slot tick on ports whose driver reports levels\n",
                ns, 2 * 1000 * ns / 1e6);
}

// A line without flow control: the bytes due by now are offered to the pty; what does not fit
// because the port has not taken the earlier ones is lost, as in a UART's overrun.
struct LineFeed {
    qsizetype offered = 0;
    qsizetype delivered = 0;
};

void feedLine(const Pty& pty, double bytesPerSecond, double seconds, LineFeed& feed,
              adapters::EmulatedPort* lines) {
    const QByteArray stream = traffic(qsizetype(bytesPerSecond * seconds) + 1, 7, 0);
    QElapsedTimer clock;
    clock.start();
    bool cts = false;
    qint64 nextToggleMs = 50;
    while (clock.elapsed() < qint64(seconds * 1000)) {
        const qsizetype due = std::min(
            stream.size(), qsizetype(double(clock.nsecsElapsed()) * 1e-9 * bytesPerSecond));
        if (due > feed.offered) {
            const ssize_t n = ::write(pty.master(), stream.constData() + feed.offered,
                                      size_t(due - feed.offered));
            feed.delivered += std::max<ssize_t>(n, 0);
            feed.offered = due;
        }
        if (lines && clock.elapsed() >= nextToggleMs) {
            cts = !cts;
            lines->set(TIOCM_CTS, cts);
            nextToggleMs += 50;
        }
        ::usleep(500);
    }
}

double threadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

struct LineRun {
    qsizetype offered = 0;
    // Overrun: offered while the pty was full because the port had not taken the earlier bytes.
    qsizetype lost = 0;
    // Delivered but not in the capture when the wait for the catch-up ended.
    qsizetype behind = 0;
    int stallsOver20Ms = 0;
    // The UI thread's own CPU time in its longest pass: a wall-clock stall far longer than this
    // was the machine running something else.
    double longestStallCpuMs = 0;
    double catchUpMs = 0;
    bool caughtUp = false;
    double longestStallMs = 0;
    double callsPerSlot = 0;
    double levelReadsPerSlot = 0;
    qint64 slotCount = 0;
};

LineRun runLine(const QString& modelName, int bitsPerSecond, double seconds) {
    const adapters::Model& model = adapters::model(modelName);
    PtyRig rig;
    adapters::EmulatedPort far1(rig.pty1.slavePath(), model);
    adapters::EmulatedPort far2(rig.pty2.slavePath(), model);
    // The ports were chosen before the models stood in front of them: choose them again.
    rig.choosePorts(0, 0);
    rig.choosePorts();
    QTest::qWait(50);
    capture::CaptureState& state = rig.window->capture();
    rig.press(); // Acquire
    const double bytesPerSecond = bitsPerSecond / 10.0;
    LineFeed feed1;
    LineFeed feed2;
    std::atomic<bool> writing{true};
    const auto calls0 = adapters::callCount(adapters::Call::AnyIoctl, adapters::Thread::Ui) +
                        adapters::callCount(adapters::Call::Read, adapters::Thread::Ui);
    const auto levels0 = adapters::callCount(adapters::Call::Tiocmget, adapters::Thread::Ui);
    std::thread writer1([&] { feedLine(rig.pty1, bytesPerSecond, seconds, feed1, &far1); });
    std::thread writer2([&] {
        feedLine(rig.pty2, bytesPerSecond, seconds, feed2, nullptr);
        writing = false;
    });
    // The capture is emptied now and then so that one acquisition runs for the whole time;
    // what it held is counted first.
    qsizetype captured1 = 0;
    qsizetype captured2 = 0;
    qint64 filed = 0;
    int32_t counted = 0;
    auto count = [&] {
        for (int32_t k = counted + 1; k <= state.BufIndex; ++k) {
            captured1 += state.rxdBuf[k] <= 255 ? 1 : 0;
            captured2 += state.txdBuf[k] <= 255 ? 1 : 0;
        }
        filed += state.BufIndex - counted;
        counted = state.BufIndex;
        if (state.BufIndex > 50000) {
            state.BufIndex = 0;
            counted = 0;
        }
    };
    LineRun run;
    auto pump = [&] {
        const auto start = Clock::now();
        const double cpuStart = threadCpuMs();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (ms > run.longestStallMs)
            run.longestStallCpuMs = threadCpuMs() - cpuStart;
        run.longestStallMs = std::max(run.longestStallMs, ms);
        run.stallsOver20Ms += ms > 20 ? 1 : 0;
        count();
    };
    while (writing)
        pump();
    writer1.join();
    writer2.join();
    const auto silent = Clock::now();
    while (Clock::now() - silent < std::chrono::seconds(10)) {
        pump();
        if (captured1 >= feed1.delivered && captured2 >= feed2.delivered) {
            run.caughtUp = true;
            break;
        }
    }
    run.catchUpMs = std::chrono::duration<double, std::milli>(Clock::now() - silent).count();
    const auto calls = adapters::callCount(adapters::Call::AnyIoctl, adapters::Thread::Ui) +
                       adapters::callCount(adapters::Call::Read, adapters::Thread::Ui) - calls0;
    const auto levels =
        adapters::callCount(adapters::Call::Tiocmget, adapters::Thread::Ui) - levels0;
    rig.press(); // Stop
    run.offered = feed1.offered + feed2.offered;
    run.lost = run.offered - feed1.delivered - feed2.delivered;
    run.behind = feed1.delivered + feed2.delivered - captured1 - captured2;
    run.slotCount = filed;
    run.callsPerSlot = filed > 0 ? double(calls) / double(filed) : 0;
    run.levelReadsPerSlot = filed > 0 ? double(levels) / double(filed) : 0;
    return run;
}

void benchAdapterModels() {
    Pty probe;
    if (!probe.isValid()) {
        std::printf("adapter models: skipped, no pseudo-terminals on this host\n");
        return;
    }
    constexpr double kSeconds = 4.0;
    std::printf("adapter models, both ports fed %.0f s as lines without flow control, CTS of port "
                "1 toggling every 50 ms, live display on:\n",
                kSeconds);
    std::printf("| model | bit/s | bytes offered | bytes lost | catch-up after the line stops | "
                "longest UI stall (its CPU time; stalls over 20 ms) | UI system calls per slot | "
                "TIOCMGET on "
                "the UI thread per slot | slots |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const QString& name : adapters::modelNames()) {
        for (int rate : {115200, 921600}) {
            const LineRun r = runLine(name, rate, kSeconds);
            char catchUp[96];
            if (r.caughtUp)
                std::snprintf(catchUp, sizeof catchUp, "%.0f ms", r.catchUpMs);
            else
                std::snprintf(catchUp, sizeof catchUp, "not after %.0f s, %lld bytes behind",
                              r.catchUpMs / 1000, static_cast<long long>(r.behind));
            std::printf("| %s | %d | %lld | %lld (%.1f %%) | %s | %.1f ms (%.1f ms; %d) | %.2f | "
                        "%.2f | %lld |\n",
                        qPrintable(name), rate, static_cast<long long>(r.offered),
                        static_cast<long long>(r.lost),
                        r.offered > 0 ? 100.0 * double(r.lost) / double(r.offered) : 0.0, catchUp,
                        r.longestStallMs, r.longestStallCpuMs, r.stallsOver20Ms, r.callsPerSlot,
                        r.levelReadsPerSlot, static_cast<long long>(r.slotCount));
            std::fflush(stdout);
        }
    }
}

// Heap in use by the program, in bytes.
qint64 heapInUse() {
    return qint64(::mallinfo2().uordblks);
}

void benchIdleMemory() {
    Pty probe;
    if (!probe.isValid())
        return;
    constexpr double kSeconds = 5.0;
    PtyRig rig;
    QTest::qWait(50);
    const qint64 before = heapInUse();
    LineFeed feed1;
    LineFeed feed2;
    std::atomic<bool> writing{true};
    std::thread writer1([&] { feedLine(rig.pty1, 92160, kSeconds, feed1, nullptr); });
    std::thread writer2([&] {
        feedLine(rig.pty2, 92160, kSeconds, feed2, nullptr);
        writing = false;
    });
    while (writing)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    writer1.join();
    writer2.join();
    QTest::qWait(100);
    const qint64 grown = heapInUse() - before;
    std::printf("idle ports, no acquisition, 921600 bit/s arriving on both for %.0f s (%lld bytes "
                "in all): heap grew by %.1f MB, %.1f MB a minute\n",
                kSeconds, static_cast<long long>(feed1.delivered + feed2.delivered),
                double(grown) / 1e6, double(grown) / 1e6 * 60 / kSeconds);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchFakeTick();
    benchRealTick();
    benchPtyThroughput();
    benchAdapterModels();
    benchIdleMemory();
    return 0;
}
