// SPDX-License-Identifier: GPL-3.0-or-later
#include "recordercore/Arguments.h"

#include "seams/OutputFile.h"
#include "seams/SerialPort.h"
#include "stream/RtacPcap.h"

#include <QFileInfo>
#include <QHash>
#include <cmath>

namespace recorder {

namespace {

const QStringList kFramings = {QStringLiteral("8N1"), QStringLiteral("8E1"), QStringLiteral("8O1"),
                               QStringLiteral("7E1"), QStringLiteral("7O1"), QStringLiteral("8N2")};

// Options that take a value, and those that do not.
const QStringList kValued = {
    QStringLiteral("--j4"),         QStringLiteral("--j5"),
    QStringLiteral("--baud"),       QStringLiteral("--baud1"),
    QStringLiteral("--baud2"),      QStringLiteral("--framing"),
    QStringLiteral("--framing1"),   QStringLiteral("--framing2"),
    QStringLiteral("-w"),           QStringLiteral("--max-size"),
    QStringLiteral("--max-time"),   QStringLiteral("--max-files"),
    QStringLiteral("--duration"),   QStringLiteral("--extcap-interface"),
    QStringLiteral("--fifo"),       QStringLiteral("--extcap-capture-filter"),
    QStringLiteral("--debug-file"), QStringLiteral("--extcap-version")};
const QStringList kFlags = {QStringLiteral("-q"),
                            QStringLiteral("--group-read"),
                            QStringLiteral("--quiet"),
                            QStringLiteral("-h"),
                            QStringLiteral("--help"),
                            QStringLiteral("--version"),
                            QStringLiteral("--extcap-interfaces"),
                            QStringLiteral("--extcap-dlts"),
                            QStringLiteral("--extcap-config"),
                            QStringLiteral("--capture"),
                            QStringLiteral("--debug"),
                            QStringLiteral("--extcap-version")};

std::optional<int32_t> parseRate(const QString& text) {
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < 1 || value > SerialPort::kFastestRate)
        return std::nullopt;
    return int32_t(value);
}

// A size in bytes, with an optional k, M or G (powers of 1000, as dumpcap counts).
std::optional<int64_t> parseSize(const QString& text) {
    QString digits = text;
    int64_t unit = 1;
    if (!digits.isEmpty()) {
        const QChar last = digits.back().toLower();
        if (last == u'k' || last == u'm' || last == u'g') {
            unit = last == u'k' ? 1000 : last == u'm' ? 1000000 : 1000000000;
            digits.chop(1);
        }
    }
    bool ok = false;
    const qlonglong value = digits.toLongLong(&ok);
    if (!ok || value < 1 || value > (int64_t(1) << 50) / unit)
        return std::nullopt;
    return value * unit;
}

std::optional<double> parseSeconds(const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0 || value > 1e9)
        return std::nullopt;
    return value;
}

UsageError unusable(const QString& option, const QString& value, const QString& what) {
    return {QStringLiteral("%1: %2 is not %3").arg(option, platform::quoted(value), what)};
}

} // namespace

bool samePort(const QString& one, const QString& other) {
    // SerialPort::sameDevice takes a name without a leading slash for one in /dev.
    auto path = [](const QString& name) {
        return name.contains(u'/') ? QFileInfo(name).absoluteFilePath() : name;
    };
    return SerialPort::sameDevice(path(one), path(other));
}

std::optional<QString> takeInlineValue(QString& option) {
    const qsizetype equals = option.indexOf(u'=');
    if (!option.startsWith(QStringLiteral("--")) || equals <= 0)
        return std::nullopt;
    QString value = option.mid(equals + 1);
    option.truncate(equals);
    return value;
}

