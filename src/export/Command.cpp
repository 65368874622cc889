// SPDX-License-Identifier: GPL-3.0-or-later
#include "export/Command.h"

#include "export/Formats.h"
#include "export/RecordingFile.h"
#include "files/CaptureFileIO.h"
#include "recordercore/Framing.h"
#include "seams/OutputFile.h"
#include "seams/SystemText.h"

#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace exporter {

namespace {

// Every message printError writes starts with this name, and so do the version line and the hint
// that follows a usage error.
constexpr char kProgram[] = "quorvane-export";
// Where --help starts the text of a verb or an option.
constexpr int kHelpColumn = 12;

// The whole line is built first and converted to the local 8-bit encoding, so the program name,
// the text and the newline go to the standard error in one fwrite call.
void printError(const QString& text) {
    const QByteArray bytes =
        (QString::fromLatin1(kProgram) + QStringLiteral(": ") + text + u'\n').toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

// The verbs that read a recording, for a message: "capture".
QString recordingVerbNames() {
    // Gathers the names of every verb whose input is a whole recording, so the message stays right
    // when the verb table changes.
    QStringList names;
    for (const Verb& verb : verbs()) {
        if (verb.reads == Reads::Recording)
            names << verb.name;
    }
    return names.join(QStringLiteral(", "));
}

// The verbs that read a recording's records, for a message: "frames and exchanges".
QString recordsVerbNames() {
    QStringList names;
    for (const Verb& verb : verbs()) {
        if (verb.reads == Reads::Records)
            names << verb.name;
    }
    return names.join(QStringLiteral(" and "));
}

// A whole decimal number within [low, high], or nothing.
std::optional<int64_t> wholeNumber(const QString& text, int64_t low, int64_t high) {
    // toLongLong only checks that the text is a number. The extra tests also refuse a leading plus
    // sign, whitespace around the digits and values outside [low, high]. For example, "19200"
    // passes, while "+5" and " 5" are refused.
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    if (!ok || text.startsWith(u'+') || text.trimmed() != text || value < low || value > high)
        return std::nullopt;
    return value;
}

// Milliseconds from 0 to `highMs`, with at most three decimals: the microseconds, or nothing.
std::optional<int64_t> milliseconds(const QString& text, int64_t highMs) {
    // The form allows no sign and no exponent: 1 to 10 whole digits and at most 3 decimals. Ten
    // digits times 1000 still fits in int64_t, so the product below cannot overflow.
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,10})(\\.([0-9]{1,3}))?$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const int64_t whole = match.captured(1).toLongLong();
    // Pads the decimals on the right to three digits, so they count in thousandths. For "1.75",
    // "75" becomes "750", which gives 1 * 1000 + 750 = 1750 microseconds. For "2", the empty group
    // becomes "000", which gives 2000.
    const int64_t fraction = match.captured(3).leftJustified(3, u'0').toLongLong();
    const int64_t micros = whole * 1000 + fraction;
    if (micros > highMs * 1000)
        return std::nullopt;
    return micros;
}

QString systemText(int errorNumber) {
    return platform::systemText(errorNumber);
}

// The capture named on the command line, "-" for standard input.
files::ReadResult readCapture(const QString& path) {
    // A named file is left to the loader. Only "-" is read here, from the standard input, in
    // blocks.
    if (path != u"-")
        return files::loadCaptureFile(path);
    // Read to the end, or just past the size no capture reaches, which the reader refuses.
    QByteArray bytes;
    char block[65536];
    size_t got = 0;
    // The size test comes before each read, so reading stops once the limit is passed. The buffer
    // then holds at most kMaxFileBytes plus one block, enough for readCaptureFile to see the input
    // is too large.
    while (bytes.size() <= files::kMaxFileBytes &&
           (got = std::fread(block, 1, sizeof block, stdin)) > 0)
        bytes.append(block, qsizetype(got));
    // fread returns 0 both at the end of input and on an error, so ferror decides which one ended
    // the loop.
    if (std::ferror(stdin))
        return files::notTextError(systemText(errno));
    return files::readCaptureFile(bytes);
}

