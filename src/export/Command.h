// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/Options.h"
#include "export/Recording.h"
#include "export/Timeline.h"
#include "export/Verbs.h"

#include <QString>
#include <QStringList>
#include <variant>

// The command line of quorvane-export: what it is asked to do, and doing it.
namespace exporter {

struct Request {
    const Verb* verb = nullptr; // a row of verbs()
    QString capture; // "-" reads standard input; for a verb that reads one, the recording
    QString output;  // "-" writes standard output
    Options options;
    std::optional<TimePoint> from, to; // the range of a recording (Reads::Recording only)
};
struct ShowHelp {};
struct ShowVersion {};
struct UsageError {
    QString message;
};
using ParsedArguments = std::variant<Request, ShowHelp, ShowVersion, UsageError>;

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1; // a capture refused, an output not written
inline constexpr int kExitUsage = 2;

// What the options store while the command line is read.
struct Draft {
    Request request;
    bool baudGiven = false;
    bool protocolGiven = false;
    bool framingGiven = false;
    // The options given that only some verbs take, for the message that refuses them elsewhere.
    QStringList lineOptions;     // frames and exchanges
    QStringList exchangeOptions; // exchanges
    bool showHelp = false;
    bool showVersion = false;
};
// The options of quorvane-export, one row each, storing into `into`.
cli::Options optionTable(Draft& into);

// Reads the arguments after the program name.
ParsedArguments parseArguments(const QStringList& arguments);

// The text of --help.
QString helpText();

// The line --version prints: the program's name and the project's version.
QString versionText();

// Runs a whole command line (without the program name): reads the capture, converts it and
// writes the result, reporting on the standard error. Returns the exit status.
int runCommand(const QStringList& arguments);

} // namespace exporter
