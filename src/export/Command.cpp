// SPDX-License-Identifier: GPL-3.0-or-later
#include "export/Command.h"

#include "export/Formats.h"
#include "export/RecordingFile.h"
#include "files/CaptureFileIO.h"
#include "seams/OutputFile.h"
#include "seams/SystemText.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace exporter {

namespace {

constexpr char kProgram[] = "quorvane-export";

void printError(const QString& text) {
    const QByteArray bytes =
        (QString::fromLatin1(kProgram) + QStringLiteral(": ") + text + u'\n').toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

std::optional<Verb> verbNamed(const QString& name) {
    if (name == u"pcap")
        return Verb::Pcap;
    if (name == u"vcd")
        return Verb::Vcd;
    if (name == u"csv")
        return Verb::Csv;
    if (name == u"summary")
        return Verb::Summary;
    if (name == u"capture")
        return Verb::Capture;
    return std::nullopt;
}

// A whole decimal number within [low, high], or nothing.
std::optional<int64_t> wholeNumber(const QString& text, int64_t low, int64_t high) {
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    if (!ok || text.startsWith(u'+') || text.trimmed() != text || value < low || value > high)
        return std::nullopt;
    return value;
}

QString systemText(int errorNumber) {
    return platform::systemText(errorNumber);
}

// The capture named on the command line, "-" for standard input.
files::ReadResult readCapture(const QString& path) {
    if (path != u"-")
        return files::loadCaptureFile(path);
    // Read to the end, or just past the size no capture reaches, which the reader refuses.
    QByteArray bytes;
    char block[65536];
    size_t got = 0;
    while (bytes.size() <= files::kMaxFileBytes &&
           (got = std::fread(block, 1, sizeof block, stdin)) > 0)
        bytes.append(block, qsizetype(got));
    if (std::ferror(stdin))
        return files::notTextError(systemText(errno));
    return files::readCaptureFile(bytes);
}

// Standard output, written through stdio; the first failure's reason is kept for the message.
class StandardOutput {
public:
    bool write(const char* data, qsizetype size) {
        if (m_failed)
            return false;
        if (std::fwrite(data, 1, size_t(size), stdout) != size_t(size))
            return fail();
        return true;
    }
    bool finish() {
        if (m_failed)
            return false;
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            return fail();
        return true;
    }
    // Says on the standard error that the output failed, and why.
    void report() const {
        printError(QStringLiteral("standard output could not be written: ") + m_reason);
    }

private:
    bool fail() {
        m_failed = true;
        m_reason = systemText(errno != 0 ? errno : EIO);
        return false;
    }
    bool m_failed = false;
    QString m_reason;
};

// A short text for the standard output (--help, --version): exit 0 when written.
int printText(const QString& text) {
    StandardOutput out;
    const QByteArray bytes = text.toUtf8();
    if (out.write(bytes.constData(), bytes.size()) && out.finish())
        return kExitOk;
    out.report();
    return kExitFailed;
}

// Device and inode of a file.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> regularFileId(const struct stat& status) {
    if (!S_ISREG(status.st_mode))
        return std::nullopt;
    return FileId{status.st_dev, status.st_ino};
}

// The capture as a regular file, named or on standard input; nothing for a pipe, a terminal,
// a device or a path that cannot be found (the reader then says why).
std::optional<FileId> captureId(const QString& capture) {
    struct stat status {};
    const int result = capture == u"-" ? ::fstat(STDIN_FILENO, &status)
                                       : ::stat(QFile::encodeName(capture).constData(), &status);
    return result == 0 ? regularFileId(status) : std::nullopt;
}

// Whether the named output is the capture file, under any name (a hard link too) or as standard
// input: writing it would replace the capture the export is made from.
bool outputIsTheCapture(const Request& request) {
    if (request.output == u"-")
        return false;
    const std::optional<FileId> in = captureId(request.capture);
    struct stat status {};
    return in && ::stat(QFile::encodeName(request.output).constData(), &status) == 0 &&
           regularFileId(status) == in;
}

// Writes the export the request asks for, in pieces, to the sink.
bool writeExport(const Request& request, const files::CaptureFileContent& capture,
                 const Sink& sink) {
    switch (request.verb) {
    case Verb::Pcap:
        return writePcap(capture, request.options, sink);
    case Verb::Vcd:
        return writeVcd(capture, request.options, sink);
    case Verb::Csv:
        return writeCsv(capture, sink);
    case Verb::Summary: {
        const QByteArray summary = toSummary(capture);
        return sink(summary.constData(), summary.size());
    }
    case Verb::Capture: // a recording, not a capture: runCommand writes its conversion
        break;
    }
    return false;
}

} // namespace

