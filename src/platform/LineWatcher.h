// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

// Keeps the modem-status inputs (CTS, DSR, DCD, RI) of one open serial descriptor current on a
// thread of its own, so that reading them costs the caller nothing: on FTDI and CP210x adapters
// every TIOCMGET is a USB control transfer of about a millisecond.
//
// The thread waits on line changes with TIOCMIWAIT where the driver offers it and otherwise
// polls every kPollMs. After every wake-up it compares the driver's transition counters
// (TIOCGICOUNT) as well as the levels, so a pulse that is over before the levels are read is
// still reported. A waiting thread also wakes every kRecheckMs to compare the counters: a change
// that lands between a read and the start of the next wait would otherwise go unseen until the
// next change.
//
// Stopping wakes a thread blocked in the driver with a signal whose handler is installed without
// SA_RESTART, sent again until the thread has finished, so no stop ever leaves it blocked.
class LineWatcher {
public:
    // Called on the watcher thread with TIOCM_* bits: the inputs whose level changed and the
    // inputs that changed at all (level or transition count) since the last call, and the
    // levels after the change (levels() may already have moved on).
    using ChangeHandler = std::function<void(int levelChanged, int moved, int levels)>;

    static constexpr int kPollMs = 4;
    static constexpr int kRecheckMs = 50;
    // The inputs watched, as TIOCM_* bits.
    static const int kInputs;

    // Starts watching; the descriptor must stay open until stop() returns.
    LineWatcher(int descriptor, ChangeHandler onChange);
    ~LineWatcher();
    LineWatcher(const LineWatcher&) = delete;
    LineWatcher& operator=(const LineWatcher&) = delete;

    // Ends the thread; returns once it has finished. Harmless when called again.
    void stop();
    // The TIOCM_* input bits last learned; 0 before the first read and when the driver cannot
    // report levels.
    int levels() const { return m_levels.load(std::memory_order_acquire); }

    // Where the thread is: before its first look at the levels, watching them, or ended because
    // the driver reports no levels (a pseudo-terminal), the device failed (unplugged) or stop()
    // asked for it. Only a stop keeps the levels last learned.
    enum class State { Starting, Watching, Unsupported, Gone, Stopped };
    State state() const { return m_state.load(std::memory_order_acquire); }

private:
    void run();
    // Reads the levels of the inputs; when the driver cannot, ends the watch (Unsupported when it
    // reports no levels, Gone when the device failed).
    bool readInputs(int& levels);
    // Waits kPollMs, or until stop() asks.
    void pollWait();
    // Publishes the levels of a look and tells the handler of the inputs that changed (TIOCM_*
    // bits, as ChangeHandler takes them).
    void report(int levelChanged, int moved, int levels);
    bool stopping() const { return m_stop.load(std::memory_order_acquire); }
    void finish(State end);

    const int m_descriptor;
    const ChangeHandler m_onChange;
    std::atomic<State> m_state{State::Starting};
    std::atomic<int> m_levels{0};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_finished = false; // guarded by m_mutex
    std::thread m_thread;
};

} // namespace platform
