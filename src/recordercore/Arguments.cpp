// SPDX-License-Identifier: GPL-3.0-or-later
#include "recordercore/Arguments.h"

#include "seams/OutputFile.h"
#include "seams/SerialPort.h"
#include "stream/RtacPcap.h"

#include <QFileInfo>
#include <cmath>

namespace recorder {

namespace {

// Where --help starts the text of an option.
constexpr int kHelpColumn = 23;

const QStringList kFramings = {QStringLiteral("8N1"), QStringLiteral("8E1"), QStringLiteral("8O1"),
                               QStringLiteral("7E1"), QStringLiteral("7O1"), QStringLiteral("8N2")};

// Accepts only a whole decimal number from 1 to SerialPort::kFastestRate; toLongLong fails on "",
// "9600.5" or "9600 baud", so each of these gives nullopt, as does "0".
std::optional<int32_t> parseRate(const QString& text) {
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < 1 || value > SerialPort::kFastestRate)
        return std::nullopt;
    return int32_t(value);
}

// A size in bytes, with an optional k, M or G (powers of 1000, as dumpcap counts).
std::optional<int64_t> parseSize(const QString& text) {
    // Works on a copy so the unit letter can be chopped off before the digits are read.
    QString digits = text;
    int64_t unit = 1;
    if (!digits.isEmpty()) {
        // Lower-cased, so "10K", "10M" and "10G" work as well as "10k", "10m" and "10g"; any other
        // last character stays part of the digits and makes toLongLong fail.
        const QChar last = digits.back().toLower();
        if (last == u'k' || last == u'm' || last == u'g') {
            unit = last == u'k' ? 1000 : last == u'm' ? 1000000 : 1000000000;
            // For "10M", digits becomes "10" and unit 1000000. "M" alone leaves an empty string,
            // which toLongLong rejects.
            digits.chop(1);
        }
    }
    bool ok = false;
    const qlonglong value = digits.toLongLong(&ok);
    // Capping the count at 2^50 / unit keeps value * unit at no more than 2^50 bytes, so the
    // product cannot overflow. With G the cap is 1125899906842624 / 1000000000 = 1125899 by
    // integer division.
    if (!ok || value < 1 || value > (int64_t(1) << 50) / unit)
        return std::nullopt;
    // "10M" gives 10 * 1000000 = 10000000 bytes.
    return value * unit;
}

// Seconds as a double, so "1.5" and "1e3" are taken. NaN, infinities, zero, negatives and anything
// above 1e9 are refused. --max-time and --duration share this check, and --max-time adds its own
// lower bound.
std::optional<double> parseSeconds(const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0 || value > 1e9)
        return std::nullopt;
    return value;
}

// The message for a value an option does not take.
QString unusable(const QString& option, const QString& value, const QString& what) {
    // Every apply function returns an empty QString when the value was taken; a non-empty one such
    // as this is the error that parseArguments turns into a UsageError.
    return QStringLiteral("%1: %2 is not %3").arg(option, platform::quoted(value), what);
}

// What the options Wireshark adds to its calls do: nothing.
QString ignore(const QString&) {
    // Returns the empty string, so the option and any value it takes are accepted and dropped.
    return {};
}

// The row of an option whose value is kept as given.
cli::Option text(const QString& name, const QString& argument, const QString& help,
                 std::optional<QString>& into, int section) {
    // The apply lambda keeps a reference to a field of the CommandLine, so the row must not be
    // applied after that CommandLine is gone. A repeated option overwrites, so the last value
    // wins.
    return {.name = name,
            .argument = argument,
            .help = help,
            .apply =
                [&into](const QString& value) {
                    // Taken verbatim, with no check; an empty value is stored as given.
                    into = value;
                    return QString();
                },
            .section = section};
}

// Index 0 is the J4 row and any other index the J5 row; each writes only its own slot of
// into.ports.
cli::Option port(int index, const QString& help, CommandLine& into) {
    return {.name = index == 0 ? QStringLiteral("--j4") : QStringLiteral("--j5"),
            .argument = QStringLiteral("PORT"),
            .help = help,
            .apply =
                [&port = into.ports[index]](const QString& value) {
                    if (value.isEmpty() || value == QLatin1String(kNoPortName))
                        port.reset();
                    else
                        port = value;
                    return QString();
                },
            .section = kPortsHelp,
            .modes = kRecording | kDetection};
}