// Standard output, written through stdio; the first failure's reason is kept for the message.
class StandardOutput {
public:
    // After the first failure, nothing more is written, so the reason kept by fail() stays the one
    // from the first error.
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
        // stdio buffers output, so an error may show only when the buffer is flushed. ferror also
        // catches an error an earlier write left behind.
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
        // A short write may not set errno, so EIO stands in for the reason rather than reporting
        // error 0.
        m_reason = systemText(errno != 0 ? errno : EIO);
        return false;
    }
    bool m_failed = false;
    QString m_reason;
};

// A short text for the standard output (--help, --version): exit 0 when written.
int printText(const QString& text) {
    // A failed write or flush is reported on the standard error and gives kExitFailed.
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

// Only regular files get an id, so two pipes, terminals or devices never compare equal in
// outputIsTheCapture.
std::optional<FileId> regularFileId(const struct stat& status) {
    if (!S_ISREG(status.st_mode))
        return std::nullopt;
    return FileId{status.st_dev, status.st_ino};
}

// The capture as a regular file, named or on standard input; nothing for a pipe, a terminal,
// a device or a path that cannot be found (the reader then says why).
std::optional<FileId> captureId(const QString& capture) {
    struct stat status {};
    // For "-", fstat on the standard input finds the file when a regular file was redirected in.
    // Otherwise stat follows a symbolic link to the file it names.
    const int result = capture == u"-" ? ::fstat(STDIN_FILENO, &status)
                                       : ::stat(QFile::encodeName(capture).constData(), &status);
    return result == 0 ? regularFileId(status) : std::nullopt;
}

// Whether the named output is the capture file, under any name (a hard link too) or as standard
// input: writing it would replace the capture the export is made from.
bool outputIsTheCapture(const Request& request) {
    // Standard output is never the capture file here, so "-" needs no check.
    if (request.output == u"-")
        return false;
    const std::optional<FileId> in = captureId(request.capture);
    struct stat status {};
    // The same device and inode mean the same file, even under another name or through a hard
    // link. When the capture has no id, the result is false.
    return in && ::stat(QFile::encodeName(request.output).constData(), &status) == 0 &&
           regularFileId(status) == in;
}

} // namespace

