// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/Options.h"
#include "frames/Framer.h"
#include "recordercore/Framing.h"
#include "recordercore/Ring.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

// The command line of quorvane-record, and its answers to Wireshark as an extcap.
namespace recorder {

inline constexpr int32_t kDefaultBaud = 9600;
// How long --detect listens at most, unless --timeout says otherwise.
inline constexpr double kDefaultDetectSeconds = 30;
// The one interface the program offers Wireshark.
inline constexpr const char* kExtcapInterface = "quorvane";
// The value of a port selector that records nothing on that port.
inline constexpr const char* kNoPortName = "none";
// The value of --protocol that names no protocol (Wireshark's selector offers it).
inline constexpr const char* kNoProtocolName = "none";
// The longest silence --frame-gap takes, in milliseconds.
inline constexpr double kMaxFrameGapMs = 10000;

struct PortRequest {
    QString name; // a device path, or a name as the window lists it
    int32_t baud = kDefaultBaud;
    Framing framing;
};

// Records one frame each instead of one read each: cut where the line was silent, or by a
// protocol's rules with the silences as hints.
struct FrameRequest {
    bool on = false;
    frames::Protocol protocol = frames::Protocol::None;
    int64_t gapMicros = 0; // the silence that ends a frame; 0: the protocol's own on the line
};

struct RecordRequest {
    std::optional<PortRequest> port1; // J4, the RxD direction
    std::optional<PortRequest> port2; // J5, the TxD direction
    QString output;                   // "-" is standard output
    RingPolicy ring;
    double durationSeconds = 0; // 0: until stopped
    bool quiet = false;
    // Recordings are made owner-only (0600); with --group-read the group may read them (0640).
    bool groupRead = false;
    bool extcap = false; // capturing for Wireshark into its FIFO
    FrameRequest frames;
};
struct ShowHelp {};
struct ShowVersion {};
struct ExtcapQuery {
    enum class What { Interfaces, Dlts, Config };
    What what = What::Interfaces;
};
struct UsageError {
    QString message;
};
using ParsedArguments = std::variant<RecordRequest, ShowHelp, ShowVersion, ExtcapQuery, UsageError>;

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1; // a port or the output failed
inline constexpr int kExitUsage = 2;

// The program's two modes: recording, and finding a line's settings (--detect). An option
// belongs to one of them or to both.
enum Mode : unsigned { kRecording = 1, kDetection = 2 };

// What the options store while a command line is read, in either mode.
struct CommandLine {
    std::optional<QString> ports[2]; // --j4, --j5; "none" and an empty name give no port
    std::optional<int32_t> baud, portBaud[2];
    std::optional<Framing> framing, portFraming[2];
    QString output; // -w
    std::optional<QString> fifo;
    RingPolicy ring;
    bool maxFilesGiven = false;
    double durationSeconds = 0;
    bool quiet = false;
    bool groupRead = false;
    bool showHelp = false;
    bool showVersion = false;
    // --frames, --frame-gap, --protocol ("none": Protocol::None)
    bool frames = false;
    std::optional<int64_t> frameGapMicros;
    std::optional<frames::Protocol> protocol;
    // Wireshark's calls.
    std::optional<QString> extcapInterface;
    bool listInterfaces = false, listDlts = false, listConfig = false, capture = false;
    // --detect
    std::vector<int32_t> extraRates;
    std::optional<double> timeoutSeconds;
    bool verbose = false;
};

// The options of quorvane-record in both modes, one row each, storing into `into`, in the order
// --help lists them.
cli::Options optionTable(CommandLine& into);

// The parts of --help that list the options (cli::Option::section).
enum HelpSection : int { kPortsHelp = 1, kOutputHelp, kDetectHelp, kExtcapHelp, kFramesHelp };

// Reads the arguments after the program name.
ParsedArguments parseArguments(const QStringList& arguments);

// Whether two port names of the command line name one device (a link to it, a second node):
// names as the recorder opens them, a name with a slash a path (relative to the working
// folder), any other a device in /dev. Names that do not exist are compared as paths.
bool samePort(const QString& one, const QString& other);

QString helpText();

// The extcap answers: the interface list (with the program's version), its link type, and the
// options Wireshark shows, the port selectors listing `portNames` after "none".
QString extcapInterfaces(const QString& version);
QString extcapDlts();
QString extcapConfig(const QStringList& portNames);

} // namespace recorder
