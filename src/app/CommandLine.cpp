// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include "seams/OutputFile.h"

namespace app {

namespace {

// Where --help starts the text of an option.
constexpr int kHelpColumn = 17;

} // namespace

// Each row's apply stores into the flags of `into`, so the table is used only while that command
// lives; both rows are marked as ending the reading.
cli::Options optionTable(WindowCommand& into) {
    return {
        {.name = QStringLiteral("--help"),
         .alias = QStringLiteral("-h"),
         .help = QStringLiteral("print this help and exit"),
         .apply = cli::setFlag(into.showHelp),
         .ends = true},
        {.name = QStringLiteral("--version"),
         .help = QStringLiteral("print the version and exit"),
         .apply = cli::setFlag(into.showVersion),
         .ends = true},
    };
}

WindowCommand readEarly(const QStringList& arguments) {
    WindowCommand command;
    // Every other argument is Qt's or a usage error, told once the application object exists.
    const cli::Reader reader{.unknown = [](const QString&) { return QString(); },
                             .needsValue = [](const QString&) { return QString(); }};
    // The result of cli::read is dropped: only the flags set in `command` matter here.
    cli::read(optionTable(command), arguments, reader);
    return command;
}

QString helpText() {
    // Only there because optionTable needs a target; its flags are never read.
    WindowCommand scratch;
    return QStringLiteral("Usage: quorvane [--help | --version]\n"
                          "\n"
                          "Watches the traffic and handshake lines of an RS-232 link through two\n"
                          "serial ports tapped onto it (J4 and J5 in the window). Saved captures\n"
                          "convert to pcap, VCD and CSV with quorvane-export.\n"
                          "\n"
                          "Options:\n") +
           cli::listing(optionTable(scratch), 0, kHelpColumn, true) +
           QStringLiteral("\n"
                          "The window takes no other arguments: a capture is opened with Load.\n"
                          "The options every Qt program understands, such as -platform, are\n"
                          "read by the toolkit. See quorvane(1).\n");
}

// Only the first leftover argument is reported. For {"-x", "foo"} the message is "unknown option"
// with "-x" quoted; a lone "-" has size 1, so it counts as an unexpected argument, not an option.
QString usageError(const QStringList& rest) {
    if (rest.isEmpty())
        return {};
    const QString& first = rest.first();
    if (first.startsWith(u'-') && first.size() > 1)
        return QStringLiteral("unknown option %1").arg(platform::quoted(first));
    return QStringLiteral("unexpected argument %1: the window opens a capture with Load")
        .arg(platform::quoted(first));
}

} // namespace app