// One builder serves --baud, --baud1 and --baud2. The name is captured by value so the error
// message names the option that was actually given.
cli::Option rate(const QString& name, const QString& help, std::optional<int32_t>& into) {
    return {.name = name,
            .argument = QStringLiteral("N"),
            .help = help,
            .apply =
                [&into, name](const QString& value) {
                    // Only parseRate decides validity here; the options are stored, not combined,
                    // and finish picks each port's rate later.
                    const auto rate = parseRate(value);
                    if (!rate)
                        return unusable(name, value,
                                        QStringLiteral("a bit rate (a whole number from 1 to %1)")
                                            .arg(SerialPort::kFastestRate));
                    into = *rate;
                    return QString();
                },
            .section = kPortsHelp};
}

// The same pattern as rate(). parseFraming decides what is accepted, and kFramings only supplies
// the examples in the message.
cli::Option framing(const QString& name, const QString& help, std::optional<Framing>& into) {
    return {.name = name,
            .argument = QStringLiteral("F"),
            .help = help,
            .apply =
                [&into, name](const QString& value) {
                    // A failed parse leaves into unchanged, because the error is returned before
                    // the assignment.
                    const auto framing = parseFraming(value);
                    if (!framing)
                        return unusable(name, value,
                                        QStringLiteral("a framing (%1, ...: data bits 5-8, parity "
                                                       "N, E or O, stop bits 1 or 2)")
                                            .arg(kFramings.join(QStringLiteral(", "))));
                    into = *framing;
                    return QString();
                },
            .section = kPortsHelp};
}

// The ports, their rates and framings.
cli::Options portRows(CommandLine& into) {
    // A copy is made, so appending " (default)" for the help text leaves kFramings itself
    // unmarked; extcapConfig relies on comparing against its plain first entry.
    QStringList framings = kFramings;
    framings.first() += QStringLiteral(" (default)");
    return {
        port(0, QStringLiteral("port 1 (J4): a device path or a name as the window lists it"),
             into),
        port(1, QStringLiteral("port 2 (J5)"), into),
        rate(QStringLiteral("--baud"),
             QStringLiteral("bit rate of both ports (default %1)").arg(kDefaultBaud), into.baud),
        rate(QStringLiteral("--baud1"), {}, into.portBaud[0]),
        rate(QStringLiteral("--baud2"), QStringLiteral("bit rate of port 1 or port 2 alone"),
             into.portBaud[1]),
        framing(QStringLiteral("--framing"),
                framings.join(QStringLiteral(", ")) + QStringLiteral(", ..."), into.framing),
        framing(QStringLiteral("--framing1"), {}, into.portFraming[0]),
        framing(QStringLiteral("--framing2"), QStringLiteral("framing of one port"),
                into.portFraming[1]),
    };
}

