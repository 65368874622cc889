// SPDX-License-Identifier: GPL-3.0-or-later
#include "detect/DetectArguments.h"

#include "seams/OutputFile.h"
#include "seams/SerialPort.h"

#include <cmath>

namespace detect {

namespace {

using recorder::kNoPortName;
using recorder::samePort;
using recorder::ShowHelp;
using recorder::takeInlineValue;
using recorder::UsageError;

// A path as a shell takes it: quoted only when it needs to be.
QString shellWord(const QString& word) {
    static const QString plain =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+:,@");
    bool quiet = !word.isEmpty();
    for (const QChar c : word)
        quiet = quiet && plain.contains(c);
    if (quiet)
        return word;
    QString quoted = word;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

} // namespace

bool asksForDetection(const QStringList& arguments) {
    return arguments.contains(QStringLiteral("--detect"));
}

ParsedDetect parseDetectArguments(const QStringList& arguments) {
    DetectRequest request;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString option = arguments[i];
        std::optional<QString> value = takeInlineValue(option);
        const bool valued = option == QStringLiteral("--j4") || option == QStringLiteral("--j5") ||
                            option == QStringLiteral("--rates") ||
                            option == QStringLiteral("--timeout");
        if (valued && !value) {
            if (i + 1 >= arguments.size())
                return UsageError{QStringLiteral("%1 needs a value").arg(option)};
            value = arguments[++i];
        }
        if (option == QStringLiteral("--detect") && !value) {
            continue;
        } else if (option == QStringLiteral("-h") || option == QStringLiteral("--help")) {
            return ShowHelp{};
        } else if ((option == QStringLiteral("-v") || option == QStringLiteral("--verbose")) &&
                   !value) {
            request.verbose = true;
        } else if (option == QStringLiteral("--j4") || option == QStringLiteral("--j5")) {
            if (*value != QLatin1String(kNoPortName) && !value->isEmpty())
                (option == QStringLiteral("--j4") ? request.port1 : request.port2) = *value;
        } else if (option == QStringLiteral("--rates")) {
            for (const QString& part : value->split(u',', Qt::SkipEmptyParts)) {
                bool ok = false;
                const qlonglong rate = part.trimmed().toLongLong(&ok);
                if (!ok || rate < 1 || rate > SerialPort::kFastestRate)
                    return UsageError{
                        QStringLiteral("--rates: %1 is not a bit rate (a whole number from 1 "
                                       "to %2)")
                            .arg(platform::quoted(part))
                            .arg(SerialPort::kFastestRate)};
                request.extraRates.push_back(qint32(rate));
            }
        } else if (option == QStringLiteral("--timeout")) {
            bool ok = false;
            const double seconds = value->toDouble(&ok);
            if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > 86400)
                return UsageError{QStringLiteral("--timeout: %1 is not a number of seconds")
                                      .arg(platform::quoted(*value))};
            request.timeoutSeconds = seconds;
        } else {
            return UsageError{
                QStringLiteral("--detect takes --j4, --j5, --rates, --timeout and --verbose, "
                               "not %1")
                    .arg(platform::quoted(arguments[i]))};
        }
    }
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
    const bool one = port1 && s1;
    const bool two = port2 && s2;
    if (!one && !two)
        return {};
    if (one)
        words << QStringLiteral("--j4") << shellWord(*port1);
    if (two)
        words << QStringLiteral("--j5") << shellWord(*port2);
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
    words << QStringLiteral("-w") << QStringLiteral("capture.pcap");
    return words.join(u' ');
}

} // namespace detect
