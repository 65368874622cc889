// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/adapters/AdapterModel.h"
#include "support/adapters/Intercept.h"

#include <QtGlobal>
#include <algorithm>
#include <asm/termbits.h>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <linux/serial.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace adapters {

// The received line of one port: the line fed so far, the receiver reading it, the characters
// it made and their packets, and the thread that writes them into the pty's master. Guarded by
// g_lock.
struct Receiving {
    int master = -1;
    Line line;
    Receiver receiver{9600, Framing{}};
    std::vector<RxChar> received;
    std::vector<EmulatedPort::Chunk> chunks;
    // The packet being filled: its first character's index, characters, lost runs.
    EmulatedPort::Chunk open;
    bool openEmpty = true;
    int openChars = 0;
    std::int64_t openFirstTime = 0;
    std::int64_t openLastTime = 0;
    bool lastLost = false;
    // When the FTDI last sent a packet (its latency timer starts again).
    std::int64_t lastSend = 0;
    // Chunks handed over so far, and their bytes not yet written into the master.
    std::size_t delivered = 0;
    std::string outbox;
    bool writing = false;

    double scale = 0;
    bool started = false;
    std::int64_t originMono = 0;
    std::int64_t originReal = 0;

    std::thread worker;
    std::condition_variable wake;
    std::atomic<bool> stop{false};
};