ParsedArguments parseArguments(const QStringList& arguments) {
    QHash<QString, QString> values;
    QStringList flags;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString option = arguments[i];
        // "--option=value" as well as "--option value".
        std::optional<QString> value = takeInlineValue(option);
        if (kValued.contains(option) && !(option == QStringLiteral("--extcap-version") && !value)) {
            if (!value) {
                if (i + 1 >= arguments.size())
                    return UsageError{QStringLiteral("%1 needs a value").arg(option)};
                value = arguments[++i];
            }
            values.insert(option, *value);
        } else if (kFlags.contains(option) && !value) {
            flags << option;
        } else {
            return UsageError{
                QStringLiteral("unknown argument %1").arg(platform::quoted(arguments[i]))};
        }
    }

    if (flags.contains(QStringLiteral("-h")) || flags.contains(QStringLiteral("--help")))
        return ShowHelp{};
    if (flags.contains(QStringLiteral("--version")))
        return ShowVersion{};
    if (flags.contains(QStringLiteral("--extcap-interfaces")))
        return ExtcapQuery{ExtcapQuery::What::Interfaces};
    const bool extcap = values.contains(QStringLiteral("--extcap-interface"));
    if (extcap &&
        values.value(QStringLiteral("--extcap-interface")) != QLatin1String(kExtcapInterface))
        return UsageError{
            QStringLiteral("no extcap interface %1 (the one interface is '%2')")
                .arg(platform::quoted(values.value(QStringLiteral("--extcap-interface"))),
                     QLatin1String(kExtcapInterface))};
    if (flags.contains(QStringLiteral("--extcap-dlts")))
        return ExtcapQuery{ExtcapQuery::What::Dlts};
    if (flags.contains(QStringLiteral("--extcap-config")))
        return ExtcapQuery{ExtcapQuery::What::Config};

    RecordRequest request;
    request.extcap = extcap || flags.contains(QStringLiteral("--capture"));
    request.groupRead = flags.contains(QStringLiteral("--group-read"));
    request.quiet = flags.contains(QStringLiteral("-q")) ||
                    flags.contains(QStringLiteral("--quiet")) || request.extcap;

    int32_t rates[2] = {kDefaultBaud, kDefaultBaud};
    Framing framings[2];
    const QString common[2] = {QStringLiteral("--baud"), QStringLiteral("--framing")};
    for (int port = 0; port < 2; ++port) {
        for (const QString& option : {common[0], common[0] + QString::number(port + 1)}) {
            if (!values.contains(option))
                continue;
            const auto rate = parseRate(values.value(option));
            if (!rate)
                return unusable(option, values.value(option),
                                QStringLiteral("a bit rate (a whole number from 1 to %1)")
                                    .arg(SerialPort::kFastestRate));
            rates[port] = *rate;
        }
        for (const QString& option : {common[1], common[1] + QString::number(port + 1)}) {
            if (!values.contains(option))
                continue;
            const auto framing = parseFraming(values.value(option));
            if (!framing)
                return unusable(option, values.value(option),
                                QStringLiteral("a framing (%1, ...: data bits 5-8, parity N, E "
                                               "or O, stop bits 1 or 2)")
                                    .arg(kFramings.join(QStringLiteral(", "))));
            framings[port] = *framing;
        }
    }
    const QString names[2] = {values.value(QStringLiteral("--j4")),
                              values.value(QStringLiteral("--j5"))};
    for (int port = 0; port < 2; ++port) {
        if (names[port].isEmpty() || names[port] == QLatin1String(kNoPortName))
            continue;
        (port == 0 ? request.port1 : request.port2) =
            PortRequest{names[port], rates[port], framings[port]};
    }
    if (!request.port1 && !request.port2)
        return UsageError{QStringLiteral("no port to record: give --j4 NAME, --j5 NAME or both")};
    // Compared as devices: a link or a second node of the port is the same port.
    if (request.port1 && request.port2 && samePort(request.port1->name, request.port2->name))
        return UsageError{QStringLiteral("--j4 and --j5 name the same port %1")
                              .arg(platform::quoted(request.port1->name))};

    if (request.extcap) {
        if (!flags.contains(QStringLiteral("--capture")) ||
            !values.contains(QStringLiteral("--fifo")))
            return UsageError{QStringLiteral("an extcap capture needs --capture and --fifo PATH")};
        request.output = values.value(QStringLiteral("--fifo"));
    } else {
        request.output = values.value(QStringLiteral("-w"));
    }
    if (request.output.isEmpty())
        return UsageError{QStringLiteral("no output: give -w FILE (or -w - for standard output)")};

    if (values.contains(QStringLiteral("--max-size"))) {
        const auto size = parseSize(values.value(QStringLiteral("--max-size")));
        if (!size)
            return unusable(QStringLiteral("--max-size"),
                            values.value(QStringLiteral("--max-size")),
                            QStringLiteral("a size (bytes, or a number with k, M or G)"));
        request.ring.maxBytes = *size;
    }
    if (values.contains(QStringLiteral("--max-time"))) {
        const auto seconds = parseSeconds(values.value(QStringLiteral("--max-time")));
        if (!seconds || *seconds < 1)
            return unusable(QStringLiteral("--max-time"),
                            values.value(QStringLiteral("--max-time")),
                            QStringLiteral("a number of seconds (1 or more)"));
        request.ring.maxSeconds = int64_t(std::ceil(*seconds));
    }
    if (values.contains(QStringLiteral("--max-files"))) {
        bool ok = false;
        const int files = values.value(QStringLiteral("--max-files")).toInt(&ok);
        if (!ok || files < 1)
            return unusable(QStringLiteral("--max-files"),
                            values.value(QStringLiteral("--max-files")),
                            QStringLiteral("a number of files (1 or more)"));
        request.ring.maxFiles = files;
        if (!request.ring.rotates())
            return UsageError{
                QStringLiteral("--max-files needs --max-size or --max-time to start new files")};
    }
    if (request.ring.rotates() && (request.output == QStringLiteral("-") || request.extcap))
        return UsageError{
            QStringLiteral("--max-size and --max-time need -w with a file name, not a stream")};
    if (values.contains(QStringLiteral("--duration"))) {
        const auto seconds = parseSeconds(values.value(QStringLiteral("--duration")));
        if (!seconds)
            return unusable(QStringLiteral("--duration"),
                            values.value(QStringLiteral("--duration")),
                            QStringLiteral("a number of seconds"));
        request.durationSeconds = *seconds;
    }
    return request;
}

