// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recordercore/Framing.h"

#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>
#include <vector>

// Finding a line's rate and framing from what a receiver makes of it, without ever sending.
//
// The detector works against a Listener: a port it can set to a rate and framing and listen on
// for a while. It first measures the line's shortest space pulse (its bit time) by listening far
// faster than the line runs, then tries the framings at the rates that pulse allows and scores
// them by the errors the receiver flags, and last tells one stop bit from two by listening with
// one bit more than the found framing. See docs/DESIGN.md, "Finding a line's settings".
namespace detect {

// One character as a receiver reported it.
struct HeardChar {
    enum class Flag : quint8 { Normal, Frame, Parity, Break };
    quint8 value = 0;
    Flag flag = Flag::Normal;
    friend bool operator==(const HeardChar&, const HeardChar&) = default;
};

struct LineSetting {
    qint32 rate = 0;
    recorder::Framing framing;
    friend bool operator==(const LineSetting&, const LineSetting&) = default;
};

// A port the detector listens on. Setting it never sends anything.
class Listener {
public:
    virtual ~Listener() = default;
    // Sets the port's receiver to a rate and framing and drops what it heard before. Returns the
    // rate the port runs at, 0 when it cannot run near that rate.
    virtual qint32 set(const LineSetting& setting) = 0;
    // Listens for up to `nanos` (less only when the port fails) and appends what was received.
    // False when the port failed.
    virtual bool listen(qint64 nanos, std::vector<HeardChar>& out) = 0;
    // The listener's clock in nanoseconds: line time for a model, the monotonic clock for a port.
    virtual qint64 now() const = 0;
    // Whether the port is a pseudo-terminal: no UART stands behind it, nothing is ever flagged.
    virtual bool pseudoTerminal() const { return false; }
};

// The rates a line is looked for at, lowest first.
const std::vector<qint32>& commonRates();

struct DetectOptions {
    std::vector<qint32> extraRates; // beyond commonRates()
    qint64 timeoutNanos = 30'000'000'000;
    // Told each setting tried and what it heard, for a closer look (--verbose).
    std::function<void(const QString&)> trace;
};

// How one setting scored: characters received (the first few after setting the port are not
// counted, a receiver set in the middle of a character misreads them) and those flagged.
struct SettingScore {
    LineSetting setting;
    int chars = 0;
    int errors = 0;
    // Of the scored characters received clean, those whose data bits hold an even and an odd
    // number of ones: a parity bit proves itself only where both kinds came.
    int evenOnes = 0;
    int oddOnes = 0;
    double errorRate() const { return chars > 0 ? double(errors) / chars : 1.0; }
};

struct Detection {
    enum class Verdict {
        Found,            // setting is what the line runs
        NotEnoughTraffic, // the line was (nearly) quiet
        NoCleanSetting,   // traffic, but no rate and framing received it without errors
        Changed,          // the line changed its setting while it was listened to
        PortFailed,       // the port could not be opened or went away
        // Every setting tried received equally cleanly, even and odd parity alike, which no
        // receiver that checks the line does: nothing can be told (a pseudo-terminal, or a
        // driver that reports no receive errors). Or (alike) two near rates both received
        // cleanly and the line's pulses did not tell them apart, or (fewPulses) its characters
        // were nearly all alike and showed no bit time.
        CannotTell
    };
    Verdict verdict = Verdict::NotEnoughTraffic;
    // Found: the setting; Changed: the setting found first, if one was.
    std::optional<SettingScore> found;
    // Changed: the setting the line runs at the end, if it was found.
    std::optional<SettingScore> late;
    // NoCleanSetting: a setting that received cleanly, but flagged more than a few characters
    // when it was listened to again.
    std::optional<SettingScore> unconfirmed;
    // The best other setting tried, and whether it received as cleanly (the line reads the same
    // at both: the bytes happen to fit either).
    std::optional<SettingScore> runnerUp;
    bool runnerUpAsGood = false;
    // Whether the stop bits were told from the line; if not, 1 is given, which receives both.
    bool stopBitsKnown = false;
    // Two stop bits were found, but one stop bit and a pause after every character look alike.
    bool stopBitsOrPause = false;
    // The port's highest rate was below the line's (nothing fits that the port can run).
    bool fasterThanPort = false;
    // The line's pulses fit none of the rates looked for (an uncommon rate not named).
    bool noRateFits = false;
    // CannotTell: even and odd parity both received cleanly.
    bool everyClean = false;
    // CannotTell: the clean settings at two near rates, when that was why.
    std::vector<SettingScore> alike;
    // CannotTell: the line's characters were nearly all alike (zeros): no pulse gave its bit
    // time, and no setting received it.
    bool fewPulses = false;
    // The port is a pseudo-terminal (said with CannotTell and NotEnoughTraffic).
    bool pseudoTerminal = false;
    int settingsTried = 0;
    qint64 charsHeard = 0;
    qint64 nanos = 0; // time taken
    QString portMessage;
};

Detection detect(Listener& listener, const DetectOptions& options = {});

// A few lines for a person: the verdict, how sure, what could not be told.
QString describe(const Detection& detection);

} // namespace detect
