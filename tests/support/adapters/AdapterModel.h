// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/adapters/Uart.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <string_view>
#include <sys/types.h>
#include <vector>

// Models of the Linux drivers of common serial adapters, put in front of pseudo-terminals.
//
// A pty reports no modem lines and takes any rate. A program (test or benchmark) that links the
// object library `quorvane_adapter_models` gets its own `ioctl`, which takes precedence over the
// C library's for the program and for Qt alike: for a pty slave registered as an EmulatedPort it
// answers TIOCMGET, TIOCGICOUNT, TIOCMIWAIT, TIOCGSERIAL and TIOCSSERIAL as the model's driver
// would, at the model's cost, and reports through TCGETS2 the rate the model's driver would run
// at. Every other descriptor and request goes to the C library unchanged.
//
// It also receives: a test puts a line signal on the port's RxD (EmulatedPort::transmit), a
// receiving UART (Uart.h) reads it at the rate and framing the program set on the slave, and the
// characters reach the program as the driver and the kernel's n_tty would hand them over, error
// marks and TIOCGICOUNT counters included. For that the model also takes tcsetattr, tcgetattr
// and the TCSETS/TCGETS ioctls of emulated slaves: the program's framing and input flags are
// kept in the model and read back as set, while the real pty stays without PARMRK and ISTRIP
// (a pty forces CS8 and no parity anyway) and gets the marked bytes written into its master.
namespace adapters {

struct Model {
    QString name;
    // Time one TIOCMGET takes, in microseconds (a USB control transfer takes about 1000).
    int levelReadMicros = 0;
    // TIOCMIWAIT waits on line changes; otherwise it fails with ENOTTY at once.
    bool waitsOnLines = false;
    // TIOCGICOUNT reports the modem lines' transition counters; without these nor
    // countsLineErrors it fails with ENOTTY.
    bool countsTransitions = false;
    // Rates below minRate are raised to it, rates above maxRate lowered to it; the others are
    // rounded to clock / divisor, the divisor a whole number of 1/divisorSteps.
    unsigned minRate = 1;
    unsigned maxRate = 0;
    unsigned clock = 0;
    unsigned divisorSteps = 1;

    // Receiving. How the driver flags line errors: each character (8250 reads its status with
    // every character, CP210x inserts an event per character) or a whole packet (FTDI puts one
    // status in each USB packet, PL2303 one line status per URB: every character of it carries
    // the flag).
    enum class Flagging { PerCharacter, PerPacket };
    Flagging flagging = Flagging::PerCharacter;
    // Characters handed over together at most: the FIFO trigger level or a packet's payload.
    int packetChars = 8;
    // A partial packet leaves at the next tick of a latency timer of this period (FTDI) ...
    std::int64_t latencyNanos = 0;
    // ... or else after this many character times without a new character (16550 timeout).
    int idleChars = 4;
    // A character with an error is handed over at once (the 16550's line status interrupt).
    bool errorHandsOver = false;
    // serial_core applies the termios input flags in the driver (INPCK, IGNPAR, IGNBRK,
    // BRKINT/PARMRK decide which errors are flagged or dropped); USB serial drivers flag always.
    bool serialCore = false;
    // Errors are flagged and counted only in the driver's event mode, which INPCK turns on.
    bool errorsNeedInpck = false;
    // TIOCGICOUNT's rx, frame, parity, brk and overrun are kept (it answers when either this or
    // countsTransitions is set).
    bool countsLineErrors = false;
    // How the driver answers TIOCGSERIAL and TIOCSSERIAL (struct serial_struct).
    enum class SerialFlags {
        None,         // it has no serial flags: both fail with ENOTTY
        Ignored,      // it takes them and keeps nothing: the flags read back as 0
        Kept,         // it keeps those a plain user may change (ASYNC_USR_MASK), to no effect
        LatencyTimer, // kept, and ASYNC_LOW_LATENCY runs the latency timer at 1 ms
    };
    SerialFlags serialFlags = SerialFlags::None;
    // Where the UART finds its next start bit after a framing error.
    Receiver::Resync resync = Receiver::Resync::NextEdge;

    // The rate the driver runs at when asked for requested.
    unsigned effectiveRate(unsigned requested) const;
};

// "FTDI", "CP210x", "PL2303", "UART".
QStringList modelNames();
// The model of that name; qFatal for an unknown name.
const Model& model(const QString& name);

struct Receiving;

// One pty slave seen through a model: the far end of the link sets its modem lines.
class EmulatedPort {
public:
    EmulatedPort(const QString& slavePath, const Model& model);
    ~EmulatedPort();
    EmulatedPort(const EmulatedPort&) = delete;
    EmulatedPort& operator=(const EmulatedPort&) = delete;

