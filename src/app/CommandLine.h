// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/Options.h"

#include <QString>
#include <QStringList>

// The window program's command line: --help and --version, answered before the application
// object exists (it needs a display); anything else Qt does not take is a usage error.
namespace app {

// What the options ask for.
struct WindowCommand {
    bool showHelp = false;
    bool showVersion = false;
};

// The options of quorvane, one row each, storing into `into`.
cli::Options optionTable(WindowCommand& into);

// Looks for --help and --version among all the arguments (Qt's own among them): the first of
// them found wins.
WindowCommand readEarly(const QStringList& arguments);

// The text of --help.
QString helpText();

// What is left of the command line once Qt has taken its own options: nothing, or a usage error.
QString usageError(const QStringList& rest);

} // namespace app