// The output, the ring of files, and how the program runs.
cli::Options outputRows(CommandLine& into) {
    // This mask is given only to --help here, so it is listed for both recording and detection;
    // the other rows keep whatever mode cli::Option gives by default.
    const unsigned both = kRecording | kDetection;
    return {
        {.name = QStringLiteral("-w"),
         .argument = QStringLiteral("FILE"),
         .help = QStringLiteral("the pcap file; - for standard output; a FIFO is written as a\n"
                                "stream"),
         .apply =
             [&into](const QString& value) {
                 // "-" is kept as text; finish is what treats it as standard output when it
                 // refuses a ring on a stream.
                 into.output = value;
                 return QString();
             },
         .section = kOutputHelp},
        {.name = QStringLiteral("--max-size"),
         .argument = QStringLiteral("SIZE"),
         .help = QStringLiteral("start a new file at this size (bytes, or with k, M, G)"),
         .apply =
             [&into](const QString& value) {
                 // Both unit-less byte counts and k/M/G sizes arrive here; "0", "-5" or "5T" all
                 // give the same message.
                 const auto size = parseSize(value);
                 if (!size)
                     return unusable(QStringLiteral("--max-size"), value,
                                     QStringLiteral("a size (bytes, or a number with k, M or G)"));
                 into.ring.maxBytes = *size;
                 return QString();
             },
         .section = kOutputHelp},
        {.name = QStringLiteral("--max-time"),
         .argument = QStringLiteral("S"),
         .help = QStringLiteral("start a new file after S seconds"),
         .apply =
             [&into](const QString& value) {
                 const auto seconds = parseSeconds(value);
                 // parseSeconds already refuses 0 and below, and this also refuses 0 < S < 1, so
                 // at least one second per file.
                 if (!seconds || *seconds < 1)
                     return unusable(QStringLiteral("--max-time"), value,
                                     QStringLiteral("a number of seconds (1 or more)"));
                 // Fractions round up, so "--max-time 1.2" becomes 2 seconds and "--max-time 60"
                 // stays 60.
                 into.ring.maxSeconds = int64_t(std::ceil(*seconds));
                 return QString();
             },
         .section = kOutputHelp},
        {.name = QStringLiteral("--max-files"),
         .argument = QStringLiteral("N"),
         .help = QStringLiteral("keep only the N newest files\n"
                                "(ring files are named FILE_00001_YYYYmmddHHMMSS.pcap)"),
         .apply =
             [&into](const QString& value) {
                 bool ok = false;
                 // toInt refuses non-numbers and values outside int's range, and the check below
                 // refuses 0 and negatives.
                 const int files = value.toInt(&ok);
                 if (!ok || files < 1)
                     return unusable(QStringLiteral("--max-files"), value,
                                     QStringLiteral("a number of files (1 or more)"));
                 into.ring.maxFiles = files;
                 // Recorded apart from the count, because finish must know the option was given in
                 // order to refuse it without --max-size or --max-time.
                 into.maxFilesGiven = true;
                 return QString();
             },
         .section = kOutputHelp},
        {.name = QStringLiteral("--group-read"),
         .help = QStringLiteral("let the file's group read the recording (mode 0640);\n"
                                "otherwise only its owner may (0600)"),
         .apply = cli::setFlag(into.groupRead),
         .section = kOutputHelp},
        {.name = QStringLiteral("--duration"),
         .argument = QStringLiteral("S"),
         .help = QStringLiteral("stop after S seconds (otherwise at Ctrl+C or SIGTERM)"),
         .apply =
             [&into](const QString& value) {
                 // Unlike --max-time, fractions are kept as they are: "--duration 0.5" is half a
                 // second.
                 const auto seconds = parseSeconds(value);
                 if (!seconds)
                     return unusable(QStringLiteral("--duration"), value,
                                     QStringLiteral("a number of seconds"));
                 into.durationSeconds = *seconds;
                 return QString();
             },
         .section = kOutputHelp},
        {.name = QStringLiteral("--quiet"),
         .alias = QStringLiteral("-q"),
         .help = QStringLiteral("no status line on the terminal"),
         .apply = cli::setFlag(into.quiet),
         .section = kOutputHelp},
        {.name = QStringLiteral("--help"),
         .alias = QStringLiteral("-h"),
         .help = QStringLiteral("this text"),
         .apply = cli::setFlag(into.showHelp),
         .section = kOutputHelp,
         .ends = true,
         .modes = both},
        {.name = QStringLiteral("--version"),
         .help = QStringLiteral("the program's version"),
         .apply = cli::setFlag(into.showVersion),
         .section = kOutputHelp,
         .ends = true},
    };
}