// Each apply closure holds references to `into` or its request. The table is only valid while that
// Draft lives, and applying an option writes straight into it.
cli::Options optionTable(Draft& into) {
    Request& request = into.request;
    // Builds the apply closure for --from and --to. The pointer to member picks the field, and the
    // name is copied in for the error message.
    const auto time = [&request](std::optional<TimePoint> Request::*bound, const QString& name) {
        return [&request, bound, name](const QString& value) {
            const std::optional<TimePoint> point = parseTimePoint(value);
            if (!point)
                return QStringLiteral("%1 takes a time (2026-12-13T14:05:00, with Z or an offset "
                                      "such as +01:00 for other than local time) or seconds "
                                      "after the first record (+90, +1.5), not %2")
                    .arg(name, platform::quoted(value));
            // Assigning through the pointer to member lets both options share one parser and one
            // message.
            request.*bound = point;
            return QString();
        };
    };
    return {
        {.name = QStringLiteral("--baud"),
         .argument = QStringLiteral("N"),
         .help = QStringLiteral("bit rate for the synthetic time, 1 to %1 (default %2);\n"
                                "frames, exchanges: the line's rate (frames: none by default)")
                     .arg(SerialPort::kFastestRate)
                     .arg(kDefaultBaud),
         .apply =
             [&into](const QString& value) {
                 // The same number sets the synthetic time's rate (options.baud) and the framer's
                 // line rate. baudGiven lets finish check which verbs may take it.
                 const auto baud = wholeNumber(value, 1, SerialPort::kFastestRate);
                 if (!baud)
                     return QStringLiteral("--baud takes a whole number of bit/s from 1 to %1, "
                                           "not %2")
                         .arg(SerialPort::kFastestRate)
                         .arg(platform::quoted(value));
                 into.request.options.baud = int32_t(*baud);
                 into.request.options.line.framer.rate = unsigned(*baud);
                 into.baudGiven = true;
                 return QString();
             }},
        {.name = QStringLiteral("--gap"),
         .argument = QStringLiteral("MS"),
         .help =
             QStringLiteral("what one gap marker lasts, in ms, instead of the gap time saved in\n"
                            "the capture (0 to %1). capture: the gap timer's period (default\n"
                            "200; below 50 taken as 50, as the window does; 0 no gap markers)")
                 .arg(kMaxGapMs),
         .apply =
             [&request](const QString& value) {
                 // A given 0 is still stored, so finish sees --gap as given even when its value is
                 // 0.
                 const auto gap = wholeNumber(value, 0, kMaxGapMs);
                 if (!gap)
                     return QStringLiteral("--gap takes a whole number of milliseconds from 0 "
                                           "to %1, not %2")
                         .arg(kMaxGapMs)
                         .arg(platform::quoted(value));
                 request.options.gapMs = *gap;
                 return QString();
             }},
        {.name = QStringLiteral("--from"),
         .argument = QStringLiteral("T"),
         .help = QStringLiteral("capture: start at T; records before it only set the lines"),
         .apply = time(&Request::from, QStringLiteral("--from"))},
        {.name = QStringLiteral("--to"),
         .argument = QStringLiteral("T"),
         .help = QStringLiteral("capture: leave out the records at T and after it\n"
                                "T is a time, ISO 8601: 2026-12-13T14:05:00 (local time), with a\n"
                                "fraction (14:05:00.25) and Z or an offset (+01:00) if wanted; or\n"
                                "seconds after the recording's first record: +90, +1.5"),
         .apply = time(&Request::to, QStringLiteral("--to"))},
        {.name = QStringLiteral("--protocol"),
         .argument = QStringLiteral("P"),
         .help = QStringLiteral("frames, exchanges: frames found by the rules of\n"
                                "%1 (exchanges: modbus-rtu, its default);\n"
                                "without it frames are cut at silences only")
                     .arg(frames::protocolNames().join(QStringLiteral(", "))),
         .apply =
             [&into](const QString& value) {
                 // The option's name is added to lineOptions so finish can refuse it, by name, for
                 // a verb that does not read records. protocolGiven lets finish check the protocol
                 // for exchanges.
                 const std::optional<frames::Protocol> protocol = frames::protocolNamed(value);
                 if (!protocol)
                     return QStringLiteral("--protocol takes %1, not %2")
                         .arg(frames::protocolNames().join(QStringLiteral(", ")),
                              platform::quoted(value));
                 into.request.options.line.framer.protocol = *protocol;
                 into.protocolGiven = true;
                 into.lineOptions << QStringLiteral("--protocol");
                 return QString();
             }},
        {.name = QStringLiteral("--frame-gap"),
         .argument = QStringLiteral("MS"),
         .help = QStringLiteral("frames, exchanges: the silence that ends a frame, in ms, to the\n"
                                "microsecond (1.75); default the protocol's own at --baud (3.5\n"
                                "characters, Modbus RTU 1.75 ms above 19200 bit/s)"),
         .apply =
             [&into](const QString& value) {
                 // The parsed value is in microseconds. A value of zero, such as "0" or "0.000",
                 // is refused because it could never end a frame.
                 const std::optional<int64_t> micros = milliseconds(value, kMaxGapMs);
                 if (!micros || *micros == 0)
                     return QStringLiteral("--frame-gap takes milliseconds above 0 and up to "
                                           "%1, to the microsecond, not %2")
                         .arg(kMaxGapMs)
                         .arg(platform::quoted(value));
                 into.request.options.line.framer.gapMicros = *micros;
                 into.lineOptions << QStringLiteral("--frame-gap");
                 return QString();
             }},
        {.name = QStringLiteral("--framing"),
         .argument = QStringLiteral("F"),
         .help = QStringLiteral("frames, exchanges: the line's framing with --baud, for the\n"
                                "character time: 8N1 (default), 8E1, 8N2, 7E1 ..."),
         .apply =
             [&into](const QString& value) {
                 // Only the bits per character are kept, because that is all the character time
                 // needs. framingGiven lets finish require --baud alongside it.
                 const std::optional<recorder::Framing> framing = recorder::parseFraming(value);
                 if (!framing)
                     return QStringLiteral("--framing takes a framing (8N1, 8E1, 8N2, ...: data "
                                           "bits 5-8, parity N, E or O, stop bits 1 or 2), not %1")
                         .arg(platform::quoted(value));
                 into.request.options.line.framer.characterBits = framing->bitsPerCharacter();
                 into.framingGiven = true;
                 into.lineOptions << QStringLiteral("--framing");
                 return QString();
             }},
        {.name = QStringLiteral("--master"),
         .argument = QStringLiteral("SIDE"),
         .help = QStringLiteral("exchanges: the side that sends the requests: j4 (port 1), j5\n"
                                "(port 2) or auto (default: the side whose frames the other\n"
                                "side answers)"),
         .apply =
             [&into](const QString& value) {
                 // The field is set through a reference. An unknown side returns before the option
                 // is recorded in exchangeOptions.
                 MasterSide& master = into.request.options.line.master;
                 if (value == u"j4")
                     master = MasterSide::Port1;
                 else if (value == u"j5")
                     master = MasterSide::Port2;
                 else if (value == u"auto")
                     master = MasterSide::Auto;
                 else
                     return QStringLiteral("--master takes j4, j5 or auto, not %1")
                         .arg(platform::quoted(value));
                 into.exchangeOptions << QStringLiteral("--master");
                 return QString();
             }},
        {.name = QStringLiteral("--timeout"),
         .argument = QStringLiteral("MS"),
         .help = QStringLiteral("exchanges: a request not answered this long after its end has\n"
                                "no response, in ms (default 1000)"),
         .apply =
             [&into](const QString& value) {
                 // Uses the same millisecond form and range as --frame-gap, stored as
                 // microseconds. Zero is refused.
                 const std::optional<int64_t> micros = milliseconds(value, kMaxGapMs);
                 if (!micros || *micros == 0)
                     return QStringLiteral("--timeout takes milliseconds above 0 and up to %1, "
                                           "not %2")
                         .arg(kMaxGapMs)
                         .arg(platform::quoted(value));
                 into.request.options.line.timeoutMicros = *micros;
                 into.exchangeOptions << QStringLiteral("--timeout");
                 return QString();
             }},
        {.name = QStringLiteral("--summary"),
         .help = QStringLiteral("exchanges: OUTPUT is per unit and function: unit, function,\n"
                                "requests, responses, min_ms, median_ms, p99_ms, max_ms,\n"
                                "exceptions, crc_errors, timeouts"),
         .apply =
             [&into](const QString&) {
                 // The last of --summary and --plot would win in the field. Because both names are
                 // recorded in exchangeOptions, finish refuses the pair instead.
                 into.request.options.line.output = ExchangeOutput::Summary;
                 into.exchangeOptions << QStringLiteral("--summary");
                 return QString();
             }},
        {.name = QStringLiteral("--plot"),
         .help = QStringLiteral("exchanges: OUTPUT is an SVG plot of the response times over\n"
                                "the recording, faults red, no response a cross"),
         .apply =
             [&into](const QString&) {
                 into.request.options.line.output = ExchangeOutput::Plot;
                 into.exchangeOptions << QStringLiteral("--plot");
                 return QString();
             }},
        {.name = QStringLiteral("--help"),
         .alias = QStringLiteral("-h"),
         .help = QStringLiteral("this text"),
         .apply = cli::setFlag(into.showHelp),
         .ends = true},
        {.name = QStringLiteral("--version"),
         .help = QStringLiteral("the version of Quorvane this program belongs to"),
         .apply = cli::setFlag(into.showVersion),
         .ends = true},
    };
}

