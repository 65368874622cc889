// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/adapters/Uart.h"

#include <algorithm>
#include <bit>
#include <cctype>

namespace adapters {

namespace {

// The time of a point `halves` half bit times after `start`: 128-bit so that hours of a feed at
// a high rate do not overflow, rounded to the nanosecond.
std::int64_t halfBitsAfter(std::int64_t start, std::int64_t halves, unsigned rate) {
    // Rate 0 (B0, the line hung up) has no bit time.
    if (rate == 0)
        return start;
    const __int128 numerator = __int128(halves) * kNanosPerSecond + rate;
    return start + std::int64_t(numerator / (2 * __int128(rate)));
}

} // namespace

std::optional<Framing> Framing::parse(std::string_view text) {
    if (text.size() != 3)
        return std::nullopt;
    Framing framing;
    if (text[0] < '5' || text[0] > '8')
        return std::nullopt;
    framing.dataBits = text[0] - '0';
    switch (std::toupper(static_cast<unsigned char>(text[1]))) {
    case 'N':
        framing.parity = Parity::None;
        break;
    case 'E':
        framing.parity = Parity::Even;
        break;
    case 'O':
        framing.parity = Parity::Odd;
        break;
    default:
        return std::nullopt;
    }
    if (text[2] != '1' && text[2] != '2')
        return std::nullopt;
    framing.stopBits = text[2] - '0';
    return framing;
}

std::string Framing::name() const {
    const char parityLetter = parity == Parity::None ? 'N' : parity == Parity::Even ? 'E' : 'O';
    return {char('0' + dataBits), parityLetter, char('0' + stopBits)};
}

bool Framing::parityBit(unsigned value) const {
    const bool oddOnes = std::popcount(value & ((1u << dataBits) - 1)) % 2 == 1;
    // Even parity makes the count of ones even, odd parity odd.
    return parity == Parity::Even ? oddOnes : !oddOnes;
}

std::int64_t bitTimes(std::int64_t bits, unsigned rate) {
    return halfBitsAfter(0, 2 * bits, rate);
}

void Line::level(std::int64_t time, bool mark) {
    // A level held for no time leaves no edge.
    if (!m_edges.empty() && m_edges.back().time == time)
        m_edges.pop_back();
    const bool current = m_edges.empty() || m_edges.back().mark;
    if (current != mark)
        m_edges.push_back({time, mark});
}

Line& Line::send(std::string_view bytes, unsigned rate, const Framing& framing, unsigned idleBits) {
    const std::int64_t start = m_end;
    const std::int64_t perChar = framing.bits() + std::int64_t(idleBits);
    std::int64_t bit = 0;
    for (const char byte : bytes) {
        const unsigned value = static_cast<unsigned char>(byte);
        level(start + bitTimes(bit++, rate), false);
        for (int i = 0; i < framing.dataBits; ++i)
            level(start + bitTimes(bit++, rate), ((value >> i) & 1u) != 0);
        if (framing.parity != Framing::Parity::None)
            level(start + bitTimes(bit++, rate), framing.parityBit(value));
        level(start + bitTimes(bit, rate), true);
        bit += perChar - framing.bits() + framing.stopBits;
    }
    m_end = start + bitTimes(bit, rate);
    return *this;
}

Line& Line::hold(bool mark, std::int64_t nanos) {
    level(m_end, mark);
    m_end += std::max<std::int64_t>(nanos, 0);
    return *this;
}

Line& Line::append(const Line& other) {
    const std::int64_t start = m_end;
    level(start, true);
    for (const Edge& edge : other.m_edges)
        level(start + edge.time, edge.mark);
    m_end = start + other.m_end;
    return *this;
}

void Line::forget(std::int64_t before) {
    auto after = std::upper_bound(m_edges.begin(), m_edges.end(), before,
                                  [](std::int64_t t, const Edge& e) { return t < e.time; });
    // The last edge at or before the time sets the level there: it stays.
    if (after - m_edges.begin() > 1)
        m_edges.erase(m_edges.begin(), std::prev(after));
}

bool Line::levelAt(std::int64_t time) const {
    const auto after = std::upper_bound(m_edges.begin(), m_edges.end(), time,
                                        [](std::int64_t t, const Edge& e) { return t < e.time; });
    return after == m_edges.begin() || std::prev(after)->mark;
}

std::optional<std::int64_t> Line::nextEdge(std::int64_t time, bool toMark) const {
    auto after = std::upper_bound(m_edges.begin(), m_edges.end(), time,
                                  [](std::int64_t t, const Edge& e) { return t < e.time; });
    // Levels alternate, so the wanted edge is the first or the second after the time.
    if (after != m_edges.end() && after->mark != toMark)
        ++after;
    if (after == m_edges.end())
        return std::nullopt;
    return after->time;
}

Receiver::Receiver(unsigned rate, const Framing& framing, Resync resync)
    : m_rate(rate), m_framing(framing), m_resync(resync) {}

void Receiver::retune(unsigned rate, const Framing& framing, std::int64_t from) {
    m_rate = rate;
    m_framing = framing;
    // Set again, the receiver starts afresh: a start bit is a falling edge after a mark.
    if (m_startAtResume) {
        m_startAtResume = false;
        m_awaitMark = true;
    }
    // A start edge at `from` itself counts: the receiver looks for edges after its resume time.
    m_resume = std::max(m_resume, from - 1);
}

void Receiver::loseNext(int n) {
    if (n <= 0)
        return;
    // The 16550 has one overrun bit, reported once however many characters were lost.
    if (m_lose == 0)
        ++m_counts.overrun;
    m_lose += n;
}

std::vector<RxChar> Receiver::receive(const Line& line, std::int64_t until) {
    std::vector<RxChar> out;
    if (m_rate == 0)
        return out;
    const int frameBits =
        1 + m_framing.dataBits + (m_framing.parity == Framing::Parity::None ? 0 : 1);
    for (;;) {
        std::int64_t start = 0;
        if (m_startAtResume) {
            // The space read as the last stop bit is the middle of this start bit.
            start = m_resume - halfBitsAfter(0, 1, m_rate);
        } else {
            std::int64_t from = m_resume;
            if (m_awaitMark && !line.levelAt(from)) {
                const auto rise = line.nextEdge(from, true);
                if (!rise || *rise >= until)
                    break;
                from = *rise;
            }
            const auto fall = line.nextEdge(from, false);
            if (!fall)
                break;
            start = *fall;
        }
        auto sample = [&](int bit) { return halfBitsAfter(start, 2 * bit + 1, m_rate); };
        const std::int64_t stopTime = sample(frameBits);
        if (stopTime >= until)
            break;
        m_awaitMark = false;
        m_startAtResume = false;
        if (line.levelAt(sample(0))) {
            // Back at mark before the middle of the start bit: a glitch, no character.
            m_resume = start;
            continue;
        }
        unsigned value = 0;
        for (int i = 0; i < m_framing.dataBits; ++i)
            value |= unsigned(line.levelAt(sample(1 + i))) << i;
        bool parityBad = false;
        bool paritySpace = true;
        if (m_framing.parity != Framing::Parity::None) {
            const bool parityBit = line.levelAt(sample(1 + m_framing.dataBits));
            paritySpace = !parityBit;
            parityBad = parityBit != m_framing.parityBit(value);
        }
        const bool stopMark = line.levelAt(stopTime);
        RxChar received{std::uint8_t(value), RxFlag::Normal, stopTime};
        // The status a driver reads: break before parity before framing, as 8250 ranks them.
        if (value == 0 && paritySpace && !stopMark)
            received.flag = RxFlag::Break;
        else if (parityBad)
            received.flag = RxFlag::Parity;
        else if (!stopMark)
            received.flag = RxFlag::Frame;
        // A stop bit at space: after a break a new start needs the line back at mark first;
        // after a framing error that too, or the 16550 takes that space for the next start bit.
        const bool isBreak = value == 0 && paritySpace && !stopMark;
        m_startAtResume = !stopMark && !isBreak && m_resync == Resync::StopBitAsStart;
        m_awaitMark = !stopMark && !m_startAtResume;
        m_resume = stopTime;
        if (m_lose > 0) {
            --m_lose;
            received.flag = RxFlag::Overrun;
        } else {
            ++m_counts.rx;
            if (received.flag == RxFlag::Break)
                ++m_counts.brk;
            else if (received.flag == RxFlag::Parity)
                ++m_counts.parity;
            else if (received.flag == RxFlag::Frame)
                ++m_counts.frame;
        }
        out.push_back(received);
    }
    return out;
}

std::vector<RxChar> receive(const Line& line, unsigned rate, const Framing& framing,
                            Receiver::Resync resync) {
    Receiver receiver(rate, framing, resync);
    return receiver.receive(line);
}

} // namespace adapters