// Messages, not chunks: one frame per record.
cli::Options frameRows(CommandLine& into) {
    // Joined once, then used in both the --protocol help and its error message so that the two
    // list the same names.
    const QString names = frames::protocolNames().join(QStringLiteral(", "));
    return {
        {.name = QStringLiteral("--frames"),
         .help = QStringLiteral("one frame per record: each direction's bytes cut where the\n"
                                "line was silent (3.5 character times, 1.75 ms above\n"
                                "19200 bit/s); the adapter's latency is lowered while\n"
                                "recording and put back at the end"),
         .apply = cli::setFlag(into.frames),
         .section = kFramesHelp},
        {.name = QStringLiteral("--frame-gap"),
         .argument = QStringLiteral("MS"),
         .help = QStringLiteral("the silence that ends a frame, in milliseconds (1.75 ...);\n"
                                "implies --frames"),
         .apply =
             [&into](const QString& value) {
                 // Milliseconds become rounded microseconds: "1.75" gives 1750. A value above 0
                 // that rounds to nothing, such as "0.0004" giving llround(0.4) = 0, is refused by
                 // the micros < 1 test.
                 bool ok = false;
                 const double ms = value.toDouble(&ok);
                 // NaN, infinities, zero, negatives and anything above kMaxFrameGapMs fall to 0
                 // before rounding, so one test below covers every refusal.
                 const int64_t micros = ok && std::isfinite(ms) && ms <= kMaxFrameGapMs && ms > 0
                                            ? int64_t(std::llround(ms * 1000))
                                            : 0;
                 if (micros < 1)
                     return unusable(QStringLiteral("--frame-gap"), value,
                                     QStringLiteral("a silence in milliseconds (more than 0, at "
                                                    "most %1; 1.75 for 1750 microseconds)")
                                         .arg(kMaxFrameGapMs));
                 // Storing a gap is by itself enough for finish to turn frames on.
                 into.frameGapMicros = int64_t(micros);
                 return QString();
             },
         .section = kFramesHelp},
        {.name = QStringLiteral("--protocol"),
         .argument = QStringLiteral("P"),
         .help = QStringLiteral("frames found by the protocol's own rules, the silences as\n"
                                "hints: %1 (or %2); implies --frames")
                     .arg(names, QLatin1String(kNoProtocolName)),
         .apply =
             [&into, names](const QString& value) {
                 // kNoProtocolName stores Protocol::None. finish reads a missing protocol as None
                 // too, so "--protocol" with that name neither turns frames on nor off.
                 if (value == QLatin1String(kNoProtocolName)) {
                     into.protocol = frames::Protocol::None;
                     return QString();
                 }
                 // Any name protocolNamed does not know, including an empty value, gets the error
                 // that lists the accepted names.
                 const std::optional<frames::Protocol> protocol = frames::protocolNamed(value);
                 if (!protocol)
                     return unusable(QStringLiteral("--protocol"), value,
                                     QStringLiteral("a protocol (%1, or %2)")
                                         .arg(names, QLatin1String(kNoProtocolName)));
                 into.protocol = *protocol;
                 return QString();
             },
         .section = kFramesHelp},
    };
}

// Finding a line's settings.
cli::Options detectionRows(CommandLine& into) {
    return {
        // The mode itself: reading in this mode is what it asks for.
        {.name = QStringLiteral("--detect"),
         .help = QStringLiteral("listen (never sending) and print each port's rate and\n"
                                "framing, how sure that is, and the command line that\n"
                                "records with it"),
         .apply = ignore,
         .section = kDetectHelp,
         .modes = kDetection},
        {.name = QStringLiteral("--rates"),
         .argument = QStringLiteral("N,N,..."),
         .help = QStringLiteral("rates to look for beyond the common ones (300 to 921600)"),
         .apply =
             [&into](const QString& value) {
                 // Empty parts are skipped and each part is trimmed, so "9600, 14400,,250000" adds
                 // three rates. A repeated --rates appends to the list instead of replacing it.
                 for (const QString& part : value.split(u',', Qt::SkipEmptyParts)) {
                     bool ok = false;
                     const qlonglong rate = part.trimmed().toLongLong(&ok);
                     // The same bounds as parseRate, written out here because each part is checked
                     // on its own.
                     if (!ok || rate < 1 || rate > SerialPort::kFastestRate)
                         return QStringLiteral("--rates: %1 is not a bit rate (a whole number "
                                               "from 1 to %2)")
                             .arg(platform::quoted(part))
                             .arg(SerialPort::kFastestRate);
                     into.extraRates.push_back(int32_t(rate));
                 }
                 return QString();
             },
         .section = kDetectHelp,
         .modes = kDetection},
        {.name = QStringLiteral("--timeout"),
         .argument = QStringLiteral("S"),
         .help = QStringLiteral("give up after S seconds (default %1)").arg(kDefaultDetectSeconds),
         .apply =
             [&into](const QString& value) {
                 bool ok = false;
                 // Fractions are allowed. The upper bound of 86400 seconds is one day, and NaN,
                 // infinities and values of zero or below are refused.
                 const double seconds = value.toDouble(&ok);
                 if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > 86400)
                     return QStringLiteral("--timeout: %1 is not a number of seconds")
                         .arg(platform::quoted(value));
                 into.timeoutSeconds = seconds;
                 return QString();
             },
         .section = kDetectHelp,
         .modes = kDetection},
        {.name = QStringLiteral("--verbose"),
         .alias = QStringLiteral("-v"),
         .help = QStringLiteral("every setting tried and what it heard"),
         .apply = cli::setFlag(into.verbose),
         .section = kDetectHelp,
         .modes = kDetection},
    };
}

