// SPDX-License-Identifier: GPL-3.0-or-later
#include "detect/Detect.h"

#include <QStringList>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <numeric>

namespace detect {

namespace {

using Flag = HeardChar::Flag;
using recorder::Framing;
using Parity = Framing::Parity;

// A receiver set in the middle of a character misreads it, and on a line without pauses it may
// take a few more to find the start bits again: the first kSkip characters are not scored, nor
// any before a character flagged among the kSettle after them. A 16550 that misframed takes the
// space it read as a stop bit for the next start bit and can stay misframed longer: up to
// kSettleLong, a flagged character also starts the scoring again while fewer than kSteady
// characters in a row since the last start were clean.
constexpr std::size_t kSkip = 2;
constexpr std::size_t kSettle = 20;
constexpr std::size_t kSettleLong = 40;
constexpr std::size_t kSteady = 8;
// Characters a pulse measurement looks at, and the fewest it decides on.
constexpr int kPulseChars = 24;
constexpr int kMinPulseChars = 6;
// Characters a pulse measurement listens for at most, when few begin at an edge.
constexpr int kPulseCharsAtMost = 4 * kPulseChars;
// Runs shorter than a character a pulse measurement waits for when it has seen a few, and for
// how long at most.
constexpr int kMinRuns = 16;
constexpr qint64 kStarvedNanos = 500'000'000;
// Rates this near a clean one (a share of it) are tried as well.
constexpr double kNearRate = 0.12;
// A setting is clean when this many characters came with at most kCleanRate of them flagged:
// a wrong framing flags about every other character, so 32 without one leave no doubt.
constexpr int kScoreChars = 32;
constexpr double kCleanRate = 0.03;
// A wrong setting is given up early, once it has flagged this many and a quarter of its chars.
constexpr int kGiveUpErrors = 4;
// Characters the stop-bit reading needs before it says "two".
constexpr int kStopChars = 24;
// After a clean setting, a confirming listen that flags more than this means the line changed.
constexpr double kChangedRate = 0.10;

constexpr qint64 kMilli = 1'000'000;

Framing framing(int dataBits, Parity parity, int stopBits = 1) {
    Framing f;
    f.dataBits = dataBits;
    f.parity = parity;
    f.stopBits = stopBits;
    return f;
}

// Among settings that receive equally cleanly, the one that explains more of the line: a parity
// bit checked on every character over none, and an 8-bit reading, which loses nothing, over a
// 7-bit one without parity.
int rank(const Framing& f) {
    if (f.parity != Parity::None)
        return f.dataBits == 7 ? 3 : 2;
    return f.dataBits == 8 ? 1 : 0;
}

bool isClean(const SettingScore& s) {
    return s.chars >= kScoreChars && s.errorRate() <= kCleanRate;
}

// A parity framing is believed only where its parity bit was seen to follow the data: at least
// kShownParity characters of each kind (an even and an odd number of ones). On a line whose
// characters are nearly all alike (a DMX512 universe of zeros) any bit that happens to be
// constant reads as a parity bit that always holds.
constexpr int kShownParity = 4;

bool parityShown(const SettingScore& s) {
    return s.setting.framing.parity == Parity::None ||
           (s.evenOnes >= kShownParity && s.oddOnes >= kShownParity);
}

// Space samples a receiver at `listening` takes of a one-bit space pulse of a line at `line`:
// they fall at (i + 1/2) / listening from the falling edge.
double expectedRun(qint32 listening, qint32 line) {
    return std::max(0.0, std::ceil(double(listening) / line - 0.5));
}

// The run of space a character shows from its start bit: the start bit and the 0 data bits
// after it; 9 for a character that is space all through (the run fills it).
int spaceRun(const HeardChar& c) {
    return c.value == 0 ? 9 : 1 + std::countr_zero(unsigned(c.value));
}

// Whether a character began at a falling edge of the line. After a framing error a 16550 takes
// the space it read as the stop bit for the next start bit: the character after a flagged one
// may begin in the middle of a space, and its run is shorter than the line's pulse. (A break
// is no framing error: after one every receiver waits for mark and the next edge.)
bool startsAtEdge(const std::vector<HeardChar>& chars, std::size_t i) {
    return i == 0 || (chars[i - 1].flag != Flag::Frame && chars[i - 1].flag != Flag::Parity);
}

// The characters that began at an edge and show a run shorter than a character.
int measuredRuns(const std::vector<HeardChar>& chars) {
    int n = 0;
    for (std::size_t i = 0; i < chars.size(); ++i)
        n += startsAtEdge(chars, i) && spaceRun(chars[i]) < 9 ? 1 : 0;
    return n;
}

int atEdges(const std::vector<HeardChar>& chars) {
    int n = 0;
    for (std::size_t i = 0; i < chars.size(); ++i)
        n += startsAtEdge(chars, i) ? 1 : 0;
    return n;
}

// Where scoring starts in what a receiver heard since it was set.
std::size_t settled(const std::vector<HeardChar>& chars, bool (*flagged)(const HeardChar&)) {
    std::size_t from = std::min(chars.size(), kSkip);
    const std::size_t end = std::min(chars.size(), kSkip + kSettleLong);
    std::size_t clean = 0; // clean characters since `from`
    for (std::size_t i = from; i < end; ++i) {
        if (!flagged(chars[i])) {
            ++clean;
        } else if (i < kSkip + kSettle || clean < kSteady) {
            from = i + 1;
            clean = 0;
        }
    }
    return from;
}

bool anyFlag(const HeardChar& c) {
    return c.flag != Flag::Normal;
}

// A break between two characters received clean is the line held at space by its sender (as
// DMX512 does before every packet), not an error of the setting. A setting that reads the line
// too fast makes breaks of runs of zeros, side by side or among flagged characters: those count.
bool isError(const std::vector<HeardChar>& chars, std::size_t i) {
    if (chars[i].flag == Flag::Normal)
        return false;
    if (chars[i].flag != Flag::Break)
        return true;
    const bool cleanBefore = i == 0 || chars[i - 1].flag == Flag::Normal;
    const bool cleanAfter = i + 1 == chars.size() || chars[i + 1].flag == Flag::Normal;
    return !(cleanBefore && cleanAfter);
}

bool frameFlag(const HeardChar& c) {
    return c.flag == Flag::Frame;
}

// The share of the measured runs (those shorter than a character) that a line at `line` explains:
// a pulse of k bits shows as ceil(k * listening / line - 1/2) samples, give or take the few
// percent a sender's or a driver's rate may be off. The shortest run alone cannot tell 230400
// from 250000 at 921600 (both give 4); their two-bit pulses can (8 and 7).
double explained(const int (&seen)[10], qint32 listening, qint32 line) {
    constexpr double kRateSlack = 0.025;
    const double x = double(listening) / line;
    int total = 0;
    int fits = 0;
    for (int n = 1; n < 9; ++n) {
        total += seen[n];
        for (int k = 1; k <= 8; ++k) {
            if (n >= std::ceil(k * x * (1 - kRateSlack) - 0.5) &&
                n <= std::ceil(k * x * (1 + kRateSlack) - 0.5)) {
                fits += seen[n];
                break;
            }
        }
    }
    return total > 0 ? double(fits) / total : 0.0;
}

struct PassResult {
    enum class End { Found, NoClean, OutOfTime, PortFailed, AllClean, RatesAlike };
    End end = End::NoClean;
    std::vector<SettingScore> scores;
    std::optional<SettingScore> best;
    // RatesAlike: a clean setting at a rate near the best's.
    std::optional<SettingScore> rival;
    // The pulse measured: a listening rate and the shortest run at it (0: none measured).
    qint32 pulseRate = 0;
    int pulseRun = 0;
    int runs[10] = {}; // how often each run was seen at pulseRate
    bool fasterThanPort = false;
    bool noRateFits = false;
    // The pulse was taken from runs of one length after a patient listen found no other: the
    // line's characters are nearly all alike.
    bool fewPulses = false;
};

// Only characters that began at a falling edge measure a pulse. When too few are left, the
// adapter flags whole packets (its flags do not say which character erred): all are taken.
void countRuns(const std::vector<HeardChar>& chars, int (&seen)[10]) {
    const bool edgesOnly = atEdges(chars) >= kMinPulseChars;
    for (std::size_t k = 0; k < chars.size(); ++k) {
        if (!edgesOnly || startsAtEdge(chars, k))
            ++seen[spaceRun(chars[k])];
    }
}

// The shortest run seen twice, so that one stray edge does not decide; 9 when every run filled.
int shortestRun(const int (&seen)[10]) {
    int shortest = 9;
    for (int n = 1; n < 9 && shortest == 9; ++n) {
        if (seen[n] >= 2)
            shortest = n;
    }
    for (int n = 1; n < 9 && shortest == 9; ++n) {
        if (seen[n] >= 1)
            shortest = n;
    }
    return shortest;
}

// Runs of one length (but for a stray few) do not say how many bits that length is: at a rate
// two or three times the line's the zeros of a DMX512 universe read as short runs.
bool runsOfOneLength(const int (&seen)[10]) {
    const int measured = std::accumulate(std::begin(seen) + 1, std::begin(seen) + 9, 0);
    const int commonest = *std::max_element(std::begin(seen) + 1, std::begin(seen) + 9);
    return measured > 0 && commonest * 10 >= measured * 9;
}

// A receiver that checks the line flags each character at even parity or at odd parity (the bit
// after the data is either right for one or for the other): both clean at one rate means that
// nothing checks the line, and every setting reads alike.
bool evenAndOddClean(const std::vector<SettingScore>& scores) {
    for (const SettingScore& even : scores) {
        for (const SettingScore& odd : scores) {
            if (even.setting.rate == odd.setting.rate &&
                even.setting.framing.dataBits == odd.setting.framing.dataBits &&
                even.setting.framing.parity == Parity::Even &&
                odd.setting.framing.parity == Parity::Odd && isClean(even) && isClean(odd))
                return true;
        }
    }
    return false;
}

// The best of the settings that received cleanly at the clean rate (the higher rank, then the
// fewer flagged), and the first that did at another rate, its rival.
void pickBest(PassResult& result, qint32 cleanRate) {
    for (const SettingScore& s : result.scores) {
        if (!isClean(s) || !parityShown(s))
            continue;
        if (s.setting.rate != cleanRate) {
            if (!result.rival)
                result.rival = s;
            continue;
        }
        if (!result.best || rank(s.setting.framing) > rank(result.best->setting.framing) ||
            (rank(s.setting.framing) == rank(result.best->setting.framing) &&
             s.errorRate() < result.best->errorRate()))
            result.best = s;
    }
}

// One bit more than the found framing: its last sample falls on the bit after the first stop
// bit. Where the next start bit is there, a frame error shows that a character followed after
// one stop bit. With 8 data bits and parity there is no longer framing to read with.
std::optional<Framing> longerFraming(const Framing& f) {
    if (f.dataBits == 8 && f.parity == Parity::None)
        return framing(8, Parity::Even);
    if (f.dataBits == 7 && f.parity == Parity::Even)
        // The parity bit read as an eighth data bit makes the ones even: odd parity then always
        // holds for the stop bit read as a parity bit, and frame errors are left to show.
        return framing(8, Parity::Odd);
    if (f.dataBits == 7 && f.parity == Parity::Odd)
        return framing(8, Parity::Even);
    if (f.dataBits == 7 && f.parity == Parity::None)
        return framing(8, Parity::None);
    return std::nullopt;
}

// What a listen with the longer framing tells about the stop bits: the characters that can tell
// and the frame errors among them.
struct StopCount {
    int usable = 0;
    int frames = 0;
};

StopCount stopCount(const std::vector<HeardChar>& chars) {
    StopCount count;
    for (std::size_t i = settled(chars, frameFlag); i < chars.size(); ++i) {
        // A parity error hides a frame error (the receiver reports one status), so only
        // characters whose parity held tell about the stop bits.
        if (chars[i].flag == Flag::Normal || chars[i].flag == Flag::Frame)
            ++count.usable;
        if (chars[i].flag == Flag::Frame)
            ++count.frames;
    }
    return count;
}

class Run {
public:
    Run(Listener& listener, const DetectOptions& options, Detection& detection)
        : m_listener(listener), m_detection(detection), m_trace(options.trace),
          m_start(listener.now()), m_deadline(m_start + options.timeoutNanos) {
        for (qint32 rate : commonRates())
            m_rates.push_back(rate);
        for (qint32 rate : options.extraRates) {
            if (rate > 0)
                m_rates.push_back(rate);
        }
        std::sort(m_rates.begin(), m_rates.end(), std::greater<>());
        m_rates.erase(std::unique(m_rates.begin(), m_rates.end()), m_rates.end());
    }