namespace {

// The program's settings of a slave as it set them (the real pty keeps the rest). Until the
// program sets its own, those a new pty has.
struct ProgramSettings {
    unsigned iflag = ICRNL | IXON;
    unsigned cflag = B38400 | CS8 | CREAD | HUPCL;
    unsigned lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
    unsigned speed = 38400;
    bool set = false;
};

struct PortState {
    const Model* model = nullptr;
    int bits = 0; // TIOCM_* input levels
    serial_icounter_struct counts{};
    bool gone = false;
    int waiters = 0;
    int levelReads = 0;
    ProgramSettings program;
    // serial_struct.flags as the driver keeps them, and the errors its requests fail with.
    int serialFlags = 0;
    int refuseGet = 0;
    int refuseSet = 0;
    RxCounts rxCounts;
    std::shared_ptr<Receiving> rx;
};

std::mutex g_lock;
std::map<dev_t, PortState> g_ports;

std::atomic<std::uint64_t> g_calls[6][2];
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
    const Model& model = *port->model;
    if (!model.countsTransitions && !model.countsLineErrors)
        return fail(ENOTTY);
    *counts = serial_icounter_struct{};
    if (model.countsTransitions) {
        counts->cts = port->counts.cts;
        counts->dsr = port->counts.dsr;
        counts->rng = port->counts.rng;
        counts->dcd = port->counts.dcd;
    }
    if (model.countsLineErrors) {
        counts->rx = int(port->rxCounts.rx);
        counts->frame = int(port->rxCounts.frame);
        counts->parity = int(port->rxCounts.parity);
        counts->brk = int(port->rxCounts.brk);
        counts->overrun = int(port->rxCounts.overrun);
        counts->buf_overrun = int(port->rxCounts.buf_overrun);
    }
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

int realIoctl(int fd, unsigned long request, void* argument) {
    using IoctlFunction = int (*)(int, unsigned long, ...);
    static const auto real = nextFunction<IoctlFunction>("ioctl");
    return real(fd, request, argument);
}

// --- Receiving ---

// The input flags the model carries out itself; the real pty never gets them, so that bytes a
// test writes into the master come through unchanged.
constexpr unsigned kModelledInput = PARMRK | ISTRIP;
// The framing bits a pty forces to CS8 without parity: kept for the program.
constexpr unsigned kFramingBits = CSIZE | PARENB | PARODD | CSTOPB | CMSPAR;
// The tty layer holds at most this much that the program has not read; beyond it a driver's
// characters are lost and counted as buf_overrun.
constexpr std::size_t kFlipBufferBytes = 65536;

std::int64_t nowNanos(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return std::int64_t(now.tv_sec) * kNanosPerSecond + now.tv_nsec;
}

Framing framingOf(unsigned cflag) {
    Framing framing;
    switch (cflag & CSIZE) {
    case CS5:
        framing.dataBits = 5;
        break;
    case CS6:
        framing.dataBits = 6;
        break;
    case CS7:
        framing.dataBits = 7;
        break;
    default:
        framing.dataBits = 8;
        break;
    }
    framing.parity = !(cflag & PARENB)  ? Framing::Parity::None
                     : (cflag & PARODD) ? Framing::Parity::Odd
                                        : Framing::Parity::Even;
    framing.stopBits = (cflag & CSTOPB) ? 2 : 1;
    return framing;
}

// The line time a monotonic clock time stands for (time scale > 0).
std::int64_t lineAt(const Receiving& rx, std::int64_t mono) {
    if (!rx.started || rx.scale <= 0)
        return 0;
    return std::int64_t(double(mono - rx.originMono) / rx.scale);
}

std::int64_t characterNanos(const Receiver& receiver) {
    return bitTimes(receiver.framing().bits(), receiver.rate());
}

void handOver(Receiving& rx, std::int64_t time) {
    rx.open.time = time;
    rx.chunks.push_back(rx.open);
    rx.lastSend = time;
    rx.open = {};
    rx.openEmpty = true;
    rx.openChars = 0;
}

// The latency timer's period: the FTDI driver sets it to 1 ms for the low-latency flag.
std::int64_t latencyOf(const PortState& port) {
    const Model& model = *port.model;
    if (model.latencyNanos > 0 && model.serialFlags == Model::SerialFlags::LatencyTimer &&
        (port.serialFlags & ASYNC_LOW_LATENCY))
        return 1000000;
    return model.latencyNanos;
}

// When the packet being filled leaves if no character fills it first.
std::int64_t openDue(const Receiving& rx, const PortState& port) {
    const std::int64_t latency = latencyOf(port);
    if (latency > 0) {
        const std::int64_t waited = std::max<std::int64_t>(rx.openFirstTime - rx.lastSend, 1);
        const std::int64_t ticks = (waited + latency - 1) / latency;
        return rx.lastSend + ticks * latency;
    }
    return rx.openLastTime + port.model->idleChars * characterNanos(rx.receiver);
}

// Runs the receiver over the line up to `until` and packs its characters as the driver does.
void advance(const PortState& port, Receiving& rx, std::int64_t until) {
    const Model& model = *port.model;
    for (const RxChar& c : rx.receiver.receive(rx.line, until)) {
        if (!rx.openEmpty && openDue(rx, port) <= c.time)
            handOver(rx, openDue(rx, port));
        const int index = int(rx.received.size());
        rx.received.push_back(c);
        if (rx.openEmpty) {
            rx.open.first = index;
            rx.openFirstTime = c.time;
            rx.openEmpty = false;
        }
        rx.open.count = index + 1 - rx.open.first;
        rx.openLastTime = c.time;
        const bool lost = c.flag == RxFlag::Overrun;
        if (lost && !rx.lastLost)
            ++rx.open.lost;
        rx.lastLost = lost;
        if (lost)
            continue;
        if (++rx.openChars >= model.packetChars ||
            (model.errorHandsOver && c.flag != RxFlag::Normal))
            handOver(rx, c.time);
    }
    if (!rx.openEmpty && openDue(rx, port) < until)
        handOver(rx, openDue(rx, port));
    // The receiver looks only after its resume time: a long feed need not keep its past. Erasing
    // from the front costs, so only once the past is most of the line.
    const auto& edges = rx.line.edges();
    const auto past =
        std::upper_bound(edges.begin(), edges.end(), rx.receiver.resumeTime(),
                         [](std::int64_t t, const Line::Edge& e) { return t < e.time; });
    if (past - edges.begin() > 65536 && 2 * (past - edges.begin()) > std::ssize(edges))
        rx.line.forget(rx.receiver.resumeTime());
}

// With time scale 0 the line idles after each feed until the receiver has finished its last
// character and the last packet has left, so the next feed starts on a quiet line.
void settle(const PortState& port, Receiving& rx) {
    advance(port, rx, Receiver::kForever);
    std::int64_t quiet =
        std::max(rx.line.end(), rx.receiver.resumeTime() + bitTimes(1, rx.receiver.rate()));
    if (!rx.chunks.empty())
        quiet = std::max(quiet, rx.chunks.back().time);
    rx.line.idle(quiet - rx.line.end());
}

// What n_tty queues for the program for one character the driver handed over with a flag,
// after the 8250's serial_core has applied the termios input flags to its status.
void queueForProgram(std::string& out, std::uint8_t value, RxFlag flag,
                     const ProgramSettings& program, bool serialCore) {
    const unsigned input = program.iflag;
    if (serialCore) {
        if (flag == RxFlag::Parity || flag == RxFlag::Frame) {
            if (!(input & INPCK))
                flag = RxFlag::Normal;
            else if (input & IGNPAR)
                return;
        } else if (flag == RxFlag::Break) {
            // The break bit is read only for IGNBRK, BRKINT or PARMRK; otherwise a plain zero.
            if (!(input & (IGNBRK | BRKINT | PARMRK)))
                flag = RxFlag::Normal;
            else if (input & IGNBRK)
                return;
        }
    }
    // n_tty's real raw mode copies characters and ignores their flags.
    const bool raw = !(input & (ISTRIP | IUCLC | IGNCR | ICRNL | INLCR | IXON | PARMRK)) &&
                     !(program.lflag & (ICANON | ISIG | ECHO));
    const bool realRaw = raw && ((input & IGNBRK) || !(input & (BRKINT | PARMRK))) &&
                         ((input & IGNPAR) || !(input & INPCK));
    if (realRaw) {
        out.push_back(char(value));
        return;
    }
    switch (flag) {
    case RxFlag::Normal: {
        const std::uint8_t c = (input & ISTRIP) ? value & 0x7f : value;
        if ((input & PARMRK) && c == 0xff)
            out.push_back('\377');
        out.push_back(char(c));
        return;
    }
    case RxFlag::Break:
        // IGNBRK drops it; BRKINT sends SIGINT to the foreground group instead.
        if (input & (IGNBRK | BRKINT))
            return;
        if (input & PARMRK)
            out.append("\377\0", 2);
        out.push_back('\0');
        return;
    default:
        if (!(input & INPCK)) {
            out.push_back(char(value));
            return;
        }
        if (input & IGNPAR)
            return;
        if (input & PARMRK) {
            out.append("\377\0", 2);
            out.push_back(char(value));
        } else {
            out.push_back('\0');
        }
        return;
    }
}

void countFlag(RxCounts& counts, RxFlag flag) {
    if (flag == RxFlag::Break)
        ++counts.brk;
    else if (flag == RxFlag::Parity)
        ++counts.parity;
    else if (flag == RxFlag::Frame)
        ++counts.frame;
}

// The driver takes a packet: flags (per character or for the whole packet), counts and hands
// the characters to n_tty, whose bytes wait in the outbox for the master.
void deliver(PortState& port, Receiving& rx, const EmulatedPort::Chunk& chunk) {
    const Model& model = *port.model;
    const bool perPacket = model.flagging == Model::Flagging::PerPacket;
    const bool flags = !model.errorsNeedInpck || (port.program.iflag & INPCK);
    RxFlag packetFlag = RxFlag::Normal;
    for (int i = chunk.first; i < chunk.first + chunk.count; ++i) {
        const RxFlag flag = rx.received[std::size_t(i)].flag;
        if (flag != RxFlag::Overrun)
            packetFlag = std::max(packetFlag, flag);
    }
    RxCounts& counts = port.rxCounts;
    if (flags) {
        counts.overrun += perPacket ? (chunk.lost > 0 ? 1 : 0) : unsigned(chunk.lost);
        if (perPacket)
            countFlag(counts, packetFlag);
    }
    for (int i = chunk.first; i < chunk.first + chunk.count; ++i) {
        const RxChar& c = rx.received[std::size_t(i)];
        if (c.flag == RxFlag::Overrun)
            continue;
        ++counts.rx;
        const RxFlag flag = !flags ? RxFlag::Normal : perPacket ? packetFlag : c.flag;
        if (flags && !perPacket)
            countFlag(counts, flag);
        if (rx.outbox.size() >= kFlipBufferBytes) {
            ++counts.buf_overrun;
            continue;
        }
        queueForProgram(rx.outbox, c.value, flag, port.program, model.serialCore);
    }
}

void writeInto(int master, const std::string& bytes, const std::atomic<bool>& stop) {
    std::size_t done = 0;
    while (done < bytes.size() && !stop.load()) {
        const ssize_t written = ::write(master, bytes.data() + done, bytes.size() - done);
        if (written > 0) {
            done += std::size_t(written);
        } else if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd out{master, POLLOUT, 0};
            ::poll(&out, 1, 10);
        } else {
            return;
        }
    }
}