// Wireshark's calls.
cli::Options wiresharkRows(CommandLine& into) {
    return {
        {.name = QStringLiteral("--extcap-interfaces"),
         .help = QStringLiteral("the interface list"),
         .apply = cli::setFlag(into.listInterfaces),
         .section = kExtcapHelp},
        {.name = QStringLiteral("--extcap-interface"),
         .argument = QStringLiteral("NAME"),
         .help = QStringLiteral("the interface asked for: %1, the only one")
                     .arg(QLatin1String(kExtcapInterface)),
         .apply =
             [&into](const QString& value) {
                 // Any name is stored here; answer() compares it with kExtcapInterface and rejects
                 // any other.
                 into.extcapInterface = value;
                 return QString();
             },
         .section = kExtcapHelp},
        {.name = QStringLiteral("--extcap-dlts"),
         .help = QStringLiteral("its link type"),
         .apply = cli::setFlag(into.listDlts),
         .section = kExtcapHelp},
        {.name = QStringLiteral("--extcap-config"),
         .help = QStringLiteral("the options Wireshark shows (ports, bit rate, framing)"),
         .apply = cli::setFlag(into.listConfig),
         .section = kExtcapHelp},
        {.name = QStringLiteral("--capture"),
         .help = QStringLiteral("record into Wireshark's FIFO"),
         .apply = cli::setFlag(into.capture),
         .section = kExtcapHelp},
        text(QStringLiteral("--fifo"), QStringLiteral("PATH"), QStringLiteral("that FIFO"),
             into.fifo, kExtcapHelp),
        // What Wireshark adds to its calls, which changes nothing here.
        {.name = QStringLiteral("--extcap-capture-filter"),
         .argument = QStringLiteral("F"),
         .apply = ignore,
         .section = kExtcapHelp},
        {.name = QStringLiteral("--extcap-version"),
         .argument = QStringLiteral("V"),
         .apply = ignore,
         .section = kExtcapHelp,
         .optional = true},
        {.name = QStringLiteral("--debug"), .apply = ignore, .section = kExtcapHelp},
        {.name = QStringLiteral("--debug-file"),
         .argument = QStringLiteral("FILE"),
         .help = QStringLiteral("taken and ignored"),
         .apply = ignore,
         .section = kExtcapHelp},
    };
}

} // namespace

// Rows are appended in the order ports, frames, output, detection, Wireshark. Each lambda points
// into `into`, so the table is only usable while that CommandLine lives.
cli::Options optionTable(CommandLine& into) {
    cli::Options table = portRows(into);
    // Elements of an initializer list are const, so each part is copied into the loop variable,
    // and it is that copy's rows that are moved into the table.
    for (cli::Options part :
         {frameRows(into), outputRows(into), detectionRows(into), wiresharkRows(into)})
        table.insert(table.end(), std::make_move_iterator(part.begin()),
                     std::make_move_iterator(part.end()));
    return table;
}