namespace {

// The request, once the options were taken: the verb, the files, and what the options say for
// that verb.
ParsedArguments finish(Draft& draft, const QStringList& positional) {
    // The checks run in a fixed order and the first failure is returned: the verb first, then
    // options that do not fit it, then the files.
    Request& request = draft.request;
    if (positional.isEmpty())
        return UsageError{QStringLiteral("no verb given (%1)").arg(verbNames())};
    request.verb = verbNamed(positional[0]);
    if (!request.verb)
        return UsageError{QStringLiteral("unknown verb %1 (%2)")
                              .arg(platform::quoted(positional[0]), verbNames())};
    // The range is a recording's; the rate gives a capture its synthetic time, and the verbs
    // that frame a recording the line's character time.
    const bool recording = request.verb->reads == Reads::Recording;
    const bool records = request.verb->reads == Reads::Records;
    const bool exchanges = request.verb->name == u"exchanges";
    // Only the first option in each list is named in its message, because it was the first one
    // given.
    if ((request.from || request.to) && !recording)
        return UsageError{
            QStringLiteral("--from and --to are for the %1 verb").arg(recordingVerbNames())};
    if (draft.baudGiven && recording)
        return UsageError{QStringLiteral("--baud is not for the %1 verb: a recording has its "
                                         "own times")
                              .arg(request.verb->name)};
    if (!records && !draft.lineOptions.isEmpty())
        return UsageError{QStringLiteral("%1 is for the %2 verbs")
                              .arg(draft.lineOptions.first(), recordsVerbNames())};
    if (!exchanges && !draft.exchangeOptions.isEmpty())
        return UsageError{
            QStringLiteral("%1 is for the exchanges verb").arg(draft.exchangeOptions.first())};
    // This tests whether the optional gap was given, not its value, so "--gap 0" is refused for
    // these verbs too.
    if (records && request.options.gapMs)
        return UsageError{QStringLiteral("--gap is not for the %1 verb (the silence that ends a "
                                         "frame is --frame-gap)")
                              .arg(request.verb->name)};
    // The character time depends on both the rate and the framing, so a framing without a rate has
    // no use.
    if (draft.framingGiven && !draft.baudGiven)
        return UsageError{QStringLiteral("--framing needs --baud: the character time is both")};
    if (exchanges) {
        frames::FramerSettings& framer = request.options.line.framer;
        // A protocol was given and is not Modbus RTU, for example "--protocol" with another name
        // from protocolNames: refused.
        if (draft.protocolGiven && framer.protocol != frames::Protocol::ModbusRtu)
            return UsageError{QStringLiteral("exchanges reads Modbus RTU only (--protocol "
                                             "modbus-rtu)")};
        // Set even when no protocol was given, so exchanges always frames by the Modbus RTU rules.
        framer.protocol = frames::Protocol::ModbusRtu;
        if (!draft.baudGiven)
            return UsageError{QStringLiteral("exchanges needs the line's rate, --baud R (and "
                                             "--framing F unless 8N1): a recording does not "
                                             "hold it, and the response times depend on it")};
        if (draft.exchangeOptions.contains(QStringLiteral("--summary")) &&
            draft.exchangeOptions.contains(QStringLiteral("--plot")))
            return UsageError{QStringLiteral("--summary and --plot each make OUTPUT: give one")};
    }
    // The positional arguments are the verb, the input and the output, in that order. The message
    // names what the verb reads.
    if (positional.size() < 2)
        return UsageError{recording || records ? QStringLiteral("no recording given")
                                               : QStringLiteral("no capture file given")};
    request.capture = positional[1];
    // A verb marked outputOptional writes to standard output when no output is named.
    if (positional.size() >= 3)
        request.output = positional[2];
    else if (request.verb->outputOptional)
        request.output = QStringLiteral("-");
    else
        return UsageError{QStringLiteral("no output given (a file name, or - for standard "
                                         "output)")};
    // A fourth positional argument is refused only after the output is settled, so a missing
    // output is reported first.
    if (positional.size() > 3)
        return UsageError{
            QStringLiteral("unexpected argument %1").arg(platform::quoted(positional[3]))};
    if (request.capture.isEmpty() || request.output.isEmpty())
        return UsageError{QStringLiteral("an empty file name")};
    return request;
}

} // namespace