// The thread that hands packets over when their time comes and writes them into the master.
void work(dev_t device, const std::shared_ptr<Receiving>& rx) {
    std::unique_lock lock(g_lock);
    while (!rx->stop.load()) {
        const auto found = g_ports.find(device);
        if (found == g_ports.end())
            break;
        PortState& port = found->second;
        const std::int64_t now = nowNanos(CLOCK_MONOTONIC);
        const bool timed = rx->scale > 0 && rx->started;
        if (timed)
            advance(port, *rx, lineAt(*rx, now));
        while (rx->delivered < rx->chunks.size()) {
            const EmulatedPort::Chunk chunk = rx->chunks[rx->delivered];
            if (timed && rx->originMono + std::llround(double(chunk.time) * rx->scale) > now)
                break;
            deliver(port, *rx, chunk);
            ++rx->delivered;
        }
        if (!rx->outbox.empty()) {
            std::string bytes;
            bytes.swap(rx->outbox);
            rx->writing = true;
            lock.unlock();
            writeInto(rx->master, bytes, rx->stop);
            lock.lock();
            rx->writing = false;
            continue;
        }
        const bool busy =
            timed && (rx->delivered < rx->chunks.size() || !rx->openEmpty ||
                      lineAt(*rx, now) < rx->line.end() + 2 * characterNanos(rx->receiver));
        rx->wake.wait_for(lock, std::chrono::milliseconds(busy ? 1 : 50));
    }
}