namespace {

// The answers that record nothing: --help, --version and Wireshark's questions.
std::optional<ParsedArguments> answer(const CommandLine& line) {
    // Order decides the winner: --help beats --version, which beats --extcap-interfaces, and all
    // three are answered before the interface name is checked.
    if (line.showHelp)
        return ShowHelp{};
    if (line.showVersion)
        return ShowVersion{};
    if (line.listInterfaces)
        return ExtcapQuery{ExtcapQuery::What::Interfaces};
    const bool extcap = line.extcapInterface.has_value();
    // Checked before --extcap-dlts and --extcap-config and before any recording is built, so a
    // wrong name makes those queries, and a capture, a usage error. --extcap-interfaces with a
    // wrong name still lists the interfaces.
    if (extcap && *line.extcapInterface != QLatin1String(kExtcapInterface))
        return UsageError{
            QStringLiteral("no extcap interface %1 (the one interface is '%2')")
                .arg(platform::quoted(*line.extcapInterface), QLatin1String(kExtcapInterface))};
    if (line.listDlts)
        return ExtcapQuery{ExtcapQuery::What::Dlts};
    if (line.listConfig)
        return ExtcapQuery{ExtcapQuery::What::Config};
    // No answer: finish goes on to build a RecordRequest.
    return std::nullopt;
}

// The recording the options ask for, once each was taken: what they say together.
ParsedArguments finish(const CommandLine& line) {
    // The queries take priority over any port or output checks below.
    if (std::optional<ParsedArguments> answered = answer(line))
        return *answered;
    RecordRequest request;
    // Either --extcap-interface or --capture makes this a Wireshark run; the output checks below
    // then require both --capture and --fifo.
    request.extcap = line.extcapInterface.has_value() || line.capture;
    request.groupRead = line.groupRead;
    // A Wireshark run never shows a status line, whatever --quiet says.
    request.quiet = line.quiet || request.extcap;
    // A port's own rate and framing, else those of both, else the defaults.
    for (int port = 0; port < 2; ++port) {
        // A port cleared with kNoPortName, or never named, gets no request, so its rate and
        // framing options are ignored.
        if (!line.ports[port])
            continue;
        (port == 0 ? request.port1 : request.port2) = PortRequest{
            *line.ports[port], line.portBaud[port].value_or(line.baud.value_or(kDefaultBaud)),
            line.portFraming[port].value_or(line.framing.value_or(Framing{}))};
    }
    // Reached, for example, when Wireshark sends kNoPortName for both selectors.
    if (!request.port1 && !request.port2)
        return UsageError{QStringLiteral("no port to record: give --j4 NAME, --j5 NAME or both")};
    // Compared as devices: a link or a second node of the port is the same port.
    if (request.port1 && request.port2 && samePort(request.port1->name, request.port2->name))
        return UsageError{QStringLiteral("--j4 and --j5 name the same port %1")
                              .arg(platform::quoted(request.port1->name))};

    // In a Wireshark run the FIFO is the output and -w is not used.
    if (request.extcap) {
        if (!line.capture || !line.fifo)
            return UsageError{QStringLiteral("an extcap capture needs --capture and --fifo PATH")};
        // --fifo exists here, because the check above returned when it was missing.
        request.output = *line.fifo;
    } else {
        request.output = line.output;
    }
    // Outside Wireshark, -w is the only source of an output, so leaving it out ends here.
    if (request.output.isEmpty())
        return UsageError{QStringLiteral("no output: give -w FILE (or -w - for standard output)")};

    // The ring settings are copied whole; the two checks below reject combinations only after the
    // copy is made.
    request.ring = line.ring;
    // A --max-files count on its own would never take effect, so it is refused instead of being
    // silently ignored.
    if (line.maxFilesGiven && !request.ring.rotates())
        return UsageError{
            QStringLiteral("--max-files needs --max-size or --max-time to start new files")};
    // Standard output and Wireshark's FIFO are a single stream and cannot be split into named
    // files.
    if (request.ring.rotates() && (request.output == QStringLiteral("-") || request.extcap))
        return UsageError{
            QStringLiteral("--max-size and --max-time need -w with a file name, not a stream")};
    // No duration given keeps whatever CommandLine holds by default; the value is copied as it
    // stands.
    request.durationSeconds = line.durationSeconds;

    // --frame-gap and a protocol imply --frames.
    const frames::Protocol protocol = line.protocol.value_or(frames::Protocol::None);
    // frameGapMicros is optional, so in this test it counts as "given". "--protocol none
    // --frame-gap 2" therefore turns frames on with protocol None and a gap of 2000 µs.
    request.frames.on = line.frames || line.frameGapMicros || protocol != frames::Protocol::None;
    request.frames.protocol = protocol;
    // 0 means no --frame-gap was given.
    request.frames.gapMicros = line.frameGapMicros.value_or(0);
    // One framer serves both directions, with one character time: the two directions of a link
    // run at one rate and framing.
    if (request.frames.on && request.port1 && request.port2 &&
        (request.port1->baud != request.port2->baud ||
         request.port1->framing != request.port2->framing))
        return UsageError{QStringLiteral("frames need both ports at one rate and framing, not "
                                         "J4 at %1 %2 and J5 at %3 %4")
                              .arg(request.port1->baud)
                              .arg(request.port1->framing.text())
                              .arg(request.port2->baud)
                              .arg(request.port2->framing.text())};
    // The RecordRequest becomes the ParsedArguments result once every combination check has
    // passed.
    return request;
}

} // namespace

