// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/LineWatcher.h"

#include <QtGlobal>

#if defined(Q_OS_LINUX)
#include <cerrno>
#include <csignal>
#include <ctime>
#include <linux/serial.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace platform {

#if defined(Q_OS_LINUX)

const int LineWatcher::kInputs = TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RI;

namespace {

// Interrupts a watcher thread blocked in the driver. SIGURG's default action is to do nothing,
// so a stray one elsewhere harms no other part of the program.
constexpr int kWakeSignal = SIGURG;

void onWake(int) {}

void installWakeHandler() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = onWake;
        sigemptyset(&action.sa_mask);
        // No SA_RESTART: a blocking ioctl returns EINTR instead of waiting on.
        action.sa_flags = 0;
        return ::sigaction(kWakeSignal, &action, nullptr) == 0;
    }();
    Q_UNUSED(installed);
}

bool readLevels(int descriptor, int& bits, int& error) {
    if (::ioctl(descriptor, TIOCMGET, &bits) == 0)
        return true;
    error = errno;
    return false;
}

bool readCounts(int descriptor, serial_icounter_struct& counts) {
    return ::ioctl(descriptor, TIOCGICOUNT, &counts) == 0;
}

// Inputs whose transition counter moved.
int movedInputs(const serial_icounter_struct& before, const serial_icounter_struct& after) {
    int moved = 0;
    if (before.cts != after.cts)
        moved |= TIOCM_CTS;
    if (before.dsr != after.dsr)
        moved |= TIOCM_DSR;
    if (before.dcd != after.dcd)
        moved |= TIOCM_CD;
    if (before.rng != after.rng)
        moved |= TIOCM_RI;
    return moved;
}

bool unsupported(int error) {
    return error == ENOTTY || error == EINVAL;
}

// How a wait in the driver for a change of the inputs ended.
enum class Waited { Changed, Interrupted, Unsupported, Failed };

Waited waitInDriver(int descriptor) {
    if (::ioctl(descriptor, TIOCMIWAIT, LineWatcher::kInputs) != -1)
        return Waited::Changed;
    const int error = errno;
    if (error == EINTR)
        return Waited::Interrupted;
    return unsupported(error) ? Waited::Unsupported : Waited::Failed;
}

// The inputs whose transition counter moved since `counts`, which it brings up to date.
int movedSince(int descriptor, serial_icounter_struct& counts) {
    serial_icounter_struct now{};
    if (!readCounts(descriptor, now))
        return 0;
    const int moved = movedInputs(counts, now);
    counts = now;
    return moved;
}

// A repeating signal to the calling thread, so that a wait in the driver returns now and then.
class RecheckTimer {
public:
    RecheckTimer() = default;
    ~RecheckTimer() { disarm(); }
    RecheckTimer(const RecheckTimer&) = delete;
    RecheckTimer& operator=(const RecheckTimer&) = delete;

    void arm(int periodMs) {
        if (m_armed)
            return;
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = kWakeSignal;
        event._sigev_un._tid = ::gettid();
        if (::timer_create(CLOCK_MONOTONIC, &event, &m_timer) != 0)
            return;
        itimerspec period{};
        period.it_interval.tv_sec = periodMs / 1000;
        period.it_interval.tv_nsec = long(periodMs % 1000) * 1000000L;
        period.it_value = period.it_interval;
        ::timer_settime(m_timer, 0, &period, nullptr);
        m_armed = true;
    }
    void disarm() {
        if (m_armed)
            ::timer_delete(m_timer);
        m_armed = false;
    }

private:
    timer_t m_timer{};
    bool m_armed = false;
};

} // namespace

LineWatcher::LineWatcher(int descriptor, ChangeHandler onChange)
    : m_descriptor(descriptor), m_onChange(std::move(onChange)) {
    installWakeHandler();
    m_thread = std::thread([this] { run(); });
}

void LineWatcher::stop() {
    if (!m_thread.joinable())
        return;
    m_stop.store(true, std::memory_order_release);
    std::unique_lock lock(m_mutex);
    m_wake.notify_all();
    // The signal can land just before the thread enters the driver's wait, where it would be
    // lost: send it again until the thread says it has finished.
    while (!m_finished) {
        ::pthread_kill(m_thread.native_handle(), kWakeSignal);
        m_wake.wait_for(lock, std::chrono::milliseconds(1), [this] { return m_finished; });
    }
    lock.unlock();
    m_thread.join();
}

void LineWatcher::finish(State end) {
    if (end != State::Stopped)
        m_levels.store(0, std::memory_order_release);
    m_state.store(end, std::memory_order_release);
    const std::lock_guard lock(m_mutex);
    m_finished = true;
    m_wake.notify_all();
}

void LineWatcher::run() {
    // Counters before levels, here and after every wake-up: a change between the two reads then
    // shows as moved counters at the next look, never as levels that stay stale.
    serial_icounter_struct counts{};
    const bool counting = readCounts(m_descriptor, counts);
    int levels = 0;
    if (!readInputs(levels))
        return;
    m_levels.store(levels, std::memory_order_release);
    m_state.store(State::Watching, std::memory_order_release);
    bool canWait = true;
    RecheckTimer recheck;

    while (!stopping()) {
        // Whether the levels must be read again now.
        bool reread = true;
        if (canWait) {
            recheck.arm(kRecheckMs);
            const Waited waited = waitInDriver(m_descriptor);
            if (waited == Waited::Unsupported) {
                canWait = false;
                recheck.disarm();
                continue;
            }
            if (waited == Waited::Failed) {
                finish(State::Gone);
                return;
            }
            // Interrupted: stopping, or the periodic look at the counters.
            reread = waited == Waited::Changed || !counting;
        } else {
            pollWait();
        }
        if (stopping())
            break;
        const int moved = counting ? movedSince(m_descriptor, counts) : 0;
        reread = reread || moved != 0;
        int now = levels;
        if (reread && !readInputs(now))
            return;
        report(now ^ levels, moved, now);
        levels = now;
    }
    finish(State::Stopped);
}

bool LineWatcher::readInputs(int& levels) {
    int bits = 0;
    int error = 0;
    if (!readLevels(m_descriptor, bits, error)) {
        finish(unsupported(error) ? State::Unsupported : State::Gone);
        return false;
    }
    levels = bits & kInputs;
    return true;
}

void LineWatcher::pollWait() {
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(kPollMs), [this] { return stopping(); });
}

void LineWatcher::report(int levelChanged, int moved, int levels) {
    m_levels.store(levels, std::memory_order_release);
    if ((levelChanged | moved) != 0 && m_onChange)
        m_onChange(levelChanged, levelChanged | moved, levels);
}

#else

const int LineWatcher::kInputs = 0;

LineWatcher::LineWatcher(int descriptor, ChangeHandler onChange)
    : m_descriptor(descriptor), m_onChange(std::move(onChange)) {
    finish(State::Unsupported);
}

void LineWatcher::stop() {}

void LineWatcher::finish(State end) {
    m_levels.store(0, std::memory_order_release);
    m_state.store(end, std::memory_order_release);
    m_finished = true;
}

void LineWatcher::run() {}

#endif

LineWatcher::~LineWatcher() {
    stop();
}

} // namespace platform