ParsedArguments parseArguments(const QStringList& arguments) {
    Request request;
    bool baudGiven = false;
    QStringList positional;
    bool optionsEnd = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (optionsEnd || argument == u"-" || !argument.startsWith(u'-')) {
            positional.push_back(argument);
            continue;
        }
        if (argument == u"--") {
            optionsEnd = true;
            continue;
        }
        if (argument == u"-h" || argument == u"--help")
            return ShowHelp{};
        if (argument == u"--version")
            return ShowVersion{};
        QString name = argument;
        QString value;
        const qsizetype equals = argument.indexOf(u'=');
        if (equals > 0) {
            name = argument.left(equals);
            value = argument.mid(equals + 1);
        }
        if (name != u"--baud" && name != u"--gap" && name != u"--from" && name != u"--to")
            return UsageError{QStringLiteral("unknown option %1").arg(platform::quoted(argument))};
        if (equals < 0) {
            if (i + 1 >= arguments.size())
                return UsageError{QStringLiteral("option '%1' needs a value").arg(name)};
            value = arguments[++i];
        }
        if (name == u"--from" || name == u"--to") {
            const std::optional<TimePoint> point = parseTimePoint(value);
            if (!point)
                return UsageError{QStringLiteral("%1 takes a time (2026-12-13T14:05:00, with Z or "
                                                 "an offset such as +01:00 for other than local "
                                                 "time) or seconds after the first record (+90, "
                                                 "+1.5), not %2")
                                      .arg(name, platform::quoted(value))};
            (name == u"--from" ? request.from : request.to) = point;
        } else if (name == u"--baud") {
            const auto baud = wholeNumber(value, 1, SerialPort::kFastestRate);
            if (!baud)
                return UsageError{QStringLiteral("--baud takes a whole number of bit/s from 1 to "
                                                 "%1, not %2")
                                      .arg(SerialPort::kFastestRate)
                                      .arg(platform::quoted(value))};
            request.options.baud = int32_t(*baud);
            baudGiven = true;
        } else {
            const auto gap = wholeNumber(value, 0, kMaxGapMs);
            if (!gap)
                return UsageError{QStringLiteral("--gap takes a whole number of milliseconds from "
                                                 "0 to %1, not %2")
                                      .arg(kMaxGapMs)
                                      .arg(platform::quoted(value))};
            request.options.gapMs = *gap;
        }
    }
    if (positional.isEmpty())
        return UsageError{QStringLiteral("no verb given (pcap, vcd, csv, summary or capture)")};
    const auto verb = verbNamed(positional[0]);
    if (!verb)
        return UsageError{QStringLiteral("unknown verb %1 (pcap, vcd, csv, summary or capture)")
                              .arg(platform::quoted(positional[0]))};
    request.verb = *verb;
    if ((request.from || request.to) && request.verb != Verb::Capture)
        return UsageError{QStringLiteral("--from and --to are for the capture verb")};
    if (baudGiven && request.verb == Verb::Capture)
        return UsageError{QStringLiteral("--baud is not for the capture verb: a recording has "
                                         "its own times")};
    if (positional.size() < 2)
        return UsageError{request.verb == Verb::Capture ? QStringLiteral("no recording given")
                                                        : QStringLiteral("no capture file given")};
    request.capture = positional[1];
    if (positional.size() >= 3)
        request.output = positional[2];
    else if (request.verb == Verb::Summary)
        request.output = QStringLiteral("-");
    else
        return UsageError{QStringLiteral("no output given (a file name, or - for standard "
                                         "output)")};
    if (positional.size() > 3)
        return UsageError{
            QStringLiteral("unexpected argument %1").arg(platform::quoted(positional[3]))};
    if (request.capture.isEmpty() || request.output.isEmpty())
        return UsageError{QStringLiteral("an empty file name")};
    return request;
}