    PassResult pass();
    // Stop bits for the found setting; fills the detection's stop-bit fields.
    PassResult::End stopBits(SettingScore& found);
    // Listens again at the found setting: the flagged share, or nothing when time is out.
    std::optional<SettingScore> confirm(const SettingScore& found);
    bool timeLeft() const { return m_listener.now() < m_deadline; }

private:
    enum class Heard { Enough, OutOfTime, Failed };
    using Enough = std::function<bool(const std::vector<HeardChar>&)>;

    qint32 tune(const LineSetting& setting) {
        ++m_detection.settingsTried;
        return m_listener.set(setting);
    }
    Heard listenUntil(std::vector<HeardChar>& chars, qint32 rate, const Enough& enough);
    // Listens at a setting until it is clearly wrong or has shown kScoreChars characters.
    std::optional<SettingScore> score(qint32 rate, const Framing& f, Heard& heard);

    qint32 measurePulse(PassResult& result);
    std::size_t levelBelow(std::size_t i) const;
    Heard listenForRuns(std::vector<HeardChar>& chars, qint32 listening, bool patient);
    std::vector<qint32> candidateRates(PassResult& result, qint32 highest) const;
    qint32 tryRates(const std::vector<qint32>& candidates, PassResult& result);
    std::optional<StopCount> countStops(qint32 rate, const Framing& longer);