// The receiver follows the program's rate and framing from now on.
void retune(const PortState& port) {
    if (!port.rx)
        return;
    Receiving& rx = *port.rx;
    std::int64_t from = rx.line.end();
    if (rx.scale > 0 && rx.started) {
        from = lineAt(rx, nowNanos(CLOCK_MONOTONIC));
        advance(port, rx, from);
    }
    rx.receiver.retune(port.model->effectiveRate(port.program.speed), framingOf(port.program.cflag),
                       from);
}

// TIOCGSERIAL: the flags the driver keeps, with its FIFO size; the rest stays 0.
int answerGetSerial(int fd, serial_struct* serial, bool& handled) {
    const std::lock_guard lock(g_lock);
    PortState* port = portOf(fd);
    if (!port)
        return 0;
    handled = true;
    if (port->refuseGet != 0)
        return fail(port->refuseGet);
    if (port->model->serialFlags == Model::SerialFlags::None)
        return fail(ENOTTY);
    *serial = serial_struct{};
    serial->flags = port->serialFlags;
    serial->xmit_fifo_size = port->model->packetChars;
    return 0;
}

// TIOCSSERIAL: a plain user may change only the flags of ASYNC_USR_MASK (EPERM otherwise), root
// any. The USB serial core takes the call for a driver without flags of its own and keeps
// nothing (Linux 6.1, Debian 12's kernel); serial_core and the FTDI driver keep them, and the
// FTDI driver sets its latency timer to 1 ms for ASYNC_LOW_LATENCY (16 ms again without it).
int answerSetSerial(int fd, const serial_struct* serial, bool& handled) {
    const std::lock_guard lock(g_lock);
    PortState* port = portOf(fd);
    if (!port)
        return 0;
    handled = true;
    if (port->refuseSet != 0)
        return fail(port->refuseSet);
    const Model& model = *port->model;
    if (model.serialFlags == Model::SerialFlags::None)
        return fail(ENOTTY);
    if (model.serialFlags == Model::SerialFlags::Ignored)
        return 0;
    const int changed = serial->flags ^ port->serialFlags;
    const bool root = ::geteuid() == 0;
    if (!root && (changed & ~ASYNC_USR_MASK))
        return fail(EPERM);
    const int settable = root ? ASYNC_FLAGS : ASYNC_USR_MASK;
    // What was received so far left at the old latency.
    if (port->rx && port->rx->scale > 0 && port->rx->started)
        advance(*port, *port->rx, lineAt(*port->rx, nowNanos(CLOCK_MONOTONIC)));
    port->serialFlags = (port->serialFlags & ~settable) | (serial->flags & settable);
    return 0;
}

