// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A serial line in time and a 16550-style receiver reading it: a line sent at one rate and
// framing and received at another gives the bytes, error flags and counters a real receiver
// gives. Plain C++, no Qt, so that the model is tested on its own and the adapter models put it
// in front of a pty.
//
// Times are nanoseconds from the line's start. Every bit edge of a character run is computed
// from the start of its run (start + k * 1e9 / rate, rounded), never by adding rounded bit
// times, so a long feed does not drift.
namespace adapters {

// How characters are framed: data bits (5 to 8), parity, stop bits (1 or 2).
struct Framing {
    enum class Parity : std::uint8_t { None, Even, Odd };
    int dataBits = 8;
    Parity parity = Parity::None;
    int stopBits = 1;

    // "8N1", "8E1", "7O1", "8N2" (case does not matter); nothing for anything else.
    static std::optional<Framing> parse(std::string_view text);
    // From a framing type with the same members and parities in the same order (the
    // recorder's), so that a test feeds the line at the framing it gives the program.
    template <typename Other> static Framing from(const Other& other) {
        return {other.dataBits, Parity(int(other.parity)), other.stopBits};
    }
    // The same form parse() reads: "8N1".
    std::string name() const;
    // Bit times one character takes: start, data, parity, stop.
    int bits() const { return 1 + dataBits + (parity == Parity::None ? 0 : 1) + stopBits; }
    // The parity bit that goes with these data bits: true for a mark (1).
    bool parityBit(unsigned value) const;
    friend bool operator==(const Framing&, const Framing&) = default;
};

constexpr std::int64_t kNanosPerSecond = 1000000000;

// Time `bits` bit times take at `rate`, rounded to the nanosecond (0 at rate 0).
std::int64_t bitTimes(std::int64_t bits, unsigned rate);

// The level of a line over time, built from its start (idle, at mark) by appending. A mark is
// the idle level and a 1 bit; a space is a start bit, a 0 bit and a break.
class Line {
public:
    struct Edge {
        std::int64_t time; // from this time on ...
        bool mark;         // ... the line is at this level
        friend bool operator==(const Edge&, const Edge&) = default;
    };

    // Sends bytes from the end of the line, back to back unless idleBits of mark follow each
    // character: start bit (space), the data bits LSB first, the parity bit, the stop bits (mark).
    Line& send(std::string_view bytes, unsigned rate, const Framing& framing,
               unsigned idleBits = 0);
    // Holds the line at a level for a time from its end. A break is a space held for longer than
    // a character; glitches are short spaces.
    Line& hold(bool mark, std::int64_t nanos);
    Line& idle(std::int64_t nanos) { return hold(true, nanos); }
    Line& space(std::int64_t nanos) { return hold(false, nanos); }
    // Appends another line's description (from its start to its end) at this line's end.
    Line& append(const Line& other);

    // Forgets the edges before a time (keeping the level there), so that a long feed read as it
    // goes keeps its memory small; the line before that time reads as at that level.
    void forget(std::int64_t before);

    // Where the line's description ends; after it the line stays at its last level.
    std::int64_t end() const { return m_end; }
    // The level at a time (before the first edge: mark).
    bool levelAt(std::int64_t time) const;
    // The first edge after `time` to the given level, if the line has one.
    std::optional<std::int64_t> nextEdge(std::int64_t time, bool toMark) const;
    const std::vector<Edge>& edges() const { return m_edges; }

private:
    void level(std::int64_t time, bool mark);

    std::vector<Edge> m_edges;
    std::int64_t m_end = 0;
};

// What a receiver found for one character.
enum class RxFlag : std::uint8_t { Normal, Frame, Parity, Break, Overrun };

struct RxChar {
    std::uint8_t value = 0;
    RxFlag flag = RxFlag::Normal;
    // When the receiver had the character: the middle of its (first) stop bit.
    std::int64_t time = 0;
    friend bool operator==(const RxChar&, const RxChar&) = default;
};

// The counters a driver keeps for TIOCGICOUNT (the receive side of serial_icounter_struct).
struct RxCounts {
    std::uint32_t rx = 0;
    std::uint32_t frame = 0;
    std::uint32_t parity = 0;
    std::uint32_t brk = 0;
    std::uint32_t overrun = 0;
    std::uint32_t buf_overrun = 0;
    friend bool operator==(const RxCounts&, const RxCounts&) = default;
};

// A 16550-style receiver at its own rate and framing. It waits for a falling edge on an idle
// line, checks the start bit at its middle (a shorter space is a glitch, not a start), samples
// each data bit, the parity bit and the first stop bit at their middles. A wrong parity bit is a
// parity error, a stop bit at space a framing error; data, parity and stop all at space is a
// break (value 0), and one space however long gives one break. After a break it waits for the
// line to return to mark and starts again on the next falling edge. After a framing error that
// is no break it starts again as its Resync says.
class Receiver {
public:
    static constexpr std::int64_t kForever = INT64_MAX;

    // Where a receiver finds its next start bit after a framing error.
    enum class Resync : std::uint8_t {
        // On the next falling edge, once the line is back at mark (most USB adapters' UARTs).
        NextEdge,
        // On the space it read as the stop bit: that sample is taken as the middle of the next
        // start bit, and the data bits follow from there (the 16550 and the 8250 family, as
        // their data sheets say).
        StopBitAsStart,
    };

    Receiver(unsigned rate, const Framing& framing, Resync resync = Resync::NextEdge);

    // Receives the characters whose stop-bit sample falls before `until` on the line
    // (after the line's end its last level holds), from where the last call stopped. The line
    // may have grown since. Counters count every character returned.
    std::vector<RxChar> receive(const Line& line, std::int64_t until = kForever);
    // The next n characters are lost in the hardware FIFO: returned with RxFlag::Overrun,
    // counted as one overrun, as the 16550 reports its overrun bit once.
    void loseNext(int n);
    // From `from` on (or from where it stopped, if later) the receiver runs at another rate and
    // framing, as when the program sets the port again; its counters stay.
    void retune(unsigned rate, const Framing& framing, std::int64_t from);
    // Where the receiver looks for its next start bit.
    std::int64_t resumeTime() const { return m_resume; }
    unsigned rate() const { return m_rate; }
    const Framing& framing() const { return m_framing; }
    const RxCounts& counts() const { return m_counts; }
    Resync resync() const { return m_resync; }

private:
    unsigned m_rate;
    Framing m_framing;
    Resync m_resync;
    // StopBitAsStart after a framing error: the next start bit's middle is the resume time.
    bool m_startAtResume = false;
    // The line is at mark before its start, so an edge at time 0 is a falling edge.
    std::int64_t m_resume = -1;
    // After a stop bit at space the line must return to mark before a new start bit.
    bool m_awaitMark = false;
    int m_lose = 0;
    RxCounts m_counts;
};

// Every character a receiver at rate and framing makes of the whole line.
std::vector<RxChar> receive(const Line& line, unsigned rate, const Framing& framing,
                            Receiver::Resync resync = Receiver::Resync::NextEdge);

} // namespace adapters