QString helpText() {
    return QStringLiteral(
        "Usage: quorvane-record [--j4 PORT] [--j5 PORT] [OPTIONS] -w FILE\n"
        "Records what an RS-232 tap's two receiving ports see (J4: the RxD direction, J5: the\n"
        "TxD direction) as pcap for Wireshark (link type 250, RTAC serial): each read's bytes\n"
        "with its time, the six handshake lines, framing and parity errors, breaks and\n"
        "overruns. It never writes to a port and never drives a line.\n"
        "\n"
        "Ports:\n"
        "  --j4 PORT            port 1 (J4): a device path or a name as the window lists it\n"
        "  --j5 PORT            port 2 (J5)\n"
        "  --baud N             bit rate of both ports (default 9600)\n"
        "  --baud1 N, --baud2 N bit rate of port 1 or port 2 alone\n"
        "  --framing F          8N1 (default), 8E1, 8O1, 7E1, 7O1, 8N2, ...\n"
        "  --framing1 F, --framing2 F   framing of one port\n"
        "\n"
        "Output:\n"
        "  -w FILE              the pcap file; - for standard output; a FIFO is written as a\n"
        "                       stream\n"
        "  --max-size SIZE      start a new file at this size (bytes, or with k, M, G)\n"
        "  --max-time S         start a new file after S seconds\n"
        "  --max-files N        keep only the N newest files\n"
        "                       (ring files are named FILE_00001_YYYYmmddHHMMSS.pcap)\n"
        "  --group-read         let the file's group read the recording (mode 0640);\n"
        "                       otherwise only its owner may (0600)\n"
        "  --duration S         stop after S seconds (otherwise at Ctrl+C or SIGTERM)\n"
        "  -q, --quiet          no status line on the terminal\n"
        "  -h, --help           this text\n"
        "  --version            the program's version\n"
        "\n"
        "What is the link? quorvane-record --detect [--j4 PORT] [--j5 PORT] listens (never\n"
        "sending) and prints each port's rate and framing, how sure that is, and the command\n"
        "line that records with it:\n"
        "  --rates N,N,...      rates to look for beyond the common ones (300 to 921600)\n"
        "  --timeout S          give up after S seconds (default 30)\n"
        "  -v, --verbose        every setting tried and what it heard\n"
        "\n"
        "Wireshark extcap: --extcap-interfaces, --extcap-interface quorvane --extcap-dlts,\n"
        "--extcap-config, --capture --fifo PATH.\n"
        "\n"
        "Exit status: 0 stopped as asked, 1 a port or the output failed, 2 a wrong command "
        "line;\n"
        "with --detect: 0 every port's setting found, 1 not (\"cannot tell\" too),\n"
        "128 plus the signal's number when stopped by one.\n");
}

QString extcapInterfaces(const QString& version) {
    return QStringLiteral("extcap {version=%1}{help=https://github.com/quorvane/quorvane}\n"
                          "interface {value=%2}{display=Quorvane serial tap}\n")
        .arg(version, QLatin1String(kExtcapInterface));
}

QString extcapDlts() {
    return QStringLiteral("dlt {number=%1}{name=RTAC_SERIAL}{display=RTAC serial (RS-232 tap)}\n")
        .arg(stream::kLinkTypeRtacSerial);
}

QString extcapConfig(const QStringList& portNames) {
    QString text;
    const char* const ports[2][3] = {{"--j4", "J4 port (RxD)", "Port 1: the RxD direction"},
                                     {"--j5", "J5 port (TxD)", "Port 2: the TxD direction"}};
    for (int arg = 0; arg < 2; ++arg) {
        text += QStringLiteral("arg {number=%1}{call=%2}{display=%3}{tooltip=%4}{type=selector}\n")
                    .arg(arg)
                    .arg(QLatin1String(ports[arg][0]), QLatin1String(ports[arg][1]),
                         QLatin1String(ports[arg][2]));
        text += QStringLiteral("value {arg=%1}{value=%2}{display=%2}{default=true}\n")
                    .arg(arg)
                    .arg(QLatin1String(kNoPortName));
        for (const QString& name : portNames)
            text += QStringLiteral("value {arg=%1}{value=%2}{display=%2}\n").arg(arg).arg(name);
    }
    text += QStringLiteral("arg {number=2}{call=--baud}{display=Bit rate}{tooltip=Bit rate of "
                           "both ports}{type=integer}{range=1,%1}{default=%2}\n")
                .arg(SerialPort::kFastestRate)
                .arg(kDefaultBaud);
    text += QStringLiteral("arg {number=3}{call=--framing}{display=Framing}{tooltip=Data bits, "
                           "parity, stop bits}{type=selector}\n");
    for (const QString& framing : kFramings)
        text += QStringLiteral("value {arg=3}{value=%1}{display=%1}%2\n")
                    .arg(framing, framing == kFramings.first() ? QStringLiteral("{default=true}")
                                                               : QString());
    return text;
}

} // namespace recorder