template <typename Settings>
int setTermios(int fd, unsigned long request, void* argument, bool& handled) {
    Settings settings{};
    std::memcpy(&settings, argument, sizeof settings);
    intercept::TermiosFlags flags{settings.c_iflag, settings.c_oflag, settings.c_cflag,
                                  settings.c_lflag};
    if (!intercept::programSets(fd, flags))
        return 0;
    handled = true;
    settings.c_iflag = flags.iflag;
    const int result = realIoctl(fd, request, &settings);
    if (result == 0)
        intercept::programHasSet(fd);
    return result;
}

template <typename Settings> void getTermios(int fd, void* argument) {
    Settings settings{};
    std::memcpy(&settings, argument, sizeof settings);
    intercept::TermiosFlags flags{settings.c_iflag, settings.c_oflag, settings.c_cflag,
                                  settings.c_lflag};
    intercept::programGets(fd, flags);
    settings.c_iflag = flags.iflag;
    settings.c_cflag = flags.cflag;
    std::memcpy(argument, &settings, sizeof settings);
}

} // namespace

namespace intercept {

bool programSets(int fd, TermiosFlags& flags) {
    const std::lock_guard lock(g_lock);
    PortState* port = portOf(fd);
    if (!port)
        return false;
    port->program.iflag = flags.iflag;
    port->program.cflag = flags.cflag;
    port->program.lflag = flags.lflag;
    port->program.set = true;
    flags.iflag &= ~kModelledInput;
    return true;
}

void programHasSet(int fd) {
    termios2 held{};
    if (realIoctl(fd, TCGETS2, &held) != 0)
        return;
    const std::lock_guard lock(g_lock);
    if (PortState* port = portOf(fd)) {
        port->program.speed = held.c_ispeed != 0 ? held.c_ispeed : held.c_ospeed;
        retune(*port);
    }
}

void programGets(int fd, TermiosFlags& flags) {
    const std::lock_guard lock(g_lock);
    const PortState* port = portOf(fd);
    if (!port || !port->program.set)
        return;
    flags.iflag = (flags.iflag & ~kModelledInput) | (port->program.iflag & kModelledInput);
    flags.cflag = (flags.cflag & ~kFramingBits) | (port->program.cflag & kFramingBits);
}

} // namespace intercept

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
    // come with the data. Received data in USB packets of 62 bytes behind two status bytes,
    // sent when full or when the 16 ms latency timer runs out (1 ms with the low-latency serial
    // flag, which the driver keeps); the status flags the packet.
    static const Model ftdi = [] {
        Model m{QStringLiteral("FTDI"), 1000, true, true, 183, 3000000, 3000000, 8};
        m.flagging = Model::Flagging::PerPacket;
        m.packetChars = 62;
        m.latencyNanos = 16000000;
        m.countsLineErrors = true;
        m.serialFlags = Model::SerialFlags::LatencyTimer;
        return m;
    }();
    // CP2102: levels by a USB control transfer; no waiting on lines, no line counters. In its
    // event mode (INPCK) an event before each character flags it, and the errors are counted.
    static const Model cp210x = [] {
        Model m{QStringLiteral("CP210x"), 1000, false, false, 300, 921600, 24000000, 1};
        m.packetChars = 64;
        m.errorsNeedInpck = true;
        m.countsLineErrors = true;
        // No serial flags of its own: the USB serial core takes them and keeps nothing.
        m.serialFlags = Model::SerialFlags::Ignored;
        return m;
    }();
    // PL2303: levels from the status its interrupt endpoint keeps. Received data in URBs of up
    // to 256 bytes, the line status flagging the whole URB; no error counters.
    static const Model pl2303 = [] {
        Model m{QStringLiteral("PL2303"), 0, true, true, 75, 6000000, 12000000, 1};
        m.flagging = Model::Flagging::PerPacket;
        m.packetChars = 256;
        // No serial flags of its own, as the CP210x.
        m.serialFlags = Model::SerialFlags::Ignored;
        return m;
    }();
    // A PC 16550 UART: the modem status register, base rate 115200. Its receive FIFO interrupts
    // at 8 characters, after 4 quiet character times, or at once for a character with an error;
    // serial_core flags each character by its line status. After a framing error it takes the
    // space it read as the stop bit for the next start bit.
    static const Model uart = [] {
        Model m{QStringLiteral("UART"), 1, true, true, 2, 115200, 115200, 1};
        m.packetChars = 8;
        m.errorHandsOver = true;
        m.serialCore = true;
        m.countsLineErrors = true;
        m.resync = Receiver::Resync::StopBitAsStart;
        // serial_core keeps the flags; its FIFO's timeout does not change with them.
        m.serialFlags = Model::SerialFlags::Kept;
        return m;
    }();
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
    PortState port;
    port.model = &model;
    g_ports[m_device] = port;
}

