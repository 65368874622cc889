// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/adapters/AdapterModel.h"

#include <QtGlobal>
#include <algorithm>
#include <asm/termbits.h>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <linux/serial.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace adapters {

namespace {

struct PortState {
    const Model* model = nullptr;
    int bits = 0; // TIOCM_* input levels
    serial_icounter_struct counts{};
    bool gone = false;
    int waiters = 0;
    int levelReads = 0;
};

std::mutex g_lock;
std::map<dev_t, PortState> g_ports;

std::atomic<std::uint64_t> g_calls[5][2];
std::atomic<bool> g_counting{false};
pthread_t g_uiThread;

void count(Call call) {
    if (!g_counting.load(std::memory_order_relaxed))
        return;
    const int index = int(call);
    g_calls[index][0].fetch_add(1, std::memory_order_relaxed);
    if (pthread_equal(pthread_self(), g_uiThread))
        g_calls[index][1].fetch_add(1, std::memory_order_relaxed);
}

dev_t deviceOf(const QString& path) {
    struct stat info {};
    if (::stat(path.toLocal8Bit().constData(), &info) != 0)
        qFatal("cannot stat %s", qPrintable(path));
    return info.st_rdev;
}

// The emulated port behind a descriptor, if any. Call with g_lock held.
PortState* portOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode))
        return nullptr;
    const auto found = g_ports.find(info.st_rdev);
    return found == g_ports.end() ? nullptr : &found->second;
}

void countTransition(serial_icounter_struct& counts, int line, bool rising) {
    if (line & TIOCM_CTS)
        ++counts.cts;
    if (line & TIOCM_DSR)
        ++counts.dsr;
    if (line & TIOCM_CD)
        ++counts.dcd;
    if ((line & TIOCM_RI) && rising)
        ++counts.rng;
}

bool countsDiffer(const serial_icounter_struct& a, const serial_icounter_struct& b, int mask) {
    return ((mask & TIOCM_CTS) && a.cts != b.cts) || ((mask & TIOCM_DSR) && a.dsr != b.dsr) ||
           ((mask & TIOCM_CD) && a.dcd != b.dcd) || ((mask & TIOCM_RI) && a.rng != b.rng);
}

// What a driver's transfer costs the calling thread: a sleep for a USB round trip, a spin for
// a register read.
void spend(int micros) {
    if (micros <= 0)
        return;
    if (micros < 100) {
        timespec start{};
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        timespec now = start;
        while ((now.tv_sec - start.tv_sec) * 1000000L + (now.tv_nsec - start.tv_nsec) / 1000 <
               micros)
            ::clock_gettime(CLOCK_MONOTONIC, &now);
        return;
    }
    timespec rest{micros / 1000000, long(micros % 1000000) * 1000L};
    while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &rest, &rest) == EINTR) {
    }
}

int fail(int error) {
    errno = error;
    return -1;
}

int answerLevels(int fd, int* bits, bool& handled) {
    int micros = 0;
    {
        const std::lock_guard lock(g_lock);
        PortState* port = portOf(fd);
        if (!port)
            return 0;
        handled = true;
        if (port->gone)
            return fail(EIO);
        micros = port->model->levelReadMicros;
    }
    // The levels are those at the end of the transfer.
    spend(micros);
    const std::lock_guard lock(g_lock);
    PortState* port = portOf(fd);
    if (!port || port->gone)
        return fail(EIO);
    *bits = port->bits;
    ++port->levelReads;
    return 0;
}

int answerWait(int fd, int mask, bool& handled) {
    serial_icounter_struct start{};
    {
        const std::lock_guard lock(g_lock);
        PortState* port = portOf(fd);
        if (!port)
            return 0;
        handled = true;
        if (!port->model->waitsOnLines)
            return fail(ENOTTY);
        start = port->counts;
        ++port->waiters;
    }
    int result = 0;
    int error = 0;
    for (;;) {
        bool done = false;
        {
            const std::lock_guard lock(g_lock);
            PortState* port = portOf(fd);
            if (!port || port->gone) {
                result = -1;
                error = EIO;
                done = true;
            } else if (countsDiffer(start, port->counts, mask)) {
                done = true;
            }
        }
        if (done)
            break;
        // A signal ends the wait, as it does in the drivers.
        if (::poll(nullptr, 0, 1) == -1 && errno == EINTR) {
            result = -1;
            error = EINTR;
            break;
        }
    }
    {
        const std::lock_guard lock(g_lock);
        if (PortState* port = portOf(fd))
            --port->waiters;
    }
    return result == 0 ? 0 : fail(error);
}

int answerCounts(int fd, serial_icounter_struct* counts, bool& handled) {
    const std::lock_guard lock(g_lock);
    PortState* port = portOf(fd);
    if (!port)
        return 0;
    handled = true;
    if (!port->model->countsTransitions)
        return fail(ENOTTY);
    *counts = port->counts;
    return 0;
}

void reportRate(int fd, termios2* settings) {
    const std::lock_guard lock(g_lock);
    if (PortState* port = portOf(fd)) {
        settings->c_ospeed = port->model->effectiveRate(settings->c_ospeed);
        settings->c_ispeed = port->model->effectiveRate(settings->c_ispeed);
    }
}