QString helpText() {
    return QStringLiteral(
               R"(Usage: quorvane-export VERB [OPTIONS] CAPTURE [OUTPUT]
       quorvane-export capture [--from T] [--to T] [--gap MS] RECORDING OUTPUT

Converts a Quorvane capture file for the tools that decode serial traffic, and
a recording back to a capture file.

Verbs:
  pcap      pcap file, link type 250 (RTAC serial), for Wireshark and tshark.
            Port 1's bytes (RxD row) are received data, port 2's (TxD row)
            transmitted data; every packet carries the six control lines; a
            change of the lines is a STATUS_CHANGE packet; a packet ends at a gap
            marker, a turn of direction or a change of the lines.
            Decode Modbus RTU payloads with: tshark -d rtacser.data,mbrtu -r FILE
  vcd       Value Change Dump for sigrok and PulseView: RXD and TXD as 8N1
            UART lines (idle high), and the wires RTS CTS DTR DSR DCD RI
            (1 while asserted). Decode with, for example:
            sigrok-cli -i FILE -I vcd -P uart:rx=RXD:tx=TXD:baudrate=9600
  csv       One row per slot: slot,TxD,RxD,kind,RTS,CTS,DTR,DSR,DCD,RI
            (TxD is port 2's value, RxD port 1's; kind is byte, no byte or
            gap marker; the lines 0 or 1), LF line ends.
  summary   Slots, bytes per direction, gap markers, line-change slots, and
            the slots where each line changed. OUTPUT defaults to -.
  capture   A recording (pcap, link type 250, as quorvane-record and the pcap
            verb write it) to a capture file the window loads, filed as the
            window would have filed it: the bytes of both ports that came
            within one 10 ms tick share slots (port 1's i-th byte and port 2's
            i-th byte share the tick's i-th slot); a STATUS_CHANGE is a
            line-change slot (the bytes before it come first); a gap marker
            for each gap time with nothing filed; a framing or parity error is
            the byte received, a break a 0 byte, on the port the record's
            footer names (1 port 1, 2 port 2); overflow and lost data add
            nothing. The file's header: gap markers on, the gap time used, '-'
            as gap text, high speed off. At most 100000 slots: a longer range
            is refused (nothing written), with the time to cut it at.

CAPTURE is a file saved by Quorvane, or - for standard input. OUTPUT is a file,
written whole or not at all, or - for standard output; a device or a FIFO is
written in place as a stream.

Options:
  --baud N  bit rate for the synthetic time, 1 to %1 (default %2)
  --gap MS  what one gap marker lasts, in ms, instead of the gap time saved in
            the capture (0 to %3). capture: the gap timer's period (default
            200; below 50 taken as 50, as the window does; 0 no gap markers)
  --from T  capture: start at T; records before it only set the lines
  --to T    capture: leave out the records at T and after it
            T is a time, ISO 8601: 2026-12-13T14:05:00 (local time), with a
            fraction (14:05:00.25) and Z or an offset (+01:00) if wanted; or
            seconds after the recording's first record: +90, +1.5
  -h, --help  this text
  --version   the version of Quorvane this program belongs to

Time: a capture has no time axis, so pcap and vcd times are synthetic, the same
in both: they start at 0 (1970-01-01 00:00:00 UTC in pcap) with the line idle
for one character time; each slot lasts one character time (10 bit times at
--baud; the two directions side by side); each gap marker lasts the gap time of
the capture (at least 50 ms, as the gap timer ran) or --gap, and never less
than four character times, so that frame-gap decoders split frames there.

Exit status: 0 done, 1 the capture or recording was refused or the output not
written, 2 a wrong command line.
)")
        .arg(SerialPort::kFastestRate)
        .arg(kDefaultBaud)
        .arg(kMaxGapMs);
}

QString versionText() {
    return QStringLiteral("%1 %2\n").arg(QLatin1String(kProgram), QStringLiteral(QUORVANE_VERSION));
}