EmulatedPort::EmulatedPort(const QString& slavePath, const Model& model, int master)
    : EmulatedPort(slavePath, model) {
    auto rx = std::make_shared<Receiving>();
    rx->master = master;
    const std::lock_guard lock(g_lock);
    PortState& port = g_ports[m_device];
    rx->receiver = Receiver(model.effectiveRate(port.program.speed), framingOf(port.program.cflag),
                            model.resync);
    port.rx = rx;
    m_rx = rx;
    rx->worker = std::thread([device = m_device, rx] { work(device, rx); });
}

EmulatedPort::~EmulatedPort() {
    if (m_rx) {
        {
            const std::lock_guard lock(g_lock);
            m_rx->stop.store(true);
            m_rx->wake.notify_all();
        }
        m_rx->worker.join();
    }
    const std::lock_guard lock(g_lock);
    g_ports.erase(m_device);
}

namespace {

// The receiving side of an emulated port, which must have one. Call with g_lock held.
Receiving& receivingOf(const std::shared_ptr<Receiving>& rx) {
    if (!rx)
        qFatal("an EmulatedPort receives only when made with the pty's master");
    return *rx;
}

void feedLocked(PortState& port, Receiving& rx, const Line& line) {
    if (!rx.started) {
        rx.started = true;
        rx.originMono = nowNanos(CLOCK_MONOTONIC);
        rx.originReal = nowNanos(CLOCK_REALTIME);
    }
    if (rx.scale > 0) {
        const std::int64_t now = lineAt(rx, nowNanos(CLOCK_MONOTONIC));
        if (now > rx.line.end())
            rx.line.idle(now - rx.line.end());
    }
    rx.line.append(line);
    if (rx.scale <= 0)
        settle(port, rx);
    rx.wake.notify_all();
}

} // namespace

void EmulatedPort::feed(const Line& line) {
    const std::lock_guard lock(g_lock);
    feedLocked(g_ports[m_device], receivingOf(m_rx), line);
}

void EmulatedPort::transmit(std::string_view bytes, unsigned rate, const Framing& framing,
                            unsigned idleBits) {
    feed(Line().send(bytes, rate, framing, idleBits));
}

void EmulatedPort::sendBreak(std::int64_t nanos) {
    const std::lock_guard lock(g_lock);
    Receiving& rx = receivingOf(m_rx);
    feedLocked(g_ports[m_device], rx,
               Line().space(nanos).idle(bitTimes(2, std::max(rx.receiver.rate(), 1u))));
}

void EmulatedPort::idle(std::int64_t nanos) {
    feed(Line().idle(nanos));
}

void EmulatedPort::overrun(int n) {
    const std::lock_guard lock(g_lock);
    receivingOf(m_rx).receiver.loseNext(n);
}