template <typename Function> Function nextFunction(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

unsigned Model::effectiveRate(unsigned requested) const {
    if (requested == 0)
        return 0;
    auto clamp = [this](double rate) {
        rate = std::max(rate, double(minRate));
        return maxRate > 0 ? std::min(rate, double(maxRate)) : rate;
    };
    double rate = clamp(requested);
    if (clock > 0) {
        const double divisor =
            std::max(1.0, std::round(double(clock) / rate * divisorSteps) / divisorSteps);
        rate = clamp(double(clock) / divisor);
    }
    return unsigned(std::lround(rate));
}

QStringList modelNames() {
    return {QStringLiteral("FTDI"), QStringLiteral("CP210x"), QStringLiteral("PL2303"),
            QStringLiteral("UART")};
}

const Model& model(const QString& name) {
    // FT232R: levels by a USB control transfer; waits and counts from the status bytes that
    // come with the data.
    static const Model ftdi{QStringLiteral("FTDI"), 1000, true, true, 183, 3000000, 3000000, 8};
    // CP2102: levels by a USB control transfer; no waiting on lines, no counters.
    static const Model cp210x{
        QStringLiteral("CP210x"), 1000, false, false, 300, 921600, 24000000, 1};
    // PL2303: levels from the status its interrupt endpoint keeps.
    static const Model pl2303{QStringLiteral("PL2303"), 0, true, true, 75, 6000000, 12000000, 1};
    // A PC 16550 UART: the modem status register, base rate 115200.
    static const Model uart{QStringLiteral("UART"), 1, true, true, 2, 115200, 115200, 1};
    for (const Model* candidate : {&ftdi, &cp210x, &pl2303, &uart}) {
        if (candidate->name == name)
            return *candidate;
    }
    qFatal("no adapter model named %s", qPrintable(name));
}

EmulatedPort::EmulatedPort(const QString& slavePath, const Model& model)
    : m_device(deviceOf(slavePath)) {
    const std::lock_guard lock(g_lock);
    if (!g_counting.exchange(true))
        g_uiThread = pthread_self();
    g_ports[m_device] = PortState{&model, 0, {}, false, 0, 0};
}

EmulatedPort::~EmulatedPort() {
    const std::lock_guard lock(g_lock);
    g_ports.erase(m_device);
}

void EmulatedPort::set(int line, bool asserted) {
    const std::lock_guard lock(g_lock);
    PortState& port = g_ports[m_device];
    if (((port.bits & line) != 0) != asserted)
        countTransition(port.counts, line, asserted);
    port.bits = asserted ? port.bits | line : port.bits & ~line;
}

void EmulatedPort::setLines(int bits) {
    const std::lock_guard lock(g_lock);
    PortState& port = g_ports[m_device];
    for (int line : {TIOCM_CTS, TIOCM_DSR, TIOCM_CD, TIOCM_RI}) {
        if ((port.bits ^ bits) & line)
            countTransition(port.counts, line, (bits & line) != 0);
    }
    port.bits = bits;
}

void EmulatedPort::pulse(int line) {
    const std::lock_guard lock(g_lock);
    PortState& port = g_ports[m_device];
    const bool high = (port.bits & line) != 0;
    countTransition(port.counts, line, !high);
    countTransition(port.counts, line, high);
}

void EmulatedPort::unplug() {
    const std::lock_guard lock(g_lock);
    g_ports[m_device].gone = true;
}

int EmulatedPort::waiters() const {
    const std::lock_guard lock(g_lock);
    const auto found = g_ports.find(m_device);
    return found == g_ports.end() ? 0 : found->second.waiters;
}

int EmulatedPort::levelReads() const {
    const std::lock_guard lock(g_lock);
    const auto found = g_ports.find(m_device);
    return found == g_ports.end() ? 0 : found->second.levelReads;
}

std::uint64_t callCount(Call call, Thread thread) {
    return g_calls[int(call)][thread == Thread::Ui ? 1 : 0].load();
}

} // namespace adapters

using namespace adapters;

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    count(Call::AnyIoctl);
    bool handled = false;
    int result = 0;
    switch (request) {
    case TIOCMGET:
        count(Call::Tiocmget);
        result = answerLevels(fd, static_cast<int*>(argument), handled);
        break;
    case TIOCMIWAIT:
        count(Call::Tiocmiwait);
        result = answerWait(fd, int(reinterpret_cast<std::intptr_t>(argument)), handled);
        break;
    case TIOCGICOUNT:
        count(Call::Tiocgicount);
        result = answerCounts(fd, static_cast<serial_icounter_struct*>(argument), handled);
        break;
    default:
        break;
    }
    if (handled)
        return result;
    using IoctlFunction = int (*)(int, unsigned long, ...);
    static const auto real = nextFunction<IoctlFunction>("ioctl");
    result = real(fd, request, argument);
    if (request == TCGETS2 && result == 0)
        reportRate(fd, static_cast<termios2*>(argument));
    return result;
}

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
    count(Call::Read);
    using ReadFunction = ssize_t (*)(int, void*, size_t);
    static const auto real = nextFunction<ReadFunction>("read");
    return real(fd, buffer, size);
}
