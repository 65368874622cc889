// SPDX-License-Identifier: GPL-3.0-or-later
#include "detect/DetectArguments.h"

#include "seams/OutputFile.h"

namespace detect {

namespace {

using recorder::samePort;
using recorder::ShowHelp;
using recorder::UsageError;

// The exact argument that asks for detection, also left out of the list of accepted options and
// named at the head of the usage message.
constexpr const char* kDetectOption = "--detect";

// A path as a shell takes it: quoted only when it needs to be.
QString shellWord(const QString& word) {
    // A word made only of these characters passes through a shell unchanged; any other character,
    // such as a space, a quote or a dollar sign, makes the word get quoted.
    static const QString plain =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+:,@");
    // An empty word starts out not quiet, so it comes back as '' and still stands as an argument.
    bool quiet = !word.isEmpty();
    for (const QChar c : word)
        quiet = quiet && plain.contains(c);
    if (quiet)
        return word;
    QString quoted = word;
    // Each single quote becomes '\'' (close the quote, an escaped quote, reopen), so it's turns
    // into 'it'\''s'.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

} // namespace

bool asksForDetection(const QStringList& arguments) {
    return arguments.contains(QLatin1String(kDetectOption));
}

ParsedDetect parseDetectArguments(const QStringList& arguments) {
    recorder::CommandLine line;
    const cli::Options options = recorder::optionTable(line);
    // The options of this mode beyond --detect itself and --help, for the message.
    QStringList taken;
    for (const cli::Option& option : options) {
        if ((option.modes & recorder::kDetection) && !option.ends &&
            option.name != QLatin1String(kDetectOption))
            taken << option.name;
    }
    // The last name is split off so the message reads as a list: names A, B and C give "A, B and
    // C".
    const QString last = taken.takeLast();
    const QString takes = taken.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
    const cli::Reader reader{
        .unknown =
            [&takes](const QString& argument) {
                return QStringLiteral("%1 takes %2, not %3")
                    .arg(QLatin1String(kDetectOption), takes, platform::quoted(argument));
            },
        .needsValue =
            [](const QString& name) { return QStringLiteral("%1 needs a value").arg(name); },
        .mode = recorder::kDetection};
    // The option table was built over `line`, so what the arguments set is read from `line` after
    // this.
    const cli::Reading reading = cli::read(options, arguments, reader);
    // Errors are checked before help, so a bad argument is reported even when help was asked for.
    if (!reading.error.isEmpty())
        return UsageError{reading.error};
    if (line.showHelp)
        return ShowHelp{};

    DetectRequest request;
    request.port1 = line.ports[0];
    request.port2 = line.ports[1];
    request.extraRates = line.extraRates;
    // Without a timeout argument the default detection time applies.
    request.timeoutSeconds = line.timeoutSeconds.value_or(recorder::kDefaultDetectSeconds);
    request.verbose = line.verbose;
    if (!request.port1 && !request.port2)
        return UsageError{
            QStringLiteral("no port to listen on: give --j4 NAME, --j5 NAME or both")};
    // Compared as devices: a link or a second node of the port is the same port.
    if (request.port1 && request.port2 && samePort(*request.port1, *request.port2))
        return UsageError{QStringLiteral("--j4 and --j5 name the same port %1")
                              .arg(platform::quoted(*request.port1))};
    return request;
}

QString recordCommand(const std::optional<QString>& port1, const std::optional<LineSetting>& s1,
                      const std::optional<QString>& port2, const std::optional<LineSetting>& s2) {
    QStringList words{QStringLiteral("quorvane-record")};
    // A port counts only with both its name and a found setting; a port without a setting is left
    // out of the command.
    const bool one = port1 && s1;
    const bool two = port2 && s2;
    if (!one && !two)
        return {};
    if (one)
        words << QStringLiteral("--j4") << shellWord(*port1);
    if (two)
        words << QStringLiteral("--j5") << shellWord(*port2);
    // Separate per-port rates and framings only when both ports count and their settings differ;
    // otherwise one common pair, taken from whichever port counts.
    if (one && two && *s1 != *s2) {
        words << QStringLiteral("--baud1") << QString::number(s1->rate)
              << QStringLiteral("--framing1") << s1->framing.text();
        words << QStringLiteral("--baud2") << QString::number(s2->rate)
              << QStringLiteral("--framing2") << s2->framing.text();
    } else {
        const LineSetting& s = one ? *s1 : *s2;
        words << QStringLiteral("--baud") << QString::number(s.rate) << QStringLiteral("--framing")
              << s.framing.text();
    }
    // The output file name is fixed; the person can change it in the printed command.
    words << QStringLiteral("-w") << QStringLiteral("capture.pcap");
    return words.join(u' ');
}

} // namespace detect