void EmulatedPort::setTimeScale(double scale) {
    const std::lock_guard lock(g_lock);
    Receiving& rx = receivingOf(m_rx);
    rx.scale = std::max(scale, 0.0);
    if (rx.started && rx.scale > 0) {
        // The line's end is now.
        const std::int64_t span = std::llround(double(rx.line.end()) * rx.scale);
        rx.originMono = nowNanos(CLOCK_MONOTONIC) - span;
        rx.originReal = nowNanos(CLOCK_REALTIME) - span;
    }
    rx.wake.notify_all();
}

bool EmulatedPort::waitDelivered(int timeoutMs) const {
    const std::int64_t deadline = nowNanos(CLOCK_MONOTONIC) + std::int64_t(timeoutMs) * 1000000;
    for (;;) {
        {
            const std::lock_guard lock(g_lock);
            const Receiving& rx = receivingOf(m_rx);
            const bool lineDone =
                rx.scale <= 0 ||
                (rx.openEmpty && lineAt(rx, nowNanos(CLOCK_MONOTONIC)) >=
                                     rx.line.end() + 2 * characterNanos(rx.receiver));
            if (lineDone && rx.delivered == rx.chunks.size() && rx.outbox.empty() && !rx.writing)
                return true;
        }
        if (nowNanos(CLOCK_MONOTONIC) > deadline)
            return false;
        ::poll(nullptr, 0, 1);
    }
}

std::vector<RxChar> EmulatedPort::received() const {
    const std::lock_guard lock(g_lock);
    return receivingOf(m_rx).received;
}

std::vector<EmulatedPort::Chunk> EmulatedPort::chunks() const {
    const std::lock_guard lock(g_lock);
    return receivingOf(m_rx).chunks;
}

RxCounts EmulatedPort::rxCounts() const {
    const std::lock_guard lock(g_lock);
    const auto found = g_ports.find(m_device);
    return found == g_ports.end() ? RxCounts{} : found->second.rxCounts;
}

std::int64_t EmulatedPort::wallTime(std::int64_t lineTime) const {
    const std::lock_guard lock(g_lock);
    const Receiving& rx = receivingOf(m_rx);
    return rx.originReal + std::llround(double(lineTime) * rx.scale);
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

int EmulatedPort::serialFlags() const {
    const std::lock_guard lock(g_lock);
    const auto found = g_ports.find(m_device);
    return found == g_ports.end() ? 0 : found->second.serialFlags;
}

std::int64_t EmulatedPort::latencyNanos() const {
    const std::lock_guard lock(g_lock);
    const auto found = g_ports.find(m_device);
    return found == g_ports.end() ? 0 : latencyOf(found->second);
}

void EmulatedPort::refuseSerialFlags(unsigned long request, int error) {
    const std::lock_guard lock(g_lock);
    PortState& port = g_ports[m_device];
    (request == TIOCGSERIAL ? port.refuseGet : port.refuseSet) = error;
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
    case TIOCGSERIAL:
        result = answerGetSerial(fd, static_cast<serial_struct*>(argument), handled);
        break;
    case TIOCSSERIAL:
        count(Call::Tiocsserial);
        result = answerSetSerial(fd, static_cast<const serial_struct*>(argument), handled);
        break;
    case TCSETS:
    case TCSETSW:
    case TCSETSF:
        result = setTermios<termios>(fd, request, argument, handled);
        break;
    case TCSETS2:
    case TCSETSW2:
    case TCSETSF2:
        result = setTermios<termios2>(fd, request, argument, handled);
        break;
    default:
        break;
    }
    if (handled)
        return result;
    result = realIoctl(fd, request, argument);
    if (result == 0 && request == TCGETS)
        getTermios<termios>(fd, argument);
    if (result == 0 && request == TCGETS2) {
        getTermios<termios2>(fd, argument);
        reportRate(fd, static_cast<termios2*>(argument));
    }
    return result;
}

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
    count(Call::Read);
    using ReadFunction = ssize_t (*)(int, void*, size_t);
    static const auto real = nextFunction<ReadFunction>("read");
    return real(fd, buffer, size);
}