// A read error wins over --help and --version. Those two in turn win over every check in finish,
// so "--help" alone works without a verb.
ParsedArguments parseArguments(const QStringList& arguments) {
    Draft draft;
    const cli::Reader reader{
        .unknown =
            [](const QString& argument) {
                return QStringLiteral("unknown option %1").arg(platform::quoted(argument));
            },
        .needsValue =
            [](const QString& name) {
                return QStringLiteral("option '%1' needs a value").arg(name);
            },
        .positionals = true};
    // Reading applies each option through the table's closures, which fill `draft` as a side
    // effect.
    const cli::Reading reading = cli::read(optionTable(draft), arguments, reader);
    if (!reading.error.isEmpty())
        return UsageError{reading.error};
    if (draft.showHelp)
        return ShowHelp{};
    if (draft.showVersion)
        return ShowVersion{};
    return finish(draft, reading.positional);
}

// The option table needs a Draft to build its closures. `scratch` only serves the listing, and
// none of its closures is called.
QString helpText() {
    cli::Options verbRows;
    for (const Verb& verb : verbs())
        verbRows.push_back({.name = verb.name, .help = verb.help});
    Draft scratch;
    return QStringLiteral(
               "Usage: quorvane-export VERB [OPTIONS] CAPTURE [OUTPUT]\n"
               "       quorvane-export capture [--from T] [--to T] [--gap MS] RECORDING OUTPUT\n"
               "       quorvane-export frames [--protocol P] [--frame-gap MS]\n"
               "                              [--baud R [--framing F]] RECORDING OUTPUT\n"
               "       quorvane-export exchanges --baud R [--framing F] [--master j4|j5|auto]\n"
               "                              [--timeout MS] [--summary|--plot] RECORDING OUTPUT\n"
               "\n"
               "Converts a Quorvane capture file for the tools that decode serial traffic, a\n"
               "recording back to a capture file, a recording to one frame per record, and a\n"
               "Modbus RTU recording to a report of its exchanges.\n"
               "\n"
               "Verbs:\n") +
           cli::listing(verbRows, 0, kHelpColumn) +
           QStringLiteral(
               "\n"
               "CAPTURE is a file saved by Quorvane, or - for standard input. OUTPUT is a file,\n"
               "written whole or not at all, or - for standard output; a device or a FIFO is\n"
               "written in place as a stream.\n"
               "\n"
               "Options:\n") +
           cli::listing(optionTable(scratch), 0, kHelpColumn) +
           QStringLiteral(
               "\n"
               "Time: a capture has no time axis, so pcap and vcd times are synthetic, the same\n"
               "in both: they start at 0 (1970-01-01 00:00:00 UTC in pcap) with the line idle\n"
               "for one character time; each slot lasts one character time (10 bit times at\n"
               "--baud; the two directions side by side); each gap marker lasts the gap time of\n"
               "the capture (at least 50 ms, as the gap timer ran) or --gap, and never less\n"
               "than four character times, so that frame-gap decoders split frames there.\n"
               "\n"
               "Exit status: 0 done, 1 the capture or recording was refused or the output not\n"
               "written, 2 a wrong command line.\n");
}