// Compares two port names as the user gave them, so --j4 and --j5 cannot both name one device.
bool samePort(const QString& one, const QString& other) {
    // SerialPort::sameDevice takes a name without a leading slash for one in /dev.
    auto path = [](const QString& name) {
        // A name containing a slash is made absolute against the current directory, so "./ttyS0"
        // and a full path compare alike. A bare name such as "ttyUSB0" is passed unchanged.
        return name.contains(u'/') ? QFileInfo(name).absoluteFilePath() : name;
    };
    // Deciding whether the two are the same device is left entirely to SerialPort::sameDevice.
    return SerialPort::sameDevice(path(one), path(other));
}

// The reader writes into `line` through the table's lambdas, then finish reads `line`. Both happen
// within this call, while `line` is alive.
ParsedArguments parseArguments(const QStringList& arguments) {
    // A fresh CommandLine each call, so nothing from an earlier parse leaks into this one.
    CommandLine line;
    const cli::Reader reader{
        .unknown =
            [](const QString& argument) {
                return QStringLiteral("unknown argument %1").arg(platform::quoted(argument));
            },
        .needsValue =
            [](const QString& name) { return QStringLiteral("%1 needs a value").arg(name); },
        .mode = kRecording};
    // The reader's mode is kRecording; a parse error from any source (an unknown argument, a
    // missing value, or an apply function's message) ends the parse.
    const cli::Reading reading = cli::read(optionTable(line), arguments, reader);
    // A reading error is returned before finish runs, so a refused value never reaches the
    // combination checks.
    if (!reading.error.isEmpty())
        return UsageError{reading.error};
    return finish(line);
}

QString helpText() {
    // Needed only so the option table can be built; no row is applied, so scratch stays untouched.
    CommandLine scratch;
    const cli::Options options = optionTable(scratch);
    // Each section is listed with its option text starting at kHelpColumn.
    const auto rows = [&options](int section) {
        return cli::listing(options, section, kHelpColumn);
    };
    // The sections are printed in a fixed order (ports, frames, output, detection, extcap), which
    // does not follow the order the rows appear in optionTable.
    return QStringLiteral(
               "Usage: quorvane-record [--j4 PORT] [--j5 PORT] [OPTIONS] -w FILE\n"
               "Records what an RS-232 tap's two receiving ports see (J4: the RxD direction, "
               "J5: the\n"
               "TxD direction) as pcap for Wireshark (link type 250, RTAC serial): each read's "
               "bytes\n"
               "with its time, the six handshake lines, framing and parity errors, breaks and\n"
               "overruns. It never writes to a port and never drives a line.\n"
               "\n"
               "Ports:\n") +
           rows(kPortsHelp) +
           QStringLiteral("\nFrames (messages, not chunks: one frame per record):\n") +
           rows(kFramesHelp) + QStringLiteral("\nOutput:\n") + rows(kOutputHelp) +
           QStringLiteral(
               "\nWhat is the link? quorvane-record --detect [--j4 PORT] [--j5 PORT]:\n") +
           rows(kDetectHelp) +
           QStringLiteral("\nWireshark extcap (the program as Wireshark runs it):\n") +
           rows(kExtcapHelp) +
           QStringLiteral(
               "\n"
               "Exit status: 0 stopped as asked, 1 a port or the output failed, 2 a wrong "
               "command line;\n"
               "with --detect: 0 every port's setting found, 1 not (\"cannot tell\" too),\n"
               "128 plus the signal's number when stopped by one.\n");
}

// Answers --extcap-interfaces: one extcap line carrying the given version, then one interface line
// for kExtcapInterface.
QString extcapInterfaces(const QString& version) {
    return QStringLiteral("extcap {version=%1}{help=https://github.com/quorvane/quorvane}\n"
                          "interface {value=%2}{display=Quorvane serial tap}\n")
        .arg(version, QLatin1String(kExtcapInterface));
}