int runCommand(const QStringList& arguments) {
    const ParsedArguments parsed = parseArguments(arguments);
    if (std::holds_alternative<ShowHelp>(parsed))
        return printText(helpText());
    if (std::holds_alternative<ShowVersion>(parsed))
        return printText(versionText());
    if (const auto* usage = std::get_if<UsageError>(&parsed)) {
        printError(usage->message + QStringLiteral("\nTry '%1 --help'.").arg(kProgram));
        return kExitUsage;
    }
    const Request& request = std::get<Request>(parsed);

    if (outputIsTheCapture(request)) {
        printError(request.output +
                   QStringLiteral(": is the capture file itself; choose another output"));
        return kExitFailed;
    }

    // What another user planted in a shared folder is never written through, and a pcap file is
    // not sent to a terminal (a serial line would transmit it).
    if (request.output != u"-") {
        if (const std::optional<QString> refused = platform::refusedOutputName(request.output)) {
            printError(*refused);
            return kExitFailed;
        }
        if (request.verb == Verb::Pcap && platform::namesTerminal(request.output)) {
            printError(platform::shownName(request.output) +
                       QStringLiteral(": is a terminal (a serial line, a console), and a pcap "
                                      "file is not text: not written to"));
            return kExitFailed;
        }
    }
    // What is made from a recording holds what the recording holds: owner-only, as the recorder
    // makes its files. The other exports get 0666 less the umask (an existing file keeps its
    // mode).
    std::optional<mode_t> mode;
    std::optional<QFileDevice::Permissions> permissions;
    if (request.verb == Verb::Capture) {
        mode = 0600;
        permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    }

    // The capture verb reads a recording and writes a capture file; the others read a capture.
    QByteArray recorded;
    files::ReadResult read = files::CaptureFileContent{};
    if (request.verb == Verb::Capture) {
        ConversionOptions conversion;
        conversion.from = request.from;
        conversion.to = request.to;
        conversion.gapMs = request.options.gapMs.value_or(kDefaultCaptureGapMs);
        const auto converted = convertRecordingFile(request.capture, conversion);
        if (const auto* error = std::get_if<RecordingError>(&converted)) {
            printError(request.capture + QStringLiteral(": ") + error->message);
            return kExitFailed;
        }
        for (const QString& note : std::get<ConvertedRecording>(converted).notes)
            printError(request.capture + QStringLiteral(": ") + note);
        recorded = std::get<ConvertedRecording>(converted).captureFile;
    } else {
        read = readCapture(request.capture);
    }
    if (const auto* error = std::get_if<files::ReadError>(&read)) {
        printError(request.capture + QStringLiteral(": ") +
                   (error->systemReason.isEmpty() ? error->message : error->systemReason));
        return kExitFailed;
    }
    const auto& capture = std::get<files::CaptureFileContent>(read);

    const auto produce = [&](const Sink& sink) {
        if (request.verb == Verb::Capture)
            return sink(recorded.constData(), recorded.size());
        return writeExport(request, capture, sink);
    };

    if (request.output == u"-") {
        StandardOutput out;
        if (request.verb == Verb::Pcap && !platform::standardStreamWasClosed(STDOUT_FILENO) &&
            ::isatty(STDOUT_FILENO)) {
            printError(QStringLiteral("standard output is a terminal, and a pcap file is not "
                                      "text: send it to a file or a pipe (- > FILE, - | PROGRAM)"));
            return kExitFailed;
        }
        if (!produce([&](const char* data, qsizetype size) { return out.write(data, size); }) ||
            !out.finish()) {
            out.report();
            return kExitFailed;
        }
        return kExitOk;
    }
    // A new file in a shared folder (/tmp) is made here first, where nothing another user
    // planted under that name in the meantime is followed; the export then replaces our own
    // file.
    bool reserved = false;
    if (platform::inSharedFolder(QFile::encodeName(request.output))) {
        struct stat status {};
        if (::lstat(QFile::encodeName(request.output).constData(), &status) != 0) {
            const platform::OpenedOutput made = platform::openOutput(request.output, {mode, true});
            if (made.fd < 0) {
                printError(made.refusal.isEmpty() ? platform::shownName(request.output) +
                                                        QStringLiteral(": could not be written: ") +
                                                        systemText(made.error)
                                                  : made.refusal);
                return kExitFailed;
            }
            ::close(made.fd);
            reserved = true;
        }
    }
    QString why;
    const bool saved = files::writeOutput(
        request.output,
        [&](QIODevice& device) {
            return produce([&](const char* data, qsizetype size) {
                return files::writeAll(device, data, size);
            });
        },
        &why, permissions);
    if (!saved) {
        if (reserved)
            ::unlink(QFile::encodeName(request.output).constData());
        printError(platform::shownName(request.output) +
                   QStringLiteral(": could not be written: ") + why);
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace exporter