    void traceRuns(qint32 listening, const std::vector<HeardChar>& chars,
                   const int (&seen)[10]) const;

    void trace(const LineSetting& setting, const std::vector<HeardChar>& chars,
               const QString& what) const;

    Listener& m_listener;
    Detection& m_detection;
    std::function<void(const QString&)> m_trace;
    qint64 m_start;
    qint64 m_deadline;
    std::vector<qint32> m_rates; // highest first
};

void Run::trace(const LineSetting& setting, const std::vector<HeardChar>& chars,
                const QString& what) const {
    if (!m_trace)
        return;
    QString flags;
    for (const HeardChar& c : chars)
        flags += c.flag == Flag::Normal   ? u'.'
                 : c.flag == Flag::Frame  ? u'F'
                 : c.flag == Flag::Parity ? u'P'
                                          : u'B';
    m_trace(QStringLiteral("%1 bit/s %2 at %3 s: %4 [%5]")
                .arg(setting.rate)
                .arg(setting.framing.text())
                .arg(double(m_listener.now() - m_start) / 1e9, 0, 'f', 3)
                .arg(what, flags.left(80)));
}

Run::Heard Run::listenUntil(std::vector<HeardChar>& chars, qint32 rate, const Enough& enough) {
    // About sixteen characters at the listening rate, so that a decision waits little longer
    // than its characters take.
    const qint64 slice =
        std::clamp<qint64>(qint64(16 * 11 * 1e9 / std::max(rate, 1)), 2 * kMilli, 200 * kMilli);
    while (!enough(chars)) {
        const qint64 left = m_deadline - m_listener.now();
        if (left <= 0)
            return Heard::OutOfTime;
        const std::size_t before = chars.size();
        if (!m_listener.listen(std::min(slice, left), chars))
            return Heard::Failed;
        m_detection.charsHeard += qint64(chars.size() - before);
    }
    return Heard::Enough;
}

std::optional<SettingScore> Run::score(qint32 rate, const Framing& f, Heard& heard) {
    heard = Heard::Enough;
    if (tune({rate, f}) == 0)
        return std::nullopt;
    SettingScore s{{rate, f}, 0, 0};
    const unsigned dataMask = (1u << f.dataBits) - 1;
    auto tally = [&s, dataMask](const std::vector<HeardChar>& chars) {
        const std::size_t from = settled(chars, anyFlag);
        s.chars = int(chars.size() - from);
        s.errors = s.evenOnes = s.oddOnes = 0;
        for (std::size_t i = from; i < chars.size(); ++i) {
            if (isError(chars, i))
                ++s.errors;
            else if (chars[i].flag == Flag::Normal)
                ++(std::popcount(chars[i].value & dataMask) % 2 == 0 ? s.evenOnes : s.oddOnes);
        }
    };
    // Nearly every character flagged from the start: no need to wait out the settling (a
    // receiver finding its start bits flags a few, not all). At slow rates this saves seconds
    // per wrong framing. Such a setting is scored on all it heard.
    auto hopeless = [&s](const std::vector<HeardChar>& chars) {
        const qsizetype from = qsizetype(std::min(kSkip, chars.size()));
        const int all = int(qsizetype(chars.size()) - from);
        const int flagged = int(std::count_if(chars.begin() + from, chars.end(), anyFlag));
        if (all < 12 || flagged * 10 < all * 9)
            return false;
        s.chars = all;
        s.errors = flagged;
        return true;
    };
    std::vector<HeardChar> chars;
    bool gaveUp = false;
    heard = listenUntil(chars, rate, [&](const std::vector<HeardChar>& now) {
        tally(now);
        if (s.chars >= kScoreChars || (s.errors >= kGiveUpErrors && s.errors * 4 >= s.chars))
            return true;
        gaveUp = hopeless(now);
        return gaveUp;
    });
    if (!gaveUp)
        tally(chars);
    trace(s.setting, chars, QStringLiteral("%1 of %2 flagged").arg(s.errors).arg(s.chars));
    return s;
}

void Run::traceRuns(qint32 listening, const std::vector<HeardChar>& chars,
                    const int (&seen)[10]) const {
    if (!m_trace)
        return;
    QString runs;
    for (int n = 1; n <= 9; ++n)
        runs += QStringLiteral(" %1:%2").arg(n).arg(seen[n]);
    trace({listening, framing(8, Parity::None)}, chars, QStringLiteral("runs") + runs);
}

// The level listened at after rate i when every run filled: the first rate at most an eighth of
// it, else the lowest rate (once).
std::size_t Run::levelBelow(std::size_t i) const {
    std::size_t next = i + 1;
    while (next < m_rates.size() && m_rates[next] > m_rates[i] / 8)
        ++next;
    if (next >= m_rates.size())
        next = i + 1 < m_rates.size() ? m_rates.size() - 1 : m_rates.size();
    return next;
}

// Listens at a level for the runs of kPulseChars characters that began at an edge. A line of
// nearly all zeros (a DMX512 universe) fills most characters here: while a few runs were
// measured but not kMinRuns, listen on, up to kStarvedNanos; listened to again (patient), also
// while none was.
Run::Heard Run::listenForRuns(std::vector<HeardChar>& chars, qint32 listening, bool patient) {
    const qint64 began = m_listener.now();
    return listenUntil(chars, listening, [&](const std::vector<HeardChar>& c) {
        if (atEdges(c) < kPulseChars && c.size() < std::size_t(kPulseCharsAtMost))
            return false;
        const int runs = measuredRuns(c);
        const qint64 took = m_listener.now() - began;
        if (runs >= kMinRuns || took >= kStarvedNanos)
            return true;
        return runs == 0 && !patient;
    });
}

// 1. The bit time: at a listening rate R well above the line's, each character the receiver
// makes starts at a falling edge of the line and its low bits show how long the line stayed at
// space, in units of 1/R. The shortest such run is one bit of the line. When every run fills the
// character, the line is slower: listen at an eighth of the rate.
//
// Fills the pulse (pulseRate, pulseRun, runs, fewPulses) of the result, or leaves pulseRun 0:
// the line is slower than the lowest rate, the port runs none of them, or (with the result's end
// saying so) the port failed or the time ran out. Returns the highest rate the port ran.
qint32 Run::measurePulse(PassResult& result) {
    qint32 highest = 0;
    // The level above the current one, where every run filled, and whether it is listened to
    // again, patiently.
    std::size_t above = m_rates.size();
    bool patient = false;
    bool revisited = false;
    for (std::size_t i = 0; i < m_rates.size();) {
        const qint32 listening = tune({m_rates[i], framing(8, Parity::None)});
        if (listening == 0) {
            ++i;
            continue;
        }
        highest = std::max(highest, listening);
        std::vector<HeardChar> chars;
        const Heard heard = listenForRuns(chars, listening, patient);
        if (heard == Heard::Failed) {
            result.end = PassResult::End::PortFailed;
            return highest;
        }
        if (chars.size() < std::size_t(kMinPulseChars)) {
            result.end = PassResult::End::OutOfTime;
            return highest;
        }
        int seen[10] = {};
        countRuns(chars, seen);
        traceRuns(listening, chars, seen);
        const int shortest = shortestRun(seen);
        // Where pulses of two bits would show as runs of their own (twice the length is less
        // than a character), and the level above filled every character, runs of one length
        // have that level listened to again, patiently, for a few characters that are not all
        // zero.
        const bool oneLength = runsOfOneLength(seen) && 2 * shortest < 9;
        if (shortest < 9 && oneLength && above < m_rates.size() && !revisited) {
            revisited = patient = true;
            i = above;
            continue;
        }
        result.fewPulses = shortest < 9 && oneLength && revisited;
        if (shortest < 9) {
            result.pulseRate = listening;
            result.pulseRun = shortest;
            std::copy(std::begin(seen), std::end(seen), std::begin(result.runs));
            break;
        }
        above = patient ? m_rates.size() : i;
        patient = false;
        i = levelBelow(i);
    }
    return highest;
}

// 2. The rates that pulse allows (one sample either way: drivers round rates by a few percent)
// and whose longer pulses fit the runs too, nearest first. (That every run filled at a higher
// rate is not used: a driver that flags whole packets turns a packet with a break into zeros,
// which read as filled.)
std::vector<qint32> Run::candidateRates(PassResult& result, qint32 highest) const {
    std::vector<qint32> candidates;
    for (qint32 rate : m_rates) {
        if (std::abs(expectedRun(result.pulseRate, rate) - result.pulseRun) > 1)
            continue;
        if (rate > highest * 1.05) {
            result.fasterThanPort = true;
            continue;
        }
        candidates.push_back(rate);
    }
    // Rates whose pulses of several bits do not fit what was measured are left out: a rate
    // a few percent off can receive a line with one framing or another (250000 8N1 reads as
    // 230400 7N1 without an error), the pulses tell them apart.
    const std::size_t near = candidates.size();
    std::erase_if(candidates, [&](qint32 rate) {
        return explained(result.runs, result.pulseRate, rate) < 0.9;
    });
    result.noRateFits = near > 0 && candidates.empty();
    std::stable_sort(candidates.begin(), candidates.end(), [&](qint32 a, qint32 b) {
        return std::abs(double(result.pulseRate) / a - result.pulseRun) <
               std::abs(double(result.pulseRate) / b - result.pulseRun);
    });
    return candidates;
}

// Then the framings at each candidate rate, most common first, each score kept in the result.
// A rate that receives cleanly ends the search, but for rates near it: the others were further
// from the pulse. A line held mostly at one level shows few pulses, and a receiver a few percent
// off can read it cleanly too (250000 8N2 reads as 230400 8N1): near rates are tried, and when
// one of them receives cleanly as well the line does not tell them apart.
//
// Returns the first rate that received cleanly (0: none); a port that failed or time that ran
// out ends the search, and the result's end says so.
qint32 Run::tryRates(const std::vector<qint32>& candidates, PassResult& result) {
    const Framing order[] = {framing(8, Parity::None), framing(7, Parity::Even),
                             framing(7, Parity::Odd),  framing(8, Parity::Even),
                             framing(8, Parity::Odd),  framing(7, Parity::None)};
    qint32 cleanRate = 0;
    for (qint32 rate : candidates) {
        if (cleanRate != 0 && std::abs(rate - cleanRate) > cleanRate * kNearRate)
            continue;
        bool clean = false;
        for (const Framing& f : order) {
            Heard heard = Heard::Enough;
            const auto s = score(rate, f, heard);
            if (heard == Heard::Failed) {
                result.end = PassResult::End::PortFailed;
                return cleanRate;
            }
            if (s)
                result.scores.push_back(*s);
            clean = clean || (s && isClean(*s) && parityShown(*s));
            if (heard == Heard::OutOfTime) {
                result.end = PassResult::End::OutOfTime;
                break;
            }
        }
        if (clean && cleanRate == 0)
            cleanRate = rate;
        if (result.end == PassResult::End::OutOfTime)
            break;
    }
    return cleanRate;
}

PassResult Run::pass() {
    PassResult result;
    const qint32 highest = measurePulse(result);
    // No pulse: slower than the lowest rate, a port that runs none of them, or (its end says so)
    // a port that failed or time that ran out.
    if (result.pulseRun == 0)
        return result;
    const qint32 cleanRate = tryRates(candidateRates(result, highest), result);
    if (result.end == PassResult::End::PortFailed)
        return result;
    if (evenAndOddClean(result.scores)) {
        result.end = PassResult::End::AllClean;
        return result;
    }
    pickBest(result, cleanRate);
    if (result.best && result.rival) {
        result.end = PassResult::End::RatesAlike;
        return result;
    }
    if (result.best)
        result.end = PassResult::End::Found;
    else if (result.end != PassResult::End::OutOfTime)
        result.end = PassResult::End::NoClean;
    return result;
}

// A 16550 that was set in the middle of a character can stay misframed for a few dozen
// characters, showing frame errors the line does not have: one stop bit is said only when a
// second listen, the receiver set afresh, shows a frame error too. Nothing when the port failed;
// nothing counted when it cannot run the rate.
std::optional<StopCount> Run::countStops(qint32 rate, const Framing& longer) {
    StopCount count;
    for (int round = 0; round < 2; ++round) {
        if (tune({rate, longer}) == 0)
            return StopCount{};
        std::vector<HeardChar> chars;
        const Heard heard = listenUntil(chars, rate, [&](const auto& now) {
            count = stopCount(now);
            // A line that stopped fitting (its parity failing on every character) ends it too.
            return count.frames > 0 || count.usable >= kStopChars ||
                   now.size() >= 4 * std::size_t(kScoreChars);
        });
        count = stopCount(chars);
        trace({rate, longer}, chars,
              QStringLiteral("%1 frame errors in %2").arg(count.frames).arg(count.usable));
        if (heard == Heard::Failed)
            return std::nullopt;
        if (count.frames == 0)
            break;
    }
    return count;
}

PassResult::End Run::stopBits(SettingScore& found) {
    Framing& f = found.setting.framing;
    f.stopBits = 1;
    m_detection.stopBitsKnown = false;
    m_detection.stopBitsOrPause = false;
    const std::optional<Framing> longer = longerFraming(f);
    if (!longer)
        return PassResult::End::Found;
    const std::optional<StopCount> count = countStops(found.setting.rate, *longer);
    if (!count)
        return PassResult::End::PortFailed;
    if (count->frames > 0) {
        m_detection.stopBitsKnown = true;
    } else if (count->usable >= kStopChars) {
        f.stopBits = 2;
        m_detection.stopBitsKnown = true;
        m_detection.stopBitsOrPause = true;
    }
    return PassResult::End::Found;
}

std::optional<SettingScore> Run::confirm(const SettingScore& found) {
    Heard heard = Heard::Enough;
    const auto s = score(found.setting.rate, found.setting.framing, heard);
    // Enough means a full clean count or an early give-up on errors; either one decides.
    if (!s || heard != Heard::Enough)
        return std::nullopt;
    return s;
}

// The best other setting: the fewest flagged, the higher rank on a tie. The 8-bit reading of a
// line with 7 data bits and parity receives it as cleanly (its top bit is the parity bit): it is
// the runner-up then, and said to read the same, as it does.
void pickRunnerUp(const PassResult& pass, Detection& detection) {
    const SettingScore& best = *pass.best;
    for (const SettingScore& s : pass.scores) {
        if (s.setting == best.setting)
            continue;
        if (s.setting.rate == best.setting.rate &&
            s.setting.framing.dataBits == best.setting.framing.dataBits &&
            s.setting.framing.parity == best.setting.framing.parity)
            continue;
        const auto& r = detection.runnerUp;
        if (!r || s.errorRate() < r->errorRate() ||
            (s.errorRate() == r->errorRate() && rank(s.setting.framing) > rank(r->setting.framing)))
            detection.runnerUp = s;
    }
    detection.runnerUpAsGood = detection.runnerUp && isClean(*detection.runnerUp);
}

QString settingText(const LineSetting& s) {
    return QStringLiteral("%1 bit/s %2").arg(s.rate).arg(s.framing.text());
}

// Why the found setting is given over a runner-up that read as cleanly.
QString asGoodText(const LineSetting& found, const LineSetting& other) {
    QString text = QStringLiteral(": the line reads the same at both");
    if (found.rate == other.rate && found.framing.parity != Parity::None &&
        other.framing.parity == Parity::None)
        text += QStringLiteral("; %1 is given, as its parity bit held on every character")
                    .arg(found.framing.text());
    return text;
}

QString seconds(qint64 nanos) {
    return QString::number(double(nanos) / 1e9, 'f', 2) + QStringLiteral(" s");
}

// The verdict of a pass that found nothing to give, its findings kept in the detection.
Detection::Verdict endOf(const PassResult& pass, Detection& detection) {
    detection.fasterThanPort = detection.fasterThanPort || pass.fasterThanPort;
    detection.noRateFits = detection.noRateFits || pass.noRateFits;
    switch (pass.end) {
    case PassResult::End::PortFailed:
        return Detection::Verdict::PortFailed;
    case PassResult::End::AllClean:
        detection.everyClean = true;
        return Detection::Verdict::CannotTell;
    case PassResult::End::RatesAlike:
        detection.alike = {*pass.best, *pass.rival};
        return Detection::Verdict::CannotTell;
    case PassResult::End::OutOfTime:
        return Detection::Verdict::NotEnoughTraffic;
    default:
        detection.fewPulses = pass.fewPulses;
        return pass.fewPulses ? Detection::Verdict::CannotTell : Detection::Verdict::NoCleanSetting;
    }
}

// A pass that finds a setting: its stop bits, then one more listen at it. Errors there after the
// clean stretch mean the line changed while it was listened to. False when the port failed.
bool settle(Run& run, PassResult& pass, bool& changed) {
    SettingScore found = *pass.best;
    if (run.stopBits(found) == PassResult::End::PortFailed)
        return false;
    pass.best = found;
    const auto again = run.confirm(found);
    changed = again && again->errorRate() > kChangedRate;
    // The errors at the found setting are those of this last listen, at the exact setting.
    if (again && !changed)
        pass.best = *again;
    return true;
}

// A setting found is given only when its last listen, the confirm, was clean too: one that
// flagged more than a few there (but not so many that the line changed) is no answer.
Detection::Verdict foundIt(const SettingScore& s, Detection& detection) {
    if (s.errorRate() > kCleanRate) {
        detection.found.reset();
        detection.unconfirmed = s;
        return Detection::Verdict::NoCleanSetting;
    }
    detection.found = s;
    return Detection::Verdict::Found;
}

// The first pass found a setting: it is given when the confirm finds the line unchanged, or when
// a second pass finds the same setting again; otherwise the line changed.
Detection::Verdict settleFirst(Run& run, PassResult& first, Detection& detection) {
    pickRunnerUp(first, detection);
    bool changed = false;
    if (!settle(run, first, changed))
        return Detection::Verdict::PortFailed;
    detection.found = first.best;
    if (!changed)
        return foundIt(*first.best, detection);
    PassResult second = run.pass();
    if (second.end == PassResult::End::AllClean || second.end == PassResult::End::RatesAlike)
        return endOf(second, detection);
    if (second.end == PassResult::End::Found) {
        bool again = false;
        settle(run, second, again);
        if (second.best->setting == first.best->setting)
            return foundIt(*second.best, detection);
        detection.late = second.best;
    }
    return Detection::Verdict::Changed;
}

// Traffic, but nothing fitted. A line that changed its rate after the pulse was measured looks
// like that: try once more, and compare what the second pass finds with the first pulse.
Detection::Verdict passAgain(Run& run, const PassResult& first, Detection& detection) {
    PassResult second = run.pass();
    if (second.end != PassResult::End::Found) {
        detection.fasterThanPort = first.fasterThanPort;
        return endOf(second.end == PassResult::End::OutOfTime ? first : second, detection);
    }
    pickRunnerUp(second, detection);
    bool changed = false;
    if (!settle(run, second, changed))
        return Detection::Verdict::PortFailed;
    const bool pulseDisagrees =
        first.pulseRun > 0 &&
        std::abs(expectedRun(first.pulseRate, second.best->setting.rate) - first.pulseRun) > 1;
    if (pulseDisagrees || changed) {
        detection.late = second.best;
        return Detection::Verdict::Changed;
    }
    return foundIt(*second.best, detection);
}

QString scoreText(const SettingScore& s) {
    return QStringLiteral("%1 of %2 characters flagged").arg(s.errors).arg(s.chars);
}

void describeFound(const Detection& d, QStringList& lines) {
    const SettingScore& s = *d.found;
    lines << QStringLiteral("%1 (%2)").arg(settingText(s.setting), scoreText(s));
    if (d.runnerUp) {
        lines << QStringLiteral("runner-up %1 (%2)%3")
                     .arg(settingText(d.runnerUp->setting), scoreText(*d.runnerUp),
                          d.runnerUpAsGood ? asGoodText(s.setting, d.runnerUp->setting)
                                           : QString());
    }
    const Framing& f = s.setting.framing;
    if (!d.stopBitsKnown && f.dataBits == 8 && f.parity != Framing::Parity::None)
        lines << QStringLiteral("stop bits: cannot be told with 8 data bits and parity; "
                                "1 receives both");
    else if (!d.stopBitsKnown)
        lines << QStringLiteral("stop bits: not told (too few characters); 1 receives both");
    else if (d.stopBitsOrPause)
        lines << QStringLiteral("stop bits: 2, or 1 with a pause after every character "
                                "(the line looks the same)");
}

void describeNoCleanSetting(const Detection& d, QStringList& lines) {
    lines << QStringLiteral("no rate and framing receives this line without errors");
    if (d.unconfirmed)
        lines << QStringLiteral("%1 received cleanly at first, then flagged %2")
                     .arg(settingText(d.unconfirmed->setting), scoreText(*d.unconfirmed));
    if (d.fasterThanPort)
        lines << QStringLiteral("the line may be faster than the port's highest rate");
    if (d.noRateFits)
        lines << QStringLiteral("its pulses fit none of the rates looked for: name its rate "
                                "with --rates");
}

void describeChanged(const Detection& d, QStringList& lines) {
    lines << QStringLiteral("the line changed its setting while it was listened to");
    if (d.found)
        lines << QStringLiteral("first %1").arg(settingText(d.found->setting));
    if (d.late)
        lines
            << QStringLiteral("now %1 (%2)").arg(settingText(d.late->setting), scoreText(*d.late));
    else
        lines << QStringLiteral("what it runs now was not found");
}

void describeCannotTell(const Detection& d, QStringList& lines) {
    if (d.alike.size() == 2) {
        lines << QStringLiteral("cannot tell: the line reads cleanly at %1 (%2) and at %3 (%4)")
                     .arg(settingText(d.alike[0].setting), scoreText(d.alike[0]),
                          settingText(d.alike[1].setting), scoreText(d.alike[1]));
        lines << QStringLiteral("its pulses do not tell the rates apart: too few of its "
                                "characters have bits of both levels (mostly zeros?)");
        return;
    }
    if (d.fewPulses) {
        lines << QStringLiteral("cannot tell: nearly all of the line's characters are alike "
                                "(zeros?), and they show no pulse that gives its bit time");
        return;
    }
    lines << (d.everyClean ? QStringLiteral("cannot tell: every setting tried received without "
                                            "errors, even and odd parity alike")
                           : QStringLiteral("cannot tell"));
    if (d.pseudoTerminal)
        lines << QStringLiteral("the port is a pseudo-terminal: no UART receives the line, so "
                                "no rate or framing applies");
    else
        lines << QStringLiteral("the port's driver reports no receive errors (parity, framing), "
                                "which detection needs");
}

} // namespace

const std::vector<qint32>& commonRates() {
    static const std::vector<qint32> rates = {300,   600,   1200,   2400,   4800,   9600,  19200,
                                              38400, 57600, 115200, 230400, 460800, 921600};
    return rates;
}

Detection detect(Listener& listener, const DetectOptions& options) {
    Detection detection;
    const qint64 start = listener.now();
    Run run(listener, options, detection);
    PassResult first = run.pass();
    Detection::Verdict verdict = Detection::Verdict::NoCleanSetting;
    if (first.end == PassResult::End::Found)
        verdict = settleFirst(run, first, detection);
    else if (first.end != PassResult::End::NoClean || !run.timeLeft())
        verdict = endOf(first, detection);
    else
        verdict = passAgain(run, first, detection);
    detection.pseudoTerminal = listener.pseudoTerminal();
    // On a pseudo-terminal no setting can be told, whatever the traffic made of it.
    if (detection.pseudoTerminal && verdict == Detection::Verdict::NoCleanSetting)
        verdict = Detection::Verdict::CannotTell;
    detection.verdict = verdict;
    detection.nanos = listener.now() - start;
    return detection;
}

QString describe(const Detection& d) {
    QStringList lines;
    switch (d.verdict) {
    case Detection::Verdict::Found:
        describeFound(d, lines);
        break;
    case Detection::Verdict::NotEnoughTraffic:
        lines << QStringLiteral("not enough traffic (%1 characters heard)").arg(d.charsHeard);
        if (d.pseudoTerminal)
            lines << QStringLiteral("the port is a pseudo-terminal: no UART receives a line there, "
                                    "so its traffic could not tell a rate or framing either");
        break;
    case Detection::Verdict::NoCleanSetting:
        describeNoCleanSetting(d, lines);
        break;
    case Detection::Verdict::Changed:
        describeChanged(d, lines);
        break;
    case Detection::Verdict::PortFailed:
        lines << QStringLiteral("the port failed: %1").arg(d.portMessage);
        break;
    case Detection::Verdict::CannotTell:
        describeCannotTell(d, lines);
        break;
    }
    lines << QStringLiteral("%1 characters heard in %2, %3 settings tried")
                 .arg(d.charsHeard)
                 .arg(seconds(d.nanos))
                 .arg(d.settingsTried);
    return lines.join(u'\n');
}

} // namespace detect