QString extcapDlts() {
    // A single link type, stream::kLinkTypeRtacSerial.
    return QStringLiteral("dlt {number=%1}{name=RTAC_SERIAL}{display=RTAC serial (RS-232 tap)}\n")
        .arg(stream::kLinkTypeRtacSerial);
}

// Answers --extcap-config with args 0 to 6, whose call names are the options above. Each port
// selector offers kNoPortName as its default, then every name in portNames.
QString extcapConfig(const QStringList& portNames) {
    QString text;
    // For each port, in order: the option Wireshark calls, the display name and the tooltip.
    const char* const ports[2][3] = {{"--j4", "J4 port (RxD)", "Port 1: the RxD direction"},
                                     {"--j5", "J5 port (TxD)", "Port 2: the TxD direction"}};
    // arg 0 is J4 and arg 1 is J5, matching the option rows' index 0 and 1.
    for (int arg = 0; arg < 2; ++arg) {
        text += QStringLiteral("arg {number=%1}{call=%2}{display=%3}{tooltip=%4}{type=selector}\n")
                    .arg(arg)
                    .arg(QLatin1String(ports[arg][0]), QLatin1String(ports[arg][1]),
                         QLatin1String(ports[arg][2]));
        // Leaving a port at this default sends kNoPortName, which the port row turns into "no
        // port". Leaving both at the default ends in finish's "no port" error.
        text += QStringLiteral("value {arg=%1}{value=%2}{display=%2}{default=true}\n")
                    .arg(arg)
                    .arg(QLatin1String(kNoPortName));
        // Every name is offered for both ports; choosing the same one twice is caught by samePort
        // in finish.
        for (const QString& name : portNames)
            text += QStringLiteral("value {arg=%1}{value=%2}{display=%2}\n").arg(arg).arg(name);
    }
    // The range 1 to kFastestRate is the one parseRate accepts, so Wireshark cannot send a rate
    // that --baud refuses.
    text += QStringLiteral("arg {number=2}{call=--baud}{display=Bit rate}{tooltip=Bit rate of "
                           "both ports}{type=integer}{range=1,%1}{default=%2}\n")
                .arg(SerialPort::kFastestRate)
                .arg(kDefaultBaud);
    text += QStringLiteral("arg {number=3}{call=--framing}{display=Framing}{tooltip=Data bits, "
                           "parity, stop bits}{type=selector}\n");
    // Only the first entry, compared with the unmarked kFramings, is given {default=true}.
    for (const QString& framing : kFramings)
        text += QStringLiteral("value {arg=3}{value=%1}{display=%1}%2\n")
                    .arg(framing, framing == kFramings.first() ? QStringLiteral("{default=true}")
                                                               : QString());
    // Frames: a flag Wireshark passes only when ticked, a silence it passes only when filled
    // in, and the protocol.
    text += QStringLiteral("arg {number=4}{call=--frames}{display=One frame per record}"
                           "{tooltip=Cut each direction's bytes where the line was silent}"
                           "{type=boolflag}{default=false}\n");
    // The lower end, 0.001 ms, is 1 µs: the smallest value whose rounding in --frame-gap stays
    // above 0.
    text += QStringLiteral("arg {number=5}{call=--frame-gap}{display=Frame gap (ms)}"
                           "{tooltip=The silence that ends a frame; empty: the protocol's own "
                           "(3.5 characters)}{type=double}{range=0.001,%1}\n")
                .arg(kMaxFrameGapMs);
    text += QStringLiteral("arg {number=6}{call=--protocol}{display=Protocol}{tooltip=Frames "
                           "found by the protocol's rules}{type=selector}\n");
    // kNoProtocolName is the default, and it leaves frames off unless the flag or a gap turns them
    // on.
    text += QStringLiteral("value {arg=6}{value=%1}{display=%1}{default=true}\n")
                .arg(QLatin1String(kNoProtocolName));
    for (const QString& name : frames::protocolNames())
        text += QStringLiteral("value {arg=6}{value=%1}{display=%1}\n").arg(name);
    return text;
}

} // namespace recorder