QString versionText() {
    // The version comes from the QUORVANE_VERSION macro given at build time.
    return QStringLiteral("%1 %2\n").arg(QLatin1String(kProgram), QStringLiteral(QUORVANE_VERSION));
}

namespace {

// Whether the output may not be written, said on the standard error: the capture itself, a name
// another user planted in a shared folder (never written through), or a terminal for an export
// that is no text (a serial line would transmit it).
bool refusedOutput(const Request& request) {
    // These checks run before any input is read, so a refused output costs no reading.
    if (outputIsTheCapture(request)) {
        printError(request.output +
                   QStringLiteral(": is the capture file itself; choose another output"));
        return true;
    }
    if (request.output == u"-")
        return false;
    if (const std::optional<QString> refused = platform::refusedOutputName(request.output)) {
        printError(*refused);
        return true;
    }
    // Only exports marked binary are refused on a terminal. Text exports may be written to one.
    if (request.verb->binary && platform::namesTerminal(request.output)) {
        printError(platform::shownName(request.output) +
                   QStringLiteral(": is a terminal (a serial line, a console), and a %1 "
                                  "file is not text: not written to")
                       .arg(request.verb->name));
        return true;
    }
    return false;
}

// Reads what the verb reads: a recording converted to a capture file, or a capture. False, said
// on the standard error, when it was refused.
bool readInput(const Request& request, Input& input) {
    // Recording verbs convert the recording into a capture file in memory. The conversion's notes
    // go to the standard error but do not stop the export.
    if (request.verb->reads == Reads::Recording) {
        ConversionOptions conversion;
        conversion.from = request.from;
        conversion.to = request.to;
        // An unset --gap falls back to kDefaultCaptureGapMs, the capture verb's gap timer period.
        conversion.gapMs = request.options.gapMs.value_or(kDefaultCaptureGapMs);
        const auto converted = convertRecordingFile(request.capture, conversion);
        if (const auto* error = std::get_if<stream::RecordingError>(&converted)) {
            printError(request.capture + QStringLiteral(": ") + error->message);
            return false;
        }
        for (const QString& note : std::get<ConvertedRecording>(converted).notes)
            printError(request.capture + QStringLiteral(": ") + note);
        input.captureFile = std::get<ConvertedRecording>(converted).captureFile;
        return true;
    }
    files::ReadResult read = readCapture(request.capture);
    if (const auto* error = std::get_if<files::ReadError>(&read)) {
        // A system reason, when there is one, is shown in place of the reader's own message.
        printError(request.capture + QStringLiteral(": ") +
                   (error->systemReason.isEmpty() ? error->message : error->systemReason));
        return false;
    }
    input.capture = std::move(std::get<files::CaptureFileContent>(read));
    return true;
}

using Producer = std::function<bool(const Sink&)>;

// Says on the standard error why the recording read while writing was refused; false when it
// was not.
bool reportedRefusal(const Request& request, const Input& input) {
    // The records reader can refuse the recording partway through writing. In that case its
    // message explains the failure better than an output error would, so callers print it instead.
    if (!input.records || !input.records->refusal())
        return false;
    printError(request.capture + QStringLiteral(": ") + input.records->refusal()->message);
    return true;
}

int writeStandardOutput(const Request& request, const Input& input, const Producer& produce) {
    StandardOutput out;
    // isatty is only asked when the platform layer does not report the standard output as closed.
    if (request.verb->binary && !platform::standardStreamWasClosed(STDOUT_FILENO) &&
        ::isatty(STDOUT_FILENO)) {
        printError(QStringLiteral("standard output is a terminal, and a %1 file is not "
                                  "text: send it to a file or a pipe (- > FILE, - | PROGRAM)")
                       .arg(request.verb->name));
        return kExitFailed;
    }
    // finish() runs only when producing succeeded. On failure, a refusal of the recording is
    // reported in place of the output error.
    if (!produce([&](const char* data, qsizetype size) { return out.write(data, size); }) ||
        !out.finish()) {
        if (!reportedRefusal(request, input))
            out.report();
        return kExitFailed;
    }
    return kExitOk;
}

// A new file in a shared folder (/tmp) is made first, where nothing another user planted under
// that name in the meantime is followed; the export then replaces our own file. False, said on
// the standard error, when it could not be made; `reserved` tells whether it was.
bool reserveInSharedFolder(const Request& request, std::optional<mode_t> mode, bool& reserved) {
    // Only a name inside a shared folder that does not exist yet is made here. An existing entry
    // is left to writeOutput.
    reserved = false;
    if (!platform::inSharedFolder(QFile::encodeName(request.output)))
        return true;
    struct stat status {};
    // lstat does not follow links, so a symbolic link already under that name counts as existing
    // and is never created through.
    if (::lstat(QFile::encodeName(request.output).constData(), &status) == 0)
        return true;
    // The file is made with the export's mode when there is one. Its descriptor is closed at once,
    // because the export then replaces the file.
    const platform::OpenedOutput made = platform::openOutput(request.output, {mode, true});
    if (made.fd < 0) {
        printError(made.refusal.isEmpty()
                       ? platform::shownName(request.output) +
                             QStringLiteral(": could not be written: ") + systemText(made.error)
                       : made.refusal);
        return false;
    }
    ::close(made.fd);
    reserved = true;
    return true;
}

int writeFile(const Request& request, const Input& input, const Producer& produce) {
    // What is made from a recording holds what the recording holds: owner-only, as the recorder
    // makes its files. The other exports get 0666 less the umask (an existing file keeps its
    // mode).
    std::optional<mode_t> mode;
    std::optional<QFileDevice::Permissions> permissions;
    // Exports marked privateOutput get owner-only access, both for the file reserved in a shared
    // folder and for the file writeOutput saves.
    if (request.verb->privateOutput) {
        mode = 0600;
        permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    }
    bool reserved = false;
    if (!reserveInSharedFolder(request, mode, reserved))
        return kExitFailed;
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
        // Only a file made by reserveInSharedFolder is removed, because it is empty and ours. A
        // file that existed before is never unlinked here.
        if (reserved)
            ::unlink(QFile::encodeName(request.output).constData());
        if (!reportedRefusal(request, input))
            printError(platform::shownName(request.output) +
                       QStringLiteral(": could not be written: ") + why);
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace

// Parses the arguments, handles help, version and usage errors, refuses bad outputs, opens or
// reads the input, then writes through the verb. The result is kExitOk, kExitFailed or kExitUsage.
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
    if (refusedOutput(request))
        return kExitFailed;
    Input input;
    // A recording's records are read while the output is written, one at a time.
    QFile recording;
    std::optional<stream::RecordingReader> reader;
    if (request.verb->reads == Reads::Records) {
        const bool opened =
            request.capture == u"-"
                ? recording.open(STDIN_FILENO, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)
                : (recording.setFileName(request.capture), recording.open(QIODevice::ReadOnly));
        if (!opened) {
            printError(request.capture + QStringLiteral(": ") + recording.errorString());
            return kExitFailed;
        }
        reader.emplace(recording);
        input.records = &*reader;
    } else if (!readInput(request, input)) {
        return kExitFailed;
    }
    // Each verb writes the input through the given sink. It returns false when the sink or the
    // input failed.
    const auto produce = [&](const Sink& sink) {
        return request.verb->write(input, request.options, sink);
    };
    // Standard output is written as a stream. A named file goes through files::writeOutput, which
    // writes it whole or not at all.
    return request.output == u"-" ? writeStandardOutput(request, input, produce)
                                  : writeFile(request, input, produce);
}

} // namespace exporter