    // Sets a TIOCM_* input line, counting a transition when its level changes (RI counts only
    // its rising edges, as the drivers do).
    void set(int line, bool asserted);
    // Sets several lines at once, as one change.
    void setLines(int bits);
    // A pulse over before anyone could read the level: up and down again, both counted.
    void pulse(int line);
    // The device goes away: TIOCMGET and TIOCMIWAIT fail with EIO, a wait returns at once.
    void unplug();
    // Threads blocked in TIOCMIWAIT on this port right now.
    int waiters() const;
    // TIOCMGET calls answered for this port so far.
    int levelReads() const;
    // The serial flags (serial_struct.flags) as the driver holds them now.
    int serialFlags() const;
    // The period of the latency timer a partial packet waits for now (0: the model has none).
    std::int64_t latencyNanos() const;
    // From now on `request` (TIOCGSERIAL or TIOCSSERIAL) fails with `error`, as a driver that
    // refuses it; 0 answers again.
    void refuseSerialFlags(unsigned long request, int error);

    // --- The received line (RxD); needs the pty's master, given at construction. ---
    // The port's receiver runs at the model's effective rate for the speed the program set on
    // the slave and at the program's framing, taken when the characters arrive. Its characters
    // are handed over in the model's packets, counted in TIOCGICOUNT as the driver counts them
    // and written into the master as n_tty would give them to the program with its termios:
    // with INPCK and PARMRK an error as "\377 \0 c", a break as "\377 \0 \0", a real 0xFF as
    // "\377 \377". Bytes a test writes into the master itself pass unchanged.
    //
    // Time: with time scale 0 (the default) every feed is worked out at once and written as soon
    // as possible, and the line then idles until the receiver and the packets are done, so two
    // calls are never back to back: put what must be back to back in one call (a Line). With a
    // scale s > 0 the line runs at s wall seconds per line second from the first feed: a feed
    // starts at the line's end or now, whichever is later, and each packet is written when its
    // time comes.
    EmulatedPort(const QString& slavePath, const Model& model, int master);

    // Sends bytes at the sender's rate and framing, idleBits of mark after each character.
    void transmit(std::string_view bytes, unsigned rate, const Framing& framing,
                  unsigned idleBits = 0);
    // Holds RxD at space for a time (a break), then at mark for two bit times of the receiver.
    void sendBreak(std::int64_t nanos);
    // Holds RxD at mark for a time.
    void idle(std::int64_t nanos);
    // Appends a line built with Line (from its start to its end) to RxD.
    void feed(const Line& line);
    // The next n characters are lost in the hardware FIFO: never handed over, one overrun counted.
    void overrun(int n);
    // Set before the first feed; set later, it makes the line's end now.
    void setTimeScale(double scale);
    // Waits until everything fed so far has been written into the master; false on timeout.
    bool waitDelivered(int timeoutMs = 10000) const;

    // A hand-over to the tty layer at a line time: the characters received[first, first + count)
    // but for the lost ones among them, and `lost` overruns (runs of lost characters).
    struct Chunk {
        std::int64_t time = 0;
        int first = 0;
        int count = 0;
        int lost = 0;
        friend bool operator==(const Chunk&, const Chunk&) = default;
    };
    // Every character the receiver made so far as the UART chip saw it (before the driver
    // flags packets or drops errors), RxFlag::Overrun for the lost ones, in line time.
    std::vector<RxChar> received() const;
    std::vector<Chunk> chunks() const;
    // The receive counters as the model's driver counts them; TIOCGICOUNT reports them when the
    // model has countsLineErrors.
    RxCounts rxCounts() const;
    // The CLOCK_REALTIME time, in nanoseconds since the epoch, of a line time (time scale > 0).
    std::int64_t wallTime(std::int64_t lineTime) const;

private:
    dev_t m_device;
    std::shared_ptr<Receiving> m_rx;
};

// System calls the program made, counted from the first EmulatedPort on.
enum class Call { Tiocmget, Tiocmiwait, Tiocgicount, AnyIoctl, Read, Tiocsserial };
// All threads, or only the thread that made the first EmulatedPort (the UI thread).
enum class Thread { Any, Ui };
std::uint64_t callCount(Call call, Thread thread = Thread::Any);

} // namespace adapters
